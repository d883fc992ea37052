#pragma once

// What a dry run records in place of TCAM entries. The agent never reads it back.

#include "engines/DryRunReport.h"
#include "mox/Mox.h"

namespace Hardware::Vorn::AradAcl {

using Kyt::SrcOrDstPort;

/// One combination of a rule's port ranges.
class SubRule : public Mox::PtrInterface {
 public:
  explicit SubRule(U32 subRuleNo) : subRuleNo_(subRuleNo) {}

  MOX_CONST(U32, subRuleNo);
  MOX_ATTRIBUTE(U16, srcLowPort);
  MOX_ATTRIBUTE(U16, srcHighPort);
  MOX_ATTRIBUTE(U16, dstLowPort);
  MOX_ATTRIBUTE(U16, dstHighPort);
};

class Rule : public Mox::PtrInterface {
 public:
  explicit Rule(U16 ruleNo) : ruleNo_(ruleNo) {}

  MOX_CONST(U16, ruleNo);
  /// Of IP rules only.
  MOX_ATTRIBUTE(Acl::Action, action);
  MOX_ATTRIBUTE(Acl::IpRuleConfig, ipRule);
  MOX_ATTRIBUTE(Acl::Ip6RuleConfig, ip6Rule);
  MOX_ATTRIBUTE(Acl::MacRuleConfig, macRule);
  MOX_ATTRIBUTE(Acl::AclType, aclType);
  /// Fragment rules count here too.
  MOX_COUNTER(U32, ipCounter);
  MOX_COUNTER(U32, fragCounter);
  MOX_COUNTER(U32, ipv6Counter);
  MOX_COUNTER(U32, macCounter);
  MOX_ORDERED_ENTITIES(U32, SubRule, subRule);
};

/// The record of one ACL. It outlives the ACL.
class AradAclDataProxy : public Mox::PtrInterface {
 public:
  explicit AradAclDataProxy(Kyt::AclKey key) : key_(std::move(key)) {}

  MOX_CONST(Kyt::AclKey, key);
  MOX_ORDERED_ENTITIES(U16, Rule, rule);
  /// The last IPv6 subrule that was counted matches the traffic class.
  MOX_ATTRIBUTE(bool, ipv6TcConfigured);

  /// In the form of engines/DryRunReport.h.
  std::string report() const;
};

/// Two sets of port ranges. A key has the low port in its upper half.
class RangeExceptions : public Mox::Entity {
 public:
  RangeExceptions() : Entity("rangeExceptions") {}

  MOX_VALUES(U32, bool, src);
  MOX_VALUES(U32, bool, dst);

  void insertExceptions(SrcOrDstPort srcOrDstPort, const Acl::PortSpec& portSpec);

  /// In the form of engines/DryRunReport.h.
  std::string report() const;
};

}  // namespace Hardware::Vorn::AradAcl
