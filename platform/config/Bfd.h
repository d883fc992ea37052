#pragma once

#include "mox/Mox.h"

namespace Bfd {

/// The BFD settings of the whole switch.
class ConfigGlobal : public Mox::Entity {
 public:
  using Entity::Entity;
};

/// The BFD state of the interfaces.
class StatusIntf : public Mox::Entity {
 public:
  using Entity::Entity;
};

}  // namespace Bfd
