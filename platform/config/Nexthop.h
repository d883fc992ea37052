#pragma once

#include "mox/Mox.h"

namespace Kyt {

/// The nexthops that policies ask the routing agent to resolve.
class NexthopConfig : public Mox::Entity {
 public:
  using Entity::Entity;
};

/// The resolved nexthops.
class NexthopStatus : public Mox::Entity {
 public:
  using Entity::Entity;
};

/// The nexthop groups that policies ask for.
class NexthopGroupConfig : public Mox::Entity {
 public:
  using Entity::Entity;
};

/// The resolved nexthop groups.
class NexthopGroupStatus : public Mox::Entity {
 public:
  using Entity::Entity;
};

}  // namespace Kyt
