#pragma once

#include "mox/Mox.h"
#include "net/Addresses.h"

namespace LoopProtect::Status {

/// The state of loop protection.
class Status : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ATTRIBUTE(bool, enabled);
  /// The source of the frames that probe for loops.
  MOX_ATTRIBUTE(Wevin::EthAddr, srcAddr);
};

}  // namespace LoopProtect::Status
