#pragma once

// The pools of numbers that select an ACL or a QoS map on a chip, for the tests that fill one: its
// interfaces, and what its ACLs match and are bound by.

#include <string>
#include <vector>

#include "system/SwitchTest.h"

/// One pool of one family, and how many the chip takes from it.
struct NumberPool {
  const char* name;
  const char* family;
  /// `ipv4`, `ipv6` or `mac` for an ACL, `qos` for a QoS map.
  const char* type;
  const char* dir;
  /// Whether the interfaces are sub-interfaces of Ethernet1 rather than ports.
  bool subIntfs;
  int room;
  /// For a QoS map: whether its class polices too, at a rate of its own.
  bool policed = false;
  /// What the sub-interfaces are of, and for a port-channel, its members.
  const char* parent = "Ethernet1";
  std::vector<const char*> parentMembers = {};

  bool qos() const { return std::string(type) == "qos"; }
  bool egress() const { return std::string(dir) == "out"; }
  /// The pool's nth interface.
  std::string intf(int n) const {
    return subIntfs ? Mox::concat(parent, ".", n) : Mox::concat("Ethernet", n);
  }
  /// Binds the map or ACL `name` to the interface `at`.
  Json bindRequest(int at, const std::string& name) const {
    if (qos()) return {{"op", "qosBind"}, {"intf", intf(at)}, {"policy", name}};
    return SwitchTest::bindRequest(intf(at), type, dir, name);
  }
  /// Gives `rule` the match of ACL n's own packets: the IPv4 destination `ipv4Dst`, an IPv6
  /// prefix or a source MAC of n's.
  Json ownMatch(Json rule, int n, const std::string& ipv4Dst) const {
    const std::string family = type;
    if (family == "ipv6") rule["dst"] = Mox::concat("2001:db8:", n, "::/48");
    if (family == "mac") rule["srcMac"] = sourceMac(n);
    if (family == "ipv4") rule["dst"] = ipv4Dst;
    return rule;
  }
  /// The requests that make member n, named `name`, whose own packets go to `ipv4Dst` (or to n's
  /// IPv6 prefix or MAC). For a QoS map, the class ACL `classAcl` that permits them and the map
  /// that marks them with DSCP n (and polices them, if `policed`); for an ACL, one whose first rule
  /// is `own`, given their match, followed by `others`.
  std::vector<Json> memberRequests(int n, const std::string& name, const std::string& ipv4Dst,
                                   const std::string& classAcl, const Json& own,
                                   const Json& others = Json::array()) const {
    if (qos()) {
      const Json match = {{"action", "permit"}, {"dst", ipv4Dst}};
      Json policyClass = {{"name", "c"}, {"type", "ipv4"}, {"acl", classAcl}, {"dscp", n}};
      if (policed) policyClass["police"] = {{"rate", 1000 * n}, {"burst", 10000}};
      return {SwitchTest::aclRequest("ipv4", classAcl, Json::array({match})),
              {{"op", "qosPolicy"}, {"name", name}, {"classes", Json::array({policyClass})}}};
    }
    Json rules = Json::array({ownMatch(own, n, ipv4Dst)});
    for (const Json& rule : others) rules.push_back(rule);
    return {SwitchTest::aclRequest(type, name, rules)};
  }
  /// ACL n's own packet: `ipv4` for IPv4 ACLs and QoS maps.
  Json ownPacket(int n, Json ipv4) const {
    const std::string family = type;
    if (family == "ipv6") {
      return {{"src", "2001:db8:ff::1"}, {"dst", Mox::concat("2001:db8:", n, "::1")}};
    }
    if (family == "mac") {
      return {{"srcMac", sourceMac(n)}, {"dstMac", "02:00:00:00:01:00"}, {"etherType", arp}};
    }
    return ipv4;
  }

 private:
  static constexpr int arp = 0x0806;

  static std::string sourceMac(int n) { return Mox::format("02:00:00:00:00:%02x", n); }
};

inline void PrintTo(const NumberPool& pool, std::ostream* out) { *out << pool.name; }

/// The destination port ranges of `rangeRules`: the nth from `base` + n * `rangeSpacing`, and
/// `rangeWidth` ports wide beyond its first.
constexpr int rangeSpacing = 10, rangeWidth = 5, rangeCheckers = 22;

/// IPv4 rules that each need a range checker of their own: together they take every one.
inline Json rangeRules(U16 base) {
  Json rules = Json::array();
  for (int n = 0; n < rangeCheckers; ++n) {
    const U16 low = static_cast<U16>(base + rangeSpacing * n);
    rules.push_back({{"action", "permit"}, {"proto", 6}, {"dstPort", {low, low + rangeWidth}}});
  }
  return rules;
}
