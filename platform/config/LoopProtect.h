#pragma once

#include "mox/Mox.h"

namespace LoopProtect::Status {

/// The state of loop protection.
class Status : public Mox::Entity {
 public:
  using Entity::Entity;
};

}  // namespace LoopProtect::Status
