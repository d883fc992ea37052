#pragma once

#include "mox/Mox.h"
#include "net/Addresses.h"

namespace Ip {

/// The IPv4 state of the interfaces.
class Status : public Mox::Entity {
 public:
  using Entity::Entity;
};

}  // namespace Ip

namespace Ip6 {

/// The IPv6 state of the interfaces.
class Status : public Mox::Entity {
 public:
  using Entity::Entity;
};

}  // namespace Ip6

namespace Routing {

/// Whether IPv4 is routed.
class RoutingInfo : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ATTRIBUTE(bool, routing, true);
};

}  // namespace Routing

namespace Routing6 {

/// Whether IPv6 is routed.
class RoutingInfo : public Mox::Entity {
 public:
  using Entity::Entity;
};

}  // namespace Routing6

namespace Routing::Fhrp {

/// The virtual routers' MAC addresses.
class VirtualRouterMacStatus : public Mox::Entity {
 public:
  using Entity::Entity;

  /// All zeros while there is none.
  MOX_ATTRIBUTE(Wevin::EthAddr, pembVirtualMac);
};

}  // namespace Routing::Fhrp
