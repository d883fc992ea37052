// The second half of the start: every machine that does the agent's work, in the order in which
// they need each other.

#include <unistd.h>

#include "acl/AradAclSm.h"
#include "agent/VornAclAgentSm.h"
#include "agent/VornAclCliCallback.h"
#include "chip/cmdring/TcamGeometry.h"
#include "chip/cmdring/VornAclTcamIface.h"
#include "common/AradAclCommonData.h"
#include "common/Environment.h"
#include "config/IntfVlanId.h"
#include "config/PrivateVlan.h"
#include "diag/AradAclProxySm.h"
#include "diag/AradAclReadSm.h"
#include "diag/VornAclCapacitySm.h"
#include "engines/KytCommonSmData.h"
#include "entrymgr/EntryRequest.h"
#include "jub/TimerWheel.h"
#include "port/AradMtuSm.h"
#include "port/AradSrcPortFilteringSm.h"
#include "port/VornAclVlanFapMaskSm.h"
#include "qos/AradKytQosSm.h"
#include "qos/PdpDatabase.h"
#include "qos/QosHelperBase.h"
#include "runtime/Flash.h"
#include "shadow/HwShadow.h"
#include "sysace/AradNyqSm.h"
#include "sysace/AradSystemAceConfigSm.h"
#include "sysace/AradSystemAceSm.h"
#include "sysace/AradVxlanSystemAceSm.h"
#include "sysace/AradVxlanSystemTypes.h"
#include "sysace/VxlanSystemAceConfigSm.h"
#include "trace/Trace.h"
#include "vorn/SharedHwShadow.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

// In seconds, so one tick is 10 ms.
constexpr Mox::Seconds timerWheelTick = 0.010;

// Marks four banks in a row, `firstSmallBank` up to `firstSmallBank + 3`, as allocated on every
// FAP at once, so that the bank bookkeeping does not count them as free.
void markSmallBanksAllocated(SharedHwShadow& bankImages) {
  constexpr U8 smallBanks = 4;
  for (U8 bank = firstSmallBank; bank < firstSmallBank + smallBanks; ++bank) {
    bankImages.allocDeAllocBank(SharedHwShadow::everyFap, bank, true);
  }
}

/// The restore needs the TCAMs of the FAPs that the shadow knows before any of them is inserted.
void restoreFapTcams(const HwShadow& hwShadow) {
  const auto tcamIface = VornAclTcamIface::tcamIface();
  for (U16 fap = 0; fap < hwShadow.maxFapsInSystem(); ++fap) {
    // The comparison relies on the order of the `FapType` enumerators: a type placed before `arad`
    // gets no TCAM here, and a new type has to be added on the right side of it.
    if (hwShadow.fapType(fap) >= FapType::arad) tcamIface->insertFapTcam(fap);
  }
}

