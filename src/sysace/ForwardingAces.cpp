// The entries that act on forwarded traffic: the drops of blocked interfaces, the egress bank, and
// the summary of a packet that the ingress pipeline hands to the egress one.

#include "common/AradAclCommonData.h"
#include "compile/TcamHwEntry.h"
#include "engines/KytCommonSmData.h"
#include "model/Constants.h"
#include "mox/Registry.h"
#include "sysace/SystemAceRows.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {

// Builds the fixed TCAM entries that act on forwarded traffic and hands them on to be written. The
// drops for blocked interfaces come as lists of placed entries, which `writePlaced` passes one by
// one to `writeFixedEntry`. The methods of `AradSystemAceSm` give the ERSPAN, multicast, ECN and
// packet summary entries to `write` or `writeEgress`. An entry hits only where the port, the VLAN
// or the packet carries the values that its key names, so those values have to agree with what
// selects them.
TRACE_FACILITY("VornAclSystemAce");

using namespace SystemAceRows;

namespace {

using Egress = EgressSystemAceEntryNo;
using Values = TcamHwActionConstants;

// What blocking gives a port and a VLAN.
constexpr KeyMatch fromBlockedPort{Q::ipPaclSelector, TcamHwEntry::dropPortAclNum};
constexpr KeyMatch toBlockedPort{Q::egressPmfData, TcamHwEntry::dropPortAclNum};
constexpr KeyMatch toPortBlockedForRouting{Q::egressPmfData, TcamHwEntry::routedDropPortAclNum};
/// The egress ACLs of VLAN interfaces and sub-interfaces filter what is routed, in these ways.
constexpr KeyMatch routed[] = {routedIpv4Unicast, routedIpv4Multicast, routedIpv6Unicast,
                               routedIpv6Multicast};
constexpr KeyMatch inBlockedVlan{Q::vsiProfile, 15};

// How the traffic manager marks ERSPAN copies, and those among them that are out of profile.
constexpr KeyMatch erspanCopy{Q::dropPrecedence, 2, 3};
// Compared in full, unlike `erspanCopy`, which looks at the low two bits. Both 14 (binary 1110)
// and 10 (binary 1010) end in 10, so an excess copy also meets `erspanCopy`, and the drop has to
// take precedence over the traffic class entry.
constexpr KeyMatch excessErspanCopy{Q::dropPrecedence, 14};
constexpr KeyMatch excessErspanCopyWithPdp{Q::dropPrecedence, 10};

constexpr KeyMatch egressIpv4Multicast{Q::egressFwdCode, routedIpv4Multicast.value};
constexpr KeyMatch ttlExpired{Q::egressActionProfile, 11};

constexpr std::initializer_list<FieldValue> egressDrop = {
    {A::acePointer, Values::egActDropAcePtr},
    {A::egressActionValid, Values::egActDropActIdx},
    {A::egressActionIndex, Values::egActDropOutTmPort}};

/// The ECN code points. The entries of the last do not look at the field, and take what is left.
constexpr U8 ecnTos[] = {Constants::tos01, Constants::tos10, Constants::tos11, Constants::tos00};

// A 00 would get the capable action here, so the callers keep it out: `doUpdateEgressIpv4InfoAce`
// asks first, and the IPv6 table has no row for it.
constexpr U32 ecnAction(U8 tos) {
  return tos == Constants::tos11 ? Values::ecnCongestionAction : Values::ecnCapableAction;
}

}  // namespace

// Returns before anything is enqueued if the slice has no ACL support. The FAPs that remain must
// share one database layout, as `writeFixedEntry` demands; if none remain, nothing is written.
void AradSystemAceSm::doProgramBlockIntfAce(const Fapmask& fapmask, const Mox::Name& sliceId) {
  TRACE(8, " fapmask=", fapmask);
  if (!Mox::singletonIs<Kyt::KytEpochStatus>()->aclSupported(sliceId)) {
    TRACE(0, " blockIntf programming skipped for ", sliceId);
    return;
  }
  TRACE(8, " Programming blockIntf PACL and RACL aces");
  writeBlockAces(aacd(), cmdRingConfig(), fapmask & normalFapMask());
  writeRoutedBlockAces(aacd(), cmdRingConfig(), fapmask & normalFapMask());
  TRACE(8, " Adding blockIntf Ace to CmdRing");
}

void writeBlockAces(const Mox::Ptr<AradAclCommonData>& aacd,
                    const Mox::Ptr<SchanAccel::CmdRingConfig>& ring,
                    const SchanAccel::Fapmask& fapmask) {
  writePortBlockAces(aacd, ring, fapmask);
  writeVlanBlockAces(aacd, ring, fapmask);
}

