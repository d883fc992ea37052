#pragma once

// What the generic QoS engine hands to a back end.

#include <vector>

#include "config/Qos.h"
#include "engines/AclRuleData.h"
#include "engines/Keys.h"

namespace Kyt {

/// The families of the ACLs that a policy-map's classes match.
MOX_ENUM(QosPMapAclTypes, U32, ipv4Only = 0, ipv6Only = 1, ipv4AndIpv6 = 2);

inline Qos::ServicePolicyKey servicePolicyKeyOf(const QosPolicyMapKey& key) {
  return {key.pmapType, key.direction, key.pmapName};
}

struct QosClassDataKey {
  QosPolicyMapKey pmapKey;
  Mox::Name cmapName;
  /// The place of the class in its map.
  U32 priority = 0;
  /// Empty for a configured class. A back end marks the classes that it makes up.
  Mox::Name origin{};
  MOX_FIELDS(QosClassDataKey, pmapKey, cmapName, priority, origin);
};

/// One ACL of a class. A class without an ACL has one without rules for each family in use.
struct QosAclData {
  Acl::AclType type = Acl::ip;
  U16 numRules = 0;
};

struct QosClassMatchData {
  std::map<AclKey, QosAclData> acl;

  /// Null when the class has no such ACL.
  const QosAclData* aclData(const AclKey& key) const {
    const auto found = acl.find(key);
    return found == acl.end() ? nullptr : &found->second;
  }
};

/// One class of one policy-map.
struct QosClassData : Mox::PtrInterface {
  explicit QosClassData(QosClassDataKey key) : key(std::move(key)) {}

  /// Null when the class has no such ACL under that option.
  const QosAclData* aclData(Qos::ClassMapMatchOption option, const AclKey& aclKey) const {
    const auto found = match.find(option);
    return found == match.end() ? nullptr : found->second.aclData(aclKey);
  }

  const QosClassDataKey key;
  std::map<Qos::ClassMapMatchOption, QosClassMatchData> match;
  U16 vlanId = 0;
  U16 vlanMask = 0;
  Qos::ClassMapMatchBuiltIn builtIn{};
  std::map<Qos::ActionType, U32> action;
  std::optional<Qos::PolicerConfig> policer;
  /// Whether the class's packets are counted. The back end may set it.
  bool count = false;
};

struct QosClassCounterData {
  U64 packets = 0;
};

/// A subrule with the conditions that only QoS splits. A length with mask 0 is not matched.
struct QosSubrule : IpSubrule {
  PortBlock ipLen{};
  U8 ecnData = 0;
  U8 ecnMask = 0;
};

/// One policy-map in one direction and one ACL group.
class QosPolicyMapState : public Mox::PtrInterface {
 public:
  explicit QosPolicyMapState(QosPolicyMapKey key) : key_(std::move(key)) {}

  MOX_CONST(QosPolicyMapKey, key);
  /// Never 0. It changes with every edit of the map or its ACLs, and not with a restart.
  MOX_ATTRIBUTE(U32, version);
  MOX_ATTRIBUTE(QosPMapAclTypes, pmapAclTypes);
  /// The set of pairs that the map is applied to. It stores only true.
  MOX_ORDERED_VALUES(Qos::IntfPairKey, bool, activeIntf);
};

}  // namespace Kyt
