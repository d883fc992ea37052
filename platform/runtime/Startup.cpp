/*
 * Decides when an agent begins its work, and in which mode. The redundancy mode drives it:
 * `handleRedundancyMode` is called from the watch on that mode and from `firstTurn_`, and the
 * first call that finds a known mode starts the agent. From then on `started_` keeps later changes
 * from starting it again, and the timer set at construction is put off for good.
 */
#include "runtime/Startup.h"

namespace KytEzu {

using Agent::StartupMode;
using Redundancy::RedundancyMode;

void KytEzuAgentStartupHelper::initTimeoutAction() const {
  ASSERT_AS(("start-up timed out: " + initTimeoutErrorMsg()).c_str(), false);
}

KytEzuAgentStartupSm::KytEzuAgentStartupSm(Inputs inputs,
                                           const Mox::Ptr<KytEzuAgentStartupHelper>& helper,
                                           Mox::Seconds initTimeout)
    : inputs_(std::move(inputs)),
      helper_(helper),
      initTimer_(
          this, [this] { helper_->initTimeoutAction(); }, Mox::now() + initTimeout) {
  react(inputs_.redundancyStatus->modeWatch([this] { handleRedundancyMode(); }));
}

void KytEzuAgentStartupSm::doMounts(Kelbo::MountGroup& group, const Mox::String& agentName) {
  using Kelbo::entityType;
  const Kelbo::Mount mounts[] = {
      {"agent/startupConfig/" + agentName, &entityType<Agent::StartupConfig>, "r"},
      {Cell::path("agent/startupStatus/") + agentName, &entityType<Agent::StartupStatus>, "wc"},
      {"ezu/hardware/status", &entityType<Ezu::EzuStatus>, "r"},
      {Cell::path("stage/boot/status"), &entityType<Stage::Status>, "r"},
      {Cell::path("stage/boot/progress"), &entityType<Stage::ProgressDir>, "w"},
      {Cell::path("stage/boot/config/inputDir/") + agentName, &entityType<Stage::AgentConfig>,
       "wc"},
  };
  for (const Kelbo::Mount& mount : mounts) group.doMount(mount);
}

void KytEzuAgentStartupSm::doStage(const Mox::String& stageClass, const Mox::String& stageName) {
  if (inputs_.stageProgress) inputs_.stageProgress->stageIs(stageClass, stageName);
}

void KytEzuAgentStartupSm::handleRedundancyMode() {
  const RedundancyMode redundancyMode = inputs_.redundancyStatus->mode();
  // Stands before the check of `started_`, so that an agent started on a standby still gets the
  // hardware when its supervisor becomes active later. The helper may therefore get these two
  // calls more than once.
  if (redundancyMode == RedundancyMode::active) {
    helper_->onRedundancyStateActive();
    helper_->enableHardwareAccess();
  }
  if (started_ || redundancyMode == RedundancyMode::unknownMode) return;

  // Set before the helper is called, so that a mode change arriving during those calls cannot
  // start the agent twice.
  started_ = true;
  initTimer_.timeMinIs(Mox::endOfTime);
  const StartupMode mode = startupMode();
  if (mode == StartupMode::upgrade) {
    helper_->destroyKelboState();
    helper_->recreateKelboState();
  }
  if (inputs_.startupStatus) inputs_.startupStatus->modeIs(mode);
  helper_->doStartAgentProcessing(mode);
}

StartupMode KytEzuAgentStartupSm::startupMode() const {
  // The order decides: an upgrade outranks the role, and the role outranks the count. With 5
  // starts a standby gives `switchover` and an active supervisor `restart`; with 1, which is the
  // present start, or with no config, an active one gives `coldStart`.
  if (inputs_.ezuStatus && inputs_.ezuStatus->upgradeInProgress()) return StartupMode::upgrade;
  if (inputs_.redundancyStatus->mode() != RedundancyMode::active) return StartupMode::switchover;
  const bool ranBefore = inputs_.startupConfig && inputs_.startupConfig->starts() > 1;
  return ranBefore ? StartupMode::restart : StartupMode::coldStart;
}

}  // namespace KytEzu