/// PBR and QoS choose their policy ids anew at every start. After a warm start PBR gives each id
/// back to the policy that held it, so what held one before holds one after, and the ids stay
/// applied meanwhile: the ports go on steering by the entries that the chips hold, which the
/// rebuild writes again in the same places. A QoS map takes the id that its interface had where
/// that is still free, and otherwise one that no interface had, where there is one, or another as
/// at a fresh start (entries/AclNumbers.cpp); the ids that the interfaces
/// had stay applied until a rebuilt map takes the field over, and the interfaces go on marking by
/// the old entries meanwhile, which the start holds (`HeldPolicyIdEntries`).
void withdrawPolicyIds(AradAclCommonData& aacd, bool warm) {
  // Works in three passes: note the ids that are in force, clear those that must go, then keep the
  // noted ones. Noting comes first because clearing would destroy what `getPolicyId` reads, and
  // keeping comes last so that no clearing follows it. Example for a warm start: a request with
  // PBR id 7 and no QoS id is noted for PBR, skipped by the clearing and kept with 7. On a cold
  // start the first pass notes nothing, and the second clears the QoS ids only.
  for (const auto& [request, word] : aacd.tcamSharingConfig()->request()) {
    if (!warm) continue;
    // Only the requests of L3 flood interfaces are per VLAN, and they carry only the ids of the
    // egress IPv6 ACLs.
    if (request.vlanId) {
      // Id 0 counts as none here and in the two lookups below, so a request without a policy
      // leaves no record.
      if (const U16 id = aacd.getPolicyId(featureAcl, Acl::ipv6, request.intfId, request.fapId,
                                          Acl::AclDirection::out, request.vlanId)) {
        aacd.egressIp6PolicyIdBeforeStartIs(request, id);
      }
      continue;
    }
    const auto idOf = [&](AclFeature feature) {
      return aacd.getPolicyId(feature, Acl::ip, request.intfId, request.fapId,
                              Acl::AclDirection::in, Bridging::VlanIdOrNone::none);
    };
    if (const U16 pbrId = idOf(featurePbr)) aacd.pbrPolicyIdBeforeStartIs(request, pbrId);
    if (const U16 qosId = idOf(featureQos)) aacd.qosPolicyIdBeforeStartIs(request, qosId);
  }
  for (const auto& [request, word] : aacd.tcamSharingConfig()->request()) {
    // A cold start withdraws PBR's ids once the records that close the interfaces whose policy
    // drops are on the ring (`AradAclSm::closeBoundPorts`).
    if (warm && !aacd.pbrPolicyIdBeforeStart().contains(request)) {
      // Reached on a warm start for a request that had no PBR id to note. One with a noted id must
      // not come here, since its ports go on steering by that id.
      aacd.setPolicyId(PolicyId::null, featurePbr, Acl::ip, request.intfId, request.fapId, false,
                       Acl::AclDirection::in, Bridging::VlanIdOrNone::none);
    }
    if (!warm) {
      aacd.setPolicyId(PolicyId::null, featureQos, Acl::ip, request.intfId, request.fapId, false,
                       Acl::AclDirection::in, Bridging::VlanIdOrNone::none);
    }
  }
  for (const auto& [request, pbrId] : aacd.pbrPolicyIdBeforeStart()) {
    aacd.keepRestoredPolicyId(request, featurePbr, Acl::ip, Acl::AclDirection::in, pbrId);
  }
  for (const auto& [request, qosId] : aacd.qosPolicyIdBeforeStart()) {
    aacd.keepRestoredPolicyId(request, featureQos, Acl::ip, Acl::AclDirection::in, qosId);
  }
}

// Both system ACE machines take the same base inputs and differ in the logical ring. `ring` has to
// be one of the names in `CmdRingInfo`, under which the config and the status are both looked up.
AradSystemAceBaseSm::Inputs systemAceBaseInputs(const VornAclAgentSm& agentSm, const char* ring) {
  const CmdRingInfo& rings = *agentSm.cmdRingInfo();
  return {
      .cmdRingConfig = rings.cmdRingConfig(ring),
      .cmdRingStatus = rings.cmdRingStatus(ring),
      .attachedCoprocessor = rings.attachedCoprocessor(),
      .systemStatus = agentSm.sysStatus(),
      .kytHwStatus = agentSm.inputs().kytHwStatus,
      .tapAggCliConfig = agentSm.inputs().tapAggMounts->cliConfig(),
  };
}

}  // namespace

// The calls depend on each other through members, so a step may move only if what it reads is set
// by then. The shared state takes the VLAN id table; the ACL machine takes the shared state, the
// entry request and reply, the timer wheel and `systemAceInfo_`; nearly everything after that
// reaches into `aradAclSm_`. The system ACE step also makes the VXLAN status object that the VXLAN
// machine picks up later. Storm control comes last and works through the ACL machine's QoS part.
void VornAclAgentSm::createMachines(const Mox::Ptr<HwShadow>& hwShadow) {
  systemAceInfo_ = Mox::make<SystemAceInfo>();
  createEntryMgrInfo();
  createIntfVlanIdTable();
  const auto aacd = createSharedState(hwShadow);
  timerWheel_ = Mox::make<Jub::TimerWheel>(timerWheelTick);
  createAclSm(aacd);
  startCapacityReporting();
  createVlanFapMaskSm();
  createSystemAceSms(aacd);
  createSrcPortFilteringSm();
  createVxlanConfigSm();
  createVxlanSystemAceSm(aacd);
  createMtuSm();
  createCommandLine();
  createInterruptHandler();
  programStormControl();
}

