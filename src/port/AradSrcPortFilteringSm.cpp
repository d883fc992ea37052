/*
 * Works out by which source number each port's own frames are recognised, records it per FAP and,
 * once the FAP has been attached, writes the port's egress entry and, where it has one, its TCAM
 * entry. Changes of the port map, of LAG membership and of the oldest FAP lead to doProcessPort,
 * which compares the new record with the old; a uni-link change rewrites only the egress entry. An
 * attach replays what was recorded before. Everything waits for fapModeSet, since the mask of a
 * LAG number depends on the oldest FAP's type.
 */
#include "port/AradSrcPortFilteringSm.h"

#include "common/AradAclCommonData.h"
#include "compile/RuleParts.h"
#include "engines/KytCommonSmData.h"
#include "model/Constants.h"
#include "trace/Trace.h"
#include "vorn/LagStatus.h"

TRACE_FACILITY("AradSrcPortFiltering");

namespace Hardware::Vorn::AradAcl {

using Wevin::IntfId;

namespace {

constexpr U8 systemPortBits = 16;
constexpr FapPortId lastFapPort = 126;

// The ports that have a TCAM entry, and the entry of the first. The field that carries the port's
// number has five bits, so the last two appear in it as 0 and 1.
constexpr FapPortId firstFilteredPort = 2, lastFilteredPort = 33;
// Port 2 has entry 32 and port 33 has entry 63.
constexpr U16 firstFilterEntry = 32;

bool isFiltered(FapPortId port) { return port >= firstFilteredPort && port <= lastFilteredPort; }

}  // namespace

AradSrcPortFilteringSm::AradSrcPortFilteringSm(
    Mox::Ptr<const Kyt::KytCommonSmData> acsd, Mox::Ptr<AradAclCommonData> aacd,
    Mox::Ptr<const Status> hwVornStatus, const Mox::Ptr<SchanAccel::CmdRingConfig>& cmdRingConfig,
    const Mox::Ptr<SchanAccel::CmdRingStatus>& cmdRingStatus,
    Mox::Ptr<const SchanAccel::CoprocessorStatus> attachedCoprocessor)
    : acsd_(std::move(acsd)),
      aacd_(std::move(aacd)),
      hwVornStatus_(std::move(hwVornStatus)),
      attachedCoprocessor_(std::move(attachedCoprocessor)),
      writer_(aacd_, cmdRingConfig, cmdRingStatus) {
  react(acsd_->portToLagWatch([this](IntfId intf) { handlePortToLag(intf); }));
  react(hwVornStatus_->portMapVersionNumberWatch([this] { handlePortMapVersion(); }));
  react(hwVornStatus_->oldestFapInSystemWatch([this] { handleOldestFap(); }));
  react(hwVornStatus_->uniLinkSendReceiveStatusWatch(
      [this](IntfId intf) { handleUniLinkSendReceiveStatus(intf); }));
  react(cmdRingStatus->completedVersionWatch([this] { handleCmdRingStatus(); }));
  react(attachedCoprocessor_->coprocessorWatch(
      [this](const Mox::Name& name) { handleCoprocessor(name); }));
  // The oldest FAP's type may be known already, and then this takes in the ports and coprocessors
  // that are present.
  handleOldestFap();
}

// The ports go before the coprocessors, so that an attach finds the records already made. A change
// from one known type to another runs through here too, as it can alter the masks of LAG numbers.
void AradSrcPortFilteringSm::handleOldestFap() {
  TRACE(5, " ", hwVornStatus_->oldestFapInSystem());
  fapModeSetIs(hwVornStatus_->oldestFapInSystem() != FapType::unknown);
  if (!fapModeSet_) return;
  if (hwVornStatus_->portMapValid()) handlePortMapVersion();
  handleCoprocessor();
}

void AradSrcPortFilteringSm::handlePortMapVersion() {
  TRACE(5, "");
  ASSERT(aacd()->hwVornStatus()->portMapValid());
  if (!fapModeSet_) return;
  for (const auto& entry : hwVornStatus_->portMap()) handlePortMap(entry.key);
}

void AradSrcPortFilteringSm::handlePortMap(SystemPhyPortId sysPhyPort) {
  const PortMap portMap = hwVornStatus_->portMap(sysPhyPort);
  const IntfId ethIntf = hwVornStatus_->intfName(sysPhyPort);
  ASSERT(portMap != PortMap());
  ASSERT(ethIntf);
  if (!Wevin::EthIntfId::isEthIntfId(ethIntf) &&
      !hwVornStatus_->recircPortSppid().contains(sysPhyPort)) {
    TRACE(8, " ", ethIntf, " is neither an Ethernet nor a recirculation port");
    return;
  }
  // doProcessPort is given only the interface and looks up its system port again, so the two
  // lookups must agree.
  ASSERT(hwVornStatus_->systemPhyPortId(ethIntf) == sysPhyPort);
  doProcessPort(ethIntf);
}

PortMap AradSrcPortFilteringSm::placeOf(IntfId intf) const {
  const SystemPhyPortId sysPhyPort = hwVornStatus_->systemPhyPortId(intf);
  const PortMap place =
      sysPhyPort == nullSystemPhyPortId ? PortMap() : hwVornStatus_->portMap(sysPhyPort);
  if (place == PortMap()) TRACE(8, " ", intf, " is not in the port map");
  return place;
}

/// The notice also comes, with nothing changed, when the LAG gets another destination id.
void AradSrcPortFilteringSm::handlePortToLag(IntfId intf) {
  TRACE(5, " ", intf);
  // An interface with no place has to be stopped here, because doProcessPort asserts that it has
  // one.
  if (fapModeSet_ && hwVornStatus_->portMapValid() && placeOf(intf) != PortMap()) {
    doProcessPort(intf);
  }
}

// A LAG's number is used only while the LAG has a valid hardware destination id: LAG 5 gives
// 0x8005, with the mask width that the mode calls for. Any other port, including a member of a LAG
// without such an id, is known by its own system port, of which all 16 bits count.
SrcPortFilteringEntry AradSrcPortFilteringSm::entryFor(IntfId ethIntf, FapPortId fapPort) const {
  const SystemPhyPortId sysPhyPort = hwVornStatus_->systemPhyPortId(ethIntf);
  if (const IntfId lag = acsd_->portToLag(ethIntf)) {
    const auto lagStatus = hwVornStatus_->lagStatus(lag);
    ASSERT(lagStatus);
    if (const LagDestinationId id = lagStatus->lagDestId(); id.valid && id.isHwLag) {
      return {fapPort, sysPhyPort, U32{id.lagNumber} | MlagRuleInfo::lagBit,
              lagIdBitsForMode(hwVornStatus_->oldestFapInSystem(), hwVornStatus_->lagMode())};
    }
  }
  return {fapPort, sysPhyPort, sysPhyPort, systemPortBits};
}

void AradSrcPortFilteringSm::doProcessPort(IntfId ethIntf) {
  const PortMap portMap = placeOf(ethIntf);
  ASSERT(portMap != PortMap());
  const auto [fapId, fapPort] = portMap;
  // Creates the FAP's filters if there are none, so that ports are recorded before the FAP is
  // attached.
  const auto filters = fapSrcPortFiltersIs(fapId);
  const SrcPortFilteringEntry old = filters->portFilter(fapPort);
  const SrcPortFilteringEntry entry = entryFor(ethIntf, fapPort);
  TRACE(8, " ", ethIntf, " ", entry);

  // The mask is compared only for a LAG number, as that of a system port is always 16 bits. A port
  // with system port 12 that joins LAG 5 goes from 12 to 0x8005 and so counts as changed.
  const bool changed =
      entry.sspaId != old.sspaId || (entry.sspaId & MlagRuleInfo::lagBit && entry.mask != old.mask);
  if (changed) filters->portFilterIs(entry);
  if (!filters->coprocessorAttached()) return;
  // The egress entry is written even if the record is the same, because it also depends on the
  // uni-link status and the interface mapping, which the comparison does not see.
  doProgramOutPortKeyGenVar(fapId, fapPort);
  if (changed) doProgramPortFilter(fapId, fapPort);
}

void AradSrcPortFilteringSm::doProgramOutPortKeyGenVar(FapId fapId, FapPortId fapPort) {
  const SrcPortFilteringEntry entry = fapSrcPortFilters(fapId)->portFilter(fapPort);
  // handleCoprocessor calls this for each port number up to lastFapPort, whether or not it has a
  // record.
  if (entry.sysPhyPortId == nullSystemPhyPortId) {
    TRACE(9, " no record for fap ", fapId, " port ", fapPort);
    return;
  }
  const IntfId ethIntf = hwVornStatus_->intfName(entry.sysPhyPortId);
  const auto mapping = ethIntf ? aacd_->intfMapping(ethIntf) : nullptr;
  if (!mapping) {
    TRACE(8, " no interface mapping for system port ", entry.sysPhyPortId);
    return;
  }

  // Must come first, since it sets the two switches that are read next. An aggregate that differs
  // from the system port is a LAG number.
  doProcessUniLinkStatus(*mapping, /*isLagMember=*/entry.sspaId != entry.sysPhyPortId);
  const bool filtered =
      mapping->sameIntfFilterPorts() && mapping->unicastSameIntfFilter() && isFiltered(fapPort);
  // The current value also holds the port's MTU, so it is altered and not built anew. A port that
  // is not filtered gets 0 in place of any number it had.
  PortKeyGenVar keyGenVar = mapping->outPortKeyGenVar();
  keyGenVar.portAclNumIs(PortKeyGenVarType::srcPortFilter, filtered ? fapPort : 0);
  mapping->outPortKeyGenVarIs(keyGenVar);
  TRACE(8, " ", ethIntf, " outPortKeyGenVar 0x", Mox::Hex{keyGenVar.value});
  writer_.writeEgressPort(fapId, fapPort, mapping);
}

// Both switches are on, save for an L3 flood interface and for a port with uni-link status that is
// not recorded under a LAG number. For one that is, the uni-link status does not count.
void AradSrcPortFilteringSm::doProcessUniLinkStatus(IntfMapping& mapping, bool isLagMember) {
  const IntfId ethIntf = mapping.intfId();
  const bool uniLink = !isLagMember && hwVornStatus_->uniLinkSendReceiveStatus(ethIntf);
  const bool enable = !uniLink && !Wevin::L3FloodIntfId::isL3FloodIntfId(ethIntf);
  mapping.sameIntfFilterPortsIs(enable);
  mapping.unicastSameIntfFilterIs(enable);
}

void AradSrcPortFilteringSm::doProgramPortFilter(FapId fapId, FapPortId fapPort) {
  using AradTcam::TcamAction, AradTcam::TcamQualifier;
  using C = TcamHwActionConstants;
  // On a Jericho no TCAM entry is written, and the filtering rests on the switches in the egress
  // entry.
  if (hwVornStatus_->fapType(fapId) == FapType::jericho || !isFiltered(fapPort)) {
    TRACE(8, " no entry for fap ", fapId, " port ", fapPort);
    return;
  }

  const SrcPortFilteringEntry entry = fapSrcPortFilters(fapId)->portFilter(fapPort);
  constexpr U32 fieldOffset = PortKeyGenVar::srcPortOffset;
  // The LAG bit is always in the mask: a width of 10 bits gives 0x3ff | 0x8000 = 0x83ff. Without
  // it, system port 5 would also match the entry of LAG 5, which is 0x8005. The forwarding code
  // limits the entry to bridged frames, so a routed packet is not caught by it.
  writer_.writeEntry(firstFilterEntry + fapPort - firstFilteredPort,
                     {{TcamQualifier::srcSystemPort, entry.sspaId,
                       ((1u << entry.mask) - 1) | MlagRuleInfo::lagBit},
                      {TcamQualifier::egressPmfData, fapPort << fieldOffset,
                       PortKeyGenVar::srcPortMask << fieldOffset},
                      {TcamQualifier::egressFwdCode, getSdkFwdType(fwdTypeBridged)}},
                     {{TcamAction::acePointer, C::egActSrcPortFilteringBaseAcePtr + fapPort},
                      {TcamAction::egressActionValid, C::egActDropActIdxValid},
                      {TcamAction::egressActionIndex, C::egActDropOutTmPort},
                      {TcamAction::counterProfile, C::egActAceCounterProfile}},
                     SchanAccel::Fapmask::of(fapId));
}

void AradSrcPortFilteringSm::handleUniLinkSendReceiveStatus(IntfId intf) {
  TRACE(5, " ", intf);
  if (!fapModeSet_) return;
  if (acsd_->portToLag().contains(intf)) {
    // The status need not be remembered, as doProcessUniLinkStatus reads it afresh at each write
    // of the egress entry.
    TRACE(8, " ", intf, " is a port-channel member");
    return;
  }
  const PortMap portMap = placeOf(intf);
  if (portMap != PortMap() && fapSrcPortFiltersIs(portMap.fapId)->coprocessorAttached()) {
    doProgramOutPortKeyGenVar(portMap.fapId, portMap.fapPortId);
  }
}

void AradSrcPortFilteringSm::handleCoprocessor() {
  for (const auto& entry : attachedCoprocessor_->coprocessor()) handleCoprocessor(entry.key);
}

void AradSrcPortFilteringSm::handleCoprocessor(const Mox::String8& name) {
  const SchanAccel::Coprocessor cop = attachedCoprocessor_->coprocessor(name);
  TRACE(5, " cop=", name, " valid=", cop.valid);
  // An attach that comes before fapModeSet is not lost, because handleOldestFap goes through the
  // coprocessors again.
  if (!fapModeSet_ || !cop.valid) return;
  for (FapId fapId : cop.fapmask) {
    const auto filters = fapSrcPortFiltersIs(fapId);
    filters->coprocessorAttachedIs(true);
    // Writes what was only recorded until now: first the egress entries, then the TCAM entry of
    // each recorded port.
    for (FapPortId port = 1; port <= lastFapPort; ++port) doProgramOutPortKeyGenVar(fapId, port);
    for (const auto& entry : filters->portFilter()) doProgramPortFilter(fapId, entry.key);
  }
}

void AradSrcPortFilteringSm::handleCmdRingStatus() {
  // Nothing is written before fapModeSet first becomes true, so until then this writer has no
  // completions to drain.
  if (fapModeSet_) writer_.drainCompletions();
}

}  // namespace Hardware::Vorn::AradAcl
