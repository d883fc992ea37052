// The first pass of the restore rebuilds what the shadow records, before the engines replay the
// configuration. It marks all that it rebuilds as restored.

#include <algorithm>
#include <map>

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "common/AradAclCommonData.h"
#include "common/Ipv4EgressAclLabelAllocator.h"
#include "compile/L4OpsTable.h"
#include "entries/AradAclData.h"
#include "entrymgr/DbSm.h"
#include "mirroring/MirroringFeatures.h"
#include "mirroring/MirroringHelper.h"
#include "mox/Registry.h"
#include "port/AclMlagHelper.h"
#include "qos/HeldPolicyIdEntries.h"
#include "qos/QosHelperBase.h"
#include "shadow/HwShadow.h"
#include "shadow/KestrumInfo.h"
#include "shadow/RestartTestSupport.h"
#include "shadow/restore/Leftovers.h"
#include "shadow/restore/Records.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

using AradTcam::Database;

/// As the ACL was installed. The configuration may have changed while the agent was down.
bool wasShared(const AclInfo& record, Database db) {
  if (!record.vlanId) return true;
  if (db == AradTcam::dbIpEgressAcl) return record.ipv4EgAclLabel != 0;
  return db == AradTcam::dbIp6EgressSharedAcl || db == AradTcam::dbIpSubIntfAcl ||
         db == AradTcam::dbIp6SubIntfAcl;
}

/// While one unshared router ACL replaces another, the entries of both have the VLAN as their
/// owner. They cannot be told apart, so both are taken off every FAP that they have in common.
void dropAmbiguousRacls(const AradAclCommonData& aacd) {
  HwShadow& shadow = *aacd.hwShadow();
  std::map<std::pair<Database, U16>, std::vector<U16>> recordsByOwner;
  for (U16 index = 1; index <= shadow.lastAcl(); ++index) {
    const AclInfo& record = *shadow.aclInfoPtr(index);
    if (!record.uniqueId || featureOf(record) != featureAcl) continue;
    const Database db = getVornTcamDbType(keyOf(record));
    if (!wasShared(record, db)) recordsByOwner[{db, record.vlanId}].push_back(index);
  }

  for (const auto& [owner, indexes] : recordsByOwner) {
    for (U16 fap = 0; indexes.size() > 1 && fap < shadow.maxFapsInSystem(); ++fap) {
      const auto onFap = [&](U16 index) {
        return shadow.aclInfoPtr(index)->aclState[fap] != aclinfo_init;
      };
      if (std::count_if(indexes.begin(), indexes.end(), onFap) < 2) continue;
      for (U16 index : indexes) {
        const AclInfo& record = *shadow.aclInfoPtr(index);
        recordUnfinishedInstall(aacd, keyOf(record), fap, record.aclState[fap]);
        shadow.aclInfoAclStateIs(fap, index, aclinfo_init);
      }
    }
  }
}

void restorePlainAcl(AclHelper& helper, U16 index) {
  AradAclCommonData& aacd = *helper.aacd();
  const AclInfo& record = *aacd.hwShadow()->aclInfoPtr(index);
  const Kyt::AclKey key = keyOf(record);
  if (helper.aradAclData(key)) {
    // Two long names were cut to the same. The replay installs both ACLs anew.
    const AclInfo unused{};
    aacd.hwShadow()->aclInfoIs(index, &unused);
    return;
  }

  const Database db = getVornTcamDbType(key);
  const auto aad = helper.aradAclDataIs(key, record.uniqueId, db, helper.entryRequest(), &aacd,
                                        wasShared(record, db), featureAcl);
  if (aad->restoreFromHwShadow(index) != success) {
    TRACE(0, " aad restore failed: ", key);
    aad->deleteHwShadowAclInfo();
    helper.aradAclDataDel(key);
  } else if (aad->egressIpSharedRacl()) {
    aad->ipv4EgAclLabelIs(record.ipv4EgAclLabel);
    aacd.ipv4EgAclLabelAllocator()->labelsAllocatedIs(record.ipv4EgAclLabel, true);
  } else if (aad->isUnsharedRacl()) {
    aacd.addAclDataToVlan(aad, key.vlanId, {});
  }
}

/// The list of free records is not in the shadow.
void recountRecords(AradAclCommonData& aacd) {
  HwShadow& shadow = *aacd.hwShadow();
  U32 inUse = 0;
  for (U16 index = 1; index <= shadow.lastAcl(); ++index) {
    if (shadow.aclInfoPtr(index)->uniqueId) {
      ++inUse;
    } else {
      aacd.shadowFreeIndexIs(index, true);
    }
  }
  shadow.numAclsIs(inUse);
}

