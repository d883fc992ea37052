// QoS after a restart. Only the maps that ports select by number have records in the shadow; those
// selected by a policy id (of sub-interfaces, SVIs and routed ports that share their entries) are
// programmed anew with the ids that they had, after the entries that they wrote, which the start
// holds and the chips go on marking by until they are built.

#include <cstring>
#include <utility>

#include "common/AradAclCommonData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entrymgr/DbSm.h"
#include "entrymgr/EntryRequest.h"
#include "qos/AradQosClassAclData.h"
#include "qos/HeldPolicyIdEntries.h"
#include "qos/Policers.h"
#include "qos/QosHelperBase.h"
#include "shadow/HwShadow.h"
#include "shadow/restore/Records.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAclQos");

namespace Hardware::Vorn::AradAcl {
namespace {

Mox::Name nameOf(const AclInfo& record) {
  return {record.name, strnlen(record.name, sizeof record.name)};
}

/// A class ACL is named for its map and its key type.
Kyt::QosPolicyMapKey pmapKeyOf(const AclInfo& record, Qos::MapType mapType) {
  const Mox::Name name = nameOf(record);
  const auto direction = static_cast<Qos::Direction>(record.direction);
  for (AradAclKeyType keyType :
       {keyTypePkgv, keyTypePolicyId, keyTypePolicyIdSvi, keyTypePolicyIdVsi}) {
    const Mox::Name suffix = Mox::concat(keyType);
    if (!name.ends_with(suffix)) continue;
    return {name.substr(0, name.size() - suffix.size()), mapType, direction, suffix};
  }

  // The record has cut the name. Nothing will claim this one, so the map is programmed anew.
  ASSERT(name.size() == sizeof record.name - 1);
  return {Mox::concat(name, " ", record.uniqueId), mapType, direction, Mox::concat(keyTypePkgv)};
}

Kyt::AclKey aclKeyOf(const AclInfo& record, AclTypes type) {
  return {.name = nameOf(record),
          .type = aclKeyTypeOf(type),
          .direction = static_cast<Acl::AclDirection>(record.direction),
          .standard = record.standard != 0,
          .vlanId = Kyt::AclVlanIdOrNone(record.vlanId)};
}

U16 recordedEntries(const AradAclData& aad) {
  return aad.hwShadow()->aclInfoPtr(aad.aclInfoIndex())->numEntries;
}

/// Whether the configuration has put a QoS map on the port. Its entries may be waiting for a bank.
bool hasLiveQosMap(const QosHelperBase& helper, Wevin::IntfId port) {
  for (const auto& [qosKey, aad] : helper.aradAclQosData()) {
    const auto ii = aad->needsPtcProfile() ? aad->portInfo(port) : nullptr;
    if (ii && !ii->restoringFromHwShadow()) return true;
  }
  return false;
}

/// Takes a restored port off the ACL. One that has moved to another map keeps that map's number.
void dropRestoredPort(const QosHelperBase& helper, AradQosClassAclData& aad, const IntfInfo& ii) {
  FapInfo& fap = *ii.fap();
  // One that another map took under this one's number goes on selecting it, and finds the other's
  // entries, which the restore may not have copied yet, once these are erased, the last first.
  const bool numberStays = aad.numberShared(fap.fapId()) && fap.intfInfos() == 1;
  if (numberStays) {
    aad.copySharersToChip(fap.fapId());
    aad.eraseKeysFirst(fap.fapId());
  }
  const bool belongsToAnother =
      numberStays ||
      ii.portKeyGenVar(aad.direction()).portAclNum(aad.portKeyGenVarType()) != fap.aclNum();
  // The rules of a map that nothing has claimed were never compiled again. One whose restored
  // version an edit set aside has those of the new version.
  if (!aad.nofRules() && !aad.restoredVersionAside() && !aad.besideRestored()) {
    aad.nofRulesIs(recordedEntries(aad));
  }
  ASSERT_SUCCESS(aad.freeIntfEntries(ii.intf(), ii.intf(), belongsToAnother));
  ASSERT_SUCCESS(aad.releaseIntf(ii.intf(), ii.intf()));
  if (belongsToAnother) return;
  fap.removeIntfFromShadow(static_cast<U8>(ii.fapPortId()));
  if (!hasLiveQosMap(helper, ii.intf())) aad.programPtcProfile(ii.intf(), false);
}

void dropRestoredPorts(const QosHelperBase& helper, AradQosClassAclData& aad) {
  for (const auto& [fapId, fap] : aad.fapInfo()) {
    for (const auto& [fapPortId, ii] : fap->intfInfo()) {
      if (!ii->restoringFromHwShadow()) continue;
      TRACE(0, "   Removing ", ii->intf());
      dropRestoredPort(helper, aad, *ii);
    }
  }
}

}  // namespace

void QosHelperBase::holdPolicyIdEntries() {
  const auto held = Mox::make<HeldPolicyIdEntries>(
      aacd_, entryRequest_, entryReply(),
      [this](FapId fapId, AradTcam::Database db, U32 place, U32 nofEntries, bool beforeToo) {
        const auto manager = dbSm(db);
        return manager && manager->roomAfter(fapId, place, nofEntries, beforeToo);
      });
  held->hold(qosPolicyIdEntries(*aacd_), featureQos);
  if (held->empty()) return;
  aqcd_->heldPolicyIdEntries = held;
  aqcd_->policerManager()->keepsUnused = true;
}

std::map<FapId, std::set<U8>> QosHelperBase::eraseHeldPolicyIdEntries() {
  aacd_->qosPolicyIdBeforeStartDelAll();
  const auto held = std::exchange(aqcd_->heldPolicyIdEntries, nullptr);
  return held ? held->eraseRest() : std::map<FapId, std::set<U8>>();
}

void QosHelperBase::restoreAclInfo(U32 index) {
  TRACE(5);
  const auto recordIndex = static_cast<U16>(index);
  const AclInfo& record = *aacd_->hwShadow()->aclInfoPtr(recordIndex);
  const AclTypes type = U32{record.type};
  const auto feature = static_cast<AclFeature>(record.feature);
  const Kyt::AclKey aclKey = aclKeyOf(record, type);
  const AradAclQosKey qosKey{pmapKeyOf(record, pmapTypeFromAclFeature(feature)), type};
  ASSERT(!aradAclQosData(qosKey));
  TRACE(5, " Shadow index=", index, " aclInfoType ", type.value(), " aradAclType ",
        type.stringValue(), " aclType ", aclKey.type);

  const AadPtr aad = fileAradAclData(qosKey, aclKey, record.uniqueId, feature);
  if (aad->restoreFromHwShadow(recordIndex) == success) {
    return addQosPolicyAadStatus(qosKey, aad->aclProcessed());
  }
  TRACE(0, " aad restore failed: ", aclKey);
  aad->deleteHwShadowAclInfo();
  dropAradAclData(qosKey);
}

// All types go together, also one that the new version has no use for: they share a number. Where
// every one came back whole, the new version is written beside the restored one, as a live edit
// is; else the restored one goes first.
void QosHelperBase::cleanupOutdatedAclData(const PmapState& pmapState) {
  const auto buddies = pmapKeyAradAclData(pmapState.key());
  if (!buddies) return;
  std::vector<AadPtr> outdated;
  for (const auto& [qosKey, aad] : buddies->aradAclQosData()) {
    if (aad->aclVersion() != pmapState.version()) outdated.emplace_back(aad);
  }
  if (outdated.empty()) return;
  const bool beside = std::ranges::all_of(
      outdated, [&](const AadPtr& aad) { return aad->restoredEditable(pmapState.version()); });
  for (const AadPtr& aad : outdated) {
    if (beside) {
      TRACE(5, "restored aad ", aad->aradAclQosKey(), " has been modified. So write it beside");
      const bool setAside = aad->setRestoredVersionAside(pmapState.version());
      ASSERT(setAside);
      continue;
    }
    TRACE(0, "restored aad ", aad->aradAclQosKey(), " has been modified. So delete and recreate");
    cleanupAradQosClassAclData(aad);
  }
  // A class ACL that the new version has no rules for goes once the others have their new entries.
  if (beside) leftByEdit_.insert(pmapState.key());
}

void QosHelperBase::cleanupAradQosClassAclData(const AadPtr& hwAclData) {
  hwAclData->restoringFromHwShadowIs(false);
  dropRestoredPorts(*this, *hwAclData);
  hwAclData->dropRules();
  ASSERT_SUCCESS(hwAclData->releaseIntfs());
  ASSERT(!hwAclData->nofInterfaces());
  ASSERT(!hwAclData->nofFaps());
  hwAclData->deleteHwShadowAclInfo();
  dropAradAclData(hwAclData->aradAclQosKey());
}

void QosHelperBase::endRestoring(AradQosClassAclData& aad) {
  // A port range can have found a checker that it had to do without before, or the reverse.
  if (aad.nofRules() != recordedEntries(aad)) dropRestoredPorts(*this, aad);
  aad.restoringFromHwShadowIs(false);
}

void QosHelperBase::restoreAclInfoSecondPass() {
  TRACE(5);
  std::vector<AradAclQosKey> aside;
  for (const auto& [qosKey, aad] : aradAclQosData()) {
    if (aad->restoredVersionAside() || aad->besideRestored()) aside.push_back(qosKey);
    const U32 fapsBefore = aad->fapInfos();
    dropRestoredPorts(*this, *aad);
    // A FAP whose last port was the restored one takes its reading out of the map's status.
    if (aad->replayed() && aad->fapInfos() != fapsBefore) {
      publishParts(Kyt::servicePolicyKeyOf(qosKey.pmapKey));
    }
    if (!aad->nofFaps() && !aad->replayed()) {
      TRACE(0, " Removing aad ", aad->key());
      ASSERT_SUCCESS(aad->freeEntries());
      dropAradAclData(qosKey);
    } else if (const auto faps = installedFaps(*aad); !faps.empty()) {
      aad->restoreCounters(faps);
    }
  }
  // An answer can drop a class ACL that the new version has no rules for.
  for (const AradAclQosKey& key : aside) {
    if (const AadPtr aad = aradAclQosData(key)) aad->askBesideRestored(entryManagersOf(*this));
  }
  for (const AradAclQosKey& key : aside) {
    if (const AadPtr aad = aradAclQosData(key)) reportStatus(*aad);
    dropWhatEditsLeft(key.pmapKey, false);
  }
}

}  // namespace Hardware::Vorn::AradAcl
