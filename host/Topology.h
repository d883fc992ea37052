#pragma once

// The switch's chips and interfaces, for every feature that names them.

#include <set>
#include <vector>

#include "host/Feature.h"
#include "net/IntfId.h"
#include "net/VlanId.h"
#include "vorn/Ids.h"

namespace Host {

/// Sets of interface kinds.
struct IntfKinds {
  static constexpr U32 port = 1, portChannel = 2, subIntf = 4, svi = 8;
  static constexpr U32 link = port | portChannel;
  static constexpr U32 any = link | subIntf | svi;
};

/// An interface that exists and is of one of the kinds.
Wevin::IntfId readIntf(const Switch& sw, const Field& field, U32 kinds = IntfKinds::any);
/// The same, for a setting that goes when the interface does.
Wevin::IntfId readOwningIntf(Request& request, const Field& field, U32 kinds = IntfKinds::any);
/// The same, for a setting that keeps the interface from being deleted.
Wevin::IntfId readUsedIntf(Request& request, const Field& field, U32 kinds = IntfKinds::any);
/// `readOwningIntf` for an interface that `field` only implies.
void belongToIntf(Request& request, const Field& field, Wevin::IntfId intf, U32 kinds);

/// A FAP by its name.
Hardware::Vorn::FapId readFap(const Switch& sw, const Field& field);

Bridging::VlanId readVlanId(const Field& field);

/// The port-channel that a port is in; the empty id when there is none.
Wevin::IntfId portChannelOf(const Switch& sw, Wevin::IntfId port);

/// The internal VLAN of a routed port, routed port-channel or sub-interface; 0 for any other.
U16 internalVlanOf(Wevin::IntfId intf);

/// The ports that carry an interface's traffic, in ascending order.
std::vector<Wevin::IntfId> portsOf(const Switch& sw, Wevin::IntfId intf);
/// The names of the FAPs of those ports.
std::set<std::string> fapsOf(const Switch& sw, Wevin::IntfId intf);

}  // namespace Host
