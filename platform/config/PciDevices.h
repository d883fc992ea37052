#pragma once

#include "mox/Mox.h"

namespace Hardware {

/// The PCI devices of one cell.
class PciDeviceStatusDir : public Mox::Entity {
 public:
  using Entity::Entity;
};

}  // namespace Hardware
