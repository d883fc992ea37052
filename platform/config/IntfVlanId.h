#pragma once

#include "config/Bridging.h"

namespace PrivateVlanLib {
class LibState;
}

namespace IntfVlanId {

/// Which VLAN carries the routed traffic of which interface.
class Table : public Mox::Entity {
 public:
  using Entity::Entity;

  /// The VLAN of a VLAN interface, or the internal VLAN of a routed one; otherwise none.
  Bridging::VlanIdOrNone intfIdToVlanId(Wevin::IntfId intf) const;

  /// The owner of an internal VLAN, or else the VLAN interface; the empty id for no VLAN.
  Wevin::IntfId vlanIdToIntfId(Bridging::VlanIdOrNone vlan) const;

  /// While the reactors hear of a change, both the old and the new VLAN map back to the interface.
  MOX_VALUES(Wevin::IntfId, Bridging::VlanIdOrNone, internalVlanId);

 private:
  friend class ConfigSm;

  Mox::HashMap<Bridging::VlanIdOrNone, Wevin::IntfId> owner_;
};

/// Keeps a table equal to the internal VLANs of the bridging configuration, from its construction.
class ConfigSm : public Mox::StateMachine {
 public:
  ConfigSm(Mox::Ptr<const Bridging::Config> config,
           Mox::Ptr<const PrivateVlanLib::LibState> pvlanLibState, Mox::Ptr<Table> intfVlanIdTable);

  MOX_CONST(Mox::Ptr<const Bridging::Config>, config);
  MOX_CONST(Mox::Ptr<const PrivateVlanLib::LibState>, pvlanLibState);
  MOX_CONST(Mox::Ptr<Table>, intfVlanIdTable);

 private:
  void handleVlanConfig(Bridging::VlanId vlan);
};

}  // namespace IntfVlanId
