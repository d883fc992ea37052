#pragma once

// What a rule matches, by kind of rule. Several rules may share one part.

#include <variant>

#include "config/AclType.h"
#include "config/AclUniqueId.h"
#include "engines/AclRuleData.h"
#include "model/Enums.h"
#include "model/L4Types.h"
#include "model/Numbers.h"
#include "mox/Ptr.h"
#include "vorn/Ids.h"
#include "vorn/Tcam.h"

namespace Hardware::Vorn::AradAcl {

/// Conditions on what the chip has found out about a packet, which no configured filter expresses.
struct AdditionalRuleInfo : Mox::PtrInterface {
  static constexpr U32 wholeDestIdMask = 0x7FFFF;

  ParsedEtherType parsedEtherType = parsedEtherTypeNone;
  FwdType fwdType = fwdTypeNone;
  U32 encodedDestId = 0;
  U32 multicastId = 0;
  U32 encodedDestIdMask = wholeDestIdMask;
  U32 ipv6McastPrefix = 0;
  PdpRuleIdentifier ruleIdentifier = PdpRuleIdentifier::identifierNone;
  bool hasIpOptions = false;
  U8 parsedNextProtocol = 0;

 private:
  friend struct RulePart;
  /// One of the records of `RulePart::parsedEtherTypeIs`, which never change.
  bool shared_ = false;
};

struct RulePart : Mox::PtrInterface {
  Mox::Ptr<AdditionalRuleInfo> additionalRuleInfo;

  /// The additional conditions, made when there are none. A shared record is first replaced by a
  /// copy of the part's own.
  const Mox::Ptr<AdditionalRuleInfo>& additionalRuleInfoIs();
  /// Gives a part that has no additional conditions the one record that matches only `etherType`,
  /// which all such parts share: most IP rules have it, and nothing else.
  void parsedEtherTypeIs(ParsedEtherType etherType);

  /// The additional conditions; their defaults, which match everything, when there are none.
  /// Inline: a key asks for them at each of its fields.
  const AdditionalRuleInfo& additional() const {
    return additionalRuleInfo ? *additionalRuleInfo : noAdditional();
  }

 private:
  static const AdditionalRuleInfo& noAdditional();
};

/// One subrule of an IPv4 or IPv6 rule. A port or a length is matched by value and mask, or, where
/// the mask is 0 and the low and high ends differ, through a range checker.
struct Ipv4v6RuleInfo : RulePart {
  /// Only the configuration of the rule's own family is copied, or moved.
  Ipv4v6RuleInfo(Acl::AclType aclType, const Acl::IpRuleConfig& ipv4rule,
                 const Acl::Ip6RuleConfig& ipv6rule, const Kyt::IpSubrule& subrule,
                 Acl::UniqueId aclRuleId);
  Ipv4v6RuleInfo(Acl::AclType aclType, Acl::IpRuleConfig&& ipv4rule, Acl::Ip6RuleConfig&& ipv6rule,
                 const Kyt::IpSubrule& subrule, Acl::UniqueId aclRuleId);

  /// The configuration of each family. Only that of the rule's own family is held: the other is
  /// never read for a key, and reads as the default.
  const Acl::IpRuleConfig& ipv4rule() const {
    const auto* own = std::get_if<Acl::IpRuleConfig>(&config_);
    return own ? *own : noIpv4rule();
  }
  const Acl::Ip6RuleConfig& ipv6rule() const {
    const auto* own = std::get_if<Acl::Ip6RuleConfig>(&config_);
    return own ? *own : noIpv6rule();
  }
  /// The rule's own configuration, to be changed in place.
  Acl::IpRuleConfig& changeIpv4rule() { return std::get<Acl::IpRuleConfig>(config_); }
  Acl::Ip6RuleConfig& changeIpv6rule() { return std::get<Acl::Ip6RuleConfig>(config_); }

  /// The filter of the rule's own family.
  const Acl::IpFilterBase& filter() const {
    if (aclType == Acl::ipv6) return ipv6rule().filter;
    return ipv4rule().filter;
  }

