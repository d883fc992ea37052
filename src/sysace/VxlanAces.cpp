// The entries of tunnel termination.

#include "common/AradAclCommonData.h"
#include "model/Constants.h"
#include "sysace/AradVxlanSystemAceSm.h"
#include "sysace/SystemAceRows.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {
namespace {

TRACE_FACILITY("VornAclVxlanSystemAce");

using namespace SystemAceRows;
using enum VxlanRoutingSystemAceEntryNo;
using AradTcam::FwdHdrOffsetIndex;
using Values = TcamHwActionConstants;

constexpr KeyMatch forwardedBy(FwdHdrOffsetIndex header) {
  return {Q::fwdHdrOffsetIndex, Mox::number(header)};
}

constexpr FwdHdrOffsetIndex innerEthernetHeader = FwdHdrOffsetIndex::header3;
constexpr FwdHdrOffsetIndex innerIpHeader = FwdHdrOffsetIndex::header4;

constexpr KeyMatch udp{Q::parsedNextProtocol, 9};
constexpr KeyMatch vtepKnown{Q::ttLookup0Found, 1, 1};
constexpr KeyMatch vtepUnknown{Q::ttLookup0Found, 0, 1};
constexpr KeyMatch tunnelFound{Q::ttLookup1Found, 1, 1};
constexpr KeyMatch vniKnown = tunnelFound;
constexpr KeyMatch vniUnknown{Q::ttLookup1Found, 0, 1};
constexpr KeyMatch vsiDoesNotLearn{Q::ttLookup1Payload, 0x2000, 0x2000};
constexpr KeyMatch vsiLearns{Q::ttLookup1Payload, 0, 0x2000};
constexpr KeyMatch fromCpu{Q::inPort, 0};
constexpr KeyMatch droppingLif{Q::inLifProfile, 5};
constexpr KeyMatch innerArp{Q::vxlanInnerEtherType, 10};
constexpr KeyMatch innerIpv4{Q::vxlanInnerEtherType, 13};
constexpr KeyMatch innerTtlExpired{Q::vxlanInnerIpTtl, 0, 0xFF};
constexpr KeyMatch innerIpOptions{Q::vxlanInnerIpOptions, 1, 1};

/// Action fields that belong together.
using Effect = std::vector<FieldValue>;

Effect trap(U32 code, U32 strength = Values::sysaclTrapStrength) {
  return {{A::trapStrength, strength}, {A::trap, code}};
}

Effect drop() { return trap(AradTcam::TrapCode::aclDrop); }
Effect learn() { return {{A::egressLearn, 1}}; }
Effect noLearning() { return {{A::egressLearn, 0}, {A::ingressLearn, 0}}; }
Effect hub() { return {{A::orientation, Values::orientationHub}}; }
Effect spoke() { return {{A::orientation, Values::orientationSpoke}}; }

/// Shows the CPU a packet from a VTEP that it is to learn.
Effect snoopVtep() {
  return {{A::snoopStrength, Values::tunnelSnoopStrength}, {A::snoop, Snoop::remoteVtepLearn}};
}

FixedEntry row(std::vector<KeyMatch> key, std::initializer_list<Effect> effects) {
  auto action = Mox::make<TcamHwAction>(dbTunnelTermination);
  for (const Effect& effect : effects) {
    for (const auto& [field, value] : effect) action->fieldIs(field, value);
  }
  return {dbTunnelTermination, std::move(key), std::move(action)};
}

FixedEntry routingRow(VxlanRoutingSystemAceEntryNo aceNo) {
  switch (aceNo) {
    case vxlanRoutingCpuArpBypassAceNo:
      return row({vniKnown, innerArp, fromCpu}, {{{A::egressLearn, 0}}, hub()});
    case vxlanRoutingUnkVtepArpRedirectAceNo:
      return row({vniKnown, innerArp, vtepUnknown},
                 {trap(Trap::vxlanArp), snoopVtep(), noLearning()});
    case vxlanRoutingKnownVtepArpRedirectAceNo:
      return row({vniKnown, innerArp, vtepKnown}, {learn(), trap(Trap::vxlanArp)});
    case vxlanRoutingDropAceNo:
      return row({vniKnown, droppingLif}, {drop(), noLearning()});
    case vxlanRoutingTtl1AceNo:
      return row({vniKnown, innerIpv4, innerTtlExpired, forwardedBy(innerIpHeader)},
                 {trap(Trap::ipv4Ttl1)});
    case vxlanRoutingIpOptionsAceNo:
      break;
  }
  return row({vniKnown, innerIpv4, innerIpOptions, forwardedBy(innerIpHeader)},
             {trap(Trap::ipOptions)});
}

/// Demands that the packet is forwarded by this header, and that the header's offset has the one
/// bit of `fwdHdrOffsetMinValue`.
void doUpdateKeyWithPktOffsetAdjustment(FixedEntry& entry, FwdHdrOffsetIndex offsetBase,
                                        U32 fwdHdrOffsetMinValue) {
  ASSERT(fwdHdrOffsetMinValue && !(fwdHdrOffsetMinValue & (fwdHdrOffsetMinValue - 1)));
  entry.key.push_back(forwardedBy(offsetBase));
  if (offsetBase > FwdHdrOffsetIndex::header5) return;

  // Each header's offset is one byte, four to a qualifier.
  const U32 bit = fwdHdrOffsetMinValue << 8 * (Mox::number(offsetBase) % 4);
  const bool inFirst = offsetBase <= FwdHdrOffsetIndex::header3;
  entry.key.push_back({inFirst ? Q::fwdHdrOffsetValue0Base : Q::fwdHdrOffsetValue32Base, bit, bit});
}

}  // namespace

