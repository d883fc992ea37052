// A change reaches every policy that it concerns, and those alone are built again: a policy whose
// class's ACL, class, next hop or tool group changed, and one bound to a port-channel whose members
// changed. Each history ends as a fresh start of its configuration.

#include "system/FreshSwitch.h"

namespace {

/// A feature of policy-maps with class-maps, and what its lookups report.
struct Feature {
  const char* name;
  const char* op;
  const char* bindOp;
  /// What a lookup reports when the policy acts: its FEC or its multicast id.
  const char* outcome;
};

const Feature features[] = {
    {"Pbr", "pbr", "pbrBind", "nexthop"},
    {"TapAgg", "tapAgg", "tapAggBind", "multicastId"},
};

class PolicyChangeTest;

/// The members of o2's port-channel before the change.
const std::vector<std::string> firstMembers = {"Ethernet2", "Ethernet3"};

/// Beside the packets of o1..o3, one that the changes move into o2.
constexpr int elsewhere = 12;

/// A change of policy o2's inputs, after which its packet `moved` gets `outcome` on o2's
/// port-channel, through `inPort`.
struct Change {
  const char* name;
  void (*make)(PolicyChangeTest& test);
  int moved;
  int outcome;
  const char* inPort = "Ethernet2";
  /// Of the port-channel, after the change.
  std::vector<std::string> members = firstMembers;
};

class PolicyChangeTest : public SwitchTest,
                         public testing::WithParamInterface<std::tuple<Feature, Change>> {
 public:
  const Feature& feature() const { return std::get<0>(GetParam()); }
  bool pbr() const { return std::string(feature().name) == "Pbr"; }

  static std::string name(int n) { return Mox::concat("o", n); }
  static Json packet(int n) {
    return {{"src", "192.0.2.200"}, {"dst", Mox::concat("10.0.", n, ".1")}, {"proto", 6}};
  }
  static Json rules(int n) {
    return Json::array({{{"action", "permit"}, {"dst", Mox::concat("10.0.", n, ".0/24")}}});
  }

  /// Policy n's FEC or multicast id is this plus n at first.
  static constexpr int firstOutcome = 100;
  /// What policy n's next hop or tool group gives at first.
  static int outcomeOf(int n) { return firstOutcome + n; }

  /// Next hop or tool group n, with the outcome.
  void target(int n, int outcome) {
    if (pbr()) {
      must({{"op", "nexthop"}, {"address", Mox::concat("192.0.2.", n)}, {"fec", outcome}});
    } else {
      must({{"op", "toolGroup"}, {"name", name(n)}, {"multicastId", outcome}});
    }
  }
  void classMatching(int n, const std::string& aclName) {
    must({{"op", std::string(feature().op) + "Class"},
          {"name", name(n)},
          {"match", {{{"type", "ipv4"}, {"acl", aclName}}}}});
  }
  /// Policy n, of class n, sends to target `to`.
  void policy(int n, int to) {
    const Json action = pbr() ? Json{{"class", name(n)}, {"nexthop", Mox::concat("192.0.2.", to)}}
                              : Json{{"class", name(n)}, {"toolGroup", name(to)}};
    must({{"op", std::string(feature().op) + "Policy"}, {"name", name(n)}, {"classes", {action}}});
  }
  void bindTo(const std::string& intf, int n) {
    if (pbr()) must({{"op", "routedPort"}, {"intf", intf}, {"routed", true}});
    must({{"op", feature().bindOp}, {"intf", intf}, {"policy", name(n)}});
  }
  void members(const std::vector<std::string>& ports) {
    must({{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", ports}});
  }

  int outcome(const Json& request) {
    return must(request)["results"][0].value(feature().outcome, -1);
  }

  /// Policies o1..o3, each of its own ACL, class and target, bound as the test says.
  void configure() {
    boot({"jericho"}, 8);
    for (int n = 1; n <= 3; ++n) {
      acl("ipv4", name(n), rules(n));
      target(n, outcomeOf(n));
      classMatching(n, name(n));
      policy(n, n);
    }
    members(firstMembers);
    bindTo("Ethernet1", 1);
    bindTo("Port-Channel1", 2);
    bindTo("Ethernet4", 3);
  }

  /// Packet n in by the port, or by the port-channel if the port is a member.
  static Probe probeAt(const std::string& port, const std::vector<std::string>& members, int n) {
    if (!std::ranges::count(members, port)) return Probe{.in = port, .packet = packet(n)};
    return Probe{.in = "Port-Channel1", .inPort = port, .packet = packet(n)};
  }
  /// Each packet at each port, with the port-channel's members after the change.
  static std::vector<Probe> probes(const std::vector<std::string>& members) {
    std::vector<Probe> probes;
    for (int n : {1, 2, 3, elsewhere}) {
      for (const char* port : {"Ethernet1", "Ethernet2", "Ethernet3", "Ethernet4", "Ethernet5"}) {
        probes.push_back(probeAt(port, members, n));
      }
    }
    return probes;
  }
};

/// What o2's target gives once it is changed.
constexpr int changedOutcome = 150;

const Change changes[] = {
    {"AclEdited",
     [](PolicyChangeTest& test) { test.acl("ipv4", "o2", PolicyChangeTest::rules(elsewhere)); },
     elsewhere, PolicyChangeTest::outcomeOf(2)},
    {"ClassEdited",
     [](PolicyChangeTest& test) {
       test.acl("ipv4", "other", PolicyChangeTest::rules(elsewhere));
       test.classMatching(2, "other");
     },
     elsewhere, PolicyChangeTest::outcomeOf(2)},
    {"TargetChanged", [](PolicyChangeTest& test) { test.target(2, changedOutcome); }, 2,
     changedOutcome},
    {"PolicyMovedToAnotherTarget", [](PolicyChangeTest& test) { test.policy(2, 3); }, 2,
     PolicyChangeTest::outcomeOf(3)},
    {"MemberJoined",
     [](PolicyChangeTest& test) {
       test.members({"Ethernet2", "Ethernet3", "Ethernet5"});
     },
     2,
     PolicyChangeTest::outcomeOf(2),
     "Ethernet5",
     {"Ethernet2", "Ethernet3", "Ethernet5"}},
    {"MemberLeftAndJoined",
     [](PolicyChangeTest& test) {
       test.members({"Ethernet2", "Ethernet5"});
     },
     2,
     PolicyChangeTest::outcomeOf(2),
     "Ethernet5",
     {"Ethernet2", "Ethernet5"}},
};

// o1 on Ethernet1, o2 on Port-Channel1 {Ethernet2, Ethernet3}, o3 on Ethernet4: the change
// concerns o2 alone, and the other two must be left as they steer.
TEST_P(PolicyChangeTest, AChangeReachesThePoliciesThatItConcerns) {
  const Change& change = std::get<1>(GetParam());
  History history(*this);
  configure();
  ASSERT_NE(outcome(probeAt(change.inPort, firstMembers, change.moved).request()), change.outcome);
  change.make(*this);
  EXPECT_EQ(outcome(probeAt(change.inPort, change.members, change.moved).request()),
            change.outcome);
  verify();
  expectSameAsAfresh(*this, history, probes(change.members),
                     Mox::concat("policy-change-", feature().name, "-", change.name));
}

INSTANTIATE_TEST_SUITE_P(, PolicyChangeTest,
                         testing::Combine(testing::ValuesIn(features), testing::ValuesIn(changes)),
                         [](const auto& info) {
                           return Mox::concat(std::get<0>(info.param).name,
                                              std::get<1>(info.param).name);
                         });

}  // namespace
