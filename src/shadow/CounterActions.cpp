// Which counter a rule's entry counts in.

#include <set>

#include "common/AradAclCommonData.h"
#include "compile/RuleCounters.h"
#include "compile/RuleInfo.h"
#include "compile/TcamHwAction.h"
#include "config/AclConfig.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entrymgr/EntryRequest.h"
#include "model/Constants.h"
#include "shadow/ShadowWriters.h"
#include "shadow/TcamImages.h"
#include "trace/Trace.h"
#include "vorn/Status.h"

// Chooses the hardware counter for a rule's TCAM entry and writes it into the rule's action. On
// ingress the counter follows from the entry's place. On egress offerCounter asks the FAP's pool
// what is possible, chooseEgressCounter settles on a pointer and records a newly taken counter,
// and updateCounterAction fills in the action. Counters are recorded per rule and FAP, so the
// several entries of one rule can share one. giveOwnCounters repeats the egress path for an
// installed ACL whose rules had to use the shared counter.
TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

using Pointers = TcamHwActionConstants;

// Doubles as a marker: updateCounterAction compares the pointer with this value to choose the
// invalid counter profile, so no pointer that is to count may equal it.
constexpr U16 noCounter = Pointers::egActPermitAcePtr;
/// Shared by the egress rules that count but have no counter of their own.
constexpr U16 bucketCounter = Pointers::egActAclAggDropAcePtr;

// Position 7 in the pool becomes the base pointer plus 7.
U16 acePointer(const EgressAclPerRuleCrpsIndex& index) {
  return static_cast<U16>(Pointers::egActAclPerRuleBaseAcePtr + index.bitmapIndex());
}

/// What the configuration and the FAP's pool allow an egress rule.
struct EgressCounterOffer {
  // While this is false the other fields keep their defaults, and index names no free position.
  bool canAllocateCounter = false;
  /// The pool is full.
  bool aggregateCounter = false;
  /// Only for the positions that a restore holds.
  bool heldForRestore = false;
  /// Otherwise a position that is free, and not taken yet.
  EgressAclPerRuleCrpsIndex index;
};

// Only makes the offer. The position is recorded later, by chooseEgressCounter.
EgressCounterOffer offerCounter(const AradAclData& acl, const RuleInfo& rule,
                                const EgressAclCountersHelper& pool) {
  EgressCounterOffer offer{.index = EgressAclPerRuleCrpsIndex(pool.fapType())};
  const auto config = acl.aacd()->aclConfig()->acl(acl.type(), acl.name());
  // An ACL without a configuration is treated as having its counters enabled.
  if (config && !config->countersEnabled()) {
    TRACE(6, " countersEnabled is ", config->countersEnabled(), " for Acl ", acl.name());
    return offer;
  }
  // Deny rules pass here whatever the pool says about permit rules.
  if (rule.isPermit() && !pool.permitRuleCountersEnabled()) return offer;

  offer.canAllocateCounter = true;
  const U32 freeCounterIndex = pool.getFreeCounterIndex();
  if (freeCounterIndex == EgressAclCountersHelper::noFreeIndex) {
    TRACE(6, " Counter resources for individual egress ACL rules are full. Point this ACL rule to ",
          "bucket counter having ace-ptr index ", bucketCounter);
    offer.aggregateCounter = true;
    offer.heldForRestore = pool.holdsFreeCounter();
  } else {
    offer.index.bitmapIndexIs(freeCounterIndex);
    TRACE(6, " Add egress ACL counter for fapId ", pool.fapId(), " ace-ptr index ",
          acePointer(offer.index), " freeCounterIndex ", freeCounterIndex);
  }
  return offer;
}

