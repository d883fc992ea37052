#pragma once

#include "mox/Mox.h"
#include "net/VlanId.h"

namespace Kyt::VXLAN {

/// The VXLAN network that a VLAN is mapped to. The default entry stands for none.
struct VniEntry {
  static constexpr U32 noVni = 0;

  U32 vni = noVni;
  MOX_FIELDS(VniEntry, vni);

  explicit operator bool() const { return vni != noVni; }
};

}  // namespace Kyt::VXLAN

namespace Hardware::Vorn {

class VlanToVniMapConfig : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_VALUES(Bridging::VlanId, Kyt::VXLAN::VniEntry, config);
};

}  // namespace Hardware::Vorn
