#pragma once

#include "mox/Enum.h"

namespace Hardware {

/// The silicon, as far as table layouts and block numbers depend on it.
MOX_ENUM(ChipType, U8, invalid = 0, unknown = 1, legacy = 2, arad = 3, aradPlus = 4, jericho = 5,
         jerichoPrototype = 6, jerichoEarly = 7, qumranAx = 8, qumranAxLite = 9, jerichoPlus = 10);

/// Whether the chip has the tables of the Arad generation rather than those of the Jericho one.
constexpr bool isAradGeneration(ChipType chipType) { return chipType <= ChipType::aradPlus; }

}  // namespace Hardware
