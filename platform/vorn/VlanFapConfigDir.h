#pragma once

#include "mox/Mox.h"
#include "net/VlanId.h"
#include "vorn/Fapmask.h"

namespace Hardware::Vorn::AradAcl {

/// The FAPs on which each VLAN has member ports. The agent writes it, and the state database keeps
/// it across the agent's restarts. A VLAN without an entry reads as the empty mask.
class VlanFapConfigDir : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_VALUES(Bridging::VlanId, SchanAccel::Fapmask, vlanFapMask);
};

}  // namespace Hardware::Vorn::AradAcl
