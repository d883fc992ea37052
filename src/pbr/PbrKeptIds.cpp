// The policy ids that a warm start keeps for the policies that held them.
//
// The engine builds the policies anew after a warm start, in the order of their names, while they
// got their ids in the order in which they were bound. On a full pool a fresh choice would give
// the ids to other policies than before, and a policy that steered before the restart would fail
// after it. So each FAP's pool holds back the ids that its interfaces had before the start
// (common/WarmStartHolds.h); the first policy that binds one of those interfaces takes that id
// again, and no other policy gets one. Once the engines have replayed the configuration, what
// nobody claimed (a policy unbound while the agent was down) goes back to the pool, and each
// binding that found no id meanwhile is asked for again. Where the pool has fewer ids than
// policies, a cold start refuses the last that it builds: the waiter then takes the id of the last
// policy that the replay reached after it on that FAP, once the tunnel agent has taken the id off
// that policy's interfaces there, which read the refusal of a cold start. Otherwise it fails only
// if it still finds none, as on a fresh start.

#include <algorithm>
#include <utility>

#include "common/AradAclCommonData.h"
#include "common/WarmStartHolds.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/KeyGenVar.h"
#include "entries/SviInfo.h"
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

/// The user of the pool that a policy-map is, whatever its match option: they share its id.
Kyt::AclKey idUserOf(const Mox::Name& policyName) {
  return {policyName, Acl::ip, Acl::AclDirection::in, /*standard=*/true};
}

/// Sorts the interfaces, each once: an interface of both match options is bound again once.
void keepEachOnce(std::vector<IntfId>& intfs) {
  std::ranges::sort(intfs);
  intfs.erase(std::ranges::unique(intfs).begin(), intfs.end());
}

/// The ports that the copy has on the FAP, each with its logical interface there, or none.
std::vector<std::pair<IntfId, IntfId>> portsOf(const FapInfo& fap) {
  std::vector<std::pair<IntfId, IntfId>> ports;
  for (const auto& [fapPortId, ii] : fap.intfInfo()) {
    if (!ii->logicalIntfs()) ports.emplace_back(ii->intf(), IntfId());
    for (const auto& logical : ii->logicalIntf()) ports.emplace_back(ii->intf(), logical.key);
  }
  return ports;
}

/// The id that the policy has in the pool; 0 for none.
U16 idOf(const PolicyKeyGenVar& ids, const Mox::String8& policyKey) {
  const auto held = ids.policyId(policyKey);
  return held ? held->value() : 0;
}

/// Enters `id`, already out of the pool's queue, as the policy's: a new record, with no user yet,
/// so that taking the id counts the first.
void recordTakenId(PolicyKeyGenVar& ids, const Mox::String8& policyKey, U16 id) {
  const auto policyId = ids.policyIdIs(policyKey);
  policyId->valueIs(id);
  policyId->stateIs(PolicyIdStatus::policyIdAllocated);
}

