/*
 * Builds the TCAM keys of IPv4 and IPv6 rules. The layout leads: fillKey goes through the
 * qualifiers of the target's layout and asks a callback for the value and mask of each. The
 * callback first maps the qualifier to the one under which the rule knows the field, then a switch
 * per family turns it into a match. Beside this runs a list of the qualifiers that the rule needs.
 * Each one met in the layout is offered to it, and those left at the end are logged as conditions
 * that the key cannot hold.
 */
#include <algorithm>

#include "compile/KeyCreators.h"
#include "model/Constants.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {
namespace {

TRACE_FACILITY("VornAclTypes");

using AradTcam::QualifierInfo;
using AradTcam::TcamQualifier;
using enum TcamQualifier;

/// The qualifiers of an IPv6 address, from its first word to its last.
using Ip6Words = std::array<TcamQualifier, 4>;
// The position in the array is the index handed to address.word(), so the order must stay from the
// first word to the last.
constexpr Ip6Words sourceWords{ipv6Sip3, ipv6Sip2, ipv6Sip1, ipv6Sip0};
constexpr Ip6Words destWords{ipv6Dip3, ipv6Dip2, ipv6Dip1, ipv6Dip0};
constexpr Ip6Words innerDestWords{innerIpv6Dip3, innerIpv6Dip2, innerIpv6Dip1, innerIpv6Dip0};

// What a key may hold although no rule fills it.

constexpr TcamQualifier notInIpv4Rules[] = {ipPaclSelector,
                                            ipSubIntfPolicyId,
                                            egressAclPmfData,
                                            ethernetTagFormat,
                                            inPort,
                                            ipv6McastPrefix,
                                            l4OpsSystem,
                                            ipPortSelector,
                                            qosSelector,
                                            pdpSelector,
                                            ipv4HeaderError,
                                            pbrPolicyId,
                                            qosPolicyId,
                                            pbrPolicyIdDrex,
                                            qosPolicyIdDrex,
                                            outPort,
                                            egressPmfData,
                                            ipMirrorSelector,
                                            ip6MirrorSelector,
                                            macMirrorSelector,
                                            udfIpMirror1,
                                            udfIpMirror2,
                                            udfIpMirror3,
                                            udfIpMirror4,
                                            udfIpMirror5,
                                            udfIpMirror6,
                                            udfIpTapAgg1,
                                            udfIpTapAgg2,
                                            udfIpTapAgg3,
                                            udfIpTapAgg4,
                                            udfIpTapAgg5,
                                            udfIpTapAgg6,
                                            ipTapAggSelector,
                                            mplsOverGreIpMirrorSelector,
                                            mplsOverGreIp6MirrorSelector};

// The two lists differ because each names what its own family's switch does not handle.
// ipv4Fragment stands here, for instance, while an IPv4 rule fills it.
constexpr TcamQualifier notInIpv6Rules[] = {ip6PaclSelector,
                                            egressIp6PolicyId,
                                            vsiProfile,
                                            ip6SubIntfPolicyId,
                                            inPort,
                                            fid,
                                            outerVlan,
                                            ipPaclSelector,
                                            ip6PortSelector,
                                            qosSelector,
                                            pdpSelector,
                                            ipv4Fragment,
                                            pbrPolicyId,
                                            qosPolicyId,
                                            ipSubIntfPolicyId,
                                            pbrPolicyIdDrex,
                                            qosPolicyIdDrex,
                                            ip6MirrorSelector,
                                            udfIp6Mirror1,
                                            udfIp6Mirror2,
                                            udfIp6Mirror3,
                                            udfIp6Mirror4,
                                            inInterface,
                                            ip6TapAggSelector};

// The default of both switches. A qualifier that a layout may hold but no rule fills has to be in
// the list for its family. Otherwise it goes to stopOnUnknownQualifier, so that a field newly
// added to a layout is not silently left open.
Match leaveOpen(TcamQualifier qualifier, std::span<const TcamQualifier> notInRules) {
  if (std::find(notInRules.begin(), notInRules.end(), qualifier) == notInRules.end()) {
    stopOnUnknownQualifier(qualifier);
  }
  return dontCare;
}

// Conditions that both families have.

bool hasIcmpType(const Acl::IpFilterBase& filter) { return filter.icmpType != Acl::icmpAll; }
// An ICMP type implies a protocol, so such a rule needs the protocol field even when its protocol
// is any.
bool hasProtocol(const Acl::IpFilterBase& filter) {
  return filter.proto != Acl::IpProto::any || hasIcmpType(filter);
}
// The key holds the TTL as an exact byte, so only a test for equality can be put into it.
bool hasTtl(const Acl::IpFilterBase& filter) { return filter.ttlOper == Acl::CompareOper::eq; }
// The flags mean something only in a TCP header, so they are ignored unless the rule names TCP.
bool hasTcpFlags(const Ipv4v6RuleInfo& rule, const Acl::IpFilterBase& filter) {
  return filter.proto == Acl::IpProto::tcp && rule.tcpFlags != 0;
}

// These conditions must keep step with the match functions below. A field that is matched but not
// listed here would be lost without a log entry when the layout lacks it.
NeededQualifiers neededByBothFamilies(const Ipv4v6RuleInfo& rule, const Acl::IpFilterBase& filter) {
  NeededQualifiers needed;
  // The source port field is also needed for an ICMP type, because srcPortMatch puts it there.
  needed.addIf(rule.srcL4PortMask != 0 || hasIcmpType(filter), l4SrcPort);
  needed.addIf(rule.dstL4PortMask != 0, l4DstPort);
  needed.addIf(filter.vlanMask != 0, vlan);
  needed.addIf(filter.innerVlanMask != 0, innerVlan);
  return needed;
}

// None and any both leave the field open; other types are translated into the SDK's number first.
Match fwdTypeMatch(const Ipv4v6RuleInfo& rule) {
  const FwdType type = rule.additional().fwdType;
  return type == fwdTypeNone || type == fwdTypeAny ? dontCare : exactByte(getSdkFwdType(type));
}

Match protocolMatch(const Acl::IpFilterBase& filter) {
  if (!hasProtocol(filter)) return dontCare;
  const U8 proto = filter.proto != Acl::IpProto::any ? filter.proto : Acl::IpProto::icmp;
  TRACE(8, "\tProtocol: ", proto);
  return exactByte(proto);
}

Match ttlMatch(const Acl::IpFilterBase& filter) {
  if (!hasTtl(filter)) return dontCare;
  TRACE(3, "\tTTL: ", filter.ttlValue);
  return exactByte(filter.ttlValue);
}

// A mask of 0 means that the rule has no condition on this port. A partial mask covers a block of
// ports: 1024 with mask 0xFC00 fits 1024 to 2047.
Match portMatch(const char* side, U16 port, U16 mask) {
  if (mask == 0) return dontCare;
  TRACE(3, "\t ", side, " Port: ", port);
  if (mask != 0xFFFF) TRACE(3, "\t ", side, " Port Mask: ", mask);
  return {port, mask};
}

/// ICMP has its type and code where TCP and UDP have the source port.
Match srcPortMatch(const Ipv4v6RuleInfo& rule, const Acl::IpFilterBase& filter) {
  if (!hasIcmpType(filter)) return portMatch("Src", rule.srcL4Port, rule.srcL4PortMask);
  TRACE(3, "\tICMP Type: ", filter.icmpType);
  // The type takes the upper byte and the code the lower. Type 3 with any code gives 0x0300 with
  // mask 0xFF00; type 3 with code 4 gives 0x0304 with mask 0xFFFF.
  const U32 type = U32{filter.icmpType} << 8;
  if (filter.icmpCode == Acl::icmpAll) return {type, 0xFF00};
  TRACE(3, "\tICMP Code: ", filter.icmpCode);
  return {type + filter.icmpCode, 0xFFFF};
}

Match tcpFlagsMatch(const Ipv4v6RuleInfo& rule, const Acl::IpFilterBase& filter) {
  if (!hasTcpFlags(rule, filter)) return dontCare;
  TRACE(3, "\tTCP Flags: ", rule.tcpFlags);
  return allOf(rule.tcpFlags);
}

/// The word of `prefix` that `qualifier`, one of `words`, holds.
Match ip6WordMatch(const Wevin::Ip6AddrWithMask& prefix, const Ip6Words& words,
                   TcamQualifier qualifier, const char* label, const char* bank) {
  // A prefix of length 0 fits every address, so all four words stay open.
  if (prefix.len == 0) return dontCare;
  constexpr const char* wordNames[] = {"high1", "high0", "low1", "low0"};
  // The qualifier must be one of `words`. If it were not, the index would be 4, past the last word
  // and the last name.
  const int index =
      static_cast<int>(std::find(words.begin(), words.end(), qualifier) - words.data());
  // The part of the prefix that falls into this word. A /48 gives 32 bits in word 0, 16 in word 1,
  // and in word 2 the result of -16 is raised to 0. The masks are then 0xFFFFFFFF, 0xFFFF0000 and
  // 0.
  const int bits = std::clamp(prefix.len - 32 * index, 0, 32);
  // Zero bits need their own case, because shifting a 32-bit value by 32 is undefined in C++.
  const Match match{prefix.address.word(index), bits == 0 ? 0 : ~U32{0} << (32 - bits)};
  TRACE(8, label, "(", wordNames[index], bank, "): ", prefix, " word", index, " 0x",
        Mox::Hex{match.value});
  return match;
}

// IPv4

NeededQualifiers getIpRuleQualifiers(const Ipv4v6RuleInfo& rule) {
  const Acl::IpFilter& filter = rule.ipv4rule().filter;
  NeededQualifiers needed = neededByBothFamilies(rule, filter);
  needed.addIf(filter.source.mask != 0, ipv4Sip);
  needed.addIf(filter.destination.mask != 0, ipv4Dip);
  needed.addIf(hasProtocol(filter), ipv4Protocol);
  needed.addIf(hasTtl(filter), ipv4Ttl);
  needed.addIf(filter.matchDscp, ipv4Tos);
  // Only an explicit fragments condition counts as needed. The head-fragment test that
  // fragmentMatch adds for layer 4 rules is not listed, so a layout without the bit logs nothing
  // for it.
  needed.addIf(filter.fragments, ipv4Fragment);
  needed.addIf(filter.ipLenOper != Acl::CompareOper::any, ipLength);
  needed.addIf(hasTcpFlags(rule, filter), ipv4TcpFlags);
  needed.addIf(rule.l4Bitmap != 0, l4Ops);
  needed.addIf(rule.additional().fwdType != fwdTypeNone, fwdType);
  needed.addIf(filter.matchInnerIp(), innerIpv4Dip);
  // The words of the inner IPv6 address come together, so the first speaks for all.
  needed.addIf(filter.matchInnerIp6(), innerDestWords[0]);
  return needed;
}

/// Some databases carry a field of the rule under another qualifier.
TcamQualifier mainIpv4Qualifier(TcamQualifier qualifier) {
  // The result is used both for the needed list and for the switch in ipv4Match, so those two only
  // have to know the main names. A layout that has outVsi, for example, is filled from the rule's
  // VLAN and satisfies its need for vlan. A qualifier without an alias comes back unchanged.
  switch (qualifier) {
    case fid:
    case outerVlan:
    case vsiProfile:
    case outVsi:
      return vlan;
    case egressIpv4Sip:
    case innerIpv4Sip:
      return ipv4Sip;
    case egressIpv4Dip:
    case innerHeaderIpv4Dip:
      return ipv4Dip;
    // An IPv4 key may have its protocol and TTL in the fields named after IPv6, so both are mapped
    // here.
    case ipv6NextHeader:
    case egressProtocol:
    case innerIpv4Protocol:
      return ipv4Protocol;
    case ipv6HopLimit:
    case egressTtl:
      return ipv4Ttl;
    case egressTos:
      return ipv4Tos;
    case egressL4SrcPort:
    case innerL4SrcPort:
      return l4SrcPort;
    case egressL4DstPort:
    case innerL4DstPort:
      return l4DstPort;
    case l4OpsLow:
    case l4OpsQos:
      return l4Ops;
    default:
      return qualifier;
  }
}

// The mask is used bit by bit as it stands, so it need not be a prefix.
Match addressMatch(const Wevin::IpAddrWithFullMask& address, int traceLevel, const char* label) {
  if (address.mask == 0) return dontCare;
  TRACE(traceLevel, label, address);
  return {address.address.value(), address.mask};
}

Match tosMatch(const Ipv4v6RuleInfo& rule) {
  const Acl::IpFilter& filter = rule.ipv4rule().filter;
  // Without a DSCP condition the byte can still be matched on ECN alone.
  if (!filter.matchDscp) return rule.ecnMask ? Match{rule.ecnData, rule.ecnMask} : dontCare;
  TRACE(3, "\tDSCP: ", filter.dscp);
  // DSCP takes the upper six bits of the byte and ECN the lower two. DSCP 46 alone gives 0xB8 with
  // mask 0xFC; with ECN data 3 and mask 3 it becomes 0xBB with mask 0xFF.
  return {U32{filter.dscp} << 2 | rule.ecnData, 0xFCu | rule.ecnMask};
}

Match fragmentMatch(const Ipv4v6RuleInfo& rule) {
  // Later fragments carry no layer 4 header, so the bytes read as ports would be payload. This
  // test comes first and thus wins over a fragments condition.
  if (rule.l4Rule) {
    TRACE(3, "\tL4 Conditions Present, so Matching only Head Fragment");
    return exactBit(false);
  }
  if (!rule.ipv4rule().filter.fragments) return dontCare;
  TRACE(3, "\tMatch only on NonHead Fragments");
  return exactBit(true);
}

/// The egress key has one byte for the range checkers, the fragment bit and "established".
Match l4FlagsMatch(const Ipv4v6RuleInfo& rule) {
  const Acl::IpFilter& filter = rule.ipv4rule().filter;
  // The byte has room for the first eight range bits only.
  const U32 ranges = rule.l4Bitmap & 0xFF;
  // The cases are tried in this order and the first that applies decides. A rule with fragments
  // therefore does not also get the "established" bit, while the range bits go along with either.
  if (filter.fragments) return allOf(ranges | Constants::fragValue);
  if (filter.established) return allOf(ranges | TcamHwEntry::tcpEstablished);
  if (ranges != 0) return allOf(ranges);
  // With no bit to require, a layer 4 rule still has to keep out later fragments: value 0 under
  // the fragment mask asks for that bit to be clear and leaves the others open.
  return rule.l4Rule ? Match{0, Constants::fragValue} : dontCare;
}

// Expects a qualifier that has been through mainIpv4Qualifier; an alias such as egressTos has no
// case here and would end up in leaveOpen.
Match ipv4Match(TcamQualifier qualifier, const Ipv4v6RuleInfo& rule, const KeyTarget& target) {
  const Acl::IpFilter& filter = rule.ipv4rule().filter;
  const AdditionalRuleInfo& additional = rule.additional();
  switch (qualifier) {
    case vlan:
      return vlanMatch(filter.vlan, filter.vlanMask);
    case innerVlan:
      return innerVlanMatch(filter.innerVlan, filter.innerVlanMask);
    case ipv4Sip:
      return addressMatch(filter.source, 8, "\tSource IP: ");
    case ipv4Dip:
      return addressMatch(filter.destination, 3, "\tDest IP: ");
    case ipv4Protocol:
      return protocolMatch(filter);
    case ipv4Ttl:
      return ttlMatch(filter);
    case ipv4Tos:
      return tosMatch(rule);
    case ipv4Fragment:
      return fragmentMatch(rule);
    case ipv4Options:
      // Only the presence of options can be asked for; false leaves the bit open instead of
      // demanding packets without options.
      return additional.hasIpOptions ? exactBit(true) : dontCare;
    case ipLength:
      // A rule without a length condition leaves the field open, whatever ipLen and ipLenMask
      // hold.
      if (filter.ipLenOper == Acl::CompareOper::any) return dontCare;
      return {rule.ipLen, rule.ipLenMask};
    case l4SrcPort:
      return srcPortMatch(rule, filter);
    case l4DstPort:
      return portMatch("Dest", rule.dstL4Port, rule.dstL4PortMask);
    case ipv4TcpFlags:
      return tcpFlagsMatch(rule, filter);
    case l4Ops:
      return allOf(rule.l4Bitmap);
    case l4Flags:
      return l4FlagsMatch(rule);
    case innerIpv4Dip:
      return addressMatch(filter.innerDest, 3, "\tInner Dest IP: ");
    case innerIpv6Dip0:
    case innerIpv6Dip1:
    case innerIpv6Dip2:
    case innerIpv6Dip3:
      return ip6WordMatch(filter.innerDest6, innerDestWords, qualifier, "\tInner Dest IPv6",
                          ", next bank");
    case fwdType:
      return fwdTypeMatch(rule);
    case parsedEtherType:
      // Both IP families are let through, since additional info may ask an IPv4 rule to match IPv6
      // packets. Other values leave the field open.
      if (additional.parsedEtherType == parsedEtherTypeIpv4) {
        TRACE(3, "\tIpv4 only packets");
      } else if (additional.parsedEtherType != parsedEtherTypeIpv6) {
        return dontCare;
      }
      return exactByte(getHwParsedEtherType(additional.parsedEtherType));
    case parsedNextProtocol:
      // 0 stands for no condition, so it is never matched as a protocol.
      if (additional.parsedNextProtocol == 0) return dontCare;
      return parsedNextProtocolMatch(ParsedNextProtocol{additional.parsedNextProtocol});
    case destination:
      return destinationMatch(additional, filter.nexthopGroup, target);
    default:
      return leaveOpen(qualifier, notInIpv4Rules);
  }
}

// IPv6

NeededQualifiers getIpv6RuleQualifiers(const Ipv4v6RuleInfo& rule) {
  const Acl::Ip6Filter& filter = rule.ipv6rule().filter;
  NeededQualifiers needed = neededByBothFamilies(rule, filter);
  // A word is needed only if the prefix reaches into it. A /48 is longer than 0 and 32 but not 64,
  // so words 0 and 1 are needed and the last two may be absent from the layout without a log
  // entry.
  for (size_t word = 0; word < sourceWords.size(); ++word) {
    needed.addIf(filter.source.len > 32 * word, sourceWords[word]);
    needed.addIf(filter.destination.len > 32 * word, destWords[word]);
  }
  needed.addIf(hasProtocol(filter), ipv6NextHeader);
  needed.addIf(hasTtl(filter), ipv6HopLimit);
  // No IPv6 key holds it, so that it is only ever logged.
  needed.addIf(filter.ipLenOper != Acl::CompareOper::any, ipLength);
  needed.addIf(filter.tcMask != 0, ipv6TrafficClass);
  needed.addIf(hasTcpFlags(rule, filter), ipv6TcpFlags);
  // IPv6 rules list their range bits under ipv6L4Ops, where IPv4 rules use l4Ops.
  needed.addIf(rule.l4Bitmap != 0, ipv6L4Ops);
  return needed;
}

// Far fewer aliases than for IPv4. The TCP flags are notable: a layout may carry them under the
// IPv4 name, and they are filled as ipv6TcpFlags.
TcamQualifier mainIpv6Qualifier(TcamQualifier qualifier) {
  switch (qualifier) {
    case innerL4SrcPort:
      return l4SrcPort;
    case innerL4DstPort:
      return l4DstPort;
    case ipv4TcpFlags:
      return ipv6TcpFlags;
    default:
      return qualifier;
  }
}

Match trafficClassMatch(const Ipv4v6RuleInfo& rule) {
  const Acl::Ip6Filter& filter = rule.ipv6rule().filter;
  if (filter.tcMask == 0) return rule.ecnMask ? Match{rule.ecnData, rule.ecnMask} : dontCare;
  TRACE(3, "\tDSCP: ", filter.tc);
  // The configured value already covers the whole byte, so unlike the IPv4 DSCP it is not shifted.
  // A value of 0xB8 with mask 0xFC, joined with ECN data 1 and mask 3, gives 0xB9 with mask 0xFF.
  return {U32{filter.tc} | rule.ecnData, U32{filter.tcMask} | rule.ecnMask};
}

Match parsedNextHeaderMatch(const Acl::Ip6Filter& filter) {
  TRACE(8, "\tProtocol: ", filter.proto);
  switch (filter.proto) {
    case Acl::IpProto::tcp:
      return parsedNextProtocolMatch(ParsedNextProtocol::tcp);
    case Acl::IpProto::udp:
      return parsedNextProtocolMatch(ParsedNextProtocol::udp);
    case Acl::IpProto::icmpv6:
      return parsedNextProtocolMatch(ParsedNextProtocol::icmpv6);
    case Acl::IpProto::any:
    case Acl::IpProto::ipv6:
      if (!hasIcmpType(filter)) return dontCare;
      TRACE(8, "icmp != icmpall");
      return parsedNextProtocolMatch(ParsedNextProtocol::icmp);
    // A protocol without a case here leaves the parsed field open; the exact number can then be
    // matched only through ipv6NextHeader.
    default:
      return dontCare;
  }
}

// Takes the place of the field as well as its name, because the range bits depend on where the
// field starts.
Match ipv6Match(TcamQualifier qualifier, const QualifierInfo& place, const Ipv4v6RuleInfo& rule,
                const KeyTarget& target) {
  const Acl::Ip6Filter& filter = rule.ipv6rule().filter;
  const AdditionalRuleInfo& additional = rule.additional();
  switch (qualifier) {
    case vlan:
      return vlanMatch(filter.vlan, filter.vlanMask);
    case innerVlan:
      return innerVlanMatch(filter.innerVlan, filter.innerVlanMask);
    case ipv6Sip0:
    case ipv6Sip1:
    case ipv6Sip2:
    case ipv6Sip3:
      return ip6WordMatch(filter.source, sourceWords, qualifier, "\tSource IPv6", "");
    case ipv6Dip0:
    case ipv6Dip1:
    case ipv6Dip2:
    case ipv6Dip3:
      return ip6WordMatch(filter.destination, destWords, qualifier, "\tDestination IPv6",
                          ", next bank");
    case ipv6McastPrefix:
      // A prefix of 0 means no condition. Any other value is compared in all 16 bits.
      return additional.ipv6McastPrefix ? Match{additional.ipv6McastPrefix, 0xFFFF} : dontCare;
    case ipv6NextHeader:
      return protocolMatch(filter);
    case ipv6HopLimit:
      return ttlMatch(filter);
    case ipv6TrafficClass:
      return trafficClassMatch(rule);
    case l4SrcPort:
      return srcPortMatch(rule, filter);
    case l4DstPort:
      return portMatch("Dest", rule.dstL4Port, rule.dstL4PortMask);
    case ipv6TcpFlags:
      return tcpFlagsMatch(rule, filter);
    // The shift drops the bits that the other field holds. With lsb 8, a bitmap of 0x0300 becomes
    // 0x3, so range bits 8 and 9 land in the lowest two bits of this field.
    case ipv6L4Ops:
    case l4Ops:
      // A key that has no room for all range bits in one piece uses both qualifiers.
      return allOf(rule.l4Bitmap >> place.lsb);
    case fwdType:
      return fwdTypeMatch(rule);
    case parsedEtherType:
      // Stricter than the IPv4 switch: only the IPv6 type is matched, and anything else leaves the
      // field open.
      if (additional.parsedEtherType != parsedEtherTypeIpv6) return dontCare;
      return exactByte(getHwParsedEtherType(parsedEtherTypeIpv6));
    case parsedNextProtocol:
      return parsedNextHeaderMatch(filter);
    case destination:
      return destinationMatch(additional, filter.nexthopGroup, target);
    default:
      return leaveOpen(qualifier, notInIpv6Rules);
  }
}

}  // namespace

