// The agent's one way to the counter engines' memory.

#include "common/AradAclCommonData.h"
#include "compile/RuleCounters.h"
#include "trace/Trace.h"
#include "vorn/Status.h"

namespace Hardware::Vorn::AradAcl {

// Binds each ACL feature to a counter source and reads or clears its counters through the accessor
// for that source. Features on the same source share one accessor, which is created by the first
// to need it and released with the last. Counters registered before their feature has memory wait
// in a list, and setup gives them a starting count once the accessor is in place. Until then reads
// return 0 and clears do nothing.
TRACE_FACILITY("VornAcl");

using CrpsCounters::CrpsSourceType;
using FlexCounters::FeatureId;

// Returns a reference, so the empty result has to be a static that outlives the call. A feature
// beyond the end of the table gets the same null pointer as one not set up, and callers need only
// test for null.
const Mox::Ptr<ShmemAccessor>& AradAclCommonData::counterAccessor(FeatureId featureId) const {
  static const Mox::Ptr<ShmemAccessor> none;
  const size_t index = Mox::number(featureId);
  return index < counterAccessors_.size() ? counterAccessors_[index] : none;
}

FeatureId AradAclCommonData::counterFeatureFromDb(AradTcam::Database dbType) {
  switch (dbType) {
    using enum AradTcam::Database;
    case dbEgressSystem:
    case dbIpEgressAcl:
      return FeatureId::egressIpv4Acl;
    case dbIp6EgressAcl:
    case dbIp6EgressSharedAcl:
      return FeatureId::egressIpv6Acl;
    case dbPdpIp:
    case dbPdpIp6:
    case dbPdpNonIp:
    case dbPdpMpls:
    case dbPdpTunnel:
      return FeatureId::pdp;
    // Any database not named above counts as ingress, including ones added to the enum later.
    default:
      return FeatureId::ingressAcl;
  }
}

void AradAclCommonData::setupAclCounterMem(const SourceAndFapType& srcAndFapType,
                                           FeatureId featureId) {
  TRACE(5, " ", featureId);
  const CrpsSourceType crpsSource = srcAndFapType.source;
  // Repeating a setup with the same source changes nothing. With a different source the old
  // binding goes first, because cleanup uses the recorded source to find which accessor to
  // release.
  if (aclCounterMemInitialized(featureId)) {
    if (aclCrpsSource(featureId) == crpsSource) {
      TRACE(7, " Ingress Acl already allocated to Crps", crpsSource);
      return;
    }
    TRACE(7, " Cleaning up old CrpsSource", aclCrpsSource(featureId));
    cleanupAclCounterMem(featureId);
  }
  if (featureId == FeatureId::pdp) ASSERT(pdpEnabled());
  ASSERT(crpsSource != CrpsCounters::notAllocated_);

  aclCrpsSourceIs(featureId, crpsSource);
  // Another feature may already have created the accessor for this source, in which case it is
  // shared.
  if (!shmemAccessor(crpsSource)) {
    shmemAccessorIs(crpsSource, Mox::make<ShmemAccessor>(counterEngineStatus(), crpsSource,
                                                         hwVornStatus()->maxFapsInSystem()));
  }
  aclCounterMemInitializedIs(featureId, true);
  counterAccessors_.at(Mox::number(featureId)) = shmemAccessor(crpsSource);
  // The reader looks up its accessor on construction, so the table entry must be filled before
  // this line.
  const CounterReader reader(*this, featureId);
  for (auto place = countersAwaitingMemory_.begin(); place != countersAwaitingMemory_.end();) {
    RuleCounterInfo& counters = **place;
    if (counters.featureId() != featureId) {
      ++place;
      continue;
    }
    for (FapCounterInfo& counter : counters.fapCounterInfo()) {
      // The starting count is the raw value, without subtracting the snapshot, so what the entry
      // already held is not taken for new hits.
      counter.lastCount = reader.read(counter.fapId, counter.crpsIndex, false);
      TRACE(8, " fapId=", counter.fapId, " index=", counter.crpsIndex.entryAddr(), " counts from ",
            counter.lastCount);
    }
    awaitingMemoryPlaces_.erase(&counters);
    place = countersAwaitingMemory_.erase(place);
  }
}

// The map holds each counter's position in the list, giving removal without a search. Adding a
// counter twice keeps its first place. Both containers hold bare addresses, so a waiting counter
// must be withdrawn before it is destroyed.
void AradAclCommonData::counterAwaitsMemoryIs(RuleCounterInfo& counters) {
  const auto [place, added] = awaitingMemoryPlaces_.try_emplace(&counters);
  if (!added) return;
  place->second = countersAwaitingMemory_.insert(countersAwaitingMemory_.end(), &counters);
}

void AradAclCommonData::counterAwaitsMemoryDel(const RuleCounterInfo& counters) {
  if (awaitingMemoryPlaces_.empty()) return;
  const auto place = awaitingMemoryPlaces_.find(&counters);
  if (place == awaitingMemoryPlaces_.end()) return;
  countersAwaitingMemory_.erase(place->second);
  awaitingMemoryPlaces_.erase(place);
}

void AradAclCommonData::cleanupAclCounterMem(FeatureId featureId) {
  TRACE(8, " ", featureId);
  if (!aclCounterMemInitialized(featureId)) {
    TRACE(8, " aclCrpsSource ", aclCrpsSource(featureId), " ", CrpsCounters::notAllocated_);
    ASSERT(aclCrpsSource(featureId) == CrpsCounters::notAllocated_);
    return;
  }
  aclCounterMemInitializedDel(featureId);
  counterAccessors_.at(Mox::number(featureId)) = nullptr;
  // The feature's own entry must go before the loop, or it would count as a remaining user. If
  // ingressAcl and pdp share a source, cleaning up ingressAcl finds pdp and returns; cleaning up
  // pdp then finds nobody and releases the accessor.
  const CrpsSourceType crpsSource = aclCrpsSourceDel(featureId);
  for (const auto& [otherFeature, otherSource] : aclCrpsSource()) {
    if (otherSource == crpsSource) return;
  }
  TRACE(8, " Cleaning up shmem as no other feature is using this crpsSource ", crpsSource);
  shmemAccessor(crpsSource)->cleanupCounterMem();
  shmemAccessorDel(crpsSource);
}

U64 AradAclCommonData::readCounter(FapId fapId, const CrpsIndex& index, FeatureId featureId,
                                   bool subtractSnapshot) const {
  return CounterReader(*this, featureId).read(fapId, index, subtractSnapshot);
}

AradAclCommonData::CounterReader::CounterReader(const AradAclCommonData& aacd, FeatureId featureId)
    : aacd_(aacd), featureId_(featureId), accessor_(aacd.counterAccessor(featureId)) {}

U64 AradAclCommonData::CounterReader::read(FapId fapId, const CrpsIndex& index,
                                           bool subtractSnapshot) const {
  TRACE(8, " fapId=", fapId, " index=", index.entryAddr(), " featureId=", featureId_);
  if (!accessor_) {
    TRACE(8, " Counter memory not initialized.");
    return 0;
  }
  const U64 count = accessor_->readCounter(fapId, index.entryAddr(), subtractSnapshot);
  if (!CrpsCounters::isEgressCounterFeature(featureId_) ||
      aacd_.hwVornStatus()->fapType(fapId) != FapType::arad) {
    return count;
  }
  // Arad spreads an egress counter over two entries.
  ASSERT_AS("( crpsIndex.offset() & 1 ) == CrpsCounters::enq()",
            (index.offset & 1) == CrpsCounters::enq());
  // The given index names the first entry of the pair and the next address holds the rest: entries
  // of 7 and 3 read as 10.
  return count + accessor_->readCounter(fapId, index.entryAddr() + 1, subtractSnapshot);
}

// The range is passed on as given; nothing here widens it for counters that span two entries.
void AradAclCommonData::clearCounters(const SchanAccel::Fapmask& fapmask, FeatureId featureId,
                                      const CrpsIndex& crpsIndex, U32 numIndices) {
  TRACE(8, " fapmask=", fapmask, " index=", crpsIndex.entryAddr(), " numIndices ", numIndices,
        " featureId=", featureId);
  if (const auto& accessor = counterAccessor(featureId)) {
    accessor->clearCounters(fapmask, crpsIndex.entryAddr(), numIndices);
  } else {
    TRACE(8, " Counter memory not initialized.");
  }
}

void AradAclCommonData::doCleanup() {
  TRACE(8, "");
  // The map's values are positions in this list, so the two are emptied together.
  countersAwaitingMemory_.clear();
  awaitingMemoryPlaces_.clear();
  for (FeatureId featureId : {FeatureId::ingressAcl, FeatureId::egressIpv4Acl,
                              FeatureId::egressIpv6Acl, FeatureId::pdp}) {
    // Features never set up pass through harmlessly, and a shared accessor is released on the last
    // feature using it.
    cleanupAclCounterMem(featureId);
  }
}

}  // namespace Hardware::Vorn::AradAcl
