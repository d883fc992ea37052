#pragma once

// The rules of an ACL. A default filter matches everything.

#include <array>
#include <span>

#include "mox/Value.h"
#include "net/Addresses.h"

namespace Acl {

/// The back end programs only the first two.
MOX_ENUM(Action, S32, permit = 0, deny = 1, remark = 2);
using enum Action;

/// How a TTL or an IP length is compared.
MOX_ENUM(CompareOper, U32, any = 0, eq = 1, gt = 2, lt = 3, neq = 4, range = 5);

/// The numbers of the protocols that filters treat specially.
struct IpProto {
  static constexpr U8 any = 0, icmp = 1, tcp = 6, udp = 17, ipv6 = 41, icmpv6 = 58;
};

struct TcpFlag {
  static constexpr U8 rst = 0x04, ack = 0x10, max = 0x3f;
};

inline constexpr U16 icmpAll = 0xFFFF;
inline constexpr U32 anyEtherType = 0xFFFFFFFF;

/// Inclusive.
struct PortRange {
  U16 low = 0;
  U16 high = 0;
  MOX_FIELDS(PortRange, low, high);
};

/// A condition on a TCP or UDP port.
class PortSpec {
 public:
  static constexpr size_t maxPorts = 10;
  static constexpr size_t maxRanges = maxPorts + 1;

  /// Any port.
  PortSpec() = default;
  /// `eq` and `neq` take up to `maxPorts` ports, `gt` and `lt` one, and `range` its two ends.
  /// Throws a range error for any other number of them, and for a condition that no port meets.
  PortSpec(CompareOper oper, std::span<const U16> ports);

  static PortSpec eq(U16 port) { return {CompareOper::eq, std::array{port}}; }
  static PortSpec range(U16 low, U16 high) { return {CompareOper::range, std::array{low, high}}; }

  CompareOper oper() const { return oper_; }
  /// Ascending.
  std::span<const U16> ports() const { return {ports_.data(), count_}; }

  auto operator<=>(const PortSpec&) const = default;
  /// "any", "eq 80 443", "range 100 200"
  std::string stringValue() const;
  static PortSpec fromString(std::string_view text);

 private:
  CompareOper oper_ = CompareOper::any;
  U16 count_ = 0;
  std::array<U16, maxPorts> ports_{};
};

/// Stores the ports that meet the condition as ascending ranges, and returns how many it stored.
U32 portSpecToRanges(PortRange* ranges, U32 capacity, const PortSpec& spec);

/// One 32-bit word of the payload, big-endian, at `offset` words from the header.
struct PayloadValue {
  static constexpr U16 maxOffset = 63;

  U16 offset = 0;
  U32 pattern = 0;
  U32 mask = 0;
  MOX_FIELDS(PayloadValue, offset, pattern, mask);
};

/// Where payload offsets count from. MAC rules always count from the header's end.
MOX_ENUM(PayloadHeader, U32, headerEnd = 0, headerStart = 1);

/// A condition on the bytes of the payload.
struct PayloadSpec {
  static constexpr size_t maxValues = 6;

  PayloadHeader header = PayloadHeader::headerEnd;
  /// "offset:pattern/mask" for each word, with blanks between them: "3:0x1234/0xffff".
  std::string text;
  MOX_FIELDS(PayloadSpec, header, text);

  /// Throws a range error for more than `maxValues` values, an offset that is too large or
  /// repeated, or a mask of 0.
  static PayloadSpec of(std::span<const PayloadValue> values,
                        PayloadHeader header = PayloadHeader::headerEnd);
};

/// Stores the words that `spec` matches, and returns how many it stored.
U8 payloadSpecToValue(PayloadValue* values, U32 capacity, const PayloadSpec& spec);

/// What IPv4 and IPv6 filters share.
struct IpFilterBase {
  U16 vlan = 0;
  U16 vlanMask = 0;
  U16 innerVlan = 0;
  U16 innerVlanMask = 0;
  /// The next header in IPv6. An ICMP type always comes with the ICMP protocol of its family.
  U8 proto = IpProto::any;
  /// The hop limit in IPv6.
  U8 ttlValue = 0;
  CompareOper ttlOper = CompareOper::any;
  CompareOper ipLenOper = CompareOper::any;
  U16 ipLenLow = 0;
  U16 ipLenHigh = 0;
  U8 ecn = 0;
  U8 ecnMask = 0;
  bool established = false;
  U16 icmpType = icmpAll;
  U16 icmpCode = icmpAll;
  PortSpec sport;
  PortSpec dport;
  std::string nexthopGroup;
  PayloadSpec payload;