  /// Says which of the two configurations counts. Fixed at construction.
  const Acl::AclType aclType;
  U16 srcL4Port;
  U16 srcL4PortMask;
  U16 dstL4Port;
  U16 dstL4PortMask;
  U16 srcPortLow;
  U16 srcPortHigh;
  U16 dstPortLow;
  U16 dstPortHigh;
  U16 ipLen = 0;
  U16 ipLenMask = 0;
  U16 ipLenLow = 0;
  U16 ipLenHigh = 0;
  U8 ecnData = 0;
  U8 ecnMask = 0;
  U8 tcpFlags;
  /// Has layer-4 conditions, and so never matches a later fragment.
  bool l4Rule;
  /// Stands for the later fragments of what the configured rule matches.
  bool fragRule = false;
  /// The range checkers that must hit. Before the id, where it takes no room of its own.
  L4Bitmap l4Bitmap;
  Acl::UniqueId aclRuleId;

 private:
  using OwnConfig = std::variant<Acl::IpRuleConfig, Acl::Ip6RuleConfig>;

  Ipv4v6RuleInfo(Acl::AclType aclType, OwnConfig&& config, const Kyt::IpSubrule& subrule,
                 Acl::UniqueId aclRuleId);

  static const Acl::IpRuleConfig& noIpv4rule();
  static const Acl::Ip6RuleConfig& noIpv6rule();

  OwnConfig config_;
};

struct MacRuleInfo : RulePart {
  explicit MacRuleInfo(Acl::MacFilter macFilter) : macFilter(std::move(macFilter)) {}

  Acl::MacFilter macFilter;
};

struct MplsRuleInfo : RulePart {
  MplsRuleInfo(Qualifier8BitField mplsTtlForward, Qualifier8BitField mplsTtlMask)
      : mplsTtlForward(mplsTtlForward), mplsTtlMask(mplsTtlMask) {}

  Qualifier8BitField mplsTtlForward;
  Qualifier8BitField mplsTtlMask;
  Qualifier1BitField lemLookup2Found = Qualifier1BitField::invalid;
};

/// A rule on a terminated VXLAN tunnel. A field that is left at its default is not matched.
struct TtRuleInfo : RulePart {
  /// Jericho's first lookup says nothing about the packets of this rule.
  bool ttLookup0InvalidOnArpIsL3 = false;
  Qualifier1BitField ttLookup0Found = Qualifier1BitField::invalid;
  Qualifier1BitField ttLookup1Found = Qualifier1BitField::invalid;
  ParsedEtherType vxlanInnerEtherType = parsedEtherTypeNone;
  Wevin::UdpPort vxlanUdpPort = 0;
  Qualifier8BitField vxlanInnerIpTtlForward = Qualifier8BitField::invalid;
  Qualifier8BitField vxlanInnerIpTtlMask = Qualifier8BitField::invalid;
  Qualifier1BitField vxlanInnerIpOptions = Qualifier1BitField::invalid;
  AradTcam::FwdHdrOffsetIndex fwdHdrOffsetIndex = AradTcam::FwdHdrOffsetIndex::unset;
  U32 fwdHdrOffsetValue0Base = 0;
  U32 fwdHdrOffsetValue0BaseMask = 0;
  U32 fwdHdrOffsetValue32Base = 0;
  U32 fwdHdrOffsetValue32BaseMask = 0;
};

/// Matches what was bridged from the MLAG peer link.
struct MlagRuleInfo : Mox::PtrInterface {
  /// The bit that marks a LAG's system port.
  static constexpr U16 lagBit = 0x8000;

  SystemPhyPortId srcSysPort = nullSystemPhyPortId;
};

// The chip's codes. Neither takes "none" or "any".
U8 getHwParsedEtherType(ParsedEtherType etherType);
U8 getSdkFwdType(FwdType fwdType);

}  // namespace Hardware::Vorn::AradAcl
