#pragma once

#include "mox/Mox.h"
#include "net/IntfId.h"

namespace Lag::Input {

/// The port-channels as configured. What the chips made of them is in `Hardware::Vorn::LagStatus`.
class Config : public Mox::Entity {
 public:
  using Entity::Entity;

  /// The port-channel that each port is configured into; the empty id for any other interface.
  MOX_VALUES(Wevin::IntfId, Wevin::IntfId, portToLag);
};

}  // namespace Lag::Input