  auto operator<=>(const IpFilterBase&) const = default;
};

struct IpFilter : IpFilterBase {
  Wevin::IpAddrWithFullMask source;
  Wevin::IpAddrWithFullMask destination;
  /// The destination of the packet that an MPLS-over-GRE tunnel carries.
  Wevin::IpAddrWithFullMask innerDest;
  Wevin::Ip6AddrWithMask innerDest6;
  /// Only fragments other than the first.
  bool fragments = false;
  bool matchDscp = false;
  U8 dscp = 0;
  MOX_FIELDS(IpFilter, vlan, vlanMask, innerVlan, innerVlanMask, proto, ttlValue, ttlOper,
             ipLenOper, ipLenLow, ipLenHigh, ecn, ecnMask, established, icmpType, icmpCode, sport,
             dport, nexthopGroup, payload, source, destination, innerDest, innerDest6, fragments,
             matchDscp, dscp);

  bool matchInnerIp() const { return innerDest.mask != 0; }
  bool matchInnerIp6() const { return innerDest6.len != 0; }
};

struct Ip6Filter : IpFilterBase {
  Wevin::Ip6AddrWithMask source;
  Wevin::Ip6AddrWithMask destination;
  /// The traffic class, whose upper six bits are the DSCP.
  U8 tc = 0;
  U8 tcMask = 0;
  MOX_FIELDS(Ip6Filter, vlan, vlanMask, innerVlan, innerVlanMask, proto, ttlValue, ttlOper,
             ipLenOper, ipLenLow, ipLenHigh, ecn, ecnMask, established, icmpType, icmpCode, sport,
             dport, nexthopGroup, payload, source, destination, tc, tcMask);

  bool matchDscp() const { return tcMask != 0; }
  void dscpIs(U8 dscp) {
    tc = static_cast<U8>(dscp << 2);
    tcMask = 0xFC;
  }
};

struct MacFilter {
  U16 vlan = 0;
  U16 vlanMask = 0;
  U16 innerVlan = 0;
  U16 innerVlanMask = 0;
  Wevin::EthAddr source;
  Wevin::EthAddr sourceMask;
  Wevin::EthAddr destination;
  Wevin::EthAddr destMask;
  U32 etherType = anyEtherType;
  U32 mplsLabel = 0;
  U32 innerMplsLabel = 0;
  PayloadSpec payload;
  MOX_FIELDS(MacFilter, vlan, vlanMask, innerVlan, innerVlanMask, source, sourceMask, destination,
             destMask, etherType, mplsLabel, innerMplsLabel, payload);
};

struct IpRuleConfig {
  IpFilter filter;
  Action action = permit;
  bool log = false;
  MOX_FIELDS(IpRuleConfig, filter, action, log);
};

struct Ip6RuleConfig {
  Ip6Filter filter;
  Action action = permit;
  bool log = false;
  MOX_FIELDS(Ip6RuleConfig, filter, action, log);
};

struct MacRuleConfig {
  MacFilter filter;
  Action action = permit;
  bool log = false;
  MOX_FIELDS(MacRuleConfig, filter, action, log);
};

/// An IP rule of either family. The other family's part stays at its default.
struct RuleConfig {
  RuleConfig() = default;
  RuleConfig(const IpRuleConfig& rule) : action(rule.action), ipRule(rule) {}
  RuleConfig(const Ip6RuleConfig& rule) : action(rule.action), ip6Rule(rule) {}

  Action action = permit;
  IpRuleConfig ipRule;
  Ip6RuleConfig ip6Rule;
};

}  // namespace Acl
