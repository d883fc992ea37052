/*
 * Turns the rates and bursts of a policy-map class into a meter profile key, and shares out each
 * FAP's limited profile records among classes with equal keys. A class asks the manager, which
 * goes to the FAP's pool; the pool finds a record by key or takes one from its free stack. Each
 * use is counted twice, in the pool's record and in the class's own copy, so a class gives back no
 * more than it took. When the pool drops a record, the class also clears it from the meter tables
 * if need be. Released policers are listed separately, with the ring version that must pass before
 * they are free.
 */
#include "qos/Policers.h"

#include <algorithm>

#include "agent/LogMessages.h"
#include "chip/cmdring/MeterEncodings.h"
#include "common/AradAclCommonData.h"
#include "mox/PtrText.h"
#include "shadow/MeterTables.h"
#include "trace/Trace.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAclQosTypes");

namespace Hardware::Vorn::AradAcl {

PolicerProfileKey policerProfileKey(const PolicerData& policer, U32 clockKhz) {
  // The encodings want Hz: 500000 kHz becomes 500000000. The product has to fit in 32 bits, which
  // holds up to 4294967 kHz.
  const U32 clock = clockKhz ? clockKhz * 1000 : meterClockHz;
  const RateCode cir = meterProfileRateToResExpMntOptimized(static_cast<U32>(policer.cir), clock);
  const BurstCode cbs = meterProfileBurstToExpMnt(policer.cbs);
  PolicerProfileKey key{.cirRevExp = static_cast<U32>(cir.revExp),
                        .cirMant = cir.mnt,
                        .cirExp = cir.exp,
                        .cbsMant = cbs.mnt,
                        .cbsExp = cbs.exp,
                        .eirMant = 1,
                        .maxEirMant = 1,
                        .resetEir = 1};
  // The key so far is that of a single-rate policer. The excess burst is not looked at, so two
  // policers that differ only in ebs get equal keys and share a record.
  if (policer.eir == 0) return key;

  const RateCode eir = meterProfileRateToResExpMntOptimized(static_cast<U32>(policer.eir), clock);
  const BurstCode ebs = meterProfileBurstToExpMnt(policer.ebs);
  key.eirRevExp = eir.revExp;
  key.eirMant = eir.mnt;
  key.eirExp = eir.exp;
  key.ebsMant = ebs.mnt;
  key.ebsExp = ebs.exp;
  // The upper limit of the excess rate comes from constants and not from the policer, so it is the
  // same in all two-rate keys.
  key.maxEirMant = maxRateMnt;
  key.maxEirExp = maxRateExp;
  key.resetEir = 0;
  return key;
}

// What the QoS helper shares

void AradQosCommonData::policerReleased(FapId fapId, PolicerIndex policer, U64 version) {
  TRACE(5, " policer ", policer, " on fap ", fapId, " until the ring passes ", version);
  // The same policer may be listed more than once; it then stays held until the highest of its
  // versions has passed.
  releasedPolicers_.push_back({fapId, policer, version});
}

// Looks at both lists, as old entries can still name a policer after a release or after an edit.
// An entry of version 7 holds it while the ring has completed 6, and no longer at 7.
bool AradQosCommonData::policerHeld(FapId fapId, PolicerIndex policer, U64 completedVersion) const {
  const auto holds = [&](const StaleSelection& one) {
    return one.fapId == fapId && one.policer == policer && one.version > completedVersion;
  };
  return std::ranges::any_of(releasedPolicers_, holds) ||
         std::ranges::any_of(staleSelections, holds);
}

bool AradQosCommonData::holdsPolicers(FapId fapId, U64 completedVersion) const {
  const auto holds = [&](const StaleSelection& one) {
    return one.fapId == fapId && one.version > completedVersion;
  };
  return std::ranges::any_of(releasedPolicers_, holds) ||
         std::ranges::any_of(staleSelections, holds);
}

void AradQosCommonData::ringPassed(U64 completedVersion) {
  // Drops just the entries that policerHeld would ignore at this version, so its answers stay the
  // same. The stale selections are left alone: they still have to be cleared, and forgetting them
  // here would lose that work.
  std::erase_if(releasedPolicers_,
                [&](const StaleSelection& one) { return one.version <= completedVersion; });
}

// The pool of one FAP

PolicerProfileIndex PolicerFapManager::policerProfileIndex(const PolicerProfileKey& key) const {
  const PolicerProfileIndex* ppi = policerProfileIndex_.find(key);
  return ppi ? *ppi : PolicerProfileIndex(PolicerProfileIndex::invalid);
}

// Enters the record under its key and under its index. If the key was filed before, the index now
// found by the key is the new one.
void PolicerFapManager::fileProfile(const PolicerProfileKey& key, PolicerProfileIndex ppi) {
  policerProfileIndex_.set(key, ppi);
  policerProfileIs(ppi, Mox::make<PolicerProfile>(key, ppi));
}

void PolicerFapManager::fillFreeStack() {
  freeProfile_.clear();
  // Counts down so that the lowest free index is pushed last and taken first. As the lower bound
  // is above 0, the unsigned counter ends the loop before it could wrap.
  for (U16 ppi = PolicerProfileIndex::max; ppi >= firstQosProfile; --ppi) {
    if (!policerProfile().contains(ppi)) freeProfile_.push_back(ppi);
  }
}

// The record is filed without a use; the caller has to count the first one.
PolicerProfileIndex PolicerFapManager::takeFreeProfile(const PolicerProfileKey& key) {
  if (freeProfile_.empty()) return PolicerProfileIndex::invalid;
  const PolicerProfileIndex ppi = freeProfile_.back();
  freeProfile_.pop_back();
  fileProfile(key, ppi);
  return ppi;
}

void PolicerFapManager::returnProfile(PolicerProfileIndex ppi) {
  // The record is taken out first but kept by this pointer, since its key is needed to clean up
  // the index.
  const auto pp = policerProfileDel(ppi);
  // A shadow can hold one key in two records, of which only one is then found by the key.
  if (policerProfileIndex(pp->ppk()) == ppi) policerProfileIndex_.take(pp->ppk());
  freeProfile_.push_back(ppi);
}

// All pools

PolicerProfileIndex PolicerManager::allocPolicerProfileIndex(const PolicerProfileKey& key,
                                                             FapId fapId) {
  TRACE(5, " fapId ", fapId, " key ", key);
  auto pfm = policerFapManager(fapId);
  if (!pfm) {
    pfm = policerFapManagerIs(fapId);
    // A new pool has an empty stack and would look exhausted, so it is filled before the first
    // record is taken.
    pfm->fillFreeStack();
  }
  PolicerProfileIndex ppi = pfm->policerProfileIndex(key);
  // A free record is used up only when no filed one has the key. In both cases the use is counted
  // below; a failure counts nothing.
  if (ppi == PolicerProfileIndex::invalid) ppi = pfm->takeFreeProfile(key);
  if (ppi != PolicerProfileIndex::invalid) pfm->policerProfile(ppi)->refCountInc();
  return ppi;
}

void PolicerManager::freePolicerProfileIndex(FapId fapId, PolicerProfileIndex ppi) {
  TRACE(5, " fapId ", fapId, " ppi ", ppi);
  ASSERT_AS("ppi != PolicerProfileIndex::invalid()", ppi != PolicerProfileIndex::invalid);
  const auto pfm = policerFapManager(fapId);
  ASSERT(pfm);
  const auto pp = pfm->policerProfile(ppi);
  ASSERT(pp);
  ASSERT_AS("pp->ppk().cirMant() || pp->ppk().cbsMant() || pp->ppk().eirMant()",
            pp->ppk().cirMant || pp->ppk().cbsMant || pp->ppk().eirMant);
  pp->refCountDec();
  // A record kept without uses remains filed under its key, so a class with an equal key can still
  // pick it up.
  if (pp->refCount() == 0 && !keepsUnused) pfm->returnProfile(ppi);
}

// One class

AradQosPolicerClassData::AradQosPolicerClassData(Kyt::QosClassDataKey classDataKey, U32 startRuleId,
                                                 const PolicerData& policerData,
                                                 Mox::Ptr<AradQosCommonData> aqcd,
                                                 Mox::Ptr<AradAclCommonData> aacd,
                                                 bool policerConfigured)
    : startRuleId_(startRuleId),
      classDataKey_(std::move(classDataKey)),
      policerData_(policerData),
      aqcd_(std::move(aqcd)),
      aacd_(std::move(aacd)),
      policerConfigured_(policerConfigured) {}

// Changes nothing in the class; each new value is only checked against the one it was built with.
void AradQosPolicerClassData::reinstantiate(U32 startRuleId, const PolicerData& policerData,
                                            const Mox::Ptr<AradQosCommonData>& aqcd,
                                            const Mox::Ptr<AradAclCommonData>& aacd,
                                            bool policerConfigured) {
  Mox::checkReinstantiation("startRuleId", startRuleId, startRuleId_);
  Mox::checkReinstantiation("policerData", policerData, policerData_);
  Mox::checkReinstantiation("aqcd", aqcd, aqcd_);
  Mox::checkReinstantiation("aacd", aacd, aacd_);
  Mox::checkReinstantiation("policerConfigured", policerConfigured, policerConfigured_);
}

// The key depends on the FAP's core clock, so one policer can have different keys on FAPs of
// different speed.
PolicerProfileKey AradQosPolicerClassData::getPolicerProfileKeyForFapType(FapId fapId) const {
  return policerProfileKey(policerData_, aacd_->hwVornStatus()->coreClockFreqKhz(fapId));
}

AradQosPolicerStatus AradQosPolicerClassData::allocPolicerProfile(FapId fapId) {
  TRACE(5, " fapId ", fapId);
  Mox::Ptr<PolicerProfile> copy;
  if (policerConfigured_) {
    const PolicerProfileKey key = getPolicerProfileKeyForFapType(fapId);
    const PolicerProfileIndex ppi = aqcd_->policerManager()->allocPolicerProfileIndex(key, fapId);
    // Leaves before a record for the FAP is made, so a first allocation that fails leaves none
    // behind.
    if (ppi == PolicerProfileIndex::invalid) {
      TRACE(0, " Profile index allocation on ", fapId, " failed for profile key ", key);
      FAST_TRACE(0, " Profile index allocation on ", fapId);
      Mox::log(QOS_POLICY_POLICER_RESOURCE_FULL, classDataKey_.cmapName,
               classDataKey_.pmapKey.pmapName, "fap ", fapId);
      return qosPolicerFailure;
    }
    copy = Mox::make<PolicerProfile>(key, ppi);
  }

  if (!aqpcFapInfo().contains(fapId)) {
    aqpcFapInfoIs(fapId, Mox::make<AradQosPolicerClassFapInfo>(fapId, copy));
  }
  // Comes after the record is made, because a class without a policer still needs a place for its
  // counter and entries. Its profile is null there, so the count below must not be reached.
  if (!policerConfigured_) return qosPolicerIgnore;
  // Counts the use in the class's copy, next to the one the pool has counted. If two classes with
  // equal keys allocate once each, the pool's record stands at 2 and each copy at 1.
  aqpcFapInfo(fapId)->pp()->refCountInc();
  return qosPolicerSuccess;
}

void AradQosPolicerClassData::freePolicerProfile(FapId fapId) {
  TRACE(5, " fapId ", fapId);
  const auto info = aqpcFapInfo(fapId);
  // A failed FAP is released once per interface, also for restored ones that never took a use.
  if (!info || !policerConfigured_ || info->pp()->refCount() == 0) return;
  const PolicerProfileIndex ppi = info->pp()->ppi();
  const auto pool = aqcd_->policerManager();
  pool->freePolicerProfileIndex(fapId, ppi);
  info->pp()->refCountDec();
  // If the pool still has the record, another class uses it or it is being kept, and its contents
  // in the meter tables must stay.
  if (pool->policerFapManager(fapId)->policerProfile(ppi)) return;

  // The release of the policers clears the record with its last selection. A user whose entries
  // never came selected nothing, though an earlier user of the record has written it.
  MeterTables tables(*aacd_, fapId);
  if (tables.profileCleared(ppi)) return;
  // Deletes before copying, so that the copy carries the cleared record.
  tables.profileDel(ppi);
  tables.copyProfile(ppi);
}

// Compares the count for the span from the first rule's entry to the last one's with the number of
// rules. A class that starts at rule 4 with 3 rules ends at rule 6, and the count must be 3.
// Without a record for the FAP the answer is false.
bool AradQosPolicerClassData::contiguousTcamEntries(FapId fapId) const {
  TRACE(5, " fapId ", fapId);
  const auto info = aqpcFapInfo(fapId);
  return info && aacd_->numTcamEntries(fapId, info->tcamEntry(startRuleId_),
                                       info->tcamEntry(endRuleId())) == numRules_;
}

}  // namespace Hardware::Vorn::AradAcl
