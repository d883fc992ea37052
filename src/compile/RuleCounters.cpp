/*
 * Keeps each rule's hardware counters per FAP, and the pool from which egress rules take theirs.
 * Adding a counter records its present reading as the baseline, and `aggregateCountDelta` reports
 * growth from there and moves the baseline on. For egress, a position goes from
 * `getFreeCounterIndex` to `addEgressCounter`, which marks it taken, and `removeCounters` gives it
 * back. Positions held for a restore are passed over until `releaseRestoredCounters`.
 */
#include "compile/RuleCounters.h"

#include <algorithm>
#include <utility>

#include "common/AradAclCommonData.h"
#include "compile/RuleInfo.h"
#include "entries/AradAclData.h"
#include "mox/PtrText.h"
#include "trace/Trace.h"
#include "vorn/Status.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAclTypes");

// Pairs with `counterAwaitsMemoryIs` in `addCounter`, and runs whether or not that call was made.
RuleCounterInfo::~RuleCounterInfo() { aacd_->counterAwaitsMemoryDel(*this); }

void RuleCounterInfo::reinstantiate(const Mox::Ptr<AradAclCommonData>& aacd,
                                    FlexCounters::FeatureId featureId) const {
  Mox::checkReinstantiation("aacd", aacd, aacd_);
  Mox::checkReinstantiation("featureId", featureId, featureId_);
}

namespace {

/// Where the counter of `fapId` is, or would go, in counters in the order of the FAPs.
size_t placeOf(std::span<const FapCounterInfo> counters, FapId fapId) {
  // A binary search, which needs the counters sorted by FAP. With FAPs 1, 3 and 5, FAP 3 gives
  // place 1, FAP 4 gives 2 and FAP 6 gives 3, the end; so the caller must check what lies there.
  return std::ranges::partition_point(
             counters, [fapId](const FapCounterInfo& held) { return held.fapId < fapId; }) -
         counters.begin();
}

}  // namespace

FapCounterInfo* RuleCounterInfo::fapCounterInfo(FapId fapId) {
  const std::span<FapCounterInfo> counters = fapCounterInfo();
  const size_t place = placeOf(counters, fapId);
  return place < counters.size() && counters[place].fapId == fapId ? &counters[place] : nullptr;
}

void RuleCounterInfo::fapCounterInfoDel(FapId fapId) {
  const FapCounterInfo* held = fapCounterInfo(fapId);
  if (!held) return;
  // The address tells where the counter is stored. A lone counter is only marked absent; one in
  // the vector is erased by its distance from the start, which keeps the others in order.
  if (held == &firstFapCounter_) {
    hasFirstFapCounter_ = false;
    return;
  }
  moreFapCounters_.erase(moreFapCounters_.begin() + (held - moreFapCounters_.data()));
}

void RuleCounterInfo::addCounter(FapId fapId, const CrpsIndex& crpsIndex) {
  TRACE(9, " fapId=", fapId, " index=", crpsIndex.entryAddr());
  ASSERT(!fapCounterInfo(fapId));
  const U64 count = aacd_->readCounter(fapId, crpsIndex, featureId_, false);
  TRACE(9, " Initializing with lastCount=", count);
  const FapCounterInfo added{fapId, crpsIndex, count};
  // FAP 5 alone lies in `firstFapCounter_`. Adding FAP 2 moves 5 into the vector and puts 2 before
  // it. After removals the vector may hold a single counter, and the inline place is used again
  // only once the vector is empty.
  if (moreFapCounters_.empty() && !hasFirstFapCounter_) {
    firstFapCounter_ = added;
    hasFirstFapCounter_ = true;
  } else {
    if (hasFirstFapCounter_) {
      moreFapCounters_.push_back(firstFapCounter_);
      hasFirstFapCounter_ = false;
    }
    const auto place = static_cast<std::ptrdiff_t>(placeOf(moreFapCounters_, fapId));
    moreFapCounters_.insert(moreFapCounters_.begin() + place, added);
  }
  // The baseline was read before the counter memory was initialized, so the counter is entered as
  // waiting for that.
  if (!aacd_->aclCounterMemInitialized(featureId_)) aacd_->counterAwaitsMemoryIs(*this);
}

void RuleCounterInfo::addIngressCounter(FapId fapId, const IngressAclCrpsIndex& index) {
  TRACE(9, "");
  ASSERT(CrpsCounters::isIngressCounterFeature(featureId()));
  addCounter(fapId, index);
}

void RuleCounterInfo::addEgressCounter(FapId fapId, const EgressAclPerRuleCrpsIndex& index) {
  TRACE(9, "");
  ASSERT(CrpsCounters::isEgressCounterFeature(featureId()));
  addCounter(fapId, index);
  TRACE(9, "Egress Acl Counter index ", index.bitmapIndex(), " for fapId ", fapId, " allocated");
  // Until this call the pool would offer the same position to another rule.
  aacd_->egressAclCountersHelper(fapId)->setCounter(index);
}

