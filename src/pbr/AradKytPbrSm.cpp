#include "pbr/AradKytPbrSm.h"

#include "common/AradAclCommonData.h"
#include "pbr/IntfValid.h"

namespace Hardware::Vorn::AradAcl {

AradKytPbrSm::AradKytPbrSm(Inputs inputs, Nexthops nexthops, Mox::Ptr<const AradAclCommonData> aacd)
    : KytPbrSm(std::move(inputs), std::move(nexthops)), aacd_(std::move(aacd)) {
  react(acsd()->intfWatch([this](Wevin::IntfId intf) { handleIntf(intf); }));
}

bool AradKytPbrSm::intfExists(Wevin::IntfId intf) const {
  return intf != leaving_ && policyIntfValid(intf, aacd_);
}

void AradKytPbrSm::askAgain(Wevin::IntfId intf) {
  leaving_ = intf;
  handleIntf(intf);
  leaving_ = {};
  handleIntf(intf);
}

bool AradKytPbrSm::allowedIntfForType(Wevin::IntfId intf,
                                      PolicyMap::ClassMapMatchOption option) const {
  return intfExists(intf) && ServicePolicySm::allowedIntfForType(intf, option);
}

/// Without a FAP, a policy on an SVI has nothing to request.
bool AradKytPbrSm::commitIsAnswered() const { return aacd_->activeFaps() != 0; }

}  // namespace Hardware::Vorn::AradAcl
