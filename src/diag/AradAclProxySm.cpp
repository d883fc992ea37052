/*
 * Starts the ACL engine for a dry run: the constructor installs the recording helper, runs the
 * start-up steps in order, and sets `proxyInitialized` last.
 */
#include "diag/AradAclProxySm.h"

#include "config/AclStatus.h"
#include "diag/AclHelperProxy.h"
#include "trace/Trace.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAclProxy");

namespace Hardware::Vorn::AradAcl {

AradAclProxySm::AradAclProxySm(Inputs inputs) : AradAclSm(std::move(inputs)) {
  proxyhandleInitialized();
}

void AradAclProxySm::proxyhandleInitialized() {
  TRACE(5);
  ascsdIs("ascsd");
  aclHelperProxy_ =
      Mox::make<AclHelperProxy>(entryRequest(), entryReply(), aacd(), vlanFapConfig(), aclConfig());
  aclHelperProxy_->rangeExceptionsIs(Mox::make<RangeExceptions>());
  // The helper must be in place before the steps below, so that they work on it.
  aclHelperIs(aclHelperProxy_);

  handleCoprocessor();
  if (hwVornStatus()->portMapValid()) handlePortMapVersion();
  configureL4opsEntries();
  aclSmIs();
  aclStatusDp()->waitForHwStatusIs(false);
  proxyInitializedIs(true);
}

}  // namespace Hardware::Vorn::AradAcl
