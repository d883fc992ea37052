// What the QoS helper does with the meter tables as a whole: their restore, and their checks.

#include <algorithm>
#include <map>
#include <set>

#include "chip/cmdring/MeterEncodings.h"
#include "common/AradAclCommonData.h"
#include "mox/Registry.h"
#include "qos/AradQosClassAclData.h"
#include "qos/Policers.h"
#include "qos/QosHelperBase.h"
#include "shadow/HwShadow.h"
#include "shadow/MeterTables.h"
#include "shadow/TableCopies.h"
#include "trace/Trace.h"

// Rebuilds the per-FAP pools of meter profiles from the hardware shadow, later erases the entries
// that no class holds, and checks the shadow against the classes' data. The shadow has two tables
// per FAP: a map in which each policer selects a profile index, and the profiles themselves. The
// restore files the selected profiles in the pools. The release then relies on those pools, and on
// the policers held by current and retired classes, to decide what stays. The checks only read,
// and are registered as operations by name.
TRACE_FACILITY("VornAclQos");

namespace Hardware::Vorn::AradAcl {
namespace {

using ShadowFormat::meterProfiles, ShadowFormat::policerMapEntries,
    ShadowFormat::policersPerMapEntry;

// Map entries below this group are left alone by the restore and the release, though two of the
// checks do read them.
constexpr U16 firstQosGroup = firstQosPolicer / policersPerMapEntry;

// Compares with a value-initialized Record; a count of zero yields true.
template <class Record>
bool allZero(const Record* records, U32 count = 1) {
  return std::all_of(records, records + count, [](const Record& one) { return one == Record{}; });
}

const Mox::OperationRegistration operations[] = {
    {"verifyPolicerHwShadow", &QosHelperBase::verifyPolicerHwShadow},
    {"verifyPolicerHwShadowCleared", &QosHelperBase::verifyPolicerHwShadowCleared},
    {"verifyPolicerHwShadowForStaleEntries", &QosHelperBase::verifyPolicerHwShadowForStaleEntries},
};

}  // namespace

// The key takes the excess rate, not the peak: cir 10 and pir 25 give eir 15. A pir of 0 means no
// excess rate, while pbs is still passed on as ebs. A nonzero pir must not be below cir, as the
// subtraction is unsigned.
PolicerProfileKey QosHelperBase::getProfileKey(U64 cir, U32 cbs, U64 pir, U32 pbs, U32 clockKhz) {
  return policerProfileKey({.cir = cir, .cbs = cbs, .eir = pir ? pir - cir : 0, .ebs = pbs},
                           clockKhz);
}

PolicerProfileKey QosHelperBase::profileKey(U64 rate, Qos::RateUnit rateUnit, U32 burst,
                                            Qos::BurstUnit burstUnit) {
  return meterProfileRateBurstToKey(rate, rateUnit, burst, burstUnit);
}

void QosHelperBase::updateFreeProfilesFromHwShadow() {
  TRACE(5);
  FAST_TRACE(5);
  const HwShadow& shadow = *aacd()->hwShadow();
  const auto manager = aqcd()->policerManager();
  for (U32 fap = 0; fap < shadow.maxFapsInSystem(); ++fap) {
    const MeterTables tables(*aacd(), fap);
    for (U32 group = firstQosGroup; group < policerMapEntries; ++group) {
      // An all-zero map entry selects nothing, so its slots need no decoding.
      if (allZero(shadow.policerToProfileMapPtr(fap, group))) continue;
      for (U32 slot = 0; slot < policersPerMapEntry; ++slot) {
        // Policers are numbered through the groups: with 4 per entry, group 10 and slot 3 would be
        // policer 43.
        const PolicerProfileIndex ppi = tables.selection(group * policersPerMapEntry + slot);
        // Index 0 stands for no selection. Several policers may select one profile, so the same
        // index can be filed more than once.
        if (ppi != 0) manager->policerFapManagerIs(fap)->fileProfile(tables.profile(ppi), ppi);
      }
    }
    // Filling waits until the FAP's selections have all been filed, so that the profiles in use
    // are known first. A FAP without a pool is skipped.
    if (const auto pfm = manager->policerFapManager(fap)) pfm->fillFreeStack();
  }
}

// Works in three steps: return unreferenced profiles to their pools, collect the policers that
// classes still hold, then erase from each FAP's shadow what neither covers.
void QosHelperBase::releaseUnclaimedPolicers() {
  TRACE(5);
  // The held entries have been erased.
  aqcd()->policerManager()->keepsUnused = false;
  // Must come before the erasing below, which spares each profile still present in its pool.
  releaseUnclaimedProfiles();
  // Base policer indexes still in use, by FAP.
  std::map<U16, std::set<U16>> held;
  const auto hold = [&](const AradQosPolicerClassData& aqpc) {
    if (!aqpc.policerConfigured()) return;
    for (const auto& [fapId, info] : aqpc.aqpcFapInfo()) {
      if (info->basePolicerIndex() != PolicerIndex::invalid) {
        held[fapId.value()].insert(info->basePolicerIndex());
      }
    }
  };
  for (const auto& [qosKey, aad] : aradAclQosData()) {
    for (const auto& [classKey, aqpc] : aad->aqpcData()) hold(*aqpc);
    // An edit's old entries select theirs until they are erased.
    for (const auto& aqpc : aad->retiredClasses()) hold(*aqpc);
  }
  const HwShadow& shadow = *aacd()->hwShadow();
  for (U16 fap = 0; fap < shadow.maxFapsInSystem(); ++fap) {
    const auto pfm = aqcd()->policerManager()->policerFapManager(fap);
    MeterTables tables(*aacd(), fap);
    bool erased = false;
    // A FAP without a pool had no selection when the start rebuilt the pools, and has made none.
    static_assert(firstQosPolicer % policersPerMapEntry == 0);
    for (U32 policer = firstQosPolicer; pfm && policer < policerMapEntries * policersPerMapEntry;
         ++policer) {
      const PolicerIndex index(static_cast<U16>(policer));
      // Skips a cleared group whole: with 4 per entry, policer 40 becomes 43 and the loop's
      // increment moves on to 44.
      if (policer % policersPerMapEntry == 0 && tables.groupCleared(index)) {
        policer += policersPerMapEntry - 1;
        continue;
      }
      if (tables.selection(index) == 0 || held[fap].contains(index)) continue;
      // Selections are cleared ahead of the profile pass, so an unclaimed policer no longer points
      // at a profile erased there.
      tables.selectionIs(index, PolicerProfileIndex(0));
      erased = true;
    }
    // Without a pool nothing claims a profile, so each one from firstQosProfile up that is not yet
    // clear is erased.
    for (U32 profile = firstQosProfile; profile < meterProfiles; ++profile) {
      const PolicerProfileIndex index(static_cast<U16>(profile));
      if (tables.profileCleared(index) || (pfm && pfm->policerProfile(index))) continue;
      tables.profileDel(index);
      erased = true;
    }
    // The shadow is corrected for inactive FAPs too, but the hardware is written only for active
    // ones, once per FAP and only after a change.
    if (erased && aacd()->activeFap(fap)) {
      TableCopies::updateHwPolicerProfileEntries(*aacd(), SchanAccel::Fapmask::of(fap));
    }
  }
}

// Profiles with a reference count above zero stay in the pool, which is what protects them in the
// caller's profile pass.
void QosHelperBase::releaseUnclaimedProfiles() {
  for (const auto& [fapId, pfm] : aqcd()->policerManager()->policerFapManager()) {
    for (const auto& [ppi, pp] : pfm->policerProfile()) {
      if (pp->refCount() == 0) pfm->returnProfile(ppi);
    }
  }
}

// Follows each class's policer to its selected profile in the shadow and compares that with the
// key computed from the class. A mismatch is traced and the walk goes on, so one run reports them
// all. Retired classes are not compared.
bool QosHelperBase::verifyPolicerHwShadow() const {
  TRACE(5);
  bool result = true;
  for (const auto& [qosKey, aad] : aradAclQosData()) {
    for (FapId fapId : aad->fapInfo().keys()) {
      const MeterTables tables(*aacd(), fapId);
      for (const auto& [classKey, aqpc] : aad->aqpcData()) {
        // A class whose entries are pending or were refused has no policer yet.
        const auto info = aqpc->aqpcFapInfo(fapId);
        if (!info || info->basePolicerIndex() == PolicerIndex::invalid) continue;

        const PolicerProfileKey key = aqpc->getPolicerProfileKeyForFapType(fapId);
        const PolicerProfileIndex ppi = tables.selection(info->basePolicerIndex());
        if (tables.profileMatches(ppi, key)) continue;
        result = false;
        TRACE(0, "Profile hwShadow not matching for AradAclQosData: ", qosKey, " in the fap ",
              fapId, " for the class ", classKey, " with the policer ", key,
              " allocated the basePolicerIndex ", info->basePolicerIndex(),
              " and the profile index ", ppi);
      }
    }
  }
  return result;
}

// Covers both tables from index 0, so entries below the QoS ranges must be zero as well. Stops at
// the first FAP that differs.
bool QosHelperBase::verifyPolicerHwShadowCleared() const {
  TRACE(5);
  const HwShadow& shadow = *aacd()->hwShadow();
  for (U32 fap = 0; fap < shadow.maxFapsInSystem(); ++fap) {
    if (!allZero(shadow.policerToProfileMapPtr(fap, 0), policerMapEntries)) {
      TRACE(0, "PolicerToProfile HwShadow not matching for fap", fap);
      return false;
    }
    if (!allZero(shadow.profileInfoPtr(fap, 0), meterProfiles)) {
      TRACE(0, "ProfileInfo HwShadow not matching for fap", fap);
      return false;
    }
  }
  return true;
}

// Samples only the first FAP and first class of the key. False also means there was nothing to
// sample; a class with no policer configured passes without a look at the shadow.
bool QosHelperBase::verifyPolicerHwShadowForStaleEntries(const AradAclQosKey& key) const {
  TRACE(5);
  const auto aad = aradAclQosData(key);
  if (!aad || aad->fapInfos() == 0 || aad->aqpcDatas() == 0) return false;
  const FapId fapId = aad->fapInfo().begin()->key;
  const auto aqpc = aad->aqpcData().begin()->value;
  if (!aqpc->policerConfigured()) return true;
  const auto info = aqpc->aqpcFapInfo(fapId);
  if (!info) return false;

  // With 4 policers per entry, base policer 43 would lie in group 10.
  const U32 ownGroup = info->basePolicerIndex() / policersPerMapEntry;
  const HwShadow& shadow = *aacd()->hwShadow();
  for (U32 group = 0; group < policerMapEntries; ++group) {
    // The class's own group is exempt and its content is not examined; any other nonzero group on
    // this FAP, even one belonging to another key, fails the check.
    if (group != ownGroup && !allZero(shadow.policerToProfileMapPtr(fapId, group))) return false;
  }
  return true;
}

}  // namespace Hardware::Vorn::AradAcl
