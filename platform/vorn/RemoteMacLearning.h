#pragma once

#include "mox/Mox.h"

namespace Hardware::VornMact {

/// Whether remote MAC addresses are learnt from VXLAN traffic.
class DataPlaneRemoteMacLearningConfig : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ATTRIBUTE(bool, enabled, true);
};

/// What one agent has applied of that setting.
class DataPlaneRemoteMacLearningStatus : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ATTRIBUTE(bool, enabled);
};

}  // namespace Hardware::VornMact