// Returns the ACE pointer for one entry. A rule that may not count gets noCounter if it permits
// and the shared counter if it denies. A rule that already holds a counter on this FAP reuses it
// unless it is a fragment rule; otherwise a free one is recorded for a shared ACL. The offer is
// taken by value because its index is replaced on reuse.
U16 chooseEgressCounter(const AradAclData& acl, const RuleInfo& rule, RuleCounterInfo& counters,
                        FapId fapId, EgressCounterOffer offer) {
  const U16 uncounted = rule.isPermit() ? noCounter : bucketCounter;
  // The ports of an ACL that is not shared keep no counters.
  const bool keepsCounters = acl.isFapEntriesShared();

  if (const FapCounterInfo* held = keepsCounters ? counters.fapCounterInfo(fapId) : nullptr) {
    ASSERT(offer.canAllocateCounter);
    if (rule.fragRule()) {
      TRACE(6, " Fragment rule is not allocated a hardware counter");
      return uncounted;
    }
    const U32 address = held->crpsIndex.entryAddr();
    TRACE(6, " L4 port range expanded rule counter index ", address);
    // The address includes the index's base, which has to come off to get a position: with base
    // 100, address 107 gives 7.
    offer.index = EgressAclPerRuleCrpsIndex(offer.index.fapType, address - offer.index.base);
  } else if (!offer.canAllocateCounter) {
    return uncounted;
  } else if (keepsCounters && !offer.aggregateCounter) {
    counters.addEgressCounter(fapId, offer.index);
  }
  // A full pool wins over a held counter, so a further entry of a rule that has its own counter
  // can still land in the shared one.
  return offer.aggregateCounter ? bucketCounter : acePointer(offer.index);
}

}  // namespace

// Ingress actions need one counter field. Egress actions need a pointer and a profile, which have
// to agree, so both are set here together.
void updateCounterAction(const AradAclData& aad, TcamHwAction& action, U16 counter) {
  using AradTcam::TcamAction;
  if (aad.direction() == Acl::AclDirection::in) {
    action.fieldIs(TcamAction::counter, counter);
    return;
  }
  action.fieldIs(TcamAction::acePointer, counter);
  action.fieldIs(TcamAction::counterProfile, counter == noCounter
                                                 ? Pointers::egActInvalidCounterProfile
                                                 : Pointers::egActAceCounterProfile);
}

void AradAclData::updateCounterActionIngress(U32 ruleId, FapId fapId, U32 offset, U32 bank) {
  const FlexCounters::FeatureId featureId = AradAclCommonData::counterFeatureFromDb(dbType_);
  ASSERT(CrpsCounters::isIngressCounterFeature(featureId));
  const auto rule = ruleInfo(ruleId);
  ASSERT(rule);
  const auto counters = ruleCounterInfoIs(rule->id(), aacd_, featureId);

  IngressAclCrpsIndex index(offset, bank);
  TRACE(6, " Add ingress ACL counter for fapId ", fapId, " counter index ", index.offset);
  if (isFapEntriesShared()) {
    const FapCounterInfo* held = counters->fapCounterInfo(fapId);
    // The first entry on a FAP records its index and later entries of the rule take it over: if
    // the first has index 10, the one at 11 counts in 10 too. A later entry of a fragment rule
    // keeps the index of its own place.
    if (!held) {
      counters->addIngressCounter(fapId, index);
    } else if (!rule->fragRule()) {
      index = IngressAclCrpsIndex(held->crpsIndex.offset);
      TRACE(6, " L4 port range expanded rule counter index ", index.offset);
    }
  }
  updateCounterAction(*this, *rule->action(), static_cast<U16>(index.offset));
}

void AradAclData::updateCounterActionEgress(U32 ruleId, FapId fapId) {
  TRACE(5, " ruleId ", ruleId, " fapId ", fapId);
  const FlexCounters::FeatureId featureId = AradAclCommonData::counterFeatureFromDb(dbType_);
  ASSERT(CrpsCounters::isEgressCounterFeature(featureId));
  const auto rule = ruleInfo(ruleId);
  ASSERT(rule);
  const auto counters = ruleCounterInfoIs(rule->id(), aacd_, featureId);

  const FapType fapType = aacd_->hwVornStatus()->fapType(fapId);
  ASSERT(fapType == FapType::arad || fapType == FapType::jericho);
  const auto pool = aacd_->egressAclCountersHelper(fapId);
  ASSERT(pool);
  // Permit rules can have counters on the other chip but not on Arad, and the pool has to agree
  // with the FAP's type.
  ASSERT(pool->permitRuleCountersEnabled() == (fapType != FapType::arad));

  const EgressCounterOffer offer = offerCounter(*this, *rule, *pool);
  TRACE(6, " rule->fragRule(): ", rule->fragRule(), " rule->isPermit(): ", rule->isPermit(),
        " egressPermitAclCountersEnabled: ", pool->permitRuleCountersEnabled(),
        " canAllocateCounter: ", offer.canAllocateCounter,
        " aggregateCounter: ", offer.aggregateCounter);
  // Tells the pool which ACL went without while a restore holds positions. An ACL that is not
  // shared is left out, since giveOwnCounters does nothing for it.
  if (offer.heldForRestore && isFapEntriesShared()) pool->counterHeldFrom(key_);
  updateCounterAction(*this, *rule->action(),
                      chooseEgressCounter(*this, *rule, *counters, fapId, offer));
}

