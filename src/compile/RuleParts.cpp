/*
 * Fills in the parts of a rule: the extra conditions on a packet, and the IPv4 or IPv6
 * configuration with its port matches. Extra conditions are copied on write: `parsedEtherTypeIs`
 * hands out records kept in a singleton, and `additionalRuleInfoIs` swaps such a record for a
 * private one before the caller can change it. Reads of conditions or of a configuration that a
 * part lacks go to static defaults, so readers need no null check. The last two functions turn
 * enumerators into the chip's numbers.
 */
#include "compile/RuleParts.h"

#include "mox/Registry.h"

namespace Hardware::Vorn::AradAcl {
namespace {

/// The records of `RulePart::parsedEtherTypeIs`, by ether type, made when first needed.
struct EtherTypeRecords : Mox::PtrInterface {
  // Indexed by the enumerator's number itself, so `parsedEtherTypeCfm` has to stay the highest;
  // `at` throws for a larger one.
  std::array<Mox::Ptr<AdditionalRuleInfo>, Mox::number(parsedEtherTypeCfm) + 1> byEtherType;
};

}  // namespace

const Mox::Ptr<AdditionalRuleInfo>& RulePart::additionalRuleInfoIs() {
  if (!additionalRuleInfo) {
    additionalRuleInfo = Mox::make<AdditionalRuleInfo>();
  } else if (additionalRuleInfo->shared_) {
    // The ether type is the one condition a shared record sets, so it is all that has to be
    // carried over.
    const ParsedEtherType etherType = additionalRuleInfo->parsedEtherType;
    additionalRuleInfo = Mox::make<AdditionalRuleInfo>();
    additionalRuleInfo->parsedEtherType = etherType;
  }
  return additionalRuleInfo;
}

void RulePart::parsedEtherTypeIs(ParsedEtherType etherType) {
  // A record already there would be dropped with its conditions, so this comes before any
  // `additionalRuleInfoIs`.
  ASSERT(!additionalRuleInfo);
  auto& record = Mox::singletonIs<EtherTypeRecords>()->byEtherType.at(Mox::number(etherType));
  if (!record) {
    record = Mox::make<AdditionalRuleInfo>();
    record->parsedEtherType = etherType;
    // Without this mark `additionalRuleInfoIs` would hand out the common record, and a condition
    // added for one rule would apply to all that share it.
    record->shared_ = true;
  }
  additionalRuleInfo = record;
}

const AdditionalRuleInfo& RulePart::noAdditional() {
  static const AdditionalRuleInfo none;
  return none;
}

// Any type other than `Acl::ipv6` takes the IPv4 configuration.
Ipv4v6RuleInfo::Ipv4v6RuleInfo(Acl::AclType aclType, const Acl::IpRuleConfig& ipv4rule,
                               const Acl::Ip6RuleConfig& ipv6rule, const Kyt::IpSubrule& subrule,
                               Acl::UniqueId aclRuleId)
    : Ipv4v6RuleInfo(aclType,
                     aclType == Acl::ipv6
                         ? OwnConfig(std::in_place_type<Acl::Ip6RuleConfig>, ipv6rule)
                         : OwnConfig(std::in_place_type<Acl::IpRuleConfig>, ipv4rule),
                     subrule, aclRuleId) {}

Ipv4v6RuleInfo::Ipv4v6RuleInfo(Acl::AclType aclType, Acl::IpRuleConfig&& ipv4rule,
                               Acl::Ip6RuleConfig&& ipv6rule, const Kyt::IpSubrule& subrule,
                               Acl::UniqueId aclRuleId)
    : Ipv4v6RuleInfo(aclType,
                     aclType == Acl::ipv6
                         ? OwnConfig(std::in_place_type<Acl::Ip6RuleConfig>, std::move(ipv6rule))
                         : OwnConfig(std::in_place_type<Acl::IpRuleConfig>, std::move(ipv4rule)),
                     subrule, aclRuleId) {}

// The value of a port serves twice, as the value under the mask and as the low end of the range. A
// source of value 1000, mask 0 and high 2000 gives `srcL4Port` 1000 with mask 0, and the range
// 1000 to 2000.
Ipv4v6RuleInfo::Ipv4v6RuleInfo(Acl::AclType aclType, OwnConfig&& config,
                               const Kyt::IpSubrule& subrule, Acl::UniqueId aclRuleId)
    : aclType(aclType),
      srcL4Port(subrule.src.value),
      srcL4PortMask(subrule.src.mask),
      dstL4Port(subrule.dst.value),
      dstL4PortMask(subrule.dst.mask),
      srcPortLow(subrule.src.value),
      srcPortHigh(subrule.src.high),
      dstPortLow(subrule.dst.value),
      dstPortHigh(subrule.dst.high),
      tcpFlags(subrule.tcpFlags),
      l4Rule(subrule.l4Rule),
      aclRuleId(aclRuleId),
      config_(std::move(config)) {}

const Acl::IpRuleConfig& Ipv4v6RuleInfo::noIpv4rule() {
  static const Acl::IpRuleConfig none;
  return none;
}

const Acl::Ip6RuleConfig& Ipv4v6RuleInfo::noIpv6rule() {
  static const Acl::Ip6RuleConfig none;
  return none;
}

U8 getHwParsedEtherType(ParsedEtherType etherType) {
  // In the order of the enumerators.
  constexpr U8 ipv4 = 13, ipv6 = 14, arp = 10, cfm = 11;
  constexpr std::array codes{ipv4, ipv6, arp, cfm};
  // Keeps the index below within the four codes: `parsedEtherTypeIpv4` gives index 0 and so code
  // 13.
  ASSERT_AS("0", etherType >= parsedEtherTypeIpv4 && etherType <= parsedEtherTypeCfm);
  return codes[Mox::number(etherType) - Mox::number(parsedEtherTypeIpv4)];
}

U8 getSdkFwdType(FwdType fwdType) {
  // The chip numbers these five from 0, in the same order.
  ASSERT_AS("0", fwdType >= fwdTypeBridged && fwdType <= fwdTypeIpv6Multicast);
  // `fwdTypeBridged` becomes 0 and `fwdTypeIpv6Multicast` 4; an enumerator put between them would
  // shift the codes after it.
  return static_cast<U8>(Mox::number(fwdType) - Mox::number(fwdTypeBridged));
}

}  // namespace Hardware::Vorn::AradAcl
