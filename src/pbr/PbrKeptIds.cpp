// The policy ids that a warm start keeps for the policies that held them.
//
// The engine builds the policies anew after a warm start, in the order of their names, while they
// got their ids in the order in which they were bound. On a full pool a fresh choice would give
// the ids to other policies than before, and a policy that steered before the restart would fail
// after it. So each FAP's pool holds back the ids that its interfaces had before the start; the
// first policy that binds one of those interfaces takes that id again, and no other policy gets
// one. Once the engines have replayed the configuration, what nobody claimed (a policy unbound
// while the agent was down) goes back to the pool, and each binding that found no id meanwhile is
// asked for again: it fails only if it still finds none, as on a fresh start.

#include <algorithm>
#include <utility>

#include "common/AradAclCommonData.h"
#include "entries/KeyGenVar.h"
#include "pbr/AradPbrData.h"
#include "pbr/PbrHelper.h"
#include "shadow/HwShadow.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAclPbr");

namespace Hardware::Vorn::AradAcl {

using Wevin::IntfId;

void PbrHelper::takeIdsBeforeStart() {
  const bool warm = aacd_->hwShadow() && aacd_->hwShadow()->reused();
  for (const auto& [request, id] : aacd_->pbrPolicyIdBeforeStart()) {
    if (warm) keptIds_[request.fapId][id].insert(request.intfId);
  }
  aacd_->pbrPolicyIdBeforeStartDelAll();
}

std::vector<IntfId> PbrHelper::claimantsOf(const PolicyDataPtr& policyData, IntfId intf) const {
  std::vector<IntfId> claimants{intf};
  if (keptIds_.empty()) return claimants;
  for (MatchOption option : Mox::enumerators<MatchOption>()) {
    for (const auto& [port, logicalIntf] : policyData->bindings(option)) {
      claimants.push_back(logicalIntf ? logicalIntf : port);
    }
  }
  return claimants;
}

Mox::Ptr<FapInfo> PbrHelper::joinFap(AradPbrData& data, FapId fapId, const Claimants& claimants) {
  withholdKeptIds(data, fapId);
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

void PbrHelper::withholdKeptIds(const AradPbrData& data, FapId fapId) {
  const auto kept = keptIds_.find(fapId);
  if (kept == keptIds_.end() || withheldFaps_.contains(fapId)) return;
  const auto pool = data.getPolicyKeyGenVar(fapId);
  if (!pool) return;
  for (const auto& [id, intfs] : kept->second) pool->removeNum(id);
  withheldFaps_.insert(fapId);
}

void PbrHelper::claimKeptId(const AradPbrData& data, FapId fapId, const Claimants& claimants) {
  const auto kept = keptIds_.find(fapId);
  if (kept == keptIds_.end() || !withheldFaps_.contains(fapId)) return;
  const auto pool = data.getPolicyKeyGenVar(fapId);
  const Mox::String8 pkey = data.getPolicyIdKey();
  if (const auto held = pool->policyId(pkey); held && held->value()) return;

  const std::vector<IntfId> intfsOfPolicy = claimants();

  for (const auto& [id, intfs] : kept->second) {
    const bool claimed =
        std::ranges::any_of(intfsOfPolicy, [&intfs](IntfId intf) { return intfs.contains(intf); });
    if (!claimed) continue;
    TRACE(5, " ", data.name(), " takes back its policy id ", id, " on fap ", fapId);
    // With no user yet: taking the id counts the first.
    const auto policyId = pool->policyIdIs(pkey);
    policyId->valueIs(id);
    policyId->refCntIs(0);
    policyId->stateIs(PolicyIdStatus::policyIdAllocated);
    kept->second.erase(U16{id});
    if (kept->second.empty()) keptIds_.erase(kept);
    return;
  }
}

bool PbrHelper::awaitsKeptIds(FapId fapId) const { return keptIds_.contains(fapId); }

void PbrHelper::returnKeptIdsOf(FapId fapId) {
  const auto kept = keptIds_.find(fapId);
  if (kept == keptIds_.end()) return;
  const auto pools = withheldFaps_.contains(fapId) ? aacd_->activeFap(fapId) : nullptr;
  const auto pool =
      pools ? pools->policyKeyGenVar({Acl::AclDirection::in, featurePbr, false, Acl::ip}) : nullptr;
  for (const auto& [id, intfs] : kept->second) {
    TRACE(5, " policy id ", id, " on fap ", fapId, " is claimed by nobody");
    if (pool) pool->deallocateNum(id);
  }
  keptIds_.erase(kept);
  withheldFaps_.erase(fapId);
}

std::set<IntfId> PbrHelper::returnKeptIds() {
  std::vector<FapId> faps;
  for (const auto& [fapId, ids] : keptIds_) faps.push_back(fapId);
  for (FapId fapId : faps) returnKeptIdsOf(fapId);
  withheldFaps_.clear();
  return std::exchange(awaitingIds_, {});
}

}  // namespace Hardware::Vorn::AradAcl
