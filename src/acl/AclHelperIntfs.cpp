// The hooks that bind, unbind and block interfaces.

#include "acl/AclHelper.h"
#include "acl/IntfBlocks.h"
#include "agent/LogMessages.h"
#include "common/AradAclCommonData.h"
#include "common/Environment.h"
#include "common/Ipv4EgressAclLabelAllocator.h"
#include "common/WarmStartHolds.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/SviInfo.h"
#include "trace/Trace.h"
#include "vorn/AclRoute.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

using Bridging::VlanId;
using Bridging::VlanIdOrNone;
using Wevin::IntfId;
using Wevin::SubIntfId;
using Wevin::VlanIntfId;

/// The chips enforce an egress IPv6 ACL at ingress, keyed on the VLAN that the packet is routed to.
void moveToIngress(AradAclData& aad) {
  TRACE(5, " Changing direction to in from out for ", aad.dbType());
  aad.directionIs(Acl::AclDirection::in);
}

/// The VLAN under which the ACL holds the sub-interface; none when it does not.
VlanIdOrNone boundVlanOf(const AradAclData& aad, IntfId subIntf) {
  for (const auto& [fapId, fapInfo] : aad.fapInfo()) {
    if (const auto sviInfo = fapInfo->sviInfo(subIntf)) return sviInfo->vlanId();
  }
  // A VLAN without a member FAP has no records, but is bound all the same.
  const VlanIdOrNone internalVlan = aad.aacd()->internalVlanId(subIntf);
  return aad.activeSvi(internalVlan) ? internalVlan : VlanIdOrNone();
}

void blockVlan(AradAclData& blocker, VlanId vlan, bool block) {
  TRACE(5, " iVlan ", vlan);
  ASSERT_SUCCESS(blocker.blockIntf(VlanIntfId::make(vlan), block));
}

/// The VLAN is remembered, so that the unblock finds it even if the sub-interface has lost it.
void blockSubIntf(AradAclData& blocker, IntfId intf, bool block) {
  const VlanIdOrNone internalVlan = blocker.aacd()->internalVlanId(intf);
  if (block && !blocker.intfToBlockVlanId(intf) && internalVlan) {
    blocker.intfToBlockVlanIdIs(intf, internalVlan);
  }
  const VlanIdOrNone vlan = blocker.intfToBlockVlanId(intf);
  if (!vlan) return;
  blockVlan(blocker, vlan.value(), block);
  if (blocker.blockVlanCount(vlan) != 0) return;
  ASSERT(!block);
  blocker.intfToBlockVlanIdDel(intf);
}

/// A routed port is blocked on its internal VLAN too.
void blockPort(AradAclData& blocker, IntfId intf, bool block) {
  const auto mapping = blocker.aacd()->intfMapping(intf);
  if (!mapping) return;
  if (block && !blocker.fapInfo(mapping->fapId()))
    ASSERT_SUCCESS(blocker.allocFapInfo(mapping->fapId()));
  const auto fapInfo = blocker.fapInfo(mapping->fapId());
  if (block && !fapInfo->intfInfo(mapping->fapPortId()))
    ASSERT_SUCCESS(fapInfo->allocIntfInfo(intf));

  TRACE(5, " Check if ", intf, " is routedPort");
  const auto port = fapInfo ? fapInfo->intfInfo(mapping->fapPortId()) : nullptr;
  if (port && port->internalVlanId()) blockVlan(blocker, port->internalVlanId().value(), block);
  ASSERT_SUCCESS(blocker.blockIntf(intf, block));
}

}  // namespace

