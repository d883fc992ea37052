// A port that has a QoS map of its own is marked by it alone, though an interface above it (its
// VLAN interface, its sub-interface, the VLAN interface of its port-channel) has a map too,
// whichever of the two was bound first; the map above marks the ports that have none. Each case is
// held in both orders against a fresh start, across a warm restart and two plain ones after it.

#include "system/FreshSwitch.h"
#include "system/Markings.h"
#include "system/QosTest.h"

namespace {

constexpr int unmarked = QosTest::unmarked;
/// What the map above, `pv`, marks its ACL's traffic with, and (where a case gives it one) the
/// rest.
constexpr int pvDscp = 14, pvDefault = 15;
/// The same for the port's own map, `pp`.
constexpr int ppDscp = 32, ppDefault = 33;

/// Where packets come in: the interface and the port.
struct Site {
  const char* in;
  const char* inPort = "";
};

struct Case {
  const char* name;
  /// After the ACLs and the maps `pv` and `pp`, which a case may replace.
  std::vector<Json> setup;
  /// The bindings of the ports' own maps, and those of the maps of the interfaces above them.
  std::vector<Json> own, above;
  std::vector<Site> sites;
  std::vector<const char*> packets;
  /// The dscp of each packet at each site, by site: with the ports' own maps, and without them.
  std::vector<int> expected, withoutOwn;
};

Json request(const char* op, const char* intf, const Json& members = {}) {
  Json one = {{"op", op}, {"intf", intf}};
  if (!members.is_null()) one["members"] = members;
  return one;
}

Json vlanOf(const Json& members) { return {{"op", "vlan"}, {"id", 20}, {"members", members}}; }

Json classOf(const char* type, const char* acl, U32 dscp) {
  return {{"name", Mox::concat(acl, type)}, {"type", type}, {"acl", acl}, {"dscp", dscp}};
}

/// A map whose IPv4 class marks, and whose class-default marks the rest.
Json withDefault(const char* name, const char* acl, U32 dscp, U32 otherwise) {
  Json map = QosTest::policyRequest(name, {classOf("ipv4", acl, dscp)});
  map["default"] = {{"dscp", otherwise}};
  return map;
}

constexpr auto toA = R"({"dst":"10.2.0.1"})";
constexpr auto toB = R"({"dst":"10.4.0.1"})";
constexpr auto toA6 = R"({"dst":"2001:db8:2::1"})";
constexpr auto toB6 = R"({"dst":"2001:db8:4::1"})";
constexpr auto toC = R"({"dst":"10.9.0.1"})";
constexpr auto toC6 = R"({"dst":"2001:db8:9::1"})";
constexpr auto nonIp = QosTest::nonIp;
const std::vector<const char*> bothFamilies = {toA, toB, toA6, toB6};
const std::vector<const char*> withDefaults = {toA, toB, toC, toC6, nonIp};

// `pv` marks 10.2 (and 2001:db8:2::), `pp` 10.4 (and 2001:db8:4::). IPv6 maps
// selected by a policy id have a database of their own, searched after the ports' maps: the map
// above marks what the port's leaves unmarked.
const std::vector<int> byOwn = {unmarked, ppDscp, pvDscp, ppDscp};
const std::vector<int> byAbove = {pvDscp, unmarked, pvDscp, unmarked};
// The port's own traffic, which no map above it sees.
const std::vector<int> byOwnOnly = {unmarked, ppDscp, unmarked, ppDscp};
const std::vector<int> byNone = {unmarked, unmarked, unmarked, unmarked};
// The same for `withDefaults`, where the maps have a class-default: the map above leaves non-IP
// traffic unmarked.
const std::vector<int> byOwnDefault = {ppDefault, ppDscp, ppDefault, ppDefault, ppDefault};
const std::vector<int> byAboveDefault = {pvDscp, pvDefault, pvDefault, pvDefault, unmarked};
const std::vector<int> byNoDefault = {unmarked, unmarked, unmarked, unmarked, unmarked};

std::vector<int> joined(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const Case cases[] = {
    {.name = "Vlan",
     .setup = {vlanOf({"Ethernet1", "Ethernet2"})},
     .own = {QosTest::applyRequest("Ethernet1", "pp")},
     .above = {QosTest::applyRequest("Vlan20", "pv")},
     .sites = {{"Vlan20", "Ethernet1"}, {"Vlan20", "Ethernet2"}},
     .packets = bothFamilies,
     .expected = joined({byOwn, byAbove}),
     .withoutOwn = joined({byAbove, byAbove})},
    // A sub-interface's map and its parent port's share the IPv4 database, as a VLAN
    // interface's does.
    {.name = "SubInterface",
     .setup = {request("subIntf", "Ethernet1.10"), request("subIntf", "Ethernet2.10")},
     .own = {QosTest::applyRequest("Ethernet1", "pp")},
     .above = {QosTest::applyRequest("Ethernet1.10", "pv"),
               QosTest::applyRequest("Ethernet2.10", "pv")},
     .sites = {{"Ethernet1.10"}, {"Ethernet2.10"}, {"Ethernet1"}},
     .packets = bothFamilies,
     .expected = joined({byOwn, byAbove, byOwnOnly}),
     .withoutOwn = joined({byAbove, byAbove, byNone})},
    // A port-channel's map is its members' own.
    {.name = "PortChannelInAVlan",
     .setup = {request("portChannel", "Port-Channel1", {"Ethernet1", "Ethernet2"}),
               vlanOf({"Port-Channel1", "Ethernet3"})},
     .own = {QosTest::applyRequest("Port-Channel1", "pp")},
     .above = {QosTest::applyRequest("Vlan20", "pv")},
     .sites = {{"Vlan20", "Ethernet1"}, {"Vlan20", "Ethernet2"}, {"Vlan20", "Ethernet3"}},
     .packets = bothFamilies,
     .expected = joined({byOwn, byOwn, byAbove}),
     .withoutOwn = joined({byAbove, byAbove, byAbove})},
    // On the `qos` profile class-default reaches IPv6 and non-IP traffic through the maps' MAC
    // entries, which share a database too.
    {.name = "ClassDefaultOnTheQosProfile",
     .setup = {Json::parse(R"({"op":"tcamProfile","name":"qos"})"),
               withDefault("pv", "a", pvDscp, pvDefault), withDefault("pp", "b", ppDscp, ppDefault),
               vlanOf({"Ethernet1", "Ethernet2"})},
     .own = {QosTest::applyRequest("Ethernet1", "pp")},
     .above = {QosTest::applyRequest("Vlan20", "pv")},
     .sites = {{"Vlan20", "Ethernet1"}, {"Vlan20", "Ethernet2"}},
     .packets = withDefaults,
     .expected = joined({byOwnDefault, byAboveDefault}),
     .withoutOwn = joined({byAboveDefault, byAboveDefault})},
    {.name = "SubInterfaceClassDefaultOnTheQosProfile",
     .setup = {Json::parse(R"({"op":"tcamProfile","name":"qos"})"),
               withDefault("pv", "a", pvDscp, pvDefault), withDefault("pp", "b", ppDscp, ppDefault),
               request("subIntf", "Ethernet1.10"), request("subIntf", "Ethernet2.10")},
     .own = {QosTest::applyRequest("Ethernet1", "pp")},
     .above = {QosTest::applyRequest("Ethernet1.10", "pv"),
               QosTest::applyRequest("Ethernet2.10", "pv")},
     .sites = {{"Ethernet1.10"}, {"Ethernet2.10"}, {"Ethernet1"}},
     .packets = withDefaults,
     .expected = joined({byOwnDefault, byAboveDefault, byOwnDefault}),
     .withoutOwn = joined({byAboveDefault, byAboveDefault, byNoDefault})},
};

struct Param {
  const Case* what;
  bool ownFirst;
};

class QosPrecedenceTest : public QosTest, public testing::WithParamInterface<Param> {
 protected:
  const Case& which() const { return *GetParam().what; }

  std::vector<Probe> probes() const {
    std::vector<Probe> all;
    for (const Site& site : which().sites) {
      for (const char* packet : which().packets) {
        all.push_back({.in = site.in, .inPort = site.inPort, .packet = Json::parse(packet)});
      }
    }
    return all;
  }

  std::vector<int> markings() { return markingsOf(*this, probes()); }
};

TEST_P(QosPrecedenceTest, APortsOwnMapMarksItWhateverTheOrderAndTheRestarts) {
  const Case& one = which();
  const std::string name = Mox::concat(one.name, GetParam().ownFirst ? "-ownFirst" : "-aboveFirst");
  History history(*this);
  boot({"arad"});
  acl("ipv4", "a", R"([{"action":"permit","dst":"10.2.0.0/16"}])");
  acl("ipv4", "b", R"([{"action":"permit","dst":"10.4.0.0/16"}])");
  acl("ipv6", "a", R"([{"action":"permit","dst":"2001:db8:2::/48"}])");
  acl("ipv6", "b", R"([{"action":"permit","dst":"2001:db8:4::/48"}])");
  policy("pv", {classOf("ipv4", "a", pvDscp), classOf("ipv6", "a", pvDscp)});
  policy("pp", {classOf("ipv4", "b", ppDscp), classOf("ipv6", "b", ppDscp)});
  for (const Json& step : one.setup) must(step);
  const auto& first = GetParam().ownFirst ? one.own : one.above;
  const auto& second = GetParam().ownFirst ? one.above : one.own;
  for (const auto* binds : {&first, &second}) {
    for (const Json& bind : *binds) must(bind);
  }

  EXPECT_EQ(markings(), one.expected);
  expectSameAsAfresh(*this, history, probes(), Mox::concat("qos-precedence-", name));
  for (const char* restart : {"warm", "second", "third"}) {
    SCOPED_TRACE(Mox::concat("after the ", restart, " restart"));
    this->restart();
    EXPECT_EQ(markings(), one.expected);
    EXPECT_EQ(stateOf("pv"), "installed");
    EXPECT_EQ(stateOf("pp"), "installed");
  }
  expectSameAsAfresh(*this, history, probes(), Mox::concat("qos-precedence-restarted-", name));

  // Without their own maps the ports are those of the maps above again.
  for (const Json& bind : one.own) apply(bind["intf"], "");
  EXPECT_EQ(markings(), one.withoutOwn);
  expectSameAsAfresh(*this, history, probes(), Mox::concat("qos-precedence-unbound-", name));
  verify();
}

std::vector<Param> params() {
  std::vector<Param> all;
  for (const Case& one : cases) {
    for (bool ownFirst : {false, true}) all.push_back({&one, ownFirst});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Binds, QosPrecedenceTest, testing::ValuesIn(params()),
                         [](const auto& info) {
                           return Mox::concat(info.param.what->name,
                                              info.param.ownFirst ? "OwnFirst" : "AboveFirst");
                         });

}  // namespace
