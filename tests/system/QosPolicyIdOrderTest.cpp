// The last QoS policy id of a chip, which a VLAN interface's map and a sub-interface's map both
// want, goes where a fresh start gives it, whatever the history: the maps bound while the agent
// runs or while it is down, a warm restart and two plain ones after it, and the chip leaving and
// coming back. The maps of VLAN interfaces take their ids before those of sub-interfaces, at every
// start as when a chip returns, since the VLANs' chips are known before the interfaces come. A map
// that marks a port of one chip and found no id there for a sub-interface, and whose port on the
// other chip moved to another map while the agent was down, names only the chip where it still is
// after the warm start. A VLAN interface's map bound while the agent was down, on a chip whose
// ids are all kept for the sub-interfaces that had them, takes its id from the map that a cold
// start refuses, each packet going from its old marking to its new once; where one of those ids
// is kept for an interface that no map is bound to again, it takes that id as it comes back, and
// the sub-interface that a cold start reaches last is the one refused.

#include <map>

#include "system/FreshSwitch.h"
#include "system/Markings.h"
#include "system/QosTest.h"

namespace {

constexpr int unmarked = QosTest::unmarked;
/// Of the QumranAx's 31 policy ids the fillers take all but one.
constexpr int fillers = 30;
/// The dscp of the fillers' maps, which no probe's packet matches.
constexpr int fillerDscp = 9;

/// A QoS switch whose chips' policy ids can be taken up by filler maps.
class FilledQosTest : public QosTest {
 protected:
  /// Takes `count` policy ids of the port's chip, each with a map on a sub-interface of the port.
  void fill(const std::string& port, int count) {
    for (int i = 1; i <= count; ++i) {
      const std::string name = Mox::concat("f", i), intf = Mox::concat(port, ".", i);
      must(Json{{"op", "subIntf"}, {"intf", intf}});
      acl("ipv4", name,
          Json::array({{{"action", "permit"}, {"dst", Mox::concat("10.5.", i, ".0/24")}}}));
      policy(name, {marking("ipv4", name, fillerDscp)});
      apply(intf, name);
    }
  }
};

struct Case {
  const char* name;
  bool whileDown;
  /// Whether the maps are bound while the chip is away, which then comes back.
  bool chipAway;
};

const Case cases[] = {{"Live", false, false},
                      {"WhileTheAgentIsDown", true, false},
                      {"WhileTheChipIsAway", false, true}};

class QosPolicyIdOrderTest : public FilledQosTest, public testing::WithParamInterface<Case> {
 protected:
  static std::vector<Probe> probes() {
    const Json packet = Json::parse(R"({"src":"192.0.2.9","dst":"10.4.2.1"})");
    return {{.in = "Vlan21", .inPort = "Ethernet40", .packet = packet},
            {.in = "Ethernet34.2", .packet = packet}};
  }