void VornAclAgentSm::programStormControl() {
  // Nothing is programmed in a dry run, nor if the oldest FAP in the system is of the first
  // generation, even if newer ones are present. Past this point the QoS machine must exist.
  if (Env::dryRun() || sysStatus()->oldestFapInSystem() == FapType::firstGeneration) return;
  ASSERT(aradAclSm()->qosSm());
  aradAclSm()->qosSm()->handleUnknownUnicastPolicer();
}

// This one request and reply pair goes to the ACL machine, and has to be made before `createAclSm`
// reads it.
void VornAclAgentSm::createEntryMgrInfo() {
  entryMgrInfo_ = Mox::make<EntryMgrInfo>();
  entryMgrInfo_->ereqIs(Mox::make<EntryRequest>("VornAclEntryRequest"));
  entryMgrInfo_->erepIs(Mox::make<EntryReply>("VornAclEntryReply"));
}

// The private VLAN state is made before the two machines that share it: `privateVlanLibSm_` and
// `intfVlanIdSm_`. The table is shared in the same way, between `intfVlanIdSm_` and the common
// data, so it must not be replaced once the common data holds it.
void VornAclAgentSm::createIntfVlanIdTable() {
  intfVlanIdTable_ = Mox::make<IntfVlanId::Table>("intfVlanIdTbl");
  privateVlanLibState_ = Mox::make<PrivateVlanLib::LibState>("pvlanLibAcl");
  privateVlanLibSm_ =
      Mox::make<PrivateVlanLib::LibSm>(inputs_.bridgingConfig, privateVlanLibState_);
  intfVlanIdSm_ = Mox::make<IntfVlanId::ConfigSm>(inputs_.bridgingConfig, privateVlanLibState_,
                                                  intfVlanIdTable_);
}

Mox::Ptr<AradAclCommonData> VornAclAgentSm::createSharedState(
    const Mox::Ptr<HwShadow>& hwShadow) const {
  // The common data gets the main logical ring. The machines for system ACEs, port filtering and
  // reads are each given a ring of another name further down.
  const auto aacd = Mox::make<AradAclCommonData>(AradAclCommonData::Inputs{
      .hwVornStatus = sysStatus(),
      .pmfInfo = inputs_.vornTcamMounts->pmfInfo(),
      .cmdRingConfig = cmdRingInfo_->cmdRingConfig(CmdRingInfo::mainRing),
      .cmdRingStatus = cmdRingInfo_->cmdRingStatus(CmdRingInfo::mainRing),
      .kestrumInfo = kestrumInfo_,
      .sharedKestrumInfo = sharedKestrumInfo_,
      .agentInterruptData = inputs_.bitflipInterruptInfo->agentInterruptData(),
      .intfVlanIdTable = intfVlanIdTable_,
      .aclRouteConfig = inputs_.aclMounts->aclRouteConfig(),
      .aclRouteStatus = inputs_.aclMounts->aclRouteStatus(),
      .nexthopGroupStatus = inputs_.pbrMounts->nexthopGroupStatus(),
      .lagInputConfig = inputs_.lagMounts->lagInputConfig(),
      .tcamSharingConfig = inputs_.tcamSharingConfig,
      .tcamSharingStatus = inputs_.tcamSharingStatus,
      .aclConfig = inputs_.aclMounts->aclConfig(),
      .counterEngineStatus = inputs_.counterEngineStatus,
  });
  aacd->hwShadowIs(hwShadow);
  aacd->vlanToVniMapIs(inputs_.vlanToVniMap);
  aacd->bridgingConfigIs(inputs_.bridgingConfig);
  aacd->aclIntfConfigIs(inputs_.aclMounts->aclIntfConfig());
  // Must come before `markSmallBanksAllocated`, which is handed the shared shadow back out of the
  // common data.
  aacd->sharedHwShadowIs(hwShadow->sharedHwShadow());
  aacd->pdpEnabledIs(inputs_.hwEpochStatus->pdpEnabled());
  markSmallBanksAllocated(*aacd->sharedHwShadow());
  restoreFapTcams(*hwShadow);
  // A start counts as warm if the shadow was reused. The common data must have its shadow by now,
  // and the ACL machine must not exist yet, so that it starts with the ids already sorted into
  // kept and cleared.
  withdrawPolicyIds(*aacd, hwShadow->reused());
  return aacd;
}

