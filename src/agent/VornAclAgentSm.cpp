/*
 * Turns redundancy, coprocessor and timer events into calls of startOperations(), which may come
 * more than once. The constructor registers the watches and then evaluates the current state
 * itself. The first switchover or active mode creates the command ring, and coprocessors attached
 * to it are reported to handleCoprocessor(). Active mode goes straight to the start, while a
 * switchover waits for one coprocessor per FAP or for forcedStartClock_. Later events go to the
 * system ACE machines or, for a new TCAM key version, restart the agent.
 */
#include "agent/VornAclAgentSm.h"

#include <cstdlib>

#include "acl/AradAclSm.h"
#include "agent/LogMessages.h"
#include "common/Environment.h"
#include "config/IntfVlanId.h"
#include "config/PrivateVlan.h"
#include "diag/VornAclCapacitySm.h"
#include "runtime/AgentBase.h"
#include "runtime/Dma.h"
#include "sysace/AradNyqSm.h"
#include "sysace/AradSystemAceSm.h"
#include "sysace/AradVxlanSystemAceSm.h"
#include "sysace/VxlanSystemAceConfigSm.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAcl");

using Redundancy::RedundancyMode;

namespace {

/// The bit flips in the agent's tables, as each of four chip generations numbers them.
// clang-format off
constexpr ::Vorn::Interrupts::VornInterruptId bitflipInterrupts[] = {
    10419, 10420, 10435, 10468, 10442, 10117, 10118, 10119, 10392,
    30804, 30805, 30803, 31055, 31056, 31057, 30256, 30924, 30925, 30926, 30744, 30760, 30761, 30762,
    60869, 60870, 60868, 61116, 61117, 61118, 60262, 60993, 60994, 60995, 60809, 60825, 60826, 60827,
    50745, 50746, 50744, 51193, 51194, 51195, 50198, 50688, 50697, 50698, 50699};
// clang-format on

/// The databases that have no entry manager, and one bank on every FAP.
constexpr AradTcam::Database fixedBankDatabases[] = {
    AradTcam::dbIpSystem, AradTcam::dbIp6System, AradTcam::dbEgressSystem,
    AradTcam::dbTunnelTermination, AradTcam::dbMplsSystem};

constexpr auto physicalRingName = "AradAcl";

/// Gives `info` its physical ring, empty, over a new DMA buffer.
void createPhysicalRing(CmdRingInfo& info) {
  constexpr auto bufferName = "VornAclCmdRing";
  const char* processName = getenv("AGENT_PROCESS_NAME");
  const U32 pa = dmamem_alloc_func(bufferName, CmdRingInfo::cmdRingSize,
                                   processName ? processName : "@VornAclAgent");
  ASSERT(pa);
  // The buffer is mapped by name, so this must be the name it was allocated under just above.
  void* ptr = dmamem_map(bufferName, 1, 0, 0);
  ASSERT(ptr);
  const auto ring = info.cmdRingIs(physicalRingName, CmdRingInfo::cmdRingSize,
                                   reinterpret_cast<uintptr_t>(ptr), pa);
  ring->headIs(ring->tail());
}

}  // namespace

VornAclAgentSm::VornAclAgentSm(Inputs inputs) : inputs_(std::move(inputs)) {
  react(sysStatus()->tcamKeyVersionWatch([this] { handleTcamKeyVersion(); }));
  react(redStatus()->modeWatch([this] { handleRedundancyStatus(); }));
  react(inputs_.kytHwStatus->operationalModeWatch([this] { handleOperationalMode(); }));
  react(inputs_.tapAggMounts->cliConfigWatch([this] { followTapAggCliConfig(); }));
  // initialize() is still false here, so a config that is already mounted gets its watches without
  // a call of handleOperationalMode().
  followTapAggCliConfig();
  handleInitialize();
}

void VornAclAgentSm::hasNotificationActiveIs(bool active) {
  StateMachine::hasNotificationActiveIs(active);
  const std::initializer_list<Mox::Ptr<Mox::StateMachine>> owned = {
      privateVlanLibSm_, intfVlanIdSm_, vxlanSystemAceConfigSm_, aradNyqSm_, cliRequestDirSm_,
      fapHandlerSm_,     capacitySm_};
  for (const auto& machine : owned) {
    if (machine) machine->hasNotificationActiveIs(active);
  }
}

void VornAclAgentSm::cleanup() {
  TRACE(5, "");
  cmdRingSm_ = nullptr;
  if (aradAclSm_) aradAclSm_->doCleanup();
}

void VornAclAgentSm::handleInitialize() {
  TRACE(0, "");
  ASSERT(!initialize());
  // Takes up the mode that already holds, so that the start does not depend on a later change.
  handleRedundancyStatus();
  const auto interruptData = inputs_.bitflipInterruptInfo->agentInterruptData();
  for (const auto interrupt : bitflipInterrupts) interruptData->interruptIs(interrupt, true);
  initialize_ = true;
}

