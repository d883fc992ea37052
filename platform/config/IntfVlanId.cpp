/*
 * Keeps a two-way map between routed interfaces and their internal VLANs: the state machine
 * watches for changes, then replays existing VLANs, and lookups treat VLAN interfaces separately,
 * without a table entry.
 */
#include "config/IntfVlanId.h"

namespace IntfVlanId {

Bridging::VlanIdOrNone Table::intfIdToVlanId(Wevin::IntfId intf) const {
  if (Wevin::VlanIntfId::isVlanIntfId(intf)) return Wevin::VlanIntfId::vlanId(intf);
  return internalVlanId(intf);
}

Wevin::IntfId Table::vlanIdToIntfId(Bridging::VlanIdOrNone vlan) const {
  if (vlan == Bridging::VlanIdOrNone::none) return {};
  const Wevin::IntfId* owner = owner_.find(vlan);
  return owner ? *owner : Wevin::VlanIntfId::make(vlan);
}

ConfigSm::ConfigSm(Mox::Ptr<const Bridging::Config> config,
                   Mox::Ptr<const PrivateVlanLib::LibState> pvlanLibState,
                   Mox::Ptr<Table> intfVlanIdTable)
    : config_(std::move(config)),
      pvlanLibState_(std::move(pvlanLibState)),
      intfVlanIdTable_(std::move(intfVlanIdTable)) {
  react(config_->vlanConfigWatch([this](Bridging::VlanId vlan) { handleVlanConfig(vlan); }));
  for (const auto& entry : config_->vlanConfig()) handleVlanConfig(entry.key);
}

void ConfigSm::handleVlanConfig(Bridging::VlanId vlan) {
  Table& table = *intfVlanIdTable_;
  if (const auto vlanConfig = config_->vlanConfig(vlan)) {
    if (!vlanConfig->routedIntf()) return;
    // The owner goes in first, so that whoever reacts to the next line can already map the new
    // VLAN back.
    table.owner_.set(vlan, vlanConfig->routedIntf());
    table.internalVlanIdIs(vlanConfig->routedIntf(), vlan);
  } else if (const Wevin::IntfId owner = table.owner_.get(vlan)) {
    // If an interface moved from VLAN 10 to 20 and 20 was handled first, deleting 10 must leave
    // its entry for 20.
    if (table.internalVlanId(owner).value() == vlan.value()) table.internalVlanIdDel(owner);
    table.owner_.take(vlan);
  }
}

}  // namespace IntfVlanId
