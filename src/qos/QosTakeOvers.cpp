// The policy ids that the QoS maps of sub-interfaces, routed ports and VLAN interfaces take over
// at a warm start from a map that the replay reached later: the holder's interfaces leave it, and
// the id stays out of its pool until the tunnel agent has withdrawn it from them.

#include "common/AradAclCommonData.h"
#include "common/TakeOut.h"
#include "common/WarmStartHolds.h"
#include "entries/FapInfo.h"
#include "entries/KeyGenVar.h"
#include "qos/AradQosClassAclData.h"
#include "qos/QosHelperBase.h"
#include "trace/Trace.h"
#include "vorn/CmdRing.h"

TRACE_FACILITY("VornAclQos");

namespace Hardware::Vorn::AradAcl {
namespace {

using Qos::IntfPairKey;
using Wevin::IntfId;
using Wevin::VlanIntfId;

/// The pool of the policy ids of QoS maps.
const KeyGenType policyIdPool{Acl::AclDirection::in, featureQos, false, Acl::ip};

/// Gives back to the FAP's pool a policy id that a map was to take over.
void freePolicyId(AradAclCommonData& aacd, FapId fapId, U16 id) {
  const auto pools = aacd.activeFap(fapId);
  const auto ids = pools ? pools->policyKeyGenVar(policyIdPool) : nullptr;
  if (ids) ids->deallocateNum(id);
}

/// The class ACLs that give a number up: the holder, and those of its map that share it.
std::vector<AradAclQosKey> holdersOf(const AradAclQosKey& holder,
                                     const std::vector<AradAclQosKey>& alsoRefused) {
  std::vector<AradAclQosKey> holders = {holder};
  holders.insert(holders.end(), alsoRefused.begin(), alsoRefused.end());
  return holders;
}

}  // namespace

bool QosHelperBase::waitsBesideTakeOver(const PoolOnFap& pool, const IntfPairKey& pair,
                                        const AradQosClassAclData& aad) {
  const auto sameMap = std::ranges::find_if(takeOvers_, [&](const TakeOver& one) {
    return one.fapId == pool.fapId && one.waiter.pmapKey == aad.aradAclQosKey().pmapKey;
  });
  if (sameMap == takeOvers_.end()) return false;
  TRACE(5, " ", aad.aradAclQosKey(), " waits beside ", sameMap->waiter, " on fap ", pool.fapId);
  sameMap->beside.emplace_back(pair, aad.aradAclQosKey());
  addQosPolicyAadStatus(aad.aradAclQosKey(), pending);
  return true;
}

void QosHelperBase::applyTakeOverWaiter(const IntfPairKey& pair, const AadPtr& aad, FapId fapId) {
  // A map of VLAN interfaces that came to wait for the id (`takeVacated`) holds only that wait.
  if (const auto fap = aad->fapInfo(fapId);
      fap && aad->awaitsTakeOver(fapId) && !fap->intfInfos() && !fap->sviInfos()) {
    aad->delFapInfo(fapId);
  }
  programPMapOnIntf(pair, aad);
}

void QosHelperBase::takeOver(const TakeOver& one) {
  std::vector<std::pair<IntfPairKey, AradAclQosKey>> waiters = {{one.pair, one.waiter}};
  waiters.insert(waiters.end(), one.beside.begin(), one.beside.end());
  for (const auto& [pair, waiter] : waiters) {
    const AadPtr aad = aradAclQosData(waiter);
    if (!aad) continue;
    applyTakeOverWaiter(pair, aad, one.fapId);
    addQosPolicyAadStatus(waiter, aad->aclProcessed());
    updateQosHwStatus(waiter.pmapKey);
  }
  for (const AradAclQosKey& holder : holdersOf(one.holder, one.alsoRefused)) {
    const AadPtr refused = aradAclQosData(holder);
    if (!refused) continue;
    for (const IntfPairKey& held : one.held) programPMapOnIntf(held, refused);
    addQosPolicyAadStatus(holder, refused->aclProcessed());
    reportStatus(*refused);
  }
  updateQosHwStatus(one.holder.pmapKey);
}

void QosHelperBase::takeOverAnswered() {
  const U64 completed = aacd_->cmdRingStatus()->completedVersion();
  const auto mayLeave = [&](const TakeOver& one) {
    return one.leavesAfterRing && completed >= one.ringVersion;
  };
  // Taken out while they leave: a leaving may change the take-overs.
  for (TakeOver& one : takeOut(takeOvers_, mayLeave)) {
    leaveForTakeOver(one);
    takeOvers_.push_back(std::move(one));
  }
  const auto withdrawn = [&](const TakeOver& one) {
    if (one.number) return !one.leavesAfterRing && completed >= one.ringVersion;
    return std::ranges::none_of(one.held, [&](const IntfPairKey& held) {
      return aacd_->appliedQosPolicyId(held.intf, one.fapId) == one.id;
    });
  };
  for (const TakeOver& one : takeOut(takeOvers_, withdrawn)) {
    TRACE(5, " the number ", one.id ? one.id : one.number, " on fap ", one.fapId, " goes to ",
          one.waiter);
    if (one.id) freePolicyId(*aacd_, one.fapId, one.id);
    holdNumber(one, false);
    takeOver(one);
  }
}

void QosHelperBase::giveBack(const TakeOver& one) {
  if (one.id) freePolicyId(*aacd_, one.fapId, one.id);
  // A holder that has yet to leave keeps its number and its interfaces.
  if (!one.leavesAfterRing) holdNumber(one, false);
  for (const AradAclQosKey& key : holdersOf(one.holder, one.alsoRefused)) {
    const AadPtr holder = aradAclQosData(key);
    if (!holder) continue;
    for (const IntfPairKey& held : one.held) programPMapOnIntf(held, holder);
    reportStatus(*holder);
  }
  // What waited beside the waiter is applied anew, as a binding that comes later.
  for (const auto& [pair, waiter] : one.beside) {
    const AadPtr aad = aradAclQosData(waiter);
    if (!aad) continue;
    applyTakeOverWaiter(pair, aad, one.fapId);
    reportStatus(*aad);
  }
}

void QosHelperBase::holdNumber(const TakeOver& one, bool held) const {
  const auto pools = one.number ? aacd_->activeFap(one.fapId) : nullptr;
  const auto numbers = pools ? pools->aclTypeKeyGenVar(one.numberKind) : nullptr;
  if (!numbers || numbers->taken(one.number) != !held) return;
  if (held) {
    numbers->removeNum(one.number);
  } else {
    numbers->deallocateNum(one.number);
  }
}

std::vector<QosHelperBase::AadPtr> QosHelperBase::partsSharingNumber(
    const AradQosClassAclData& holder, FapId fapId) const {
  std::vector<AadPtr> parts;
  const auto fap = holder.fapInfo(fapId);
  if (!fap || !fap->aclNum() || holder.getBuddyDataIpkgv(fapId) != fap->aclNum()) return parts;
  for (const auto& [qosKey, buddy] : holder.aradAclBuddyData()->aradAclQosData()) {
    const auto held = buddy == &holder ? nullptr : buddy->fapInfo(fapId);
    if (held && held->aclNum() == fap->aclNum()) parts.emplace_back(buddy);
  }
  return parts;
}

void QosHelperBase::giveVacatedBack() {
  for (const TakeOver& one : std::exchange(vacated_, {})) giveBack(one);
}

void QosHelperBase::takeVacated(IntfId svi, AradQosClassAclData& aad) {
  const AradAclQosKey& key = aad.aradAclQosKey();
  for (TakeOver& one : takeOvers_) {
    const bool sibling = one.pair.intf == svi && one.waiter.pmapKey == key.pmapKey;
    if (!sibling || one.waiter == key || aad.fapInfo(one.fapId)) continue;
    aad.awaitTakeOver(one.fapId);
    one.beside.emplace_back(one.pair, key);
  }
  const auto taken = [&](const TakeOver& one) {
    return one.pair.intf == svi && !aad.fapInfo(one.fapId) && aacd_->activeFap(one.fapId);
  };
  for (TakeOver& one : takeOut(vacated_, taken)) {
    TRACE(5, " ", aad.aradAclQosKey(), " takes over the policy id ", one.id, " on fap ", one.fapId,
          " for ", svi);
    aad.awaitTakeOver(one.fapId);
    one.waiter = aad.aradAclQosKey();
    takeOvers_.push_back(std::move(one));
  }
}

void QosHelperBase::leaveTakeOvers(const IntfPairKey& pair, const AradQosClassAclData& aad) {
  const auto besideLeaves = [&](const auto& one) {
    return one.first == pair && one.second == aad.aradAclQosKey();
  };
  for (TakeOver& one : takeOvers_) std::erase_if(one.beside, besideLeaves);
  for (TakeOver& one : vacated_) std::erase_if(one.beside, besideLeaves);
  // A waiter that leaves before it has taken over a policy id leaves it to its holder, but for a
  // VLAN interface's next map, which a fresh start serves first.
  const auto leaves = [&](const TakeOver& one) {
    return one.waiter == aad.aradAclQosKey() && one.pair == pair;
  };
  for (const TakeOver& one : takeOut(takeOvers_, leaves)) {
    if (!VlanIntfId::isVlanIntfId(pair.intf)) {
      giveBack(one);
      continue;
    }
    vacated_.push_back(one);
    vacatedTask_.schedule();
  }
}

}  // namespace Hardware::Vorn::AradAcl
