#pragma once

#include "mox/Mox.h"
#include "net/IntfId.h"
#include "vorn/Ids.h"

namespace Hardware::Vorn {

using LagId = U16;

/// A port's place in its LAG. The default value means that the port is no member.
struct LagMemberId : Mox::Ranged<LagMemberId, U16, 0, 256, 256> {
  using Ranged::Ranged;
  static constexpr U16 null = 256;
  static constexpr auto rangeError = "LagMemberId::value < 0 or > 256 not allowed";
};

/// How the chips address a LAG: by its number if it is one in hardware, else by a system port.
struct LagDestinationId {
  bool valid = false;
  bool isHwLag = false;
  LagId lagNumber = 0;
  SystemPhyPortId sysPort = nullSystemPhyPortId;
  MOX_FIELDS(LagDestinationId, valid, isHwLag, lagNumber, sysPort);
};

/// A port-channel as the chips have it.
class LagStatus : public Mox::PtrInterface {
 public:
  explicit LagStatus(Wevin::IntfId intfId) : intfId_(intfId) {}

  MOX_CONST(Wevin::IntfId, intfId);
  MOX_ATTRIBUTE(LagDestinationId, lagDestId);
  MOX_VALUES(Wevin::IntfId, LagMemberId, memberId);
};

}  // namespace Hardware::Vorn
