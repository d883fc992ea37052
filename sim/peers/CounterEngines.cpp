/*
 * Publishes counter memories, source allocations and feature sources in the shared status, so that
 * features can read and clear counts. One table ties features to sources, both at construction and
 * in later changes to a feature's offer. The published memories keep no counts of their own but
 * reach into the chips on each call.
 */
#include "sim/peers/CounterEngines.h"

namespace Sim {
namespace {

using FlexCounters::FeatureId;
using Vorn::CrpsCounters::CrpsSourceType;

constexpr std::pair<FeatureId, CrpsSourceType> featureSources[] = {
    {FeatureId::ingressAcl, CrpsSourceType::ingressAcl},
    {FeatureId::egressIpv4Acl, CrpsSourceType::egressAcl},
    {FeatureId::egressIpv6Acl, CrpsSourceType::ingressAcl},
    {FeatureId::pdp, CrpsSourceType::ingressPdp},
};

class ChipCounters : public Vorn::CounterMemory {
 public:
  ChipCounters(CrpsSourceType source, std::map<FapId, Chip*> chips)
      : source_(source), chips_(std::move(chips)) {}

  U64 count(FapId fapId, U32 entryAddr) const override {
    const std::span<U64> counters = range(fapId, entryAddr, 1);
    return counters.empty() ? 0 : counters.front();
  }

  void clear(FapId fapId, U32 firstEntryAddr, U32 entries) override {
    std::ranges::fill(range(fapId, firstEntryAddr, entries), 0);
  }

 private:
  /// As much of the range as exists.
  std::span<U64> range(FapId fapId, U32 first, U32 entries) const {
    // An unknown FAP or a start past the end gives an empty range, which count() reads as 0 and
    // clear() leaves alone. The check also keeps the subtraction below from wrapping. A range of
    // 64 that starts 10 before the end shrinks to 10.
    const auto chip = chips_.find(fapId);
    if (chip == chips_.end() || first >= Chip::countersPerSource) return {};
    return chip->second->counters(source_).subspan(
        first, std::min(entries, Chip::countersPerSource - first));
  }

  CrpsSourceType source_;
  std::map<FapId, Chip*> chips_;
};

}  // namespace

CounterEngines::CounterEngines(Mox::Ptr<Vorn::CounterEngineStatus> status,
                               const std::map<FapId, Chip*>& chips, bool pdp)
    : status_(std::move(status)) {
  for (const auto& [featureId, source] : featureSources) {
    // This skips the memory and the allocation too, and featureOfferedIs() adds neither later.
    if (featureId == FeatureId::pdp && !pdp) continue;
    // The memory comes first, so whoever hears of the feature can already read its counts.
    status_->counterMemoryIs(source, Mox::make<ChipCounters>(source, chips));
    sourceAllocatedIs({source, FapType::arad}, true);
    sourceAllocatedIs({source, FapType::jericho}, true);
    featureOfferedIs(featureId, true);
  }
}

// The memories point at the chips without owning them, so they must not outlast this object in the
// status.
CounterEngines::~CounterEngines() { status_->counterMemoryDelAll(); }

void CounterEngines::featureOfferedIs(FeatureId featureId, bool offered) {
  for (const auto& [served, source] : featureSources) {
    // A feature that is not in the table changes nothing.
    if (served != featureId) continue;
    if (offered) {
      status_->counterFeatureCrpsSourceIs(featureId, source);
    } else {
      status_->counterFeatureCrpsSourceDel(featureId);
    }
  }
}

void CounterEngines::sourceAllocatedIs(const Vorn::SourceAndFapType& key, bool allocated) {
  if (allocated) {
    status_->sourceAllocationInfoIs(key);
  } else {
    status_->sourceAllocationInfoDel(key);
  }
}

}  // namespace Sim
