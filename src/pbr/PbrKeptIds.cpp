// The policy ids that a warm start keeps for the policies that held them.
//
// The engine builds the policies anew after a warm start, in the order of their names, while they
// got their ids in the order in which they were bound. On a full pool a fresh choice would give
// the ids to other policies than before, and a policy that steered before the restart would fail
// after it. So each FAP's pool holds back the ids that its interfaces had before the start
// (common/WarmStartHolds.h); the first policy that binds one of those interfaces takes that id
// again, and no other policy gets one. Once the engines have replayed the configuration, what
// nobody claimed (a policy unbound while the agent was down) goes back to the pool, and each
// binding that found no id meanwhile is asked for again: it fails only if it still finds none, as
// on a fresh start.

#include <algorithm>
#include <utility>

#include "common/AradAclCommonData.h"
#include "common/WarmStartHolds.h"
#include "entries/KeyGenVar.h"
#include "pbr/AradPbrData.h"
#include "pbr/PbrHelper.h"
#include "shadow/HwShadow.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAclPbr");

namespace Hardware::Vorn::AradAcl {

using Wevin::IntfId;

namespace {

/// Every PBR policy draws on it.
PoolOnFap idPoolOf(FapId fapId) {
  return {fapId, {Acl::AclDirection::in, featurePbr, false, Acl::ip}, true};
}

}  // namespace

void PbrHelper::takeIdsBeforeStart() {
  const bool warm = aacd_->hwShadow() && aacd_->hwShadow()->reused();
  for (const auto& [request, id] : aacd_->pbrPolicyIdBeforeStart()) {
    if (warm) aacd_->warmStartHolds()->keep(idPoolOf(request.fapId), id, request.intfId);
  }
  aacd_->pbrPolicyIdBeforeStartDelAll();
}

std::vector<IntfId> PbrHelper::claimantsOf(const PolicyDataPtr& policyData, IntfId intf) const {
  std::vector<IntfId> claimants{intf};
  for (MatchOption option : Mox::enumerators<MatchOption>()) {
    for (const auto& [port, logicalIntf] : policyData->bindings(option)) {
      claimants.push_back(logicalIntf ? logicalIntf : port);
    }
  }
  return claimants;
}

Mox::Ptr<FapInfo> PbrHelper::joinFap(AradPbrData& data, FapId fapId, const Claimants& claimants) {
  takeRebuiltId(data, fapId);
  claimKeptId(data, fapId, claimants);
  if (data.allocFapInfo(fapId) == success) {
    data.idRefusedFapDel(fapId);
    return data.fapInfo(fapId);
  }
  // Its state must not stay: entries under the id 0 would apply to every interface that has no
  // policy.
  data.delFapInfo(fapId);
  data.idRefusedFapIs(fapId, true);
  return nullptr;
}

void PbrHelper::claimKeptId(const AradPbrData& data, FapId fapId, const Claimants& claimants) {
  if (!aacd_->warmStartHolds()->keepsAny()) return;
  const auto pool = data.getPolicyKeyGenVar(fapId);
  if (!pool) return;
  const Mox::String8 pkey = data.getPolicyIdKey();
  if (const auto held = pool->policyId(pkey); held && held->value()) return;

  const U16 id = aacd_->warmStartHolds()->claim(idPoolOf(fapId), [&] {
    std::set<NumberHolder> holders;
    for (IntfId intf : claimants()) holders.insert(intf);
    return holders;
  });
  if (!id) return;
  TRACE(5, " ", data.name(), " takes back its policy id ", id, " on fap ", fapId);
  // A new record, with no user yet: taking the id counts the first.
  const auto policyId = pool->policyIdIs(pkey);
  policyId->valueIs(id);
  policyId->stateIs(PolicyIdStatus::policyIdAllocated);
}

void PbrHelper::takeRebuiltId(const AradPbrData& data, FapId fapId) {
  const auto kept = rebuiltIds_.find(fapId);
  if (kept == rebuiltIds_.end()) return;
  const U16 id = kept->second;
  rebuiltIds_.erase(kept);
  const auto pool = data.getPolicyKeyGenVar(fapId);
  if (!pool) return;
  const Mox::String8 pkey = data.getPolicyIdKey();
  // The policy's other match options may hold it still, and then it was never given back.
  if (const auto held = pool->policyId(pkey); held && held->value()) return;
  if (pool->taken(id)) return;

  TRACE(5, " ", data.name(), " takes again its policy id ", id, " on fap ", fapId);
  pool->removeNum(id);
  // As a kept id: a new record, with no user yet.
  const auto policyId = pool->policyIdIs(pkey);
  policyId->valueIs(id);
  policyId->stateIs(PolicyIdStatus::policyIdAllocated);
}

bool PbrHelper::waitsForKeptId(FapId fapId, const std::vector<IntfId>& intfs) {
  WarmStartHolds& holds = *aacd_->warmStartHolds();
  const PoolOnFap pool = idPoolOf(fapId);
  if (!holds.holds(pool)) return false;
  for (IntfId intf : intfs) holds.wait(pool, {.intf = intf});
  return true;
}

}  // namespace Hardware::Vorn::AradAcl
