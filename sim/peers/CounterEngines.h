#pragma once

#include "sim/chip/Chip.h"

namespace Sim {

/// Offers the chips' counter engines to the features. The counts themselves lie in the chips.
class CounterEngines {
 public:
  /// Offers every ACL feature, and that of the control-plane policy if `pdp`.
  CounterEngines(Mox::Ptr<Vorn::CounterEngineStatus> status, const std::map<FapId, Chip*>& chips,
                 bool pdp);
  CounterEngines(const CounterEngines&) = delete;
  ~CounterEngines();

  /// Publishes or withdraws the feature's source.
  void featureOfferedIs(FlexCounters::FeatureId featureId, bool offered);
  /// Publishes or withdraws a source's engines on the FAPs of one type.
  void sourceAllocatedIs(const Vorn::SourceAndFapType& key, bool allocated);

 private:
  Mox::Ptr<Vorn::CounterEngineStatus> status_;
};

}  // namespace Sim
