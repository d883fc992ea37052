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

/// What comes while the agent is down: a routed interface bound to an ACL of its own, on a port
/// before or after those of the other routed ACLs, or a sub-interface.
struct Newcomer {
  const char* name;
  /// The newcomer's interface, and its ACL.
  const char* intf;
  const char* acl;
  /// Whether the newcomer's interface had the second routed ACL before, so that it selected that
  /// ACL's id.
  bool rebound = false;
  /// Where `intf` is a port-channel, its one member; otherwise none.
  const char* member = nullptr;
  /// The filling sub-interface bound while the agent is down instead, the newcomer's interface
  /// being bound before; 0 for none.
  int lateFiller = 0;
  /// Ids left free before the start.
  int spare = 0;
  /// For a live rebind: the ACL of its own that the newcomer's interface has before, if not the
  /// second routed ACL.
  const char* former = nullptr;
};

void PrintTo(const Newcomer& newcomer, std::ostream* out) { *out << newcomer.name; }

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

  /// Each ACL denies what goes to a prefix of its own, the filler i the prefix i. Those of the
  /// routed ports' ACLs lie beyond the fillers'; the newcomer's is the last. Every ACL denies what
  /// goes to the shared prefix too.
  static int prefixOfRouted(int n) { return 0x1000 + n; }
  static constexpr int newcomersPrefix = 0x1000 + 9;
  static constexpr int sharedPrefix = 0x2000;
  static Json packetTo(int prefix) {
    return {
        {"src", "2001:db8::9"}, {"dst", Mox::format("2001:db8:%x::1", prefix)}, {"routed", true}};
  }
  static Json denying(int prefix) {
    return {{"action", "deny"}, {"dst", Mox::format("2001:db8:%x::/48", prefix)}};
  }
  /// The ACL that denies `prefix` and the shared prefix, then what `more` says, and permits the
  /// rest.
  static Json aclOf(const std::string& name, int prefix, Json more = Json::array()) {
    Json rules = Json::array({denying(prefix), denying(sharedPrefix)});
    for (const Json& rule : more) rules.push_back(rule);
    rules.push_back({{"action", "permit"}});
    return aclRequest("ipv6", name, rules);
  }
  void define(const std::string& name, int prefix) { must(aclOf(name, prefix)); }

  static const Newcomer& newcomer() { return GetParam(); }

  void makeNewcomersIntf() {
    if (newcomer().member) {
      must({{"op", "portChannel"}, {"intf", newcomer().intf}, {"members", {newcomer().member}}});
    }
    must({{"op", "routedPort"}, {"intf", newcomer().intf}, {"routed", true}});
  }

  void configure(bool refusable = false) {
    boot({"arad", "jericho"}, 8);
    if (refusable) must(R"({"op":"tcamProfile","name":"tc-counters"})");
    for (const char* port : routed) must({{"op", "routedPort"}, {"intf", port}, {"routed", true}});
    makeNewcomersIntf();
    for (const char* port : {jerichoPort, inPort}) {
      must({{"op", "routedPort"}, {"intf", port}, {"routed", true}});
    }
    for (int n = 0; n < int(std::size(routed)); ++n) define(routedAcls[n], prefixOfRouted(n));
    define(newcomer().acl, newcomersPrefix);
    for (int i = 1; i <= fillers; ++i) {
      define(fillerAcl(i), i);
      must({{"op", "subIntf"}, {"intf", subIntf(i)}});
    }
    for (int n = 0; n < int(std::size(routed)); ++n) bind(routed[n], "ipv6", "out", routedAcls[n]);
    bind(jerichoPort, "ipv6", "out", routedAcls[0]);
    if (newcomer().rebound) bind(newcomer().intf, "ipv6", "out", routedAcls[1]);
    if (newcomer().lateFiller) bind(newcomer().intf, "ipv6", "out", newcomer().acl);
    for (int i = 1; i <= fillers; ++i) {
      if (i != newcomer().lateFiller && i > newcomer().spare) {
        bind(subIntf(i), "ipv6", "out", fillerAcl(i));
      }
    }
  }

  /// What is bound while the agent is down.
  void bindTheLateOne() {
    if (const int late = newcomer().lateFiller) {
      bind(subIntf(late), "ipv6", "out", fillerAcl(late));
    } else {
      bind(newcomer().intf, "ipv6", "out", newcomer().acl);
    }
  }

  /// The routed interfaces, in their order in `watched`, each with the port that packets leave
  /// by where it is a port-channel.
  static std::vector<std::pair<std::string, std::string>> routedIntfs() {
    return {{routed[0], ""},
            {routed[1], ""},
            {newcomer().intf, newcomer().member ? newcomer().member : ""},
            {jerichoPort, ""}};
  }

  /// What goes out of each routed interface to the prefixes given.
  static std::vector<WatchedPacket> routedOut(const std::vector<int>& prefixes) {
    std::vector<WatchedPacket> all;
    for (const auto& [intf, outPort] : routedIntfs()) {
      const Json more = outPort.empty() ? Json::object() : Json{{"outPort", outPort}};
      for (int prefix : prefixes) {
        all.push_back({.in = inPort, .packet = packetTo(prefix), .out = intf, .more = more});
      }
    }
    return all;
  }

  /// Each routed interface's probes of every routed ACL, and those of the first and last
  /// sub-interfaces, which must never meet the newcomer's entries.
  static std::vector<WatchedPacket> watched() {
    std::vector<WatchedPacket> all =
        routedOut({prefixOfRouted(0), prefixOfRouted(1), newcomersPrefix, 1});
    for (int i : {1, 2, fillers - 1, fillers}) {
      for (int prefix : {i, newcomersPrefix}) {
        all.push_back({.in = inPort, .packet = packetTo(prefix), .out = subIntf(i)});
      }
    }
    return all;
  }

  static std::vector<Probe> probes() { return probesOf(watched()); }

  /// Compares status, lookups and TCAM with a fresh start, now and after two plain restarts.
  void expectAsAfresh(const History& history, const std::string& name) {
    expectAsAfreshNowAndAfterPlainRestarts(*this, history, probes(), name);
    expectSameAsAfreshWithEntries(*this, history, probes(), name);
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
  const std::string name = Mox::concat("routed-ipv6-ids-", newcomer().name);
  expectAsAfresh(history, name);

  // A chip that comes back fills its pool in the order of a cold start too.
  expectAsAfreshAfterTheChipReturns(*this, 0, probes(), history, name + "-back");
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
  Json refused = aclOf(routedAcls[1], prefixOfRouted(1),
                       Json::array({Json::parse(R"({"action":"permit","ipLen":[0,1500]})")}));
  must(refused);
  bindTheLateOne();
  const std::vector<WatchedPacket> probes = watched();
  const std::vector<Json> before = results(probes);
  expectStraight(probes, [&] { restart(); });
  ASSERT_EQ(status()["start"], "warm");
  // The kept version filters its port as before.
  const std::vector<Json> after = results(probes);
  for (size_t i = 0; i < probes.size(); ++i) {
    if (probes[i].out != routed[1]) continue;
    EXPECT_EQ(after[i], before[i]) << "probe " << i;
  }
  const Json bindings = status()["bindings"];
  for (const Json& row : bindings) {
    if (row["acl"] == routedAcls[1]) {
      EXPECT_THAT(row.value("error", ""), testing::HasSubstr("cannot match")) << row.dump();
    }
    if (row["acl"] == newcomer().acl) {
      EXPECT_EQ(row["state"], "installed") << row.dump();
    }
  }
  for (const char* restart : {"first", "second"}) {
    SCOPED_TRACE(Mox::concat("the ", restart, " plain restart"));
    const Json plain = expectStraight(probes, [&] { this->restart(); });
    for (const Json& seen : plain["seen"]) EXPECT_EQ(seen.size(), 1u) << seen.dump();
    EXPECT_EQ(status()["bindings"], bindings);
  }

  expectStraight(probes, [&] { must(aclOf(routedAcls[1], prefixOfRouted(1))); });
  expectAsAfresh(history, Mox::concat("routed-ipv6-kept-", newcomer().name));
}

