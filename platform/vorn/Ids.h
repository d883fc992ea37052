#pragma once

#include "mox/Value.h"

namespace Hardware::Vorn {

/// One switch chip.
struct FapId : Mox::Ranged<FapId, U16, 0, 2048, 2048> {
  using Ranged::Ranged;
  static constexpr U16 null = 2048;
  static constexpr U16 allFaps = 2046;
  static constexpr auto rangeError = "FapId::value < FapId::min or > FapId::null not allowed";
};

/// A port of one FAP.
using FapPortId = U32;
inline constexpr FapPortId cpuFapPortId = 0;
inline constexpr FapPortId nullFapPortId = 256;

/// A port of the whole system.
using SystemPhyPortId = U16;
inline constexpr SystemPhyPortId nullSystemPhyPortId = 4096;

// Nothing here drives the two older families, but the agent tests for them.
MOX_ENUM(FapType, U32, unknown = 0, firstGeneration = 1, secondGeneration = 2, arad = 3,
         jericho = 4);

}  // namespace Hardware::Vorn
