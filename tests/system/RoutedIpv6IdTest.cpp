// The egress IPv6 ACLs of routed ports draw on the chip's pool of egress IPv6 policy ids, which the
// ACLs of sub-interfaces and VLAN interfaces share. A cold start serves the routed ports first, as
// they are announced, then the others in the order of their VLANs. Where the pool has fewer ids
// than users, a warm start, and the plain restarts after it, give the ids where a cold start gives
// them, whatever the order of the bindings and of the ACLs' names, each packet going from its old
// result to its new once.

#include "system/FreshSwitch.h"

namespace {

/// The egress IPv6 policy ids of a chip.
constexpr int egressIpv6Ids = 1023;

/// What comes while the agent is down: a routed port bound to an ACL of its own, on a port before
/// or after those of the other routed ACLs, or a sub-interface.
struct Newcomer {
  const char* name;
  /// The newcomer's port, and its ACL.
  const char* port;
  const char* acl;
  /// Whether the newcomer's port had another routed-port ACL before, so that it selected an id.
  bool rebound = false;
  /// The filling sub-interface bound while the agent is down instead, the newcomer's port being
  /// bound before; 0 for none.
  int lateFiller = 0;
  /// Ids left free before the start.
  int spare = 0;
};

class RoutedIpv6IdTest : public SwitchTest, public testing::WithParamInterface<Newcomer> {
 public:
  /// The routed ports of the Arad and their ACLs before the start.
  static constexpr const char* routed[] = {"Ethernet2", "Ethernet3"};
  static constexpr const char* routedAcls[] = {"m1", "m2"};
  /// A routed port of the Jericho that shares the first ACL, and the one by which packets come in.
  static constexpr const char* jerichoPort = "Ethernet9";
  static constexpr const char* inPort = "Ethernet16";
  /// The sub-interfaces that fill the Arad's pool lie on Ethernet5 to 8.
  static constexpr int firstSubIntfPort = 5, subIntfsPerPort = 256;
  static constexpr int fillers = egressIpv6Ids - int(std::size(routed));

 protected:
  static std::string subIntf(int i) {
    return Mox::concat("Ethernet", firstSubIntfPort + (i - 1) / subIntfsPerPort, ".",
                       (i - 1) % subIntfsPerPort + 1);
  }
  static std::string fillerAcl(int i) { return Mox::concat("f", i); }
  /// Each ACL denies what goes to a prefix of its own.
  static Json packetOf(int k) {
    return {{"src", "2001:db8::9"}, {"dst", Mox::format("2001:db8:%x::1", k)}, {"routed", true}};
  }
  static Json aclOf(const std::string& name, int k, Json more = Json::array()) {
    Json rules = Json::array({{{"action", "deny"}, {"dst", Mox::format("2001:db8:%x::/48", k)}}});
    for (const Json& rule : more) rules.push_back(rule);
    rules.push_back({{"action", "permit"}});
    return aclRequest("ipv6", name, rules);
  }
  void define(const std::string& name, int k) { must(aclOf(name, k)); }
  /// The prefixes of the routed ports' ACLs lie beyond the fillers'; the newcomer's is the last.
  static int kOfRouted(int n) { return 0x1000 + n; }
  static constexpr int newcomer = 9;

  void configure(bool refusable = false) {
    boot({"arad", "jericho"}, 8);
    if (refusable) must(R"({"op":"tcamProfile","name":"tc-counters"})");
    for (const char* port : {routed[0], routed[1], GetParam().port, jerichoPort, inPort}) {
      must({{"op", "routedPort"}, {"intf", port}, {"routed", true}});
    }
    for (int n = 0; n < int(std::size(routed)); ++n) define(routedAcls[n], kOfRouted(n));
    define(GetParam().acl, kOfRouted(newcomer));
    for (int i = 1; i <= fillers; ++i) {
      define(fillerAcl(i), i);
      must({{"op", "subIntf"}, {"intf", subIntf(i)}});
    }
    for (int n = 0; n < int(std::size(routed)); ++n) bind(routed[n], "ipv6", "out", routedAcls[n]);
    bind(jerichoPort, "ipv6", "out", routedAcls[0]);
    if (GetParam().rebound) bind(GetParam().port, "ipv6", "out", routedAcls[1]);
    if (GetParam().lateFiller) bind(GetParam().port, "ipv6", "out", GetParam().acl);
    for (int i = 1; i <= fillers; ++i) {
      if (i != GetParam().lateFiller && i > GetParam().spare) {
        bind(subIntf(i), "ipv6", "out", fillerAcl(i));
      }
    }
  }

  /// What is bound while the agent is down.
  void bindTheLateOne() {
    if (const int late = GetParam().lateFiller) {
      bind(subIntf(late), "ipv6", "out", fillerAcl(late));
    } else {
      bind(GetParam().port, "ipv6", "out", GetParam().acl);
    }
  }

  /// Each routed port's probes of every routed ACL, and those of the first and last sub-interfaces,
  /// which must never meet the newcomer's entries.
  static std::vector<WatchedPacket> watched() {
    std::vector<WatchedPacket> all;
    for (const char* port : {routed[0], routed[1], GetParam().port, jerichoPort}) {
      for (int k : {kOfRouted(0), kOfRouted(1), kOfRouted(newcomer), 1}) {
        all.push_back({.in = inPort, .packet = packetOf(k), .out = port});
      }
    }
    for (int i : {1, 2, fillers - 1, fillers}) {
      for (int k : {i, kOfRouted(newcomer)}) {
        all.push_back({.in = inPort, .packet = packetOf(k), .out = subIntf(i)});
      }
    }
    return all;
  }

