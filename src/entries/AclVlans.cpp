// How an ACL follows the VLANs that it is on: their member FAPs, an interface's internal VLAN, and
// what the L3 agent is asked to do for them.

#include "agent/LogMessages.h"
#include "common/AradAclCommonData.h"
#include "common/Environment.h"
#include "common/WarmStartHolds.h"
#include "config/IntfVlanId.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entries/KeyGenVar.h"
#include "entries/SviInfo.h"
#include "trace/Trace.h"
#include "vorn/AclRoute.h"
#include "vorn/Status.h"
#include "vorn/VlanToVniMapConfig.h"

TRACE_FACILITY("VornAclTypes");

namespace Hardware::Vorn::AradAcl {
namespace {

using Bridging::VlanId;
using Bridging::VlanIdOrNone;
using SchanAccel::Fapmask;

/// Whether the FAP's pool has no number left.
bool poolEmpty(const AradAclData& aad, const PoolOnFap& pool) {
  const auto pools = aad.aacd()->activeFap(pool.fapId);
  if (!pools) return false;
  if (pool.policyIds) {
    const auto ids = pools->policyKeyGenVar(pool.kind);
    return ids && !ids->keyGenIds();
  }
  const auto numbers = pools->aclTypeKeyGenVar(pool.kind);
  return numbers && !numbers->keyGenIds();
}

/// Creates the FAP's state if need be, and notes there whether a shared ACL has its number. One
/// that finds none while the restore holds some waits for them. So does one that a cold start
/// serves in the order of its VLANs (`AradAclData::servedInVlanOrder`) and comes to the FAP while
/// a warm start replays the configuration, with or without a free number: VLANs that come before
/// it may still be to come, and where the pool ends over-full it would have to give the number up
/// again (`AclHelper::serveInVlanOrder`), having filtered for a moment what a cold start leaves to
/// pass. A kept version waits only where it would take the last number: it closes the VLANs
/// that the start held closed for it, which the restore would open meanwhile.
Mox::Ptr<FapInfo> joinFap(AradAclData& aad, FapId fapId) {
  const bool isNew = !aad.fapInfo(fapId);
  bool joined = aad.allocFapInfo(fapId) == success;
  const auto fap = aad.fapInfo(fapId);
  const PoolOnFap pool = aad.numberPool(fapId);
  WarmStartHolds& holds = *aad.aacd()->warmStartHolds();
  const bool inVlanOrder = aad.servedInVlanOrder() && holds.replaying();
  // The egress IPv6 ids take no id that other ports selected before the start while the restore
  // holds the pool (`numberBeforeStart`): only the last waits for the VLANs that may come first.
  const bool waitsWithNumbersFree = !aad.heldRestored() && !aad.keyEgress();
  if (joined && isNew && inVlanOrder && fap->aclNum() &&
      (waitsWithNumbersFree || poolEmpty(aad, pool))) {
    TRACE(5, "A number of fap ", fapId, " waits for the VLANs that may come first");
    fap->clearAclNum();
    joined = false;
  }
  if (!joined) {
    ASSERT_AS("shared()", aad.shared());
    if (aad.feature() == featureAcl && (holds.holds(pool) || inVlanOrder)) {
      TRACE(5, "Waiting for the numbers that the restore holds on fap: ", fapId);
      fap->awaitsNumberIs(true);
      holds.wait(pool, {.acl = aad.key()});
      return fap;
    }
    TRACE(5, "Setting the sharing state to failed for fap: ", fapId);
  }
  if (aad.shared()) fap->sharingStateIs(joined ? sharingSucceeded : sharingFailed);
  return fap;
}

// An interface's internal VLAN

void leaveVlan(AradAclData& aad, const IntfToAclKeyTypeDir& binding, bool isSubIntf,
               VlanIdOrNone vlan) {
  for (const auto& [member, present] : binding.member()) {
    ASSERT_SUCCESS(aad.freeSviEntries(member, false, 0, false));
    ASSERT_SUCCESS(aad.releaseSvi(member, 0, false));
    if (isSubIntf) aad.aacd()->removeAclDataFromVlan(vlan, aad.key(), true);
  }
  aad.activeSviDel(vlan);
  aad.removeRoute(vlan, true);
  // The VLAN's next user must not inherit the ACL.
  if (aad.egressIpSharedRacl()) aad.aacd()->aclRouteConfig()->ipv4EgAclLabelDel(vlan);
}

void subIntfJoinsVlan(AradAclData& aad, VlanId vlan, Fapmask fapmask) {
  if (aad.activeSvi(vlan)) return;
  AradAclCommonData& aacd = *aad.aacd();
  aad.activeSviIs(vlan, true);

  if (aad.egressIpSharedRacl()) {
    aad.setIpv4EgAclLabel();
    if (aad.ipv4EgAclLabel()) aacd.aclRouteConfig()->ipv4EgAclLabelIs(vlan, aad.ipv4EgAclLabel());
  }
  if (aad.egressIp6SharedRacl()) {
    TRACE(5, "Changing direction to in from out for ", aad.dbType());
    aad.directionIs(Acl::AclDirection::in);
  }

  if (aacd.vlanSpansAllFaps(vlan)) fapmask = aacd.activeFapMask();
  aacd.addAclDataToVlan(&aad, vlan, fapmask);
  aad.doHandleVlanMemberFaps(fapmask, vlan);
}

void routedPortJoinsVlan(AradAclData& aad, const IntfToAclKeyTypeDir& binding, VlanId vlan) {
  aad.activeSviIs(vlan, true);
  bool failed = false;
  std::vector<Mox::Ptr<SviInfo>> ports;
  for (const auto& [member, present] : binding.member()) {
    const auto intfMap = aad.aacd()->intfMapping(member);
    if (!intfMap) continue;
    const auto fap = joinFap(aad, intfMap->fapId());
    failed |= fap->sharingState() == sharingFailed || fap->awaitsNumber();
    fap->allocSviInfo(member, vlan);
    ports.push_back(fap->sviInfo(member));
  }
  if (failed || !aad.nofRules()) return;
  for (const auto& si : ports) {
    ASSERT_SUCCESS(si->fap()->allocSviEntries(aad.nofRules(), si->intf()));
  }
}

void routedPortChangesVlan(AradAclData& aad, const IntfToAclKeyTypeDir& binding, VlanId oldVlan,
                           VlanId newVlan) {
  for (const auto& [member, present] : binding.member()) {
    const auto intfMap = aad.aacd()->intfMapping(member);
    const auto fap = intfMap ? aad.fapInfo(intfMap->fapId()) : nullptr;
    if (const auto si = fap ? fap->sviInfo(member) : nullptr) si->changeInternalVlanId(newVlan);
  }
  const auto& routes = aad.aacd()->aclRouteConfig();
  if (routes->ipv6EgrAclOnVlan(oldVlan)) {
    routes->ipv6EgrAclOnVlanDel(oldVlan);
    routes->ipv6EgrAclOnVlanIs(newVlan, true);
  }
  aad.activeSviDel(oldVlan);
  aad.activeSviIs(newVlan, true);
}

// A VLAN's member FAPs

bool fapTakesAcl(const AradAclData& aad, FapId fapId) {
  const AradAclCommonData& aacd = *aad.aacd();
  const Status& status = *aacd.hwVornStatus();
  if (!aacd.activeFap(fapId)) return false;
  // With that switch every FAP is active, also one that does not exist.
  if (Env::ignoreActiveFap() && status.fapId(status.fapName(fapId)) == FapId::null) {
    return false;
  }
  if (aacd.aclSupportedOnFap(fapId)) return true;

  if (aacd.drexEnabled(fapId)) {
    TRACE(5, "() ", aad.name(), ", ", fapId, " acl supported by Drex");
  } else {
    Mox::log(ACL_UNSUPPORTED_HARDWARE, aad.name(), fapNameToLinecardName(status.fapName(fapId)));
  }
  return false;
}

/// The configuration claims what the restore had put back.
void keepFap(AradAclData& aad, FapId fapId, Wevin::IntfId svi) {
  if (aad.shared()) {
    TRACE(5, ": Marking existing sviInfo ", svi, " in fap ", fapId);
    const auto si = aad.existingSvi(fapId, svi);
    si->restoringFromHwShadowIs(false);
    aad.fapInfo(fapId)->sviClaimed(*si);
  } else {
    TRACE(5, ": Marking existing fap(", fapId, ")");
    aad.fapInfo(fapId)->restoringFromHwShadowIs(false);
  }
}

void addFap(AradAclData& aad, FapId fapId, Wevin::IntfId svi, VlanId vlan) {
  TRACE(5, ": Adding fap(", fapId, ")");
  const auto fap = joinFap(aad, fapId);
  if (aad.shared()) fap->allocSviInfo(svi, vlan);
  // A kept version has no rules to create: the SVI, or the VLAN of its own copy, selects its
  // entries where the FAP holds them, and is closed where it holds none
  // (`FapInfo::closeForKeptVersion`).
  const bool kept = aad.heldRestored() && !aad.nofRules();
  if ((!aad.finalRuleCreated() && !kept) || fap->sharingState() == sharingFailed ||
      fap->awaitsNumber()) {
    return;
  }

  TRACE(5, ": Allocating entries for fap ", fapId);
  if (aad.shared()) {
    fap->allocSviEntries(aad.nofRules(), svi);
  } else {
    fap->allocEntries(aad.nofRules());
  }
}

void removeFap(AradAclData& aad, FapId fapId, Wevin::IntfId svi) {
  TRACE(5, ": Removing fap(", fapId, ")");
  if (!aad.shared()) {
    aad.delFapInfo(fapId);
    return;
  }
  aad.leaveSviFap(fapId, svi);
}

}  // namespace

void AradAclData::joinSviFap(FapId fapId, Wevin::IntfId svi, VlanId vlan) {
  addFap(*this, fapId, svi, vlan);
}

Mox::Ptr<SviInfo> AradAclData::existingSvi(FapId fapId, Wevin::IntfId svi) const {
  const auto fap = fapInfo(fapId);
  ASSERT(fap);
  const auto si = fap->sviInfo(svi);
  ASSERT(si);
  return si;
}

void AradAclData::leaveSviFap(FapId fapId, Wevin::IntfId svi) {
  // The second pass of the restore decides about an SVI that has not been claimed.
  if (existingSvi(fapId, svi)->restoringFromHwShadow()) return;
  freeSviEntries(svi, false, fapId, true);
  releaseSvi(svi, fapId, true);
}

Fapmask AradAclData::vlanFapmask(VlanIdOrNone vlan) const {
  const Wevin::IntfId svi = aacd_->intfVlanIdTable()->vlanIdToIntfId(vlan);
  Fapmask fapmask;
  for (const auto& [fapId, fap] : fapInfo()) {
    if (!shared_ || fap->sviInfo().contains(svi)) fapmask.fapIdIs(fapId);
  }
  return fapmask;
}

void AradAclData::handleIntfVlanId(Wevin::IntfId intf, VlanIdOrNone oldVlanId,
                                   VlanIdOrNone newVlanId, Fapmask fapmask) {
  TRACE(5, ", intf: ", intf, ", Old: ", oldVlanId, ", New: ", newVlanId, ")");
  const bool isSubIntf = Wevin::SubIntfId::isSubIntfId(intf);
  if (!egressIp6SharedPacl() && !isSubIntf) return;

  const Mox::Ptr<AradAclData> self(this);
  const auto intfToAcl = aacd_->intfToAclKeyTypeDir(intf, type(), key_.direction, false);
  ASSERT(intfToAcl);

  if (!newVlanId) {
    leaveVlan(*this, *intfToAcl, isSubIntf, oldVlanId);
    if (!isSubIntf) Mox::log(ACL_IPV6_ERACL_SWITCHPORT, intf);
  } else if (!egressIp6SharedPacl()) {
    // The new VLAN may lie on other FAPs, so a sub-interface starts afresh.
    if (oldVlanId) leaveVlan(*this, *intfToAcl, isSubIntf, oldVlanId);
    subIntfJoinsVlan(*this, newVlanId.value(), fapmask);
  } else if (oldVlanId) {
    routedPortChangesVlan(*this, *intfToAcl, oldVlanId.value(), newVlanId.value());
  } else {
    routedPortJoinsVlan(*this, *intfToAcl, newVlanId.value());
    Mox::log(ACL_IPV6_ERACL_ROUTEDPORT, intf);
  }
}

void AradAclData::doHandleVlanMemberFaps(Fapmask newVlanFapmask, VlanId vlan) {
  TRACE(5, ", acl: ", key_, ", newFapmask", newVlanFapmask, ", vlan: ", vlan);
  FAST_TRACE(5, ", acl: ", key_, ", newFapmask", newVlanFapmask, ", vlan: ", vlan);
  const Mox::Ptr<AradAclData> self(this);
  const Wevin::IntfId svi = aacd_->intfVlanIdTable()->vlanIdToIntfId(vlan);
  const Fapmask current = vlanFapmask(vlan);
  TRACE(5, " Current fapmask is ", current);

  // A FAP that is being filled gets the VLANs' ACLs once its interfaces are known, in the order
  // of the VLANs, as at a cold start (AradAclSm::endFills).
  const Fapmask filling = feature() == featureAcl ? aacd_->fapsFilling() - current : Fapmask();
  Fapmask members;
  for (FapId fapId : newVlanFapmask - filling) {
    if (!fapTakesAcl(*this, fapId)) continue;
    members.fapIdIs(fapId);
    if (current.fapId(fapId)) {
      keepFap(*this, fapId, svi);
    } else {
      addFap(*this, fapId, svi, vlan);
    }
  }

  const Fapmask removed = current - members;
  TRACE(5, " Removed fapmask is ", removed);
  const auto& routes = aacd_->aclRouteConfig();
  if (keyEgress() && isRacl()) {
    aacd_->egrRaclVlanToFapmaskIs(vlan, routes->egrRaclVlanToFapmask(vlan) - removed);
  }
  for (FapId fapId : removed) removeFap(*this, fapId, svi);

  if (members.empty()) {
    removeRoute(vlan, false);
    routes->egrRaclVlanToFapmaskDel(vlan);
  }
}

void AradAclData::removeRoute(VlanIdOrNone vlan, bool force) {
  TRACE(8, " vlanId = ", vlan);
  const auto blocker = aacd_->aradAclDataBlockIntf();
  if (!force && blocker && blocker->blockVlanCount(vlan)) return;

  const auto& routes = aacd_->aclRouteConfig();
  if (!routes->ipv6EgrAclOnVlan().contains(vlan)) return;
  TRACE(5, "Removing vlan ", vlan, " from route");
  routes->ipv6EgrAclOnVlanDel(vlan);
}

bool AradAclData::routeUpdated(VlanIdOrNone vlan) const {
  if (restoringFromHwShadow_) return true;
  return aacd_->aclRouteConfig()->ipv6EgrAclOnVlan(vlan) &&
         aacd_->aclRouteStatus()->ipv6EgrAclOnVlan(vlan);
}

bool AradAclData::l3floodPortUpdated(VlanIdOrNone vlan) const {
  if (restoringFromHwShadow_) return true;
  const Fapmask* applied = aacd_->aclRouteStatus()->egrRaclVlanToFapmask().find(vlan);
  return applied && *applied == aacd_->aclRouteConfig()->egrRaclVlanToFapmask(vlan);
}

}  // namespace Hardware::Vorn::AradAcl
