#include "sysace/VornAclLoopProtectHelper.h"

#include "acl/AclHelper.h"
#include "acl/BuiltInAcls.h"
#include "common/AradAclCommonData.h"
#include "common/Environment.h"
#include "entries/AradAclData.h"
#include "mox/Registry.h"
#include "runtime/AgentBase.h"
#include "shadow/HwShadow.h"

namespace Hardware::Vorn::AradAcl {
namespace {

const Mox::OperationRegistration operations[] = {
    {"doCleanup", &VornAclLoopProtectHelper::doCleanup},
    {"status", &VornAclLoopProtectHelper::status},
};

}  // namespace

VornAclLoopProtectHelper::VornAclLoopProtectHelper(const Mox::Name& name,
                                                   Mox::Ptr<AradAclCommonData> aacd,
                                                   Mox::Ptr<AclHelper> aclHelper)
    : KytHelperLoopProtectSm(name), aacd_(std::move(aacd)), aclHelper_(std::move(aclHelper)) {}

void VornAclLoopProtectHelper::initializedIs(bool initialized) {
  if (std::exchange(initialized_, initialized) != initialized) handleTrapping();
}

void VornAclLoopProtectHelper::handleTrapping() {
  if (!initialized_) return;
  const Kyt::AclKey key = AradAclCommonData::loopProtectAclKey();
  const bool firstAcl = aacd_->hwShadow()->numAcls() == 0 && aclHelper_->aradAclDatas() == 0;
  if (firstAcl && status()) createBuiltInAcl(*aclHelper_, key);

  const auto aad = aclHelper_->aradAclData(key);
  if (status() != static_cast<bool>(aad)) {
    restartCold();
  } else if (aad && aad->nofRules() == 0) {
    // A restored ACL comes without its rule too, and has entries on all FAPs that it had reached.
    aad->createLoopProtectRule(srcAddr());
    addBuiltInAclToFaps(aad, aacd_->activeFapMask());
  }
}

void VornAclLoopProtectHelper::restartCold() {
  doCleanup();
  if (Env::simulation()) return;
  aacd_->hwShadow()->magicIs(0);
  AgentBase::exitForRestart();
}

void VornAclLoopProtectHelper::doCleanup() {
  const auto aad = aclHelper_->aradAclData(AradAclCommonData::loopProtectAclKey());
  if (!aad) return;
  // The entry of a restored ACL is erased like any other, which goes by the count of rules.
  if (aad->nofRules() == 0) aad->createLoopProtectRule(srcAddr());
  dropBuiltInAcl(*aclHelper_, aad);
}

}  // namespace Hardware::Vorn::AradAcl
