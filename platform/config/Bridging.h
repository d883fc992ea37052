#pragma once

#include "mox/Mox.h"
#include "net/IntfId.h"
#include "net/VlanId.h"

namespace Bridging {

/// One VLAN: either the operator's, or the internal VLAN that a routed interface was given.
class VlanConfig : public Mox::PtrInterface {
 public:
  explicit VlanConfig(VlanId vlanId) : vlanId_(vlanId) {}

  /// The internal VLAN of a routed port, routed port-channel or sub-interface, its only member.
  VlanConfig(VlanId vlanId, Wevin::IntfId routedIntf) : vlanId_(vlanId), routedIntf_(routedIntf) {
    if (routedIntf) intfIs(routedIntf, true);
  }

  void reinstantiate(Wevin::IntfId routedIntf) {
    Mox::checkReinstantiation("routedIntf", routedIntf, routedIntf_);
  }

  MOX_CONST(VlanId, vlanId);
  /// The empty id unless the VLAN is internal.
  MOX_CONST(Wevin::IntfId, routedIntf);
  /// The member ports, port-channels and sub-interfaces.
  MOX_VALUES(Wevin::IntfId, bool, intf);
};

class Config : public Mox::Entity {
 public:
  using Entity::Entity;

  /// `vlanConfigIs(vlan)` creates a VLAN, and `vlanConfigIs(vlan, intf)` makes `intf` routed. An
  /// interface has one internal VLAN at most.
  MOX_ENTITIES(VlanId, VlanConfig, vlanConfig);
};

}  // namespace Bridging