// Every ACL denies what goes to the shared prefix, so each routed interface denies it throughout
// the warm start, whichever ACL it meets on the way: a rebound port whose new ACL gives the id
// back goes on meeting its old ACL's entries meanwhile.
class SharedDenialTest : public RoutedIpv6IdTest {};

TEST_P(SharedDenialTest, WhatEveryAclDeniesNeverPasses) {
  configure();
  killAgent();
  bindTheLateOne();
  expectStraight(routedOut({sharedPrefix}), [&] { restart(); });
  ASSERT_EQ(status()["start"], "warm");
}

const Newcomer newcomers[] = {
    {.name = "PortFirst", .intf = "Ethernet1", .acl = "z9"},
    {.name = "PortLast", .intf = "Ethernet4", .acl = "a0"},
    // The port selected the second ACL's id, which stays the second ACL's, whichever of the two
    // the replay reaches first.
    {.name = "ReboundPortLast", .intf = "Ethernet4", .acl = "a0", .rebound = true},
    {.name = "ReboundPortFirstWithRoom",
     .intf = "Ethernet1",
     .acl = "z9",
     .rebound = true,
     .spare = 2},
    // The sub-interface made last has the lowest VLAN, which a cold start serves first.
    {.name = "SubIntfServedFirstLate",
     .intf = "Ethernet4",
     .acl = "a0",
     .lateFiller = RoutedIpv6IdTest::fillers},
    {.name = "SubIntfServedLastLate", .intf = "Ethernet4", .acl = "a0", .lateFiller = 1},
    // The newcomer then takes the id of the sub-interface that a cold start serves last.
    {.name = "ReboundPortFirst", .intf = "Ethernet1", .acl = "z9", .rebound = true},
    {.name = "ReboundPortChannelFirst",
     .intf = "Port-Channel1",
     .acl = "z9",
     .rebound = true,
     .member = "Ethernet1"},
};