bool AclHelper::addIntfToAcl(IntfId intf, const AclPtr& aclData) {
  ASSERT(aclData);
  TRACE(5, " ", intf, " ", aclData->name(), " ", aclData->key());
  if (!aclSupported(aclData)) return false;
  const auto aad = sharedAclData(*aclData);
  aad->refCountInc();

  VlanIdOrNone internalVlan;
  if (aad->egressIp6SharedPacl()) {
    moveToIngress(*aad);
    const IntfId lag = aacd()->portToLag(intf);
    const IntfId routedIntf = lag ? lag : intf;
    aacd()->addIntfToAclKey(routedIntf, aad->key(), intf);
    internalVlan = aacd()->internalVlanId(routedIntf);
    if (!internalVlan) {
      Mox::log(ACL_IPV6_ERACL_SWITCHPORT, routedIntf);
      TRACE(5, " ", routedIntf, " is not a routed port");
      return false;
    }
  }
  if (aclData->numRules() != 0) aad->numAclRulesIs(aclData->numRules());

  const bool isSvi = VlanIntfId::isVlanIntfId(intf) || SubIntfId::isSubIntfId(intf);
  return isSvi ? addSvi(aad, intf) : addPort(aad, intf, internalVlan);
}

Mox::Ptr<AradAclData> AclHelper::sharedAclData(const Kyt::AclData& aclData) {
  const Kyt::AclKey& key = aclData.key();
  const AradTcam::Database dbType = getVornTcamDbType(key);
  TRACE(5, " Shared Acl dbType: ", dbType);
  if (const auto aad = aradAclData(key)) {
    // A version kept through a refusal serves the interfaces that come until the next edit.
    if (aad->aclVersion() == aclData.version().val || aad->heldRestored()) return aad;
    // Only a restored ACL that was edited while the agent was down gets here.
    ASSERT(!aad->nofRules());
    aad->nofRulesIs(aclData.numRules());
    doCleanupAcl(key);
  }
  if (Env::simulation()) aacd()->aclNotInShadowIs(key, true);
  return aradAclDataIs(key, aclData.version().val, dbType, entryRequest(), aacd(), true,
                       featureAcl);
}

bool AclHelper::addPort(const Mox::Ptr<AradAclData>& aad, IntfId intf, VlanIdOrNone internalVlan) {
  const auto mapping = aacd()->intfMapping(intf);
  if (!mapping) return false;
  const bool keyedOnVlan = aad->egressIp6SharedPacl();
  const VornAclStatus allocation = aad->allocFapInfo(mapping->fapId());
  const auto fapInfo = aad->fapInfo(mapping->fapId());
  // Under number 0 the rules would apply to every port that has no ACL.
  const bool numbered = allocation == success && fapInfo->aclNum() != KeyGenId::null;
  const PoolOnFap pool = aad->numberPool(mapping->fapId());
  WarmStartHolds& holds = *aacd()->warmStartHolds();
  // A routed port's egress IPv6 ACL, which a cold start serves before the VLANs of its pool, waits
  // as well: it takes its id from the VLAN that a cold start serves last (`takeFromLaterVlans`).
  if (!numbered && holds.holds(pool)) {
    TRACE(5, " ", intf, " waits for the numbers that the restore holds");
    fapInfo->awaitsNumberIs(true);
    holds.wait(pool, {.intf = intf, .acl = aad->key()});
    return false;
  }
  if (!numbered && holds.joinsWaitForCopies(pool, {.intf = intf, .acl = aad->key()})) {
    fapInfo->awaitsNumberIs(true);
    return false;
  }
  if (numbered && !keyedOnVlan && holds.holds(pool)) {
    holds.claimed(pool, {.intf = intf, .acl = aad->key()});
  }
  return placePort(aad, *fapInfo, intf, internalVlan, numbered);
}

