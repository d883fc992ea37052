/*
 * Watches the interrupt counts and records a report time for an interrupt that the agent wants,
 * unless the last report is too recent.
 */
#include "vorn/Interrupts.h"

namespace Vorn::Interrupts {

VornHandlerSm::VornHandlerSm(Mox::Ptr<const VornInterruptStatus> vornInterruptStatus,
                             Mox::Ptr<AgentInterruptData> agentInterruptData,
                             Mox::Seconds quietPeriod)
    : status_(std::move(vornInterruptStatus)),
      agentData_(std::move(agentInterruptData)),
      quietPeriod_(quietPeriod) {
  react(status_->countWatch([this](const VornInterruptData& data) { handleInterrupt(data); }));
}

void VornHandlerSm::handleInterrupt(const VornInterruptData& interrupt) {
  if (!status_->count(interrupt) || !agentData_->interrupt(interrupt.interruptId)) return;
  const Mox::Seconds lastReport = agentData_->interruptLastReportedTime(interrupt);
  // A suppressed interrupt leaves the time as it was, so a steady stream cannot put off the next
  // report: after one at 100 with a period of 60, 160 passes.
  if (lastReport != 0 && Mox::now() < lastReport + quietPeriod_) return;
  agentData_->interruptLastReportedTimeIs(interrupt, Mox::now());
}

}  // namespace Vorn::Interrupts
