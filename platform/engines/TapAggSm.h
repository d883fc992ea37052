#pragma once

#include "engines/ServicePolicySm.h"

namespace Kyt {

/// The hooks by which a back end writes its share of a policy-map's description to a descriptor.
class TapAggPolicyHelper : public Mox::Entity {
 public:
  using Entity::Entity;

  virtual void showPolicyHeader(U32 fd, bool detail, const PolicyMap::PolicyMapStatus& status) = 0;
  virtual void showClassHeader(U32 fd, const PolicyMap::ClassMapSmCommonData& classData) = 0;
  virtual void showClassTypeHeader(U32 fd, Acl::AclType aclType) = 0;
  virtual void showClassAclHeader(U32 fd, bool detail, const Mox::Name& aclName,
                                  const AclKey& aclKey) = 0;
  virtual void showAcl(U32 fd, bool detail, const PolicyMap::PolicyMapSmCommonData& policyData,
                       const PolicyMap::ClassMapSmCommonData& classData,
                       const Acl::AclConfig& aclConfig, const AclKey& aclKey) = 0;
  virtual void showRawMatchAcl(U32 fd, bool detail,
                               const PolicyMap::PolicyMapSmCommonData& policyData,
                               const PolicyMap::ClassMapSmCommonData& classData,
                               const PolicyMap::ClassMapMatch& match, const AclKey& aclKey) = 0;
};

/// The policy-map engine for tap aggregation. It starts once it is both `initialized` and
/// `myInitialized`.
class TapAggServicePolicySm : public PolicyMap::ServicePolicySm {
 public:
  void myInitializedIs(bool initialized);

  /// Writes nothing for a policy-map that is not known.
  void showPolicy(U32 fd, const Mox::Name& policyName, bool detail) const;

 protected:
  TapAggServicePolicySm(Inputs inputs, Mox::Ptr<TapAggPolicyHelper> policyHelper)
      : ServicePolicySm(std::move(inputs)), policyHelper_(std::move(policyHelper)) {}

 private:
  void start() override;
  void showClass(U32 fd, bool detail, const PolicyMap::PolicyMapSmCommonData& policyData,
                 const PolicyMap::ClassMapSmCommonData& classData) const;

  Mox::Ptr<TapAggPolicyHelper> policyHelper_;
  bool myInitialized_ = false;
};

}  // namespace Kyt