  std::vector<int> markings() { return markingsOf(*this, probes()); }
};

TEST_P(QosPolicyIdOrderTest, TheLastIdGoesWhereAFreshStartGivesIt) {
  const Case& one = GetParam();
  History history(*this);
  // The Arad stays, so that the switch keeps a chip while the QumranAx is away.
  boot({"arad", "qumranAx"}, 32);
  vlan(21, {"Ethernet39", "Ethernet40"});
  fill("Ethernet33", fillers);
  must(Json{{"op", "subIntf"}, {"intf", "Ethernet34.2"}});
  acl("ipv4", "c", R"([{"action":"permit","dst":"10.4.2.0/24"}])");
  policy("s", {marking("ipv4", "c", 3)});
  policy("v", {marking("ipv4", "c", 4)});
  if (one.whileDown) killAgent();
  if (one.chipAway) must({{"op", "chip"}, {"index", 1}, {"present", false}});
  apply("Ethernet34.2", "s");
  // A bind that the agent refuses is taken back: this one may find no id.
  if (one.whileDown) {
    apply("Vlan21", "v");
    restart();
  } else {
    ask(applyRequest("Vlan21", "v"));
  }
  if (one.chipAway) must({{"op", "chip"}, {"index", 1}, {"present", true}});

  expectSameAsAfresh(*this, history, probes(), Mox::concat("qos-policy-id-order-", one.name));
  const std::vector<int> before = markings();
  for (const char* restart : {"warm", "second", "third"}) {
    SCOPED_TRACE(Mox::concat("after the ", restart, " restart"));
    this->restart();
    EXPECT_EQ(markings(), before);
  }
  expectSameAsAfresh(*this, history, probes(),
                     Mox::concat("qos-policy-id-order-restarted-", one.name));
  verify();
}

class QosPolicyIdRefusalTest : public FilledQosTest {};

TEST_F(QosPolicyIdRefusalTest, AChipThatAMapLeftWhileTheAgentWasDownLeavesItsStatus) {
  History history(*this);
  boot({"arad", "qumranAx"}, 32);
  // The Arad's policy ids are all taken.
  fill("Ethernet1", fillers + 1);
  must(Json{{"op", "subIntf"}, {"intf", "Ethernet2.2"}});
  acl("ipv4", "c", R"([{"action":"permit","dst":"10.4.2.0/24"}])");
  policy("q", {marking("ipv4", "c", 3)});
  policy("r", {marking("ipv4", "c", 4)});
  apply("Ethernet30", "q");
  apply("Ethernet33", "q");
  killAgent();
  apply("Ethernet2.2", "q");
  restart();
  const Json packet = Json::parse(R"({"src":"192.0.2.9","dst":"10.4.2.1"})");
  // Not of Ethernet30: its chip reads failed for the map's sub-interface.
  const std::vector<Probe> probes = {{.in = "Ethernet33", .packet = packet},
                                     {.in = "Ethernet2.2", .packet = packet}};
  expectSameAsAfresh(*this, history, probes, "qos-policy-id-refused");

  killAgent();
  apply("Ethernet33", "r");
  restart();
  expectSameAsAfresh(*this, history, probes, "qos-policy-id-refused-moved");
  restart();
  expectSameAsAfresh(*this, history, probes, "qos-policy-id-refused-moved-restarted");
  verify();
}

/// The chip's policy ids are all kept for the sub-interfaces that had them when a map that marks
/// IPv4 and IPv6, with a class ACL for each, is bound while the agent is down to a VLAN interface,
/// which a cold start serves first, or to a sub-interface that it serves before some of the
/// others. A cold start refuses the sub-interface map that it reaches last.
class QosKeptIdTest : public FilledQosTest {
 public:
  /// Between the holder's first place and the fillers in the order of the interfaces.
  static constexpr const char* newcomerSubIntf = "Ethernet33.5";

