#include "system/Leaks.h"

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "acl/ReplySm.h"
#include "common/AradAclCommonData.h"
#include "common/Ipv4EgressAclLabelAllocator.h"
#include "compile/L4OpsTable.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/KeyGenVar.h"
#include "entries/SviInfo.h"
#include "entrymgr/DbSm.h"
#include "entrymgr/EntryRequest.h"
#include "entrymgr/Fap.h"
#include "mirroring/AggregateAcl.h"
#include "mirroring/AradMirroringAclData.h"
#include "mirroring/MirroringHelper.h"
#include "pbr/AradPbrData.h"
#include "pbr/PbrHelper.h"
#include "port/AclMlagHelper.h"
#include "port/AradAclDataMlag.h"
#include "qos/AradQosClassAclData.h"
#include "qos/Policers.h"
#include "qos/QosHelperBase.h"
#include "shadow/HwShadow.h"
#include "tapagg/AradTapAggAclData.h"
#include "tapagg/TapAggHelper.h"
#include "vorn/AclRoute.h"
#include "vorn/TcamSharing.h"
#include "vorn/Udf.h"

using namespace Hardware::Vorn;
using namespace Hardware::Vorn::AradAcl;
using testing::IsSubsetOf;

namespace {

/// A row of the meter selection holds the profiles of four policers.
constexpr U32 policerGroupOfQos = AradAcl::firstQosPolicer / 4;

/// The ids of shared IPv6 ingress router ACLs are parts of their VSI profiles, drawn from no
/// pool: their records count no users and keep their key once made.
const KeyGenType vsiPolicyIds{Acl::AclDirection::in, featureAcl, true, Acl::ipv6};

template <class Collection>
std::set<U32> keysOf(const Collection& collection) {
  std::set<U32> keys;
  for (const auto& [key, value] : collection) keys.insert(key);
  return keys;
}

/// Every ACL, policy and class ACL that the agent holds, of every feature.
std::vector<const AradAclData*> allAclData(SwitchTest& test) {
  AradAclSm& sm = test.aclSm();
  std::vector<const AradAclData*> all;
  if (const auto& block = test.aacd().aradAclDataBlockIntf()) all.push_back(block.ptr());
  for (const auto& [key, aad] : sm.aclHelper()->aradAclData()) all.push_back(aad.ptr());
  for (const auto& [key, aad] : sm.aclMlagHelper()->aradAclData()) all.push_back(aad.ptr());
  for (const auto& [key, aad] : sm.pbrHelper()->aradPbrData()) all.push_back(aad.ptr());
  for (const auto& [key, aad] : sm.qosHelper()->aradAclQosData()) all.push_back(aad.ptr());
  for (const auto& [key, aad] : sm.mirroringHelper()->aradAclMirroringData()) {
    all.push_back(aad.ptr());
  }
  for (const auto& [key, set] : sm.tapAggHelper()->aradTapAggData()) {
    for (const auto& [db, aad] : set->data()) all.push_back(aad.ptr());
  }
  return all;
}

/// The entry managers of every feature.
std::set<const DbSm*> allEntryManagers(SwitchTest& test) {
  AradAclSm& sm = test.aclSm();
  std::set<const DbSm*> all;
  const auto add = [&all](const auto& helper) {
    for (const auto& [db, dbSm] : helper.dbSm()) all.insert(dbSm.ptr());
  };
  add(*sm.aclHelper());
  add(*sm.pbrHelper());
  add(*sm.qosHelper());
  add(*sm.mirroringHelper());
  add(*sm.tapAggHelper());
  return all;
}

U32 entriesOf(const Entries* entries) {
  U32 count = 0;
  if (entries) {
    for (const auto& [hash, block] : entries->entry()) count += block->nofEntries();
  }
  return count;
}

/// Entries by database and FAP.
using EntryCounts = std::map<std::pair<AradTcam::Database, U32>, U32>;

/// Each request is of a chip that is there and in exactly one feature's list. Gives the ids.
std::set<U32> expectRequestsFiled(SwitchTest& test, const std::set<U32>& faps) {
  const AradAclCommonData& aacd = test.aacd();
  AradAclSm& sm = test.aclSm();
  std::set<U32> requests;
  for (const auto& [id, request] : sm.entryRequest()->request()) {
    requests.insert(id);
    EXPECT_TRUE(faps.contains(request->fapId()))
        << "request " << id << " of FAP " << request->fapId() << " for " << request->dbType();
  }

  std::map<U32, int> listed;
  for (U32 id : keysOf(aacd.aclRequests())) ++listed[id];
  for (U32 id : keysOf(aacd.pbrRequests())) ++listed[id];
  for (U32 id : keysOf(aacd.qosRequests())) ++listed[id];
  for (U32 id : keysOf(aacd.mirroringRequests())) ++listed[id];
  for (U32 id : keysOf(aacd.tapAggRequests())) ++listed[id];
  for (const auto& [id, lists] : listed) EXPECT_EQ(lists, 1) << "request " << id;
  EXPECT_EQ(keysOf(listed), requests) << "the features' lists of requests";
  return requests;
}

/// Each request is held by an ACL for a chip, a port or an SVI.
void expectRequestsHeld(const std::set<U32>& requests,
                        const std::vector<const AradAclData*>& acls) {
  // A record whose allocation failed keeps its withdrawn request until it is freed; every other
  // record holds a request that is still filed.
  std::set<U32> held;
  const auto hold = [&](const auto& record, const auto& where) {
    if (!record.req()) return;
    const U32 id = record.req()->id();
    held.insert(id);
    EXPECT_TRUE(requests.contains(id) || record.state() == entriesAllocFailed)
        << "withdrawn request " << id << " held for " << where();
  };
  for (const AradAclData* aad : acls) {
    hold(*aad, [&] { return Mox::concat(aad->key()); });
    for (const auto& [fapId, fap] : aad->fapInfo()) {
      hold(*fap, [&] { return Mox::concat(aad->key(), " on FAP ", fapId); });
      for (const auto& [port, ii] : fap->intfInfo()) {
        hold(*ii, [&] { return Mox::concat(aad->key(), " on FAP ", fapId, " port ", port); });
      }
      for (const auto& [intf, si] : fap->sviInfo()) {
        hold(*si, [&] { return Mox::concat(aad->key(), " on ", intf); });
      }
    }
  }
  EXPECT_THAT(requests, IsSubsetOf(held)) << "the requests that an ACL holds";
}

/// Each reply and reply machine answers a request. Gives the entries of the successful replies.
EntryCounts expectRepliesFiled(SwitchTest& test, const std::set<U32>& requests) {
  AradAclSm& sm = test.aclSm();
  EntryCounts replied;
  for (const auto& [id, reply] : sm.entryReply()->reply()) {
    EXPECT_TRUE(requests.contains(id)) << "reply " << id << " for " << reply->dbType();
    // A refusal is answered by withdrawing the request, which takes the reply along.
    EXPECT_NE(reply->status(), failure) << "refused request " << id << " for " << reply->dbType();
    if (reply->status() == success) {
      replied[{reply->dbType(), reply->fapId()}] += entriesOf(reply->entries().ptr());
    }
  }
  const auto expectMachinesFiled = [&](const std::set<U32>& machines, const char* kind) {
    for (U32 id : machines) EXPECT_TRUE(requests.contains(id)) << kind << " reply machine " << id;
  };
  expectMachinesFiled(keysOf(sm.aclHelper()->replySm()), "ACL");
  expectMachinesFiled(keysOf(sm.pbrHelper()->replySm()), "PBR");
  expectMachinesFiled(keysOf(sm.aclMlagHelper()->mlagReplySm()), "MLAG");
  return replied;
}

/// The entry managers serve only requests that are filed and chips that are there. Gives the
/// entries that they have allocated.
EntryCounts expectEntryManagersServe(SwitchTest& test, const std::set<U32>& faps,
                                     const std::set<U32>& requests) {
  EntryCounts allocated;
  for (const DbSm* dbSm : allEntryManagers(test)) {
    const auto db = dbSm->dbType();
    for (const auto& [id, fapId] : dbSm->requestIdToFap()) {
      EXPECT_TRUE(requests.contains(id)) << "request " << id << " in the entry manager of " << db;
    }
    for (const auto& [fapId, info] : dbSm->fapReq()) {
      // The record of every FAP stays, but one that has left serves nothing.
      const bool idle = info->pendingReq().empty() && !info->reqInProgress();
      EXPECT_TRUE(faps.contains(fapId) || idle) << db << " serves FAP " << fapId;
      for (U32 id : keysOf(info->pendingReq())) {
        EXPECT_TRUE(requests.contains(id)) << "request " << id << " waits in " << db;
      }
    }
    for (const auto& [fapId, fap] : dbSm->fap()) {
      EXPECT_TRUE(faps.contains(fapId)) << db << " holds banks on FAP " << fapId;
      U32& count = allocated[{db, fapId}];
      for (const auto& [hash, block] : fap->allocList()) count += block->nofEntries();
    }
  }
  std::erase_if(allocated, [](const auto& place) { return place.second == 0; });
  return allocated;
}

/// Each request belongs to one feature's list, to an ACL that holds it for a chip, a port or an
/// SVI, and to a chip that is there; each reply, reply machine and allocated entry to a request.
void expectRequestsOwned(SwitchTest& test, const std::set<U32>& faps,
                         const std::vector<const AradAclData*>& acls) {
  const std::set<U32> requests = expectRequestsFiled(test, faps);
  expectRequestsHeld(requests, acls);
  const EntryCounts replied = expectRepliesFiled(test, requests);
  const EntryCounts allocated = expectEntryManagersServe(test, faps, requests);
  EXPECT_EQ(allocated, replied) << "entries allocated, by database and FAP, against those replied";
}

/// Policy ids, TCAM-sharing requests, labels, policer records and UDF status.
void expectNumbersUsed(SwitchTest& test, const std::set<U32>& faps,
                       const std::vector<const AradAclData*>& acls) {
  const AradAclCommonData& aacd = test.aacd();
  AradAclSm& sm = test.aclSm();
  EXPECT_EQ(keysOf(aacd.activeFap()), faps) << "the agent's FAPs";
  for (const auto& [fapId, pools] : aacd.activeFap()) {
    for (const auto& [kind, pool] : pools->policyKeyGenVar()) {
      if (kind == vsiPolicyIds) continue;
      for (const auto& [pkey, id] : pool->policyId()) {
        EXPECT_GT(id->refCnt(), 0) << "policy id " << pkey << " on FAP " << fapId;
      }
    }
  }
  for (const auto& [key, map] : aacd.intfToPolicyIdMap()) {
    EXPECT_GT(map->policyIds(), 0u) << "an empty map of policy ids for " << key.intfId;
    EXPECT_THAT(keysOf(map->policyId()), IsSubsetOf(faps)) << "policy ids of " << key.intfId;
  }
  for (const auto& [request, word] : aacd.tcamSharingConfig()->request()) {
    EXPECT_TRUE(faps.contains(request.fapId))
        << "TCAM-sharing request " << request.intfId << " of FAP " << request.fapId;
  }
  EXPECT_EQ(aacd.pbrTcamSharingRequests(), 0u) << "deferred TCAM-sharing words";
  EXPECT_EQ(aacd.tcamSharingDeferredRequestQueues(), 0u);

  std::set<U32> labels;
  for (const AradAclData* aad : acls) {
    if (aad->ipv4EgAclLabel()) labels.insert(aad->ipv4EgAclLabel());
  }
  std::set<U32> allocatedLabels;
  for (U16 label = 1; label <= Ipv4EgressAclLabelAllocator::lastLabel; ++label) {
    if (aacd.ipv4EgAclLabelAllocator()->labelsAllocated(label)) allocatedLabels.insert(label);
  }
  EXPECT_EQ(allocatedLabels, labels) << "the labels allocated against those that ACLs hold";

  // The policer records of a FAP that has left stay for its return, as the shadow keeps them; the
  // mirroring sessions' records stay for good, so only the QoS profiles are held to their users.
  const auto& policers = *sm.qosHelper()->aqcd()->policerManager();
  for (const auto& [fapId, manager] : policers.policerFapManager()) {
    for (const auto& [index, profile] : manager->policerProfile()) {
      EXPECT_GT(profile->refCount(), 0u) << "policer profile " << index << " on FAP " << fapId;
    }
  }
  for (const auto& [key, aad] : sm.qosHelper()->aradAclQosData()) {
    for (const auto& [classKey, record] : aad->aqpcData()) {
      EXPECT_THAT(keysOf(record->aqpcFapInfo()), IsSubsetOf(faps)) << "class policers of " << key;
    }
  }

  for (const auto& [key, udf] : aacd.udfStatus()->udfStatus()) {
    EXPECT_GT(udf->counter(), 0u) << "UDF status of " << udf->qualifier();
  }
}

/// No mark of a restore outlives it, and each ACL has at most its chips.
void expectRestoreDone(SwitchTest& test, const std::set<U32>& faps,
                       const std::vector<const AradAclData*>& acls) {
  for (const AradAclData* aad : acls) {
    // The loop protection's ACL keeps its mark after a restore: no configuration replays it, and
    // its helper gives it back its one rule and no more.
    if (aad->key().name != AradAclCommonData::loopProtectName) {
      EXPECT_FALSE(aad->restoringFromHwShadow()) << aad->key();
    }
    EXPECT_EQ(aad->restoringSviFromHwShadows(), 0u) << aad->key();
    for (const auto& [fapId, fap] : aad->fapInfo()) {
      EXPECT_TRUE(faps.contains(fapId)) << aad->key() << " on FAP " << fapId;
      EXPECT_FALSE(fap->restoringFromHwShadow()) << aad->key() << " on FAP " << fapId;
      for (const auto& [port, ii] : fap->intfInfo()) {
        EXPECT_FALSE(ii->restoringFromHwShadow()) << aad->key() << " on port " << port;
      }
    }
  }
  const AradAclCommonData& aacd = test.aacd();
  const U32 last = aacd.hwShadow()->lastAcl();
  // The last record handed out is lowered by one step only, so free ones may reach up to it.
  for (const auto& [index, free] : aacd.shadowFreeIndex()) {
    EXPECT_TRUE(index >= 1 && index <= last) << "free shadow record " << index << " above " << last;
    EXPECT_EQ(aacd.hwShadow()->aclInfoPtr(index)->uniqueId, 0u) << "free shadow record " << index;
  }
}

/// A chip's pools are as a fresh chip's, and its policers and banks are free.
void expectFapFree(SwitchTest& test, U32 fapId, const FapKeyGenVar& pools) {
  AradAclSm& sm = test.aclSm();
  FapKeyGenVar fresh(fapId);
  fresh.createPools(test.sim().chip(fapId).fapType(), true);
  for (const auto& [kind, pool] : pools.aclTypeKeyGenVar()) {
    EXPECT_EQ(pool->keyGenIds(), fresh.aclTypeKeyGenVar(kind)->keyGenIds()) << fapId << kind;
  }
  for (const auto& [kind, pool] : pools.policyKeyGenVar()) {
    EXPECT_EQ(pool->keyGenIds(), fresh.policyKeyGenVar(kind)->keyGenIds()) << fapId << kind;
    if (kind != vsiPolicyIds) {
      EXPECT_EQ(pool->policyIds(), 0u) << fapId << kind;
    }
  }
  if (const auto manager = sm.qosHelper()->aqcd()->policerManager()->policerFapManager(fapId)) {
    EXPECT_EQ(manager->policerProfiles(), 0u) << "QoS policer profiles on FAP " << fapId;
  }
  // No policer of a QoS or control-plane policy is left in the meter tables. Those below are
  // the mirroring sessions', whose numbers are kept.
  const Sim::Chip& chip = test.sim().chip(fapId);
  for (const auto& [table, first] :
       {std::pair(Sim::Table::meterSelect, policerGroupOfQos),
        std::pair(Sim::Table::meterProfile, U32(AradAcl::firstQosProfile))}) {
    for (U32 index = first; index < chip.entries(table); ++index) {
      for (U32 word : chip.entry(table, index)) EXPECT_EQ(word, 0u) << fapId << " " << index;
    }
  }
  for (const auto& [db, banks] : chip.settings().banks) {
    if (db == AradTcam::dbTunnelTermination) continue;
    EXPECT_EQ(banks & ((1 << Sim::Chip::largeBanks) - 1), 0) << fapId << " " << db;
  }
}

/// For a switch on which nothing is bound.
void expectEmpty(SwitchTest& test, const std::vector<const AradAclData*>& acls) {
  const AradAclCommonData& shared = test.aacd();
  AradAclSm& sm = test.aclSm();
  // The ACL that blocks interfaces and that of the MLAG peer link stay, but hold no chip.
  for (const AradAclData* aad : acls) EXPECT_EQ(aad->fapInfos(), 0u) << aad->key();
  EXPECT_EQ(sm.aclHelper()->aradAclDatas() + sm.pbrHelper()->aradPbrDatas() +
                sm.qosHelper()->aradAclQosDatas() + sm.mirroringHelper()->aradAclMirroringDatas() +
                sm.tapAggHelper()->aradTapAggDatas(),
            0u)
      << "ACLs, policies and class ACLs";
  EXPECT_EQ(sm.entryRequest()->requests(), 0u);
  EXPECT_EQ(sm.entryReply()->replys(), 0u);
  EXPECT_EQ(sm.aclHelper()->replySms() + sm.pbrHelper()->replySms(), 0u) << "reply machines";
  EXPECT_EQ(shared.intfToAclKeyMaps(), 0u);
  EXPECT_EQ(shared.vlanToRaclInfos(), 0u);
  EXPECT_EQ(shared.vlanToQosInfos(), 0u);
  EXPECT_EQ(shared.hwShadow()->numAcls(), 0u);
  EXPECT_EQ(shared.shadowFreeIndexs(), shared.hwShadow()->lastAcl()) << "every record is free";
  EXPECT_EQ(
      shared.shadowMappingByIds() + shared.shadowMappingByKeys() + shared.shadowMappingByQosKeys(),
      0u)
      << "shadow records";
  EXPECT_EQ(shared.l4Values()->bitmap(), 0b11u) << "only the static range checkers stay";
  EXPECT_EQ(shared.aradAclDataBlockIntf()->blockVlanCounts(), 0u);
  EXPECT_EQ(shared.tcamSharingConfig()->requests(), 0u);
  for (const auto& [key, map] : shared.intfToPolicyIdMap()) {
    ADD_FAILURE() << "policy ids recorded for " << key << " on FAPs "
                  << testing::PrintToString(keysOf(map->policyId()));
  }
  EXPECT_EQ(shared.aclRouteConfig()->ipv4EgAclLabels(), 0u);
  EXPECT_EQ(shared.aclRouteConfig()->ipv6EgrAclOnVlans(), 0u);
  EXPECT_EQ(shared.aclRouteConfig()->egrRaclVlanToFapmasks(), 0u);
  EXPECT_EQ(shared.pbrPolicyIntfSets() + shared.mirroringAclIntfSets() +
                shared.tapAggPolicyIntfSets() + shared.intfPolicys() + shared.routedPortPolicys(),
            0u)
      << "policies on interfaces";
  EXPECT_EQ(shared.pbrLagToMemberMaps() + shared.qosLagToMemberMaps(), 0u);
  EXPECT_EQ(shared.pmfInstructionConfig()->instructions(), 0u);
  EXPECT_EQ(shared.udfStatus()->udfStatuss(), 0u);
  for (const auto& [ce, engine] : shared.udfConfig()->udf()) EXPECT_TRUE(engine->free()) << ce;
  EXPECT_EQ(sm.pbrHelper()->programmedPolicys(), 0u);
  EXPECT_EQ(sm.qosHelper()->pmapKeyAradAclDatas(), 0u);
  EXPECT_EQ(sm.mirroringHelper()->aggregateAcls(), 0u);
  EXPECT_EQ(sm.mirroringHelper()->intfAclVariantToAclKeys(), 0u);
  EXPECT_EQ(sm.tapAggHelper()->programmedPolicys(), 0u);

  for (const auto& [fapId, pools] : shared.activeFap()) expectFapFree(test, fapId, *pools);
}

}  // namespace

void expectNothingLeft(SwitchTest& test, const Remaining& remaining) {
  std::set<U32> faps;
  if (remaining.faps) {
    faps = *remaining.faps;
  } else {
    const auto& chips = test.sim().spec().chips;
    for (U32 index = 0; index < chips.size(); ++index) {
      if (chips[index].present) faps.insert(index);
    }
  }
  const std::vector<const AradAclData*> acls = allAclData(test);
  expectRequestsOwned(test, faps, acls);
  expectNumbersUsed(test, faps, acls);
  expectRestoreDone(test, faps, acls);
  if (!remaining.bindings) expectEmpty(test, acls);
}