void VornAclAgentSm::createAclSm(const Mox::Ptr<AradAclCommonData>& aacd) {
  const AclMounts& acl = *inputs_.aclMounts;
  const PbrMounts& pbr = *inputs_.pbrMounts;
  // Made here and not in `createVxlanConfigSm`, because the PDP database config below needs it
  // already. The two VXLAN steps later fetch this same object from `systemAceInfo_`.
  const auto vxlanCfg = systemAceInfo_->vxlanSystemAceConfigIs("vxlanSystemAceConfig");
  const AradAclSm::Inputs inputs{
      .aclConfig = acl.aclConfig(),
      .aclIntfConfig = acl.aclIntfConfig(),
      .aclHwConfig = acl.aclHwConfig(),
      .aclStatusDp = acl.aclStatusDp(),
      .policyConfig = pbr.policyConfig(),
      .classConfig = pbr.classConfig(),
      .statusRequestDir = pbr.statusRequestDir(),
      .policyStatus = pbr.policyStatus(),
      .aclCauseStatus = acl.aclCauseStatus(),
      .entryRequest = entryMgrInfo_->ereq(),
      .entryReply = entryMgrInfo_->erep(),
      .tcamConfig = inputs_.vornTcamMounts->tcamConfig(),
      .tcamGrantStatus = inputs_.vornTcamMounts->tcamGrantStatus(),
      .mlagStatus = inputs_.mlagStatus,
      .ethLagIntfStatusDir = inputs_.lagMounts->ethLagIntfStatusDir(),
      .nexthopConfig = pbr.nexthopConfig(),
      .nexthopStatus = pbr.nexthopStatus(),
      .nexthopGroupConfig = pbr.nexthopGroupConfig(),
      .nexthopGroupStatus = pbr.nexthopGroupStatus(),
      .ipStatus = pbr.ipStatus(),
      .ip6Status = pbr.ip6Status(),
      .routingInfo = pbr.routingInfo(),
      .routing6Info = pbr.routing6Info(),
      .aacd = aacd,
      .hwVornStatus = sysStatus(),
      .attachedCoprocessor = cmdRingInfo_->attachedCoprocessor(),
      .pbrConfig = pbr.pbrConfig(),
      .mirroringMounts = inputs_.mirroringMounts,
      .qosMounts = inputs_.qosMounts,
      .vlanFapConfig = inputs_.vlanFapConfigDir,
      .tcamSharingStatus = inputs_.tcamSharingStatus,
      .counterEngineStatus = inputs_.counterEngineStatus,
      .vrMacStatus = inputs_.vrMacStatus,
      .timerWheel = timerWheel_,
      .subIntfConfigDir = inputs_.subIntfConfigDir,
      .tapAggMounts = inputs_.tapAggMounts,
      .vornCliConfig = inputs_.vornCliConfig,
      .vornCliReqConfig = inputs_.vornCliReqConfig,
      .loopProtectStatus = inputs_.loopProtectStatus,
      .hwEpochStatus = inputs_.hwEpochStatus,
      .pdpDatabaseConfig =
          Mox::make<PdpDatabaseConfig>(inputs_.vrMacStatus, inputs_.vornCliConfig, vxlanCfg),
      .bridgingConfig = inputs_.bridgingConfig,
  };
  // The proxy is held in the same member as the real machine, so the later steps use `aradAclSm_`
  // without asking which one it is.
  if (Env::dryRun()) {
    TRACE(0, " VornAcl agent in dry run mode");
    aradAclSm_ = Mox::make<AradAclProxySm>(inputs);
  } else {
    aradAclSm_ = Mox::make<AradAclSm>(inputs);
  }
}

void VornAclAgentSm::startCapacityReporting() {
  const FapType oldest = sysStatus()->oldestFapInSystem();
  // The oldest FAP decides for the whole system: with any other type as the oldest, no capacity is
  // reported, even if an `arad` or `jericho` FAP is present.
  if (oldest != FapType::arad && oldest != FapType::jericho) return;
  const std::string flagFile = Runtime::flashPath("disable_capacity_update");
  // Only the existence of the file counts, not its content. It is looked at once, during the
  // start, which is why deleting it takes effect after a restart.
  if (access(flagFile.c_str(), F_OK) == 0) {
    TRACE(0, " Disabling capacity updates. Delete file: ", flagFile,
          " and restart agent to enable");
    return;
  }
  startCapacitySm();
  TRACE(2, " Initialized CapacitySm");
}

