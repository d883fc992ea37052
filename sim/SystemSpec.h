#pragma once

#include <vector>

#include "mox/Mox.h"
#include "vorn/layouts/TcamProfile.h"

namespace Sim {

MOX_ENUM(ChipFamily, U8, arad, jericho, qumranAx);

/// One chip, on a linecard of its own. Its FAP id is its place in the system's list.
struct ChipSpec {
  static constexpr U32 maxPorts = 124;

  ChipFamily family = ChipFamily::jericho;
  /// Front ports. They are "Ethernet1", "Ethernet2", ..., counted on from chip to chip.
  U32 ports = 0;
  /// A chip that is not present is listed with its ports, but has no coprocessor.
  bool present = true;
  MOX_FIELDS(ChipSpec, family, ports, present);
};

/// All that there is to say about a switch's hardware.
struct SystemSpec {
  std::vector<ChipSpec> chips;
  Hardware::Vorn::AradTcam::TcamProfile profile;
  /// Whether the counter engines serve the control-plane policy.
  bool pdp = false;

  /// Throws a range error when no such switch can exist.
  void check() const;
};

}  // namespace Sim
