/*
 * Tells which interfaces the back end can serve, and which of them a policy may be bound to now.
 */
#include "pbr/IntfValid.h"

#include "common/AradAclCommonData.h"
#include "engines/KytCommonSmData.h"

namespace Hardware::Vorn::AradAcl {

bool intfValid(Wevin::IntfId intf, const Mox::Ptr<const AradAclCommonData>& aacd) {
  if (Wevin::VlanIntfId::isVlanIntfId(intf) ||
      Wevin::PortChannelIntfId::isPortChannelIntfId(intf) || Wevin::SubIntfId::isSubIntfId(intf)) {
    return true;
  }
  // Only physical ports need a mapping.
  const auto mapping = aacd->intfMapping(intf);
  return mapping && !mapping->markedForRemoval() && aacd->activeFap(mapping->fapId());
}

bool policyIntfValid(Wevin::IntfId intf, const Mox::Ptr<const AradAclCommonData>& aacd) {
  if (!intfValid(intf, aacd)) return false;
  if (!Wevin::EthIntfId::isEthIntfId(intf) || !aacd->portToLag(intf)) return true;
  // A configured member of a port-channel waits until ascsd() exists and knows the port.
  return aacd->ascsd() && aacd->ascsd()->intf(intf);
}

}  // namespace Hardware::Vorn::AradAcl
