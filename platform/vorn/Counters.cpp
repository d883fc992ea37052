/*
 * Turns counter positions into entry addresses of the counter engines, and reads or clears the
 * counts there. The index types check an offset before they store it. The accessor looks its
 * memory up on each call and keeps no pointer to it.
 */
#include "vorn/Counters.h"

namespace Hardware::Vorn {

namespace CrpsCounters {

using FlexCounters::FeatureId;

bool isIngressCounterFeature(FeatureId featureId) {
  return featureId == FeatureId::ingressAcl || featureId == FeatureId::egressIpv6Acl ||
         featureId == FeatureId::pdp;
}

bool isEgressCounterFeature(FeatureId featureId) { return featureId == FeatureId::egressIpv4Acl; }

U32 egressEntryRangeBase(EgressEntryType type) {
  constexpr U32 firstAceCounter = 8192;
  constexpr U32 firstPerRuleAcePointer = 128;
  ASSERT(type == EgressEntryType::aclPerRule);
  // Doubled because every counter takes two entries in this numbering: 2 * (8192 + 128) = 16640.
  return 2 * (firstAceCounter + firstPerRuleAcePointer);
}

S32 systemEgressCounterCompensation(const Status&) {
  // No chip here sends internal headers through the egress counters.
  return 0;
}

U32 counterCompensationHwValue(S32 compensation, U32 width) {
  ASSERT(width < 32);
  // Keeps the low `width` bits: -4 in 8 bits becomes 0xfc.
  return static_cast<U32>(compensation) & ((1u << width) - 1);
}

}  // namespace CrpsCounters

IngressAclCrpsIndex::IngressAclCrpsIndex(U32 offsetInBank, U32 bank) {
  // The limit lets an offset run past one bank's 2048 entries. Offset 5 in bank 2 gives 4096 + 5 =
  // 4101.
  if (offsetInBank > maxOffset) {
    Mox::throwRangeException("IngressAclCrpsIndex::offset < 0 or > 0x7fff not allowed");
  }
  offset = bank * entriesPerBank + offsetInBank;
}

EgressAclPerRuleCrpsIndex::EgressAclPerRuleCrpsIndex(FapType fapType, U32 offsetInRange)
    : fapType(fapType) {
  ASSERT(fapType == FapType::arad || fapType == FapType::jericho);
  const U32 rangeBase = egressEntryRangeBase(CrpsCounters::EgressEntryType::aclPerRule);
  // Rescales the two-entry base to the entries that a counter takes on this type: 16640 on Arad,
  // 8320 on Jericho.
  base = rangeBase / 2 * entriesPerCounter();
  offsetIs(offsetInRange);
}

void EgressAclPerRuleCrpsIndex::offsetIs(U32 offsetInRange) {
  if (offsetInRange > maxOffset) {
    Mox::throwRangeException(
        "EgressAclPerRuleCrpsIndex::offset < 0 or > "
        "Vorn::CrpsCounters::egressAclPerRuleRange::maxEntry not allowed");
  }
  offset = offsetInRange;
}

Mox::Ptr<CounterMemory> ShmemAccessor::memory(FapId fapId) const {
  // Null after the cleanup or for a FAP out of range; a read then gives 0 and a clear skips the
  // FAP.
  return status_ && fapId < maxFaps_ ? status_->counterMemory(source_) : nullptr;
}

U64 ShmemAccessor::readCounter(FapId fapId, U32 entryAddr, bool) const {
  const auto counters = memory(fapId);
  return counters ? counters->count(fapId, entryAddr) : 0;
}

void ShmemAccessor::clearCounters(const SchanAccel::Fapmask& fapmask, U32 firstEntryAddr,
                                  U32 entries) {
  for (FapId fapId : fapmask) {
    if (const auto counters = memory(fapId)) counters->clear(fapId, firstEntryAddr, entries);
  }
}

}  // namespace Hardware::Vorn
