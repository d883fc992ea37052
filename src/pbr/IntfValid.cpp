#include "pbr/IntfValid.h"

#include "common/AradAclCommonData.h"

namespace Hardware::Vorn::AradAcl {

bool intfValid(Wevin::IntfId intf, const Mox::Ptr<const AradAclCommonData>& aacd) {
  if (Wevin::VlanIntfId::isVlanIntfId(intf) ||
      Wevin::PortChannelIntfId::isPortChannelIntfId(intf) || Wevin::SubIntfId::isSubIntfId(intf)) {
    return true;
  }
  const auto mapping = aacd->intfMapping(intf);
  return mapping && !mapping->markedForRemoval() && aacd->activeFap(mapping->fapId());
}

}  // namespace Hardware::Vorn::AradAcl
