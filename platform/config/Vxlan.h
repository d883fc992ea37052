#pragma once

#include "mox/Mox.h"
#include "net/Addresses.h"
#include "net/IntfId.h"

namespace Vxlan {

struct VtiStatus {
  /// The destination port of the tunnel's packets.
  Wevin::UdpPort udpPort = 0;
  MOX_FIELDS(VtiStatus, udpPort);
};

/// The VXLAN tunnel interfaces.
class VtiStatusDir : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ORDERED_VALUES(Wevin::IntfId, VtiStatus, vtiStatus);
};

}  // namespace Vxlan