void AclHelper::askForNumberAgain(const PoolOnFap& pool, const NumberWaiter& waiter) {
  const auto aad = aradAclData(waiter.acl);
  // The FAP's state stays while a port waits there (`stopsWaiting`), and goes only with its chip,
  // whose ports bind anew when it comes back.
  const auto fap = aad ? aad->fapInfo(pool.fapId) : nullptr;
  if (!fap) return;
  WarmStartHolds& holds = *aacd()->warmStartHolds();
  if (!waiter.intf) {
    // The SVIs and sub-interfaces of a FAP wait on the FAP's state.
    if (!fap->awaitsNumber()) return;
    if (aad->servedInVlanOrder()) {
      // A VLAN that a cold start serves before this one may still be to come.
      if (holds.replaying()) {
        holds.wait(pool, waiter);
        return;
      }
      serveInVlanOrder(pool);
      return;
    }
    fap->awaitsNumberIs(false);
    const bool numbered = fap->setAclNum() == success;
    fap->sharingStateIs(numbered ? sharingSucceeded : sharingFailed);
    if (numbered && aad->finalRuleCreated()) fap->allocEntries(aad->nofRules());
  } else {
    fap->awaitsNumberIs(false);
    if (!fap->aclNum()) fap->setAclNum();
    if (!fap->aclNum() && aad->egressIp6SharedPacl() && laterInVlanOrder(pool, waiter)) {
      if (holds.waitsForCopies(pool, waiter)) {
        fap->awaitsNumberIs(true);
        return;
      }
      takeFromLaterVlans(pool, waiter, *fap);
    }
    if (!fap->aclNum() && holds.hasLaterClaimant(pool, waiter)) {
      if (holds.waitsForCopies(pool, waiter)) {
        fap->awaitsNumberIs(true);
        return;
      }
      takeFromLaterUse(pool, waiter, *fap);
    }
    if (!fap->aclNum() && holds.joinsWaitForCopies(pool, waiter)) {
      fap->awaitsNumberIs(true);
      return;
    }
    const VlanIdOrNone internalVlan =
        aad->egressIp6SharedPacl() ? aacd()->routedVlanOf(waiter.intf) : VlanIdOrNone();
    placePort(aad, *fap, waiter.intf, internalVlan, fap->aclNum() != KeyGenId::null);
  }
  checkStatus(aad);
}

Mox::Ptr<AradAclData> AclHelper::laterInVlanOrder(const PoolOnFap& pool,
                                                  const NumberWaiter& waiter) const {
  const auto waiting = aradAclData(waiter.acl);
  if (!waiting) return nullptr;
  // A routed port's ACL comes before every VLAN.
  const std::optional<U32> after =
      waiting->egressIp6SharedPacl() ? std::optional<U32>(0) : waiting->vlanOrder(pool.fapId);
  if (!after) return nullptr;
  Mox::Ptr<AradAclData> last;
  U32 lastOrder = *after;
  for (const auto& [key, aad] : aradAclData()) {
    const auto fap = aad->fapInfo(pool.fapId);
    if (!fap || !fap->aclNum() || !aad->servedInVlanOrder() ||
        !(aad->numberPool(pool.fapId) == pool))
      continue;
    const std::optional<U32> order = aad->vlanOrder(pool.fapId);
    if (!order || *order <= lastOrder) continue;
    last = aad;
    lastOrder = *order;
  }
  return last;
}

void AclHelper::takeFromLaterUse(const PoolOnFap& pool, const NumberWaiter& waiter,
                                 FapInfo& waiting) {
  WarmStartHolds& holds = *aacd()->warmStartHolds();
  if (!waiter.intf) {
    takeFromLaterVlans(pool, waiter, waiting);
    return;
  }
  while (const auto later = holds.laterClaimant(pool, waiter)) {
    const auto holder = aradAclData(later->acl);
    const auto fap = holder ? holder->fapInfo(pool.fapId) : nullptr;
    if (!fap || !fap->aclNum() || holder->getBuddyDataIpkgv(pool.fapId)) continue;
    std::vector<IntfId> ports;
    for (const auto& [fapPortId, port] : fap->intfInfo()) ports.push_back(port->intf());
    if (ports.empty()) continue;
    TRACE(5, " ", holder->key(), " gives its number on fap ", pool.fapId, " to ", waiter.acl);
    // The holder's ports leave it as at an unbind, which lets the chips' ports go before the
    // entries and the number; they then read the refusal of a cold start, which leaves them
    // unfiltered.
    for (IntfId port : ports) removePort(*holder, port, false);
    waiting.setAclNum();
    for (IntfId port : ports) addPort(holder, port, {});
    checkStatus(holder);
    return;
  }
}

