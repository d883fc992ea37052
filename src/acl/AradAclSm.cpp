// The machine's construction, which brings the whole back end up, and its own small reactions.

#include "acl/AradAclSm.h"

#include <cstdio>
#include <cstdlib>

#include "acl/AclHelper.h"
#include "acl/AradKytAclSm.h"
#include "acl/EthIntfCodef.h"
#include "acl/FeatureDatabases.h"
#include "agent/LogMessages.h"
#include "chip/cmdring/CommonUtils.h"
#include "chip/cmdring/TcamGeometry.h"
#include "common/AradAclCommonData.h"
#include "common/Environment.h"
#include "compile/L4OpsTable.h"
#include "compile/RangeCheckerWaits.h"
#include "compile/RuleInfo.h"
#include "config/AclConfig.h"
#include "config/Interface.h"
#include "config/IntfVlanId.h"
#include "config/Mlag.h"
#include "entries/AradAclData.h"
#include "entrymgr/DbSm.h"
#include "entrymgr/EntryRequest.h"
#include "mirroring/AradMirroringSm.h"
#include "mirroring/MirroringAclStatus.h"
#include "mirroring/MirroringHelper.h"
#include "mirroring/MirroringMounts.h"
#include "model/Constants.h"
#include "mox/Registry.h"
#include "pbr/AradKytPbrSm.h"
#include "pbr/PbrHelper.h"
#include "port/AclMlagHelper.h"
#include "port/AradMlagStatusSm.h"
#include "port/LagSm.h"
#include "qos/AradKytQosSm.h"
#include "qos/QosHelperPdp.h"
#include "qos/QosMounts.h"
#include "runtime/AgentBase.h"
#include "runtime/Kestrum.h"
#include "shadow/HwShadow.h"
#include "shadow/KestrumInfo.h"
#include "shadow/TableCopies.h"
#include "sysace/AradVxlanRoutingPembMacSm.h"
#include "sysace/VornAclLoopProtectHelper.h"
#include "tapagg/TapAggHelper.h"
#include "trace/Trace.h"
#include "vorn/AclRoute.h"
#include "vorn/CliConfig.h"
#include "vorn/CmdRing.h"
#include "vorn/Interrupts.h"
#include "vorn/SharedHwShadow.h"
#include "vorn/SharedKestrumInfo.h"
#include "vorn/Status.h"
#include "vorn/TcamSharing.h"
#include "vorn/Udf.h"
#include "vorn/VlanFapConfigDir.h"
#include "vorn/VlanToVniMapConfig.h"

