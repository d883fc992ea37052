/*
 * Declares the printer that answers show requests for tap-aggregation policies. The public
 * overrides write headers or choose which rules to list, and the private methods carry the listing
 * down to single rules. It keeps no state but the pointer to the helper that owns the lookups.
 */
#pragma once

#include "engines/TapAggSm.h"

namespace Hardware::Vorn::AradAcl {

class TapAggHelper;

/// Describes tap-aggregation policy-maps for the command line.
class TapAggPolicyHelper : public Kyt::TapAggPolicyHelper {
 public:
  using ClassData = PolicyMap::ClassMapSmCommonData;
  using PolicyData = PolicyMap::PolicyMapSmCommonData;

  explicit TapAggPolicyHelper(Mox::Ptr<TapAggHelper> aclHelper);

  MOX_CONST(Mox::Ptr<TapAggHelper>, aclHelper);

  void showPolicyHeader(U32 fd, bool detail, const PolicyMap::PolicyMapStatus& status) override;
  void showClassHeader(U32 fd, const ClassData& classData) override;
  /// Says "ip" for every type.
  void showClassTypeHeader(U32 fd, Acl::AclType) override;
  void showClassAclHeader(U32 fd, bool, const Mox::Name& aclName, const Kyt::AclKey&) override;
  void showAcl(U32 fd, bool detail, const PolicyData& policyData, const ClassData& classData,
               const Acl::AclConfig& aclConfig, const Kyt::AclKey& aclKey) override;
  void showRawMatchAcl(U32 fd, bool detail, const PolicyData& policyData,
                       const ClassData& classData, const PolicyMap::ClassMapMatch& match,
                       const Kyt::AclKey& aclKey) override;

 private:
  // Both rule listings end here; the name is empty for rules held directly by a class's match.
  void processRules(U32 fd, const PolicyData& policyData, const ClassData& classData,
                    const Mox::Name& aclName, const Acl::AclSubConfig& rules,
                    const Kyt::AclKey& aclKey) const;
  // The ACL key selects the data to print from, the rule key the one rule within it.
  void processRule(U32 fd, const PolicyData& policyData, const Kyt::AclKey& aclKey,
                   const PolicyMap::AclRuleKey& ruleKey) const;
};

}  // namespace Hardware::Vorn::AradAcl