void AclHelper::leaveIdsToOwners(const Mox::Ptr<AradAclData>& aad) {
  if (!aad->egressIp6SharedPacl() || !aacd()->heldEgressIp6Entries) return;
  // A routed port's place is its internal VLAN on its FAP.
  std::vector<std::pair<FapId, std::vector<std::pair<IntfId, VlanId>>>> leaving;
  for (const auto& [fapId, fap] : aad->fapInfo()) {
    const U16 id = fap->aclNum();
    if (!id || !aad->idSelectedByAnother(fapId, id) || !aad->heldUnderIdIsAnothers(fapId, id)) {
      continue;
    }
    std::vector<std::pair<IntfId, VlanId>> ports;
    for (const auto& [intf, si] : fap->sviInfo()) ports.emplace_back(intf, si->vlanId());
    leaving.emplace_back(fapId, std::move(ports));
  }
  for (const auto& [fapId, ports] : leaving) {
    const U16 id = aad->fapInfo(fapId)->aclNum();
    const PoolOnFap pool = aad->numberPool(fapId);
    TRACE(5, " ", aad->key(), " leaves id ", id, " on fap ", fapId,
          " to the ACL whose entries it selects");
    aad->idLeftToOwnerIs(fapId, id);
    // The ports' VLANs go on selecting the id, whose entries are their old ACL's, until they take
    // one of their own: withdrawn, it would leave them passing meanwhile what both ACLs deny.
    for (const auto& [port, vlan] : ports) removePort(*aad, port, false, true);
    serveWaitersThatSelected(pool, id);
    for (const auto& [port, vlan] : ports) {
      const IntfId lag = aacd()->portToLag(port);
      aacd()->addIntfToAclKey(lag ? lag : port, aad->key(), port);
      addPort(aad, port, vlan);
    }
  }
}

void AclHelper::serveWaitersThatSelected(const PoolOnFap& pool, U16 id) {
  const auto floodPort = aacd()->fapIdToL3FloodPortMapping(pool.fapId);
  if (!floodPort) return;
  std::vector<NumberWaiter> owners;
  // Visits every waiter, picking those out: they stop waiting only once all are found.
  const auto selected = [&](const PoolOnFap& in, const NumberWaiter& waiter) {
    const Bridging::VlanIdOrNone vlan =
        waiter.intf ? aacd()->routedVlanOf(waiter.intf) : Bridging::VlanIdOrNone();
    if (in == pool && vlan &&
        aacd()->egressIp6PolicyIdBeforeStart({floodPort->intfId(), pool.fapId, vlan.value()}) ==
            id) {
      owners.push_back(waiter);
    }
    return false;
  };
  WarmStartHolds& holds = *aacd()->warmStartHolds();
  holds.waits(featureAcl, selected);
  for (const NumberWaiter& waiter : owners) {
    holds.stopWaiting(featureAcl, [&](const PoolOnFap& in, const NumberWaiter& one) {
      return in == pool && one == waiter;
    });
    askForNumberAgain(pool, waiter);
  }
}

void AclHelper::selectHeldRoutedPorts(U64 completedVersion) {
  auto& held = aacd()->routedSelectionsAwaitingRing;
  std::vector<Mox::Ptr<AradAclData>> selecting;
  for (auto one = held.begin(); one != held.end() && one->first <= completedVersion;
       one = held.erase(one)) {
    const auto& [acl, fapId, port] = one->second;
    const auto aad = aradAclData(acl);
    const auto fap = aad ? aad->fapInfo(fapId) : nullptr;
    const auto si = fap ? fap->sviInfo(port) : nullptr;
    // One that left the ACL meanwhile, or that its next version holds again, is not for this.
    if (!si || si->state() != entriesInstalled || !fap->aclNum()) continue;
    si->raclNumIs(fap->aclNum());
    selecting.push_back(aad);
  }
  for (const auto& aad : selecting) checkStatus(aad);
}

