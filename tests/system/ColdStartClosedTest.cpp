// A cold start, and a chip that comes back with its memory gone, write the chips anew under ports
// that go on carrying traffic. Every interface whose configuration binds an ACL drops what it would
// not pass until its ACL is in, and nothing that the old entries use is reset beneath them.

#include <cstring>

#include "sim/peers/CommandRing.h"
#include "system/FreshSwitch.h"
#include "system/SwitchTest.h"

namespace {

const Json edgeRules = Json::parse(R"([
  {"action":"deny","src":"192.0.2.0/24"},
  {"action":"permit","proto":6,"dst":"10.0.0.0/24","dstPort":[8000,8080]},
  {"action":"permit","proto":1,"dst":"10.0.0.0/24"}])");
const Json serverRules =
    Json::parse(R"([{"action":"permit","proto":17,"dst":"2001:db8::/32","dstPort":53}])");

/// What `edge` passes and what it denies, a port range's edges among them: the range checkers
/// that the old entries use are reset at a cold start.
const std::vector<Json> edgePackets = {
    Json::parse(R"({"src":"198.51.100.7","dst":"10.0.0.5","proto":6,"dstPort":8001})"),
    Json::parse(R"({"src":"198.51.100.7","dst":"10.0.0.5","proto":6,"dstPort":22})"),
    Json::parse(R"({"src":"198.51.100.7","dst":"10.0.0.5","proto":6,"dstPort":8081})"),
    Json::parse(R"({"src":"192.0.2.9","dst":"10.0.0.5","proto":1})"),
};
const std::vector<Json> serverPackets = {
    Json::parse(R"({"src":"2001:db8:1::1","dst":"2001:db8::53","proto":17,"dstPort":53})"),
    Json::parse(R"({"src":"2001:db8:1::1","dst":"2001:db8::53","proto":17,"dstPort":123})"),
};

/// The PBR policy "edge" drops 10.66.0.0/16 and sends web traffic to 192.0.2.1.
const Json pbrSetup[] = {
    Json::parse(R"({"op":"nexthop","address":"192.0.2.1","fec":101})"),
    Json::parse(R"({"op":"acl","type":"ipv4","name":"lab",
                    "rules":[{"action":"permit","dst":"10.66.0.0/16"}]})"),
    Json::parse(R"({"op":"acl","type":"ipv4","name":"web",
                    "rules":[{"action":"permit","proto":6,"dstPort":80}]})"),
    Json::parse(R"({"op":"pbrClass","name":"lab","match":[{"type":"ipv4","acl":"lab"}]})"),
    Json::parse(R"({"op":"pbrClass","name":"web","match":[{"type":"ipv4","acl":"web"}]})"),
    Json::parse(R"({"op":"pbrPolicy","name":"edge",
                    "classes":[{"class":"lab","drop":true},{"class":"web","nexthop":"192.0.2.1"}]})"),
};
const std::vector<Json> pbrPackets = {
    Json::parse(R"({"src":"198.51.100.7","dst":"10.66.1.1","proto":17,"dstPort":53})"),
    Json::parse(R"({"src":"198.51.100.7","dst":"10.5.0.1","proto":6,"dstPort":80})"),
    Json::parse(R"({"src":"198.51.100.7","dst":"10.5.0.1","proto":6,"dstPort":22})"),
};

const Json deny = {{"verdict", "deny"}};

struct ColdStart {
  const char* name;
  std::vector<const char*> chips;
  std::function<void(SwitchTest&)> make;
  /// Chip 1 has left, and comes back blank by single steps: it passes what it gets until its
  /// first records close it (`AChipThatComesBackBlankIsClosedByItsFirstRecords`).
  bool returns = false;
};

/// The records after a chip's return by which the last of its probes in, and of those out, is
/// closed; 0 where there are none.
struct Closing {
  U32 in = 0, out = 0;

  bool operator==(const Closing&) const = default;
};
void PrintTo(const Closing& closing, std::ostream* out) {
  *out << "in by " << closing.in << ", out by " << closing.out;
}

/// The same on each family.
struct ReturnWindow {
  Closing arad, jericho;

  const Closing& on(const std::string& family) const { return family == "arad" ? arad : jericho; }
};

const auto byProfile = [](SwitchTest& test) { test.must(R"({"op":"tcamProfile","name":"qos"})"); };

