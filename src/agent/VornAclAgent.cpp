/*
 * Takes the agent from its first mounts to a running state machine. doInit declares the mounts,
 * and doMountsComplete keeps the entity manager and builds the startup machine, to which doStage
 * hands the boot stages. doStartAgent then looks the mounted entities up by type, groups them into
 * holders and creates the VornAclAgentSm from them. The order matters: doStartAgent needs the
 * entity manager that doMountsComplete stored, and the interrupt data must be set before the
 * inputs are gathered.
 */
#include "agent/VornAclAgent.h"

#include <cstdlib>

#include "agent/MountTable.h"
#include "agent/VornAclAgentSm.h"
#include "agent/VornAclAgentStartupHelper.h"
#include "diag/ReadRequests.h"
#include "engines/KytCommonSmData.h"
#include "mox/Registry.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAcl");

namespace {

// Lets the agent be created from its type name as a string; the registration runs when this file's
// static objects are constructed.
const Mox::TypeRegistration agentType("Hardware::Vorn::AradAcl::VornAclAgent",
                                      [](const Mox::Name& name) -> Mox::Ptr<Mox::Entity> {
                                        return Mox::make<VornAclAgent>(name);
                                      });
// Makes doCleanup callable by name, like the operations registered in Operations.cpp.
const Mox::OperationRegistration cleanupOperation("doCleanup", &VornAclAgent::doCleanup);

// Handed to the startup machine in doMountsComplete.
constexpr Mox::Seconds initTimeout = 30;

void startFastTracing(const Mox::Name& agentName) {
  // Only the presence of the variable counts, so setting it to 0 disables the log too.
  if (getenv("FLEETLOG_DISABLE")) return;
  // For an agent named A the file is A.log when FLEETLOGDIR is set, and A-%d.log otherwise. The %d
  // is still in the name when Fleetlog receives it.
  Fleetlog::initialize(Mox::concat(agentName, getenv("FLEETLOGDIR") ? "" : "-%d", ".log"));
}

// Writes into the mounted ACL status what this agent supports. doStartAgent calls it before the
// state machine exists, so the capabilities do not wait for the shadow memory that startOperations
// needs.
void publishCapabilities(Acl::StatusDp& status) {
  // The limit is set for IP and for MAC separately, so it is not a total shared between them.
  constexpr U32 maxMirroringAcls = 31;
  status.initialize();
  status.countersSupportedIs(true);
  status.loggingSupportedIs(true);
  status.maxIpMirroringAclsIs(maxMirroringAcls);
  status.maxMacMirroringAclsIs(maxMirroringAcls);
  status.ipMirroringAclSupportedIs(true);
  status.ip6MirroringAclSupportedIs(true);
  status.macMirroringAclSupportedIs(true);
}

// As in the other make functions, an entity that is not mounted leaves a null in the holder. Of
// these functions only makePbrMounts asserts on one, so a user of a holder must know which mounts
// can be missing.
Mox::Ptr<AclMounts> makeAclMounts(const MountedEntities& mounted) {
  const auto holder = Mox::make<AclMounts>();
  holder->aclConfigIs(mounted.get<Acl::Config>());
  holder->aclIntfConfigIs(mounted.get<Acl::IntfConfig>());
  holder->aclHwConfigIs(mounted.get<Acl::HwConfig>());
  holder->aclStatusDpIs(mounted.get<Acl::StatusDp>());
  holder->aclCauseStatusIs(mounted.get<Errdisable::CauseStatus>());
  holder->aclRouteConfigIs(mounted.get<VornL3Unicast::AclRoute::Config>());
  holder->aclRouteStatusIs(mounted.get<VornL3Unicast::AclRoute::Status>());
  return holder;
}

// The routing info is the same entity that PbrMounts holds, so both users see the same state.
Mox::Ptr<NyqMounts> makeNyqMounts(const MountedEntities& mounted) {
  const auto holder = Mox::make<NyqMounts>();
  holder->controllerdbStatusIs(mounted.get<Controllerdb::Status>());
  holder->controllerClientStatusIs(mounted.get<ControllerClient::Status>());
  holder->routingInfoIs(mounted.get<Routing::RoutingInfo>());
  return holder;
}

Mox::Ptr<LagMounts> makeLagMounts(const MountedEntities& mounted) {
  const auto holder = Mox::make<LagMounts>();
  holder->ethLagIntfStatusDirIs(mounted.get<Interface::EthLagIntfStatusDir>());
  holder->lagInputConfigIs(mounted.get<Lag::Input::Config>());
  return holder;
}

Mox::Ptr<VornTcamMounts> makeVornTcamMounts(const MountedEntities& mounted) {
  const auto holder = Mox::make<VornTcamMounts>();
  // Mox::Dir is a general type that several mounts share, so the path piece is needed to pick the
  // right one; makeAradTcamCliInfo does the same with "commandRequest".
  holder->pmfInfoIs(mounted.get<Mox::Dir>("pmfInfo"));
  // Despite the setter's name this is the directory of bank requests. adoptTcamKeyVersion writes
  // the current key version into it at each start.
  holder->tcamConfigIs(mounted.get<AradTcam::TcamRequestDir>());
  // startOperations checks the shadow's records against these grants before it reuses the shadow,
  // and passes them on when it clears the shadow instead.
  holder->tcamGrantStatusIs(mounted.get<AradTcam::GrantStatus>());
  holder->tcamCoprocessorIs(mounted.get<SchanAccel::CoprocessorStatus>());
  return holder;
}

Mox::Ptr<AradTcamCliInfo> makeAradTcamCliInfo(const MountedEntities& mounted) {
  const auto holder = Mox::make<AradTcamCliInfo>();
  // Takes no mounted entity, unlike the two setters after it.
  holder->aradAclReadConfigIs();
  holder->cliReqDirIs(mounted.get<Mox::Dir>("commandRequest"));
  holder->cliReqStatusIs(mounted.get<Agent::AgentCommandRequestStatus>());
  return holder;
}

Mox::Ptr<PbrMounts> makePbrMounts(const MountedEntities& mounted) {
  const auto pbrConfig = mounted.get<Pbr::Config>();
  // The policy and class maps are read out of the PBR config just below, so a null here could not
  // be passed on as it is for the other mounts.
  ASSERT(pbrConfig);
  const auto holder = Mox::make<PbrMounts>();
  holder->policyConfigIs(pbrConfig->pmapType());
  holder->classConfigIs(pbrConfig->cmapType());
  // PBR and TapAgg each have a directory of this type; "pbr" and "tapagg" in the path keep their
  // requests apart.
  holder->statusRequestDirIs(mounted.get<PolicyMap::PolicyMapStatusRequestDir>("pbr"));
  holder->policyStatusIs(mounted.get<Pbr::Status>());
  holder->nexthopConfigIs(mounted.get<Kyt::NexthopConfig>());
  holder->nexthopStatusIs(mounted.get<Kyt::NexthopStatus>());
  holder->nexthopGroupConfigIs(mounted.get<Kyt::NexthopGroupConfig>());
  holder->nexthopGroupStatusIs(mounted.get<Kyt::NexthopGroupStatus>());
  holder->ipStatusIs(mounted.get<Ip::Status>());
  holder->ip6StatusIs(mounted.get<Ip6::Status>());
  holder->routingInfoIs(mounted.get<Routing::RoutingInfo>());
  holder->routing6InfoIs(mounted.get<Routing6::RoutingInfo>());
  holder->pbrConfigIs(pbrConfig);
  return holder;
}

Mox::Ptr<MirroringMounts> makeMirroringMounts(const MountedEntities& mounted) {
  const auto holder = Mox::make<MirroringMounts>("mirroringMounts");
  holder->mirroringConfigIs(mounted.get<Mirroring::Config>());
  holder->mirroringStatusIs(mounted.get<Mirroring::Status>());
  holder->mirroringHwStatusIs(mounted.get<Mirroring::HwStatus>());
  holder->greTunnelStatusIs(mounted.get<Kyt::MirroringGreTunnelStatus>());
  holder->pmfInstructionConfigIs(mounted.get<AradTcam::PmfInstructionConfig>());
  // The same entity that publishCapabilities fills with the mirroring limits, so those are already
  // in place when the mirroring code receives this holder.
  holder->aclStatusDpIs(mounted.get<Acl::StatusDp>());
  return holder;
}

Mox::Ptr<QosMounts> makeQosMounts(const MountedEntities& mounted) {
  const auto holder = Mox::make<QosMounts>("qosMounts");
  holder->qosAclConfigIs(mounted.get<Qos::CliAclConfig>());
  holder->qosCounterConfigIs(mounted.get<Qos::CounterConfig>());
  holder->qosStatusIs(mounted.get<Qos::Status>());
  holder->qosHwStatusIs(mounted.get<Qos::HwStatus>());
  holder->qosAclHwStatusIs(mounted.get<Qos::AclHwStatus>());
  holder->qosAclSliceHwStatusIs(mounted.get<Qos::AclSliceHwStatus>());
  holder->pdpHwCfgIs(mounted.get<Qos::Input::Config>());
  return holder;
}

Mox::Ptr<TapAggMounts> makeTapAggMounts(const MountedEntities& mounted) {
  const auto holder = Mox::make<TapAggMounts>("tapAggMounts");
  holder->tapAggConfigIs(mounted.get<TapAgg::HwConfig>());
  // The TapAgg status is of a mirroring type; the lookup goes by the type alone, so changing it
  // here would select another mount.
  holder->tapAggStatusIs(mounted.get<Rilk::MirroringStatus>());
  holder->cliConfigIs(mounted.get<TapAgg::CliConfig>());
  holder->tapAggPmapConfigIs(mounted.get<TapAgg::PmapConfig>());
  holder->tapAggPmapGroupConfigIs(mounted.get<TapAgg::PmapGroupConfig>());
  holder->tapAggPmapGroupStatusIs(mounted.get<TapAgg::PmapGroupStatus>());
  holder->tapAggStatusRequestDirIs(mounted.get<PolicyMap::PolicyMapStatusRequestDir>("tapagg"));
  holder->policyStatusIs(mounted.get<PolicyMap::PolicyMapTypeStatus>());
  holder->lagInputConfigIs(mounted.get<Lag::Input::Config>());
  // The LAG input config and the ACL config are also held by LagMounts and AclMounts; these are
  // further references to the same entities, not separate state.
  holder->aclConfigIs(mounted.get<Acl::Config>());
  return holder;
}

Mox::Ptr<BitflipInterruptInfo> makeBitflipInterruptInfo(const MountedEntities& mounted,
                                                        const VornAclAgent& agent) {
  const auto holder = Mox::make<BitflipInterruptInfo>();
  // Comes from the agent and not from a mount, so doStartAgent must have called
  // agentInterruptDataIs before this runs.
  holder->agentInterruptDataIs(agent.agentInterruptData());
  holder->fapInterruptStatusIs(mounted.get<::Vorn::Interrupts::VornInterruptStatus>());
  return holder;
}

// Designated initializers must follow the order in which Inputs declares its fields, so a new
// input goes at the matching place. A field left out compiles but keeps its default value. Some
// entities, such as the grant status and the PMF instruction config, are given both directly and
// through a holder.
VornAclAgentSm::Inputs gatherInputs(const MountedEntities& mounted, const VornAclAgent& agent) {
  return {
      .pmfInstructionConfig = mounted.get<AradTcam::PmfInstructionConfig>(),
      .aclMounts = makeAclMounts(mounted),
      .lagMounts = makeLagMounts(mounted),
      .vornTcamMounts = makeVornTcamMounts(mounted),
      .pbrMounts = makePbrMounts(mounted),
      .nyqMounts = makeNyqMounts(mounted),
      .sysStatus = mounted.get<Status>(),
      .mlagStatus = mounted.get<Mlag::Status>(),
      .vornCliConfig = mounted.get<CliConfig>(),
      .kestrumStatus = mounted.get<Kestrum::Status>(),
      .kestrumAudit = mounted.get<Kestrum::Audit>(),
      .aradTcamCliInfo = makeAradTcamCliInfo(mounted),
      .redStatus = agent.redundancyStatus(),
      .vtiStatusDir = mounted.get<Vxlan::VtiStatusDir>(),
      .bitflipInterruptInfo = makeBitflipInterruptInfo(mounted, agent),
      .kytHwStatus = mounted.get<Kyt::HwStatus>(),
      .bridgingConfig = mounted.get<Bridging::Config>(),
      .mirroringMounts = makeMirroringMounts(mounted),
      .qosMounts = makeQosMounts(mounted),
      .rmacLearningConfig = mounted.get<VornMact::DataPlaneRemoteMacLearningConfig>(),
      .rmacLearningVornAclStatus = mounted.get<VornMact::DataPlaneRemoteMacLearningStatus>(),
      .vlanFapConfigDir = mounted.get<VlanFapConfigDir>(),
      .tcamGrantStatus = mounted.get<AradTcam::GrantStatus>(),
      .tcamSharingConfig = mounted.get<VornTunnel::TcamSharingConfig>(),
      .tcamSharingStatus = mounted.get<VornTunnel::TcamSharingStatus>(),
      .counterEngineStatus = mounted.get<CounterEngineStatus>(),
      .capacityStatus = mounted.get<KytCapacity::TableCapacity>(),
      .vrMacStatus = mounted.get<Routing::Fhrp::VirtualRouterMacStatus>(),
      .subIntfConfigDir = mounted.get<Interface::SubIntfConfigDir>(),
      .tapAggMounts = makeTapAggMounts(mounted),
      .bfdConfigGlobal = mounted.get<Bfd::ConfigGlobal>(),
      .bfdStatusIntf = mounted.get<Bfd::StatusIntf>(),
      .vornCliReqConfig = mounted.get<CliReqConfig>(),
      .vlanToVniMap = mounted.get<VlanToVniMapConfig>(),
      .loopProtectStatus = mounted.get<LoopProtect::Status::Status>(),
      .hwEpochStatus = mounted.get<HwEpoch::Status>(),
  };
}

}  // namespace