void AclHelper::serveInVlanOrder(const PoolOnFap& pool) {
  std::vector<std::pair<U32, Mox::Ptr<AradAclData>>> waiting;
  for (const auto& [key, aad] : aradAclData()) {
    const auto fap = aad->fapInfo(pool.fapId);
    if (!fap || !fap->awaitsNumber() || !aad->servedInVlanOrder() ||
        !(aad->numberPool(pool.fapId) == pool)) {
      continue;
    }
    if (const std::optional<U32> order = aad->vlanOrder(pool.fapId)) {
      waiting.emplace_back(*order, aad);
    }
  }
  std::ranges::sort(waiting, {}, [](const auto& one) { return one.first; });
  for (const auto& [order, aad] : waiting) serveOneInVlanOrder(pool, aad);
}

void AclHelper::serveOneInVlanOrder(const PoolOnFap& pool, const Mox::Ptr<AradAclData>& aad) {
  WarmStartHolds& holds = *aacd()->warmStartHolds();
  const NumberWaiter waiter{.acl = aad->key()};
  const auto fap = aad->fapInfo(pool.fapId);
  fap->awaitsNumberIs(false);
  holds.stopWaiting(featureAcl, [&](const PoolOnFap& in, const NumberWaiter& one) {
    return in == pool && one == waiter;
  });
  bool numbered = fap->setAclNum() == success;
  if (!numbered && laterInVlanOrder(pool, waiter)) {
    if (holds.waitsForCopies(pool, waiter)) {
      fap->awaitsNumberIs(true);
      return;
    }
    takeFromLaterVlans(pool, waiter, *fap);
    numbered = fap->aclNum() != KeyGenId::null;
  }
  fap->sharingStateIs(numbered ? sharingSucceeded : sharingFailed);
  if (numbered && aad->entriesForJoinedFap()) fap->allocEntries(aad->nofRules());
  checkStatus(aad);
}

void AclHelper::takeFromLaterVlans(const PoolOnFap& pool, const NumberWaiter& waiter,
                                   FapInfo& waiting) {
  const auto holder = laterInVlanOrder(pool, waiter);
  if (!holder) return;
  std::vector<std::pair<IntfId, VlanId>> svis;
  for (const auto& [intf, si] : holder->fapInfo(pool.fapId)->sviInfo()) {
    svis.emplace_back(intf, si->vlanId());
  }
  TRACE(5, " ", holder->key(), " gives its number on fap ", pool.fapId, " to ", waiter.acl);
  // The holder's VLANs leave the FAP as at an unbind, their selection before the entries and the
  // number, and come back to find the pool full, as at a cold start.
  for (const auto& [svi, vlan] : svis) holder->leaveSviFap(pool.fapId, svi);
  waiting.setAclNum();
  for (const auto& [svi, vlan] : svis) holder->joinSviFap(pool.fapId, svi, vlan);
  checkStatus(holder);
}

bool AclHelper::stopsWaiting(const AradAclData& aad, IntfId intf) {
  WarmStartHolds& holds = *aacd()->warmStartHolds();
  const auto isThePort = [&](const PoolOnFap&, const NumberWaiter& waiter) {
    return waiter.acl == aad.key() && waiter.intf == intf;
  };
  if (!holds.waits(featureAcl, isThePort)) return false;
  holds.stopWaiting(featureAcl, isThePort);
  // The port has no state of its own, and the FAP's serves the ports that still wait there.
  const auto mapping = aacd()->intfMapping(intf);
  const auto waitsBeside = [&](const PoolOnFap& pool, const NumberWaiter& waiter) {
    return waiter.acl == aad.key() && waiter.intf && mapping && pool.fapId == mapping->fapId();
  };
  return holds.waits(featureAcl, waitsBeside);
}

