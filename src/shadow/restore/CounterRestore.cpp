// Finding each rule's counter again. An ingress counter follows from the entry's place; an egress
// counter is named by the entry's action.

#include "acl/AclHelper.h"
#include "chip/cmdring/FapTcam.h"
#include "chip/cmdring/VornAclTcamIface.h"
#include "common/AradAclCommonData.h"
#include "compile/RuleCounters.h"
#include "compile/RuleInfo.h"
#include "compile/TcamHwAction.h"
#include "config/AclConfig.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entrymgr/EntryRequest.h"
#include "model/Constants.h"
#include "shadow/HwShadow.h"
#include "shadow/ShadowWriters.h"
#include "shadow/TcamImages.h"
#include "trace/Trace.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

using AradTcam::TcamAction;
using Fixed = TcamHwActionConstants;

// An ACL that has no configuration, by type or by name, answers true, so its rules keep the
// counters that their stored entries name.
bool countersEnabled(const AradAclData& aad) {
  const auto ofType = aad.aacd()->aclConfig()->config(aad.type());
  const auto config = ofType ? ofType->acl(aad.name()) : nullptr;
  if (!config) return true;
  TRACE(5, "countersEnabled is ", config->countersEnabled(), " for Acl ", aad.name());
  return config->countersEnabled();
}

/// A field of the entry's action as the shadow has it. No field straddles two action banks.
U32 storedField(const FapTcam& tcam, const AradTcam::TcamDbInfo& layout, const Entry& place,
                TcamAction field) {
  // The layout gives the field's lowest bit across all the action banks of the entry. Were a bank
  // to have 32 action bits, a field at bit 40 would lie in the second action bank of
  // `place.bankNo`, at bit 8 of its word.
  const AradTcam::ActionInfo bits = layout.action(field);
  const U8 bankBits = tcam.numActionBits();
  const U8 actionBank = place.bankNo * actionBanksPerBank + bits.actionLsb / bankBits;
  const U32 word = *tcam.shadowTcamActionPtr(actionBank, place.offset);
  return (word >> bits.actionLsb % bankBits) & ((1u << bits.width()) - 1);
}

// Looks the layout up by the ACL's database and the FAP. Both the layout and the FAP's TCAM are
// dereferenced here, so they must exist before this is called.
U32 storedField(const FapInfo& fap, const Entry& place, TcamAction field) {
  const auto layout = fap.aad()->aacd()->getDbInfo(fap.aad()->dbType(), fap.fapId());
  return storedField(*fap.fapTcam(), *layout, place, field);
}

/// Whether the ACE pointer names one of the pool's per-rule counters.
bool isPerRuleCounter(U32 acePtrIndex) {
  // The lower bound comes first because the subtraction is unsigned. The base pointer itself is
  // position 0 of the pool.
  return acePtrIndex >= Fixed::egActAclPerRuleBaseAcePtr &&
         acePtrIndex - Fixed::egActAclPerRuleBaseAcePtr < EgressAclCountersHelper::size;
}