 protected:
  static constexpr int vlanDscp = 4;
  static constexpr const char* fillerPort = "Ethernet34";
  /// The map "e" on the sub-interface `holder`, which has the chip's lowest id, then the fillers'
  /// maps "f1" to "f30" on the sub-interfaces of Ethernet34, and `map` on `newcomer` while down.
  void configure(const std::string& holder, const std::string& map,
                 const std::string& newcomer = "Vlan21") {
    boot({"arad", "qumranAx"}, 32);
    vlan(21, {"Ethernet39", "Ethernet40"});
    for (const std::string& intf : {holder, std::string(newcomerSubIntf)}) {
      must(Json{{"op", "subIntf"}, {"intf", intf}});
    }
    acl("ipv4", "held", R"([{"action":"permit","dst":"10.4.1.0/24"}])");
    policy("e", {marking("ipv4", "held", fillerDscp)});
    apply(holder, "e");
    fill(fillerPort, fillers);
    acl("ipv4", "tens", R"([{"action":"permit","dst":"10.0.0.0/8"}])");
    acl("ipv6", "docs", R"([{"action":"permit","dst":"2001:db8::/32"}])");
    for (const char* name : {"a", "b", "z"}) {
      policy(name, {marking("ipv4", "tens", vlanDscp), marking("ipv6", "docs", vlanDscp + 1)});
    }
    killAgent();
    apply(newcomer, map);
  }
  static Json packetTo(const std::string& dst) { return {{"src", "192.0.2.9"}, {"dst", dst}}; }
  /// Each sub-interface's own packet, and the same packet in by the newcomer: neither may be marked
  /// by the other's map.
  static std::vector<WatchedPacket> probes(const std::string& holder,
                                           const std::string& newcomer = "Vlan21") {
    const Json by = newcomer == "Vlan21" ? Json{{"inPort", "Ethernet40"}} : Json::object();
    std::vector<std::pair<std::string, Json>> own = {{holder, packetTo("10.4.1.1")}};
    for (int i = 1; i <= fillers; ++i) {
      own.emplace_back(Mox::concat(fillerPort, ".", i), packetTo(Mox::concat("10.5.", i, ".1")));
    }
    std::vector<WatchedPacket> all;
    for (const auto& [intf, packet] : own) {
      all.push_back({.in = intf, .packet = packet});
      all.push_back({.in = newcomer, .packet = packet, .more = by});
    }
    all.push_back(
        {.in = newcomer, .packet = {{"src", "2001:db8:9::9"}, {"dst", "2001:db8::1"}}, .more = by});
    return all;
  }
};

/// Where the replay reaches the newcomer's map, which goes in the order of the maps' names ("a"
/// before the fillers' "f1" to "f30", "z" after them), and the sub-interface that had the chip's
/// lowest policy id, which goes in the order of the interfaces (before the fillers' Ethernet34.1
/// to Ethernet34.30, or after them, and then a cold start refuses it).
struct KeptIdCase {
  const char* name;
  const char* map;
  const char* holder;
  const char* newcomer = "Vlan21";
};

const KeptIdCase keptIdCases[] = {
    {"VlanFirstHolderFirst", "a", "Ethernet33.1"},
    {"VlanFirstHolderLast", "a", "Ethernet35.1"},
    {"VlanLastHolderFirst", "z", "Ethernet33.1"},
    {"VlanLastHolderLast", "z", "Ethernet35.1"},
    {"SubIntfHolderFirst", "a", "Ethernet33.1", QosKeptIdTest::newcomerSubIntf},
    {"SubIntfHolderLast", "a", "Ethernet35.1", QosKeptIdTest::newcomerSubIntf}};

class QosKeptIdOrderTest : public QosKeptIdTest, public testing::WithParamInterface<KeptIdCase> {};

// Each packet goes once from its old marking to the one that a cold start gives it: a
// sub-interface's from its own map's to its own or, refused, to none, the newcomer's from none to
// its map's; never to the other's. The newcomer's map takes the id of the map that the replay
// reaches last, once that one's interface no longer selects it, both of its class ACLs sharing it.
TEST_P(QosKeptIdOrderTest, EachPacketGoesFromItsOldMarkingToAColdStartsOnce) {
  const KeptIdCase& one = GetParam();
  History history(*this);
  configure(one.holder, one.map, one.newcomer);
  const std::vector<WatchedPacket> watched = probes(one.holder, one.newcomer);
  const std::vector<Probe> all = probesOf(watched);
  expectStraight(watched, [&] { restart(); });
  ASSERT_EQ(status()["start"], "warm");
  const std::string name = Mox::concat("qos-vlan-kept-id-", one.name);
  for (const char* round : {"-now", "-restarted"}) {
    expectAsAfreshThroughAPlainRestart(*this, history, watched, name + round, true);
  }
  expectSameAsAfresh(*this, history, all, name + "-twice");

  must({{"op", "chip"}, {"index", 1}, {"present", false}});
  must({{"op", "chip"}, {"index", 1}, {"present", true}});
  expectSameAsAfresh(*this, history, all, name + "-back");
  verify();
}

INSTANTIATE_TEST_SUITE_P(Qos, QosKeptIdOrderTest, testing::ValuesIn(keptIdCases),
                         [](const auto& info) { return std::string(info.param.name); });

/// The Arad's policy ids are all taken: 29 by fillers, one by Vlan20's map "s" and one by
/// Ethernet2.1's map "t", which a warm start gave it from Ethernet2.2's "s"; "s" also marks
/// Port-Channel1, by port map numbers, so the restore holds QoS numbers. While the agent is down
/// Ethernet2.1 is unbound, so that its id is kept for nobody, and Vlan21 bound to "v". A cold start
/// gives Vlan21 an id before the sub-interfaces and refuses Ethernet2.2, the last of them.
class QosReturnedIdTest : public FilledQosTest {
 protected:
  static constexpr int fillerCount = 29;