bool AclHelper::placePort(const Mox::Ptr<AradAclData>& aad, FapInfo& fapInfo, IntfId intf,
                          VlanIdOrNone internalVlan, bool numbered) {
  const bool keyedOnVlan = aad->egressIp6SharedPacl();
  bool reported = false;
  if (!numbered) {
    fapInfo.sharingStateIs(sharingFailed);
    if (!keyedOnVlan) refusedPorts_[aad->key()].insert(intf);
    reported = checkSharingStatus(aad);
  } else {
    fapInfo.sharingStateIs(sharingSucceeded);
    if (!keyedOnVlan) {
      ASSERT_SUCCESS(fapInfo.allocIntfInfo(intf));
      fapInfo.intfInfo(aacd()->intfMapping(intf)->fapPortId())->restoringFromHwShadowIs(false);
    }
  }
  if (keyedOnVlan) {
    fapInfo.allocSviInfo(intf, internalVlan.value());
    aad->activeSviIs(internalVlan, true);
    if (aad->keepsChipEntries()) aad->keepChipEntriesOn(fapInfo);
  }

  if (reported) return false;
  // An edit of the restored version whose rules are built but that waits to know its room
  // (`AclSm::editRestored`) is not decided yet: the port goes on selecting the restored entries,
  // and joins the new ones with the other ports once the edit is written or refused.
  if (aad->restoredEdit() && !aad->finalRuleCreated()) return true;
  if (aad->nofRules() == 0) {
    // A kept version has no rules to build: the port selects its entries where the chip holds
    // them, and is closed where it holds none (`FapInfo::closeForKeptVersion`).
    if (aad->heldRestored() && !keyedOnVlan) {
      ASSERT_SUCCESS(fapInfo.allocIntfEntries(0, intf, IntfId()));
    }
    return true;
  }
  ASSERT_SUCCESS(keyedOnVlan ? fapInfo.allocSviEntries(aad->nofRules(), intf)
                             : fapInfo.allocIntfEntries(aad->nofRules(), intf, IntfId()));
  return false;
}

bool AclHelper::addSvi(const Mox::Ptr<AradAclData>& aad, IntfId intf) {
  aacd()->addIntfToAclKey(intf, aad->key(), intf);
  const U16 vlanId = SubIntfId::isSubIntfId(intf) ? aacd()->internalVlanId(intf).value()
                                                  : VlanIntfId::vlanId(intf);
  if (vlanId == VlanIdOrNone::none) {
    TRACE(5, " Internal vlan id not yet available for ", intf);
    return false;
  }
  const VlanId vlan = vlanId;
  aad->activeSviIs(vlan, true);
  aad->restoringSviFromHwShadowDel(vlan);

  if (aad->egressIpSharedRacl()) {
    aad->setIpv4EgAclLabel();
    if (aad->ipv4EgAclLabel() == Ipv4EgressAclLabelAllocator::noLabel) {
      aacd()->addAclDataToVlan(aad, vlan, vlanMemberFaps(vlan));
      checkStatus(aad);
      return false;
    }
    aacd()->aclRouteConfig()->ipv4EgAclLabelIs(vlan, aad->ipv4EgAclLabel());
  }

  const SchanAccel::Fapmask fapmask = vlanMemberFaps(vlan);
  if (Env::simulation() && aad->restoringFromHwShadow()) aacd()->aclNotInShadowIs(aad->key(), true);
  if (aad->egressIp6SharedRacl()) moveToIngress(*aad);
  aacd()->addAclDataToVlan(aad, vlan, fapmask);
  aad->doHandleVlanMemberFaps(fapmask, vlan);
  return !checkSharingStatus(aad) && aad->nofRules() == 0;
}

bool AclHelper::removeIntfFromAcl(IntfId intf, const AclPtr& aclData, bool belongsToAnother) {
  const auto aad = aradAclData(aclData->key());
  ASSERT(aad);
  TRACE(5, " intf=", intf, " acl=", aad->key(), " belongsToAnother=", belongsToAnother);

  if (VlanIntfId::isVlanIntfId(intf)) {
    ASSERT(aad->shared());
    removeSvi(*aad, intf, VlanIntfId::vlanId(intf), belongsToAnother);
  } else if (SubIntfId::isSubIntfId(intf)) {
    ASSERT(aad->shared());
    if (const VlanIdOrNone vlan = boundVlanOf(*aad, intf)) {
      removeSvi(*aad, intf, vlan.value(), belongsToAnother);
    } else {
      aacd()->removeIntfFromAclKey(intf, aad->key(), intf, false);
    }
  } else {
    removePort(*aad, intf, belongsToAnother);
  }

  ASSERT(aad->refCount() > 0);
  aad->refCountDec();
  if (aad->nofFaps() != 0 || aad->refCount() != 0) return false;
  cleanupAcl(aclData);
  return true;
}

