/*
 * Carries each interface's MTU to the egress entry of its port and puts the two TCAM entries for
 * too-long packets on the FAPs. MTU changes, port map versions and attaches all lead to
 * doProgramEgqPpPpct for the port, while programSlices writes the TCAM entries. The MtuFilter of a
 * FAP records which interface sits at which port. It is created by the first attach; events for
 * the FAP before that are dropped, and the attach gathers the ports itself.
 */
#include "port/AradMtuSm.h"

#include "common/AradAclCommonData.h"
#include "compile/RuleParts.h"
#include "model/Constants.h"
#include "mox/Registry.h"
#include "trace/Trace.h"

TRACE_FACILITY("AradMtu");

namespace Hardware::Vorn::AradAcl {

using SchanAccel::Fapmask;
using Wevin::IntfId;

namespace {

constexpr U16 multicastEntry = 81, unicastEntry = 82;
/// The key has this bit beside the number of the action profile.
constexpr U32 actionProfileValid = 8;
// Where the unicast entry sends packets, by the field that says so.
constexpr U32 defaultActionIndex = 200, defaultOutTmPort = 129;
/// The port map gives this FAP to the ports that are on none.
constexpr U16 noFapId = 2047;

const Mox::OperationRegistration operations[] = {
    {"mtuActionIs", &AradMtuSm::mtuActionIs},
    {"mtuOutTmPortIs", &AradMtuSm::mtuOutTmPortIs},
};

}  // namespace

AradMtuSm::AradMtuSm(Mox::Ptr<AradAclCommonData> aacd, Mox::Ptr<const Status> hwVornStatus,
                     const Mox::Ptr<SchanAccel::CmdRingConfig>& cmdRingConfig,
                     const Mox::Ptr<SchanAccel::CmdRingStatus>& cmdRingStatus,
                     Mox::Ptr<const SchanAccel::CoprocessorStatus> attachedCoprocessor)
    : Entity("mtuSm"),
      aacd_(std::move(aacd)),
      hwVornStatus_(std::move(hwVornStatus)),
      attachedCoprocessor_(std::move(attachedCoprocessor)),
      writer_(aacd_, cmdRingConfig, cmdRingStatus) {
  react(hwVornStatus_->portMapVersionNumberWatch([this] { handlePortMapVersion(); }));
  react(cmdRingStatus->completedVersionWatch([this] { handleCmdRingStatus(); }));
  react(attachedCoprocessor_->coprocessorWatch(
      [this](const Mox::Name& name) { handleCoprocessor(name); }));
  // Runs before the MTU watch is set up, so that FAPs already attached have their filters when an
  // MTU notice comes. Without a filter configurePortMtu would drop it.
  handleInitialized();
  react(hwVornStatus_->mtuWatch([this](IntfId intf) { handleMtu(intf); }));
}

void AradMtuSm::handleInitialized() {
  TRACE(5, "");
  handleCoprocessor();
  initializedIs(true);
}

// The limit is applied before the narrowing to 16 bits. The other way round, an MTU of 65537 would
// turn into 1.
U16 AradMtuSm::mtuOf(IntfId intf) const {
  return static_cast<U16>(std::min(hwVornStatus_->mtu(intf), PortKeyGenVar::maxMtu));
}

PortMap AradMtuSm::placeOf(IntfId intf) const {
  const SystemPhyPortId sysPhyPort = hwVornStatus_->systemPhyPortId(intf);
  return sysPhyPort == nullSystemPhyPortId ? PortMap() : hwVornStatus_->portMap(sysPhyPort);
}

void AradMtuSm::handleCoprocessor() {
  TRACE(5, "");
  for (const auto& entry : attachedCoprocessor_->coprocessor()) handleCoprocessor(entry.key);
}

void AradMtuSm::handleCoprocessor(const Mox::String8& name) {
  TRACE(5, " cop=", name);
  FAST_TRACE(5, " cop=", name);
  const SchanAccel::Coprocessor cop = attachedCoprocessor_->coprocessor(name);
  for (FapId fapId : cop.fapmask) cop.valid ? attach(fapId) : detach(fapId);
  // Both TCAM entries are written at each attach, even if no port there has an MTU.
  // mtuActionProfileSet is left as it is, so where it is false the next configurePortMtu writes
  // them again.
  if (cop.valid) programSlices(cop.fapmask);
}

// Rebuilds the port records from nothing, since ports may have moved while the FAP was detached.
// If the port map is invalid they stay empty, and handlePortMapVersion fills them once a valid map
// comes.
void AradMtuSm::attach(FapId fapId) {
  const auto filter = mtuFilterIs(fapId);
  filter->coprocessorAttachedIs(true);
  filter->ethIntfDelAll();
  if (!hwVornStatus_->portMapValid()) return;

  for (const auto& entry : hwVornStatus_->mtu()) {
    const PortMap place = placeOf(entry.key);
    if (place.fapId == fapId) filter->ethIntfIs(place.fapPortId, entry.key);
  }
  for (const auto& [fapPortId, intf] : filter->ethIntf()) {
    // An MTU of 0 must be skipped here, because doProgramEgqPpPpct would turn it into maxMtu.
    if (const U16 mtu = mtuOf(intf)) doProgramEgqPpPpct(fapId, fapPortId, mtu);
  }
}

// The filter and its records stay, so later MTU changes are still recorded. Clearing the profile
// flag makes the first MTU configured after the next attach write the TCAM entries again.
void AradMtuSm::detach(FapId fapId) {
  if (const auto filter = mtuFilter(fapId)) {
    filter->coprocessorAttachedIs(false);
    filter->mtuActionProfileSetIs(false);
  }
}

void AradMtuSm::handlePortMapVersion() {
  TRACE(5, "");
  if (!hwVornStatus_->portMapValid()) {
    TRACE(0, " PortMap is invalid");
    return;
  }
  // Stale records go first, or a port would keep naming an interface that has left it while the
  // new places are being entered.
  for (const auto& [fapId, filter] : mtuFilter()) pruneStalePorts(*filter);
  for (const auto& entry : hwVornStatus_->portMap()) handlePortMap(entry.key);
}

// A record stays only while its interface has an MTU and still sits at this FAP and port. If port
// 5 is recorded for an interface that is now at port 7, the record of 5 goes, and handlePortMap
// then finds none for 7 and programs it. The same port number on another FAP also counts as a
// move.
void AradMtuSm::pruneStalePorts(MtuFilter& filter) {
  for (const auto& [fapPortId, intf] : filter.ethIntf()) {
    const PortMap place = placeOf(intf);
    if (mtuOf(intf) && place != PortMap()) {
      if (place == PortMap{filter.fapId(), fapPortId}) continue;
      TRACE(5, " handlePortMap: ", intf, " moved from ", fapPortId, " to ", place.fapPortId);
    }
    filter.ethIntfDel(fapPortId);
  }
}

void AradMtuSm::handlePortMap(SystemPhyPortId sysPhyPort) {
  const IntfId intf = hwVornStatus_->intfName(sysPhyPort);
  const auto [fapId, fapPortId] = hwVornStatus_->portMap(sysPhyPort);
  const auto filter = mtuFilter(fapId);
  // Without a filter the FAP has not been attached yet, and attach will find this port through the
  // MTU status.
  if (!filter) {
    if (fapId != noFapId) TRACE(5, ": handleCoprocessor not called yet for ", fapId);
    return;
  }
  const U16 mtu = mtuOf(intf);
  if (!mtu) return;

  // The MTU of a port that has stayed in place may have changed while the port map was invalid.
  const auto mapping = aacd_->intfMapping(intf);
  const bool programmed = mapping && mapping->outPortKeyGenVar().mtu == mtu;
  // The record alone does not prove that the MTU was written: configurePortMtu makes it first, and
  // doProgramEgqPpPpct gives up if the mapping is missing. So the MTU held in the mapping has to
  // agree too.
  if (filter->ethIntf(fapPortId) == intf && programmed) return;
  TRACE(5, ": ", intf, " mtu ", mtu);
  configurePortMtu(intf, mtu);
}

void AradMtuSm::handleMtu(IntfId intf) {
  const U16 mtu = mtuOf(intf);
  TRACE(5, ": ", intf, " mtu ", mtu);
  if (mtu) configurePortMtu(intf, mtu);
}

void AradMtuSm::configurePortMtu(IntfId intf, U16 mtu) {
  TRACE(5, ": ", intf, " mtu ", mtu);
  const PortMap place = placeOf(intf);
  // Nothing is kept for such an interface. handlePortMapVersion reads its MTU again when a later
  // map gives it a place.
  if (!hwVornStatus_->portMapValid() || place == PortMap()) return;
  const auto [fapId, fapPortId] = place;
  TRACE(8, " portMap has fap ", fapId, " port ", fapPortId);

  const auto filter = mtuFilter(fapId);
  if (!filter) {
    FAST_TRACE(5, " fap not yet attached, not setting Mtu ", mtu, " for ", intf);
    TRACE(5, " fap not yet attached, not setting Mtu ", mtu, " for ", intf);
    return;
  }
  // Recorded even while the FAP is detached, and ahead of the write, because doProgramEgqPpPpct
  // finds the interface through this record.
  filter->ethIntfIs(fapPortId, intf);
  if (!filter->mtuActionProfileSet()) {
    TRACE(5, " adding profile for fapid ", fapId);
    if (filter->coprocessorAttached()) configureMtuActionProfile();
  }

  TRACE(3, " Port ", intf, " sysPhyPortId ", hwVornStatus_->systemPhyPortId(intf), " fap ", fapId,
        " port ", fapPortId, " programming mtu value ", mtu);
  FAST_TRACE(3, " Set Mtu ", mtu, " for ", intf);
  if (filter->coprocessorAttached()) doProgramEgqPpPpct(fapId, fapPortId, mtu);
}

// Takes in every attached FAP whose flag is unset, not just the one that prompted the call. The
// flags are set before the entries are written, without waiting for completion.
void AradMtuSm::configureMtuActionProfile() {
  TRACE(5, " ", mtuActionProfile);
  FAST_TRACE(5, " Set Mtu Action Profile ", mtuActionProfile);
  Fapmask fapmask;
  for (const auto& [fapId, filter] : mtuFilter()) {
    if (!filter->coprocessorAttached() || filter->mtuActionProfileSet()) continue;
    fapmask |= Fapmask::of(fapId);
    filter->mtuActionProfileSetIs(true);
  }
  programSlices(fapmask);
}

// Splits the mask so that each write covers FAPs of one slice. With slices {0, 1} and {2, 3} and a
// mask of {1, 2}, FAP 1 and FAP 2 are written separately; a slice with none of the FAPs is
// skipped.
void AradMtuSm::programSlices(const Fapmask& fapmask) {
  for (const auto& [slice, sliceFaps] : hwVornStatus_->fapmaskForSlice()) {
    const Fapmask faps = sliceFaps & fapmask;
    if (!faps.empty()) doProgramMtuActionProfile(faps, mtuActionProfile);
  }
}

void AradMtuSm::doProgramMtuActionProfile(const Fapmask& fapmask, U32 profile) {
  using AradTcam::TcamAction, AradTcam::TcamQualifier;
  using C = TcamHwActionConstants;
  TRACE(5, " fapmask ", fapmask, " profile ", profile);

  // Profile 7 gives 7 | 8 = 15. A profile above 7 would run into the valid bit.
  const KeyMatch tooLong{TcamQualifier::egressActionProfile, profile | actionProfileValid};
  writer_.writeEntry(
      unicastEntry, {tooLong},
      {{TcamAction::egressActionIndex, mtuOutTmPort_ ? mtuOutTmPort_ : defaultActionIndex},
       {TcamAction::outTmPort, mtuOutTmPort_ ? mtuOutTmPort_ : defaultOutTmPort},
       {TcamAction::acePointer, C::egActMtuAcePtr},
       {TcamAction::counterProfile, C::egActMtuCounterProfile}},
      fapmask);
  // This key is that of the unicast entry with the forwarding code added, so a too-long IPv4
  // multicast packet matches both. The drop depends on this entry winning; it has the lower
  // number, 81 against 82.
  writer_.writeEntry(multicastEntry,
                     {tooLong, {TcamQualifier::egressFwdCode, getSdkFwdType(fwdTypeIpv4Multicast)}},
                     {{TcamAction::acePointer, C::egActMtuAcePtr},
                      {TcamAction::egressActionValid, C::egActDropActIdxValid},
                      {TcamAction::egressActionIndex, C::egActDropOutTmPort},
                      {TcamAction::counterProfile, C::egActMtuCounterProfile}},
                     fapmask);
}

// The FAP must already have a filter, which both callers see to. If the port has no record, or its
// interface no name or no mapping, nothing is written.
void AradMtuSm::doProgramEgqPpPpct(FapId fapId, FapPortId fapPortId, U32 mtu) {
  TRACE(5, " fapId ", fapId, " fapPortId ", fapPortId, " mtu ", mtu);
  const SystemPhyPortId sysPhyPort =
      hwVornStatus_->systemPhyPortId(mtuFilter(fapId)->ethIntf(fapPortId));
  if (sysPhyPort == nullSystemPhyPortId) {
    TRACE(8, " handlePortMap is not yet called for this (fapId, fapPortId) ");
    return;
  }
  const IntfId intf = hwVornStatus_->intfName(sysPhyPort);
  if (!intf) {
    TRACE(8, " IntfName is unknown for sysPhyPortId ", sysPhyPort);
    return;
  }
  const auto mapping = aacd_->intfMapping(intf);
  if (!mapping) {
    TRACE(8, " intfMapping is missing for ", intf);
    return;
  }

  // Starts from the current value and changes the MTU alone, because AradSrcPortFilteringSm keeps
  // the port's filter number in the same variable. The result goes back into the mapping before
  // the write, as writeEgressPort is handed the mapping and not the value.
  PortKeyGenVar keyGenVar = mapping->outPortKeyGenVar();
  keyGenVar.mtu = mtu ? mtu : PortKeyGenVar::maxMtu;
  TRACE(8, ": mtu set as ", keyGenVar.mtu);
  mapping->outPortKeyGenVarIs(keyGenVar);
  writer_.writeEgressPort(fapId, fapPortId, mapping);
  TRACE(8, " Updated OutPortKeyGenVar to ", keyGenVar.value);
}

}  // namespace Hardware::Vorn::AradAcl
