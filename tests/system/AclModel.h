#pragma once

// What a configuration of ACLs means, worked out the trivial way, and random input to try it on.
// It shares nothing with the agent, the host or the simulated chips.

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "mox/Types.h"

namespace AclModel {

using Json = nlohmann::ordered_json;

class Random {
 public:
  explicit Random(U32 seed) : engine_(seed) {}

  U32 bits() { return engine_(); }
  U32 below(size_t bound) { return engine_() % bound; }
  bool oneIn(U32 n) { return below(n) == 0; }
  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

 private:
  std::mt19937 engine_;
};

/// An address of any family, the first byte first.
using Address = std::vector<U8>;

struct Packet {
  /// "ipv4", "ipv6", or "mac" for a frame that is neither.
  std::string type;
  Address srcMac, dstMac, src, dst;
  U16 etherType = 0, srcPort = 0, dstPort = 0;
  U8 proto = 0, dscp = 0, ttl = 64, tcpFlags = 0, icmpType = 0, icmpCode = 0;
  bool fragment = false;

  Json json() const;
};

struct Prefix {
  Address address;
  U32 length = 0;

  bool holds(const Address& other) const;
};

struct Ports {
  U16 low = 0, high = 0;
  /// Every port but `low`.
  bool negated = false;

  bool hold(U16 port) const { return (port >= low && port <= high) != negated; }
};

struct Rule {
  bool permit = false, log = false, established = false, fragments = false;
  /// MAC addresses in a MAC ACL.
  Prefix src, dst;
  std::optional<U16> etherType;
  std::optional<U8> proto, dscp, ttl, icmpType, icmpCode;
  std::optional<Ports> srcPorts, dstPorts;
};

struct Acl {
  std::string type;
  std::vector<Rule> rules;

  static Acl random(Random& random, const std::string& type, U32 maxRules);

  Json json() const;
  /// An ACL lets through what is not of its type; a MAC ACL judges every frame.
  bool permits(const Packet& packet) const;
  /// A packet on an edge of one of the rules, or just beyond it.
  Packet edgePacket(Random& random) const;
  /// The chips cannot match the DSCP in IPv6 ACLs that enter a VLAN interface.
  bool matchesDscp() const;
};

/// One way into or out of the switch.
struct Path {
  std::string intf;
  std::string port;
  /// The port or port-channel whose port ACLs apply.
  std::string link;
  /// Whether `intf` routes; its own ACLs then apply too.
  bool routed = false;
};

/// The ACLs and their bindings.
struct Configuration {
  struct Place {
    std::string intf, type, dir;
    auto operator<=>(const Place&) const = default;
  };

  std::map<std::string, Acl> acls;
  std::map<Place, std::string> bindings;

  /// Whether an ACL bound at `place` judges the packets on `path` in its direction.
  static bool judges(const Place& place, const Path& path);

  /// The ACLs that judge the packets on a path, in the direction "in" or "out".
  std::vector<const Acl*> aclsOn(const Path& path, const std::string& dir) const;
  bool permits(const Path& path, const std::string& dir, const Packet& packet) const;
};

}  // namespace AclModel
