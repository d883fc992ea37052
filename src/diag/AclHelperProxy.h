#pragma once

#include "acl/AclHelper.h"
#include "diag/DryRunModel.h"

namespace Hardware::Vorn::AradAcl {

/// The ACL helper of a dry run. It records the rules that the engine hands it, and neither compiles
/// them nor asks for TCAM entries. No outcome is ever reported.
class AclHelperProxy : public AclHelper {
 public:
  using AclHelper::AclHelper;

  MOX_ORDERED_ENTITIES(Kyt::AclKey, AradAclDataProxy, aradAclDataProxy);
  MOX_ATTRIBUTE(Mox::Ptr<RangeExceptions>, rangeExceptions);

  /// Starts the ACL's record afresh.
  Error precreateAcl(const AclPtr& aclData) override;
  Error createIpAclSubrule(Acl::AclType aclType, const Acl::RuleConfig& rule, RuleId aclId,
                           const AclPtr& aclData, U32 ruleNum, U32 subruleNum,
                           const Kyt::IpSubrule& subrule) override;
  Error createIpFragRule(const AclPtr& aclData, const Acl::IpRuleConfig& rule, RuleId aclId,
                         U32 ruleNum, U32 subRuleNum) override;
  Error createMacAclRule(const Acl::MacRuleConfig& rule, RuleId aclId, const AclPtr& aclData,
                         U32 ruleNum) override;
  /// Answers whether the ACL has no record yet.
  bool addIntfToAcl(Wevin::IntfId intf, const AclPtr& aclData) override;

  // These only trace, as do the inherited hooks that verify or show a single rule.
  Error createFinalAclRule(Acl::AclType, const AclPtr&, U32) override;
  void destroyAcl(const AclPtr&) override;
  void removeAcl(const AclPtr&) override;
  void cleanupAcl(const AclPtr&) override;
  void prepareToCommit() override;
  void commitAcl(const AclPtr&) override;
  void blockIntf(Wevin::IntfId, bool) override;
  bool removeIntfFromAcl(Wevin::IntfId, const AclPtr&, bool) override;
  void updateAclPorts(const AclPtr&, bool) override;
  void showAclTypeHeader(U32, U32, Acl::AclType) const override;

 private:
  AradAclDataProxy& recordOf(const AclPtr& aclData) const;
};

}  // namespace Hardware::Vorn::AradAcl
