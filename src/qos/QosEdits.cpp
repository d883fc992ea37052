// A map's edit written beside its old version. Both versions are selected the same way (by the
// port's number or the interface's policy id), and the chip takes the first entry that matches, so
// the new entries go after the last old one: a packet that an old entry matches keeps its old
// marking and policer until that entry is erased, last first, and one that none matches gets the
// new version's at once. The new classes' policers are numbered after the places of their own
// entries, so they never meet the old ones, and a new rate takes a profile of its own while the
// old one is still selected. The old selections and profiles go once the old entries have gone.

#include "common/AradAclCommonData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/SviInfo.h"
#include "qos/AradQosClassAclData.h"
#include "qos/HeldPolicyIdEntries.h"
#include "qos/Policers.h"
#include "qos/QosHelperBase.h"
#include "shadow/MeterTables.h"
#include "trace/Trace.h"
#include "vorn/CmdRing.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAclQosTypes");

namespace Hardware::Vorn::AradAcl {
namespace {

/// Each interface on a FAP is one use of the class ACL's policers there.
U32 usesOnFap(const FapInfo& fap) {
  U32 uses = fap.sviInfos();
  for (const auto& [fapPortId, ii] : fap.intfInfo()) uses += ii->logicalIntfs();
  return uses;
}

}  // namespace

bool AradQosClassAclData::oldVersionSettable() const {
  if (!editableBeside() || !replayed() || !retiredClasses_.empty()) return false;
  for (const auto& [fapId, fap] : fapInfo()) {
    for (const auto& [key, aqpc] : aqpcData()) {
      const auto info = aqpc->aqpcFapInfo(fapId);
      if (!info || (aqpc->policerConfigured() && !info->pp())) return false;
    }
  }
  return true;
}

bool AradQosClassAclData::setOldVersionAside(U64 newVersion) {
  if (!oldVersionSettable() || !beginEditBeside(newVersion)) return false;
  for (const auto& [key, aqpc] : aqpcData()) retiredClasses_.push_back(aqpc);
  aqpcDataDelAll();
  classByStart_.clear();
  numAclRulesIs(0);
  asksBeside_ = true;
  return true;
}

bool AradQosClassAclData::writesActionsAhead(FapId fapId) const {
  if (AradAclData::writesActionsAhead(fapId)) return true;
  const auto& held = aqcd_->heldPolicyIdEntries;
  return held && isUsingPolicyId() && held->holdsOn(fapId, entryDb(fapId));
}

bool AradQosClassAclData::setRestoredVersionAside(U64 newVersion) {
  if (!beginRestoredEdit(newVersion)) return false;
  asksBeside_ = true;
  restoredVersionAside_ = true;
  return true;
}

void AradQosClassAclData::askBesideRestored(const EntryManagers& managers) {
  if (!std::exchange(restoredVersionAside_, false) || !asksBeside_ || !nofRules()) return;
  askBeside(managers);
}

void AradQosClassAclData::askBeside(const EntryManagers& managers) {
  TRACE(5, " ", aradAclQosKey(), " asks for ", nofRules(), " entries beside its old ones");
  asksBeside_ = false;
  for (const auto& [fapId, fap] : fapInfo()) {
    for (U32 use = usesOnFap(*fap); use; --use) {
      if (allocPolicers(fapId) != qosPolicerFailure) continue;
      // As for a port that finds no profile: the FAP fails, and the old entries go with it.
      fap->retireOldVersion();
      stateOnFapIs(fapId, entriesAllocFailed);
      freeResources(fapId);
      break;
    }
  }
  // Without room for both on some FAP, the old entries make way first, as a take-down would.
  if (!fitsBeside(managers, nofRules())) retireOldVersions();
  for (const auto& [fapId, fap] : fapInfo()) {
    if (fap->state() != entriesAllocFailed) fap->allocEntries(nofRules());
  }
}

bool AradQosClassAclData::policerNamed(FapId fapId, PolicerIndex policer) const {
  const auto names = [&](const Mox::Ptr<AradQosPolicerClassData>& aqpc) {
    const auto info = aqpc->aqpcFapInfo(fapId);
    return info && aqpc->policerConfigured() && info->basePolicerIndex() == policer;
  };
  if (std::ranges::any_of(retiredClasses_, names)) return true;
  for (const auto& [key, aqpc] : aqpcData()) {
    if (names(aqpc)) return true;
  }
  return false;
}

bool AradQosClassAclData::policerNamedByBuddy(FapId fapId, PolicerIndex policer) const {
  for (const auto& [qosKey, buddy] : aradAclBuddyData()->aradAclQosData()) {
    if (buddy->policerNamed(fapId, policer)) return true;
  }
  return false;
}

void AradQosClassAclData::releaseRetiredActions(FapId fapId) {
  if (retiredClasses_.empty()) return;
  TRACE(5, " ", aradAclQosKey(), " fap ", fapId);
  const auto pool = aqcd_->policerManager();
  MeterTables tables(*aacd(), fapId);
  for (const auto& aqpc : retiredClasses_) {
    const auto info = aqpc->aqpcFapInfo(fapId);
    if (!info) continue;
    aqpc->aqpcFapInfoDel(fapId);
    if (!aqpc->policerConfigured() || !info->pp()) continue;
    // A class that the map's other class ACLs share has one policer, which the last of them clears.
    const PolicerIndex policer = info->basePolicerIndex();
    if (policer != PolicerIndex::invalid && !policerNamedByBuddy(fapId, policer)) {
      aqcd_->staleSelections.push_back({fapId, policer, aacd()->cmdRingConfig()->enqueueVersion()});
    }
    const PolicerProfileIndex ppi = info->pp()->ppi();
    for (; info->pp()->refCount(); info->pp()->refCountDec()) {
      pool->freePolicerProfileIndex(fapId, ppi);
    }
    const auto onFap = pool->policerFapManager(fapId);
    if ((onFap && onFap->policerProfile(ppi)) || tables.profileCleared(ppi)) continue;
    tables.profileDel(ppi);
    tables.copyProfile(ppi);
  }
  std::erase_if(retiredClasses_, [](const auto& aqpc) { return !aqpc->aqpcFapInfos(); });
}

bool AradQosClassAclData::buddyOn(Wevin::IntfId portIntf, Wevin::IntfId logicalIntf) const {
  for (const auto& [qosKey, buddy] : aradAclBuddyData()->aradAclQosData()) {
    if (buddy == this) continue;
    if (Wevin::VlanIntfId::isVlanIntfId(portIntf)) {
      if (buddy->activeSvi(Wevin::VlanIntfId::vlanId(portIntf))) return true;
      continue;
    }
    // A restored port that is still to be claimed selects the number until the restore ends.
    const auto ii = buddy->portInfo(portIntf);
    if (ii && (ii->logicalIntf(logicalIntf) || ii->restoringFromHwShadow())) return true;
  }
  return false;
}

// The helper's side

bool QosHelperBase::beginEditBeside(const PmapState& pmapState, U32 version) {
  const auto buddies = pmapKeyAradAclData(pmapState.key());
  if (!buddies || !buddies->aradAclQosDatas()) return false;
  for (const auto& [qosKey, aad] : buddies->aradAclQosData()) {
    if (!aad->oldVersionSettable()) return false;
  }
  TRACE(5, " ", pmapState.key(), " is written beside its old version");
  for (const auto& [qosKey, aad] : buddies->aradAclQosData()) {
    const bool setAside = aad->setOldVersionAside(version);
    ASSERT(setAside);
  }
  return true;
}

bool QosHelperBase::movesBeside(const Qos::IntfPairKey& pair, const Kyt::QosPolicyMapKey& from,
                                const Kyt::QosPolicyMapKey& to) const {
  const auto byNumber = [](const Kyt::QosPolicyMapKey& key) {
    return key.pmapType == Qos::mapQos_ && keyTypeOf(key) == keyTypePkgv;
  };
  if (!byNumber(from) || !byNumber(to) || Wevin::VlanIntfId::isVlanIntfId(pair.intf)) return false;
  const auto mapping = aacd_->intfMapping(pair.intf);
  const auto buddies = pmapKeyAradAclData(to);
  if (!mapping || !buddies || !buddies->aradAclQosDatas()) return false;
  for (const auto& [qosKey, aad] : buddies->aradAclQosData()) {
    const auto fap = aad->fapInfo(mapping->fapId());
    if (!aad->nofRules() || aad->asksBeside() || !fap || fap->state() != entriesInstalled ||
        !fap->aclNum() || fap->awaitsNumber() || fap->sharingState() == sharingFailed ||
        fap->restoringFromHwShadow() || fap->retiringReq() || fap->retiringRep()) {
      return false;
    }
  }
  return true;
}

void QosHelperBase::ringCompleted(U64 version) {
  auto& stale = aqcd_->staleSelections;
  if (stale.empty() || stale.front().version > version) return;
  std::vector<AradQosCommonData::StaleSelection> due;
  std::erase_if(stale, [&](const auto& one) {
    if (one.version > version) return false;
    due.push_back(one);
    return true;
  });
  for (const auto& [fapId, policer, enqueued] : due) {
    if (!aacd_->activeFap(fapId)) continue;
    MeterTables tables(*aacd_, fapId);
    tables.selectionIs(policer, PolicerProfileIndex(0));
    tables.copySelection(policer);
  }
}

void QosHelperBase::endEditBeside(const PmapState& pmapState) {
  leftByEdit_.insert(pmapState.key());
  dropWhatEditsLeft(pmapState.key(), false);
}

// A class ACL that the new version has no rules for goes once the others have their new entries:
// until then its old entries may mark what the new version marks by another class ACL, as the
// VLAN data marks IPv6 by class-default on the `qos` profile.
void QosHelperBase::dropWhatEditsLeft(const Kyt::QosPolicyMapKey& pmapKey, bool now) {
  if (!leftByEdit_.contains(pmapKey)) return;
  const auto buddies = pmapKeyAradAclData(pmapKey);
  if (!buddies) {
    leftByEdit_.erase(pmapKey);
    return;
  }
  std::vector<AradAclQosKey> unused;
  for (const auto& [qosKey, aad] : buddies->aradAclQosData()) {
    if (aad->asksBeside() && !aad->nofRules()) {
      unused.push_back(qosKey);
    } else if (!now &&
               (aad->asksBeside() || aad->editUnderWay() || aad->aclProcessed() == pending)) {
      return;
    }
  }
  leftByEdit_.erase(pmapKey);
  for (const AradAclQosKey& key : unused) {
    TRACE(5, " ", key, " has no rules in the new version");
    const AadPtr aad = aradAclQosData(key);
    cleanupAclData(key);
    // Its old entries were erased as retired ones, which leaves the record to the new version.
    aad->deleteHwShadowAclInfo();
  }
  // A take-down reports for itself.
  if (!unused.empty() && !now) updateQosHwStatus(pmapKey);
}

}  // namespace Hardware::Vorn::AradAcl