void AclHelper::removePort(AradAclData& aad, IntfId intf, bool belongsToAnother,
                           bool keepsSelection) {
  if (const auto found = refusedPorts_.find(aad.key()); found != refusedPorts_.end()) {
    found->second.erase(intf);
    if (found->second.empty()) refusedPorts_.erase(found);
  }
  if (stopsWaiting(aad, intf)) return;
  if (!aad.egressIp6SharedPacl()) {
    ASSERT_SUCCESS(aad.freeIntfEntries(intf, IntfId(), belongsToAnother));
    ASSERT_SUCCESS(aad.releaseIntf(intf, IntfId()));
    return;
  }
  if (keepsSelection) {
    // The SVI's state goes, but not the request of its VLAN.
    if (const auto mapping = aacd()->intfMapping(intf)) {
      const auto fap = aad.fapInfo(mapping->fapId());
      if (const auto si = fap ? fap->sviInfo(intf) : nullptr) si->clearSviState(true);
    }
  } else {
    ASSERT_SUCCESS(aad.freeSviEntries(intf, belongsToAnother, 0, false));
  }
  ASSERT_SUCCESS(aad.releaseSvi(intf, 0, false));
  const auto intfToAcl = aacd()->intfToAclKeyTypeDir(intf, aad.type(), aad.key().direction, true);
  if (!intfToAcl || intfToAcl->aclKey() != aad.key()) return;
  ASSERT(intfToAcl->member(intf));
  ASSERT(!belongsToAnother);
  aacd()->removeIntfFromAclKey(intfToAcl->intfId(), aad.key(), intf, false);
}

void AclHelper::removeSvi(AradAclData& aad, IntfId intf, VlanId vlan, bool belongsToAnother) {
  // The label stays the ACL's until its clean-up. An ACL that got none has published none.
  const bool labelPublished =
      aad.egressIpSharedRacl() && aad.ipv4EgAclLabel() != Ipv4EgressAclLabelAllocator::noLabel;
  ASSERT_SUCCESS(aad.freeSviEntries(intf, belongsToAnother, 0, false));
  ASSERT_SUCCESS(aad.releaseSvi(intf, 0, false));
  aacd()->removeAclDataFromVlan(vlan, aad.key(), !belongsToAnother);
  if (!belongsToAnother) {
    if (labelPublished) aacd()->aclRouteConfig()->ipv4EgAclLabelDel(vlan);
    if (aad.egressIp6SharedRacl()) aad.removeRoute(vlan, false);
  }
  ASSERT_AS("aad->activeSvi( vlan ) == 1", aad.activeSvi(vlan));
  aad.activeSviDel(vlan);
  aacd()->removeIntfFromAclKey(intf, aad.key(), intf, false);
}

void AclHelper::blockIntf(IntfId intf, bool block) {
  AradAcl::blockIntf(*aacd(), intf, block);
  // The VLAN's blocking profile drops what is routed in; what is routed out through its egress
  // ACL is dropped at the ports by which it leaves.
  if (SubIntfId::isSubIntfId(intf) || VlanIntfId::isVlanIntfId(intf)) {
    aacd()->blockRoutedOut(intf, block, aacd()->aradAclDataBlockIntf()->restoringFromHwShadow());
  }
}

void blockIntf(AradAclCommonData& aacd, IntfId intf, bool block) {
  TRACE(5, " ", intf, " block=", block);
  const auto blocker = aacd.aradAclDataBlockIntf();
  if (SubIntfId::isSubIntfId(intf)) {
    blockSubIntf(*blocker, intf, block);
  } else if (VlanIntfId::isVlanIntfId(intf)) {
    ASSERT_SUCCESS(blocker->blockIntf(intf, block));
  } else {
    blockPort(*blocker, intf, block);
  }
}

}  // namespace Hardware::Vorn::AradAcl