void AradVxlanSystemAceSm::doProgramRemoteVtepLearnAce(bool enabled) {
  const VxlanSystemAceConfig& config = *vxlanSystemAceConfig();
  const bool snoops = config.snoopEnabledOnRemoteVtepLookupMiss();
  const Effect police = {{A::policerEnable, 1}, {A::policerId, Policer::remoteVtepLearn}};
  const FixedEntry family =
      row({vtepUnknown},
          {snoops ? snoopVtep() : Effect(), snoops ? police : Effect(),
           config.orientation() == Orientation::orientationHub ? hub() : spoke(), noLearning()});
  doProgramExpandedAcesForDecapWorkaround(Mox::number(vxlanVtepLookupMissAceNoBase), family,
                                          enabled);
}

FixedEntry AradVxlanSystemAceSm::vniLookupMissEntry() const {
  FixedEntry entry = row({vniUnknown, forwardedBy(innerEthernetHeader)}, {drop(), noLearning()});
  doUpdateKeyForVxlanTunnelTermination(entry);
  return entry;
}

void AradVxlanSystemAceSm::doProgramVniLookupMissAce(bool enabled) {
  const FixedEntry entry = vniLookupMissEntry();
  for (const Fapmask& slice : slices()) {
    write(Mox::number(vxlanVniLookupMissAceNoBase), entry, slice, enabled);
  }
}

void AradVxlanSystemAceSm::doProgramRemoteVtepLookupHitAce(bool enabled) {
  const bool learns = vxlanSystemAceConfig()->innerMacSaLearnEnabled();
  doProgramExpandedAcesForDecapWorkaround(
      Mox::number(vxlanVtepLookupHitAceNoBase),
      row({vtepKnown}, {hub(), learns ? learn() : noLearning()}), enabled);
}

void AradVxlanSystemAceSm::doProgramPerVsiLearnDisableAce(bool enabled) {
  doProgramExpandedAcesForDecapWorkaround(Mox::number(vxlanPerVsiLearnDisableAceNoBase),
                                          row({vsiDoesNotLearn}, {hub(), noLearning()}), enabled);
}

void AradVxlanSystemAceSm::doProgramVxlanRoutingSystemAces(bool enabled) {
  for (const auto aceNo : Mox::enumerators<VxlanRoutingSystemAceEntryNo>()) {
    doProgramVxlanRoutingSystemAce(aceNo, enabled);
  }
}

// The entry of MPLS over GRE has the place of that for inner IP options. Whichever of the two is
// switched off leaves the place to the other.
static_assert(Mox::number(vxlanRoutingIpOptionsAceNo) ==
              Mox::number(mplsForwardCodeOverwriteAceNo));

void AradVxlanSystemAceSm::doProgramVxlanRoutingSystemAce(VxlanRoutingSystemAceEntryNo aceNo,
                                                          bool enabled) {
  if (aceNo == vxlanRoutingIpOptionsAceNo && mplsOverGreEnabled()) return;
  FixedEntry entry = routingRow(aceNo);
  doUpdateKeyForVxlanTunnelTermination(entry);
  for (const Fapmask& slice : slices()) {
    if (routesVxlan(slice)) write(Mox::number(aceNo), entry, slice, enabled);
  }
}

void AradVxlanSystemAceSm::doProgramMplsAcl(bool enabled) {
  const FixedEntry entry =
      row({ipv4, tunnelFound},
          {trap(Trap::mplsOverGre, Values::sysaclMplsTrapStrength), {{A::fwdCode, 0}}});
  for (const Fapmask& slice : slices()) {
    if (!enabled && routesVxlan(slice)) continue;
    if (write(Mox::number(mplsForwardCodeOverwriteAceNo), entry, slice, enabled)) {
      TRACE(8, " Adding mpls-over-gre Ace to CmdRing");
    }
  }
}

