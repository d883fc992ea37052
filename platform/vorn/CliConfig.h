#pragma once

#include "mox/Mox.h"

namespace Hardware::Vorn {

/// The operator's chip-level settings.
class CliConfig : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ATTRIBUTE(bool, aradTrapTtl1);
  MOX_ATTRIBUTE(bool, petraATrapTtl1);
  MOX_ATTRIBUTE(bool, mplsOverGreEnabled);
};

/// The operator's chip-level requests. Each is a number that changes with every request.
class CliReqConfig : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_COUNTER(U32, unknownUnicastPolicerGenId);
};

}  // namespace Hardware::Vorn