void VornAclAgentSm::handleRedundancyStatus() {
  const RedundancyMode mode = redStatus()->mode();
  TRACE(0, " protocol: ", redStatus()->protocol(), ",  mode: ", mode);
  if (mode != RedundancyMode::switchover && mode != RedundancyMode::active) {
    TRACE(0, "   waiting to become active");
    return;
  }
  // A switchover followed by active comes through here twice, and the second pass must keep the
  // ring and the coprocessors attached to it.
  if (!cmdRingSm_) doCreateCmdRingSm();

  if (mode == RedundancyMode::switchover) {
    TRACE(0, "   mode changed to switchover");
    FAST_TRACE(0, " mode changed to switchover");
    // With the default of 300, a switchover at time 1000 sets the clock to 1300.
    forcedStartClock_.timeMinIs(Mox::now() + maxTimeToWaitAfterSwover());
    // Clock and flag are set before handleCoprocessor(), which resets both if every FAP has its
    // coprocessor. Set afterwards, they would revive a wait that is over.
    ssoDelayInProgress_ = true;
    // The coprocessors may all be there already.
    handleCoprocessor("dummyCoprocSwover");
  } else {
    FAST_TRACE(0, " mode changed to active");
    const bool sso = redStatus()->protocol() == Redundancy::RedundancyProtocol::sso;
    TRACE(0, sso ? "   sso + active" : "   non-sso + active");
    startOperations();
  }
}

void VornAclAgentSm::doCreateCmdRingSm() {
  TRACE(0, " Creating CmdRingSm");
  cmdRingInfo_ = Mox::make<CmdRingInfo>();
  const auto pairs = Mox::make<SchanAccel::CmdRingConfigStatusPairs>("acl");
  for (const char* ringName : CmdRingInfo::ringNames) {
    const auto config = cmdRingInfo_->cmdRingConfigIs(ringName);
    pairs->configEnq(config);
    pairs->statusIs(config, cmdRingInfo_->cmdRingStatusIs(ringName));
  }
  createPhysicalRing(*cmdRingInfo_);

  const auto attached = cmdRingInfo_->attachedCoprocessorIs("attachedCoprocessor");
  // The watch is in place before the ring machine gets the same collection, so that the first
  // attachment is not missed.
  react(attached->coprocessorWatch([this](const Mox::Name& cop) { handleCoprocessor(cop); }));
  cmdRingSm_ = SchanAccel::cmdRingSmFactory({
      .name = physicalRingName,
      .pairs = pairs,
      .coprocessorStatus = inputs_.vornTcamMounts->tcamCoprocessor(),
      .attachedCoprocessor = attached,
      .cmdRing = cmdRingInfo_->cmdRing(),
  });
}

void VornAclAgentSm::handleCoprocessor(const Mox::String8& cop) {
  const auto attached = cmdRingInfo_->attachedCoprocessor();
  const U32 faps = sysStatus()->fapIds();
  TRACE(0, " added ", cop, " sysStatus faps: ", faps,
        " vornacl coprocs: ", attached->coprocessors());
  // Without the zero check, 0 coprocessors would match 0 known FAPs and call for the start too
  // early. With 3 FAPs, the event that brings the third coprocessor passes.
  if (faps != 0 && attached->coprocessors() == faps) {
    // Parks the clock, so that handleForcedStart() does not fire after all coprocessors have come.
    forcedStartClock_.timeMinIs(Mox::endOfTime);
    ssoDelayInProgress_ = false;
    startOperations();
  }
  // The switchover calls with a made-up name, so the name must be found among the attached ones
  // before the banks are requested.
  if (!firstCopExist_ && attached->coprocessor().contains(cop)) requestFixedBanks();
}

void VornAclAgentSm::requestFixedBanks() {
  // They carry no key version, so they keep their grants when it changes.
  for (AradTcam::Database db : fixedBankDatabases) {
    // One request per database covers all FAPs, so the first coprocessor is enough to trigger them
    // and later ones add nothing.
    inputs_.vornTcamMounts->tcamConfig()->requestIs(
        {.fapId = FapId::allFaps, .db = db, .requestId = 1, .numBanks = 1, .kbpBankMap = 0});
  }
  firstCopExist_ = true;
}

void VornAclAgentSm::handleForcedStart() {
  TRACE(0, "");
  FAST_TRACE(0, " forcedStartClock timed out. Starting operations...");
  forcedStarted_ = true;
  ssoDelayInProgress_ = false;
  startOperations();
}

void VornAclAgentSm::followTapAggCliConfig() {
  const auto watch = [this](const TapAgg::CliConfig& config) {
    tapAggCliConfig_.add(config.modeWatch([this] { handleOperationalMode(); }));
    tapAggCliConfig_.add(
        config.linecardsInMixedModeWatch([this](U32) { handleOperationalMode(); }));
    if (initialize()) handleOperationalMode();
  };
  tapAggCliConfig_.notifierIs(inputs_.tapAggMounts->cliConfig(), watch);
}

void VornAclAgentSm::handleOperationalMode() {
  TRACE(0, " mode: ", inputs_.kytHwStatus->operationalMode());
  // The machines called below exist only after the start, so the second test also guards their
  // pointers.
  if (redStatus()->mode() != RedundancyMode::active || !vornAclOperationsStarted()) return;
  aradSystemAceSm_->handleOperationalMode();
  aradVxlanSystemAceSm_->handleOperationalMode();
}

void VornAclAgentSm::handleTcamKeyVersion() {
  TRACE(0, ", tcam key version changed to ", sysStatus()->tcamKeyVersion(),
        ", Restarting the agent ...");
  // Logged before the exit, to mark it as expected. A simulation logs it too, but keeps running.
  Mox::log(VORN_EXPECTED_AGENT_EXIT, "VornAcl", "tcam profile changed");
  if (!Env::simulation()) AgentBase::exitForRestart();
}

}  // namespace Hardware::Vorn::AradAcl