const ColdStart coldStarts[] = {
    {"ByTheResetSwitch",
     {"jericho", "arad"},
     [](SwitchTest& test) {
       test.environmentIs("RESETVORNACLSHADOW", "1");
       test.restart();
       test.environmentIs("RESETVORNACLSHADOW", nullptr);
     }},
    {"ByAProfileOnTwoChips", {"jericho", "arad"}, byProfile},
    {"ByAProfileOnThreeChips", {"jericho", "arad", "jericho"}, byProfile},
    {"ByAnAradThatComesBackBlank",
     {"jericho", "arad"},
     [](SwitchTest& test) { test.must(R"({"op":"chip","index":1,"present":false})"); },
     true},
    {"ByAJerichoThatComesBackBlank",
     {"arad", "jericho"},
     [](SwitchTest& test) { test.must(R"({"op":"chip","index":1,"present":false})"); },
     true},
};

/// Where an ACL is bound, and the ports by which its probes go through there.
struct Place {
  std::string intf, type, dir;
  std::vector<std::string> ports = {};
};

struct Binding {
  const char* name;
  /// The requests before the ACLs are bound.
  std::vector<Json> setup;
  std::vector<Place> places;
  bool routed = false;
  /// Where the packets that the egress probes route out come in.
  std::string from = "";
  /// The records by which a chip that comes back blank is closed. What comes in is closed first,
  /// where anything is: the action words of the ingress system bank's entries that drop (2 records
  /// on an Arad, 1 on a Jericho, which takes those of the egress bank with them), their keys (1),
  /// then a record for each port's in key and each run of blocked VLANs' profiles. Then what goes
  /// out: the egress bank's action words (2 on an Arad), keys (1), and a record for each port's out
  /// key.
  ReturnWindow returnClosedBy = {};
  /// The places bind the PBR policy "edge" instead of ACLs.
  bool pbr = false;
  /// Chip 0 has no PBR policy id left for "edge", which stays bound though refused there.
  bool refusedOnChip0 = false;
};

const Json vlan10 = Json::parse(R"({"op":"vlan","id":10,"members":["Ethernet2","Ethernet9"]})");
const Json routedEthernet3 = Json::parse(R"({"op":"routedPort","intf":"Ethernet3","routed":true})");

// Each interface is on both chips, or has a place on each, so that each start touches it.
const Binding bindings[] = {
    {"PortsIn",
     {},
     {{"Ethernet1", "ipv4", "in"},
      {"Ethernet1", "ipv6", "in"},
      {"Ethernet9", "ipv4", "in"},
      {"Ethernet10", "ipv6", "in"},
      {"Ethernet17", "ipv4", "in"}},
     false,
     "",
     {{5, 0}, {4, 0}}},
    {"PortChannelMembers",
     {Json::parse(
         R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet4","Ethernet12"]})")},
     {{"Port-Channel1", "ipv4", "in", {"Ethernet4", "Ethernet12"}}},
     false,
     "",
     {{4, 0}, {3, 0}}},
    {"PortsOutOnly",
     {},
     {{"Ethernet5", "ipv4", "out"}, {"Ethernet13", "ipv4", "out"}},
     false,
     "",
     {{0, 4}, {0, 3}}},
    {"VlanInterfaceIn",
     {vlan10},
     {{"Vlan10", "ipv4", "in", {"Ethernet2", "Ethernet9"}}},
     true,
     "",
     {{4, 0}, {3, 0}}},
    {"SubInterfacesIn",
     {Json::parse(R"({"op":"subIntf","intf":"Ethernet7.1"})"),
      Json::parse(R"({"op":"subIntf","intf":"Ethernet15.1"})")},
     {{"Ethernet7.1", "ipv4", "in"}, {"Ethernet15.1", "ipv4", "in"}},
     true,
     "",
     {{4, 0}, {3, 0}}},
    {"VlanInterfaceOut",
     {vlan10, routedEthernet3},
     {{"Vlan10", "ipv4", "out", {"Ethernet2", "Ethernet9"}},
      {"Vlan10", "ipv6", "out", {"Ethernet2", "Ethernet9"}}},
     true,
     "Ethernet3",
     {{0, 4}, {0, 3}}},
    {"SubInterfacesOut",
     {Json::parse(R"({"op":"subIntf","intf":"Ethernet7.1"})"),
      Json::parse(R"({"op":"subIntf","intf":"Ethernet15.1"})"), routedEthernet3},
     {{"Ethernet7.1", "ipv4", "out"}, {"Ethernet15.1", "ipv4", "out"}},
     true,
     "Ethernet3",
     {{0, 4}, {0, 3}}},
    {"RoutedInterfacesBothWays",
     {vlan10, Json::parse(R"({"op":"subIntf","intf":"Ethernet7.1"})"),
      Json::parse(R"({"op":"subIntf","intf":"Ethernet15.1"})"), routedEthernet3},
     {{"Vlan10", "ipv4", "in", {"Ethernet2", "Ethernet9"}},
      {"Vlan10", "ipv4", "out", {"Ethernet2", "Ethernet9"}},
      {"Vlan10", "ipv6", "out", {"Ethernet2", "Ethernet9"}},
      {"Vlan10", "ipv6", "in", {"Ethernet2", "Ethernet9"}},
      {"Ethernet7.1", "ipv4", "in"},
      {"Ethernet15.1", "ipv4", "in"},
      {"Ethernet15.1", "ipv6", "in"},
      {"Ethernet7.1", "ipv4", "out"},
      {"Ethernet15.1", "ipv4", "out"},
      {"Ethernet15.1", "ipv6", "out"}},
     true,
     "Ethernet3",
     // The profiles of VLAN 10 and of the sub-interfaces' VLANs take 2 records, and the out keys
     // of Ethernet9 and Ethernet15 2 more.
     {{5, 10}, {4, 7}}},
    // The egress IPv6 ACL of routed ports is selected by each port's VLAN, and its ports are closed
    // by their out-port keys, as ports are.
    {"RoutedPortsOut",
     {routedEthernet3, Json::parse(R"({"op":"routedPort","intf":"Ethernet6","routed":true})"),
      Json::parse(R"({"op":"routedPort","intf":"Ethernet14","routed":true})")},
     {{"Ethernet6", "ipv6", "out"}, {"Ethernet14", "ipv6", "out"}},
     true,
     "Ethernet3",
     {{0, 4}, {0, 3}}},
};

