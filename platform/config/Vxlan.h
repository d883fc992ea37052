#pragma once

#include "mox/Mox.h"

namespace Vxlan {

/// The VXLAN tunnel interfaces.
class VtiStatusDir : public Mox::Entity {
 public:
  using Entity::Entity;
};

}  // namespace Vxlan