// Ends in one of three ways: the entry names no per-rule counter and nothing changes, the rule
// gets its old counter back, or the counter returns to the pool because the configuration no
// longer wants it.
void restoreEgressCounter(const FapInfo& fap, const Entry& place, const RuleInfo& rule,
                          RuleCounterInfo& rci, EgressAclCountersHelper& pool) {
  const U32 acePtrIndex = storedField(fap, place, TcamAction::acePointer);
  const U32 profile = storedField(fap, place, TcamAction::counterProfile);
  TRACE(6, " ace-pointer index ", acePtrIndex, " counter profile ", profile);
  // The pointer is read as a counter only under this profile. `holdRestoredCounters` and
  // `takeKeptCounters` make the same test, so all three agree on which entries count.
  if (profile != Fixed::egActAceCounterProfile) return;
  // These two pointers are shared by rules without a counter of their own. Neither may reach the
  // pool, which deals in per-rule positions.
  if (acePtrIndex == Fixed::egActPermitAcePtr || acePtrIndex == Fixed::egActAclAggDropAcePtr) {
    TRACE(6, " Counter index is invalid or aggregate counter ");
    return;
  }

  constexpr U32 aclPerRuleStart = Fixed::egActAclPerRuleBaseAcePtr;
  // Past the shared pointers the index has to be in the per-rule range; below its start the
  // unsigned subtraction would wrap to a huge position.
  ASSERT(acePtrIndex >= aclPerRuleStart);
  EgressAclPerRuleCrpsIndex index(pool.fapType());
  index.bitmapIndexIs(acePtrIndex - aclPerRuleStart);

  // A deny rule counts whenever the ACL's counters are enabled. A permit rule also needs the pool
  // to allow counters for permit rules.
  if (countersEnabled(*fap.aad()) && (!rule.isPermit() || pool.permitRuleCountersEnabled())) {
    rci.addEgressCounter(fap.fapId(), index);
    return;
  }
  // The action is turned to a shared pointer as the position is freed. Otherwise the rule would go
  // on naming a position that the pool can give to another rule.
  updateCounterAction(*fap.aad(), *rule.action(),
                      rule.isPermit() ? Fixed::egActPermitAcePtr : Fixed::egActAclAggDropAcePtr);
  pool.freeCounter(index);
}

void restoreFapCounters(AradAclData& aad, const FapInfo& fap) {
  const auto& aacd = aad.aacd();
  const FapId fapId = fap.fapId();
  const auto feature = AradAclCommonData::counterFeatureFromDb(aad.dbType());
  const auto pool = aacd->egressAclCountersHelperIs(fapId, aacd->hwVornStatus()->fapType(fapId));
  // Places come in rule order, so that the rule number serves as the index below.
  const std::vector<Entry> places = placeRules(*fap.rep()->entries(), 0, aad.ruleInfos());

  for (const auto& [ruleNum, rule] : aad.ruleInfo()) {
    // The highest rule number goes under the ACL's drop rule id instead of its own: with four
    // rules, that is rule 3.
    const bool last = ruleNum + 1 == aad.ruleInfos();
    const auto rci = aad.ruleCounterInfoIs(last ? aad.dropRuleId() : rule->id(), aacd, feature);
    // A second call for the same FAP leaves a rule that has its counter as it is, so nothing is
    // added or freed twice.
    if (rci->fapCounterInfo(fapId)) continue;

    // `at` throws if the entries give fewer places than the ACL has rules.
    const Entry& place = places.at(ruleNum);
    if (CrpsCounters::isIngressCounterFeature(feature)) {
      // Bank and offset are the whole index, so the pool has no part in this branch.
      const IngressAclCrpsIndex index(place.offset, place.bankNo);
      TRACE(6, " Adding counter ", index.entryAddr(), " to fap ", fapId);
      FAST_TRACE(6, " Adding counter ", index.entryAddr(), " to fap ", fapId);
      rci->addIngressCounter(fapId, index);
    } else {
      ASSERT_AS("Failed(false) Unhandled counter featureId",
                CrpsCounters::isEgressCounterFeature(feature));
      restoreEgressCounter(fap, place, *rule, *rci, *pool);
    }
  }
}

}  // namespace

// Runs while the entries are being found again, before rules are matched to them. It therefore
// takes the entries and their number from the caller, and reads the actions from the shadow alone.
void AradAclData::holdRestoredCounters(FapId fapId, const Entries& entries, U32 nofEntries) const {
  if (!CrpsCounters::isEgressCounterFeature(AradAclCommonData::counterFeatureFromDb(dbType_)) ||
      !aacd_->activeFap(fapId)) {
    return;
  }
  const auto tcam = VornAclTcamIface::tcamIface()->getFapTcamByTcamType(fapId, INTERNAL_BANK);
  const auto layout = aacd_->getDbInfo(dbType_, fapId);
  if (!tcam || !layout) return;
  const auto pool = aacd_->egressAclCountersHelperIs(fapId, aacd_->hwVornStatus()->fapType(fapId));
  for (const Entry& place : placeRules(entries, 0, nofEntries)) {
    if (storedField(*tcam, *layout, place, TcamAction::counterProfile) !=
        Fixed::egActAceCounterProfile) {
      continue;
    }
    const U32 acePtrIndex = storedField(*tcam, *layout, place, TcamAction::acePointer);
    // Shared pointers are passed over; subtracting the base is valid only for a pointer in the
    // pool's range.
    if (!isPerRuleCounter(acePtrIndex)) continue;
    TRACE(6, " fap ", fapId, " holds ace-pointer index ", acePtrIndex, " for ", key_);
    pool->holdRestoredCounter(acePtrIndex - Fixed::egActAclPerRuleBaseAcePtr);
  }
}