const auto caseName = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(, RoutedIpv6IdTest, testing::ValuesIn(newcomers), caseName);

/// A port that leaves the kept version for the ACL that takes its id is closed instead
/// (`EditWatchTest`'s refusals while down), so the kept version's rows leave out the rebound ones.
std::vector<Newcomer> notRebound() {
  std::vector<Newcomer> rows;
  std::ranges::copy_if(newcomers, std::back_inserter(rows),
                       [](const Newcomer& one) { return !one.rebound; });
  return rows;
}

INSTANTIATE_TEST_SUITE_P(, KeptVersionIdTest, testing::ValuesIn(notRebound()), caseName);
INSTANTIATE_TEST_SUITE_P(, SharedDenialTest, testing::ValuesIn(newcomers), caseName);

// A routed interface rebound live to an ACL new to the chip, while the ring is still busy with an
// edit queued ahead (or one that comes behind): the tunnel agent applies the new id at once, so the
// interface goes on selecting its old ACL's id until the ring has written the new entries, and the
// old ACL keeps its entries until the interface has gone over. It passed, for the records between,
// what both ACLs deny: the new id's entries were not in yet, or the old id's were already erased.
class RingBusyRebindTest : public RoutedIpv6IdTest {
 protected:
  static constexpr auto bigAcl = "big", bigPort = "Ethernet10";
  static constexpr int bigRules = 450;
  static constexpr int formersPrefix = 0x1000 + 8;

  /// A rule for each of `bigRules` hosts of 10.`version`.0.0/16, which no probe comes from.
  static Json bigVersion(int version) {
    Json rules = Json::array();
    for (int i = 0; i < bigRules; ++i) {
      rules.push_back(
          {{"action", "deny"}, {"src", Mox::format("10.%d.%d.%d/32", version, i / 256, i % 256)}});
    }
    rules.push_back({{"action", "permit"}});
    return rules;
  }

  /// The ACL that the newcomer's interface has before: the second routed ACL, or one of its own.
  static const char* former() { return newcomer().former ? newcomer().former : routedAcls[1]; }

  void rebindWhileTheRingIsBusy(const char* acl, bool editAhead) {
    const Json edit = aclRequest("ipv4", bigAcl, bigVersion(++edits_));
    sim().ring().task().heldIs(true);
    if (editAhead) submit(edit);
    bind(newcomer().intf, "ipv6", "out", acl);
    if (!editAhead) must(edit);
    sim().ring().task().heldIs(false);
    settle();
  }

 private:
  int edits_ = 0;
};