void VornAclAgentSm::startCapacitySm() {
  TRACE(2);
  capacitySm_ =
      Mox::make<VornAcl::VornAclCapacitySm>(inputs_.capacityStatus, sysStatus(), aradAclSm_);
  // Handed over after construction, since the constructor does not take the grant status.
  capacitySm_->tcamGrantStatusIs(inputs_.tcamGrantStatus);
}

// The machine gets the same `vlanFapConfigDir` that the ACL machine was given as `vlanFapConfig`,
// and from which `handleVlanFapConfig` reads a VLAN's mask. It also needs `ascsd()` of the ACL
// machine, so that one must exist.
void VornAclAgentSm::createVlanFapMaskSm() {
  vornAclVlanFapMaskSm_ = Mox::make<VornAclVlanFapMaskSm>(
      inputs_.bridgingConfig, inputs_.lagMounts->lagInputConfig(),
      inputs_.lagMounts->ethLagIntfStatusDir(), sysStatus(), aradAclSm_->ascsd(),
      inputs_.mlagStatus, inputs_.aclMounts->aclConfig(), inputs_.vlanFapConfigDir,
      inputs_.qosMounts->qosStatus());
}

void VornAclAgentSm::createSystemAceSms(const Mox::Ptr<AradAclCommonData>& aacd) {
  // This one config object is shared by three machines: the controller's, the config machine and
  // the system ACE machine itself. The last is built after the other two, so it starts from what
  // they have put there.
  const auto config = systemAceInfo_->systemAceConfigIs("systemAceConfig");
  const auto status = systemAceInfo_->systemAceStatusIs("systemAceStatus");
  // Not used in this method; `createVxlanSystemAceSm` fetches it through the getter and therefore
  // has to run later.
  systemAceInfo_->vxlanSystemAceStatusIs("vxlanSystemAceStatus");
  // Must precede `createNyqSm`, which passes the helper on. The system ACE machine gets the same
  // helper, and so shares its state with the controller's machine.
  aradNyqHelper_ = Mox::make<AradNyqHelper>();
  // The controller's engine sets its flags and ports as it starts, so the system ACEs are first
  // written as it wants them: a warm start writes the controller's entries again as the chips hold
  // them, where it would otherwise write them invalid until the engine had spoken.
  createNyqSm();
  aradSystemAceConfigSm_ = Mox::make<AradSystemAceConfigSm>(config, inputs_.vornCliConfig,
                                                            inputs_.bfdStatusIntf, sysStatus());
  aradSystemAceSm_ = Mox::make<AradSystemAceSm>(AradSystemAceSm::Inputs{
      .base = systemAceBaseInputs(*this, CmdRingInfo::systemAceRing),
      .bfdConfigGlobal = inputs_.bfdConfigGlobal,
      .aacd = aacd,
      .systemAceConfig = config,
      .systemAceStatus = status,
      .pbrConfig = inputs_.pbrMounts->pbrConfig(),
      .nyqHelper = aradNyqHelper_,
      .routingInfo = inputs_.nyqMounts->routingInfo(),
  });
}

// Runs before `createVxlanSystemAceSm` so that the config is looked after before the machine that
// is given it starts.
void VornAclAgentSm::createVxlanConfigSm() {
  vxlanSystemAceConfigSm_ = Mox::make<VxlanSystemAceConfigSm>(
      systemAceInfo_->vxlanSystemAceConfig(), inputs_.rmacLearningConfig,
      inputs_.rmacLearningVornAclStatus);
}