// Sets in the pool the counters that the installed entries name, and remembers them by FAP until
// `giveKeptCounters` frees them. It reads the pointers from the shadow, so it must run before
// other actions overwrite them there.
void AradAclData::takeKeptCounters() {
  if (!CrpsCounters::isEgressCounterFeature(AradAclCommonData::counterFeatureFromDb(dbType_))) {
    return;
  }
  // The record's count describes the entries that are installed, which can differ from the number
  // of rules compiled since.
  const U32 nofEntries = hwShadow()->aclInfoPtr(aclInfoIndex_)->numEntries;
  for (const auto& [fapId, fap] : fapInfo()) {
    const auto pool = aacd_->egressAclCountersHelper(fapId);
    if (!pool || !fap->rep() || !fap->rep()->entries() || !fap->fapTcam()) continue;
    for (const Entry& place : placeRules(*fap->rep()->entries(), 0, nofEntries)) {
      if (storedField(*fap, place, TcamAction::counterProfile) != Fixed::egActAceCounterProfile) {
        continue;
      }
      const U32 acePtrIndex = storedField(*fap, place, TcamAction::acePointer);
      if (!isPerRuleCounter(acePtrIndex)) continue;
      EgressAclPerRuleCrpsIndex index(pool->fapType());
      index.bitmapIndexIs(acePtrIndex - Fixed::egActAclPerRuleBaseAcePtr);
      pool->setCounter(index);
      // The bare position is enough: `giveKeptCounters` builds the index again from it and the
      // pool's FAP type.
      keptCounters_[fapId].push_back(index.bitmapIndex());
    }
  }
}

void AradAclData::giveKeptCounters(FapId fapId) {
  const auto found = keptCounters_.find(fapId);
  if (found == keptCounters_.end()) return;
  // Without a pool there is nothing to free, but the list is still dropped below.
  if (const auto pool = aacd_->egressAclCountersHelper(fapId)) {
    for (U32 position : found->second) {
      EgressAclPerRuleCrpsIndex index(pool->fapType());
      index.bitmapIndexIs(position);
      pool->freeCounter(index);
    }
  }
  // Forgetting the list makes a second call do nothing, so no position is freed twice.
  keptCounters_.erase(found);
}

void AradAclData::restoreCounters(const SchanAccel::Fapmask& fapmask) {
  TRACE(5, " fapmask ", fapmask);
  FAST_TRACE(5, " fapmask ", fapmask);
  // An unshared ACL must have a VLAN.
  ASSERT(shared() || vlanId());
  for (FapId fapId : fapmask) {
    // A FAP whose entries are still to be installed gives its rules their counters as it
    // installs them. An interface that waits does not keep the FAP's entries from counting.
    const auto fap = fapInfo(fapId);
    if (!fap || fap->state() != entriesInstalled) {
      TRACE(6, " Skipping restoreCounters because Tcam entries are not installed on fap ", fapId);
      continue;
    }
    restoreFapCounters(*this, *fap);
  }
}

void AclHelper::releaseRestoredCounters() {
  TRACE(5);
  for (const auto& [fapId, pool] : aacd()->egressAclCountersHelper()) {
    // The rules kept have their counters back; the entries of the others are gone from the shadow.
    for (const Kyt::AclKey& key : pool->releaseRestoredCounters()) {
      // A key whose ACL has no data any more is passed over.
      if (const auto aad = aradAclData(key)) aad->giveOwnCounters(fapId);
    }
  }
}

}  // namespace Hardware::Vorn::AradAcl
