#pragma once

#include "mox/Mox.h"

namespace KytCapacity {

/// How full the hardware tables of one agent are.
class TableCapacity : public Mox::Entity {
 public:
  using Entity::Entity;
};

}  // namespace KytCapacity