// Moves the rules of an installed ACL from the shared counter to their own, entry by entry, until
// the pool is full. Rules that held a counter before the call are passed over, so repeating the
// call does not hand them a second one.
void AradAclData::giveOwnCounters(FapId fapId) {
  const FlexCounters::FeatureId featureId = AradAclCommonData::counterFeatureFromDb(dbType_);
  const auto fap = fapInfo(fapId);
  const auto pool = aacd_->egressAclCountersHelper(fapId);
  // The FAP's entries are tested here because placeRules below dereferences them.
  if (!CrpsCounters::isEgressCounterFeature(featureId) || !isFapEntriesShared() || !fap ||
      !fap->rep() || !fap->rep()->entries() || !pool) {
    return;
  }
  // Only entries whose actions the shadow holds; an install in flight copies them from there.
  const AclInfoState state = shadowState(fapId);
  if (state != acl_installed && state != deleting_hw) return;

  TcamImages images(*aacd_, fapId, dbType_);
  const TcamCopier copier(*aacd_, fapId, dbType_, this);
  const auto layout = aacd_->dbInfoForMany(dbType_, fapId);
  const std::vector<Entry> places = placeRules(*fap->rep()->entries(), 0, ruleInfos());
  // A rule that may count and has no counter on the FAP was written with the shared one, and so
  // were the further entries of a rule whose port ranges took several.
  std::set<Acl::UniqueId> given;
  for (U32 ruleId = 0; ruleId < places.size(); ++ruleId) {
    const auto rule = ruleInfo(ruleId);
    ASSERT(rule);
    if (rule->fragRule()) continue;
    const auto counters = ruleCounterInfoIs(rule->id(), aacd_, featureId);
    const EgressCounterOffer offer = offerCounter(*this, *rule, *pool);
    // Goes on to the next rule, because a permit rule may be barred from counting while a later
    // deny rule is not.
    if (!offer.canAllocateCounter) continue;
    if (counters->fapCounterInfo(fapId)) {
      // Rules 4 and 5 may be two entries with one id. Rule 4 takes a counter and puts the id into
      // the set; rule 5 then finds a counter held and is rewritten to use it. An id that holds a
      // counter but is not in the set had it before this call.
      if (!given.contains(rule->id())) continue;
    } else if (offer.aggregateCounter) {
      TRACE(6, " The pool of fap ", fapId, " is full; ", key_, " keeps the shared counter");
      return;
    } else {
      given.insert(rule->id());
    }
    const auto action = rule->action();
    // The order matters: the action is completed before buildAction encodes it, and the image is
    // changed before the copier is told to copy that one entry.
    updateCounterAction(*this, *action, chooseEgressCounter(*this, *rule, *counters, fapId, offer));
    action->dbIs(dbType_);
    updateDropAction(fapId, action);
    const Entry& entry = places[ruleId];
    TRACE(6, " fap ", fapId, " rule ", ruleId, " of ", key_, " counts on its own now");
    images.actionIs(entry, action->buildAction(aacd_, fapId, layout).words());
    copier.copyActions(*Mox::make<EntryBlock>(entry.bankNo, entry.offset, 1), /*last=*/false);
  }
}

}  // namespace Hardware::Vorn::AradAcl
