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

RuleCounterInfo::~RuleCounterInfo() { aacd_->counterAwaitsMemoryDel(*this); }

void RuleCounterInfo::reinstantiate(const Mox::Ptr<AradAclCommonData>& aacd,
                                    FlexCounters::FeatureId featureId) const {
  Mox::checkReinstantiation("aacd", aacd, aacd_);
  Mox::checkReinstantiation("featureId", featureId, featureId_);
}

std::vector<FapCounterInfo>::iterator RuleCounterInfo::placeOf(FapId fapId) {
  return std::partition_point(
      fapCounterInfo_.begin(), fapCounterInfo_.end(),
      [fapId](const FapCounterInfo& counter) { return counter.fapId < fapId; });
}

FapCounterInfo* RuleCounterInfo::fapCounterInfo(FapId fapId) {
  const auto place = placeOf(fapId);
  return place != fapCounterInfo_.end() && place->fapId == fapId ? &*place : nullptr;
}

void RuleCounterInfo::fapCounterInfoDel(FapId fapId) {
  if (fapCounterInfo(fapId)) fapCounterInfo_.erase(placeOf(fapId));
}

void RuleCounterInfo::addCounter(FapId fapId, const CrpsIndex& crpsIndex) {
  TRACE(9, " fapId=", fapId, " index=", crpsIndex.entryAddr());
  ASSERT(!fapCounterInfo(fapId));
  const U64 count = aacd_->readCounter(fapId, crpsIndex, featureId_, false);
  TRACE(9, " Initializing with lastCount=", count);
  fapCounterInfo_.insert(placeOf(fapId), {fapId, crpsIndex, count});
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
  aacd_->egressAclCountersHelper(fapId)->setCounter(index);
}

U64 RuleCounterInfo::aggregateCountDelta(const Kyt::AclKey&) {
  TRACE(9, "");
  if (!aacd_->aclCounterMemInitialized(featureId_)) {
    TRACE(8, "Counter memory not initialized");
    return 0;
  }
  U64 sum = 0;
  for (auto& [fapId, index, lastCount] : fapCounterInfo_) {
    const U64 count = aacd_->readCounter(fapId, index, featureId_, false);
    const U64 fapDelta = count - lastCount;
    TRACE(9, " fapId=", fapId, " base ", index.base, " offset ", index.offset,
          " index=", index.entryAddr(), " count=", count, " lastCount=", lastCount,
          " fapDelta=", fapDelta);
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
    from = allocatedCounterIndexes_.findClearBitInRange(from, endIndex);
    if (from == noFreeIndex || !heldForRestore_.bit(from)) return from;
  }
  return noFreeIndex;
}

bool EgressAclCountersHelper::holdsFreeCounter() const {
  for (U32 from = startIndex; from <= endIndex; ++from) {
    from = allocatedCounterIndexes_.findClearBitInRange(from, endIndex);
    if (from == noFreeIndex) return false;
    if (heldForRestore_.bit(from)) return true;
  }
  return false;
}

std::set<Kyt::AclKey> EgressAclCountersHelper::releaseRestoredCounters() {
  TRACE(9, "");
  heldForRestore_ = Jub::Bitmap(size);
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
      if (direction_ == Acl::AclDirection::out) removeEgressAclCounter(*counters, fapId);
      counters->fapCounterInfoDel(fapId);
    }
  }
}

void AradAclData::removeEgressAclCounter(RuleCounterInfo& counters, FapId fapId) {
  // The pool knows the FAP's type even when the chip status has already dropped the FAP.
  const auto pool = aacd_->egressAclCountersHelper(fapId);
  EgressAclPerRuleCrpsIndex index(pool->fapType());
  index.entryAddrIs(counters.fapCounterInfo(fapId)->crpsIndex.entryAddr());
  pool->freeCounter(index);
}

}  // namespace Hardware::Vorn::AradAcl
