/*
 * Drives the event loop by hand to pin down when timers, tasks and backlogs run. Nothing runs at
 * construction or on arming: work happens inside settle, advance, runOneTurn, runUntilIdle or
 * step. Time moves by request, so the tests need no real waiting.
 */
#include <gmock/gmock.h>

#include "jub/CodefBase.h"
#include "mox/Loop.h"

namespace {

using Mox::Loop;
using testing::ElementsAre;

TEST(Loop, AReactorFiresOncePerArmingAtItsOwnTime) {
  const Mox::Seconds start = Mox::now();
  std::vector<Mox::Seconds> times;
  Mox::ClockReactor rearming(nullptr, [&] {
    // The reactor is disarmed before its hook runs, so a time set inside the hook survives.
    EXPECT_EQ(rearming.timeMin(), Mox::endOfTime);
    times.push_back(Mox::now() - start);
    if (times.size() == 1) rearming.timeMinIs(start + 10);
  });
  Mox::ClockReactor other(
      nullptr, [&] { times.push_back(Mox::now() - start); }, start + 4);
  EXPECT_TRUE(times.empty());
  Loop::settle();
  EXPECT_THAT(times, ElementsAre(0));
  Loop::advance(300);
  EXPECT_THAT(times, ElementsAre(0, 4, 10));
  EXPECT_EQ(Mox::now(), start + 300);
}

TEST(Loop, WorkWaitsWhileHeldOrSwitchedOff) {
  Mox::StateMachine machine;
  int runs = 0;
  Mox::Task task([&] { ++runs; }, &machine);
  task.heldIs(true);
  task.schedule();
  Loop::advance(1);
  EXPECT_EQ(runs, 0);
  // A held task still runs when stepped, once per scheduling; this is the first of the two runs.
  EXPECT_TRUE(task.step());
  EXPECT_FALSE(task.step());

  task.heldIs(false);
  machine.hasNotificationActiveIs(false);
  task.schedule();
  Loop::settle();
  EXPECT_EQ(runs, 1);
  // The run scheduled while the machine was off is kept and happens now.
  machine.hasNotificationActiveIs(true);
  Loop::settle();
  EXPECT_EQ(runs, 2);
}

TEST(Loop, ABacklogGetsOneSlicePerTurnUntilItIsEmpty) {
  struct Worker : Jub::CodefBase {
    U64 backlogSize() const override { return left; }
    U64 processBacklog(Mox::Seconds) override {
      --left;
      return 1;
    }
    U64 left = 3;
  } worker;
  EXPECT_FALSE(Loop::runOneTurn());
  // Time 0 has already passed, so the worker is due at once.
  worker.timeMinIs(0);
  Loop::runOneTurn();
  EXPECT_EQ(worker.left, 2u);
  Loop::runUntilIdle();
  EXPECT_EQ(worker.dispatchCount(), 3u);
}

}  // namespace
