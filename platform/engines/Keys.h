#pragma once

// How the generic engines name what they hand to a back end.

#include "config/AclType.h"
#include "config/QosMapType.h"
#include "mox/Value.h"

namespace PolicyMap {

MOX_ENUM(ClassMapMatchOption, S32, matchIpAccessGroup = 0, matchIpv6AccessGroup = 1,
         matchMacAccessGroup = 2, matchMplsAccessGroup = 3);
using enum ClassMapMatchOption;

struct PolicyMapSmKey {
  Mox::Name name;
  MOX_FIELDS(PolicyMapSmKey, name);

  std::string strDesc() const { return name; }
  U32 hash() const { return Mox::oneAtATimeHash(name); }
};

}  // namespace PolicyMap

namespace Kyt {

/// A VLAN, 0 for none, or the mark of an ACL that several VLANs share.
struct AclVlanIdOrNone : Mox::Ranged<AclVlanIdOrNone, U16, 0, 4095> {
  using Ranged::Ranged;
  static constexpr U16 none = 0, vlanSharingId = 4095;
  static constexpr auto rangeError =
      "AclVlanIdOrNone::value > AclVlanIdOrNone::vlanSharingId not allowed";
};

struct AclKey {
  Mox::Name name;
  Acl::AclType type = Acl::ip;
  Acl::AclDirection direction = Acl::AclDirection::in;
  bool standard = false;
  U16 vlanId = AclVlanIdOrNone::none;
  MOX_FIELDS(AclKey, name, type, direction, standard, vlanId);

  bool operator!() const { return name.empty(); }
};

/// A policy-map as applied with one match option.
struct AclPolicyKey {
  PolicyMap::PolicyMapSmKey policyKey;
  PolicyMap::ClassMapMatchOption matchOption = PolicyMap::matchIpAccessGroup;
  MOX_FIELDS(AclPolicyKey, policyKey, matchOption);

  bool operator!() const { return policyKey.name.empty(); }
};

struct QosPolicyMapKey {
  Mox::Name pmapName;
  Qos::MapType pmapType = Qos::mapNone;
  Qos::Direction direction = Qos::Direction::input;
  Mox::Name aclGroupName;
  MOX_FIELDS(QosPolicyMapKey, pmapName, pmapType, direction, aclGroupName);

  bool operator!() const { return pmapName.empty(); }
};

}  // namespace Kyt
