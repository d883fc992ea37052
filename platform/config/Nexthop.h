#pragma once

#include "mox/Mox.h"

namespace Pbr {

/// Where a resolved nexthop is in the hardware: the low half is the FEC.
struct NexthopIndex {
  U64 value = ~U64{0};
  MOX_FIELDS(NexthopIndex, value);

  bool valid() const { return *this != NexthopIndex(); }
};

}  // namespace Pbr

namespace Kyt {

/// The nexthops that policies ask the routing agent to resolve.
class NexthopConfig : public Mox::Entity {
 public:
  using Entity::Entity;

  /// A set of addresses, in their text form.
  MOX_ORDERED_VALUES(Mox::Name, bool, nexthop);
};

/// The resolved nexthops.
class NexthopStatus : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_VALUES(Mox::Name, Pbr::NexthopIndex, nexthopIndex);
};

/// The nexthop groups that policies ask for.
class NexthopGroupConfig : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ORDERED_VALUES(Mox::Name, bool, nexthopGroup);
};

/// The resolved nexthop groups.
class NexthopGroupStatus : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_VALUES(Mox::Name, Pbr::NexthopIndex, nexthopGroupIndex);
};

}  // namespace Kyt