TEST_P(RingBusyRebindTest, ARoutedInterfaceGoesOverOnceTheRingHasWrittenItsNewAcl) {
  History history(*this);
  configure();
  must(aclRequest("ipv4", bigAcl, bigVersion(0)));
  bind(bigPort, "ipv4", "in", bigAcl);
  if (newcomer().former) {
    define(newcomer().former, formersPrefix);
    bind(newcomer().intf, "ipv6", "out", newcomer().former);
  }
  const std::vector<WatchedPacket> probes = routedOut(
      {prefixOfRouted(0), prefixOfRouted(1), formersPrefix, newcomersPrefix, sharedPrefix});
  for (const bool editAhead : {true, false}) {
    SCOPED_TRACE(editAhead ? "the edit ahead" : "the edit behind");
    expectStraight(probes, [&] { rebindWhileTheRingIsBusy(newcomer().acl, editAhead); });
    expectAsAfresh(history, Mox::concat("routed-ipv6-ring-busy-", newcomer().name));
    expectStraight(probes, [&] { rebindWhileTheRingIsBusy(former(), editAhead); });
  }
}

const Newcomer ringBusyRows[] = {
    {.name = "PortFromAShared", .intf = "Ethernet1", .acl = "z9", .rebound = true, .spare = 2},
    {.name = "PortChannelFromAShared",
     .intf = "Port-Channel1",
     .acl = "z9",
     .rebound = true,
     .member = "Ethernet1",
     .spare = 2},
    {.name = "PortFromItsOwn", .intf = "Ethernet1", .acl = "z9", .spare = 3, .former = "z8"},
    {.name = "PortChannelFromItsOwn",
     .intf = "Port-Channel1",
     .acl = "z9",
     .member = "Ethernet1",
     .spare = 3,
     .former = "z8"},
};

INSTANTIATE_TEST_SUITE_P(, RingBusyRebindTest, testing::ValuesIn(ringBusyRows), caseName);

}  // namespace

namespace {

// The egress IPv6 ACLs of VLAN interfaces and sub-interfaces select their ids by VLAN as routed
// ports do: rebound live, while the ring is still busy, each goes over once the ring has written
// the new entries, on every chip, and the ACL that it leaves keeps its own until then.
class VlanEgressIpv6RebindTest : public SwitchTest {};

TEST_F(VlanEgressIpv6RebindTest, WhatIsRoutedOutGoesOverOnceTheRingHasWrittenTheNewAcl) {
  History history(*this);
  boot({"arad", "jericho"}, 8);
  vlan(10, {"Ethernet2", "Ethernet9"});
  must({{"op", "routedPort"}, {"intf", "Ethernet3"}, {"routed", true}});
  must({{"op", "subIntf"}, {"intf", "Ethernet4.5"}});
  // Each ACL denies a prefix of its own, and all of them a shared one.
  constexpr int sharedPrefix = 0x2000;
  const std::vector<std::pair<const char*, int>> acls = {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};
  for (const auto& [name, prefix] : acls) {
    acl("ipv6", name,
        Json::array({{{"action", "deny"}, {"dst", Mox::format("2001:db8:%x::/48", prefix)}},
                     {{"action", "deny"}, {"dst", Mox::format("2001:db8:%x::/48", sharedPrefix)}},
                     {{"action", "permit"}}}));
  }
  bind("Vlan10", "ipv6", "out", "a");
  bind("Ethernet4.5", "ipv6", "out", "c");
  std::vector<WatchedPacket> probes;
  for (const int prefix : {1, 2, 3, 4, sharedPrefix}) {
    const Json packet = {
        {"src", "2001:db8::9"}, {"dst", Mox::format("2001:db8:%x::1", prefix)}, {"routed", true}};
    for (const char* port : {"Ethernet2", "Ethernet9"}) {
      probes.push_back(
          {.in = "Ethernet3", .packet = packet, .out = "Vlan10", .more = {{"outPort", port}}});
    }
    probes.push_back({.in = "Ethernet3", .packet = packet, .out = "Ethernet4.5"});
  }
  // To an ACL new to both chips, one that the sub-interface holds on the Arad alone, and back.
  const std::vector<std::pair<const char*, const char*>> rebinds = {{"Vlan10", "b"},
                                                                    {"Ethernet4.5", "d"},
                                                                    {"Vlan10", "c"},
                                                                    {"Vlan10", "a"},
                                                                    {"Ethernet4.5", "c"}};
  for (const auto& [intf, name] : rebinds) {
    SCOPED_TRACE(Mox::concat(intf, " to ", name));
    expectStraight(probes, [&] {
      sim().ring().task().heldIs(true);
      bind(intf, "ipv6", "out", name);
      sim().ring().task().heldIs(false);
      settle();
    });
  }
  expectAsAfreshThroughAPlainRestart(*this, history, probes, "vlan-ipv6-out-ring-busy", true);
}

}  // namespace
