/*
 * Forwards the start-up mode to VornAclAgent::doStartAgent() and answers the remaining start-up
 * calls with a trace line or a fixed text.
 */
#include "agent/VornAclAgentStartupHelper.h"

#include "agent/VornAclAgent.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAclAgentStartupHelper");

void VornAclAgentStartupHelper::onRedundancyStateActive() { TRACE(1, ""); }

void VornAclAgentStartupHelper::enableHardwareAccess() { TRACE(1, ""); }

void VornAclAgentStartupHelper::destroyKelboState() { TRACE(1, ""); }

void VornAclAgentStartupHelper::recreateKelboState() { TRACE(1, ""); }

void VornAclAgentStartupHelper::doStartAgentProcessing(Agent::StartupMode mode) {
  TRACE(1, " startupMode: ", mode);
  agent_->doStartAgent(mode);
}

Mox::String8 VornAclAgentStartupHelper::initTimeoutErrorMsg() const {
  // The agent works out no cause of its own for a timeout, so trace and caller get this constant.
  constexpr auto message = "NO REASON";
  TRACE(1, "");
  TRACE(1, " exit error message: ", message);
  return message;
}

}  // namespace Hardware::Vorn::AradAcl
