#include "sysace/AradVxlanRoutingPembMacSm.h"

#include "acl/AclHelper.h"
#include "acl/BuiltInAcls.h"
#include "common/AradAclCommonData.h"
#include "entries/AradAclData.h"
#include "mox/Registry.h"
#include "qos/QosHelperBase.h"
#include "shadow/HwShadow.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {
namespace {

TRACE_FACILITY("VornAcl");

const Mox::OperationRegistration cleanup("cleanupVxlanRoutingPembMacAad",
                                         &AradVxlanRoutingPembMacSm::cleanupVxlanRoutingPembMacAad);

}  // namespace

AradVxlanRoutingPembMacSm::AradVxlanRoutingPembMacSm(
    Mox::Ptr<AclHelper> aclHelper, Mox::Ptr<AradAclCommonData> aacd,
    Mox::Ptr<const Routing::Fhrp::VirtualRouterMacStatus> vrMacStatus,
    Mox::Ptr<QosHelperBase> qosHelper)
    : aclHelper_(std::move(aclHelper)),
      aacd_(std::move(aacd)),
      vrMacStatus_(std::move(vrMacStatus)),
      qosHelper_(std::move(qosHelper)) {
  react(vrMacStatus_->pembVirtualMacWatch([this] { handlePembMac(); }));
  react(aacd_->restoreCopiesVersionWatch([this] { handleRestoreCopies(); }));
  handlePembMac();
}

Kyt::AclKey AradVxlanRoutingPembMacSm::vxlanRoutingPembMacKey() {
  return {.name = AradAclData::vxlanPembMacName,
          .type = Acl::mac,
          .direction = Acl::AclDirection::in,
          .standard = true};
}

void AradVxlanRoutingPembMacSm::handlePembMac() {
  createUpdateVxlanRoutingPembMacRule(aacd_->activeFapMask());
}

void AradVxlanRoutingPembMacSm::createUpdateVxlanRoutingPembMacRule(
    const SchanAccel::Fapmask& fapmask) {
  if (!aacd_->getDbInfoForFapmask(AradTcam::dbVxlanRouting, fapmask)) {
    TRACE(5,
          " dbVxlanRouting not found in active PMF profile, not installing the Pemb MAC rule now");
    return;
  }

  if (!waitsForRestoreCopies(fapmask)) writeRule(fapmask);
  if (qosHelper_) qosHelper_->updateVxlanPembMacPdpEntry();
}

// The entry that snoops nothing is written action first, then key: with its new key and the old
// action, frames from the zero address would be snooped. A warm start's copies of the shadow's
// banks bring each key before its action, and whatever is written to the shadow while they are on
// the ring reaches the chips in their order. So it waits for them; meanwhile the chips get what
// the shadow held, where the restore has erased the entry of an ACL that it builds anew: a frame
// that the old entry snooped is not snooped any more, as with the entry that is to come. An entry
// that snoops is written key first anyway, and at once.
bool AradVxlanRoutingPembMacSm::waitsForRestoreCopies(const SchanAccel::Fapmask& fapmask) {
  if (vrMacStatus_->pembVirtualMac() != Wevin::EthAddr() || aacd_->restoreCopiesVersion() == 0 ||
      !aacd_->hwShadow()->reused()) {
    return false;
  }
  awaitingCopies_ |= fapmask;
  return true;
}

void AradVxlanRoutingPembMacSm::handleRestoreCopies() {
  if (aacd_->restoreCopiesVersion() != 0 || awaitingCopies_.empty()) return;
  const SchanAccel::Fapmask fapmask = std::exchange(awaitingCopies_, {}) & aacd_->activeFapMask();
  if (fapmask.empty() || !aacd_->getDbInfoForFapmask(AradTcam::dbVxlanRouting, fapmask)) return;
  writeRule(fapmask);
}

void AradVxlanRoutingPembMacSm::writeRule(const SchanAccel::Fapmask& fapmask) {
  const Wevin::EthAddr address = vrMacStatus_->pembVirtualMac();
  if (const auto existing = aclHelper_->aradAclData(vxlanRoutingPembMacKey())) {
    existing->updateVxlanRoutingPembMacSnoopRule(address);
  } else {
    const auto aad = createBuiltInAcl(*aclHelper_, vxlanRoutingPembMacKey());
    aad->createVxlanRoutingPembMacSnoopRule(address);
    addBuiltInAclToFaps(aad, fapmask);
    vxlanPembMacAclCreated_ = true;
  }
}

void AradVxlanRoutingPembMacSm::cleanupVxlanRoutingPembMacAad() {
  awaitingCopies_ = {};
  if (!vxlanPembMacAclCreated_) return;
  if (const auto aad = aclHelper_->aradAclData(vxlanRoutingPembMacKey())) {
    dropBuiltInAcl(*aclHelper_, aad);
  }
}

}  // namespace Hardware::Vorn::AradAcl
