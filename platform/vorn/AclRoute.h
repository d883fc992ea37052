#pragma once

// The exchange with the L3 agent, which steers a VLAN's routed traffic through the egress ACLs.

#include "mox/Mox.h"
#include "net/VlanId.h"
#include "vorn/Fapmask.h"

namespace Hardware::VornL3Unicast::AclRoute {

/// Selects a shared egress IPv4 router ACL; 0 is none. It travels in place of a VLAN id.
using Ipv4EgressAclLabel = Bridging::VlanIdOrNone;

/// Written by the ACL agent.
class Config : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_VALUES(Bridging::VlanIdOrNone, bool, ipv6EgrAclOnVlan);
  /// The FAPs whose L3 flood port the VLAN needs for an egress router ACL.
  MOX_VALUES(Bridging::VlanIdOrNone, SchanAccel::Fapmask, egrRaclVlanToFapmask);
  MOX_VALUES(Bridging::VlanIdOrNone, Ipv4EgressAclLabel, ipv4EgAclLabel);
  MOX_ATTRIBUTE(bool, egressRaclSharingConfigured);
};

/// Written by the L3 agent: what it has applied.
class Status : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_VALUES(Bridging::VlanIdOrNone, bool, ipv6EgrAclOnVlan);
  MOX_VALUES(Bridging::VlanIdOrNone, SchanAccel::Fapmask, egrRaclVlanToFapmask);
};

}  // namespace Hardware::VornL3Unicast::AclRoute
