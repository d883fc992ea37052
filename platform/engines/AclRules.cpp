/*
 * Checks the rules of one ACL version against the back end's declared capabilities, numbers them
 * and passes them to its create hooks, and puts the resulting errors into words.
 * `findUnsupportedRule` only reads filters and capabilities, so it can answer before anything is
 * built. `createAclRules` walks the same `ruleBySequence()` and feeds one `RuleWriter`, whose rule
 * number and entry count run on through configured and implicit rules alike. The first error ends
 * that walk, and calls already made are not undone here.
 */
#include "engines/AclRules.h"

namespace Kyt {
namespace {

using Acl::CompareOper;

// A back end counts entries in 16 bits, and needs one for the final rule.
constexpr U32 maxSubrules = 0xFFFE;

constexpr U16 neighborSolicitation = 135;
constexpr U16 neighborAdvertisement = 136;

/// The implicit rules have ids from the top of the range, which configured rules never reach.
Acl::UniqueId implicitRuleId(U16 icmpType) { return Acl::UniqueId::fromId(0xFFFF0000 | icmpType); }

// Names the first condition that cannot be programmed, or returns null if there is none. The order
// decides the wording: an IPv6 filter with a TTL condition is refused for the hop limit before its
// operator is looked at.
const char* unsupportedCondition(const KytHelper::AclHelper& helper, Acl::AclType type,
                                 const Acl::IpFilterBase& filter) {
  if (filter.ipLenOper != CompareOper::any && !helper.allowIpLenFilter()) return "an IP length";
  if (filter.ecnMask != 0) return "ECN";
  if (!filter.payload.text.empty()) return "the payload";
  if (filter.ttlOper == CompareOper::any) return nullptr;
  if (type == Acl::ipv6 && !helper.aclHopLimitSupported()) return "the hop limit";
  return filter.ttlOper == CompareOper::eq ? nullptr : "a TTL other than by equality";
}

const char* unsupportedCondition(const KytHelper::AclHelper& helper, Acl::AclType type,
                                 const Acl::AclSubConfig& config, Acl::UniqueId id) {
  switch (type) {
    case Acl::ip:
      return unsupportedCondition(helper, type, config.ipRuleById(id).filter);
    case Acl::ipv6:
      return unsupportedCondition(helper, type, config.ip6RuleById(id).filter);
    default:
      return config.macRuleById(id).filter.payload.text.empty() ? nullptr : "the payload";
  }
}

// Fragments after the first carry no L4 header, so an entry meant for them cannot test ports, ICMP
// fields or TCP flags. The addresses and the protocol stay, and the by-value parameter leaves the
// caller's rule untouched.
Acl::IpRuleConfig withoutL4Conditions(Acl::IpRuleConfig rule) {
  rule.filter.sport = rule.filter.dport = {};
  rule.filter.icmpType = rule.filter.icmpCode = Acl::icmpAll;
  rule.filter.established = false;
  return rule;
}

/// Numbers the rules and subrules of one build.
class RuleWriter {
 public:
  RuleWriter(KytHelper::AclHelper& helper, const AclData::Ptr& aclData)
      : helper_(helper), aclData_(aclData) {}

  template <class Rule>
  AclCreateError write(const Rule& rule, Acl::UniqueId id) {
    // A remark uses up no rule number: permit, remark, deny become rule 0, nothing, and rule 1.
    if (rule.action == Acl::remark) return aclCreateErrorNone;
    subruleNum_ = 0;
    const AclCreateError error = create(rule, id);
    ++ruleNum_;
    return error;
  }

 private:
  AclCreateError create(const Acl::MacRuleConfig& rule, Acl::UniqueId id) {
    return counted(helper_.createMacAclRule(rule, id, aclData_, ruleNum_));
  }

  AclCreateError create(const Acl::Ip6RuleConfig& rule, Acl::UniqueId id) {
    return createSubrules(rule, expand(rule.filter), id);
  }

  AclCreateError create(const Acl::IpRuleConfig& rule, Acl::UniqueId id) {
    const AclIpRuleCreateData_& expansion = expand(rule.filter);
    const AclCreateError error = createSubrules(rule, expansion, id);
    // Only a permit with L4 conditions goes on to a fragment entry. It takes the next subrule
    // number under the same rule: after subrules 0 to 2 it is 3.
    if (error != aclCreateErrorNone || rule.action != Acl::permit || !expansion.l4Rule)
      return error;
    return counted(
        helper_.createIpFragRule(aclData_, withoutL4Conditions(rule), id, ruleNum_, subruleNum_++));
  }

