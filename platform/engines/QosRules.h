#pragma once

// What the QoS engine does with the classes of one version of a policy-map.

#include "engines/QosAclHelper.h"

namespace Acl {
class AclConfig;
}

namespace Kyt {

/// One ACL of one class, as the hooks name it.
struct QosClassAcl {
  Mox::Ptr<QosClassData> classData;
  Qos::ClassMapMatchOption matchOption;
  AclKey aclKey;
};

using AclConfigs = std::vector<Mox::Ptr<const Acl::AclConfig>>;

/// The family of the class's ACL; none when it matches something else.
std::optional<Acl::AclType> aclTypeOf(const Qos::ClassMatch& match);

/// Those of the ACLs named by the map's classes that exist.
AclConfigs aclsOf(const Qos::PolicyMapConfig& config, const Acl::Config& aclConfig);

/// The version of the map together with its ACLs. It is never that of an ACL.
U32 versionOf(const Qos::PolicyMapConfig& config, const AclConfigs& acls);

/// Sets the state's `pmapAclTypes` and runs the rule hooks, adding to `created` each ACL that the
/// back end gets to see. Stops at the first error and describes it. The expansion is the same in
/// every run, which lets a restarted back end find its entries again.
std::string createQosRules(KytHelper::QosAclHelper& helper, QosPolicyMapState& state,
                           const Qos::PolicyMapConfig& config, std::vector<QosClassAcl>& created);

}  // namespace Kyt
