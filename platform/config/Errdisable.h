#pragma once

#include "mox/Mox.h"
#include "net/IntfId.h"

namespace Errdisable {

/// The interfaces that one cause has disabled.
class CauseStatus : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_VALUES(Wevin::IntfId, bool, intfStatus);
};

}  // namespace Errdisable
