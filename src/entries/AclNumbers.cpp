// Taking and returning the number by which a FAP knows an ACL.

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "common/AradAclCommonData.h"
#include "common/Ipv4EgressAclLabelAllocator.h"
#include "common/WarmStartHolds.h"
#include "config/AclConfig.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entries/KeyGenVar.h"
#include "entries/SviInfo.h"
#include "model/Keys.h"
#include "qos/HeldPolicyIdEntries.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAclTypes");

namespace Hardware::Vorn::AradAcl {
namespace {

/// An egress IPv6 port ACL is selected by the port's VLAN, and so draws on the router ACLs' pools.
bool usesRouterPool(const AradAclData& aad) { return aad.isRacl() || aad.egressIp6SharedPacl(); }

bool usesLabel(const AradAclData& aad) {
  return aad.keyEgress() && aad.type() == Acl::ip && aad.isRacl();
}

std::string poolText(const AradAclData& aad, const char* featureLabel = " feature ") {
  return Mox::concat(aad.type(), " direction ", aad.key().direction, featureLabel, aad.feature(),
                     " racl ", usesRouterPool(aad));
}

/// The ids that the requests of the FAP's L3 flood interface had at a warm start, by VLAN.
std::map<U16, U16> idsBeforeStart(const AradAclCommonData& aacd, FapId fapId) {
  std::map<U16, U16> ids;
  for (const auto& [request, id] : aacd.egressIp6PolicyIdBeforeStart()) {
    if (request.fapId == fapId && request.vlanId) ids.emplace(request.vlanId.value(), id);
  }
  return ids;
}

}  // namespace

U16 AradAclData::idLeftToOwner(FapId fapId) const {
  const auto found = idsLeftToOwners_.find(fapId);
  return found == idsLeftToOwners_.end() ? 0 : found->second;
}

bool AradAclData::idSelectedByAnother(FapId fapId, U16 id) const {
  const auto config = aacd_->aclIntfConfig();
  if (!config) return false;
  const std::map<U16, U16> ids = idsBeforeStart(*aacd_, fapId);
  for (const auto& [place, name] : config->intfAcl()) {
    if (place.type != Acl::ipv6 || place.direction != Acl::AclDirection::out || name == key_.name) {
      continue;
    }
    const Bridging::VlanIdOrNone vlan = aacd_->internalVlanId(place.intfId);
    const auto found = vlan ? ids.find(vlan.value()) : ids.end();
    if (found != ids.end() && found->second == id) return true;
  }
  return false;
}

namespace {

/// A free id of the pool that none of `others` had, or where every free one is among them and
/// `othersToo`, the first of those; 0 for none.
U16 idBesideOthers(KeyGenVar& pool, const std::set<U16>& others, bool othersToo = true) {
  std::vector<U16> skipped;
  U16 num = pool.allocateNum();
  for (; num && others.contains(num); num = pool.allocateNum()) skipped.push_back(num);
  for (U16 one : skipped) pool.deallocateNum(one);
  if (!num && !skipped.empty() && othersToo) {
    num = skipped.front();
    pool.removeNum(num);
  }
  return num;
}

/// Until a warm start lets go of the entries that it holds for the QoS maps selected by a policy
/// id, a map of sub-interfaces or routed ports that finds no id of its interface's takes none that
/// another interface had while a free one is left: that interface goes on selecting its id until
/// its own map takes it again, and would meet meanwhile the entries written under it. 0 where
/// this has nothing to say.
U16 qosIdBeforeStart(const AradAclData& aad, FapId fapId, KeyGenVar& pool) {
  // The maps of VLAN interfaces have their ids first, at every start.
  if (aad.feature() != featureQos || aad.keyType() != keyTypePolicyId) return 0;
  std::set<U16> others;
  for (const auto& [request, id] : aad.aacd()->qosPolicyIdBeforeStart()) {
    if (request.fapId == fapId) others.insert(id);
  }
  return others.empty() ? 0 : idBesideOthers(pool, others);
}

/// Until a warm start lets go of the entries that it holds for the egress IPv6 ACLs of ports, each
/// such ACL takes on a FAP the id that its ports selected there, where that is free: the held
/// entries carry it, so that one built again as it was finds its own, and a version kept after a
/// refusal is selected as before (`AradAclData::keepChipEntries`). Another, the egress IPv6 ACLs
/// of VLAN interfaces among them, which draw on the same pool, takes none of those while a free
/// one is left, nor while the restore holds the pool: the ACL whose ports selected it may still be
/// to come, and its ports would meet the other's entries, or be closed, until it took another.
/// Such a use waits, and takes one of those, or one that a later use gives up, once the restore
/// has ended. One that gave its port's id back to the ACL whose entries it selects
/// (`AradAclData::idLeftToOwner`) does not take it again. 0 for none, none where this has nothing
/// to say.
std::optional<U16> numberBeforeStart(const AradAclData& aad, FapId fapId, KeyGenVar& pool) {
  const AradAclCommonData& aacd = *aad.aacd();
  const bool ofThePool = aad.feature() == featureAcl && aad.type() == Acl::ipv6 &&
                         aad.key().direction == Acl::AclDirection::out;
  if (!ofThePool) {
    const U16 id = qosIdBeforeStart(aad, fapId, pool);
    return id ? std::optional<U16>(id) : std::nullopt;
  }
  if (!aacd.heldEgressIp6Entries) return std::nullopt;
  const std::map<U16, U16> ids = idsBeforeStart(aacd, fapId);
  if (ids.empty()) return std::nullopt;
  for (const Acl::IntfAclKey& place :
       aad.egressIp6SharedPacl() ? aad.routedPlaces() : std::vector<Acl::IntfAclKey>{}) {
    const Bridging::VlanIdOrNone vlan = aacd.internalVlanId(place.intfId);
    const auto found = vlan ? ids.find(vlan.value()) : ids.end();
    if (found == ids.end() || found->second > pool.limit() || pool.taken(found->second) ||
        found->second == aad.idLeftToOwner(fapId)) {
      continue;
    }
    pool.removeNum(found->second);
    return found->second;
  }
  std::set<U16> claimed;
  for (const auto& [vlan, id] : ids) claimed.insert(id);
  return idBesideOthers(pool, claimed, !aacd.warmStartHolds()->holds(aad.numberPool(fapId)));
}

}  // namespace

Mox::Ptr<PolicyKeyGenVar> AradAclData::getPolicyKeyGenVar(FapId fapId) const {
  const auto pools = aacd_->activeFap(fapId);
  if (!pools) return nullptr;
  return pools->policyKeyGenVar(policyPoolKind());
}

KeyGenType AradAclData::policyPoolKind() const {
  const bool isAcl = feature_ == featureAcl;
  return {key_.direction, feature_, isAcl, isAcl ? type() : Acl::ip};
}

PoolOnFap AradAclData::numberPool(FapId fapId) const {
  if (isUsingPolicyId()) return {fapId, policyPoolKind(), true};
  return {fapId, {key_.direction, feature_, usesRouterPool(*this), ipkgvType()}, false};
}

bool AradAclData::servedInVlanOrder() const {
  const bool egressIp6 = keyEgress() && type() == Acl::ipv6;
  return feature_ == featureAcl && shared_ && isRacl() &&
         (key_.direction == Acl::AclDirection::in || egressIp6);
}

std::optional<U32> AradAclData::vlanOrder(FapId fapId) const {
  const auto fap = fapInfo(fapId);
  if (!fap) return std::nullopt;
  std::optional<U32> first;
  for (const auto& [intf, si] : fap->sviInfo()) {
    const U32 vlan = si->vlanId().value();
    if (!first || vlan < *first) first = vlan;
  }
  return first;
}

void AradAclData::setIpv4EgAclLabel() {
  if (!ipv4EgAclLabel_) ipv4EgAclLabelIs(aacd_->ipv4EgAclLabelAllocator()->allocateAclLabel());
}

Mox::String8 AradAclData::noNumberLeft() const {
  const bool ingress = key_.direction == Acl::AclDirection::in;
  const char* direction = ingress ? "ingress " : "egress ";
  if (feature_ == featureQos) {
    return isUsingPolicyId() ? "has no QoS policy id left" : "has no QoS port map number left";
  }
  if (feature_ != featureAcl) return {};
  // Egress IPv6 ACLs of ports and of VLANs share one pool of policy ids.
  const char* kind = usesRouterPool(*this) && ingress ? " sub-interface ACL" : " ACL";
  return Mox::concat("has no ", direction, familyName(type()), kind, " number left");
}

Mox::Ptr<AclTypeKeyGenVar> FapInfo::getAclTypeKeyGenVar(bool racl) const {
  const auto pools = aad_->aacd()->activeFap(fapId_);
  if (!pools) return nullptr;
  return pools->aclTypeKeyGenVar({aad_->key().direction, aad_->feature(), racl, aad_->ipkgvType()});
}

bool FapInfo::lacksMirroringPools() const {
  return isMirroringFeature(aad_->feature()) && aad_->aacd()->activeFap(fapId_) &&
         !getAclTypeKeyGenVar(usesRouterPool(*aad_));
}

U16 FapInfo::getAclNum() {
  TRACE(5, " fapId= ", fapId_);
  const auto atkgv = getAclTypeKeyGenVar(usesRouterPool(*aad_));
  if (!atkgv && lacksMirroringPools()) return 0;
  ASSERT(atkgv);
  const U16 buddyNum = aad_->getBuddyDataIpkgv(fapId_);
  if (buddyNum && buddyNum <= atkgv->limit()) return buddyNum;
  return aad_->aacd()->activeFap(fapId_)->allocateAclNum(*atkgv);
}

VornAclStatus FapInfo::setAclNum() {
  TRACE(5, " fapId= ", fapId_);
  if (usesLabel(*aad_)) {
    aclNumIs(aad_->ipv4EgAclLabel());
    return aclNum_ ? success : failure;
  }
  if (aclNum_) return success;
  if (aad_->isUsingPolicyId()) return takePolicyId();

  aclNumIs(getAclNum());
  if (!aclNum_) {
    TRACE(3, "Exhausted acl numbers in fap ", fapId_, " for ", poolText(*aad_));
    return failure;
  }
  TRACE(3, "Value ", aclNum_, " has been allocated from the queue ",
        "in aclTypeKeyGenVar for aclType ", poolText(*aad_), " on fap ", fapId_);
  return success;
}

VornAclStatus FapInfo::takePolicyId() {
  const auto pkgv = aad_->getPolicyKeyGenVar(fapId_);
  ASSERT(pkgv);
  const Mox::String8 pkey = aad_->getPolicyIdKey();

  if (const auto inUse = pkgv->policyId(pkey); inUse && inUse->value()) {
    inUse->refCntInc();
  } else if (const std::optional<U16> num = numberBeforeStart(*aad_, fapId_, *pkgv)) {
    if (*num) pkgv->assign(pkey, *num);
  } else if (const U16 num = pkgv->allocateNum()) {
    pkgv->assign(pkey, num);
  }
  policyIdIs(pkgv->policyId(pkey));
  aclNumIs(policyId_ ? policyId_->value() : 0);

  if (!aclNum_) {
    TRACE(3, "Exhausted Policy IDs in fap ", fapId_, " for ", poolText(*aad_),
          " limit: ", pkgv->limit());
    return failure;
  }
  TRACE(3, "Value ", aclNum_, " has been allocated from the queue ",
        "in policyKeyGenVar for aclType ", poolText(*aad_), " on fap ", fapId_);
  return success;
}

void FapInfo::clearAclNum() {
  TRACE(5, " fapId= ", fapId_, " aclNum ", aclNum_);
  if (usesLabel(*aad_)) {
    // The label is the ACL's on all FAPs, and its owner frees it.
  } else if (!aad_->aacd()->activeFap(fapId_)) {
    TRACE(3, "activeFap does not exist since the fap is already removed.");
  } else if (!aclNum_) {
    TRACE(3, "no policy id allocated for this policy on this fap.");
  } else if (aad_->isUsingPolicyId()) {
    returnPolicyId();
  } else {
    returnAclNum();
  }
  aclNumIs(0);
}

void FapInfo::returnPolicyId() {
  const auto pkgv = aad_->getPolicyKeyGenVar(fapId_);
  if (!pkgv) return;
  const Mox::String8 pkey = aad_->getPolicyIdKey();
  const auto policyId = pkgv->policyId(pkey);
  ASSERT(policyId);
  policyId->refCntDec();
  if (policyId->refCnt()) return;

  if (policyId->state() != PolicyIdStatus::policyIdInit) {
    pkgv->deallocateNum(policyId->value());
    policyId->stateIs(PolicyIdStatus::policyIdInit);
  }
  pkgv->policyIdDel(pkey);
  TRACE(3, "Value ", policyId->value(), " has been removed from the queue in",
        " policyKeyGenVar for aclType ", poolText(*aad_, "feature "), " on fap ", fapId_);
}

void FapInfo::returnAclNum() {
  const bool racl = usesRouterPool(*aad_);
  const auto atkgv = getAclTypeKeyGenVar(racl);
  if (!atkgv || aad_->getBuddyDataIpkgv(fapId_)) return;

  atkgv->deallocateNum(aclNum_);
  TRACE(3, "Value ", aclNum_, " has been enqueued in ", "aclTypeKeyGenVar for aclType ",
        poolText(*aad_, "feature "), " on fap ", fapId_);
  FAST_TRACE(3, " ", aclNum_, " ", aad_->key(), " ", aad_->feature(), " ", racl, " ", fapId_);
}

}  // namespace Hardware::Vorn::AradAcl
