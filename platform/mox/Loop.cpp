/*
 * Keeps one process-wide map of armed reactors, sorted by time and then arming number, beside a
 * simulated clock. A turn notes the due slots, then steps each reactor still found there, which
 * disarms it before its hook runs. The driver's calls repeat such turns, and some move the clock
 * to the next due time first.
 */
#include "mox/Loop.h"

#include <algorithm>
#include <map>
#include <vector>

namespace Mox {
namespace {

// Not 0, which published time stamps use for "never".
constexpr Seconds startOfTime = 1000;

using Slot = std::pair<Seconds, U64>;

struct LoopState {
  Seconds now = startOfTime;
  U64 armings = 0;
  std::map<Slot, ClockReactor*> armed;
  std::function<void()> turnHook;
};

// Never destroyed: reactors outlive static destruction when the process exits.
LoopState& loop() {
  static auto* state = new LoopState;
  return *state;
}

}  // namespace

Seconds now() { return loop().now; }

ClockReactor::ClockReactor(StateMachine* owner, std::function<void()> onTime, Seconds timeMin)
    : owner_(owner), onTime_(std::move(onTime)) {
  timeMinIs(timeMin);
}

ClockReactor::~ClockReactor() { timeMinIs(endOfTime); }

void ClockReactor::timeMinIs(Seconds time) {
  if (time == timeMin_) return;
  loop().armed.erase({timeMin_, arming_});
  timeMin_ = time;
  if (time == endOfTime) return;
  arming_ = ++loop().armings;
  loop().armed[{timeMin_, arming_}] = this;
}

bool ClockReactor::step() {
  if (timeMin_ == endOfTime) return false;
  // Disarmed before the hook, so that a hook which arms the reactor again is not undone.
  timeMinIs(endOfTime);
  // The hook may destroy this reactor, or drop its owner.
  const Ptr<StateMachine> owner(owner_);
  const std::function<void()> hook = onTime_;
  try {
    hook();
  } catch (const std::exception& error) {
    reportNotificationException(error);
  }
  return true;
}

bool Loop::runOneTurn() {
  std::vector<Slot> due;
  for (const auto& [slot, reactor] : loop().armed) {
    if (slot.first > now()) break;
    due.push_back(slot);
  }
  bool fired = false;
  for (const Slot& slot : due) {
    // An earlier hook may have destroyed, disarmed or rearmed this reactor. Rearming gives a new
    // number, so the old slot is gone.
    const auto found = loop().armed.find(slot);
    if (found != loop().armed.end() && found->second->runnable()) fired |= found->second->step();
  }
  if (fired && loop().turnHook) loop().turnHook();
  return fired;
}

void Loop::runUntilIdle() {
  while (runOneTurn()) {
  }
}

Seconds Loop::nextDue() {
  for (const auto& [slot, reactor] : loop().armed) {
    if (reactor->runnable()) return slot.first;
  }
  return endOfTime;
}

bool Loop::runNext(Seconds horizon) {
  const Seconds due = nextDue();
  if (due == endOfTime || due > now() + horizon) return false;
  // A reactor armed for 0 is overdue at 1000; the clock must not go back to it.
  loop().now = std::max(now(), due);
  return runOneTurn();
}

void Loop::settle(Seconds horizon) {
  while (runNext(horizon)) {
  }
}

void Loop::advance(Seconds duration) {
  const Seconds end = now() + duration;
  // From 1000, advancing by 10 fires a timer at 1004 with the clock there; if rearmed for 1008, it
  // fires again before the clock ends at 1010.
  while (nextDue() <= end && runNext(endOfTime)) {
  }
  loop().now = std::max(now(), end);
}

void Loop::reset() {
  while (!loop().armed.empty()) loop().armed.begin()->second->timeMinIs(endOfTime);
  loop().now = startOfTime;
  loop().turnHook = {};
}

void Loop::turnHookIs(std::function<void()> hook) { loop().turnHook = std::move(hook); }

}  // namespace Mox