/// Policies that take every PBR policy id of chip 0, on sub-interfaces of its Ethernet1. By their
/// names a fresh start gives them their ids before "edge".
std::vector<Json> fillChip0WithPolicies(std::vector<Json> then) {
  std::vector<Json> requests = {
      Json::parse(R"({"op":"routedPort","intf":"Ethernet1","routed":true})"),
      Json::parse(R"({"op":"nexthop","address":"192.0.2.2","fec":102})"),
      Json::parse(R"({"op":"pbrClass","name":"any","match":[
                                  {"type":"ipv4","rules":[{"action":"permit"}]}]})")};
  for (int n = 1; n <= 31; ++n) {
    const std::string name = Mox::concat("a", n), intf = Mox::concat("Ethernet1.", n);
    requests.push_back({{"op", "subIntf"}, {"intf", intf}});
    requests.push_back({{"op", "pbrPolicy"},
                        {"name", name},
                        {"classes", Json::parse(R"([{"class":"any","nexthop":"192.0.2.2"}])")}});
    requests.push_back({{"op", "pbrBind"}, {"intf", intf}, {"policy", name}});
  }
  requests.insert(requests.end(), then.begin(), then.end());
  return requests;
}

/// An interface whose PBR policy has a drop class is closed by the same means until its policy is
/// in, on each chip apart: one that refuses the policy opens at once, the others wait for it.
const Binding pbrBindings[] = {
    {"PbrDropOnRoutedPorts",
     {Json::parse(R"({"op":"routedPort","intf":"Ethernet1","routed":true})"),
      Json::parse(R"({"op":"routedPort","intf":"Ethernet9","routed":true})")},
     {{"Ethernet1", "pbr", "in"}, {"Ethernet9", "pbr", "in"}},
     true,
     "",
     {{4, 0}, {3, 0}},
     true},
    {"PbrDropOnAPortChannel",
     {Json::parse(
          R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet4","Ethernet12"]})"),
      Json::parse(R"({"op":"routedPort","intf":"Port-Channel1","routed":true})")},
     {{"Port-Channel1", "pbr", "in", {"Ethernet4", "Ethernet12"}}},
     true,
     "",
     {{4, 0}, {3, 0}},
     true},
    {"PbrDropOnSubInterfaces",
     {Json::parse(R"({"op":"subIntf","intf":"Ethernet7.1"})"),
      Json::parse(R"({"op":"subIntf","intf":"Ethernet15.1"})")},
     {{"Ethernet7.1", "pbr", "in"}, {"Ethernet15.1", "pbr", "in"}},
     true,
     "",
     {{4, 0}, {3, 0}},
     true},
    {"PbrDropOnAnSvi",
     {Json::parse(R"({"op":"vlan","id":10,"members":["Ethernet2","Ethernet10"]})")},
     {{"Vlan10", "pbr", "in", {"Ethernet2", "Ethernet10"}}},
     true,
     "",
     {{4, 0}, {3, 0}},
     true},
    {"PbrDropOnAPortChannelRefusedOnAChip",
     fillChip0WithPolicies(
         {Json::parse(
              R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet4","Ethernet12"]})"),
          Json::parse(R"({"op":"routedPort","intf":"Port-Channel1","routed":true})")}),
     {{"Port-Channel1", "pbr", "in", {"Ethernet4", "Ethernet12"}}},
     true,
     "",
     {{4, 0}, {3, 0}},
     true,
     true},
    {"PbrDropOnAnSviRefusedOnAChip",
     fillChip0WithPolicies(
         {Json::parse(R"({"op":"vlan","id":10,"members":["Ethernet2","Ethernet10"]})")}),
     {{"Vlan10", "pbr", "in", {"Ethernet2", "Ethernet10"}}},
     true,
     "",
     {{4, 0}, {3, 0}},
     true,
     true},
};