  /// With `vlanFirst`, Vlan21 is bound before Ethernet2.1 is unbound.
  void configure(bool vlanFirst = false) {
    boot({"arad", "qumranAx"}, 32);
    must(Json{{"op", "portChannel"},
              {"intf", "Port-Channel1"},
              {"members", {"Ethernet31", "Ethernet35"}}});
    vlan(20, {"Ethernet29"});
    vlan(21, {"Ethernet28", "Ethernet33"});
    for (const char* intf : {"Ethernet2.1", "Ethernet2.2"})
      must(Json{{"op", "subIntf"}, {"intf", intf}});
    fill("Ethernet1", fillerCount);
    acl("ipv4", "c", R"([{"action":"permit","dst":"10.4.2.0/24"}])");
    for (const auto& [name, dscp] : {std::pair{"s", 3}, {"t", 4}, {"v", 5}}) {
      policy(name, {marking("ipv4", "c", dscp)});
    }
    for (const char* intf : {"Port-Channel1", "Ethernet2.2", "Vlan20"}) apply(intf, "s");
    killAgent();
    apply("Ethernet2.1", "t");
    restart();
    killAgent();
    if (vlanFirst) apply("Vlan21", "v");
    apply("Ethernet2.1", "");
    if (!vlanFirst) apply("Vlan21", "v");
  }
  static std::vector<WatchedPacket> probes() {
    const Json packet = {{"src", "192.0.2.9"}, {"dst", "10.4.2.1"}};
    std::vector<WatchedPacket> all;
    for (const char* intf : {"Ethernet2.1", "Ethernet2.2", "Vlan20"}) {
      all.push_back({.in = intf, .packet = packet});
    }
    all.push_back({.in = "Vlan21", .packet = packet, .more = {{"inPort", "Ethernet28"}}});
    for (int i = 1; i <= fillerCount; ++i) {
      all.push_back({.in = Mox::concat("Ethernet1.", i),
                     .packet = {{"src", "192.0.2.9"}, {"dst", Mox::concat("10.5.", i, ".1")}}});
    }
    return all;
  }
};

// No filler loses its id to Vlan21 while the one that Ethernet2.1 had is still to come back.
TEST_F(QosReturnedIdTest, AVlanMapTakesTheIdThatNobodyTookAgain) {
  History history(*this);
  configure();
  restart();
  ASSERT_EQ(status()["start"], "warm");
  for (const char* round : {"-now", "-restarted"}) {
    expectAsAfreshThroughAPlainRestart(*this, history, probes(),
                                       Mox::concat("qos-returned-id", round), true);
  }
}

class QosReturnedIdOrderTest : public QosReturnedIdTest,
                               public testing::WithParamInterface<bool> {};

// The id goes back to its pool only once the tunnel agent has withdrawn it from Ethernet2.1, so
// Ethernet2.1's packet goes from dscp 4 to unmarked, never by Vlan21's dscp 5; whichever came
// first of the unbinding and the binding, the start ends as a fresh one.
TEST_P(QosReturnedIdOrderTest, TheInterfaceThatHadTheIdIsNeverMarkedByTheMapThatTakesIt) {
  History history(*this);
  configure(GetParam());
  expectStraight(probes(), [&] { restart(); });
  ASSERT_EQ(status()["start"], "warm");
  for (const char* round : {"-now", "-restarted"}) {
    expectAsAfreshThroughAPlainRestart(*this, history, probes(),
                                       Mox::concat("qos-returned-id-order", round), true);
  }
}

INSTANTIATE_TEST_SUITE_P(Qos, QosReturnedIdOrderTest, testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "VlanBoundFirst" : "UnboundFirst");
});

