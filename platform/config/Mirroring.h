#pragma once

#include "mox/Mox.h"

namespace Mirroring {

/// The mirroring sessions as configured.
class Config : public Mox::Entity {
 public:
  using Entity::Entity;
};

/// The state of the mirroring sessions.
class Status : public Mox::Entity {
 public:
  using Entity::Entity;
};

/// The mirroring resources that the chips have given each session.
class HwStatus : public Mox::Entity {
 public:
  using Entity::Entity;
};

}  // namespace Mirroring

namespace Kyt {

/// The GRE tunnels that carry mirrored traffic.
class MirroringGreTunnelStatus : public Mox::Entity {
 public:
  using Entity::Entity;
};

}  // namespace Kyt
