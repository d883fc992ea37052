#pragma once

#include "runtime/Startup.h"

namespace Hardware::Vorn::AradAcl {

class VornAclAgent;

/// Passes the start-up machinery's go-ahead to the agent. The other hooks only trace: the top state
/// machine follows the redundancy mode itself, and the chips are reached through the rings alone.
class VornAclAgentStartupHelper : public KytEzu::KytEzuAgentStartupHelper {
 public:
  explicit VornAclAgentStartupHelper(VornAclAgent* agent) : agent_(agent) {}

  void onRedundancyStateActive() override;
  void enableHardwareAccess() override;
  void destroyKelboState() override;
  void recreateKelboState() override;
  void doStartAgentProcessing(Agent::StartupMode mode) override;
  Mox::String8 initTimeoutErrorMsg() const override;

 private:
  VornAclAgent* agent_;  ///< The owner.
};

}  // namespace Hardware::Vorn::AradAcl
