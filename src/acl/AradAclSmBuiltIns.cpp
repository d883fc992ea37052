// The loop-protect ACL and the virtual-MAC snoop ACL on FAPs that come and go.

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "acl/BuiltInAcls.h"
#include "common/AradAclCommonData.h"
#include "entries/AradAclData.h"
#include "sysace/AradVxlanRoutingPembMacSm.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {

void AradAclSm::addSnoopAclToFaps(const Fapmask& fapmask) {
  if (!aradVxlanRoutingPembMacSm_) return;
  if (!aacd()->getDbInfoForFapmask(AradTcam::dbVxlanRouting, fapmask)) return;

  const auto aad = aclHelper()->aradAclData(AradVxlanRoutingPembMacSm::vxlanRoutingPembMacKey());
  if (!aad) {
    FAST_TRACE(5, " No VxlanPembMacRule created, adding now fapmask(", fapmask, ")");
    // An ACL that was dropped for lack of room is missing from the other FAPs too.
    aradVxlanRoutingPembMacSm_->createUpdateVxlanRoutingPembMacRule(fapmask |
                                                                    aacd()->activeFapMask());
    return;
  }
  for (FapId fapId : fapmask) FAST_TRACE(5, " Adding VxlanPembMac rule to fap:", fapId);
  addBuiltInAclToFaps(aad, fapmask);
}

void AradAclSm::removeSnoopAclFromFaps(const Fapmask& fapmask) {
  if (!aradVxlanRoutingPembMacSm_) return;
  const auto aad = aclHelper()->aradAclData(AradVxlanRoutingPembMacSm::vxlanRoutingPembMacKey());
  if (aad) removeBuiltInAclFromFaps(*aad, fapmask);
}

// Loop protection can be on without its ACL, which is dropped when it finds no room.

void AradAclSm::addLoopProtectAclToFaps(const Fapmask& fapmask) {
  if (!loopProtectHelper_) return;
  const auto aad = aclHelper()->aradAclData(AradAclCommonData::loopProtectAclKey());
  if (!aad) return;
  TRACE(4, " allocating LoopProtect entry fapmask: ", fapmask);
  addBuiltInAclToFaps(aad, fapmask);
}

void AradAclSm::removeLoopProtectAclFromFaps(const Fapmask& fapmask) {
  if (!loopProtectHelper_) return;
  const auto aad = aclHelper()->aradAclData(AradAclCommonData::loopProtectAclKey());
  if (!aad) return;
  TRACE(4, " freeing LoopProtect entry fapmask: ", fapmask);
  removeBuiltInAclFromFaps(*aad, fapmask);
}

}  // namespace Hardware::Vorn::AradAcl
