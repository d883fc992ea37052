#pragma once

#include "mox/Mox.h"

namespace HwEpoch {

/// What the system's hardware generation offers.
class Status : public Mox::Entity {
 public:
  using Entity::Entity;

  /// Whether the control-plane policy-map kind is in use.
  MOX_ATTRIBUTE(bool, pdpEnabled);
};

}  // namespace HwEpoch
