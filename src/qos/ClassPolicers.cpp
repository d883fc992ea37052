// The policers of all classes of one class ACL: taking them, and writing them to the shadow and the
// chip.

#include "common/AradAclCommonData.h"
#include "entries/FapInfo.h"
#include "entrymgr/EntryRequest.h"
#include "qos/AradQosClassAclData.h"
#include "qos/Policers.h"
#include "shadow/HwShadow.h"
#include "shadow/MeterTables.h"
#include "trace/Trace.h"
#include "vorn/CmdRing.h"

TRACE_FACILITY("VornAclQosTypes");

namespace Hardware::Vorn::AradAcl {
namespace {

/// The entries of the first `count` rules, as far as the reply has any.
std::vector<Entry> entriesOfRules(const Reply* reply, U32 count) {
  std::vector<Entry> entries;
  if (!reply || !reply->entries()) return entries;
  for (const auto& [hash, block] : reply->entries()->entry()) {
    for (U16 i = 0; i < block->nofEntries() && entries.size() < count; ++i) {
      entries.push_back({block->bankNo(), static_cast<U16>(block->offset() + i)});
    }
  }
  return entries;
}

/// What installing or releasing one policer writes.
struct MeterWrite {
  PolicerIndex policer;
  Mox::Ptr<const PolicerProfile> profile;
  /// A release leaves the record to those who still use it.
  bool withRecord;
};

/// Whether another class ACL of the map still holds a use of the class's policer on the FAP: the
/// map's class ACLs share it, and its entries may still name it.
bool buddyHoldsPolicer(const AradQosClassAclData& aad, const AradQosPolicerClassData& aqpc,
                       FapId fapId, PolicerIndex policer) {
  for (const auto& [qosKey, buddy] : aad.aradAclBuddyData()->aradAclQosData()) {
    if (buddy == &aad) continue;
    const auto sameClass = buddy->aqpcData(aqpc.classDataKey());
    const auto info = sameClass ? sameClass->aqpcFapInfo(fapId) : nullptr;
    if (info && info->pp() && info->pp()->refCount() && info->basePolicerIndex() == policer) {
      return true;
    }
  }
  return false;
}

std::vector<MeterWrite> meterWrites(const AradQosClassAclData& aad, FapId fapId, bool update) {
  std::vector<MeterWrite> writes;
  std::map<U16, U32> released;
  for (const auto& [key, aqpc] : aad.aqpcData()) {
    const auto info = aqpc->aqpcFapInfo(fapId);
    if (!info || !aqpc->policerConfigured()) continue;
    const PolicerIndex policer = info->basePolicerIndex();
    if (!update && (policer == PolicerIndex::invalid || info->pp()->refCount() != 1)) continue;
    // The last of the class ACLs that share the policer clears its selection, once the entries of
    // all of them are erased.
    if (!update && buddyHoldsPolicer(aad, *aqpc, fapId, policer)) continue;
    ASSERT_AS("basePolicerIndex != PolicerIndex::invalid()", policer != PolicerIndex::invalid);

    const auto pfm = aqpc->aqcd()->policerManager()->policerFapManager(fapId);
    const auto pp = pfm ? pfm->policerProfile(info->pp()->ppi()) : nullptr;
    ASSERT(pp);
    writes.push_back({policer, pp, update || ++released[pp->ppi()] == pp->refCount()});
  }
  return writes;
}

}  // namespace

AradQosPolicerStatus AradQosClassAclData::allocPolicers(FapId fapId) {
  TRACE(5, " fapId ", fapId);
  AradQosPolicerStatus result = qosPolicerSuccess;
  for (const auto& [key, aqpc] : aqpcData()) {
    result = aqpc->allocPolicerProfile(fapId);
    aqpc->stateIs(result);
    if (result == qosPolicerFailure) break;
  }
  return result;
}

void AradQosClassAclData::freePolicers(FapId fapId) {
  TRACE(5, " fapId ", fapId);
  for (const auto& [key, aqpc] : aqpcData()) aqpc->freePolicerProfile(fapId);
}

void AradQosClassAclData::deletePolicerFapInfo(FapId fapId) {
  for (const auto& [key, aqpc] : aqpcData()) aqpc->aqpcFapInfoDel(fapId);
}

AradQosPolicerStatus AradQosClassAclData::restorePolicerInfo(FapId fapId) {
  TRACE(5, "Restore Policer Data for Fap", fapId);
  FAST_TRACE(5, "Restore Policer Data for Fap", fapId);
  const U32 numEntries = aacd()->hwShadow()->aclInfoPtr(aclInfoIndex())->numEntries;
  const std::vector<Entry> entries = entriesOfRules(fapInfo(fapId)->rep().ptr(), numEntries);
  const bool everyEntry = recordsEveryEntry();

  for (const auto& [key, aqpc] : aqpcData()) {
    const U32 first = aqpc->startRuleId();
    const U32 last = aqpc->endRuleId();
    if (last >= entries.size()) {
      TRACE(0, " no restored entry for rule ", last, " of class ", key, " on ", fapId);
      return qosPolicerFailure;
    }
    TRACE(5, " classs ", key, " policerConfigured ", aqpc->policerConfigured(), " startRuleId ",
          first, " tcamEntry ", entries[first], " nofRules ", numEntries);

    // The rebuilt pool has the key's record, unless the last run ended before it wrote the meter
    // tables or the FAP's clock has changed.
    const bool known = aqpc->aqpcFapInfo().contains(fapId);
    aqpc->stateIs(aqpc->allocPolicerProfile(fapId));
    if (aqpc->state() == qosPolicerFailure) return qosPolicerFailure;

    const auto info = aqpc->aqpcFapInfo(fapId);
    if (!known) info->baseCounterIndexIs(getCounterIndexFromAction(entries[first], fapId));
    if (!known && aqpc->policerConfigured()) {
      info->basePolicerIndexIs(getPolicerIndexFromAction(entries[first], fapId));
      TRACE(2, " basePolicerIndex ", info->basePolicerIndex(), " ppi ", info->pp()->ppi());
      FAST_TRACE(2, " basePolicerIndex ", info->basePolicerIndex(), " ppi ", info->pp()->ppi());
    }
    for (U32 rule = first; rule <= last; ++rule) {
      if (everyEntry || rule == first || rule == last) info->tcamEntryIs(rule, entries[rule]);
    }
  }
  return qosPolicerSuccess;
}

bool AradQosClassAclData::takesHeldPolicer(FapId fapId, const Reply& reply) const {
  const auto ring = aacd()->cmdRingStatus();
  const U64 completed = ring ? ring->completedVersion() : 0;
  if (!ring || !aqcd_->holdsPolicers(fapId, completed)) return false;
  const std::vector<Entry> entries = entriesOfRules(&reply, nofRules());
  for (const auto& [key, aqpc] : aqpcData()) {
    if (!aqpc->policerConfigured() || aqpc->startRuleId() >= entries.size()) continue;
    const PolicerIndex policer = policerAt(*aqpc, fapId, entries[aqpc->startRuleId()]);
    if (policer == PolicerIndex::invalid || !aqcd_->policerHeld(fapId, policer, completed))
      continue;
    TRACE(5, " ", aradAclQosKey(), " waits for the ring to let policer ", policer, " go on fap ",
          fapId);
    return true;
  }
  return false;
}

VornAclStatus AradQosClassAclData::updateHwShadowPolicerEntries(const SchanAccel::Fapmask& cmdmask,
                                                                const FapPortInfo&, bool update) {
  const FapId fapId = *cmdmask.begin();
  MeterTables tables(*aacd(), fapId);
  for (const auto& [policer, profile, withRecord] : meterWrites(*this, fapId, update)) {
    // The record comes first, so that a restart never finds a selection without its profile.
    if (update) tables.profileIs(profile->ppi(), profile->ppk());
    tables.selectionIs(policer, update ? profile->ppi() : PolicerProfileIndex(0));
    aqcd()->selectionWritten(fapId, policer);
    if (!update && withRecord) tables.profileDel(profile->ppi());
    TRACE(2, " entry ", policer / ShadowFormat::policersPerMapEntry, " field ",
          policer % ShadowFormat::policersPerMapEntry, " fapId ", fapId);
    TRACE(8, " ", profile->ppk());
  }
  return success;
}

VornAclStatus AradQosClassAclData::updateHwPolicerEntries(const SchanAccel::Fapmask& cmdmask,
                                                          const FapPortInfo&, bool update) {
  const FapId fapId = *cmdmask.begin();
  const MeterTables tables(*aacd(), fapId);
  const auto ring = aacd()->cmdRingConfig();
  for (const auto& [policer, profile, withRecord] : meterWrites(*this, fapId, update)) {
    tables.copySelection(policer);
    if (withRecord) tables.copyProfile(profile->ppi());
    // The entries that named the policer were erased before its selection was cleared.
    if (!update && ring) aqcd()->policerReleased(fapId, policer, ring->enqueueVersion());
  }
  return success;
}

VornAclStatus AradQosClassAclData::updateHwPolicer(const SchanAccel::Fapmask& cmdmask,
                                                   const FapPortInfo& fapPortInfo, bool update) {
  VornAclStatus sas = updateHwShadowPolicerEntries(cmdmask, fapPortInfo, update);
  if (sas != success) {
    TRACE(0, "UpdateHwShadowPolicerEntries failed");
    return sas;
  }
  sas = updateHwPolicerEntries(cmdmask, fapPortInfo, update);
  if (sas != success) TRACE(0, "UpdateHwPolicerEntries failed");
  return sas;
}

}  // namespace Hardware::Vorn::AradAcl
