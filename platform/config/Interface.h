#pragma once

#include "mox/Mox.h"
#include "net/IntfId.h"

namespace Interface {

/// The configured sub-interfaces, of ports and of port-channels.
class SubIntfConfigDir : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_VALUES(Wevin::IntfId, bool, intfConfig);
};

/// The agent holds this directory but reads nothing from it.
class EthLagIntfStatusDir : public Mox::Entity {
 public:
  using Entity::Entity;
};

}  // namespace Interface
