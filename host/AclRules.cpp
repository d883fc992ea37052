/*
 * Turns the JSON fields of an ACL request into rule configuration and publishes it. `readRules`
 * builds a new version of an ACL, reading each entry through `readRule`, which picks the
 * `readFilter` overload for its type; those for IPv4 and IPv6 share `readIpFilter`. Ports, TTL and
 * length all go through `readComparison`. `publishAcl` takes the finished version, so a rule
 * refused while reading never reaches the published ACL.
 */
#include "host/AclRules.h"

#include <algorithm>
#include <array>
#include <span>

#include "host/Feature.h"

namespace Host {
namespace {

using Acl::CompareOper;
using Acl::IpProto;

constexpr U16 maxVlan = 4095;
constexpr U8 maxDscp = 63;
constexpr U8 maxEcn = 3;
constexpr U32 maxMplsLabel = (1 << 20) - 1;
constexpr Wevin::EthAddr wholeEthAddr(0xffffffffffff);

/// The operands of a comparison as given. No comparison takes more than a port list's, so those
/// beyond one more are counted but not kept: a list that long is refused all the same.
struct Comparison {
  static constexpr size_t kept = Acl::PortSpec::maxPorts + 1;

  CompareOper oper = CompareOper::any;
  std::array<U16, kept> operands{};
  size_t count = 0;