void PrintTo(const ColdStart& start, std::ostream* out) { *out << start.name; }
void PrintTo(const Binding& binding, std::ostream* out) { *out << binding.name; }

class ColdStartClosedTest : public SwitchTest,
                            public testing::WithParamInterface<std::tuple<ColdStart, Binding>> {
 protected:
  /// A place on a port beyond the switch's is left out.
  std::vector<WatchedPacket> bindAndProbe(const Binding& binding, size_t chips) {
    for (const Json& request : binding.setup) must(request);
    if (binding.pbr) {
      for (const Json& request : pbrSetup) must(request);
    } else {
      acl("ipv4", "edge", edgeRules);
      acl("ipv6", "servers", serverRules);
    }
    std::vector<WatchedPacket> probes;
    for (const Place& place : binding.places) {
      if (place.intf.starts_with("Ethernet") &&
          std::stoul(place.intf.substr(std::strlen("Ethernet"))) > chips * 8) {
        continue;
      }
      if (binding.refusedOnChip0) {
        submit({{"op", "pbrBind"}, {"intf", place.intf}, {"policy", "edge"}});
        settle();
      } else if (binding.pbr) {
        must({{"op", "pbrBind"}, {"intf", place.intf}, {"policy", "edge"}});
      } else {
        bind(place.intf, place.type, place.dir, place.type == "ipv4" ? "edge" : "servers");
      }
      std::vector<std::string> ports = place.ports;
      if (ports.empty()) ports.push_back("");
      const bool in = place.dir == "in";
      for (const std::string& port : ports) {
        for (Json packet : binding.pbr            ? pbrPackets
                           : place.type == "ipv4" ? edgePackets
                                                  : serverPackets) {
          if (binding.routed) packet["routed"] = true;
          Json more = Json::object();
          if (!port.empty()) more[in ? "inPort" : "outPort"] = port;
          probes.push_back({in ? place.intf : binding.from, packet, in ? "" : place.intf, more});
        }
      }
    }
    return probes;
  }

  /// Brings chip 1 back, a record or a turn at a time, and gives what the watch saw until every
  /// probe of the chip has been dropped, with the records by which the last of those in, and of
  /// those out, was. The watch goes on from there.
  std::pair<Json, Closing> watchReturnUntilClosed(const std::vector<WatchedPacket>& probes) {
    submit(R"({"op":"chip","index":1,"present":true})");
    U32 records = 0, seenAt = 0;
    sim().ring().recordHookIs([&](const auto&) { ++records; });
    // Each probe's results, those of one part after another.
    Json seen = Json::array();
    for (size_t i = 0; i < probes.size(); ++i) seen.push_back(Json::array());
    std::vector<U32> closedAt(probes.size());
    bool closed = false;
    while (!closed && step()) {
      if (records == seenAt) continue;
      seenAt = records;
      const Json part = host().submit(R"({"op":"watched"})");
      closed = true;
      for (size_t i = 0; i < probes.size(); ++i) {
        for (const Json& result : part["seen"][i]) {
          if (seen[i].empty() || seen[i].back() != result) seen[i].push_back(result);
        }
        const bool away = std::ranges::any_of(
            seen[i], [](const Json& result) { return result.contains("error"); });
        if (!away) continue;
        if (seen[i].back().value("verdict", "") != "deny") {
          closed = false;
        } else if (!closedAt[i]) {
          closedAt[i] = records;
        }
      }
    }
    sim().ring().recordHookIs({});
    settle();
    EXPECT_TRUE(closed) << "the return took " << records << " records";
    Closing closing;
    for (size_t i = 0; i < probes.size(); ++i) {
      U32& last = probes[i].out.empty() ? closing.in : closing.out;
      last = std::max(last, closedAt[i]);
    }
    return {{{"records", seenAt}, {"seen", seen}}, closing};
  }
};

