#pragma once

#include "mox/Loop.h"

namespace Jub {

/// A clock for many coarse timers. Its reactors are `Mox::ClockReactor`s, which fire at their exact
/// time: the tick is only recorded.
class TimerWheel : public Mox::Clock {
 public:
  explicit TimerWheel(Mox::Seconds tick) : tick_(tick) {}

  Mox::Seconds tick() const { return tick_; }

 private:
  Mox::Seconds tick_;
};

}  // namespace Jub
