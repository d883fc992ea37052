/*
 * Prints tap-aggregation policies, their classes and the rules in them to a file descriptor. The
 * headers are plain text, while ACL details and rules are printed by the ACL helper behind the
 * shared tap-aggregation helper. Both ways of showing rules, from a named ACL or from a class's
 * own match, meet in one walk by sequence number, which builds a full key for each rule and looks
 * up its priority before printing.
 */
#include "tapagg/TapAggPolicyHelper.h"

#include <cstdio>

#include "engines/AclHelper.h"
#include "tapagg/TapAggHelper.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAclTapAgg");

namespace Hardware::Vorn::AradAcl {
namespace {

// The order here is the order in which a policy's types are printed.
constexpr std::pair<Acl::AclType, const char*> typeNames[] = {
    {Acl::ip, "ip"}, {Acl::ipv6, "ipv6"}, {Acl::mac, "mac"}};

PolicyMap::ClassMapMatchOption matchOptionOf(Acl::AclType type) {
  // Types other than ip and ipv6 fall through to the MAC option.
  return type == Acl::ip     ? PolicyMap::matchIpAccessGroup
         : type == Acl::ipv6 ? PolicyMap::matchIpv6AccessGroup
                             : PolicyMap::matchMacAccessGroup;
}

}  // namespace

TapAggPolicyHelper::TapAggPolicyHelper(Mox::Ptr<TapAggHelper> aclHelper)
    : Kyt::TapAggPolicyHelper("TapAggPolicyHelper"), aclHelper_(std::move(aclHelper)) {}

void TapAggPolicyHelper::showPolicyHeader(U32 fd, bool detail,
                                          const PolicyMap::PolicyMapStatus& status) {
  dprintf(fd, "\n\n=== Policy-map %s type tapagg ===\n", status.name().c_str());
  for (const auto& [type, typeName] : typeNames) {
    const auto aclData = aclHelper_->aclData({status.name(), type});
    // A policy has separate data for each type, so one with only ipv6 data prints just the ipv6
    // section.
    if (!aclData) continue;
    dprintf(fd, " Policy acl type %s:\n", typeName);
    aclHelper_->aclHelper()->showAclHeader(0, fd, detail, aclData);
    dprintf(fd, "\n");
  }
}

void TapAggPolicyHelper::showClassHeader(U32 fd, const ClassData& classData) {
  dprintf(fd, "\n\n === Class-map %s type tapagg ===", classData.name.c_str());
}

void TapAggPolicyHelper::showClassTypeHeader(U32 fd, Acl::AclType) {
  dprintf(fd, "\n  Match option:  %s", "ip");
}

void TapAggPolicyHelper::showClassAclHeader(U32 fd, bool, const Mox::Name& aclName,
                                            const Kyt::AclKey&) {
  dprintf(fd, "\n  === ACL %s ===", aclName.c_str());
}

void TapAggPolicyHelper::showAcl(U32 fd, bool detail, const PolicyData& policyData,
                                 const ClassData& classData, const Acl::AclConfig& aclConfig,
                                 const Kyt::AclKey& aclKey) {
  // Rules are listed only in detail, and the check of the current configuration guards the
  // dereference below.
  if (!detail || !aclConfig.currCfg()) return;
  processRules(fd, policyData, classData, aclConfig.name(), *aclConfig.currCfg(), aclKey);
}

void TapAggPolicyHelper::showRawMatchAcl(U32 fd, bool detail, const PolicyData& policyData,
                                         const ClassData& classData,
                                         const PolicyMap::ClassMapMatch& match,
                                         const Kyt::AclKey& aclKey) {
  if (!detail && !aclHelper_->aclData(aclKey)) return;
  // These rules belong to the match itself, so their keys carry an empty ACL name.
  processRules(fd, policyData, classData, {}, *match.rules, aclKey);
}

void TapAggPolicyHelper::processRules(U32 fd, const PolicyData& policyData,
                                      const ClassData& classData, const Mox::Name& aclName,
                                      const Acl::AclSubConfig& rules,
                                      const Kyt::AclKey& aclKey) const {
  for (const auto& [seqNum, id] : rules.ruleBySequence()) {
    processRule(fd, policyData, aclKey,
                {policyData.key(), classData.name, aclName, matchOptionOf(aclKey.type), seqNum});
  }
}

void TapAggPolicyHelper::processRule(U32 fd, const PolicyData& policyData,
                                     const Kyt::AclKey& aclKey,
                                     const PolicyMap::AclRuleKey& ruleKey) const {
  const auto rulePriority = policyData.rulePriority(aclKey.type);
  // A rule without a priority in the policy's data leaves only a trace, and nothing reaches the
  // descriptor.
  if (!rulePriority) {
    TRACE(7, " No rules programmed for type: ", aclKey.type);
  } else if (!rulePriority->priority(ruleKey)) {
    TRACE(7, " RuleSeq ", ruleKey.seqNum, "not programmed");
  } else {
    // The sequence number alone is ambiguous: rule 10 may occur in two classes of one policy, so
    // the id comes from the whole key.
    aclHelper_->aclHelper()->showIpAclRule(0, fd, aclHelper_->aclData(aclKey), ruleKey.seqNum,
                                           aclHelper_->ruleKeyToUniqueId(ruleKey));
  }
}

}  // namespace Hardware::Vorn::AradAcl
