// Which ACL is bound to which interface and VLAN.

#include "common/AradAclCommonData.h"
#include "common/Environment.h"
#include "entries/AradAclData.h"
#include "trace/Trace.h"
#include "vorn/AclRoute.h"
#include "vorn/VlanToVniMapConfig.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAcl");

using Bridging::VlanIdOrNone;
using Wevin::IntfId;

namespace {

// Asked after a key has been taken out, to learn whether the VLAN's egress FAP mask is still
// needed.
bool hasEgressAcl(const VlanToRaclInfo& vri) {
  for (const auto& entry : vri.raclKey()) {
    if (entry.key.direction == Acl::AclDirection::out) return true;
  }
  return false;
}

}  // namespace

Kyt::AclKey AradAclCommonData::loopProtectAclKey() {
  return {.name = loopProtectName, .type = Acl::mac, .direction = Acl::AclDirection::in};
}

Mox::Ptr<IntfToAclKeyTypeDir> AradAclCommonData::intfToAclKeyTypeDir(IntfId intfId,
                                                                     Acl::AclType aclType,
                                                                     Acl::AclDirection aclDir,
                                                                     bool searchMembers) const {
  const AclTypeDir typeDir{aclType, aclDir};
  // An interface that owns any binding is answered from its own map alone, even if that map has
  // nothing of this type and direction.
  if (const auto own = intfToAclKeyMap(intfId)) return own->aclTypeDirMap(typeDir);
  if (!searchMembers) return nullptr;

  // The empty owner serves as the lowest value, so the search lands on the first owner of this
  // member and type. If there is none it lands on the next tuple, which the comparison below
  // rejects.
  const auto found = ownersByMember_.lower_bound({intfId, typeDir, IntfId()});
  if (found == ownersByMember_.end()) return nullptr;
  const auto& [member, memberTypeDir, owner] = *found;
  if (member != intfId || memberTypeDir != typeDir) return nullptr;
  // An index entry exists only while its owner's binding does, so the owner's map needs no null
  // check.
  return intfToAclKeyMap(owner)->aclTypeDirMap(typeDir);
}

void AradAclCommonData::addIntfToAclKey(IntfId intfId, Kyt::AclKey aclKey, IntfId memIntf) {
  // This may delete the owner's own binding, when `memIntf` was its last member. The binding is
  // therefore fetched or created only afterwards.
  removeIntfFromAclKey(IntfId(), aclKey, memIntf, true);

  const AclTypeDir typeDir{aclKey.type, aclKey.direction};
  const auto binding = intfToAclKeyMapIs(intfId)->aclTypeDirMapIs(typeDir);
  // A binding that already has members is indexed under its old key, which must be erased before
  // `aclKeyIs` overwrites it.
  if (binding->members() > 0) ownersByAcl_.erase({binding->aclKey(), intfId});
  binding->intfIdIs(intfId);
  binding->aclKeyIs(aclKey);
  binding->memberIs(memIntf, true);
  ownersByAcl_.insert({aclKey, intfId});
  ownersByMember_.insert({memIntf, typeDir, intfId});
}

void AradAclCommonData::removeIntfFromAclKey(IntfId intfId, const Kyt::AclKey& aclKey,
                                             IntfId memIntf, bool removeFromAnyAclKey) {
  const bool anyOwner = !intfId;
  const auto intfToAclTypeDir =
      intfToAclKeyTypeDir(anyOwner ? memIntf : intfId, aclKey.type, aclKey.direction, anyOwner);
  if (!intfToAclTypeDir) {
    if (anyOwner) ASSERT(removeFromAnyAclKey);
    return;
  }
  // A late removal of one ACL must not undo a binding that has since gone over to another.
  if (!removeFromAnyAclKey && intfToAclTypeDir->aclKey() != aclKey) return;

  ASSERT(intfToAclTypeDir->member(memIntf));
  intfToAclTypeDir->memberDel(memIntf);
  // The owner is read from the binding, because `intfId` may be empty here.
  ownersByMember_.erase({memIntf, intfToAclTypeDir->aclTypeDir(), intfToAclTypeDir->intfId()});
  if (intfToAclTypeDir->members() == 0) deleteBinding(intfToAclTypeDir);
}

