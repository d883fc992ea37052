#pragma once

// The order in which the controller's entries of the system bank are written, so that each of its
// packets goes from its old trap to its new one once.

#include <vector>

#include "mox/Types.h"

namespace Hardware::Vorn::AradAcl {

/// What a place of the controller's part of the system bank holds, as its packets (TCP to the
/// switch) see it: nothing, or a trap for one port on one side. A port above 0xFFFF stands for one
/// that the shadow holds but that is not known, and is never written.
struct PortTrap {
  bool valid = false;
  bool ofSource = false;
  U32 port = 0;
  U8 trap = 0;

  auto operator<=>(const PortTrap&) const = default;
};

inline constexpr U32 firstUnknownPort = 0x10000;

/// Whether the holding may be written: it holds nothing, or a known port.
constexpr bool known(const PortTrap& holding) {
  return !holding.valid || holding.port < firstUnknownPort;
}

/// A place, what it holds, and what it is to hold. `movable` says whether it may be written on
/// the way, which needs what it holds now to be known.
struct OrderedPlace {
  PortTrap now;
  PortTrap end;
  bool movable = true;
};

struct PlaceWrite {
  size_t place;
  PortTrap holding;
};

struct WriteOrder {
  std::vector<PlaceWrite> writes;
  /// How many packets, summed over the states between the writes, meet neither their old trap nor
  /// their new one, or their old one again after the new: 0 where every packet moves once.
  U32 crooked = 0;
};

/// The writes that take the places, given in the order of the bank (the first wins), from `now`
/// to `end`, each written place going off first where it held something else. The order is the
/// one with the fewest crooked packets found, and of those the fewest writes: a key that a place
/// leaves is held meanwhile by another place, the places that end free or are not to change
/// serving as spares. Every pair of ports that the places name, and a port that none names, is
/// judged on each side.
WriteOrder orderControllerWrites(const std::vector<OrderedPlace>& places);

}  // namespace Hardware::Vorn::AradAcl
