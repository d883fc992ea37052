#pragma once

#include "mox/Mox.h"
#include "net/Addresses.h"
#include "net/IntfId.h"

namespace Bfd {

/// The BFD settings of the whole switch.
class ConfigGlobal : public Mox::Entity {
 public:
  using Entity::Entity;

  /// The address at which micro-BFD sessions end; without a family when there is none.
  MOX_ATTRIBUTE(Wevin::IpGenAddr, localAddrV4);
};

/// How BFD runs on the members of a port-channel. Only micro-BFD has a UDP port of its own.
MOX_ENUM(PerLinkMode, U32, none = 0, legacy = 1, microBfd = 2);

/// The BFD state of the interfaces.
class StatusIntf : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_VALUES(Wevin::IntfId, PerLinkMode, perLink);
};

}  // namespace Bfd
