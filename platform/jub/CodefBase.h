#pragma once

#include "mox/Mox.h"

namespace Jub {

/// Works a backlog off in time slices, one per turn of the loop, until it is empty.
class CodefBase : public Mox::StateMachine {
 public:
  virtual U64 backlogSize() const = 0;

  /// One slice, which should end by `startTime` + `backlogQuantum`. Returns the items it handled.
  virtual U64 processBacklog(Mox::Seconds startTime) = 0;

  /// `timeMinIs(0)` asks for a slice in the next turn.
  void timeMinIs(Mox::Seconds time) { clock_.timeMinIs(time); }
  Mox::Seconds timeMin() const { return clock_.timeMin(); }

  /// The quantum of the workers that are made from now on. Simulated time stands still during a
  /// slice, so only 0 makes a difference: one item per slice.
  static void defaultBacklogQuantumIs(Mox::Seconds quantum);

  MOX_ATTRIBUTE(Mox::Seconds, backlogQuantum);
  MOX_COUNTER(U64, updatesSeen);
  MOX_COUNTER(U64, updatesProcessed);
  MOX_COUNTER(U64, dispatchCount);

  static constexpr Mox::Seconds standardQuantum = 0.05;

 protected:
  CodefBase();

 private:
  void runSlice();

  Mox::ClockReactor clock_{this, [this] { runSlice(); }, Mox::endOfTime};
};

}  // namespace Jub
