#pragma once

// Policies that each act on a packet of their own, for the tests that fill a chip's pool of policy
// numbers.

#include <string>

#include "system/SwitchTest.h"

/// A switch test whose policy n, of PBR or tap aggregation, has an ACL, a class and a next hop or
/// tool group of its own, and is bound to Ethernet n unless the test says otherwise.
class NumberedPolicyTest : public SwitchTest {
 public:
  static std::string port(int n) { return Mox::concat("Ethernet", n); }
  /// A fresh start builds the policies in the order of their names, which is that of the numbers.
  static std::string name(int n) { return Mox::format("o%02d", n); }
  static Json packet(int n) {
    return {{"src", "192.0.2.200"}, {"dst", Mox::concat("10.0.", n, ".1")}, {"proto", 6}};
  }
  /// Policy n's FEC or multicast id is this plus n.
  static constexpr int firstOutcome = 100;

  /// The ACL of policy n, named as the policy, that permits packet n alone.
  void ownAcl(int n) {
    acl("ipv4", name(n),
        Json::array({{{"action", "permit"}, {"dst", Mox::concat("10.0.", n, ".0/24")}}}));
  }

  /// Policy n of the feature whose requests begin with `op`, "pbr" or "tapAgg": it acts on packet
  /// n alone, with outcome `firstOutcome` + n.
  void definePolicy(const std::string& op, int n) {
    ownAcl(n);
    Json action;
    if (op == "pbr") {
      const std::string address = Mox::concat("192.0.2.", n);
      must({{"op", "nexthop"}, {"address", address}, {"fec", firstOutcome + n}});
      action = {{"class", name(n)}, {"nexthop", address}};
    } else {
      must({{"op", "toolGroup"}, {"name", name(n)}, {"multicastId", firstOutcome + n}});
      action = {{"class", name(n)}, {"toolGroup", name(n)}};
    }
    must({{"op", op + "Class"},
          {"name", name(n)},
          {"match", {{{"type", "ipv4"}, {"acl", name(n)}}}}});
    must({{"op", op + "Policy"}, {"name", name(n)}, {"classes", {action}}});
  }
};
