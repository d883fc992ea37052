// What a VLAN's ACLs follow: its member FAPs, its routed interface, and the L3 agent's answers.

#include <algorithm>

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "common/AradAclCommonData.h"
#include "common/Environment.h"
#include "config/IntfVlanId.h"
#include "entries/AradAclData.h"
#include "qos/QosHelperBase.h"
#include "trace/Trace.h"
#include "vorn/AclRoute.h"
#include "vorn/VlanFapConfigDir.h"
#include "vorn/VlanToVniMapConfig.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {

using Bridging::VlanId;
using Bridging::VlanIdOrNone;
using Wevin::IntfId;

// Copies the table's internal VLAN ids into the common data without telling an ACL or QoS, and
// deletes nothing; the overload for one interface does both.
void AradAclSm::handleInternalVlanId() {
  TRACE(5, "");
  for (const auto& [intf, vlan] : aacd()->intfVlanIdTable()->internalVlanId()) {
    aacd()->internalVlanIdIs(intf, vlan);
  }
}

void AradAclSm::handleInternalVlanId(IntfId intf) {
  // The common data must still hold the previous id while the table already has the new one: both
  // are read here, and a call without a difference fails the assertion. The copy is brought up to
  // date before the ACLs and QoS are told.
  const VlanIdOrNone oldVlanId = aacd()->internalVlanId(intf);
  const VlanIdOrNone newVlanId = aacd()->intfVlanIdTable()->intfIdToVlanId(intf);
  TRACE(5, ", intf: ", intf, ", Old: ", oldVlanId, ", New: ", newVlanId);
  ASSERT(newVlanId != oldVlanId);
  if (newVlanId == VlanIdOrNone::none) {
    aacd()->internalVlanIdDel(intf);
  } else {
    aacd()->internalVlanIdIs(intf, newVlanId);
  }
  handleIntfVlanId(intf, oldVlanId, newVlanId);
  if (qosHelper_) qosHelper_->handleInternalVlanId(intf, oldVlanId, newVlanId);
}

void AradAclSm::handleIntfVlanId(IntfId intf, VlanIdOrNone oldVlanId, VlanIdOrNone newVlanId) {
  TRACE(5, ", intf: ", intf, ", Old: ", oldVlanId, ", New: ", newVlanId);
  const auto bindings = aacd()->intfToAclKeyMap(intf);
  if (!bindings) return;
  Fapmask fapmask;
  // An interface that has lost its VLAN passes on an empty mask, since there is no VLAN left to
  // take FAPs from.
  if (newVlanId != VlanIdOrNone::none) fapmask = vlanFapConfig()->vlanFapMask(newVlanId.value());
  for (const auto& [typeDir, binding] : bindings->aclTypeDirMap()) {
    const auto aad = aclHelper_->aradAclData(binding->aclKey());
    // A binding may be there without ACL data, and is then passed over.
    if (!aad) continue;
    aad->handleIntfVlanId(intf, oldVlanId, newVlanId, fapmask);
    aclHelper_->checkStatus(aad);
  }
}

void AradAclSm::handleVlanFapConfig(VlanId vlan) {
  TRACE(5, " ", vlan);
  if (aclHelper_) aclHelper_->vlanFapsChanged(vlan);
  Fapmask fapmask = vlanFapConfig()->vlanFapMask(vlan);
  if (const auto raclInfo = aacd()->vlanToRaclInfo(vlan)) {
    if (aacd()->vlanSpansAllFaps(vlan)) fapmask = aacd()->activeFapMask();
    // The new mask has to be stored first, because `placeRacls` reads it from `raclInfo` and not
    // from an argument.
    raclInfo->vlanFapmaskIs(fapmask);
    placeRacls(*raclInfo, /*checkSharing=*/true);
  }
  if (const auto qosInfo = aacd()->vlanToQosInfo(vlan)) {
    qosInfo->vlanFapmaskIs(fapmask);
    qosHelper_->placeVlanAcls(*qosInfo, /*report=*/true);
  }
}

void AradAclSm::placeRacls(const VlanToRaclInfo& raclInfo, bool checkSharing) {
  for (const auto& entry : raclInfo.raclKey()) {
    const auto aad = aclHelper_->aradAclData(entry.key);
    if (!aad) continue;
    // Noted before the call below, which may take FAPs away: with FAPs 1 and 2 before and only 2
    // after, `fapInfo(1)` is null and the full status check runs. That check takes the place of
    // the sharing check; if no FAP went and `checkSharing` is false, neither runs.
    const auto fapsBefore = aad->fapInfo().keys();
    aad->doHandleVlanMemberFaps(raclInfo.vlanFapmask(), raclInfo.vlanId().value());
    if (std::ranges::any_of(fapsBefore, [&](FapId fapId) { return !aad->fapInfo(fapId); })) {
      // The outcome may have hung on a FAP that will now never answer.
      aclHelper_->checkStatus(aad);
    } else if (checkSharing) {
      aclHelper_->checkSharingStatus(aad);
    }
  }
}

void AradAclSm::handleAclRouteStatus(VlanIdOrNone vlan) {
  TRACE(3, " ", vlan);
  const IntfId intf = aacd()->intfVlanIdTable()->vlanIdToIntfId(VlanId(vlan.value()));
  // Members are left out of the search, so an ACL is rechecked here only if it is bound outbound
  // for IPv6 to the VLAN's routed interface itself.
  const auto binding =
      aacd()->intfToAclKeyTypeDir(intf, Acl::ipv6, Acl::AclDirection::out, /*searchMembers=*/false);
  if (const auto aad = binding ? aclHelper_->aradAclData(binding->aclKey()) : nullptr) {
    aclHelper_->checkStatus(aad);
    return;
  }
  TRACE(5, "  aradAclData missing ", intf, " ", vlan);
  // Without ACL data the VLAN may stand in `aclRouteStatus` or in `aclRouteConfig`, but not in
  // both.
  ASSERT(!aacd()->aclRouteStatus()->ipv6EgrAclOnVlan(vlan) ||
         !aacd()->aclRouteConfig()->ipv6EgrAclOnVlan(vlan));
}

void AradAclSm::handleAclRouteL3FloodPortStatus(VlanIdOrNone vlan) {
  TRACE(5, " ", vlan);
  const auto raclInfo = aacd()->vlanToRaclInfo(vlan);
  if (!raclInfo) {
    TRACE(5, " No vlanToRaclInfo for vlan ", vlan);
    return;
  }
  for (const auto& entry : raclInfo->raclKey()) {
    const auto aad = aclHelper_->aradAclData(entry.key);
    if (aad && aad->keyEgress()) aclHelper_->checkStatus(aad);
  }
}

}  // namespace Hardware::Vorn::AradAcl