// Each packet keeps its verdict or is dropped for a while (or has no verdict while its chip is
// away), and ends where it began: none is let through that the ACLs deny. After the start the
// switch is as before, and a plain restart changes nothing.
TEST_P(ColdStartClosedTest, AnInterfaceWithAnAclDropsUntilItsAclIsIn) {
  const auto& [start, binding] = GetParam();
  const History history(*this);
  boot(start.chips);
  const std::vector<WatchedPacket> probes = bindAndProbe(binding, start.chips.size());
  const std::vector<Json> before = results(probes);
  const auto states = statesOf(status());
  watch(probes);
  start.make(*this);
  // A chip that comes back blank passes what it gets until its first records have closed it.
  Json first;
  if (start.returns) {
    Closing closing;
    std::tie(first, closing) = watchReturnUntilClosed(probes);
    EXPECT_EQ(closing, binding.returnClosedBy.on(start.chips[1])) << start.chips[1];
  }
  const Json answer = watched();
  unwatch();
  EXPECT_EQ(results(probes), before);
  EXPECT_EQ(statesOf(status()), states);
  verify();

  size_t closed = 0;
  const auto expectClosedOrAsBefore = [&](const Json& part, bool passesWhenBack) {
    for (size_t i = 0; i < probes.size(); ++i) {
      const Json& seen = part["seen"][i];
      for (size_t k = 0; k < seen.size(); ++k) {
        const Json& result = seen[k];
        // A closed interface drops, whatever its PBR policy would do with the packet.
        const bool drops = result.value("verdict", "") == deny["verdict"];
        closed += result != before[i] && drops;
        const bool justBack = passesWhenBack && k > 0 && seen[k - 1].contains("error");
        EXPECT_TRUE(result == before[i] || drops || result.contains("error") || justBack)
            << "probe " << i << " (" << probes[i].in << " " << probes[i].out << " "
            << probes[i].packet << " " << probes[i].more << ") in " << part["records"]
            << " records: " << seen;
      }
    }
  };
  if (start.returns) expectClosedOrAsBefore(first, true);
  expectClosedOrAsBefore(answer, false);
  for (size_t i = 0; i < probes.size(); ++i) EXPECT_EQ(answer["seen"][i].back(), before[i]) << i;
  EXPECT_GT(closed, 0u) << "no probe was dropped for a while: the start left the chips untouched";

  restart();
  EXPECT_EQ(results(probes), before);
  EXPECT_EQ(statesOf(status()), states);
  if (start.returns) {
    std::vector<Probe> asProbes;
    for (const WatchedPacket& probe : probes) {
      asProbes.push_back({.in = probe.in,
                          .inPort = probe.more.value("inPort", ""),
                          .out = probe.out,
                          .outPort = probe.more.value("outPort", ""),
                          .packet = probe.packet});
    }
    expectAsAfreshNowAndAfterPlainRestarts(*this, history, asProbes,
                                           std::string("returned-") + binding.name);
  }
}