void VornAclAgent::doInit() {
  TRACE(0, " Creating agent ", agentKelboName());
  TRACE(5, " ", cellId());
  startFastTracing(agentKelboName());

  // The startup machine's mounts and the agent's own go into one group, so a single completion
  // covers both. Everything must be declared before doClose.
  const auto group = entityManager()->getMountGroup(*this);
  KytEzu::KytEzuAgentStartupSm::doMounts(*group, startupStateMountPoint);
  declareMounts(*group, cellId());
  group->doClose();
}

void VornAclAgent::doMountsComplete(Kelbo::MountStatus mountStatus,
                                    const Mox::Ptr<Kelbo::EntityManager>& em) {
  TRACE(5, "");
  // A failed mount stops the agent here, before anything is built on entities that may be absent.
  ASSERT(mountStatus == Kelbo::mountSuccess_);
  // Keeps the entity manager for doStartAgent, which asserts that it is there.
  mountGroupIs(em);
  // Must precede the startup machine, which receives the helper through its getter below.
  agentStartupHelperIs(Mox::make<VornAclAgentStartupHelper>(this));

  // The mount point that doInit passed to doMounts serves here as the agent's name in the paths,
  // so the two must stay the same constant.
  const std::string agentName = startupStateMountPoint;
  // The startup config has one path for the whole system, while the startup status and the stage
  // entities are looked up under the cell's own path.
  const KytEzu::KytEzuAgentStartupSm::Inputs inputs{
      .redundancyStatus = redundancyStatus(),
      .startupConfig = em->getEntity<Agent::StartupConfig>("agent/startupConfig/" + agentName),
      .startupStatus =
          em->getEntity<Agent::StartupStatus>(cellPath() + "/agent/startupStatus/" + agentName),
      .ezuStatus = em->getEntity<Ezu::EzuStatus>("ezu/hardware/status"),
      .stageStatus = em->getEntity<Stage::Status>(Cell::path("stage/boot/status")),
      .stageProgress = em->getEntity<Stage::ProgressDir>(Cell::path("stage/boot/progress")),
      .stageAgentConfig =
          em->getEntity<Stage::AgentConfig>(Cell::path("stage/boot/config/inputDir/") + agentName),
  };
  agentStartupSmIs(
      Mox::make<KytEzu::KytEzuAgentStartupSm>(inputs, agentStartupHelper(), initTimeout));
}

