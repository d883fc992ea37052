// A chip that comes back hands out the last number of a full pool where a fresh start gives it,
// whatever the history: the contender's binding made while the chip is away after the others or
// before them, or made while the agent is down before the chip leaves; then a warm restart and two
// plain ones change nothing. The pools, each filled by the sub-interfaces of the returning chip:
// PBR policy ids and QoS policy ids, which a VLAN interface's policy or map contends for; egress
// IPv6 ACL numbers, which a VLAN interface's ACL contends for; and the ingress IPv4 ACL numbers of
// sub-interfaces, which one more sub-interface contends for.

#include "system/FreshSwitch.h"

namespace {

std::string port(int n) { return Mox::concat("Ethernet", n); }

enum class Pool { pbr, qos, egressIpv6, subIntfIpv4 };

/// When the contender gets its binding.
enum class When { whileTheChipIsAway, whileTheAgentIsDown, firstWhileTheChipIsAway };

struct Case {
  std::string name;
  Pool pool;
  When when;
};

/// Every pool with every order.
std::vector<Case> cases() {
  constexpr std::pair<Pool, const char*> pools[] = {{Pool::pbr, "Pbr"},
                                                    {Pool::qos, "Qos"},
                                                    {Pool::egressIpv6, "EgressIpv6"},
                                                    {Pool::subIntfIpv4, "SubIntfIpv4"}};
  constexpr std::pair<When, const char*> whens[] = {
      {When::whileTheChipIsAway, "BoundWhileTheChipIsAway"},
      {When::whileTheAgentIsDown, "BoundWhileTheAgentIsDown"},
      {When::firstWhileTheChipIsAway, "BoundFirstWhileTheChipIsAway"}};
  std::vector<Case> all;
  for (const auto& [pool, poolName] : pools) {
    for (const auto& [when, whenName] : whens) {
      all.push_back({Mox::concat(poolName, whenName), pool, when});
    }
  }
  return all;
}

void PrintTo(const Case& one, std::ostream* out) { *out << one.name; }

/// PBR and QoS: an Arad of 32 ports and a QumranAx of 8 (chip 1, Ethernet33-40), whose 31 policy
/// ids the sub-interfaces Ethernet35.1 to 31 take, each with a policy or map of its own; Vlan20
/// (Ethernet27, 33, 37) wants one more. Egress IPv6: an Arad of 8 and a Jericho of 8 (chip 1,
/// Ethernet9-16), whose 1,023 egress IPv6 ACL numbers the ACLs of 1,023 sub-interfaces of
/// Ethernet9 to 15 take; Vlan20 (Ethernet3, 11) wants one more. Sub-interface ACLs: the same
/// chips, 31 ingress IPv4 ACLs on sub-interfaces of Ethernet9 and 10, and a 32nd.
/// Each sub-interface takes the highest free VLAN as its internal one, so the order of the VLANs
/// is the reverse of that of the interfaces.
class ChipReturnOrderTest : public SwitchTest, public testing::WithParamInterface<Case> {
 protected:
  /// The chips' ports: an Arad of 32 where the pool is of policy ids, else of 8, and 8 on the
  /// second chip.
  static constexpr int aradPortsForPolicyIds = 32, portsPerChip = 8;
  /// The numbers of each pool on a chip.
  static constexpr int policyIds = 31, egressIpv6Numbers = 1023, subIntfIpv4Numbers = 31;
  /// The sub-interfaces of ACLs lie on Ethernet9 on, so many to a port.
  static constexpr int firstSubIntfPort = 9, subIntfsPerPort = 147;
  /// The users' next hop, and the DSCP of their QoS class.
  static constexpr int nexthopFec = 100, dscp = 9;

  Pool pool() const { return GetParam().pool; }
  bool ofPolicyIds() const { return pool() == Pool::pbr || pool() == Pool::qos; }

  /// The sub-interfaces that fill the pool.
  int fillers() const {
    switch (pool()) {
      case Pool::egressIpv6:
        return egressIpv6Numbers;
      case Pool::subIntfIpv4:
        return subIntfIpv4Numbers;
      default:
        return policyIds;
    }
  }

  /// The users, with the fillers bound.
  void setUp() {
    define();
    bindFillers();
  }

  void define() {
    must({{"op", "switch"},
          {"chips",
           {{{"family", "arad"}, {"ports", ofPolicyIds() ? aradPortsForPolicyIds : portsPerChip}},
            {{"family", ofPolicyIds() ? "qumranAx" : "jericho"}, {"ports", portsPerChip}}}}});
    if (ofPolicyIds()) {
      must({{"op", "nexthop"}, {"address", "192.0.2.1"}, {"fec", nexthopFec}});
      vlan(20, {"Ethernet27", "Ethernet33", "Ethernet37"});
    } else if (pool() == Pool::egressIpv6) {
      vlan(20, {"Ethernet3", "Ethernet11"});
    }
    define("v", 0);
    for (int i = 1; i <= fillers(); ++i) {
      define(Mox::concat("f", i), i);
      must({{"op", "subIntf"}, {"intf", subIntf(i)}});
    }
    if (pool() == Pool::subIntfIpv4) must({{"op", "subIntf"}, {"intf", subIntf(fillers() + 1)}});
  }

  void bindFillers() {
    for (int i = 1; i <= fillers(); ++i) must(bindingOf(subIntf(i), Mox::concat("f", i)));
  }

