/*
 * Answers a request time at once if the helper calls its ACLs stable, and otherwise leaves the
 * helper a waiting flag.
 */
#include "acl/AradKytAclSm.h"

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {

void AradKytAclSm::handleDpAclUpdateRequestTime() {
  TRACE(5);
  const Mox::Seconds requestTime = inputs().aclHwConfig->dpAclUpdateRequestTime();
  // Equal times count as answered: with 50 published, a request for 50 ends here and one for 51
  // goes on.
  if (requestTime <= owner_->aclStatusDp()->dpAclUpdateTime()) return;

  if (owner_->aclHelper()->aclsInStableState()) {
    TRACE(5, " Updating time to request time");
    owner_->aclStatusDp()->dpAclUpdateTimeIs(requestTime);
  } else {
    TRACE(5, " Waiting for status ", requestTime);
    owner_->aclHelper()->cliWaitingIs(true);
  }
}

}  // namespace Hardware::Vorn::AradAcl