// A blank chip passes everything until its ports are closed, so its first records put there the
// entries that drop what a closed port carries, and those of blocked VLANs beside them, then the
// ports' keys, what comes in before what goes out. A record copies a run of places, across those
// that hold nothing: on an Arad the action words of the ingress system bank's entries take 2
// records, their keys 1 and the port's in key 1, then the same for the egress bank and the out key;
// on a Jericho one record takes the action words of both banks. Its system ACEs and the rest
// follow.
TEST_F(ColdStartClosedTest, AChipThatComesBackBlankIsClosedByItsFirstRecords) {
  struct Case {
    std::vector<const char*> chips;
    /// The records by which what comes in, and what goes out, is closed.
    U32 inClosedBy, outClosedBy;
  };
  for (const Case& one : {Case{{"jericho", "arad"}, 4, 8}, Case{{"arad", "jericho"}, 3, 5}}) {
    SCOPED_TRACE(one.chips[1]);
    wipe();
    boot(one.chips);
    acl("ipv4", "edge", edgeRules);
    bind("Ethernet9", "ipv4", "in", "edge");
    bind("Ethernet10", "ipv4", "out", "edge");
    const WatchedPacket in{"Ethernet9", edgePackets[1]}, out{"", edgePackets[1], "Ethernet10"};
    must(R"({"op":"chip","index":1,"present":false})");
    submit(R"({"op":"chip","index":1,"present":true})");
    U32 records = 0, inOpen = 0, outOpen = 0;
    sim().ring().recordHookIs([&](const auto&) { ++records; });
    while (step()) {
      if (lookup(in.in, in.packet)["verdict"] != "deny") inOpen = records;
      if (lookup(out.in, out.packet, out.out)["verdict"] != "deny") outOpen = records;
    }
    settle();
    sim().ring().recordHookIs({});
    EXPECT_EQ(inOpen + 1, one.inClosedBy) << "of " << records << " records";
    EXPECT_EQ(outOpen + 1, one.outClosedBy) << "of " << records << " records";
    EXPECT_GT(records, 100u);
    EXPECT_EQ(lookup(in.in, in.packet)["verdict"], "deny");
    EXPECT_EQ(lookup(in.in, edgePackets[0])["verdict"], "permit");
    EXPECT_EQ(lookup(out.in, edgePackets[0], out.out)["verdict"], "permit");
    verify();
  }
}

// An interface selected by its VLAN waits on a chip that comes back blank for the ACL that it is
// bound to then. One that waited already on the other chip, which came back while this one was
// away, and that was bound to another ACL meanwhile, opens once that one is in.
TEST_F(ColdStartClosedTest, AnInterfaceReboundWhileItsChipIsAwayOpensOnItsNewAcl) {
  struct Case {
    const char* name;
    std::vector<Json> setup;
    std::string intf;
    std::string inPort;
    /// Whether the other chip leaves and comes back while this one is away.
    bool otherReturns;
  };
  const Json subIntf = Json::parse(R"({"op":"subIntf","intf":"Ethernet10.1"})");
  const Json vlan20 = Json::parse(R"({"op":"vlan","id":20,"members":["Ethernet10"]})");
  const Case cases[] = {
      {"subInterface", {subIntf}, "Ethernet10.1", "Ethernet10", true},
      {"vlanInterface", {vlan20}, "Vlan20", "Ethernet10", true},
      {"subInterfaceAlone", {subIntf}, "Ethernet10.1", "Ethernet10", false},
  };
  const Json first = Json::parse(R"([{"action":"deny","dst":"10.1.3.0/24"},{"action":"permit"}])");
  const Json second = Json::parse(R"([{"action":"deny","dst":"10.1.4.0/24"},{"action":"permit"}])");
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    wipe();
    const History history(*this);
    boot({"jericho", "jericho"});
    for (const Json& request : one.setup) must(request);
    acl("ipv4", "first", first);
    acl("ipv4", "second", second);
    bind(one.intf, "ipv4", "in", "first");
    must(R"({"op":"chip","index":1,"present":false})");
    if (one.otherReturns) {
      must(R"({"op":"chip","index":0,"present":false})");
      must(R"({"op":"chip","index":0,"present":true})");
    }
    bind(one.intf, "ipv4", "in", "second");
    must(R"({"op":"chip","index":1,"present":true})");
    std::vector<Probe> probes;
    for (const char* dst : {"10.1.1.1", "10.1.3.1", "10.1.4.1"}) {
      probes.push_back({.in = one.intf,
                        .inPort = one.inPort,
                        .packet = {{"src", "192.0.2.9"}, {"dst", dst}, {"routed", true}}});
    }
    const std::vector<std::string> verdicts = {"permit", "permit", "deny"};
    for (size_t i = 0; i < probes.size(); ++i) {
      EXPECT_EQ(probeRequest(probes[i].request()).dropped, verdicts[i] == "deny")
          << probes[i].request();
    }
    expectAsAfreshNowAndAfterPlainRestarts(*this, history, probes, one.name);
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, ColdStartClosedTest,
                         testing::Combine(testing::ValuesIn(coldStarts),
                                          testing::ValuesIn(bindings)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });
INSTANTIATE_TEST_SUITE_P(PbrStarts, ColdStartClosedTest,
                         testing::Combine(testing::ValuesIn(coldStarts),
                                          testing::ValuesIn(pbrBindings)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