U64 RuleCounterInfo::aggregateCountDelta(const Kyt::AclKey&) {
  TRACE(9, "");
  // The baselines stay untouched here, since nothing is read.
  if (!aacd_->aclCounterMemInitialized(featureId_)) {
    TRACE(8, "Counter memory not initialized");
    return 0;
  }
  U64 sum = 0;
  for (auto& [fapId, index, lastCount] : fapCounterInfo()) {
    const U64 count = aacd_->readCounter(fapId, index, featureId_, false);
    const U64 fapDelta = count - lastCount;
    TRACE(9, " fapId=", fapId, " base ", index.base, " offset ", index.offset,
          " index=", index.entryAddr(), " count=", count, " lastCount=", lastCount,
          " fapDelta=", fapDelta);
    // The unsigned difference is read as signed to find a counter that went back. From 100 to 90
    // adds nothing to the sum, but 90 becomes the baseline, so a later 95 adds 5.
    if (static_cast<S64>(fapDelta) < 0) {
      TRACE(0, "Counter at fap=", fapId, " index=", index.entryAddr(), " moved backwards( ",
            lastCount, " to ", count, " ), unsigned-fapDelta=", fapDelta);
    } else {
      sum += fapDelta;
    }
    lastCount = count;
  }
  return sum;
}

EgressAclCountersHelper::EgressAclCountersHelper(FapId fapId, FapType fapType)
    : fapId_(fapId), fapType_(fapType) {
  TRACE(9, "");
}

void EgressAclCountersHelper::reinstantiate(FapType fapType) const {
  Mox::checkReinstantiation("fapType", fapType, fapType_);
}

U32 EgressAclCountersHelper::getFreeCounterIndex() const {
  TRACE(9, "");
  for (U32 from = startIndex; from <= endIndex; ++from) {
    // Jumps to the next position not allocated; if that one is held, the loop goes on behind it.
    // With 0 and 1 allocated and 2 held, the answer is 3. `noFreeIndex` must be tested before it
    // is used as a bit number.
    from = allocatedCounterIndexes_.findClearBitInRange(from, endIndex);
    if (from == noFreeIndex || !heldForRestore_.bit(from)) return from;
  }
  return noFreeIndex;
}

bool EgressAclCountersHelper::holdsFreeCounter() const {
  for (U32 from = startIndex; from <= endIndex; ++from) {
    // The same search as in `getFreeCounterIndex`, but it stops at the first unallocated position
    // that is held.
    from = allocatedCounterIndexes_.findClearBitInRange(from, endIndex);
    if (from == noFreeIndex) return false;
    if (heldForRestore_.bit(from)) return true;
  }
  return false;
}

std::set<Kyt::AclKey> EgressAclCountersHelper::releaseRestoredCounters() {
  TRACE(9, "");
  heldForRestore_ = Jub::Bitmap(size);
  // Empties the set as it is handed over, so each ACL is given out once.
  return std::exchange(heldFrom_, {});
}

void EgressAclCountersHelper::setCounter(const EgressAclPerRuleCrpsIndex& index) {
  TRACE(9, "");
  allocatedCounterIndexes_.bitIs(index.bitmapIndex(), true);
}

void EgressAclCountersHelper::freeCounter(const EgressAclPerRuleCrpsIndex& index) {
  TRACE(9, "");
  allocatedCounterIndexes_.bitIs(index.bitmapIndex(), false);
}

void AradAclData::removeCounters(const SchanAccel::Fapmask& fapmask) {
  TRACE(5, " fapmask=", fapmask);
  FAST_TRACE(5, " fapmask=", fapmask);
  if (ruleCounterInfo_.empty()) return;
  for (const auto& [ruleNum, rule] : ruleInfo_) {
    const auto counters = ruleCounterInfo(rule->id());
    if (!counters || ruleNum >= nofRules()) continue;
    for (FapId fapId : fapmask) {
      if (!counters->fapCounterInfo(fapId)) continue;
      // Must come before the deletion below, because the pool position is worked out from the
      // counter's own index.
      if (direction_ == Acl::AclDirection::out) removeEgressAclCounter(*counters, fapId);
      counters->fapCounterInfoDel(fapId);
    }
  }
}

void AradAclData::removeEgressAclCounter(RuleCounterInfo& counters, FapId fapId) {
  // The pool knows the FAP's type even when the chip status has already dropped the FAP.
  const auto pool = aacd_->egressAclCountersHelper(fapId);
  // The counter keeps only a plain `CrpsIndex`, so the egress index is rebuilt from the FAP's type
  // and the entry address to get the position in the pool.
  EgressAclPerRuleCrpsIndex index(pool->fapType());
  index.entryAddrIs(counters.fapCounterInfo(fapId)->crpsIndex.entryAddr());
  pool->freeCounter(index);
}

}  // namespace Hardware::Vorn::AradAcl