  static std::vector<Probe> probes() {
    std::vector<Probe> all;
    for (const WatchedPacket& one : watched()) {
      all.push_back({.in = one.in, .out = one.out, .packet = one.packet});
    }
    return all;
  }

  void expectTheChipsOfAFreshStart(const History& history) {
    const FreshStart fresh = startAfresh(*this, history.presentConfiguration(), {});
    ASSERT_EQ(fresh.error, "");
    EXPECT_EQ(tcamEntries(*this), fresh.entries);
  }

  /// Compares status, lookups and TCAM with a fresh start, now and after two plain restarts.
  void expectAsAfresh(const History& history, const std::string& name) {
    expectAsAfreshNowAndAfterPlainRestarts(*this, history, probes(), name);
    expectTheChipsOfAFreshStart(history);
    verify();
  }
};

// A routed port bound while the agent was down found the pool full at the warm start and was
// refused, where a cold start serves it before every VLAN and refuses the sub-interface that it
// serves last.
TEST_P(RoutedIpv6IdTest, TheIdsGoWhereAColdStartGivesThem) {
  History history(*this);
  configure();
  killAgent();
  bindTheLateOne();
  expectStraight(watched(), [&] { restart(); });
  ASSERT_EQ(status()["start"], "warm");
  const std::string name = Mox::concat("routed-ipv6-ids-", GetParam().name);
  expectAsAfresh(history, name);

  // A chip that comes back fills its pool in the order of a cold start too.
  must({{"op", "chip"}, {"index", 0}, {"present", false}});
  must({{"op", "chip"}, {"index", 0}, {"present", true}});
  expectSameAsAfresh(*this, history, probes(), name + "-back");
  expectTheChipsOfAFreshStart(history);
}

// The version that a warm start keeps of an edit that it refuses stands for the ACL as a live
// refusal leaves the installed one, with its id: a newcomer takes no id of its while the restore
// runs, whichever the replay reaches first, but that of the sub-interface that a cold start
// serves last, so that the ACL's next edit ends as a fresh start.
class KeptVersionIdTest : public RoutedIpv6IdTest {};

TEST_P(KeptVersionIdTest, AKeptVersionKeepsItsIdOnAFullPool) {
  History history(*this);
  configure(true);
  killAgent();
  Json refused = aclOf(routedAcls[1], kOfRouted(1),
                       Json::array({Json::parse(R"({"action":"permit","ipLen":[0,1500]})")}));
  must(refused);
  bindTheLateOne();
  const std::vector<WatchedPacket> probes = watched();
  const std::vector<Json> before = results(probes);
  expectStraight(probes, [&] { restart(); });
  ASSERT_EQ(status()["start"], "warm");
  // The kept version filters its port as before.
  const std::vector<Json> after = results(probes);
  for (size_t i = 4; i < 8; ++i) EXPECT_EQ(after[i], before[i]) << "probe " << i;
  const Json bindings = status()["bindings"];
  for (const Json& row : bindings) {
    if (row["acl"] == routedAcls[1]) {
      EXPECT_THAT(row.value("error", ""), testing::HasSubstr("cannot match")) << row.dump();
    }
    if (row["acl"] == GetParam().acl) {
      EXPECT_EQ(row["state"], "installed") << row.dump();
    }
  }
  for (const char* restart : {"first", "second"}) {
    SCOPED_TRACE(Mox::concat("the ", restart, " plain restart"));
    const Json plain = expectStraight(probes, [&] { this->restart(); });
    for (const Json& seen : plain["seen"]) EXPECT_EQ(seen.size(), 1u) << seen.dump();
    EXPECT_EQ(status()["bindings"], bindings);
  }

  expectStraight(probes, [&] { must(aclOf(routedAcls[1], kOfRouted(1))); });
  expectAsAfresh(history, Mox::concat("routed-ipv6-kept-", GetParam().name));
}

const Newcomer newcomers[] = {
    {"PortFirst", "Ethernet1", "z9"},
    {"PortLast", "Ethernet4", "a0"},
    // The port selected the second ACL's id, which stays the second ACL's, whichever of the two
    // the replay reaches first.
    {"ReboundPortLast", "Ethernet4", "a0", true},
    {.name = "ReboundPortFirstWithRoom",
     .port = "Ethernet1",
     .acl = "z9",
     .rebound = true,
     .spare = 2},
    // The sub-interface made last has the lowest VLAN, which a cold start serves first.
    {.name = "SubIntfServedFirstLate",
     .port = "Ethernet4",
     .acl = "a0",
     .lateFiller = RoutedIpv6IdTest::fillers},
    {.name = "SubIntfServedLastLate", .port = "Ethernet4", .acl = "a0", .lateFiller = 1},
    // The newcomer then takes the id of the sub-interface that a cold start serves last.
    {"ReboundPortFirst", "Ethernet1", "z9", true},
};

const auto caseName = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(, RoutedIpv6IdTest, testing::ValuesIn(newcomers), caseName);

// A port that leaves the kept version for the ACL that takes its id is closed instead
// (`EditWatchTest`'s refusals while down).
INSTANTIATE_TEST_SUITE_P(, KeptVersionIdTest,
                         testing::Values(newcomers[0], newcomers[1], newcomers[4], newcomers[5]),
                         caseName);

}  // namespace