// The QoS helper is passed only if PDP is enabled; otherwise the machine gets null and has to do
// without it. `pdpEnabled` was set in `createSharedState`, so a later change of the epoch status
// is not seen in this choice.
void VornAclAgentSm::createVxlanSystemAceSm(const Mox::Ptr<AradAclCommonData>& aacd) {
  aradVxlanSystemAceSm_ = Mox::make<AradVxlanSystemAceSm>(AradVxlanSystemAceSm::Inputs{
      .base = systemAceBaseInputs(*this, CmdRingInfo::vxlanSystemAceRing),
      .aacd = aacd,
      .vxlanSystemAceConfig = systemAceInfo_->vxlanSystemAceConfig(),
      .vxlanSystemAceStatus = systemAceInfo_->vxlanSystemAceStatus(),
      .vornCliConfig = inputs_.vornCliConfig,
      .vtiStatusDir = inputs_.vtiStatusDir,
      .tcamGrantStatus = inputs_.vornTcamMounts->tcamGrantStatus(),
      .qosHelper = aacd->pdpEnabled() ? aradAclSm_->qosHelper() : nullptr,
  });
}

// Called from within `createSystemAceSms`, not from `createMachines`, because it needs the system
// ACE config and the helper made there, and has to finish before the system ACE machine is built.
void VornAclAgentSm::createNyqSm() {
  const NyqMounts& nyq = *inputs_.nyqMounts;
  const AradNyqSm::Inputs inputs{aradAclSm_->ascsd(), nyq.controllerdbStatus(),
                                 nyq.controllerClientStatus(), nyq.routingInfo()};
  aradNyqSm_ = Mox::make<AradNyqSm>(inputs, systemAceInfo_->systemAceConfig(), aradNyqHelper_);
}

void VornAclAgentSm::createSrcPortFilteringSm() {
  aradAclSrcPortFilteringSm_ =
      Mox::make<AradSrcPortFilteringSm>(aradAclSm_->ascsd(), aradAclSm_->aacd(), sysStatus(),
                                        cmdRingInfo_->cmdRingConfig(CmdRingInfo::portFilterRing),
                                        cmdRingInfo_->cmdRingStatus(CmdRingInfo::portFilterRing),
                                        cmdRingInfo_->attachedCoprocessor());
}

// Uses the logical ring of the source port filtering machine and has none of its own, so a change
// to how either one uses `portFilterRing` concerns both.
void VornAclAgentSm::createMtuSm() {
  aradAclMtuSm_ = Mox::make<AradMtuSm>(aradAclSm_->aacd(), sysStatus(),
                                       cmdRingInfo_->cmdRingConfig(CmdRingInfo::portFilterRing),
                                       cmdRingInfo_->cmdRingStatus(CmdRingInfo::portFilterRing),
                                       cmdRingInfo_->attachedCoprocessor());
}

// The callback is registered last, once the read machine that it hands work to exists. Reads go
// over a logical ring of their own, which keeps their completions apart from those of the machines
// that write. The callback and the read machine share one read config.
void VornAclAgentSm::createCommandLine() {
  const AradTcamCliInfo& cli = *inputs_.aradTcamCliInfo;
  cliRequestDirSm_ = Mox::make<Agent::AgentCommandRequestDirSm>(cli.cliReqDir());
  cliRequestDirSm_->statusIs(cli.cliReqStatus());
  aradAclReadSm_ = Mox::make<AradAclReadSm>(
      cli.aradAclReadConfig(), cmdRingInfo_->cmdRingConfig(CmdRingInfo::readRing),
      cmdRingInfo_->cmdRingStatus(CmdRingInfo::readRing), aradAclSm_->aacd());
  vornAclCliCallback_ = Mox::make<VornAclCliCallback>("", "VornAcl", aradAclSm_,
                                                      cli.aradAclReadConfig(), aradAclReadSm_);
  cliRequestDirSm_->agentCommandCallbackIs(vornAclCliCallback_);
}

void VornAclAgentSm::createInterruptHandler() {
  // The handler may be made only once; a second call would replace a machine that is already at
  // work.
  ASSERT(!fapHandlerSm());
  const BitflipInterruptInfo& info = *inputs_.bitflipInterruptInfo;
  // `agentInterruptData` is the same object that the common data received in `createSharedState`,
  // so the ACL side and this handler look at one set of interrupt data.
  fapHandlerSm_ = Mox::make<::Vorn::Interrupts::VornHandlerSm>(
      info.fapInterruptStatus(), info.agentInterruptData(), info.quietPeriod());
}

}  // namespace Hardware::Vorn::AradAcl