// The key is taken by value, since a reference into one of the bindings would die with it in the
// loop.
void AradAclCommonData::removeAclKeyFromAnyIntf(Kyt::AclKey aclKey) {
  auto next = ownersByAcl_.lower_bound({aclKey, IntfId()});
  while (next != ownersByAcl_.end() && next->first == aclKey) {
    // The iterator moves on first: `deleteBinding` erases the element it stood on, and a set keeps
    // its other iterators valid.
    const IntfId owner = (next++)->second;
    deleteBinding(intfToAclKeyTypeDir(owner, aclKey.type, aclKey.direction, false));
  }
}

// Clears both indexes while the binding can still name its members and key, and only then drops
// the binding itself.
void AradAclCommonData::deleteBinding(const Mox::Ptr<IntfToAclKeyTypeDir>& binding) {
  const IntfId owner = binding->intfId();
  for (const auto& member : binding->member()) {
    ownersByMember_.erase({member.key, binding->aclTypeDir(), owner});
  }
  ownersByAcl_.erase({binding->aclKey(), owner});

  const auto bindings = intfToAclKeyMap(owner);
  bindings->aclTypeDirMapDel(binding->aclTypeDir());
  // An empty map must not stay behind. It would make `intfToAclKeyTypeDir` treat the interface as
  // an owner and hide the binding that it is a member of.
  if (bindings->aclTypeDirMaps() == 0) intfToAclKeyMapDel(owner);
}

bool AradAclCommonData::vlanSpansAllFaps(Bridging::VlanId vlanId) const {
  return Env::ignoreVlanFapMembership() || (vlanToVniMap() && vlanToVniMap()->config(vlanId));
}

void AradAclCommonData::addAclDataToVlan(const Mox::Ptr<AradAclData>& aad, VlanIdOrNone vlanId,
                                         const SchanAccel::Fapmask& vlanFapMask) {
  const auto vri = vlanToRaclInfoIs(vlanId);
  // The mask belongs to the VLAN and not to the ACL, so the latest caller's mask replaces the
  // earlier one.
  vri->vlanFapmaskIs(vlanFapMask);
  vri->raclKeyIs(aad->key(), true);
}

void AradAclCommonData::removeAclDataFromVlan(VlanIdOrNone vlanId, const Kyt::AclKey& aclKey,
                                              bool updateL3Agent) {
  const auto vri = vlanToRaclInfo(vlanId);
  ASSERT_AS("vri->raclKey( aclKey )", vri && vri->raclKey(aclKey));
  vri->raclKeyDel(aclKey);

  const bool lastAcl = vri->raclKeys() == 0;
  if (lastAcl) vlanToRaclInfoDel(vlanId);
  // The order of the tests matters: the keys are searched only if some are left. Without
  // `updateL3Agent` the mask stays while even an ingress ACL remains.
  if (lastAcl || (updateL3Agent && !hasEgressAcl(*vri))) {
    aclRouteConfig()->egrRaclVlanToFapmaskDel(vlanId);
  }
}

void AradAclCommonData::egrRaclVlanToFapmaskIs(VlanIdOrNone vlanId,
                                               const SchanAccel::Fapmask& fapmask) {
  SchanAccel::Fapmask supported;
  for (FapId fapId : fapmask) {
    if (aclSupportedOnFap(fapId)) supported.fapIdIs(fapId);
  }
  // A mask with no supporting FAP is withdrawn, not published empty. With FAPs 1 and 2 given and 2
  // unsupported, {1} is published.
  if (supported.empty()) {
    aclRouteConfig()->egrRaclVlanToFapmaskDel(vlanId);
  } else {
    aclRouteConfig()->egrRaclVlanToFapmaskIs(vlanId, supported);
  }
}

void AradAclCommonData::removeIpv4EgAclLabel(VlanIdOrNone vlanId) {
  TRACE(8, " ", vlanId);
  // A blocked VLAN keeps its label. The blocking ACL must already be set, as it is used without a
  // check.
  if (aradAclDataBlockIntf()->blockVlanCount(vlanId) != 0) return;
  if (!aclRouteConfig()->ipv4EgAclLabel().contains(vlanId)) return;
  TRACE(5, " Removing vlan ", vlanId, " from route");
  aclRouteConfig()->ipv4EgAclLabelDel(vlanId);
}

// Unlike `removeIpv4EgAclLabel`, this also takes the labels of blocked VLANs.
void AradAclCommonData::clearIpv4EgAclLabelKelboState() {
  aclRouteConfig()->ipv4EgAclLabelDelAll();
}

}  // namespace Hardware::Vorn::AradAcl
