#include "pbr/AradKytPbrSm.h"

#include "common/AradAclCommonData.h"
#include "pbr/IntfValid.h"

namespace Hardware::Vorn::AradAcl {

AradKytPbrSm::AradKytPbrSm(Inputs inputs, Nexthops nexthops, Mox::Ptr<const AradAclCommonData> aacd)
    : KytPbrSm(std::move(inputs), std::move(nexthops)), aacd_(std::move(aacd)) {
  react(acsd()->intfWatch([this](Wevin::IntfId intf) { handleIntf(intf); }));
}

/// A port of a FAP that is being filled comes with the others once all are known, so that the
/// policy ids go in the engine's order of the policies, as on a fresh start.
bool AradKytPbrSm::intfExists(Wevin::IntfId intf) const {
  if (!policyIntfValid(intf, aacd_)) return false;
  const auto mapping = aacd_->intfMapping(intf);
  return !mapping || !aacd_->fapsFilling().fapId(mapping->fapId());
}

bool AradKytPbrSm::allowedIntfForType(Wevin::IntfId intf,
                                      PolicyMap::ClassMapMatchOption option) const {
  return intfExists(intf) && ServicePolicySm::allowedIntfForType(intf, option);
}

/// Without a FAP, a policy on an SVI has nothing to request.
bool AradKytPbrSm::commitIsAnswered() const { return aacd_->activeFaps() != 0; }

}  // namespace Hardware::Vorn::AradAcl
