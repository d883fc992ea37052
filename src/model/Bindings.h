#pragma once

// Which ACLs and policies are applied where. A collection of bools is a set: it stores only true.

#include "model/Keys.h"
#include "mox/Mox.h"
#include "vorn/Fapmask.h"

namespace Hardware::Vorn::AradAcl {

/// The ACL bound to an interface for one type and direction. It exists while it has a member.
class IntfToAclKeyTypeDir : public Mox::PtrInterface {
 public:
  explicit IntfToAclKeyTypeDir(AclTypeDir aclTypeDir) : aclTypeDir_(aclTypeDir) {}

  MOX_ATTRIBUTE(Wevin::IntfId, intfId);
  MOX_ATTRIBUTE(Kyt::AclKey, aclKey);
  MOX_CONST(AclTypeDir, aclTypeDir);
  /// Who carries the binding in hardware: a port-channel's ports, or the interface itself.
  MOX_VALUES(Wevin::IntfId, bool, member);
};

/// The ACL bindings that one interface owns.
class IntfToAclKey : public Mox::PtrInterface {
 public:
  explicit IntfToAclKey(Wevin::IntfId intfId) : intfId_(intfId) {}

  MOX_CONST(Wevin::IntfId, intfId);
  MOX_ENTITIES(AclTypeDir, IntfToAclKeyTypeDir, aclTypeDirMap);
};

/// The PBR policies applied to one interface.
class IntfPolicy : public Mox::PtrInterface {
 public:
  explicit IntfPolicy(Wevin::IntfId intfId) : intfId_(intfId) {}

  MOX_CONST(Wevin::IntfId, intfId);
  MOX_VALUES(Kyt::AclPolicyKey, bool, policyKey);
  MOX_VALUES(Kyt::AclKey, bool, mirroringAclKey);
};

/// The policies of one routed port, by feature.
class AclPolicyKeySet : public Mox::PtrInterface {
 public:
  explicit AclPolicyKeySet(Wevin::IntfId intfId) : intfId_(intfId) {}

  MOX_CONST(Wevin::IntfId, intfId);
  MOX_VALUES(Kyt::AclPolicyKey, bool, pbrPolicyKey);
  MOX_VALUES(Kyt::QosPolicyMapKey, bool, qosPolicyKey);
  MOX_VALUES(Kyt::QosPolicyMapKey, bool, qosV6PolicyKey);
  MOX_VALUES(Kyt::AclKey, bool, mirroringPolicyKey);
};

/// A tap-aggregation policy with its applications.
class AclPolicy : public Mox::PtrInterface {
 public:
  explicit AclPolicy(Kyt::AclPolicyKey aclPolicyKey) : aclPolicyKey_(std::move(aclPolicyKey)) {}

  MOX_CONST(Kyt::AclPolicyKey, aclPolicyKey);
  MOX_VALUES(AclIntfPolicyKey, bool, aclIntfPolicy);
};

/// The tap-aggregation policies that are applied somewhere.
class AclPolicyDir : public Mox::PtrInterface {
 public:
  MOX_ENTITIES(Kyt::AclPolicyKey, AclPolicy, aclPolicy);
};

/// The logical interfaces whose traffic passes through one Ethernet port, each with the policy or
/// ACL of one feature that it carries.
template <class Key>
class LogicalIntfSet : public Mox::PtrInterface {
 public:
  explicit LogicalIntfSet(Wevin::IntfId intfId) : intfId_(intfId) {}

  MOX_CONST(Wevin::IntfId, intfId);
  MOX_VALUES(Key, bool, logicalIntf);
};

using PbrPolicyIntfSet = LogicalIntfSet<AclPolicyIntfSetKey>;
using TapAggPolicyIntfSet = LogicalIntfSet<AclPolicyIntfSetKey>;
using MirroringAclIntfSet = LogicalIntfSet<AclIntfSetKey>;
using QosPolicyIntfSet = LogicalIntfSet<QosPolicyIntfSetKey>;

/// The QoS class ACLs applied to one VLAN, and the FAPs on which the VLAN has members.
class VlanToQosInfo : public Mox::PtrInterface {
 public:
  explicit VlanToQosInfo(Bridging::VlanIdOrNone vlanId) : vlanId_(vlanId) {}

  MOX_CONST(Bridging::VlanIdOrNone, vlanId);
  MOX_VALUES(AradAclQosKey, bool, aclQosKey);
  MOX_ATTRIBUTE(SchanAccel::Fapmask, vlanFapmask);
};

/// The router ACLs applied to one VLAN, and the FAPs on which the VLAN has members.
class VlanToRaclInfo : public Mox::PtrInterface {
 public:
  explicit VlanToRaclInfo(Bridging::VlanIdOrNone vlanId) : vlanId_(vlanId) {}

  MOX_CONST(Bridging::VlanIdOrNone, vlanId);
  MOX_VALUES(Kyt::AclKey, bool, raclKey);
  MOX_ATTRIBUTE(SchanAccel::Fapmask, vlanFapmask);
};

}  // namespace Hardware::Vorn::AradAcl
