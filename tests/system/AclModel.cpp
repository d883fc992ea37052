/*
 * Generates random access lists, aims packets at the edges of their rules, renders both as JSON
 * and works out the verdict each packet should get. Acl::random draws rules whose fields fit
 * together, and edgePacket picks one of them and derives a packet that just hits or just misses
 * it. Acl::permits then walks the rules in order, while Configuration::permits finds the lists
 * that apply along a path and needs the consent of all of them. Generators and matchers rest on
 * the same conventions: an unset optional means no condition, and addresses are byte arrays whose
 * size follows from the type.
 */
#include "system/AclModel.h"

#include "mox/Format.h"
#include "net/Addresses.h"

namespace AclModel {
namespace {

constexpr U8 icmp = 1, tcp = 6, udp = 17, icmp6 = 58, experimental = 253;
constexpr U8 syn = 0x02, rst = 0x04, ack = 0x10;
constexpr U8 neighborSolicitation = 135, neighborAdvertisement = 136;
constexpr size_t macBytes = 6;

size_t addressBytes(const std::string& type) {
  return type == "ipv4" ? 4 : type == "ipv6" ? 16 : macBytes;
}

U8 icmpOf(const std::string& type) { return type == "ipv6" ? icmp6 : icmp; }

// Bits count from the most significant bit of the first byte, as prefix lengths do: bit 9 is mask
// 0x40 in byte 1. The bit must lie within the address, as nothing checks it here.
bool bitOf(const Address& address, U32 bit) { return address[bit / 8] & (0x80 >> bit % 8); }

void flip(Address& address, U32 bit) { address[bit / 8] ^= 0x80 >> bit % 8; }

// The size alone tells the family: 4 bytes is IPv4, 6 is a MAC, and the rest is taken as IPv6.
std::string text(const Address& a) {
  if (a.size() == 4) return Mox::format("%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
  if (a.size() == macBytes) {
    return Mox::format("%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  }
  Wevin::Ip6Addr address;
  std::ranges::copy(a, address.bytes.begin());
  return address.stringValue();
}

/// Few byte values, so that rules overlap; and only unicast, which no system entry claims.
Address randomAddress(Random& random, size_t bytes) {
  Address address(bytes);
  for (U8& byte : address) byte = random.pick<U8>({0x00, 0x55, 0xff});
  address[0] = bytes == macBytes ? 0x02 : 0x20;
  return address;
}

Prefix randomPrefix(Random& random, size_t bytes) {
  const U32 bits = 8 * bytes;
  // Lengths are 0, the full width, or at least 9. The first byte is the same in all random
  // addresses of a family, so a prefix of 1 to 8 bits would tell none of them apart. It also lets
  // edgeAddress flip the last prefix bit without touching that first byte.
  const U32 length = random.oneIn(3) ? 0 : random.oneIn(3) ? bits : 9 + random.below(bits - 8);
  return {randomAddress(random, bytes), length};
}

Ports randomPorts(Random& random) {
  const U16 port = static_cast<U16>(1000 + random.below(48));
  switch (random.below(6)) {
    case 0:
      return {port, port, true};
    case 1:
      return {1024, 65535};
    case 2:
      return {0, port};
    case 3:
      return {port, static_cast<U16>(port + 1 + random.below(20))};
    default:
      return {port, port};
  }
}

Rule randomRule(Random& random, const std::string& type) {
  Rule rule{.permit = random.oneIn(2), .log = random.oneIn(8)};
  rule.src = randomPrefix(random, addressBytes(type));
  rule.dst = randomPrefix(random, addressBytes(type));
  if (type == "mac") {
    if (random.oneIn(2)) rule.etherType = random.pick<U16>({0x0800, 0x86dd, 0x9000, 0x9001});
    return rule;
  }
  // Listing tcp twice makes it likelier, since only TCP rules can also get the established
  // condition.
  if (!random.oneIn(4)) rule.proto = random.pick<U8>({tcp, tcp, udp, icmpOf(type), experimental});
  if (rule.proto == tcp || rule.proto == udp) {
    if (random.oneIn(4)) rule.srcPorts = randomPorts(random);
    if (random.oneIn(2)) rule.dstPorts = randomPorts(random);
    rule.established = rule.proto == tcp && random.oneIn(5);
  } else if (rule.proto == icmpOf(type) && random.oneIn(2)) {
    rule.icmpType = random.pick<U8>({0, 3, 8, 128});
    if (random.oneIn(2)) rule.icmpCode = random.below(3);
  } else {
    // Reached only by rules without port or ICMP conditions, so fragments never meets a layer-4
    // condition in one rule.
    rule.fragments = type == "ipv4" && random.oneIn(4);
  }
  if (random.oneIn(type == "ipv4" ? 6 : 30)) rule.dscp = random.below(64);
  if (type == "ipv4" && random.oneIn(10)) rule.ttl = 10 + random.below(3);
  return rule;
}

// A negated entry writes low alone, which relies on low and high being equal, as randomPorts makes
// them.
Json portsJson(const Ports& ports) {
  if (ports.negated) return {{"neq", ports.low}};
  return ports.low == ports.high ? Json(ports.low) : Json{ports.low, ports.high};
}

Json ruleJson(const Rule& rule, const std::string& type) {
  Json json = {{"action", rule.permit ? "permit" : "deny"}};
  const auto addPrefix = [&](const std::string& name, const Prefix& prefix) {
    // A zero length matches everything, so the key is left out, like any other condition that is
    // not set.
    if (prefix.length == 0) return;
    if (type != "mac") {
      json[name] = Mox::concat(text(prefix.address), "/", prefix.length);
      return;
    }
    Address mask(macBytes);
    // Turns the length into a mask by setting its leading bits: 12 gives ff:f0:00:00:00:00.
    for (U32 bit = 0; bit < prefix.length; ++bit) flip(mask, bit);
    json[name + "Mac"] = text(prefix.address);
    json[name + "MacMask"] = text(mask);
  };
  addPrefix("src", rule.src);
  addPrefix("dst", rule.dst);
  if (rule.log) json["log"] = true;
  if (rule.established) json["established"] = true;
  if (rule.fragments) json["fragments"] = true;
  if (rule.etherType) json["etherType"] = *rule.etherType;
  if (rule.proto) json["proto"] = *rule.proto;
  if (rule.dscp) json["dscp"] = *rule.dscp;
  if (rule.ttl) json["ttl"] = *rule.ttl;
  if (rule.icmpType) json["icmpType"] = *rule.icmpType;
  if (rule.icmpCode) json["icmpCode"] = *rule.icmpCode;
  if (rule.srcPorts) json["srcPort"] = portsJson(*rule.srcPorts);
  if (rule.dstPorts) json["dstPort"] = portsJson(*rule.dstPorts);
  return json;
}

template <class T>
bool allows(const std::optional<T>& condition, T value) {
  return !condition || *condition == value;
}

bool matchesIp(const Rule& rule, const Packet& packet) {
  if (!rule.src.holds(packet.src) || !rule.dst.holds(packet.dst) ||
      !allows(rule.proto, packet.proto) || !allows(rule.dscp, packet.dscp) ||
      !allows(rule.ttl, packet.ttl) || (rule.fragments && !packet.fragment)) {
    return false;
  }
  // Without layer-4 conditions the addresses and header fields decide alone, for fragments too.
  // The ICMP code needs no test here because randomRule sets it only together with a type.
  if (!rule.srcPorts && !rule.dstPorts && !rule.established && !rule.icmpType) return true;
  // A later fragment has no layer-4 header: it gets the benefit of the doubt.
  if (packet.fragment) return rule.permit;
  return (!rule.srcPorts || rule.srcPorts->hold(packet.srcPort)) &&
         (!rule.dstPorts || rule.dstPorts->hold(packet.dstPort)) &&
         (!rule.established || packet.tcpFlags & (ack | rst)) &&
         allows(rule.icmpType, packet.icmpType) && allows(rule.icmpCode, packet.icmpCode);
}

bool matchesMac(const Rule& rule, const Packet& packet) {
  return rule.src.holds(packet.srcMac) && rule.dst.holds(packet.dstMac) &&
         allows(rule.etherType, packet.etherType);
}

/// The prefix's lowest or highest address, or now and then one of the neighbouring prefix.
Address edgeAddress(Random& random, const Prefix& prefix) {
  if (prefix.length == 0) return randomAddress(random, prefix.address.size());
  Address address = prefix.address;
  const bool highest = random.oneIn(2);
  for (U32 bit = prefix.length; bit < 8 * address.size(); ++bit) {
    if (bitOf(address, bit) != highest) flip(address, bit);
  }
  if (random.oneIn(8)) flip(address, prefix.length - 1);
  return address;
}

U16 edgePort(Random& random, const std::optional<Ports>& ports) {
  // Without a condition the port still falls around the range randomPorts uses, so that other
  // rules of the list may match.
  if (!ports) return static_cast<U16>(995 + random.below(80));
  // The candidates are computed as int and wrap when cast: below 0 comes 65535 and above 65535
  // comes 0, both of which lie outside the range they came from.
  return static_cast<U16>(
      random.pick<int>({ports->low, ports->low, ports->high, ports->low - 1, ports->high + 1}));
}

template <class T>
T edgeValue(Random& random, const std::optional<T>& condition, T otherwise) {
  // XOR with the bool now and then flips the lowest bit, giving a near miss: 10 becomes 11.
  return condition ? static_cast<T>(*condition ^ random.oneIn(8)) : otherwise;
}

void fillIp(Random& random, const Rule& rule, Packet& packet) {
  packet.etherType = packet.type == "ipv4" ? 0x0800 : 0x86dd;
  packet.src = edgeAddress(random, rule.src);
  packet.dst = edgeAddress(random, rule.dst);
  packet.proto = rule.proto && !random.oneIn(8)
                     ? *rule.proto
                     : random.pick<U8>({tcp, udp, icmpOf(packet.type), experimental});
  packet.dscp = edgeValue<U8>(random, rule.dscp, random.below(64));
  // The default of 64 lies well away from the 10 to 12 that rules ask for, so a TTL condition is
  // met mainly by packets aimed at it.
  packet.ttl = edgeValue<U8>(random, rule.ttl, 64);
  packet.fragment = packet.type == "ipv4" && random.oneIn(rule.fragments ? 2 : 8);
  packet.srcPort = edgePort(random, rule.srcPorts);
  packet.dstPort = edgePort(random, rule.dstPorts);
  packet.tcpFlags = random.pick<U8>({syn, syn, ack, rst, syn | ack});
  packet.icmpType =
      edgeValue<U8>(random, rule.icmpType, random.pick<U8>({3, 8, neighborSolicitation}));
  packet.icmpCode = edgeValue<U8>(random, rule.icmpCode, random.below(3));
}

}  // namespace

Json Packet::json() const {
  Json json = {{"srcMac", text(srcMac)}, {"dstMac", text(dstMac)}, {"etherType", etherType}};
  if (type == "mac") return json;
  json.update(
      {{"src", text(src)}, {"dst", text(dst)}, {"proto", proto}, {"dscp", dscp}, {"ttl", ttl}});
  // A later fragment is described without ports, flags or ICMP fields, in line with matchesIp,
  // which does not consult them for fragments.
  if (fragment) {
    json["fragment"] = true;
  } else if (proto == icmpOf(type)) {
    json.update({{"icmpType", icmpType}, {"icmpCode", icmpCode}});
  } else if (proto == tcp || proto == udp) {
    json.update({{"srcPort", srcPort}, {"dstPort", dstPort}});
    if (proto == tcp) json["tcpFlags"] = tcpFlags;
  }
  return json;
}

bool Prefix::holds(const Address& other) const {
  // Only the leading bits count, so host bits left in the rule's address do no harm, and length 0
  // holds every address. The other address must be of the same family.
  for (U32 bit = 0; bit < length; ++bit) {
    if (bitOf(address, bit) != bitOf(other, bit)) return false;
  }
  return true;
}

Acl Acl::random(Random& random, const std::string& type, U32 maxRules) {
  Acl acl{type};
  for (U32 count = 1 + random.below(maxRules); count > 0; --count) {
    acl.rules.push_back(randomRule(random, type));
  }
  return acl;
}

Json Acl::json() const {
  Json json = Json::array();
  for (const Rule& rule : rules) json.push_back(ruleJson(rule, type));
  return json;
}

bool Acl::permits(const Packet& packet) const {
  // An IP list has no say over other kinds of packet. This test also keeps matchesIp from
  // comparing addresses of different sizes.
  if (type != "mac" && type != packet.type) return true;
  // The first matching rule decides, so order matters. When none matches the packet is denied,
  // except that IPv6 lists let neighbor discovery through unless an earlier rule denied it.
  for (const Rule& rule : rules) {
    if (type == "mac" ? matchesMac(rule, packet) : matchesIp(rule, packet)) return rule.permit;
  }
  return type == "ipv6" && packet.proto == icmp6 &&
         (packet.icmpType == neighborSolicitation || packet.icmpType == neighborAdvertisement);
}

Packet Acl::edgePacket(Random& random) const {
  // Acl::random creates at least one rule, so there is one to pick. The packet is aimed at that
  // rule, yet an earlier one may still decide its fate.
  const Rule& rule = random.pick(rules);
  Packet packet{type, randomAddress(random, macBytes), randomAddress(random, macBytes)};
  if (type != "mac") {
    fillIp(random, rule, packet);
    return packet;
  }
  packet.srcMac = edgeAddress(random, rule.src);
  packet.dstMac = edgeAddress(random, rule.dst);
  packet.etherType = rule.etherType && !random.oneIn(8) ? *rule.etherType : 0x9000;
  if (packet.etherType == 0x0800 || packet.etherType == 0x86dd) {
    // The type has to be set before fillIp, which derives the EtherType, the ICMP protocol and the
    // fragment choice from it. A MAC rule holds no IP conditions, so a throwaway IP rule supplies
    // them.
    packet.type = packet.etherType == 0x0800 ? "ipv4" : "ipv6";
    fillIp(random, randomRule(random, packet.type), packet);
  }
  return packet;
}

bool Acl::matchesDscp() const {
  return std::ranges::any_of(rules, [](const Rule& rule) { return rule.dscp.has_value(); });
}

// Answers for a single place what aclsOn applies when it collects lists, so the two must change
// together. MAC lists count only on the link.
bool Configuration::judges(const Place& place, const Path& path) {
  if (place.intf == path.link) {
    // An egress IPv6 ACL sees only what is routed out of the very interface that it is bound to.
    return place.type != "ipv6" || place.dir == "in" || (path.routed && path.intf == path.link);
  }
  return place.intf == path.intf && place.type != "mac";
}

std::vector<const Acl*> Configuration::aclsOn(const Path& path, const std::string& dir) const {
  std::vector<const Acl*> found;
  const auto add = [&](const std::string& intf, const char* type) {
    const auto binding = bindings.find({intf, type, dir});
    // A binding must name an existing list, or at() throws. The pointers refer into acls and last
    // only as long as its elements stay put.
    if (binding != bindings.end()) found.push_back(&acls.at(binding->second));
  };
  add(path.link, "mac");
  add(path.link, "ipv4");
  // An egress IPv6 ACL sees only what is routed out of the very interface that it is bound to.
  if (dir == "in" || (path.routed && path.intf == path.link)) add(path.link, "ipv6");
  // When both names are equal the lists were already added above, and this test keeps them from
  // appearing twice.
  if (path.intf != path.link) {
    add(path.intf, "ipv4");
    add(path.intf, "ipv6");
  }
  return found;
}

bool Configuration::permits(const Path& path, const std::string& dir, const Packet& packet) const {
  // One refusal is enough to drop the packet, and a path without bound lists permits everything.
  return std::ranges::all_of(aclsOn(path, dir),
                             [&](const Acl* acl) { return acl->permits(packet); });
}

}  // namespace AclModel