  /// Valid until the next rule's.
  const AclIpRuleCreateData_& expand(const Acl::IpFilterBase& filter) {
    // The lists are reused, so the returned reference must not be held across another call.
    createIpAclRuleData(filter, expansion_);
    return expansion_;
  }

  AclCreateError createSubrules(const Acl::RuleConfig& rule, const AclIpRuleCreateData_& expansion,
                                Acl::UniqueId id) {
    return createIpSubrules(expansion, [&](const IpSubrule& subrule) {
      return counted(helper_.createIpAclSubrule(aclData_->key().type, rule, id, aclData_, ruleNum_,
                                                subruleNum_++, subrule));
    });
  }

  AclCreateError counted(AclCreateError error) {
    // Only successful hooks count, over the whole ACL. With the limit at 65534, the 65533rd entry
    // still passes, and the 65534th is reported as lacking resources although its hook succeeded.
    if (error == aclCreateErrorNone && ++subrules_ >= maxSubrules) return aclCreateErrorNoResource;
    return error;
  }

  KytHelper::AclHelper& helper_;
  const AclData::Ptr& aclData_;
  U32 ruleNum_ = 0;
  U32 subruleNum_ = 0;
  U32 subrules_ = 0;
  /// One rule's at a time, its lists' room kept from one rule to the next.
  AclIpRuleCreateData_ expansion_;
};

AclCreateError writeNeighborDiscoveryRules(RuleWriter& writer) {
  for (U16 icmpType : {neighborSolicitation, neighborAdvertisement}) {
    Acl::Ip6RuleConfig rule;
    rule.filter.proto = Acl::IpProto::icmpv6;
    rule.filter.icmpType = icmpType;
    // Solicitation gets the id 0xFFFF0087 (135 is 0x87), and the rule keeps its default action.
    const AclCreateError error = writer.write(rule, implicitRuleId(icmpType));
    if (error != aclCreateErrorNone) return error;
  }
  return aclCreateErrorNone;
}

}  // namespace

std::string findUnsupportedRule(const KytHelper::AclHelper& helper, Acl::AclType type,
                                const Acl::AclSubConfig& config) {
  for (const auto& [sequence, id] : config.ruleBySequence()) {
    if (const char* condition = unsupportedCondition(helper, type, config, id)) {
      return Mox::concat("rule ", sequence, " matches ", condition, ", which is not supported");
    }
  }
  return {};
}

AclCreateError createAclRules(KytHelper::AclHelper& helper, const AclData::Ptr& aclData,
                              const Acl::AclSubConfig& config) {
  const Acl::AclType type = aclData->key().type;
  RuleWriter writer(helper, aclData);
  for (const auto& [sequence, id] : config.ruleBySequence()) {
    // The rule's type picks the `create` overload; anything but IPv4 and IPv6 is taken as MAC.
    const AclCreateError error = type == Acl::ip     ? writer.write(config.ipRuleById(id), id)
                                 : type == Acl::ipv6 ? writer.write(config.ip6RuleById(id), id)
                                                     : writer.write(config.macRuleById(id), id);
    if (error != aclCreateErrorNone) return error;
  }
  // These come last and through the same writer, so their numbers follow the configured rules and
  // they count towards the same limit.
  if (type == Acl::ipv6 && helper.needToInstallIcmp6NeighborDiscoveryRules()) {
    return writeNeighborDiscoveryRules(writer);
  }
  return aclCreateErrorNone;
}

std::string describe(AclCreateError error) {
  switch (error) {
    case aclCreateErrorNone:
      return "installed";
    case aclCreateErrorPending:
      return "pending";
    case aclCreateErrorNoResource:
      return "insufficient hardware resources";
    case aclCreateErrorAction:
      return "unsupported action";
    case aclCreateErrorNoUdf:
      return "no user-defined field left";
    case aclCreateErrorUnsupportedRule:
      return "unsupported rule";
    case aclCreateErrorIpLenRange:
      // The back end answers so only where the profile leaves a length no range checker.
      return "an IP length, which the tc-counters profile cannot match";
    default:
      return "no range checker left";
  }
}

}  // namespace Kyt
