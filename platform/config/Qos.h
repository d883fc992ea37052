#pragma once

#include "mox/Mox.h"

namespace Qos {

/// The ACLs behind the class-maps.
class CliAclConfig : public Mox::Entity {
 public:
  using Entity::Entity;
};

/// QoS as configured.
class Config : public Mox::Entity {
 public:
  using Entity::Entity;
};

/// Which policy-maps count.
class CounterConfig : public Mox::Entity {
 public:
  using Entity::Entity;
};

/// The policy-maps in force.
class Status : public Mox::Entity {
 public:
  using Entity::Entity;
};

/// What the hardware can do for QoS.
class HwStatus : public Mox::Entity {
 public:
  using Entity::Entity;
};

/// What a back end can do for policy-maps.
class AclHwStatus : public Mox::Entity {
 public:
  using Entity::Entity;
};

/// What a back end has made of each policy-map.
class AclSliceHwStatus : public Mox::Entity {
 public:
  using Entity::Entity;
};

}  // namespace Qos

namespace Qos::Input {

/// The QoS configuration that one source contributes.
class Config : public Mox::Entity {
 public:
  using Entity::Entity;
};

}  // namespace Qos::Input