void VornAclAgent::doStage(const Mox::String& stageClass, const Mox::String& stageName) {
  TRACE(8, " stageClass:", stageClass, " stageName: ", stageName);
  // A stage that arrives before the mounts are complete finds no startup machine and is dropped,
  // not queued.
  if (agentStartupSm()) agentStartupSm()->doStage(stageClass, stageName);
}

void VornAclAgent::doStartAgent(Agent::StartupMode mode) {
  TRACE(8, " StartupMode is ", mode);
  startupModeIs(mode);
  const auto em = mountGroup();
  ASSERT(em);
  // Holds only a reference to the entity manager, which em keeps alive for the length of this
  // call. The cell ID takes part in finding the paths.
  const MountedEntities mounted(*em, cellId());

  const auto aclStatusDp = mounted.get<Acl::StatusDp>();
  ASSERT(aclStatusDp);
  publishCapabilities(*aclStatusDp);
  // Must come before gatherInputs, which copies the interrupt data into the bitflip holder.
  agentInterruptDataIs("agentInterruptData");
  Mox::singletonIs<Kyt::KytEpochStatus>()->hwEpochStatusIs(mounted.get<HwEpoch::Status>());
  // Comes last, since the new machine may start work at once on what was published and set above.
  vornAclAgentSmIs(Mox::make<VornAclAgentSm>(gatherInputs(mounted, *this)));
}

// Does nothing if the agent was never started. The state machine is told to clean up but stays in
// place, so vornAclAgentSm() does not turn null here.
void VornAclAgent::doCleanup() {
  TRACE(8, "");
  if (vornAclAgentSm()) vornAclAgentSm()->cleanup();
}

}  // namespace Hardware::Vorn::AradAcl