/// The point of the warm start, in tenths of its steps, at which the Arad leaves; it comes back
/// once the start has settled.
class QosReturnedIdChipTest : public QosReturnedIdTest, public testing::WithParamInterface<U32> {};

// The chip that leaves while its id is on its way back comes back blank, with nothing kept: the
// switch ends as a fresh start, through two plain restarts.
TEST_P(QosReturnedIdChipTest, TheStartEndsAsAFreshStart) {
  configure();
  beginRestart();
  const U32 steps = stepsToSettle();
  wipe();
  History history(*this);
  configure();
  beginRestart();
  stepUpTo(stepsUntil(GetParam(), steps));
  must({{"op", "chip"}, {"index", 0}, {"present", false}});
  settle();
  must({{"op", "chip"}, {"index", 0}, {"present", true}});
  for (const char* round : {"-now", "-restarted"}) {
    expectAsAfreshThroughAPlainRestart(
        *this, history, probes(), Mox::concat("qos-returned-id-chip", GetParam(), round), true);
  }
}

INSTANTIATE_TEST_SUITE_P(Qos, QosReturnedIdChipTest, testing::Values(3u, 8u, QosTest::lastTenth),
                         [](const auto& info) { return Mox::concat("AwayAt", info.param); });

/// A change that comes while the VLAN interface's map waits for an id at the warm start, and the
/// point at which it comes, in tenths of the start's steps: before the start has settled, since a
/// running switch gives no map an id that another lets go of.
using WaitChange = std::tuple<const char*, U32>;

const std::map<std::string, Json> waitChanges = {
    {"Unbound", QosTest::applyRequest("Vlan21", "")},
    {"ReboundToAnotherVlanMap", QosTest::applyRequest("Vlan21", "b")},
    {"ReboundToASubIntfMap", QosTest::applyRequest("Vlan21", "f3")},
    {"LastFillerUnbound", QosTest::applyRequest("Ethernet34.30", "")},
    {"VlanOnTheOtherChipToo",
     {{"op", "vlan"}, {"id", 21}, {"members", {"Ethernet39", "Ethernet40", "Ethernet1"}}}},
    {"ChipAway", {{"op", "chip"}, {"index", 1}, {"present", false}}}};

class QosVlanKeptIdWaitTest : public QosKeptIdTest,
                              public testing::WithParamInterface<WaitChange> {};

// The VLAN interface's map left or rebound while it waits, another map's interface unbound, the
// VLAN on another chip or the chip away: the switch ends as a fresh start of its configuration,
// and the plain restarts after it change nothing.
TEST_P(QosVlanKeptIdWaitTest, TheStartEndsAsAFreshStart) {
  const auto& [change, tenth] = GetParam();
  const std::string holder = "Ethernet35.1";
  configure(holder, "a");
  beginRestart();
  const U32 steps = stepsToSettle();
  ASSERT_GT(steps, lastTenth);
  wipe();
  History history(*this);
  configure(holder, "a");
  beginRestart();
  stepUpTo(stepsUntil(tenth, steps));
  submit(waitChanges.at(change));
  settle();
  if (std::string(change) == "ChipAway") must({{"op", "chip"}, {"index", 1}, {"present", true}});
  const std::vector<Probe> all = probesOf(probes(holder));
  expectSameAsAfresh(*this, history, all, Mox::concat("qos-vlan-kept-id-", change, tenth));
  expectPlainRestartsChangeNothing(*this, all, 2);
  verify();
}

INSTANTIATE_TEST_SUITE_P(
    Qos, QosVlanKeptIdWaitTest,
    testing::Combine(testing::Values("Unbound", "ReboundToAnotherVlanMap", "ReboundToASubIntfMap",
                                     "LastFillerUnbound", "VlanOnTheOtherChipToo", "ChipAway"),
                     testing::Values(0u, 3u, 6u, 8u)),
    [](const auto& info) {
      return Mox::concat(std::get<0>(info.param), "At", std::get<1>(info.param));
    });

INSTANTIATE_TEST_SUITE_P(Qos, QosPolicyIdOrderTest, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