/// The egress IPv6 ACLs of ports have no record: the chips go on filtering by their entries until
/// they are built again (`AradAclData::heldEntriesFor`).
void holdEgressIp6Entries(AradAclCommonData& aacd, const AclHelper& helper) {
  const auto held = Mox::make<HeldPolicyIdEntries>(
      Mox::Ptr<AradAclCommonData>(&aacd), helper.entryRequest(), helper.entryReply(),
      [&helper](FapId fapId, AradTcam::Database db, U32 place, U32 nofEntries, bool beforeToo) {
        const auto manager = helper.dbSm(db);
        return manager && manager->roomAfter(fapId, place, nofEntries, beforeToo);
      },
      [&helper](FapId fapId, AradTcam::Database db, U32 nofEntries) {
        const auto manager = helper.dbSm(db);
        return manager && manager->roomWithFreeBanks(fapId, nofEntries);
      });
  held->hold(egressIp6AclEntries(aacd), featureAcl);
  aacd.heldEgressIp6Entries = held->empty() ? nullptr : held;
}

}  // namespace

VornAclStatus AradAclSm::restoreAclInfo() {
  TRACE(5);
  const auto shadow = aacd()->hwShadow();
  if (!shadow) {
    TRACE(0, "Hardware shadow does not exist");
    return failure;
  }
  const U32 lastAcl = shadow->lastAcl();
  if (shadow->numAcls() > lastAcl || lastAcl >= ShadowFormat::maxAclInfos) {
    TRACE(0, "invalid hardware shadow contents. Resetting");
    TRACE(0, "numAcls ", shadow->numAcls(), " lastacl ", lastAcl, " magic ", shadow->magic());
    shadow->clearAllMemoryContents(tcamGrantStatus());
    shadow->reusedIs(false);
    aacd()->clearIpv4EgAclLabelKelboState();
    updateHwShadowL3FloodPortPmfProfile();
    return success;
  }

  TRACE(5, "   hwShadow numAcls ", shadow->numAcls(), " lastAcl ", lastAcl);
  restoreL4Ops();
  banksUsed(true);
  dropAmbiguousRacls(*aacd());
  mirroringHelper_->restoreUdfs();
  for (U16 index = 1; index <= lastAcl; ++index) {
    const AclFeature feature = featureOf(*shadow->aclInfoPtr(index));
    if (feature == featureAcl) restorePlainAcl(*aclHelper(), index);
    if (feature == featureQos || (feature == featurePdp && aacd()->pdpEnabled())) {
      qosHelper_->restoreAclInfo(index);
    }
    if (findMirroringFeature(feature)) mirroringHelper_->restoreAclInfo(index);
  }
  recountRecords(*aacd());
  qosHelper_->noteRestoredSharedNumbers();
  // The meter tables stay until the maps have been claimed and built again
  // (`releaseUnclaimedPolicers`).
  qosHelper_->updateFreeProfilesFromHwShadow();

  aacd()->clearTcamSharingRequests();
  holdEgressIp6Entries(*aacd(), *aclHelper());
  aacd()->clearHwShadowTcamForIpv6EgressPacl();
  qosHelper_->holdPolicyIdEntries();
  aacd()->rebuiltPlacesIs(rebuiltPlaces(*aacd(), *entryRequest()));
  eraseUnownedEntries(*aacd(), *entryRequest());
  closedAtStart_ = holdClosedPorts(*aacd());
  portsWithKeptTapNumbers_ = eraseUnownedPortNumbers(*aacd());
  aacd()->holdPolicyBitsOfPorts();
  eraseUnownedPtcProfileBits(*qosHelper_);
  eraseUnownedVlanNumbers(*aclHelper(), closedAtStart_);
  aacd()->kestrumInfo()->bankMapDelAll();

  for (const auto& [db, dbSm] : aclHelper()->dbSm()) dbSm->restoreFreeEntries();
  for (const auto& [db, dbSm] : qosHelper_->dbSm()) dbSm->restoreFreeEntries();
  for (const auto& [db, dbSm] : mirroringHelper_->dbSm()) dbSm->restoreFreeEntries();
  aclMlagHelper()->restoreAclInfo();
  return success;
}

/// Each row in use gets a reference of the restore's own, so that the replay cannot give it away.
namespace {

const Mox::OperationRegistration restoreL4OpsOperation("restoreL4Ops", &AradAclSm::restoreL4Ops);

}  // namespace

void AradAclSm::restoreL4Ops() {
  TRACE(5);
  const auto table = aacd()->l4Values();
  for (U8 rowNo = L4Constants::dynamicRulesStartRowNo; rowNo <= L4Constants::dynamicRulesEndRowNo;
       ++rowNo) {
    const U64 stored = *aacd()->hwShadow()->l4OpsPtr(rowNo);
    if (!stored || stored == L4OpsTable::fullRange.value) continue;

    const auto port = [stored](int n) { return static_cast<U16>(stored >> (16 * n)); };
    const auto row = table->row(rowNo);
    table->l4BitSet(rowNo);
    row->restoringFromHwShadowIs(true);
    row->l4RangeCountInc();
    row->l4RangeIs({port(0), port(1), port(2), port(3)});
  }
}

}  // namespace Hardware::Vorn::AradAcl
