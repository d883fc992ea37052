// Tap aggregation's share of the ACL state machine.

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "tapagg/TapAggHelper.h"
#include "tapagg/TapAggMounts.h"
#include "tapagg/TapAggPolicyHelper.h"
#include "tapagg/TapAggServicePolicySm.h"

namespace Hardware::Vorn::AradAcl {

// Must run before `startTapAgg`, which hands this helper to both the engine and the policy helper.
void AradAclSm::createTapAggHelper() {
  tapAggHelper_ = Mox::make<TapAggHelper>(entryRequest(), entryReply(), aacd());
  tapAggHelper_->aclHelperIs(aclHelper_);
}

void AradAclSm::startTapAgg() {
  const TapAggMounts& mounts = *inputs_.tapAggMounts;
  const TapAggServicePolicySm::Inputs engineInputs{
      .acsd = ascsd_,
      .policyConfig = mounts.tapAggPmapConfig()->pmapType(),
      .classTypeConfig = mounts.tapAggPmapConfig()->cmapType(),
      .statusRequestDir = mounts.tapAggStatusRequestDir(),
      .status = mounts.policyStatus(),
      .aclConfig = mounts.aclConfig(),
      .aclHelper = tapAggHelper_,
      .allowL2Intf = true,
  };
  tapAggPolicyHelper_ = Mox::make<TapAggPolicyHelper>(tapAggHelper_);
  // Tap aggregation is started once; an engine that exists already must not be replaced.
  ASSERT(!tapAggSm());
  createEngine(tapAggSm_, engineInputs, tapAggPolicyHelper_, mounts.tapAggStatus())
      .initializedIs(true);
  tapAggSm_->myInitializedIs(true);
  // Comes last, so the policy status is marked as initialized only after the engine is.
  mounts.policyStatus()->initializedIs(true);
}

// Gives each parked interface another try, and needs the engine from `startTapAgg`. The key is
// taken out first, so that if the engine parks the interface again, the new record is not deleted.
void AradAclSm::retryTapAggIntfs() {
  for (const auto& parked : tapAggHelper_->invalidIntf()) {
    tapAggHelper_->invalidIntfDel(parked.key);
    tapAggSm_->handleIntf(parked.key);
  }
}

}  // namespace Hardware::Vorn::AradAcl
