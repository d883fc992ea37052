#pragma once

#include "mox/Mox.h"

namespace Kyt {

MOX_ENUM(HwOperationalMode, U32, unknown = 0, normal = 1, tapAgg = 3);

/// The state of the forwarding engine.
class HwStatus : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ATTRIBUTE(HwOperationalMode, operationalMode, HwOperationalMode::normal);
};

}  // namespace Kyt