  void add(U16 operand) {
    if (count < kept) operands[count] = operand;
    ++count;
  }
  /// At most `kept`.
  std::span<const U16> given() const { return {operands.data(), std::min(count, kept)}; }
  U16 front() const { return operands[0]; }
  // Needs at least one operand, or the index would wrap round; `readComparison` refuses an empty
  // comparison before it returns.
  U16 back() const { return operands[std::min(count, kept) - 1]; }
};

/// 80, [8000, 8080], or one of {"eq": [80, 443]}, {"neq": 80}, {"gt": 1023} and {"lt": 1024}.
Comparison readComparison(const Field& field, U16 max) {
  Comparison result;
  const auto addOperand = [&](const Field& one) { result.add(one.number<U16>(0, max)); };
  if (field.isList()) {
    result.oper = CompareOper::range;
    field.forEach(addOperand);
    // The count is tested first, so the two operands are known to be there. Equal ends pass: [80,
    // 80] is a range of one value.
    if (result.count != 2 || result.operands[0] > result.operands[1]) {
      field.fail("must be a pair with the lower end first");
    }
  } else if (field.isObject()) {
    field.object([&](Fields& fields) {
      static constexpr std::pair<CompareOper, std::string_view> opers[] = {
          {CompareOper::eq, "eq"},
          {CompareOper::neq, "neq"},
          {CompareOper::gt, "gt"},
          {CompareOper::lt, "lt"}};
      for (const auto& [oper, name] : opers) {
        const Field operands = fields[name];
        if (!operands) continue;
        // An `oper` other than `any` means that an earlier name was found, so {"gt": 10, "lt": 20}
        // fails when the loop reaches "lt".
        if (result.oper != CompareOper::any) field.fail("takes one comparison only");
        result.oper = oper;
        // A list is taken after each of the four names; whether its length suits the operator is
        // left to the caller, as with {"gt": [1, 2]}.
        operands.isList() ? operands.forEach(addOperand) : addOperand(operands);
      }
    });
    // Reached by {} and by {"eq": []}, which sets an operator but adds no operand.
    if (result.count == 0) field.fail("needs a comparison");
  } else {
    result.oper = CompareOper::eq;
    addOperand(field);
  }
  return result;
}

void readPorts(const Field& field, U8 proto, Acl::PortSpec& spec) {
  if (!field) return;
  // An ICMP packet's type and code take the place of its ports in the key.
  if (proto == IpProto::icmp || proto == IpProto::icmpv6) field.fail("does not go with ICMP");
  spec = readPortSpec(field);
}

void readVlan(const Field& vlanField, const Field& maskField, U16& vlan, U16& mask) {
  if (!vlanField && !maskField) return;
  // The mask is settled before the VLAN, which is cut down by it: VLAN 291 with mask 4080 is kept
  // as 288.
  mask = maxVlan;
  maskField.readInto(mask, maxVlan);
  vlan = vlanField.number<U16>(0, maxVlan) & mask;
}

template <class Filter>
void readVlansAndPayload(Fields& rule, Filter& filter) {
  readVlan(rule["vlan"], rule["vlanMask"], filter.vlan, filter.vlanMask);
  readVlan(rule["innerVlan"], rule["innerVlanMask"], filter.innerVlan, filter.innerVlanMask);

  const Field payload = rule["payload"];
  if (!payload) return;
  std::vector<Acl::PayloadValue> words;
  payload.forEachObject([&words](Fields& word) {
    Acl::PayloadValue& value = words.emplace_back();
    // A word matches on all 32 bits unless its own mask replaces this one.
    value = {word["offset"].number<U16>(), word["pattern"].number<U32>(), 0xffffffff};
    word["mask"].readInto(value.mask);
  });
  auto header = Acl::PayloadHeader::headerEnd;
  if (const Field from = rule["payloadFrom"]) {
    header = from.choice<Acl::PayloadHeader>({{"headerEnd", Acl::PayloadHeader::headerEnd},
                                              {"headerStart", Acl::PayloadHeader::headerStart}});
  }
  // `PayloadSpec::of` judges the words together, and its exception becomes a refusal of the whole
  // payload field.
  try {
    filter.payload = Acl::PayloadSpec::of(words, header);
  } catch (const Mox::RangeException& error) {
    payload.fail(error.what());
  }
}

void readIcmp(Fields& rule, Acl::IpFilterBase& filter, U8 icmpProto) {
  const Field type = rule["icmpType"];
  const Field code = rule["icmpCode"];
  if (!type && !code) return;
  filter.icmpType = type.number<U8>();
  code.readInto(filter.icmpCode, 0xff);
  // `icmpProto` is the caller's, so an IPv6 rule needs ICMPv6 here and an IPv4 rule needs ICMP.
  if (filter.proto != icmpProto) type.fail(Mox::concat("needs proto ", icmpProto));
}

// The protocol has to be read first: the checks on ports, ICMP fields and `established` all look
// at `filter.proto`.
void readIpFilter(Fields& rule, Acl::IpFilterBase& filter, U8 icmpProto) {
  // The agent takes protocol 0 for any protocol, so a rule cannot ask for it.
  if (const Field proto = rule["proto"]) filter.proto = proto.number<U8>(1);
  readPorts(rule["srcPort"], filter.proto, filter.sport);
  readPorts(rule["dstPort"], filter.proto, filter.dport);
  readIcmp(rule, filter, icmpProto);
  rule["established"].readInto(filter.established);
  // Tests the value read, not the field's presence, so an explicit false goes with other protocols
  // too.
  if (filter.established && filter.proto != IpProto::tcp) rule["established"].fail("needs proto 6");

  if (const Field field = rule["ttl"]) {
    const Comparison ttl = readComparison(field, 0xff);
    // This refuses ranges as well, since a pair counts two operands.
    if (ttl.count != 1) field.fail("takes one value");
    filter.ttlOper = ttl.oper;
    filter.ttlValue = static_cast<U8>(ttl.front());
  }
  if (const Field field = rule["ipLen"]) {
    const Comparison length = readComparison(field, 0xffff);
    // A range has already been checked as a pair. With one operand, low and high are the same:
    // {"lt": 1500} gives 1500 for both.
    if (length.oper != CompareOper::range && length.count != 1) field.fail("takes one value");
    filter.ipLenOper = length.oper;
    filter.ipLenLow = length.front();
    filter.ipLenHigh = length.back();
  }
  if (const Field ecn = rule["ecn"]) {
    // Both ECN bits count by default. With a mask of 1, an ECN of 3 is kept as 1.
    filter.ecnMask = maxEcn;
    rule["ecnMask"].readInto(filter.ecnMask, maxEcn);
    filter.ecn = ecn.number<U8>(0, maxEcn) & filter.ecnMask;
  }
  if (const Field group = rule["nexthopGroup"]) filter.nexthopGroup = group.name();
  readVlansAndPayload(rule, filter);
}

// Prefixes and masked addresses are published without the bits that their masks leave out.

void readPrefix(const Field& field, Wevin::IpAddrWithFullMask& prefix) {
  field.readInto(prefix);
  prefix.address = Wevin::IpAddr(prefix.address.value() & prefix.mask);
}

void readPrefix(const Field& field, Wevin::Ip6AddrWithMask& prefix) {
  if (!field) return;
  field.readInto(prefix);
  const Wevin::Ip6Addr mask = prefix.mask();
  // Under a /20, the first two bytes stay whole, the third keeps its upper four bits and the rest
  // become zero.
  for (size_t i = 0; i < mask.bytes.size(); ++i) prefix.address.bytes[i] &= mask.byte(i);
}

void readMac(const Field& macField, const Field& maskField, Wevin::EthAddr& mac,
             Wevin::EthAddr& mask) {
  if (!macField && !maskField) return;
  // Without a mask in the request, the whole address has to match.
  mask = wholeEthAddr;
  maskField.readInto(mask);
  mac = Wevin::EthAddr(macField.as<Wevin::EthAddr>().value() & mask.value());
}

template <class Rule>
Rule readRule(Fields& fields) {
  Rule rule;
  rule.action =
      fields["action"].choice<Acl::Action>({{"permit", Acl::permit}, {"deny", Acl::deny}});
  fields["log"].readInto(rule.log);
  // Overload resolution on the type of `rule.filter` selects the fields that this kind of rule
  // reads.
  readFilter(fields, rule.filter);
  return rule;
}

}  // namespace

Acl::PortSpec readPortSpec(const Field& field) {
  const Comparison ports = readComparison(field, 0xffff);
  // The `PortSpec` constructor checks the operands against the operator; its exception is passed
  // on as a failure of this field.
  try {
    return {ports.oper, ports.given()};
  } catch (const Mox::RangeException& error) {
    field.fail(error.what());
  }
}

Acl::AclType readAclType(const Field& field) {
  return field.choice<Acl::AclType>({{"ipv4", Acl::ip}, {"ipv6", Acl::ipv6}, {"mac", Acl::mac}});
}

const char* nameOf(Acl::AclType type) {
  return type == Acl::ip ? "ipv4" : type == Acl::ipv6 ? "ipv6" : "mac";
}

Acl::AclDirection readDirection(const Field& field) {
  using enum Acl::AclDirection;
  return field.choice<Acl::AclDirection>({{"in", in}, {"out", out}});
}

std::string aclSettingKey(Acl::AclType type, const Mox::Name& name) {
  // The type keeps ACLs of one name apart, as in "ipv4 edge" and "ipv6 edge". The parentheses
  // matter: adding the space straight to the `const char*` would move the pointer.
  return nameOf(type) + (' ' + name);
}

void readFilter(Fields& rule, Acl::IpFilter& filter) {
  readIpFilter(rule, filter, IpProto::icmp);
  readPrefix(rule["src"], filter.source);
  readPrefix(rule["dst"], filter.destination);
  readPrefix(rule["innerDst"], filter.innerDest);
  readPrefix(rule["innerDst6"], filter.innerDest6);
  rule["fragments"].readInto(filter.fragments);
  if (const Field dscp = rule["dscp"]) {
    // DSCP 0 is a value that a rule can ask for, so a flag tells it from no match on DSCP.
    filter.matchDscp = true;
    filter.dscp = dscp.number<U8>(0, maxDscp);
  }
}

void readFilter(Fields& rule, Acl::Ip6Filter& filter) {
  readIpFilter(rule, filter, IpProto::icmpv6);
  readPrefix(rule["src"], filter.source);
  readPrefix(rule["dst"], filter.destination);
  if (const Field dscp = rule["dscp"]) filter.dscpIs(dscp.number<U8>(0, maxDscp));
}

void readFilter(Fields& rule, Acl::MacFilter& filter) {
  readMac(rule["srcMac"], rule["srcMacMask"], filter.source, filter.sourceMask);
  readMac(rule["dstMac"], rule["dstMacMask"], filter.destination, filter.destMask);
  rule["etherType"].readInto(filter.etherType, 0xffff);
  rule["mplsLabel"].readInto(filter.mplsLabel, maxMplsLabel);
  rule["innerMplsLabel"].readInto(filter.innerMplsLabel, maxMplsLabel);
  readVlansAndPayload(rule, filter);
}

Mox::Ptr<Acl::AclSubConfig> readRules(Request& request, const Field& rules, Acl::AclType type) {
  // The rules take the ids that follow the version's.
  const U32 versionId = request.remembered([&rules] {
    // Draws an id for each rule and drops it, which reserves the numbers: if the version gets 100,
    // three rules have 101 to 103. Only the first is remembered, because the others are computed
    // from it.
    const U32 first = Acl::UniqueId::fresh().id();
    rules.forEach([](const Field&) { Acl::UniqueId::fresh(); });
    return first;
  });
  const auto version = Mox::make<Acl::AclSubConfig>(Acl::UniqueId::fromId(versionId));
  U32 sequence = 0;
  rules.forEachObject([&](Fields& rule) {
    // Incremented before use, since offset 0 is the version's own id; sequence numbers therefore
    // start at 1.
    const auto id = Acl::UniqueId::fromId(versionId + ++sequence);
    version->ruleBySequenceIs(sequence, id);
    switch (type) {
      case Acl::ip:
        return version->ipRuleByIdIs(id, readRule<Acl::IpRuleConfig>(rule));
      case Acl::ipv6:
        return version->ip6RuleByIdIs(id, readRule<Acl::Ip6RuleConfig>(rule));
      case Acl::mac:
        return version->macRuleByIdIs(id, readRule<Acl::MacRuleConfig>(rule));
    }
  });
  return version;
}

void publishAcl(Acl::AclTypeConfig& acls, const Mox::Name& name,
                const Mox::Ptr<Acl::AclSubConfig>& version, bool standard) {
  const Mox::Ptr<Acl::AclConfig> acl = acls.aclIs(name, acls.type(), standard);
  const Mox::Ptr<Acl::AclSubConfig> previous = acl->currCfg();
  // The number goes up by one from the version being replaced and wraps from 65535 to 0. A first
  // version keeps the number it was made with.
  if (previous) version->versionIs(static_cast<U16>(previous->version() + 1));
  // The order keeps `currCfg` on a version that the ACL holds: the new one is added, then made
  // current, and only then is the old one removed.
  acl->subConfigIs(version->id(), version);
  acl->currCfgIs(version);
  // When a version is published again under the same id, deleting by that id would remove the one
  // just added.
  if (previous && previous->id() != version->id()) acl->subConfigDel(previous->id());
}

}  // namespace Host