Mox::Ptr<TcamHwEntry> doCreateIpHwEntry(const Ipv4v6RuleInfo& rule, const KeyTarget& target) {
  TRACE(8, " aclType=", rule.aclType, " filter=", rule.ipv4rule().filter);
  NeededQualifiers needed = getIpRuleQualifiers(rule);
  // The needed list is captured by reference, so what the callback offers is gone from it when the
  // leftovers are logged.
  auto key = fillKey(target, [&](TcamQualifier inLayout, const QualifierInfo&) {
    const TcamQualifier qualifier = mainIpv4Qualifier(inLayout);
    // The main name is offered, not the one in the layout, because the needed list knows only main
    // names.
    needed.offer(qualifier);
    // This one byte stands in for three separate fields. Without these offers, a rule with ranges
    // or fragments would be logged as not fitting although l4FlagsMatch has covered it.
    if (qualifier == l4Flags) {
      for (auto included : {ipv4Fragment, l4Ops, ipv4TcpFlags}) needed.offer(included);
    }
    return ipv4Match(qualifier, rule, target);
  });
  // Must come after fillKey. Before it nothing has been offered, and every condition of the rule
  // would be reported.
  needed.logQualsNotInKey("IPv4", target);
  return key;
}

Mox::Ptr<TcamHwEntry> doCreateIpv6HwEntry(const Ipv4v6RuleInfo& rule, const KeyTarget& target) {
  TRACE(8, " ", rule.ipv6rule().filter);
  NeededQualifiers needed = getIpv6RuleQualifiers(rule);
  auto key = fillKey(target, [&](TcamQualifier inLayout, const QualifierInfo& place) {
    TRACE(8, Mox::format("\tQualifier: %s nofCopyBits=%d msb=%d lsb=%d offset=%d\n", inLayout,
                         place.nofCopyBits(), place.msb, place.lsb, place.offset()));
    const TcamQualifier qualifier = mainIpv6Qualifier(inLayout);
    // Offered even if the match turns out open, since the question is only whether the layout has
    // the field.
    needed.offer(qualifier);
    return ipv6Match(qualifier, place, rule, target);
  });
  needed.logQualsNotInKey("IPv6", target);
  return key;
}

}  // namespace Hardware::Vorn::AradAcl
