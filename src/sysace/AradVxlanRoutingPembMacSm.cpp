#include "sysace/AradVxlanRoutingPembMacSm.h"

#include "acl/AclHelper.h"
#include "acl/BuiltInAcls.h"
#include "common/AradAclCommonData.h"
#include "entries/AradAclData.h"
#include "mox/Registry.h"
#include "qos/QosHelperBase.h"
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

  const Wevin::EthAddr address = vrMacStatus_->pembVirtualMac();
  if (const auto existing = aclHelper_->aradAclData(vxlanRoutingPembMacKey())) {
    existing->updateVxlanRoutingPembMacSnoopRule(address);
  } else {
    const auto aad = createBuiltInAcl(*aclHelper_, vxlanRoutingPembMacKey());
    aad->createVxlanRoutingPembMacSnoopRule(address);
    addBuiltInAclToFaps(aad, fapmask);
    vxlanPembMacAclCreated_ = true;
  }
  if (qosHelper_) qosHelper_->updateVxlanPembMacPdpEntry();
}

void AradVxlanRoutingPembMacSm::cleanupVxlanRoutingPembMacAad() {
  if (!vxlanPembMacAclCreated_) return;
  if (const auto aad = aclHelper_->aradAclData(vxlanRoutingPembMacKey())) {
    dropBuiltInAcl(*aclHelper_, aad);
  }
}

}  // namespace Hardware::Vorn::AradAcl