/// The FAP's pool of PBR policy ids; null while it has none.
Mox::Ptr<PolicyKeyGenVar> idsOn(const AradAclCommonData& aacd, FapId fapId) {
  const auto pools = aacd.activeFap(fapId);
  return pools ? pools->policyKeyGenVar(idPoolOf(fapId).kind) : nullptr;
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
  const bool joins = !data.fapInfo(fapId);
  if (data.allocFapInfo(fapId) == success) {
    data.idRefusedFapDel(fapId);
    if (joins) noteIdClaim(data, fapId);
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
  if (idOf(*pool, pkey)) return;

  const U16 id = aacd_->warmStartHolds()->claim(idPoolOf(fapId), [&] {
    std::set<NumberHolder> holders;
    for (IntfId intf : claimants()) holders.insert(intf);
    return holders;
  });
  if (!id) return;
  TRACE(5, " ", data.name(), " takes back its policy id ", id, " on fap ", fapId);
  recordTakenId(*pool, pkey, id);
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
  if (idOf(*pool, pkey) || pool->taken(id)) return;

  TRACE(5, " ", data.name(), " takes again its policy id ", id, " on fap ", fapId);
  pool->removeNum(id);
  recordTakenId(*pool, pkey, id);
}

bool PbrHelper::waitsForKeptId(const AradPbrData& data, FapId fapId,
                               const std::vector<IntfId>& intfs) {
  WarmStartHolds& holds = *aacd_->warmStartHolds();
  const PoolOnFap pool = idPoolOf(fapId);
  if (!holds.holds(pool)) return false;
  for (IntfId intf : intfs) holds.wait(pool, {.intf = intf, .acl = idUserOf(data.name())});
  return true;
}

void PbrHelper::noteIdClaim(const AradPbrData& data, FapId fapId) {
  WarmStartHolds& holds = *aacd_->warmStartHolds();
  const PoolOnFap pool = idPoolOf(fapId);
  if (holds.notesTurns(pool)) holds.claimed(pool, {.acl = idUserOf(data.name())});
}

void PbrHelper::askForIdAgain(const NumberWaiter& waiter) {
  // An SVI waited on every FAP that had no id for it, and is asked once for all of them.
  bool takesOver = false;
  for (const auto& active : aacd_->activeFap()) {
    takesOver |= takeIdFromLaterPolicy(idPoolOf(active.key), waiter);
  }
  if (takesOver) return takeIdOversAnswered();
  bindAgain(waiter.intf);
}

bool PbrHelper::takeIdFromLaterPolicy(const PoolOnFap& pool, const NumberWaiter& waiter) {
  // The policy's interfaces share its id on the FAP: one that waited too takes the same.
  const Mox::Name& policyName = waiter.acl.name;
  const auto going = std::ranges::find_if(idTakeOvers_, [&](const IdTakeOver& one) {
    return one.fapId == pool.fapId && one.policyName == policyName;
  });
  if (going != idTakeOvers_.end()) {
    going->waiters.push_back(waiter.intf);
    return true;
  }
  const auto ids = idsOn(*aacd_, pool.fapId);
  if (!ids || ids->keyGenIds() || idOf(*ids, policyName)) return false;
  WarmStartHolds& holds = *aacd_->warmStartHolds();
  while (const auto later = holds.laterClaimant(pool, waiter)) {
    const U16 id = idOf(*ids, later->acl.name);
    if (!id) continue;
    TRACE(5, " ", later->acl.name, " gives its policy id ", id, " on fap ", pool.fapId, " to ",
          policyName);
    // The holder's interfaces leave it as at an unbind, and bind again to read the refusal of a
    // cold start. The id stays out of the pool until the tunnel agent has taken it off them: they
    // would select the waiter's entries by it until then.
    const TakenOff takenOff = takeOffFap(later->acl.name, pool.fapId);
    const bool freed = !ids->taken(id);
    if (freed) {
      ids->removeNum(id);
      idTakeOvers_.push_back({pool.fapId, id, policyName, {waiter.intf}, takenOff.owners});
    }
    for (IntfId owner : takenOff.owners) bindAgain(owner);
    return freed;
  }
  return false;
}

PbrHelper::TakenOff PbrHelper::takeOffFap(const Mox::Name& policyName, FapId fapId) {
  TakenOff takenOff;
  for (MatchOption option : Mox::enumerators<MatchOption>()) {
    const auto data = aradPbrData({PolicyMap::PolicyMapSmKey{policyName}, option});
    const auto fap = data ? data->fapInfo(fapId) : nullptr;
    if (!fap) continue;
    // Copied first: taking them off changes the FAP's state.
    const std::vector<std::pair<IntfId, IntfId>> ports = portsOf(*fap);
    std::vector<IntfId> svis;
    for (const auto& [svi, si] : fap->sviInfo()) svis.push_back(svi);
    for (const auto& [port, logicalIntf] : ports) {
      ASSERT_SUCCESS(data->freeIntfEntries(port, logicalIntf, false));
      ASSERT_SUCCESS(data->releaseIntf(port, logicalIntf));
      settleLagPolicyId(data->aclPolicyKey().policyKey, {logicalIntf, fapId}, 0);
      takenOff.owners.push_back(logicalIntf ? logicalIntf : port);
    }
    for (IntfId svi : svis) {
      ASSERT_SUCCESS(data->freeSviEntries(svi, false, fapId, true));
      ASSERT_SUCCESS(data->releaseSvi(svi, fapId, true));
      takenOff.owners.push_back(svi);
    }
    if (data->fapInfo(fapId)) data->delFapInfo(fapId);
    data->idRefusedFapIs(fapId, true);
  }
  keepEachOnce(takenOff.owners);
  return takenOff;
}

void PbrHelper::takeIdOversAnswered() {
  if (idTakeOvers_.empty()) return;
  const auto withdrawn = [&](const IdTakeOver& one) {
    return std::ranges::none_of(one.held, [&](IntfId held) {
      return aacd_->appliedPbrPolicyId(held, one.fapId) == one.id;
    });
  };
  std::vector<IntfId> waiters;
  std::erase_if(idTakeOvers_, [&](const IdTakeOver& one) {
    if (!withdrawn(one)) return false;
    TRACE(5, " the policy id ", one.id, " on fap ", one.fapId, " goes to ", one.policyName);
    if (const auto ids = idsOn(*aacd_, one.fapId)) ids->deallocateNum(one.id);
    waiters.insert(waiters.end(), one.waiters.begin(), one.waiters.end());
    return true;
  });
  keepEachOnce(waiters);
  for (IntfId waiter : waiters) {
    const bool waitsStill = std::ranges::any_of(idTakeOvers_, [&](const IdTakeOver& one) {
      return std::ranges::find(one.waiters, waiter) != one.waiters.end();
    });
    if (!waitsStill) bindAgain(waiter);
  }
}

}  // namespace Hardware::Vorn::AradAcl
