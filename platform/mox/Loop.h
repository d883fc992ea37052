#pragma once

// The activity loop. Time is simulated: it stands still unless the loop's driver moves it, so the
// same input always gives the same run.

#include <functional>

#include "mox/Reactor.h"

namespace Mox {

Seconds now();

/// A source of time. There is only one time, so a clock has no state of its own.
class Clock : public PtrInterface {};

/// Runs `onTime` from the loop once `timeMin` has come, once per arming: `timeMin` reads
/// `endOfTime` in the hook. While its machine is switched off it stays armed and waits.
class ClockReactor {
 public:
  /// With the default `timeMin` the reactor fires in the next turn. `owner` may be null.
  ClockReactor(StateMachine* owner, std::function<void()> onTime, Seconds timeMin = 0);
  ClockReactor(const ClockReactor&) = delete;
  ClockReactor& operator=(const ClockReactor&) = delete;
  ~ClockReactor();

  Seconds timeMin() const { return timeMin_; }
  void timeMinIs(Seconds time);

  /// A held reactor stays armed but is not fired by the loop.
  bool held() const { return held_; }
  void heldIs(bool held) { held_ = held; }

  /// Fires the reactor now if it is armed, held or not. Returns whether it was.
  bool step();

 private:
  friend class Loop;

  bool runnable() const { return !held_ && (!owner_ || owner_->reacting()); }

  StateMachine* owner_;
  std::function<void()> onTime_;
  Seconds timeMin_ = endOfTime;
  U64 arming_ = 0;
  bool held_ = false;
};

/// Work that is done in a later turn of the loop, once however often it is asked for. This is how
/// a peer answers; a test can hold it or step it.
class Task : public ClockReactor {
 public:
  explicit Task(std::function<void()> work, StateMachine* owner = nullptr)
      : ClockReactor(owner, std::move(work), endOfTime) {}

  bool scheduled() const { return timeMin() != endOfTime; }
  void schedule() {
    if (!scheduled()) timeMinIs(0);
  }
};

/// The driver's side of the loop.
class Loop {
 public:
  /// Fires the reactors that are due now, the earliest first and then in the order of arming.
  /// Those armed meanwhile wait for the next turn. Returns whether any fired.
  static bool runOneTurn();

  /// Runs turns until nothing is due. Time stands still.
  static void runUntilIdle();

  /// One turn, first moving the time to the next timer if nothing is due and that timer is at most
  /// `horizon` away. Returns false when there was nothing to do.
  static bool runNext(Seconds horizon);

  /// Runs until every timer that is left is more than `horizon` away.
  static void settle(Seconds horizon = shortTimerHorizon);

  /// Moves the time on by `duration`, firing each timer at its time.
  static void advance(Seconds duration);

  /// Disarms every reactor, sets the time back to its start and drops the turn hook.
  static void reset();

  /// Has `hook` called after every turn in which a reactor fired; an empty one for none.
  static void turnHookIs(std::function<void()> hook);

  static constexpr Seconds shortTimerHorizon = 0.1;

 private:
  /// When the next reactor that may fire is due; `endOfTime` when there is none.
  static Seconds nextDue();
};

}  // namespace Mox
