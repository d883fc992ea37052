/*
 * Keeps the table fresh through poll(), which a reader's request calls directly and the clock
 * calls when due. A port map change makes the clock due at once instead of polling on the spot.
 */
#include "engines/CapacityHelper.h"

namespace Hardware::Capacity {

CapacityHelper::CapacityHelper(Mox::Ptr<KytCapacity::TableCapacity> capacityStatus,
                               Mox::Ptr<const Vorn::Status> vornSystemStatus)
    : capacityStatus_(std::move(capacityStatus)), vornSystemStatus_(std::move(vornSystemStatus)) {
  react(capacityStatus_->refreshRequestWatch([this] { poll(); }));
  react(vornSystemStatus_->portMapVersionNumberWatch([this] { clock_.timeMinIs(0); }));
  react(vornSystemStatus_->fapIdWatch([this](const Mox::Name& fapName) {
    // Only a name that fapId() no longer holds counts as removed.
    if (!vornSystemStatus_->fapId().contains(fapName)) handleFapRemoved(fapName);
  }));
}

void CapacityHelper::poll() {
  // Each poll restarts the interval: with the default of 60, a request at second 100 moves the
  // next timed run to 160.
  clock_.timeMinIs(Mox::now() + pollingInterval_);
  if (!std::exchange(initialized_, true)) initCapacityTableFeatureMaps();
  updateCapacityTable();
}

void CapacityHelper::initCapacityTableFeature(const Mox::String8& feature,
                                              const Mox::String8& table) {
  // The setter takes the whole set, so the features already there are read first and kept.
  KytCapacity::TableCapacity::Features features = capacityStatus_->tableFeature(table);
  features.insert(feature);
  capacityStatus_->tableFeatureIs(table, std::move(features));
}

void CapacityHelper::updateCapacityEntry(const KytCapacity::TableKey& key, U32 used, U32 free,
                                         U32 committed, U32 max) {
  capacityStatus_->entryIs(key, {used, free, committed, max});
}

}  // namespace Hardware::Capacity
