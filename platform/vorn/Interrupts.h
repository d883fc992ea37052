#pragma once

// How a chip's interrupts reach the agents that asked for them.

#include "mox/Mox.h"

namespace Vorn::Interrupts {

using VornInterruptId = U32;

/// One interrupt of one FAP.
struct VornInterruptData {
  Mox::String8 fapName;
  VornInterruptId interruptId = 0;
  MOX_FIELDS(VornInterruptData, fapName, interruptId);
};

/// Written by the chips' driver.
class VornInterruptStatus : public Mox::Entity {
 public:
  using Entity::Entity;

  void raise(const VornInterruptData& interrupt) { countIs(interrupt, count(interrupt) + 1); }

  /// How often each interrupt has occurred.
  MOX_VALUES(VornInterruptData, U64, count);
};

/// The interrupts that one agent wants to hear of, and when it was last told.
class AgentInterruptData : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_VALUES(VornInterruptId, bool, interrupt);
  /// 0 stands for never.
  MOX_VALUES(VornInterruptData, Mox::Seconds, interruptLastReportedTime);
};

/// Reports each wanted interrupt of each FAP to the agent, at most once per quiet period.
class VornHandlerSm : public Mox::StateMachine {
 public:
  VornHandlerSm(Mox::Ptr<const VornInterruptStatus> vornInterruptStatus,
                Mox::Ptr<AgentInterruptData> agentInterruptData, Mox::Seconds quietPeriod);

 private:
  void handleInterrupt(const VornInterruptData& interrupt);

  Mox::Ptr<const VornInterruptStatus> status_;
  Mox::Ptr<AgentInterruptData> agentData_;
  Mox::Seconds quietPeriod_;
};

}  // namespace Vorn::Interrupts