// Only builds the list; nothing reaches the ring until a caller writes it. IPv4 and IPv6 have
// separate databases, so the same condition stands in an entry of each, while the way out needs a
// single egress entry.
std::vector<PlacedEntry> portBlockAces() {
  using Sm = AradSystemAceSm;
  const auto drop = TcamHwAction::denyAclWithVsiOverwrite();
  return {
      {Sm::systemAclBank, Mox::number(blockIntfAceNo), {dbIpSystem, {fromBlockedPort}, drop}},
      {Sm::systemAclBank, Mox::number(blockIntfIp6AceNo), {dbIp6System, {fromBlockedPort}, drop}},
      {Sm::egressSystemAclBank,
       Mox::number(Egress::blockIntf),
       {dbEgressSystem, {toBlockedPort}, actionWith(dbEgressSystem, egressDrop)}}};
}

std::vector<PlacedEntry> vlanBlockAces() {
  using Sm = AradSystemAceSm;
  const auto drop = TcamHwAction::denyAclWithVsiOverwrite();
  return {
      {Sm::systemAclBank,
       Mox::number(blockVlanUcAceNo),
       {dbIpSystem, {inBlockedVlan, routedIpv4Unicast}, drop}},
      {Sm::systemAclBank, Mox::number(blockVlanUc6AceNo), {dbIp6System, {inBlockedVlan}, drop}}};
}

// The conditions of a key must all hold, so each alternative way of routing needs an entry of its
// own. Only the value of a way is taken over, under the egress qualifier and with the full mask.
std::vector<PlacedEntry> routedBlockAces() {
  // A way added to `routed` without a place reserved for it would push `entryNo` past
  // `blockRoutedLast`.
  static_assert(std::size(routed) ==
                Mox::number(Egress::blockRoutedLast) - Mox::number(Egress::blockRoutedFirst) + 1);
  std::vector<PlacedEntry> entries;
  U16 entryNo = Mox::number(Egress::blockRoutedFirst);
  for (const KeyMatch& way : routed) {
    entries.push_back({AradSystemAceSm::egressSystemAclBank,
                       entryNo++,
                       {dbEgressSystem,
                        {toPortBlockedForRouting, {Q::egressFwdCode, way.value}},
                        actionWith(dbEgressSystem, egressDrop)}});
  }
  return entries;
}

namespace {

void writePlaced(const Mox::Ptr<AradAclCommonData>& aacd,
                 const Mox::Ptr<SchanAccel::CmdRingConfig>& ring,
                 const std::vector<PlacedEntry>& entries, const SchanAccel::Fapmask& fapmask) {
  for (const auto& [bank, entryNo, entry] : entries) {
    writeFixedEntry(aacd, ring, bank, entryNo, entry, fapmask, true);
  }
}

}  // namespace

void writePortBlockAces(const Mox::Ptr<AradAclCommonData>& aacd,
                        const Mox::Ptr<SchanAccel::CmdRingConfig>& ring,
                        const SchanAccel::Fapmask& fapmask) {
  writePlaced(aacd, ring, portBlockAces(), fapmask);
}

void writeVlanBlockAces(const Mox::Ptr<AradAclCommonData>& aacd,
                        const Mox::Ptr<SchanAccel::CmdRingConfig>& ring,
                        const SchanAccel::Fapmask& fapmask) {
  writePlaced(aacd, ring, vlanBlockAces(), fapmask);
}

void writeRoutedBlockAces(const Mox::Ptr<AradAclCommonData>& aacd,
                          const Mox::Ptr<SchanAccel::CmdRingConfig>& ring,
                          const SchanAccel::Fapmask& fapmask) {
  writePlaced(aacd, ring, routedBlockAces(), fapmask);
}

// The key of the drop follows `pdpEnabled` as it stands at the call, 10 with it and 14 without, so
// a change of that setting needs another run to reach this entry.
void AradSystemAceSm::doProgramErspanAce(const Fapmask& fapmask) {
  TRACE(8, " fapmask=", fapmask);
  const Fapmask faps = fapmask & normalFapMask();
  writeEgress(faps, Egress::erspanDrop,
              {aacd()->pdpEnabled() ? excessErspanCopyWithPdp : excessErspanCopy}, egressDrop);
  TRACE(8, " Adding Erspan DP=3 drop Ace to CmdRing");
  writeEgress(faps, Egress::erspanTcOverride, {erspanCopy},
              {{A::trafficClass, Values::erspanTc},
               {A::acePointer, Values::egActPermitAcePtr},
               {A::egressActionIndex, Values::egActPermitOutTmPort}});
  TRACE(8, " Adding Erspan TcOverride Ace to CmdRing");
}

void AradSystemAceSm::doProgramEgressMcastTtl1Ace(const Fapmask& fapmask) {
  TRACE(8, " fapmask=", fapmask);
  writeEgress(fapmask, Egress::mcastTtl1, {egressIpv4Multicast, ttlExpired},
              {{A::acePointer, Values::egActMcastRoutedTtl1},
               {A::counterProfile, Values::egActMcastRoutedTtl1CounterProfile},
               {A::egressActionIndex, Values::egActMcastRoutedTtl1OutTmPort}});
  TRACE(8, " Adding egress mcast ttl 1 ace to CmdRing");
}

