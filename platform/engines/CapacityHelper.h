#pragma once

#include "config/Capacity.h"
#include "vorn/Status.h"

namespace Hardware::Capacity {

/// Keeps an agent's capacity table up to date. A derived class computes the figures; this one asks
/// for them from the loop, at intervals and after a change of the port map, and whenever a reader
/// wants them.
class CapacityHelper : public Mox::StateMachine {
 public:
  MOX_CONST(Mox::Ptr<KytCapacity::TableCapacity>, capacityStatus);
  MOX_CONST(Mox::Ptr<const Vorn::Status>, vornSystemStatus);
  MOX_ATTRIBUTE(Mox::Seconds, pollingInterval, 60);

 protected:
  CapacityHelper(Mox::Ptr<KytCapacity::TableCapacity> capacityStatus,
                 Mox::Ptr<const Vorn::Status> vornSystemStatus);

  /// Called once, before the first update.
  virtual void initCapacityTableFeatureMaps() = 0;
  virtual void updateCapacityTable() = 0;
  /// The FAP has left the chip status.
  virtual void handleFapRemoved(const Mox::String8& fapName) = 0;

  void initCapacityTableFeature(const Mox::String8& feature, const Mox::String8& table);
  void updateCapacityEntry(const KytCapacity::TableKey& key, U32 used, U32 free, U32 committed,
                           U32 max);

 private:
  void poll();

  bool initialized_ = false;
  Mox::ClockReactor clock_{this, [this] { poll(); }};
};

}  // namespace Hardware::Capacity
