#pragma once

#include "mox/Mox.h"

namespace Hardware::Vorn::Rilk {

/// The chips' destinations for the tool groups.
class MirroringStatus : public Mox::Entity {
 public:
  using Entity::Entity;
};

}  // namespace Hardware::Vorn::Rilk
