#pragma once

// The machinery that tells a forwarding agent when to begin its work, and in which mode.

#include "runtime/Kelbo.h"
#include "runtime/Redundancy.h"

namespace Agent {

MOX_ENUM(StartupMode, U8, unknown, coldStart, restart, switchover, upgrade);

class StartupConfig : public Mox::Entity {
 public:
  using Entity::Entity;

  /// How often the agent has been started on this switch, this time included.
  MOX_ATTRIBUTE(U32, starts);
};

class StartupStatus : public Mox::Entity {
 public:
  using Entity::Entity;

  /// `unknown` until the agent has been told to start.
  MOX_ATTRIBUTE(StartupMode, mode);
};

}  // namespace Agent

namespace Ezu {

class EzuStatus : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ATTRIBUTE(bool, upgradeInProgress);
};

}  // namespace Ezu

namespace Stage {

class Status : public Mox::Entity {
 public:
  using Entity::Entity;
};

/// The last stage of each class that the agent was told of.
class ProgressDir : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_VALUES(Mox::String, Mox::String, stage);
};

class AgentConfig : public Mox::Entity {
 public:
  using Entity::Entity;
};

}  // namespace Stage

namespace KytEzu {

/// The agent's side of start-up.
class KytEzuAgentStartupHelper : public Mox::PtrInterface {
 public:
  virtual void onRedundancyStateActive() = 0;
  virtual void enableHardwareAccess() = 0;
  /// This and the next are called before a start that follows an upgrade.
  virtual void destroyKelboState() = 0;
  virtual void recreateKelboState() = 0;
  virtual void doStartAgentProcessing(Agent::StartupMode mode) = 0;
  /// Why the agent is not up yet.
  virtual Mox::String8 initTimeoutErrorMsg() const = 0;
  /// Stops the process with that reason.
  virtual void initTimeoutAction() const;
};

/// Calls `doStartAgentProcessing` once, from the loop, as soon as the supervisor's redundancy mode
/// is known, and `initTimeoutAction` if that takes longer than `initTimeout`.
class KytEzuAgentStartupSm : public Mox::StateMachine {
 public:
  /// Any of the entities but the first may be null.
  struct Inputs {
    Mox::Ptr<Redundancy::RedundancyStatus> redundancyStatus;
    Mox::Ptr<Agent::StartupConfig> startupConfig;
    Mox::Ptr<Agent::StartupStatus> startupStatus;
    Mox::Ptr<Ezu::EzuStatus> ezuStatus;
    Mox::Ptr<Stage::Status> stageStatus;
    Mox::Ptr<Stage::ProgressDir> stageProgress;
    Mox::Ptr<Stage::AgentConfig> stageAgentConfig;
  };

  KytEzuAgentStartupSm(Inputs inputs, const Mox::Ptr<KytEzuAgentStartupHelper>& helper,
                       Mox::Seconds initTimeout);

  /// Adds the mounts of the entities in `Inputs`.
  static void doMounts(Kelbo::MountGroup& group, const Mox::String& agentName);

  void doStage(const Mox::String& stageClass, const Mox::String& stageName);

 private:
  void handleRedundancyMode();
  Agent::StartupMode startupMode() const;

  Inputs inputs_;
  Mox::Ptr<KytEzuAgentStartupHelper> helper_;
  bool started_ = false;
  Mox::ClockReactor firstTurn_{this, [this] { handleRedundancyMode(); }};
  Mox::ClockReactor initTimer_;
};

}  // namespace KytEzu
