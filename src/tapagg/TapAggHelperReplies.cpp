// The entry managers' answers, and the outcome that the engine is told.

#include <algorithm>

#include "acl/FeatureDatabases.h"
#include "common/AradAclCommonData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entrymgr/DbSm.h"
#include "entrymgr/EntryRequest.h"
#include "tapagg/AradTapAggAclData.h"
#include "tapagg/TapAggHelper.h"
#include "trace/Trace.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAclTapAgg");

namespace Hardware::Vorn::AradAcl {
namespace {

template <class Change>
void changePortsAndFap(FapInfo& fap, Change change) {
  for (const auto& [fapPortId, ii] : fap.intfInfo()) change(*ii);
  change(fap);
}

Mox::String8 failureText(const AradTapAggAclData& data, const Request& req) {
  return Mox::concat("Failed to allocate ", req.nofEntries(), " entries for policy ",
                     data.tapAggAclDataKey().aclPolicyKey.policyKey.name);
}

}  // namespace

void TapAggHelper::handleEntryReply(U32 id) {
  // Both are held here, since withdrawing the request deletes them.
  const auto reply = entryReply_->reply(id);
  if (!reply || !std::ranges::count(FeatureDatabases::tapAgg, reply->dbType())) return;
  const auto req = entryRequest_->request(id);
  ASSERT(req);
  TRACE(5, " id ", id, " db ", reply->dbType(), " status ", reply->status());

  const auto dataSet = aradTapAggData(aacd_->tapAggRequests(id));
  ASSERT(dataSet);
  const auto data = dataSet->data(reply->dbType());
  ASSERT_AS("reply->dbType() == data->dbType() && \"Acl data not found\"", data);
  const auto fapInfo = data->fapInfo(reply->fapId());
  ASSERT(fapInfo);

  data->stateIs(entriesAllocPending);
  if (reply->status() == pending) {
    changePortsAndFap(*fapInfo, [](auto& holder) { holder.stateIs(entriesAllocPending); });
  } else if (reply->status() == success && !dataSet->hasFailedAllocation()) {
    handleGrant(*data, *fapInfo, *req, reply);
  } else {
    ASSERT_AS("reply->status() == failure() || dataSet->hasFailedAllocation()",
              reply->status() == failure || dataSet->hasFailedAllocation());
    handleRefusal(*dataSet, *data, *fapInfo, *req);
  }
  askAgainWhoAwaitsAnswer(*dataSet);
}

void TapAggHelper::handleGrant(AradTapAggAclData& data, FapInfo& fap, const Request& req,
                               const Mox::Ptr<Reply>& reply) {
  changePortsAndFap(fap, [&](auto& holder) { holder.repIs(reply); });
  fap.stateIs(entriesAllocated);
  if (req.entries()) return;

  // A set steers every kind of packet on its FAP, or none: its copies are written once each has
  // its entries, so that where one is refused nothing of the other has reached the chip.
  const FapId fapId = data.tapAggAclDataKey().fapId;
  const auto dataSet = aradTapAggData(data.tapAggAclDataKey());
  if (!dataSet) {
    installGranted(data, fap);
  } else if (!anyCopyAwaitsEntries(*dataSet)) {
    for (const auto& [db, member] : dataSet->data()) {
      const auto granted = member->fapInfo(fapId);
      // Restored entries are on the chip already.
      if (!granted || granted->state() != entriesAllocated || !granted->rep() ||
          (granted->req() && granted->req()->entries())) {
        continue;
      }
      installGranted(*member, *granted);
    }
  }
  if (!data.entryAllocationDone()) return;
  data.stateIs(data.allocState());
  if (data.state() != entriesAllocated) return postResult(failureText(data, req));

  const Kyt::AclPolicyKey& policyKey = data.tapAggAclDataKey().aclPolicyKey;
  if (!entryAllocationDone(policyKey)) return;
  const bool failedElsewhere = std::ranges::any_of(
      setsOf(policyKey), [](const DataSetPtr& one) { return one->hasFailedAllocation(); });
  if (!failedElsewhere) noteRangeCheckerWanted(policyKey);
  postResult(failedElsewhere ? failureText(data, req) : "");
}

void TapAggHelper::installGranted(AradTapAggAclData& data, FapInfo& fap) {
  // A copy that drops nothing lets its old entries there go first, and steers nothing meanwhile.
  if (data.landsAmongRestored(*fap.rep()) && !closeAmongRestored(data)) {
    data.eraseRestoredFirst(*fap.rep());
  }
  fap.installEntries();
  // Behind the new entries on the ring.
  openAfterEdit(data);
}

bool TapAggHelper::anyCopyAwaitsEntries(const AradTapAggAclDataSet& dataSet) const {
  const FapId fapId = dataSet.key().fapId;
  return std::ranges::any_of(dataSet.data(), [&](const auto& member) {
    const auto fap = member.value->fapInfo(fapId);
    return member.value->nofRules() && fap &&
           (fap->state() == entriesInit || fap->state() == entriesAllocPending);
  });
}

void TapAggHelper::handleRefusal(AradTapAggAclDataSet& dataSet, AradTapAggAclData& data,
                                 FapInfo& fap, const Request& req) {
  changePortsAndFap(fap, [](auto& holder) {
    holder.stateIs(entriesAllocFailed);
    holder.reqIs(nullptr);
  });
  dataSet.hasFailedAllocationIs(true);
  // The policy has nothing left to write there.
  for (const auto& [db, member] : dataSet.data()) openAfterEdit(*member);
  data.deleteRequest(req.id());
  withdrawGrants(dataSet);
  // Another part of the policy, or another policy, asks next and may fit in what went back.
  for (const auto& [db, manager] : dbSm()) manager->returnIdleBanksOf(dataSet.key().fapId);
  if (!data.entryAllocationDone()) return;
  data.stateIs(entriesAllocFailed);
  // The engine builds the policy's next part once this one is answered on every FAP. Else that
  // part would ask for banks on a FAP where this one still waits, before what this one is granted
  // there goes back, and fail where a FAP that answers sooner, or comes back, gives it room.
  if (!entryAllocationDone(dataSet.key().aclPolicyKey)) return;
  postResult(failureText(data, req));
}

Mox::Ptr<AradTapAggAclDataSet> TapAggHelper::setToGiveUpOn(
    FapId fapId, const std::function<bool(AradTcam::AradBankMap)>& serves) const {
  std::vector<DataSetPtr> held;
  for (const auto& [key, dataSet] : aradTapAggData()) {
    if (key.fapId != fapId || dataSet->hasFailedAllocation() || !dataSet->datas()) continue;
    const bool allIn = std::ranges::all_of(dataSet->data(), [&](const auto& member) {
      const auto fap = member.value->fapInfo(fapId);
      return !fap ||
             (fap->rep() && (fap->state() == entriesAllocated || fap->state() == entriesInstalled));
    });
    const bool holdsAny = std::ranges::any_of(dataSet->data(), [&](const auto& member) {
      const auto fap = member.value->fapInfo(fapId);
      return fap && fap->rep();
    });
    if (allIn && holdsAny) held.push_back(dataSet);
  }
  if (held.empty()) return nullptr;
  // The last that a cold start builds first.
  std::ranges::sort(held, std::greater{}, [](const DataSetPtr& dataSet) {
    return std::pair(dataSet->key().aclPolicyKey, dataSet->key().ingrTrunc);
  });
  // A cold start that serves the waiting user first leaves unbuilt the set that then finds no
  // room, not one whose banks the user could not use: a set that shares its banks with another
  // set, or whose single bank makes no pair with those left free, gives nothing that serves it.
  for (const DataSetPtr& dataSet : held) {
    AradTcam::AradBankMap freed = 0;
    for (const auto& [db, data] : dataSet->data()) {
      const auto fap = data->fapInfo(fapId);
      const auto manager = dbSm(db);
      if (fap && fap->rep() && fap->rep()->entries() && manager) {
        freed |= manager->banksIdleWithout(fapId, *fap->rep()->entries());
      }
    }
    if (freed && serves(freed)) return dataSet;
  }
  // None serves it alone: the last goes, and the next once the request finds no bank again.
  return held.front();
}

void TapAggHelper::giveUpSet(AradTapAggAclDataSet& dataSet) {
  const FapId fapId = dataSet.key().fapId;
  Mox::String8 error;
  for (const auto& [db, data] : dataSet.data()) {
    const auto fap = data->fapInfo(fapId);
    if (!fap || !fap->rep() || !error.empty()) continue;
    error = Mox::concat("Failed to allocate ", fap->rep()->nofEntries(), " entries for policy ",
                        dataSet.key().aclPolicyKey.policyKey.name);
  }
  releaseSet(dataSet);
  postResult(error);
}

void TapAggHelper::releaseSet(AradTapAggAclDataSet& dataSet) {
  const FapId fapId = dataSet.key().fapId;
  for (const auto& [db, data] : dataSet.data()) data->eraseKeysFirst(fapId);
  dataSet.hasFailedAllocationIs(true);
  withdrawGrants(dataSet);
  for (const auto& [db, manager] : dbSm()) manager->returnIdleBanksOf(fapId);
}

// A set steers every kind of packet on its FAP, or none: what its other databases were granted goes
// back, as their later grants do.
void TapAggHelper::withdrawGrants(AradTapAggAclDataSet& dataSet) {
  for (const auto& [db, data] : dataSet.data()) {
    bool withdrawn = false;
    for (const auto& [fapId, fap] : data->fapInfo()) {
      if (!fap->rep()) continue;
      TRACE(5, " db ", db, " fap ", fapId);
      ASSERT_SUCCESS(fap->freeEntries());
      changePortsAndFap(*fap, [](auto& holder) { holder.stateIs(entriesAllocFailed); });
      withdrawn = true;
    }
    if (withdrawn) data->stateIs(entriesAllocFailed);
  }
}

bool TapAggHelper::entryAllocationDone(const Kyt::AclPolicyKey& policyKey) const {
  for (const DataSetPtr& dataSet : setsOf(policyKey)) {
    for (const auto& [db, data] : dataSet->data()) {
      if (data->state() == entriesAllocPending) return false;
      if (data->state() == entriesInit && data->nofRules()) return false;
    }
  }
  return true;
}

std::map<Mox::Name, bool> TapAggHelper::failuresByFap(const PolicyDataPtr& policyData,
                                                      MatchOption matchOption) const {
  std::map<Mox::Name, bool> failures;
  for (const DataSetPtr& dataSet : setsOf({policyData->key(), matchOption})) {
    bool failed = dataSet->hasFailedAllocation();
    for (const auto& [db, data] : dataSet->data()) failed |= data->state() == entriesAllocFailed;
    failures[aacd_->hwVornStatus()->fapName(dataSet->key().fapId)] |= failed;
  }
  return failures;
}

std::map<Wevin::IntfId, TapAggHelper::PortRefusal> TapAggHelper::refusedPorts(
    const PolicyDataPtr& policyData, MatchOption matchOption) const {
  std::map<Wevin::IntfId, PortRefusal> refusals;
  const auto refused = refusedByFap_.find({policyData->key(), matchOption});
  if (refused == refusedByFap_.end()) return refusals;
  for (const auto& [fapId, ports] : refused->second) {
    for (const auto& [intf, error] : ports) {
      refusals[intf] = {aacd_->hwVornStatus()->fapName(fapId), error};
    }
  }
  return refusals;
}

}  // namespace Hardware::Vorn::AradAcl
