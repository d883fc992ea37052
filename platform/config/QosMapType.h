/*
 * Defines the policy-map types and traffic directions that service-policy keys are built from.
 */
#pragma once

#include "mox/Enum.h"

namespace Qos {

MOX_ENUM(MapType, S32, mapNone = 0, mapQos_ = 1, mapPdp = 2);
using enum MapType;

MOX_ENUM(Direction, S32, input = 0, output = 1);

}  // namespace Qos
