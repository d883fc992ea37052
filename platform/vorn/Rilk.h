#pragma once

// What the chip agent has set up for tap aggregation: the way to each tool group, and the tap
// ports.

#include "mox/Mox.h"
#include "net/IntfId.h"
#include "vorn/DestinationId.h"

namespace Hardware::Vorn {

using SnoopProfile = U8;

namespace Rilk {

using GroupId = U16;

MOX_ENUM(RilkGroupType, U32, mirror = 0, tool = 1);

/// How the packets of one tap port reach a group. Those under MPLS labels take a way of their own.
struct PortBinding {
  DestinationId destination;
  U32 mplsMcastId = 0;
  SnoopProfile snoopProfile = 0;
  SnoopProfile mplsSnoopProfile = 0;
  MOX_FIELDS(PortBinding, destination, mplsMcastId, snoopProfile, mplsSnoopProfile);
};

class Destination : public Mox::PtrInterface {
 public:
  Destination(GroupId groupId, Mox::Name name, RilkGroupType type)
      : groupId_(groupId), name_(std::move(name)), type_(type) {}

  MOX_CONST(GroupId, groupId);
  MOX_CONST(Mox::Name, name);
  MOX_CONST(RilkGroupType, type);
  /// By the tap port's system port.
  MOX_VALUES(SystemPhyPortId, PortBinding, portBinding);
  /// Raised once a change of the bindings is complete.
  MOX_COUNTER(U32, versionNum);
};

class TapPortConfig : public Mox::PtrInterface {
 public:
  explicit TapPortConfig(Wevin::IntfId tapIntfId) : tapIntfId_(tapIntfId) {}

  MOX_CONST(Wevin::IntfId, tapIntfId);
  /// Not 0 when the port truncates what it receives.
  MOX_ATTRIBUTE(U32, truncate);
};

class MirroringStatus : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ORDERED_REFERENCES(GroupId, Destination, destination);
  MOX_ORDERED_REFERENCES(Wevin::IntfId, TapPortConfig, tapPort);
};

}  // namespace Rilk
}  // namespace Hardware::Vorn
