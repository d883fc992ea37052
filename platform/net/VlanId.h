/*
 * Two range-checked VLAN number types, of which only one admits 0, for no VLAN.
 */
#pragma once

#include "mox/Value.h"

namespace Bridging {

struct VlanIdOrNone : Mox::Ranged<VlanIdOrNone, U16, 0, 4094> {
  using Ranged::Ranged;
  static constexpr U16 none = 0, max = 4094;
  static constexpr auto rangeError = "VlanIdOrNone::value > 4094 not allowed";
};

struct VlanId : Mox::Ranged<VlanId, U16, 1, 4094> {
  using Ranged::Ranged;
  static constexpr U16 min = 1, max = 4094;
  static constexpr auto rangeError = "VlanId::value < 1 or > 4094 not allowed";

  // Needs no failure case, since 1 to 4094 lies within 0 to 4094.
  operator VlanIdOrNone() const { return value(); }
};

}  // namespace Bridging
