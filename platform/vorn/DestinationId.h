#pragma once

#include "vorn/Ids.h"

namespace Hardware::Vorn {

MOX_ENUM(DestinationType, U32, mcg = 4, fec = 5);

/// Where the chip sends a packet: to a multicast group or through a FEC.
struct DestinationId {
  struct Index : Mox::Ranged<Index, U32, 0, 0x1FFFF> {
    using Ranged::Ranged;
    static constexpr auto rangeError =
        "DestinationId::destination < DestinationId::min or > DestinationId::maxRange not allowed";
  };

  Index destination;
  DestinationType idType = DestinationType::mcg;
  MOX_FIELDS(DestinationId, destination, idType);

  /// The 19-bit form of TCAM keys and actions. Both generations of FAP use the same.
  U32 encodedDestId(FapType) const {
    return (idType == DestinationType::mcg ? mcgPrefix : fecPrefix) | destination;
  }

  static constexpr U32 mcgPrefix = 0x40000;
  static constexpr U32 fecPrefix = 0x20000;
};

}  // namespace Hardware::Vorn