void AradVxlanSystemAceSm::doProgramExpandedAcesForDecapWorkaround(U32 firstEntryNo,
                                                                   const FixedEntry& family,
                                                                   bool enabled) {
  if (vxlanSystemAceConfig()->stripHeaderBytesOnDecap()) {
    family.action->fieldIs(A::bytesToStrip, Values::stripEthernetHeaderBytes);
  }
  for (const Fapmask& slice : slices()) {
    U32 sysAceEntryIndex = firstEntryNo;
    // Between them, the two bits cover the offsets from 32 to 127.
    for (U32 offsetBit : {32, 64}) {
      FixedEntry entry = family;
      doUpdateKeyForVxlanTunnelTermination(entry);
      entry.key.push_back(vniKnown);
      doUpdateKeyWithPktOffsetAdjustment(entry, innerEthernetHeader, offsetBit);
      const bool written = enabled ? writeBeside(sysAceEntryIndex, entry, slice)
                                   : write(sysAceEntryIndex, entry, slice, false);
      if (!written) continue;
      ASSERT_AS("sysAceEntryIndex <= vxlanLastAceNo()",
                sysAceEntryIndex <= Mox::number(vxlanLastAceNo));
      ++sysAceEntryIndex;
    }
  }
}

void AradVxlanSystemAceSm::doUpdateKeyForVxlanTunnelTermination(FixedEntry& entry) const {
  const KeyMatch port{Q::vxlanUdpPort, vxlanSystemAceConfig()->vxlanDestinationUdpPort()};
  entry.key.insert(entry.key.end(), {ipv4, udp, port});
}

std::vector<SchanAccel::Fapmask> AradVxlanSystemAceSm::slices() const {
  std::vector<Fapmask> terminating;
  forEachSlice(normalFapMask(), [&](const Fapmask& slice, const Mox::Name&) {
    if (aacd()->getDbInfoForFapmask(dbTunnelTermination, slice)) terminating.push_back(slice);
  });
  return terminating;
}

bool AradVxlanSystemAceSm::routesVxlan(const Fapmask& slice) const {
  return static_cast<bool>(aacd()->getDbInfoForFapmask(dbVxlanRouting, slice));
}

VornAclTcamIface::Places AradVxlanSystemAceSm::placesInSystemBank() {
  return {AradTcam::Constants::systemBank, Mox::number(mplsMissAceNo),
          static_cast<U16>(Mox::number(vxlanLastAceNo) + 1)};
}

U16 AradVxlanSystemAceSm::spareEntryNo() const {
  // No system ACE takes this place of the system bank.
  if (tcamBankId() == AradTcam::Constants::systemBank) return Mox::number(mplsMissAceNo);
  return Mox::number(vxlanLastAceNo) + 1;
}

// The chip takes an entry's two action words one record after the other, and a packet that met the
// one without the other would be neither learnt as before nor as now (snooped without its policer,
// say), or stripped of no bytes where the length and the bit that sets it lie in different words.
// So a copy with the new action takes the entry's packets while it is written.
bool AradVxlanSystemAceSm::writeBeside(U32 entryNo, const FixedEntry& entry, const Fapmask& slice) {
  FixedEntry copy = entry;
  const U16 spare = spareEntryNo();
  const bool learnsNot = entryNo < Mox::number(vxlanVtepLookupMissAceNoBase);
  if (tcamBankId() == AradTcam::Constants::systemBank) {
    // The copy comes before the entries of the VSIs that do not learn. Those of the families after
    // them leave their packets to them.
    if (!learnsNot) copy.key.push_back(vsiLearns);
    write(spare, copy, slice, true);
    const bool written = write(entryNo, entry, slice, true);
    write(spare, copy, slice, false);
    return written;
  }
  if (learnsNot) return writeInPlaceOfVniMiss(entryNo, entry, slice);
  // In a bank of their own the copy comes after every entry, hidden until the entry gives way. Of
  // the entries after it, only the other one of the same family shares its packets.
  write(spare, copy, slice, true);
  write(entryNo, entry, slice, false);
  const bool written = write(entryNo, entry, slice, true);
  write(spare, copy, slice, false);
  return written;
}

// The families after those of the VSIs that do not learn would take their packets while they gave
// way, so the copy has to come before them, where the VNI miss lies. No other entry takes the
// packets of an unknown VNI: the miss moves to the spare place after every entry meanwhile.
bool AradVxlanSystemAceSm::writeInPlaceOfVniMiss(U32 entryNo, const FixedEntry& entry,
                                                 const Fapmask& slice) {
  const U16 spare = spareEntryNo();
  const U32 miss = Mox::number(vxlanVniLookupMissAceNoBase);
  const FixedEntry missEntry = vniLookupMissEntry();
  write(spare, missEntry, slice, true);
  write(miss, missEntry, slice, false);
  write(miss, entry, slice, true);
  const bool written = write(entryNo, entry, slice, true);
  write(miss, entry, slice, false);
  write(miss, missEntry, slice, true);
  write(spare, missEntry, slice, false);
  return written;
}

void AradVxlanSystemAceSm::doClearSpareAce() {
  FixedEntry none = row({}, {});
  doUpdateKeyForVxlanTunnelTermination(none);
  for (const Fapmask& slice : slices()) write(spareEntryNo(), none, slice, false);
}

bool AradVxlanSystemAceSm::write(U32 entryNo, const FixedEntry& entry, const Fapmask& slice,
                                 bool valid) {
  return writeFixedEntry(aacd(), cmdRingConfig(), tcamBankId(), static_cast<U16>(entryNo), entry,
                         slice, valid) != 0;
}

}  // namespace Hardware::Vorn::AradAcl