  /// A user whose packets are those of `k` (0 for the contender): a PBR policy or a QoS map of one
  /// class, or an ACL that denies them.
  void define(const std::string& name, int k) {
    switch (pool()) {
      case Pool::pbr:
        must({{"op", "pbrClass"},
              {"name", name},
              {"match", Json::array({{{"type", "ipv4"}, {"rules", {matchOf(k, "permit")}}}})}});
        must({{"op", "pbrPolicy"},
              {"name", name},
              {"classes", Json::array({{{"class", name}, {"nexthop", "192.0.2.1"}}})}});
        return;
      case Pool::qos:
        acl("ipv4", name + "c", Json::array({matchOf(k, "permit")}));
        must({{"op", "qosPolicy"},
              {"name", name},
              {"classes",
               Json::array(
                   {{{"name", "c"}, {"type", "ipv4"}, {"acl", name + "c"}, {"dscp", dscp}}})}});
        return;
      case Pool::egressIpv6:
        acl("ipv6", name, Json::array({matchOf(k, "deny"), {{"action", "permit"}}}));
        return;
      case Pool::subIntfIpv4:
        acl("ipv4", name, Json::array({matchOf(k, "deny"), {{"action", "permit"}}}));
        return;
    }
  }

  bool ipv6() const { return pool() == Pool::egressIpv6; }

  Json packetOf(int k) const {
    if (ipv6()) return {{"src", "2001:db8::9"}, {"dst", Mox::format("2001:db8:%x::1", k + 1)}};
    return {{"src", "192.0.2.9"}, {"dst", Mox::concat("10.", 100 + k, ".0.1")}};
  }

  Json matchOf(int k, const char* action) const {
    if (ipv6()) return {{"action", action}, {"dst", Mox::format("2001:db8:%x::/48", k + 1)}};
    return {{"action", action}, {"dst", Mox::concat("10.", 100 + k, ".0.0/16")}};
  }

  /// The i-th sub-interface.
  std::string subIntf(int i) const {
    if (ofPolicyIds()) return Mox::concat("Ethernet35.", i);
    return Mox::concat(port(firstSubIntfPort + (i - 1) / subIntfsPerPort), ".",
                       (i - 1) % subIntfsPerPort + 1);
  }

  Json bindingOf(const std::string& intf, const std::string& user) const {
    switch (pool()) {
      case Pool::pbr:
        return {{"op", "pbrBind"}, {"intf", intf}, {"policy", user}};
      case Pool::qos:
        return {{"op", "qosBind"}, {"intf", intf}, {"policy", user}};
      case Pool::egressIpv6:
        return bindRequest(intf, "ipv6", "out", user);
      case Pool::subIntfIpv4:
        return bindRequest(intf, "ipv4", "in", user);
    }
    return {};
  }

  Json contender() const {
    return bindingOf(pool() == Pool::subIntfIpv4 ? subIntf(fillers() + 1) : "Vlan20", "v");
  }

  /// The contender's packets, from a port of each chip where it is a VLAN interface, and every
  /// filler's.
  std::vector<Probe> probes() const {
    std::vector<Probe> all;
    const auto add = [&](const std::string& intf, const std::string& at, int k) {
      Probe one{.packet = packetOf(k)};
      (ipv6() ? one.out : one.in) = intf;
      (ipv6() ? one.outPort : one.inPort) = at;
      all.push_back(std::move(one));
    };
    if (pool() == Pool::subIntfIpv4) {
      add(subIntf(fillers() + 1), "", 0);
    } else {
      for (const char* at : ofPolicyIds() ? std::vector{"Ethernet27", "Ethernet33"}
                                          : std::vector{"Ethernet3", "Ethernet11"})
        add("Vlan20", at, 0);
    }
    for (int i = 1; i <= fillers(); ++i) add(subIntf(i), "", i);
    return all;
  }

  void chipPresent(bool present) { must({{"op", "chip"}, {"index", 1}, {"present", present}}); }

  /// Every row of the lists that the pools' users are in, errors and all.
  Json rows() {
    const Json state = status();
    return {{"pbr", state.value("pbr", Json::array())},
            {"qos", state.value(Json::json_pointer("/qos/policies"), Json::array())},
            {"bindings", state.value("bindings", Json::array())}};
  }

  std::vector<Json> answers() {
    std::vector<Json> all;
    for (const Probe& probe : probes()) all.push_back(answerOf(probeRequest(probe.request())));
    return all;
  }
};

TEST_P(ChipReturnOrderTest, TheLastNumberGoesWhereAFreshStartGivesIt) {
  const Case& one = GetParam();
  History history(*this);
  switch (one.when) {
    case When::whileTheChipIsAway:
      setUp();
      chipPresent(false);
      must(contender());
      break;
    case When::firstWhileTheChipIsAway:
      define();
      chipPresent(false);
      must(contender());
      bindFillers();
      break;
    case When::whileTheAgentIsDown:
      setUp();
      killAgent();
      ask(contender());
      restart();
      chipPresent(false);
      break;
  }
  chipPresent(true);
  expectSameAsAfresh(*this, history, probes(), Mox::concat("chip-return-order-", one.name));

  const Json before = rows();
  // The pool is over-full by one: one user fails on the returning chip.
  int failed = 0;
  for (const auto& [list, those] : before.items()) {
    for (const Json& row : those) failed += row.dump().find("failed") != std::string::npos;
  }
  EXPECT_EQ(failed, 1) << before;
  const std::vector<Json> answered = answers();
  for (const char* restart : {"warm", "second", "third"}) {
    SCOPED_TRACE(Mox::concat("after the ", restart, " restart"));
    this->restart();
    ASSERT_EQ(status()["start"], "warm");
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(answers(), answered);
  }
  verify();
}

INSTANTIATE_TEST_SUITE_P(, ChipReturnOrderTest, testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
