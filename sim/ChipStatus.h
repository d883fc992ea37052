#pragma once

// What the chip agent publishes about a system.

#include "sim/Names.h"
#include "sim/SystemSpec.h"
#include "vorn/Status.h"

namespace Sim {

Hardware::ChipType chipTypeOf(ChipFamily family);

/// Lists every chip of the description, present or not, but none of their ports.
void publishChips(const SystemSpec& spec, Vorn::Status& status);

/// Puts the ports of some chips into the port map or takes them out, and raises its version. A
/// chip has its front ports, an L3 flood port and a recycle port.
void publishPorts(const SystemSpec& spec, const Fapmask& faps, bool mapped, Vorn::Status& status);

/// The encoded destinations that the forwarding stages give to packets that are not sent on as
/// unicasts.
struct ReservedDestinations {
  /// Routed to the switch itself.
  U32 receive;
  /// Bridged to the router's MAC address.
  U32 receiveL2;
  /// Flooded. The VLAN is to be added.
  U32 broadcast;
};

ReservedDestinations reservedDestinations(const SystemSpec& spec);

}  // namespace Sim
