#pragma once

#include "engines/Keys.h"
#include "model/Enums.h"
#include "model/Numbers.h"
#include "net/IntfId.h"
#include "net/VlanId.h"
#include "vorn/Ids.h"
#include "vorn/TcamSharingTypes.h"

namespace Hardware::Vorn::AradAcl {

struct FapPortInfo {
  FapId fapId;
  FapPortId fapPortId = 0;
  MOX_FIELDS(FapPortInfo, fapId, fapPortId);

  U64 hash() const { return U64{fapId} << 32 | fapPortId; }
};

struct IntfToPolicyIdMapKey {
  Wevin::IntfId intfId;
  Acl::AclType aclType{};
  Acl::AclDirection direction{};
  MOX_FIELDS(IntfToPolicyIdMapKey, intfId, aclType, direction);

  /// By interface, as a FAP visits its SVIs: each lookup then finds the next beside the last.
  U64 hash() const { return intfId.hash(); }
};

/// How messages for the operator name an ACL type.
inline const char* familyName(Acl::AclType type) {
  return type == Acl::ip ? "IPv4" : type == Acl::ipv6 ? "IPv6" : "MAC";
}

struct AclTypeDir {
  Acl::AclType aclType{};
  Acl::AclDirection aclDir{};
  MOX_FIELDS(AclTypeDir, aclType, aclDir);
};

/// A class of key-generation numbers.
struct KeyGen {
  Acl::AclDirection direction{};
  AclFeature feature = featureNone;
  bool racl = false;
  MOX_FIELDS(KeyGen, direction, feature, racl);

  U32 hash() const { return Mox::oneAtATimeHash(direction, feature); }
};

/// Names one pool of key-generation numbers.
///
/// `<` looks at `type` alone, so in a `std::map` different pools would merge.
struct KeyGenType : KeyGen {
  KeyGenType() = default;
  KeyGenType(Acl::AclDirection direction, AclFeature feature, bool racl, Acl::AclType type)
      : KeyGen{direction, feature, racl}, type(type) {}

  Acl::AclType type{};
  MOX_FIELDS(KeyGenType, direction, feature, racl, type);

  U32 hash() const { return Mox::oneAtATimeHash(type, direction, feature, racl); }
  bool operator<(const KeyGenType& other) const { return type < other.type; }
  bool operator>(const KeyGenType& other) const { return type > other.type; }
  bool operator<=(const KeyGenType& other) const { return type <= other.type; }
  bool operator>=(const KeyGenType& other) const { return type >= other.type; }
};

/// One application of a tap-aggregation policy.
struct AclIntfPolicyKey {
  PolicyMap::PolicyMapSmKey policyKey;
  PolicyMap::ClassMapMatchOption matchOption{};
  Bridging::VlanIdOrNone vlanId;
  MOX_FIELDS(AclIntfPolicyKey, policyKey, matchOption, vlanId);

  U32 hash() const { return policyKey.hash() + (static_cast<U32>(matchOption) << 16) + vlanId; }
};

/// The class ACLs of one type in a QoS policy-map.
struct AradAclQosKey {
  Kyt::QosPolicyMapKey pmapKey;
  AclTypes type;
  MOX_FIELDS(AradAclQosKey, pmapKey, type);
};

struct TapAggAclDataKey {
  FapId fapId;
  bool ingrTrunc = false;
  Kyt::AclPolicyKey aclPolicyKey;
  MOX_FIELDS(TapAggAclDataKey, fapId, ingrTrunc, aclPolicyKey);

  U32 hash() const;
};

// A logical interface with the ACL or the policy that it carries.

struct AclIntfSetKey {
  Wevin::IntfId intfId;
  Kyt::AclKey aclKey;
  MOX_FIELDS(AclIntfSetKey, intfId, aclKey);
};

struct AclPolicyIntfSetKey {
  Wevin::IntfId intfId;
  Kyt::AclPolicyKey pmapKey;
  MOX_FIELDS(AclPolicyIntfSetKey, intfId, pmapKey);
};

struct QosPolicyIntfSetKey {
  Wevin::IntfId intfId;
  Kyt::QosPolicyMapKey pmapKey;
  MOX_FIELDS(QosPolicyIntfSetKey, intfId, pmapKey);
};

/// A TCAM-sharing request that may go out once the ring has completed the given version.
struct PendingTcamSharingRequestInfo {
  U64 tcamUpdateEnqueueVersion = 0;
  VornTunnel::TcamSharingRequest request;
  VornTunnel::TcamSharingPolicyId policyId = 0;
  MOX_FIELDS(PendingTcamSharingRequestInfo, tcamUpdateEnqueueVersion, request, policyId);
};

}  // namespace Hardware::Vorn::AradAcl