// Constructing this machine brings the back end up in a fixed order: input watches, shared tables,
// helpers, entry managers, the first restore pass, the engines, and then the attempt at the second
// pass. The helpers, engines and managers work on the state reached through aacd() and on the
// interface data in ascsd_, so both must be filled before they are made. Afterwards the machine
// mainly passes events on: entry replies to the helpers, the notification state to the engines,
// and configuration changes to its handlers. In a dry run only the watches are set up.
TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {

using Bridging::VlanId;
using Bridging::VlanIdOrNone;
using Wevin::IntfId;

namespace {

// Each string is the name under which the method beside it can be invoked, so renaming a string
// changes what callers have to use.
const Mox::OperationRegistration operations[] = {
    {"doCleanup", &AradAclSm::doCleanup},
    {"handleFapInserts", &AradAclSm::handleFapInserts},
    {"handleFapRemoves", &AradAclSm::handleFapRemoves},
    {"updateFapTcam", &AradAclSm::updateFapTcam},
    {"setFaptypeInHwShadow", &AradAclSm::setFaptypeInHwShadow},
    {"clearPKGV", &AradAclSm::clearPKGV},
    {"tamperActiveFapMask", &AradAclSm::tamperActiveFapMask},
    {"handleCounterEngine", &AradAclSm::handleCounterEngine},
    {"handleVerifyDbs", &AradAclSm::handleVerifyDbs},
};

}  // namespace

AradAclSm::AradAclSm(Inputs inputs) : inputs_(std::move(inputs)) {
  // The engines file entry requests while they start, so the replies must be heard already.
  watchInputs();
  handleInitialized();
  // This attaches to the objects that aacd() holds once the start is over. The watches set in
  // watchInputs() attach again whenever one of those objects is replaced.
  watchSharedState();
}

void AradAclSm::hasNotificationActiveIs(bool active) {
  // An unchanged value stops here, so the engines are not told the same state twice.
  if (active == hasNotificationActive()) return;
  StateMachine::hasNotificationActiveIs(active);
  for (const auto& engine : engines_) {
    // engines_ holds functions that look an engine up at the moment of the call. The result is
    // null for an engine that was never started or that doCleanup() has dropped, so it must be
    // tested.
    if (Mox::StateMachine* machine = engine()) machine->hasNotificationActiveIs(active);
  }
}

// The engines go first because they work on the common data, which is cleaned up last.
void AradAclSm::doCleanup() {
  pbrSm_ = nullptr;
  qosSm_ = nullptr;
  mirroringSm_ = nullptr;
  tapAggSm_ = nullptr;
  loopProtectSm_ = nullptr;
  aacd()->doCleanup();
}

void AradAclSm::watchInputs() {
  react(aclConfig()->egressIpRaclSharingWatch([this] { handleIpEgAclSharing(); }));
  react(aclConfig()->egressIp6RaclSharingWatch([this] { handleIp6EgAclSharing(); }));
  react(entryReply()->replyWatch([this](U32 id) { handleEntryReply(id); }));
  react(hwVornStatus()->portMapVersionNumberWatch([this] { handlePortMapVersion(); }));
  react(attachedCoprocessor()->coprocessorWatch(
      [this](const Mox::Name& name) { handleCoprocessor(name); }));
  react(vlanFapConfig()->vlanFapMaskWatch([this](VlanId vlan) { handleVlanFapConfig(vlan); }));
  react(tcamSharingStatus()->responseWatch(
      [this](const auto& request) { handleTcamSharingStatus(request); }));
  react(inputs_.counterEngineStatus->sourceAllocationInfoWatch(
      [this](const SourceAndFapType& key) { handleCounterSource(key); }));
  react(inputs_.counterEngineStatus->counterFeatureCrpsSourceWatch(
      [this](FlexCounters::FeatureId feature) { handleCounterFeatureCrpsSource(feature); }));
  react(inputs_.subIntfConfigDir->intfConfigWatch(
      [this](IntfId intf) { handleSubIntfConfig(intf); }));
  react(aclStatusDp()->bindingStatusWatch(
      [this](const Acl::IntfAclKey& place) { handleBindingStatus(place); }));

  // These watches follow the replacement of whole objects. The handlers they call move the inner
  // watches over to the new object, which would otherwise stay on the old one.
  react(aacd()->cmdRingStatusWatch([this] { followCmdRingStatus(); }));
  react(aacd()->vlanToVniMapWatch([this] { followVlanToVniMap(); }));
  react(aacd()->ethIntfCodefSsoInfoWatch([this] { followRestoredIntfs(); }));
  react(aacd()->tcamSharingConfigClockTimeoutWatch(
      [this] { handleTcamSharingConfigClockTimeout(); }));
  react(aacd()->pbrTcamSharingRequestWatch(
      [this](const auto&) { unchangedTcamSharingRequests_.schedule(); }));
  react(aacd()->tcamSharingConfig()->requestWatch([this](const VornTunnel::TcamSharingRequest& r) {
    // The rewritten request is recorded before the task is scheduled, so the task finds it. Both
    // this watch and the PBR one schedule the same task, and only this one leaves a record.
    rewrittenTcamSharingRequests_.insert(r);
    unchangedTcamSharingRequests_.schedule();
  }));
  react(aacd()->aclRouteStatus()->ipv6EgrAclOnVlanWatch(
      [this](VlanIdOrNone vlan) { handleAclRouteStatus(vlan); }));
  react(aacd()->aclRouteStatus()->egrRaclVlanToFapmaskWatch(
      [this](VlanIdOrNone vlan) { handleAclRouteL3FloodPortStatus(vlan); }));
}

void AradAclSm::watchSharedState() {
  followCmdRingStatus();
  followVlanToVniMap();
  followRestoredIntfs();
  react(aacd()->agentInterruptData()->interruptLastReportedTimeWatch(
      [this](const auto& interrupt) { handleInterrupt(interrupt); }));
  react(aacd()->intfVlanIdTable()->internalVlanIdWatch(
      [this](IntfId intf) { handleInternalVlanId(intf); }));
}

void AradAclSm::followCmdRingStatus() {
  // This must be read before notifierIs() puts the new object in place, since afterwards there
  // would be a notifier in any case. When one status replaces another, its completed version may
  // already have moved on without an event, so the handler is run once by hand. On first
  // attachment that is not done.
  const bool replacesAnother = static_cast<bool>(cmdRingStatusIn_.notifier());
  cmdRingStatusIn_.notifierIs(aacd()->cmdRingStatus(), [&](const auto& status) {
    cmdRingStatusIn_.add(status.completedVersionWatch([this] { handleCmdRingStatus(); }));
    if (replacesAnother) handleCmdRingStatus();
  });
}

void AradAclSm::followVlanToVniMap() {
  vlanToVniMapIn_.notifierIs(aacd()->vlanToVniMap(), [this](const VlanToVniMapConfig& map) {
    // A change in the VNI mapping of a VLAN goes to the same handler as a change of its FAP mask.
    vlanToVniMapIn_.add(map.configWatch([this](VlanId vlan) { handleVlanFapConfig(vlan); }));
  });
}

void AradAclSm::followRestoredIntfs() {
  ethIntfCodefSsoInfoIn_.notifierIs(aacd()->ethIntfCodefSsoInfo(), [this](const auto& restored) {
    ethIntfCodefSsoInfoIn_.add(
        restored.intfWatch([this](IntfId) { handleCodefProcessedRestoredIntf(); }));
  });
}

void AradAclSm::handleInitialized() {
  TRACE(7, "");
  // This is set ahead of the dry run test, so it is available in a dry run too.
  aacd()->pmfInstructionConfigIs(inputs_.mirroringMounts->pmfInstructionConfig());
  if (Env::dryRun()) {
    TRACE(0, ": Returning as running in dry run mode");
    return;
  }
  initializedIs(true);
  // Only the presence of the variable counts, not its value. The shadow must exist before
  // ascsdIs(), which reads the interface limit from it.
  if (std::getenv("SETHWSHADOW")) createOwnHwShadow();

  ascsdIs("ascsd");
  // The interface data comes before the LAG engine and the helpers because they are constructed
  // with it.
  ascsd_->internalIntfIs(Wevin::CpuIntfId::make(), true);
  createInvalidRule();
  // Everything requested so far is deleted before any helper or engine exists, so no new request
  // can be caught by it.
  entryRequest()->requestDelAll();
  createEngine(lagSm_, ascsd_, aacd()->hwVornStatus(), aacd()->lagInputConfig());
  createHelpers();
  followNumberHolds();
  setL4Budgets();
  aacd()->egqCounterCompensationIs(CrpsCounters::systemEgressCounterCompensation(*hwVornStatus()));
  aacd()->ascsdIs(ascsd_);
  // The managers are attached to the helpers, so the helpers must exist by now. They must also be
  // in place before the engines start, since those file entry requests while starting.
  createEntryManagers();
  keepBanksForRebuiltFeatures();
  aclMlagHelper_ = Mox::make<AclMlagHelper>("VornAclMlagHelper", ascsd_, entryRequest(),
                                            entryReply(), aacd(), inputs_.mlagStatus);
  configureL4opsEntries();

  // The watch on this table is set only after this method has returned, in watchSharedState(). IDs
  // that are already in the table are therefore handled here by hand.
  for (const auto& entry : aacd()->intfVlanIdTable()->internalVlanId()) {
    handleInternalVlanId(entry.key);
  }
  createIntfBacklog();
  updateFapTcam();
  handleCoprocessor();
  handleClock();

  // The engines replay the configuration onto what the first pass has restored. The second pass
  // drops what they have not claimed by the time they know every restored interface.
  restoreFirstPass();
  startEngines();
  updateKytCommonData();
  // The first look at finishing the restore comes only after the engines have replayed their
  // configuration. Doing it by hand covers the case in which no further interface event follows.
  handleCodefProcessedRestoredIntf();

  // After a cold start there is no ACL yet, and that of loop protection must be the first.
  startLoopProtection();
  startTapAgg();
  createEngine(aradVxlanRoutingPembMacSm_, aclHelper(), aacd(), inputs_.vrMacStatus, qosHelper_);
}

void AradAclSm::startLoopProtection() {
  loopProtectHelper_ =
      Mox::make<VornAclLoopProtectHelper>("LoopProtect Helper", aacd(), aclHelper());
  createEngine(loopProtectSm_, inputs_.loopProtectStatus, loopProtectHelper_);
  // The helper is declared ready only when the engine that uses it exists.
  loopProtectHelper_->initializedIs(true);
}

/// For tests that run this machine without the agent around it.
void AradAclSm::createOwnHwShadow() {
  TRACE(0, " Setting HwShadow");
  const auto& kestrumInfo = aacd()->kestrumInfo();
  const auto& sharedKestrumInfo = aacd()->sharedKestrumInfo();
  // Both sizes are set before the memory objects are fetched, because the assertions below expect
  // local memory to be ready at once.
  kestrumInfo->kestrumMemSizeIs(Kestrum::aclShadowRegion.size);
  sharedKestrumInfo->sharedKestrumMemSizeIs(Kestrum::bankImageRegion.size);
  const auto kestrumMemory = kestrumInfo->kestrumMemory();
  const auto sharedKestrumMemory = sharedKestrumInfo->sharedKestrumMemory();
  ASSERT(kestrumMemory->localMemoryReady());
  ASSERT(sharedKestrumMemory->localMemoryReady());

  const U16 maxFapsInSystem = hwVornStatus()->maxFapsInSystem();
  const U32 maxGSysportsInSystem = hwVornStatus()->maxGSysportsInSystem();
  TRACE(0, ", maxFapsInSystem: ", maxFapsInSystem, " maxGSysportsInSystem: ", maxGSysportsInSystem);
  const auto hwShadow = Mox::make<HwShadow>(
      kestrumInfo->localMemory(), static_cast<U32>(kestrumInfo->lmpaddr()), SystemMode::aradModular,
      static_cast<U8>(maxFapsInSystem), static_cast<U16>(maxGSysportsInSystem), kestrumInfo);
  for (U16 fap = 0; fap < maxFapsInSystem; ++fap) {
    const FapType fapType = hwVornStatus()->fapType(fap);
    // A FAP whose type already matches the shadow keeps its contents. Only where the type differs
    // is the old configuration cleared, and then the new type is recorded.
    if (hwShadow->fapType(fap) == fapType) continue;
    hwShadow->clearVsiLowCfg2(fap, getChipTypeHelper(hwVornStatus(), fap));
    hwShadow->fapTypeIs(fap, fapType);
  }

  const auto sharedHwShadow = Mox::make<SharedHwShadow>(sharedKestrumInfo);
  aacd()->hwShadowIs(hwShadow);
  aacd()->sharedHwShadowIs(sharedHwShadow);
  // The shared shadow is made known in two places: in the common data and in the HwShadow itself,
  // which needs its own reference.
  hwShadow->sharedHwShadowIs(sharedHwShadow);
  // The two banks concerned are firstSmallBank and firstSmallBank + 1, and the call covers every
  // FAP.
  for (U8 smallBank : {0, 1}) {
    sharedHwShadow->allocDeAllocBank(HwShadow::everyFap, firstSmallBank + smallBank, true);
  }
}

void AradAclSm::ascsdIs(const Mox::Name& name) {
  // The first call wins: a later one returns without effect, even with another name, so pointers
  // handed out to helpers and engines stay valid.
  if (ascsd_) return;
  ascsd_ = Mox::make<Kyt::KytCommonSmData>(name);
  ascsd_->minIntfsIs(aacd()->hwShadow()->maxSystemIntfs());
  react(ascsd_->intfWatch([this](IntfId intf) { handleEthIntf(intf); }));
}

void AradAclSm::createHelpers() {
  // The test is stored as a function because its answer changes over time. A restore counts as
  // running while the block interface says so or while restoreCopiesVersion() is not zero; the
  // block interface may be null and is tested first.
  aacd()->rangeCheckerWaitsIs()->restoring = [this] {
    const auto block = aacd()->aradAclDataBlockIntf();
    return (block && block->restoringFromHwShadow()) || aacd()->restoreCopiesVersion() != 0;
  };
  aclHelperIs(
      Mox::make<AclHelper>(entryRequest(), entryReply(), aacd(), vlanFapConfig(), aclConfig()));
  aclHelper_->aclIntfConfigIs(inputs_.aclIntfConfig);
  aclHelper_->outcomeHookIs([this](const AradAclData& aad) { openReturnedPlacesOf(aad); });
  pbrHelper_ = Mox::make<PbrHelper>(entryRequest(), entryReply(), aacd());
  pbrHelper_->startPlaceOpenedIs([this](const Acl::IntfAclKey& place, const Fapmask& chips) {
    // An empty set of chips means that the place is not limited to particular chips, so it goes
    // through the general handler. Otherwise it is opened on just the chips named.
    if (chips.empty()) return handleBindingStatus(place);
    for (FapId fapId : chips) openPlaceOn(place, fapId);
  });
  createQosHelper();

  aacd()->udfConfigIs(Mox::make<AradTcam::UdfConfigDir>("udfconfig"));
  aacd()->udfStatusIs(Mox::make<AradTcam::UdfStatusDir>());
  // The order matters: createMirroringHelper() connects the two helpers to each other, and sets
  // the hooks on the tap aggregation side only if that helper already exists.
  createTapAggHelper();
  createMirroringHelper();
}

void AradAclSm::createQosHelper() {
  const QosMounts& mounts = *inputs_.qosMounts;
  const QosHelperBase::Inputs helperInputs{
      .engine = {mounts.qosAclConfig(), mounts.qosStatus(), mounts.qosAclHwStatus(),
                 mounts.qosAclSliceHwStatus(), aclConfig()},
      .entryRequest = entryRequest(),
      .entryReply = entryReply(),
      .aacd = aacd(),
      .acsd = ascsd_,
      .vlanFapConfig = vlanFapConfig(),
      .vornCliConfig = inputs_.vornCliConfig,
  };
  // The same test decides in createEntryManagers() whether the PDP databases get managers, so the
  // kind of helper and its databases go together.
  if (aacd()->pdpEnabled()) {
    const auto database = Mox::make<PdpDatabase>(inputs_.pdpDatabaseConfig, aacd());
    qosHelper_ = Mox::make<QosHelperPdp>(helperInputs, database);
  } else {
    qosHelper_ = Mox::make<QosHelper>(helperInputs);
  }
}

void AradAclSm::createMirroringHelper() {
  mirroringAclStatus_ = Mox::make<MirroringAclStatus>("MirroringAclStatus");
  mirroringHelper_ =
      Mox::make<MirroringHelper>(entryRequest(), entryReply(), aacd(), ascsd_, qosHelper_);
  mirroringHelper_->aclStatusIs(mirroringAclStatus_);
  ASSERT(mirroringHelper()->mirroringQosHelper());
  // The two select by the same bits of a port, so each leaves a port to the other that has it.
  mirroringHelper_->fieldHeldElsewhere = [this](auto intf, auto field) {
    // The pointer is tested on each call and not when the hook is set, so the answer is simply
    // false while there is no tap aggregation helper.
    return tapAggHelper_ && tapAggHelper_->holdsField(intf, field);
  };
  mirroringHelper_->fieldNumberedElsewhere = [this](auto fapId, auto field) {
    return tapAggHelper_ && tapAggHelper_->numbersField(fapId, field);
  };
  mirroringHelper_->takeNumberElsewhere = [this](auto fapId, auto field, const auto& pool,
                                                 const auto& waiter) {
    return tapAggHelper_ && tapAggHelper_->giveUpNumberOrAwait(fapId, field, pool, waiter);
  };
  mirroringHelper_->askEngineAgain = [this](auto intf, auto type) {
    // The engine is started long after this hook is set and is dropped again in doCleanup(), so
    // the hook must cope with its absence.
    if (mirroringSm_) mirroringSm_->askAgain(intf, type);
  };
  if (tapAggHelper_) {
    tapAggHelper_->fieldHeldElsewhere = [this](auto intf, auto field) {
      return mirroringHelper_ && mirroringHelper_->holdsField(intf, field);
    };
    // Together with takeNumberElsewhere this closes the circle: mirroring can ask tap aggregation
    // to give up a number or wait for it, and tap aggregation can make mirroring ask again.
    tapAggHelper_->askForNumberAgain = [this](const auto& pool, const auto& waiter) {
      if (mirroringHelper_) mirroringHelper_->askForNumberAgain(pool, waiter);
    };
  }
}

template <class Helper>
void AradAclSm::addEntryManagers(Helper& helper, std::span<const AradTcam::Database> databases) {
  // The managers are appended in the order of the databases, and each is both owned by its
  // helper's setup and listed here for work that spans features.
  for (AradTcam::Database db : databases) {
    entryManagers_.push_back(helper.dbSmIs(db, inputs_.tcamConfig, tcamGrantStatus(),
                                           entryRequest(), entryReply(), aacd()));
  }
}

void AradAclSm::createEntryManagers() {
  addEntryManagers(*aclHelper_, FeatureDatabases::acl);
  addEntryManagers(*pbrHelper_, FeatureDatabases::pbr);
  addEntryManagers(*qosHelper_, FeatureDatabases::qos);
  if (aacd()->pdpEnabled()) addEntryManagers(*qosHelper_, FeatureDatabases::pdp);
  addEntryManagers(*mirroringHelper_, FeatureDatabases::mirroring);
  addEntryManagers(*tapAggHelper_, FeatureDatabases::tapAgg);
  // The ordering of bank requests comes last because it needs the list of managers to be complete.
  orderBankRequests();
}

void AradAclSm::setL4Budgets() {
  using namespace FeatureDatabases;
  const auto apply = [this](std::span<const L4Budget> budgets) {
    for (const auto& [db, bits] : budgets) aacd()->maxL4BitsPerDbTypeIs(db, bits);
  };
  // The general budgets go in first and a profile's budgets replace them where both name a
  // database. If the general table gives it 8 bits and the profile 4, it ends up with 4. At most
  // one profile is applied, and QoS is tested first.
  apply(l4Budgets);
  if (aacd()->isPmfProfileQos()) {
    apply(qosProfileL4Budgets);
  } else if (aacd()->isPmfProfileTcCounters()) {
    apply(tcCountersProfileL4Budgets);
  }
}

void AradAclSm::configureL4opsEntries() {
  TRACE(5, "");
  using C = L4Constants;
  const auto table = aacd()->l4ValuesIs();
  // All rows are set to the full range, so that a row matches everything until a range is
  // allocated in it.
  for (U8 row = C::firstRow; row <= C::lastRow; ++row) {
    table->rowIs(row, L4OpsTable::fullRange);
  }

  // The first fixed row limits the source port to the static range and leaves the destination
  // open; the second does the reverse. Each must land in its own fixed row, which the returned
  // bitmap proves: row 3, for example, would give 1 << 3, that is 8.
  const L4Bitmap srcInitialPorts = table->allocateRow(
      nullptr, L4Range(C::minStaticPort, C::maxStaticPort, C::minPortNum, C::maxPortNum),
      C::staticRulesStartRowNo);
  ASSERT_AS("srcInitialPorts == 1 << L4Constants::staticRulesStartRowNo()",
            srcInitialPorts == 1u << C::staticRulesStartRowNo);
  const L4Bitmap dstInitialPorts = table->allocateRow(
      nullptr, L4Range(C::minPortNum, C::maxPortNum, C::minStaticPort, C::maxStaticPort),
      C::staticRulesEndRowNo);
  ASSERT_AS("dstInitialPorts == 1 << L4Constants::staticRulesEndRowNo()",
            dstInitialPorts == 1u << C::staticRulesEndRowNo);

  // Only the two rows allocated here are copied to the shadow at this point.
  TableCopies::updateHwShadowL4OpsTable(*aacd(), C::staticRulesStartRowNo);
  TableCopies::updateHwShadowL4OpsTable(*aacd(), C::staticRulesEndRowNo);
}

void AradAclSm::createIntfBacklog() {
  // The watch from watchInputs() is already in place when this object is set, so the machine can
  // follow restored interfaces from the beginning.
  aacd()->ethIntfCodefSsoInfoIs(Mox::make<EthIntfCodefSsoInfo>());
  ethIntfCodefInput_ = Mox::make<EthIntfCodefInput>();
  ethIntfCodef_ =
      Mox::make<EthIntfCodef>(ethIntfCodefInput_, ascsd_, aacd()->ethIntfCodefSsoInfo());
}

void AradAclSm::restoreFirstPass() {
  // Should the agent die before the second pass has ended, the next start is a cold one.
  aacd()->hwShadow()->magicIs(0);
  // The flag must be up before anything is restored. The range checker's test reads it, and so
  // does dropOldVersion(), which closes ports while it is set.
  aacd()->aradAclDataBlockIntf()->restoringFromHwShadowIs(true);
  // Without a valid port map the interfaces cannot be mapped yet. The watch on the port map's
  // version number gives a later chance.
  if (hwVornStatus()->portMapValid()) updateIntfMapping();
  // Numbers kept from before the restart are taken before the ACLs are restored, so that they are
  // accounted for by the time the ACLs come back.
  takeKeptNumbers();
  restoreAclInfo();
}

void AradAclSm::startEngines() {
  createEngine(aclMlagStatusSm_, inputs_.mlagStatus, ascsd_, aclMlagHelper_, aacd())
      .initializedIs(true);
  aclSmIs();
  pbrSmIs();

  // One FAP of the first generation in the system is enough to leave out QoS and mirroring, and
  // also the publishing of the egress sharing setting below. qosSm_ and mirroringSm_ then stay
  // null, which their users have to expect.
  if (hwVornStatus()->oldestFapInSystem() == FapType::firstGeneration) return;
  createEngine(qosSm_, ascsd_, inputs_.qosMounts->qosCounterConfig(), qosHelper_,
               inputs_.vornCliReqConfig)
      .initializedIs(true);
  startMirroring();
  aacd()->aclRouteConfig()->egressRaclSharingConfiguredIs(aclConfig()->egressIpRaclSharing());
}

void AradAclSm::aclSmIs() {
  const Kyt::AclSm::Inputs engineInputs{
      .acsd = ascsd_,
      .aclConfig = aclConfig(),
      .aclIntfConfig = inputs_.aclIntfConfig,
      .aclHwConfig = inputs_.aclHwConfig,
      .aclStatusDp = aclStatusDp(),
      .aclCauseStatus = inputs_.aclCauseStatus,
      .lagInputConfig = aacd()->lagInputConfig(),
      .bridgingConfig = inputs_.bridgingConfig,
      .helper = aclHelper_,
  };
  createEngine(aclSm_, engineInputs, this).initializedIs(true);
}

void AradAclSm::startMirroring() {
  const MirroringMounts& mounts = *inputs_.mirroringMounts;
  const Kyt::MirroringSm::Inputs engineInputs{
      .acsd = ascsd_,
      .mirroringConfig = mounts.mirroringConfig(),
      .mirroringStatus = mounts.mirroringStatus(),
      .mirroringHwStatus = mounts.mirroringHwStatus(),
      .aclConfig = aclConfig(),
      .greTunnelStatus = mounts.greTunnelStatus(),
      .platformHelper = mirroringHelper_,
  };
  createEngine(mirroringSm_, engineInputs, aacd()).aclStatusIs(mirroringAclStatus_);
  // The engine gets its status object first and is declared ready afterwards, so it does not begin
  // work without a place to report to.
  mirroringSm_->initializedIs(true);
}

void AradAclSm::pbrSmIs() {
  const AradKytPbrSm::Inputs engineInputs{
      .acsd = ascsd_,
      .policyConfig = inputs_.policyConfig,
      .classTypeConfig = inputs_.classConfig,
      .statusRequestDir = inputs_.statusRequestDir,
      .status = inputs_.policyStatus,
      .aclConfig = aclConfig(),
      .aclHelper = pbrHelper_,
      .allowL3Intf = true,
  };
  const AradKytPbrSm::Nexthops nexthops{inputs_.nexthopConfig, inputs_.nexthopStatus,
                                        inputs_.nexthopGroupConfig, inputs_.nexthopGroupStatus};
  createEngine(pbrSm_, engineInputs, nexthops, aacd()).initializedIs(true);
  // The helper asks the engine through this hook whether it binds an interface, so the hook can be
  // set only once pbrSm_ exists.
  pbrHelper_->engineBindsIs([this](IntfId intf) { return pbrSm_->intfExists(intf); });
  // When the engine has caught up, bank requests that had stepped back are scheduled again and
  // leftover closed places are opened. The first function asks whether the engine still has work
  // for a match option on one interface, the second whether it has none left for that option on
  // any interface. With work left on one interface only, the first is true for that interface
  // alone and the second is false.
  react(pbrSm_->reconciledWatch([this] {
    yieldedBankRequests_.schedule();
    pbrHelper_->openRebindsLeftBehind(
        [this](PolicyMap::ClassMapMatchOption option, IntfId intf) {
          return pbrSm_->hasWorkFor(option, [intf](IntfId at) { return at == intf; });
        },
        [this](PolicyMap::ClassMapMatchOption option) {
          return !pbrSm_->hasWorkFor(option, [](IntfId) { return true; });
        });
  }));
  // The configuration is given last, after the hooks and the reconciled watch are in place, so
  // that no result of processing it is missed. Only then is the policy status marked as
  // initialised.
  pbrSm_->pbrConfigIs(inputs_.pbrConfig);
  inputs_.policyStatus->initializedIs(true);
}

/// Every helper is offered every reply, and picks its own.
void AradAclSm::handleEntryReply(U32 id) {
  aclHelper_->handleEntryReply(id);
  // Watches are active before all helpers have been made, and the MLAG helper comes only after the
  // entry managers, so a reply can arrive while some of these pointers are still null.
  if (pbrHelper_) pbrHelper_->handleEntryReply(id);
  if (qosHelper_) qosHelper_->handleEntryReply(id);
  if (mirroringHelper_) mirroringHelper_->handleEntryReply(id);
  if (aclMlagHelper_) aclMlagHelper_->handleEntryReply(id);
  if (tapAggHelper_) tapAggHelper_->handleEntryReply(id);
}

// The sharing mode cannot be changed while running: the agent logs the change, invalidates the
// shadow and exits to be started again. In simulation it stops after the log message and keeps
// running.
void AradAclSm::handleIpEgAclSharing() {
  TRACE(1, "");
  Mox::log(VORNACL_VLAN_IPV4_ACL_SHARING_MODE_CHANGE);
  if (Env::simulation()) return;
  std::puts("Planned exit to vlan interface acl sharing behaviour ");
  // Output may still be buffered, so it is flushed before the exit, which might otherwise lose the
  // message.
  std::fflush(stdout);
  // The shadow holds the entries of the other mode.
  aacd()->hwShadow()->magicIs(0);
  AgentBase::exitForRestart();
}

void AradAclSm::handleIp6EgAclSharing() { TRACE(1, ""); }

}  // namespace Hardware::Vorn::AradAcl
