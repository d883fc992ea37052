#pragma once

#include "config/PolicyMap.h"
#include "mox/Mox.h"

namespace Pbr {

/// Policy-based routing as configured.
class Config : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_CONST(Mox::Ptr<PolicyMap::PolicyMapTypeConfig>, pmapType,
            Mox::make<PolicyMap::PolicyMapTypeConfig>("pmapType"));
  MOX_CONST(Mox::Ptr<PolicyMap::ClassMapTypeConfig>, cmapType,
            Mox::make<PolicyMap::ClassMapTypeConfig>("cmapType"));
  /// Whether a class whose next hop is not resolved drops its packets, or leaves them alone.
  MOX_ATTRIBUTE(bool, dropUnresolvedNexthop);
  /// Whether policies may redirect BGP packets that are addressed to the switch.
  MOX_ATTRIBUTE(bool, bgpPbrRedirect);
};

/// What a back end has made of the PBR policies.
class Status : public PolicyMap::PolicyMapTypeStatus {
 public:
  using PolicyMapTypeStatus::PolicyMapTypeStatus;
};

}  // namespace Pbr
