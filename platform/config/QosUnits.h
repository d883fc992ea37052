/*
 * Defines the units in which a policer's rates and burst sizes are given.
 */
#pragma once

#include "mox/Enum.h"

namespace Qos {

MOX_ENUM(RateUnit, U32, invalid = 0, bps = 1, kbps = 2, mbps = 3);
MOX_ENUM(BurstUnit, U32, bytes = 0, kbytes = 1, mbytes = 2);

}  // namespace Qos