/// Only one entry of the bank can hit, so there is one for every combination of what egress wants
/// to know, the most specific first.
void AradSystemAceSm::doProgramEgressIpv4InfoAce(const Fapmask& fapmask,
                                                 bool ingressEgressCascadedEnabled,
                                                 bool ecnEnable) {
  TRACE(8, " ingressEgressCascadedEnable=", ingressEgressCascadedEnabled, " ecnEnable=", ecnEnable);
  constexpr U8 l4Ops[] = {L4Constants::srcDstL4RangeGt1023, L4Constants::srcL4RangeGt1023,
                          L4Constants::dstL4RangeGt1023, 0};
  constexpr U8 tcpFlags[] = {Constants::tcpAckFlag, Constants::tcpRstFlag, 0};
  constexpr U8 fragment = 1, whole = 0;

  // The number goes up for invalid entries too, so a combination keeps its place whatever the
  // flags say. Each of the three marked code points takes 13 places (1 for fragments, 11 for ports
  // and TCP flags, 1 for the marking alone) and the last takes 12, which makes 51.
  U16 entryNo = Mox::number(egIpv4InfoSetActionStartAceNo);
  for (U8 tos : ecnTos) {
    const bool marksEcn = tos != Constants::tos00;
    // With the cascaded lookup on and ECN off, only the last 12 entries are valid, and as they
    // ignore the ECN bits they catch marked packets too. With the lookup off and ECN on, only the
    // three entries for the marking alone are valid.
    const bool valid = ingressEgressCascadedEnabled && (ecnEnable || !marksEcn);
    doUpdateEgressIpv4InfoAce(fapmask, 0, 0, tos, fragment, valid, entryNo++);
    for (U8 l4Op : l4Ops) {
      for (U8 tcpFlag : tcpFlags) {
        // This pair has no port range or TCP flag to report. Where there is ECN to mark, the entry
        // after the loops covers it.
        if (l4Op == 0 && tcpFlag == 0) continue;
        doUpdateEgressIpv4InfoAce(fapmask, tcpFlag, l4Op, tos, whole, valid, entryNo++);
      }
    }
    // The marking alone needs no cascaded lookup.
    if (marksEcn) doUpdateEgressIpv4InfoAce(fapmask, 0, 0, tos, whole, ecnEnable, entryNo++);
  }
}

// A zero `tcpFlag` or `l4Op` is also its own mask, so that condition matches anything, whereas the
// fragment bit is compared in full even when it is 0.
void AradSystemAceSm::doUpdateEgressIpv4InfoAce(const Fapmask& fapmask, U8 tcpFlag, U8 l4Op, U8 tos,
                                                U8 fragBit, bool enable, U16 entryNo) {
  FixedEntry entry{dbIpSystem,
                   {ipv4,
                    {Q::ipv4TcpFlags, tcpFlag, tcpFlag},
                    {Q::l4OpsSystem, l4Op, l4Op},
                    {Q::ipv4Fragment, fragBit}},
                   actionWith(dbIpSystem, {})};
  if (tos != Constants::tos00) {
    entry.key.push_back({Q::ipv4Tos, tos, Constants::ecnMask});
    entry.action->fieldIs(A::ecn, ecnAction(tos));
  }
  // The three parts are ORed into one value, so their bits must not overlap if egress is to tell
  // them apart. An entry for the marking alone comes out as 0 and leaves the user header unset.
  const U32 summary =
      (tcpFlag ? TcamHwEntry::tcpEstablished : 0) | (fragBit ? Constants::fragValue : 0) | l4Op;
  if (summary != 0) entry.action->fieldIs(A::userHeader, summary);

  ASSERT_AS("entryNo <= egIpv4InfoSetActionEndAceNo()",
            entryNo <= Mox::number(egIpv4InfoSetActionEndAceNo));
  write(fapmask, enable, {SystemAceEntryNo{entryNo}, std::move(entry)});
}

// The three keys ask for different ECN bits, so a packet meets at most one of them and their order
// does not matter. A packet with 00 meets none.
void AradSystemAceSm::doProgramIp6EcnAce(const Fapmask& fapmask, bool enable) {
  TRACE(8, " fapmask=", fapmask, " enable=", enable);
  for (const auto& [entryNo, tos] : {std::pair(ecnIp6Tos01AceNo, Constants::tos01),
                                     std::pair(ecnIp6Tos10AceNo, Constants::tos10),
                                     std::pair(ecnIp6Tos11AceNo, Constants::tos11)}) {
    write(fapmask, enable, "Program IPv6 ECN ace. Ace No ",
          {{entryNo,
            {dbIp6System,
             {{Q::ipv6TrafficClass, tos, Constants::ecnMask}},
             actionWith(dbIp6System, {{A::ecn, ecnAction(tos)}})}}});
  }
}

}  // namespace Hardware::Vorn::AradAcl
