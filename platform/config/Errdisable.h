#pragma once

#include "mox/Mox.h"

namespace Errdisable {

/// The interfaces that the ACL feature has disabled. The agent mounts it and hands it to the
/// generic ACL engine, which alone would fill it; the engine here disables no interface.
class CauseStatus : public Mox::Entity {
 public:
  using Entity::Entity;
};

}  // namespace Errdisable
