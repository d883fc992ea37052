/*
 * Gives the supervisor's role as an entity to watch; until someone sets them, the mode reads
 * active and the protocol simplex, so start-up need not wait.
 */
#pragma once

#include "mox/Mox.h"

namespace Redundancy {

MOX_ENUM(RedundancyMode, U8, unknownMode = 0, disabled = 1, standby = 3, switchover = 4,
         active = 5);
MOX_ENUM(RedundancyProtocol, U8, unknownProtocol = 0, simplex = 1, rpr = 2, sso = 3);

/// The part that this supervisor plays.
class RedundancyStatus : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ATTRIBUTE(RedundancyMode, mode, RedundancyMode::active);
  MOX_ATTRIBUTE(RedundancyProtocol, protocol, RedundancyProtocol::simplex);
};

}  // namespace Redundancy
