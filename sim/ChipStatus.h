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

}  // namespace Sim
