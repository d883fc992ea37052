// Edits watched from inside (`watch`, docs/host.md): every probe is judged from chip memory after
// every write that reaches it, and must go from its old result to its new one with nothing between
// and no way back (docs/architecture.md, "Editing an ACL"). On the code before these edits every
// case but the bind to another ACL failed: each was blocked, and the refused ones and the egress
// ACLs of VLAN interfaces let through what both versions deny.

#include <optional>

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "agent/VornAclAgent.h"
#include "agent/VornAclAgentSm.h"
#include "common/AradAclCommonData.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entrymgr/EntryRequest.h"
#include "qos/HeldPolicyIdEntries.h"
#include "system/CaseNames.h"
#include "system/FreshSwitch.h"
#include "system/SwitchTest.h"

namespace {

const Json edge = Json::parse(R"([
  {"action":"deny","src":"192.0.2.0/24"},
  {"action":"permit","proto":6,"dst":"10.0.0.0/24","dstPort":[8000,8080]},
  {"action":"permit","proto":1,"dst":"10.0.0.0/24"}])");

/// The same ACL edited to five rules: another subnet denied, SSH allowed, one port range narrowed.
const Json edgeEdited = Json::parse(R"([
  {"action":"deny","src":"192.0.2.0/24"},
  {"action":"deny","src":"198.51.100.128/25"},
  {"action":"permit","proto":6,"dst":"10.0.0.0/24","dstPort":[8000,8040]},
  {"action":"permit","proto":6,"dst":"10.0.0.0/24","dstPort":22},
  {"action":"permit","proto":1,"dst":"10.0.0.0/24"}])");

/// The packets of every scenario, in IPv4.
std::vector<Json> ipv4Packets() {
  std::vector<Json> packets;
  for (const char* src : {"198.51.100.7", "198.51.100.200", "192.0.2.9"}) {
    for (const auto& [proto, port] : std::vector<std::pair<int, int>>{
             {6, 8001}, {6, 8060}, {6, 22}, {6, 80}, {17, 8001}, {1, -1}}) {
      Json packet = {{"src", src}, {"dst", "10.0.0.5"}, {"proto", proto}};
      if (port >= 0) packet["dstPort"] = port;
      packets.push_back(packet);
    }
  }
  packets.push_back(
      Json::parse(R"({"src":"198.51.100.7","dst":"10.9.0.5","proto":6,"dstPort":8001})"));
  packets.push_back(Json::parse(R"({"src":"198.51.100.7","dst":"10.9.0.5","proto":1})"));
  return packets;
}

// IPv6 and MAC versions of the same pair.
const Json edge6 = Json::parse(R"([
  {"action":"deny","src":"2001:db8:bad::/48"},
  {"action":"permit","proto":6,"dst":"2001:db8::/64","dstPort":[8000,8080]},
  {"action":"permit","proto":58,"dst":"2001:db8::/64"}])");
const Json edge6Edited = Json::parse(R"([
  {"action":"deny","src":"2001:db8:bad::/48"},
  {"action":"deny","src":"2001:db8:1:8000::/49"},
  {"action":"permit","proto":6,"dst":"2001:db8::/64","dstPort":[8000,8040]},
  {"action":"permit","proto":6,"dst":"2001:db8::/64","dstPort":22},
  {"action":"permit","proto":58,"dst":"2001:db8::/64"}])");
const Json edgeMac = Json::parse(R"([
  {"action":"deny","srcMac":"02:00:00:00:0b:ad"},
  {"action":"permit","etherType":"0x0800"},
  {"action":"permit","etherType":"0x88cc"}])");
const Json edgeMacEdited = Json::parse(R"([
  {"action":"deny","srcMac":"02:00:00:00:0b:ad"},
  {"action":"deny","srcMac":"02:00:00:00:0c:01"},
  {"action":"permit","etherType":"0x0800"},
  {"action":"permit","etherType":"0x86dd"}])");

std::vector<Json> packetsOf(const std::string& type) {
  if (type == "ipv4") return ipv4Packets();
  std::vector<Json> packets;
  if (type == "ipv6") {
    for (const char* src : {"2001:db8:1::7", "2001:db8:1:8000::7", "2001:db8:bad::9"}) {
      for (const auto& [proto, port] : std::vector<std::pair<int, int>>{
               {6, 8001}, {6, 8060}, {6, 22}, {6, 80}, {17, 8001}, {58, -1}}) {
        Json packet = {{"src", src}, {"dst", "2001:db8::5"}, {"proto", proto}};
        if (port >= 0) packet["dstPort"] = port;
        packets.push_back(packet);
      }
    }
    return packets;
  }
  for (const char* srcMac : {"02:00:00:00:00:01", "02:00:00:00:0b:ad", "02:00:00:00:0c:01"}) {
    for (const char* etherType : {"0x0800", "0x86dd", "0x88cc", "0x8100"}) {
      packets.push_back({{"srcMac", srcMac}, {"etherType", etherType}});
    }
  }
  return packets;
}

class EditWatchTest : public SwitchTest {
 protected:
  std::vector<WatchedPacket> probesIn(const std::string& in) {
    std::vector<WatchedPacket> probes;
    for (const Json& packet : ipv4Packets()) probes.push_back({in, packet});
    return probes;
  }

  /// Through a change that is refused, and that the host takes back: no probe's result moves.
  void expectUntouched(const std::vector<WatchedPacket>& probes, const Json& request,
                       const std::string& error) {
    const Json answer =
        expectStraight(probes, [&] { EXPECT_THAT(refusal(request), testing::HasSubstr(error)); });
    for (const Json& seen : answer["seen"]) EXPECT_EQ(seen.size(), 1u) << seen.dump();
  }
};

TEST_F(EditWatchTest, AnEditThatFitsIsHitless) {
  boot({"jericho", "arad"});
  acl("ipv4", "edge", edge);
  bind("Ethernet1", "ipv4", "in", "edge");
  expectStraight(probesIn("Ethernet1"), [&] { acl("ipv4", "edge", edgeEdited); });
  verify();
}

TEST_F(EditWatchTest, AnEditThatTheProfileRefusesTouchesNothing) {
  boot({"jericho", "arad"});
  must(R"({"op":"tcamProfile","name":"tc-counters"})");
  acl("ipv4", "edge", edge);
  bind("Ethernet1", "ipv4", "in", "edge");
  Json refused = edge;
  refused.push_back(Json::parse(R"({"action":"permit","ipLen":[0,1500]})"));
  expectUntouched(
      probesIn("Ethernet1"), aclRequest("ipv4", "edge", refused),
      "ACL edge on Ethernet1: an IP length, which the tc-counters profile cannot match");
  // The next edit that the agent takes is written as any other.
  expectStraight(probesIn("Ethernet1"), [&] { acl("ipv4", "edge", edgeEdited); });
  EXPECT_EQ(status()["bindings"][0]["state"], "installed");
  verify();
}

// The keys of a VLAN's own IPv6 ACL have no room for the DSCP, which the back end finds only as it
// builds the rule.
TEST_F(EditWatchTest, AnEditWhoseRuleTheKeyCannotHoldTouchesNothing) {
  boot({"jericho", "arad"});
  vlan(10, {"Ethernet2", "Ethernet9"});
  acl("ipv6", "edge", edge6);
  bind("Vlan10", "ipv6", "in", "edge");
  std::vector<WatchedPacket> probes;
  for (const char* port : {"Ethernet2", "Ethernet9"}) {
    for (Json packet : packetsOf("ipv6")) {
      packet["routed"] = true;
      probes.push_back({"Vlan10", packet, "", {{"inPort", port}}});
    }
  }
  Json refused = edge6;
  refused.push_back(Json::parse(R"({"action":"permit","dscp":10})"));
  expectUntouched(probes, aclRequest("ipv6", "edge", refused), "ACL edge on Vlan10: unsupported");
  expectStraight(probes, [&] { acl("ipv6", "edge", edge6Edited); });
  EXPECT_EQ(status()["bindings"][0]["state"], "installed");
  verify();
}

TEST_F(EditWatchTest, AVlanInterfacesEgressAclIsEditedHitlessly) {
  boot({"jericho", "arad"});
  vlan(10, {"Ethernet2", "Ethernet9"});
  must(R"({"op":"routedPort","intf":"Ethernet3","routed":true})");
  acl("ipv4", "edge", edge);
  bind("Vlan10", "ipv4", "out", "edge");
  std::vector<WatchedPacket> probes;
  for (const char* port : {"Ethernet2", "Ethernet9"}) {
    for (Json packet : ipv4Packets()) {
      packet["routed"] = true;
      probes.push_back({"Ethernet3", packet, "Vlan10", {{"outPort", port}}});
    }
  }
  expectStraight(probes, [&] { acl("ipv4", "edge", edgeEdited); });
  verify();
}

/// Where an ACL is bound, and where its probes come in and go out.
struct Place {
  std::string intf, dir;
  /// The ports by which the probes go through the interface; none for the interface itself.
  std::vector<std::string> ports;
};

struct EditCase {
  const char* name;
  const char* type;
  /// The requests before the ACL is bound.
  std::vector<Json> setup;
  std::vector<Place> places;
  /// Probes that are routed.
  bool routed = false;
  /// In place of an edit, the places are bound to "other", which holds the edited rules.
  bool rebind = false;
  /// Both versions count their rules.
  bool counted = false;
};

Json rulesOf(const std::string& type, bool edited) {
  if (type == "ipv6") return edited ? edge6Edited : edge6;
  if (type == "mac") return edited ? edgeMacEdited : edgeMac;
  return edited ? edgeEdited : edge;
}

const Json routedEthernet3 = Json::parse(R"({"op":"routedPort","intf":"Ethernet3","routed":true})");
const Json routedEthernet6 = Json::parse(R"({"op":"routedPort","intf":"Ethernet6","routed":true})");
const Json routedEthernet14 =
    Json::parse(R"({"op":"routedPort","intf":"Ethernet14","routed":true})");
const Json vlan10 = Json::parse(R"({"op":"vlan","id":10,"members":["Ethernet2","Ethernet9"]})");
const Json portChannel = Json::parse(
    R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet4","Ethernet12"]})");
const Json subIntf = Json::parse(R"({"op":"subIntf","intf":"Ethernet7.1"})");
const Json subIntfOnTheArad = Json::parse(R"({"op":"subIntf","intf":"Ethernet15.1"})");
const Json ipv4Sharing = Json::parse(R"({"op":"aclOptions","egressIpv4Sharing":true})");
const Json ipv6Sharing = Json::parse(R"({"op":"aclOptions","egressIpv6Sharing":true})");

const EditCase editCases[] = {
    {"portIn", "ipv4", {}, {{"Ethernet1", "in"}}},
    {"portOut", "ipv4", {}, {{"Ethernet1", "out"}}},
    {"sharedByMany", "ipv4", {}, {{"Ethernet1", "in"}, {"Ethernet2", "in"}, {"Ethernet10", "in"}}},
    {"portChannelIn",
     "ipv4",
     {portChannel},
     {{"Port-Channel1", "in", {"Ethernet4", "Ethernet12"}}}},
    {"vlanIntfIn", "ipv4", {vlan10}, {{"Vlan10", "in", {"Ethernet2", "Ethernet9"}}}, true},
    {"vlanIntfOut",
     "ipv4",
     {vlan10, routedEthernet3},
     {{"Vlan10", "out", {"Ethernet2", "Ethernet9"}}},
     true},
    {"sharedVlanIntfOut",
     "ipv4",
     {ipv4Sharing, vlan10, routedEthernet3},
     {{"Vlan10", "out", {"Ethernet2", "Ethernet9"}}},
     true},
    {"subIntfIn", "ipv4", {subIntf}, {{"Ethernet7.1", "in"}}, true},
    // Sub-interfaces on both chips share the egress ACL.
    {"subIntfsOut",
     "ipv4",
     {subIntf, subIntfOnTheArad, routedEthernet3},
     {{"Ethernet7.1", "out"}, {"Ethernet15.1", "out"}},
     true},
    // The same under egress IPv4 sharing: their VLANs select one copy on each chip by its label.
    {"sharedSubIntfsOut",
     "ipv4",
     {ipv4Sharing, subIntf, subIntfOnTheArad, routedEthernet3},
     {{"Ethernet7.1", "out"}, {"Ethernet15.1", "out"}},
     true},
    {"ipv6PortIn", "ipv6", {}, {{"Ethernet1", "in"}, {"Ethernet9", "in"}}},
    {"ipv6RoutedPortOut", "ipv6", {routedEthernet6}, {{"Ethernet6", "out"}}, true},
    {"ipv6RoutedPortsOut",
     "ipv6",
     {routedEthernet6, routedEthernet14},
     {{"Ethernet6", "out"}, {"Ethernet14", "out"}},
     true},
    {"ipv6RoutedPortOutToAnother", "ipv6", {routedEthernet6}, {{"Ethernet6", "out"}}, true, true},
    {"ipv6VlanIntfIn", "ipv6", {vlan10}, {{"Vlan10", "in", {"Ethernet2", "Ethernet9"}}}, true},
    {"ipv6VlanIntfOut",
     "ipv6",
     {vlan10, routedEthernet3},
     {{"Vlan10", "out", {"Ethernet2", "Ethernet9"}}},
     true},
    {"ipv6SubIntfsOut",
     "ipv6",
     {subIntf, subIntfOnTheArad, routedEthernet3},
     {{"Ethernet7.1", "out"}, {"Ethernet15.1", "out"}},
     true},
    // The same under egress IPv6 sharing.
    {"ipv6SharedSubIntfsOut",
     "ipv6",
     {ipv6Sharing, subIntf, subIntfOnTheArad, routedEthernet3},
     {{"Ethernet7.1", "out"}, {"Ethernet15.1", "out"}},
     true},
    {"macPortIn", "mac", {}, {{"Ethernet1", "in"}, {"Ethernet9", "in"}}},
    {"bindToAnother", "ipv4", {}, {{"Ethernet1", "in"}, {"Ethernet9", "in"}}, false, true},
    {.name = "countedPortOut",
     .type = "ipv4",
     .places = {{"Ethernet1", "out"}, {"Ethernet9", "out"}},
     .counted = true},
    {.name = "countedVlanIntfOut",
     .type = "ipv4",
     .setup = {vlan10, routedEthernet3},
     .places = {{"Vlan10", "out", {"Ethernet2", "Ethernet9"}}},
     .routed = true,
     .counted = true},
};

void PrintTo(const EditCase& edit, std::ostream* out) { *out << edit.name; }

class EditCaseTest : public EditWatchTest, public testing::WithParamInterface<EditCase> {
 protected:
  /// Sets the switch up with the ACL bound at every place, and returns the probes.
  std::vector<WatchedPacket> configure() {
    const EditCase& edit = GetParam();
    boot({"jericho", "arad"});
    for (const Json& request : edit.setup) must(request);
    must(aclOf(edit.type, "edge", false));
    if (edit.rebind) must(aclOf(edit.type, "other", true));
    std::vector<WatchedPacket> probes;
    for (const Place& place : edit.places) {
      bind(place.intf, edit.type, place.dir, "edge");
      std::vector<std::string> ports = place.ports;
      if (ports.empty()) ports.push_back("");
      for (const std::string& port : ports) {
        for (Json packet : packetsOf(edit.type)) {
          if (edit.routed) packet["routed"] = true;
          Json more = Json::object();
          const bool in = place.dir == "in";
          if (!port.empty()) more[in ? "inPort" : "outPort"] = port;
          probes.push_back({in            ? place.intf
                            : edit.routed ? "Ethernet3"
                                          : "",
                            packet, in ? "" : place.intf, more});
        }
      }
    }
    return probes;
  }

  static Json aclOf(const std::string& type, const std::string& name, bool edited) {
    Json request = aclRequest(type, name, rulesOf(type, edited));
    if (GetParam().counted) request["counters"] = true;
    return request;
  }

  /// The edit, or the bind to the other ACL.
  void change() {
    const EditCase& edit = GetParam();
    if (!edit.rebind) {
      must(aclOf(edit.type, "edge", true));
      return;
    }
    for (const Place& place : edit.places) bind(place.intf, edit.type, place.dir, "other");
  }

  /// The change, or with `back` its undoing, without waiting for the switch to settle.
  void submitChange(bool back) {
    const EditCase& edit = GetParam();
    if (!edit.rebind) {
      submit(aclOf(edit.type, "edge", !back));
      return;
    }
    for (const Place& place : edit.places) {
      submit(bindRequest(place.intf, edit.type, place.dir, back ? "edge" : "other"));
    }
  }

  static void expectSomeProbeChanged(const Json& answer) {
    size_t changed = 0;
    for (const Json& seen : answer["seen"]) changed += seen.size() > 1;
    EXPECT_GT(changed, 0u) << "the edit changes no probe's result";
  }

  /// The change made while the agent is down, for `seconds`, and the warm start that follows;
  /// then a plain restart, which changes nothing. Both end as a fresh start.
  void changeWhileDown(double seconds) {
    History history(*this);
    const std::vector<WatchedPacket> probes = configure();
    const auto changeAndRestart = [&] {
      killAgent();
      change();
      if (seconds) must(Json{{"op", "advance"}, {"seconds", seconds}});
      restart();
    };
    expectSomeProbeChanged(expectStraight(probes, changeAndRestart));
    EXPECT_EQ(status()["start"], "warm");
    const std::vector<Probe> fresh = probesOf(probes);
    const std::string name = Mox::concat("edit-down-", GetParam().name);
    std::vector<Json> counts;
    if (GetParam().counted) {
      counts.push_back({{"op", "counters"}, {"type", GetParam().type}, {"name", "edge"}});
    }
    expectSameAsAfresh(*this, history, fresh, name, counts);
    const auto states = statesOf(status());
    expectStraight(probes, [&] { restart(); });
    EXPECT_EQ(statesOf(status()), states);
    expectSameAsAfresh(*this, history, fresh, name + "-again", counts);
    verify();
  }
};

TEST_P(EditCaseTest, EveryProbeGoesFromItsOldResultToItsNewOne) {
  const std::vector<WatchedPacket> probes = configure();
  expectSomeProbeChanged(expectStraight(probes, [&] { change(); }));
  verify();
}

// The change undone at each step of its writing, the ring's records still queued: the version in
// between leaves the shadow only once the ring has copied it, or the chip would meet its keys
// without their actions and pass what every version denies.
TEST_P(EditCaseTest, AChangeUndoneWhileItIsWrittenGoesOnlyBetweenTheTwo) {
  if (GetParam().rebind && GetParam().routed) {
    GTEST_SKIP() << "left (README): a routed port bound to another egress IPv6 ACL and bound back "
                    "before it selects the other's id is blocked and bound to its ACL anew, whose "
                    "id it then selects while the ring still writes that ACL's new entries";
  }
  const std::vector<WatchedPacket> probes = configure();
  expectUndoneAtEachStep(
      probes, [&] { configure(); }, [&] { submitChange(false); }, [&] { submitChange(true); });
}

// The restored version filters until the new one is written beside it, as in an edit made with
// the agent up.
TEST_P(EditCaseTest, AnEditWhileTheAgentIsDownGoesFromOldToNewAtTheWarmStart) {
  changeWhileDown(0);
}

TEST_P(EditCaseTest, AnEditWhileTheAgentIsDownAWhileGoesFromOldToNewAtTheWarmStart) {
  changeWhileDown(60);
}

INSTANTIATE_TEST_SUITE_P(Of, EditCaseTest, testing::ValuesIn(editCases),
                         [](const auto& info) { return std::string(info.param.name); });

class RebindUndoneRestartTest : public EditCaseTest {};

// The agent dies while the entries of the ACL that the ports left and came back from still wait
// for the ring, at each step of its writing: the warm start finds them in the shadow under the
// number that no port selects, and ends as a fresh start.
TEST_P(RebindUndoneRestartTest, ARestartWhileTheEntriesLeftWaitForTheRingEndsAsAFreshStart) {
  configure();
  submitChange(false);
  const U32 steps = stepsToSettle();
  for (U32 records = 1; records < steps; ++records) {
    SCOPED_TRACE(Mox::concat("undone after ", records, " steps"));
    wipe();
    History history(*this);
    const std::vector<WatchedPacket> probes = configure();
    submitChange(false);
    stepUpTo(records);
    sim().ring().task().heldIs(true);
    submitChange(true);
    while (step()) {
    }
    killAgent();
    restart();
    EXPECT_EQ(status()["start"], "warm");
    expectAsAfreshThroughAPlainRestart(*this, history, probes,
                                       Mox::concat("rebind-undone-restart-", records), true);
  }
}

/// The rows that bind ports, not routed, to the other ACL.
std::vector<EditCase> portRebinds() {
  std::vector<EditCase> rows;
  for (const EditCase& row : editCases) {
    if (row.rebind && !row.routed) rows.push_back(row);
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Of, RebindUndoneRestartTest, testing::ValuesIn(portRebinds()),
                         [](const auto& info) { return std::string(info.param.name); });

// The restored version of an egress ACL of VLAN interfaces also selects the SVI that was unbound
// while the agent was down: the new version, written beside it, is in once the restore has dropped
// that SVI, and counts as a fresh start's does.
TEST_F(EditWatchTest, AnEgressAclOfVlanInterfacesEditedWhileOneWasUnboundEndsInstalled) {
  struct Case {
    /// The VLANs share one copy of the ACL, by label.
    bool shared;
    bool counted;
  };
  for (const auto [shared, counted] : {Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(Mox::concat(shared ? "shared" : "a copy each", counted ? ", counted" : ""));
    wipe();
    History history(*this);
    boot({"jericho", "arad"});
    if (shared) must(R"({"op":"aclOptions","egressIpv4Sharing":true})");
    vlan(10, {"Ethernet2", "Ethernet9"});
    vlan(20, {"Ethernet4"});
    must(routedEthernet3);
    const auto edgeAcl = [&](bool edited) {
      Json request = aclRequest("ipv4", "edge", rulesOf("ipv4", edited));
      if (counted) request["counters"] = true;
      return request;
    };
    must(edgeAcl(false));
    bind("Vlan10", "ipv4", "out", "edge");
    bind("Vlan20", "ipv4", "out", "edge");
    std::vector<WatchedPacket> probes;
    std::vector<Probe> fresh;
    for (const char* port : {"Ethernet2", "Ethernet9"}) {
      for (Json packet : ipv4Packets()) {
        packet["routed"] = true;
        probes.push_back({"Ethernet3", packet, "Vlan10", {{"outPort", port}}});
        fresh.push_back({.in = "Ethernet3", .out = "Vlan10", .outPort = port, .packet = packet});
      }
    }
    expectStraight(probes, [&] {
      killAgent();
      must(edgeAcl(true));
      unbind("Vlan20", "ipv4", "out");
      restart();
    });
    EXPECT_EQ(status()["start"], "warm");
    EXPECT_EQ(status()["bindings"][0]["state"], "installed");
    std::vector<Json> counts;
    if (counted) counts.push_back(Json::parse(R"({"op":"counters","type":"ipv4","name":"edge"})"));
    expectSameAsAfresh(*this, history, fresh, "svi-unbound-while-down", counts);
    expectStraight(probes, [&] { restart(); });
    expectSameAsAfresh(*this, history, fresh, "svi-unbound-while-down-again", counts);
    verify();
  }
}

/// An ACL of `count` rules that each deny one source of 10.128.0.0/9 to port 80, then permit all.
/// The address of host `host` of those ACLs: in 10.128.0.0/9, or for IPv6 in 2001:db8:80::/48.
std::string manyRulesHost(U32 host, bool ipv6) {
  if (ipv6) return Mox::format("2001:db8:80::%x", host);
  return Mox::concat("10.", 128 + (host >> 16), ".", (host >> 8) & 255, ".", host & 255);
}

Json manyRules(U32 count, U32 firstHost, bool ipv6 = false) {
  Json rules = Json::array();
  for (U32 i = 0; i < count; ++i) {
    rules.push_back({{"action", "deny"},
                     {"src", manyRulesHost(firstHost + i, ipv6) + (ipv6 ? "/128" : "/32")},
                     {"proto", 6},
                     {"dstPort", 80}});
  }
  rules.push_back({{"action", "permit"}});
  return rules;
}

std::vector<SwitchTest::WatchedPacket> manyRulesProbes(bool ipv6 = false) {
  std::vector<SwitchTest::WatchedPacket> probes;
  for (U32 host : {0u, 1u, 2999u, 3000u, 5999u, 6000u, 9000u}) {
    for (int port : {80, 81}) {
      probes.push_back({"Ethernet1",
                        {{"src", manyRulesHost(host, ipv6)},
                         {"dst", ipv6 ? "2001:db8::1" : "10.0.0.1"},
                         {"proto", 6},
                         {"dstPort", port}}});
    }
  }
  return probes;
}

/// Watches the probes through `change` and expects each to show only its result before, its
/// result after or a drop, and to end with its result after. Returns what was seen.
Json expectClosedMeanwhile(SwitchTest& test, const std::vector<SwitchTest::WatchedPacket>& probes,
                           const std::function<void()>& change) {
  const std::vector<Json> before = test.results(probes);
  test.watch(probes);
  change();
  const Json seen = test.watched()["seen"];
  test.unwatch();
  const std::vector<Json> after = test.results(probes);
  for (size_t i = 0; i < probes.size(); ++i) {
    for (const Json& result : seen[i]) {
      if (result == before[i] || result == after[i]) continue;
      EXPECT_EQ(result["verdict"], "deny") << "probe " << i;
    }
    EXPECT_EQ(seen[i].back(), after[i]) << "probe " << i;
  }
  return seen;
}

// An Arad holds 12,288 entries in banks of 1,024: 6,500 rules and 6,500 more do not fit beside each
// other, even with the banks that nobody holds, so the port is blocked while the old entries make
// way.
TEST_F(EditWatchTest, AnEditWithoutRoomForBothFailsClosed) {
  boot({"arad"});
  acl("ipv4", "big", manyRules(6500, 0));
  bind("Ethernet1", "ipv4", "in", "big");
  const Json seen = expectClosedMeanwhile(*this, manyRulesProbes(),
                                          [&] { acl("ipv4", "big", manyRules(6500, 3000)); });
  EXPECT_EQ(seen[0], Json::parse(R"([{"verdict":"deny"},{"verdict":"permit"}])"));
  // A packet that both versions let through is dropped while the port is blocked.
  EXPECT_EQ(seen[1],
            Json::parse(R"([{"verdict":"permit"},{"verdict":"deny"},{"verdict":"permit"}])"));
  EXPECT_EQ(status()["bindings"][0]["state"], "installed");
  verify();
}

// The same for a port bound to another ACL of 6,500 rules, and bound back at each step of that
// writing: the other's entries wait for the ring while the old ACL asks for its room again, which
// it gets once they have gone; the port stays closed meanwhile and ends as a fresh start.
TEST_F(EditWatchTest, APortBoundBackWithoutRoomForBothWhileTheOtherIsWrittenFailsClosed) {
  const auto configure = [&] {
    boot({"arad"});
    acl("ipv4", "big", manyRules(6500, 0));
    acl("ipv4", "other", manyRules(6500, 3000));
    bind("Ethernet1", "ipv4", "in", "big");
  };
  configure();
  const std::vector<WatchedPacket> probes = manyRulesProbes();
  submit(bindRequest("Ethernet1", "ipv4", "in", "other"));
  const U32 steps = stepsToSettle();
  const std::vector<Json> moved = results(probes);
  // Each step costs a switch of 13,000 rules: a few across the writing, the first and the last.
  for (const U32 records : {1u, steps / 4, steps / 2, steps * 3 / 4, steps - 1}) {
    SCOPED_TRACE(Mox::concat("bound back after ", records, " of ", steps, " steps"));
    wipe();
    History history(*this);
    configure();
    const std::vector<Json> before = results(probes);
    const Json seen = watchChangeWhileWritten(
        probes, [&] { submit(bindRequest("Ethernet1", "ipv4", "in", "other")); }, records,
        [&] { submit(bindRequest("Ethernet1", "ipv4", "in", "big")); });
    for (size_t i = 0; i < probes.size(); ++i) {
      for (const Json& result : seen[i]) {
        if (result == before[i] || result == moved[i]) continue;
        EXPECT_EQ(result["verdict"], "deny") << "probe " << i << ": " << seen[i];
      }
      EXPECT_EQ(seen[i].back(), before[i]) << "probe " << i;
    }
    EXPECT_EQ(status()["bindings"][0]["state"], "installed");
    expectAsAfreshThroughAPlainRestart(*this, history, probes,
                                       Mox::concat("bound-back-without-room-", records), true);
  }
}

// Of 6,500 rules and 6,500 more, the egress ACL of a VLAN interface, or of sub-interfaces, finds no
// room for both on the Arad, even with the banks that nobody holds: what is routed out by its ports
// there is dropped while the old entries make way.
TEST_F(EditWatchTest, AnEgressAclOfRoutedInterfacesWithoutRoomForBothFailsClosed) {
  struct Case {
    std::vector<const char*> setup;
    /// The interfaces that the ACL is bound to, and the ports by which the probes leave.
    std::vector<std::pair<const char*, const char*>> outs;
  };
  const Case cases[] = {
      {{R"({"op":"vlan","id":10,"members":["Ethernet2","Ethernet9"]})"},
       {{"Vlan10", "Ethernet2"}, {"Vlan10", "Ethernet9"}}},
      {{R"({"op":"subIntf","intf":"Ethernet7.1"})", R"({"op":"subIntf","intf":"Ethernet15.1"})"},
       {{"Ethernet7.1", ""}, {"Ethernet15.1", ""}}},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.outs.front().first);
    wipe();
    boot({"jericho", "arad"});
    for (const char* request : one.setup) must(request);
    must(R"({"op":"routedPort","intf":"Ethernet3","routed":true})");
    acl("ipv4", "big", manyRules(6500, 0));
    for (const auto& [intf, port] : one.outs) bind(intf, "ipv4", "out", "big");
    // Denied by the old version only, by both, by the new one only, by neither.
    const U32 hosts[] = {0, 4000, 7000, 10000};
    std::vector<WatchedPacket> probes;
    for (const auto& [intf, port] : one.outs) {
      for (U32 host : hosts) {
        Json more = Json::object();
        if (*port) more["outPort"] = port;
        probes.push_back({"Ethernet3",
                          {{"src", Mox::concat("10.128.", host >> 8, ".", host & 255)},
                           {"dst", "10.0.0.1"},
                           {"proto", 6},
                           {"dstPort", 80},
                           {"routed", true}},
                          intf,
                          more});
      }
    }
    const Json seen =
        expectClosedMeanwhile(*this, probes, [&] { acl("ipv4", "big", manyRules(6500, 3250)); });
    for (size_t out = 0; out < 2; ++out) {
      EXPECT_EQ(seen[out * 4 + 1], Json::parse(R"([{"verdict":"deny"}])")) << out;
      EXPECT_EQ(seen[out * 4 + 3].back(), Json::parse(R"({"verdict":"permit"})")) << out;
    }
    size_t closed = 0;
    for (const Json& results : seen) {
      closed += results.size() > 1 && results.front()["verdict"] == "permit" &&
                results[1]["verdict"] == "deny" && results.back()["verdict"] == "permit";
    }
    EXPECT_GT(closed, 0u) << "the edit found room for both versions";
    verify();
  }
}

/// Where an ACL of many rules is bound for an edit while the agent is down.
struct ClosedPlace {
  const char* name;
  std::vector<Json> setup;
  const char* intf;
  const char* dir = "in";
  /// The ports by which the probes come in or go out of a VLAN interface.
  std::vector<const char*> ports = {};
  /// Where the probes that are routed out of the interface come in.
  const char* from = "";
  const char* type = "ipv4";
};

const Json closedVlan10 =
    Json::parse(R"({"op":"vlan","id":10,"members":["Ethernet2","Ethernet5"]})");
const Json closedRoutedEthernet6 =
    Json::parse(R"({"op":"routedPort","intf":"Ethernet6","routed":true})");

const ClosedPlace closedPlaces[] = {
    {"portIn", {}, "Ethernet1"},
    {"portOut", {}, "Ethernet1", "out"},
    {"subIntfIn", {Json::parse(R"({"op":"subIntf","intf":"Ethernet3.1"})")}, "Ethernet3.1"},
    {"sviIn", {closedVlan10}, "Vlan10", "in", {"Ethernet2", "Ethernet5"}},
    {"sviOut",
     {closedVlan10, closedRoutedEthernet6},
     "Vlan10",
     "out",
     {"Ethernet2", "Ethernet5"},
     "Ethernet6"},
    {"subIntfOut",
     {Json::parse(R"({"op":"subIntf","intf":"Ethernet3.1"})"), closedRoutedEthernet6},
     "Ethernet3.1",
     "out",
     {},
     "Ethernet6"},
    // The egress IPv6 ACL of a VLAN interface is looked up at ingress, by the VLAN that a packet is
    // routed to.
    {"ipv6SviOut",
     {closedVlan10, closedRoutedEthernet6},
     "Vlan10",
     "out",
     {"Ethernet2", "Ethernet5"},
     "Ethernet6",
     "ipv6"},
    {"ipv6SubIntfOut",
     {Json::parse(R"({"op":"subIntf","intf":"Ethernet3.1"})"), closedRoutedEthernet6},
     "Ethernet3.1",
     "out",
     {},
     "Ethernet6",
     "ipv6"},
    // So is that of a routed port, which has no record: the start holds its entries until the new
    // ones are in, and finds no room after them.
    {"ipv6RoutedPortOut",
     {Json::parse(R"({"op":"routedPort","intf":"Ethernet3","routed":true})"),
      closedRoutedEthernet6},
     "Ethernet3",
     "out",
     {},
     "Ethernet6",
     "ipv6"},
};

void PrintTo(const ClosedPlace& place, std::ostream* out) { *out << place.name; }

/// Each probe goes from its old result, through drops while it is closed, to its new one: once it
/// has left the old result it never meets it again, and once it has the new one it keeps it.
void expectNoWayBack(const Json& seen) {
  for (size_t i = 0; i < seen.size(); ++i) {
    const Json& results = seen[i];
    const Json& before = results.front();
    const Json& after = results.back();
    enum { old, closed, now } stage = old;
    for (const Json& result : results) {
      if (stage == old && result == before) continue;
      if (stage != now && result["verdict"] == "deny") {
        stage = closed;
      } else if (result == after) {
        stage = now;
      } else {
        ADD_FAILURE() << "probe " << i << " goes back: " << results.dump();
        break;
      }
    }
  }
}

/// The probes of `manyRulesProbes` at the place: in by it, or out by it from `from`.
std::vector<SwitchTest::WatchedPacket> probesAt(const ClosedPlace& place) {
  std::vector<SwitchTest::WatchedPacket> probes;
  const bool in = std::string(place.dir) == "in";
  std::vector<const char*> ports = place.ports;
  if (ports.empty()) ports.push_back("");
  for (const char* port : ports) {
    for (SwitchTest::WatchedPacket probe : manyRulesProbes(std::string(place.type) == "ipv6")) {
      probe.in = in ? place.intf : place.from;
      if (!in) probe.out = place.intf;
      if (!place.setup.empty()) probe.packet["routed"] = true;
      if (*port) probe.more[in ? "inPort" : "outPort"] = port;
      probes.push_back(probe);
    }
  }
  return probes;
}

class ClosedWhileDownTest : public EditWatchTest, public testing::WithParamInterface<ClosedPlace> {
 protected:
  std::vector<WatchedPacket> probes() const { return probesAt(GetParam()); }

  static bool ipv6() { return std::string(GetParam().type) == "ipv6"; }

  /// More than half the chip, so that both versions do not fit even with the banks that nobody
  /// holds. Of IPv6 rules, which take two lines each, fewer fill it.
  static Json bigAcl(U32 firstHost) {
    const U32 count = ipv6() ? 4000 : 6500;
    return aclRequest(GetParam().type, "big", manyRules(count, firstHost * count / 6000, ipv6()));
  }
};

// The same edit made while the agent is down: the warm start closes the interface, as a cold start
// does, while the restored entries make way, and ends as a fresh start of the new version.
TEST_P(ClosedWhileDownTest, AnEditWhileTheAgentIsDownWithoutRoomForBothFailsClosed) {
  const ClosedPlace& place = GetParam();
  History history(*this);
  boot({"arad"});
  for (const Json& request : place.setup) must(request);
  must(bigAcl(0));
  bind(place.intf, place.type, place.dir, "big");
  const Json seen = expectClosedMeanwhile(*this, probes(), [&] {
    killAgent();
    must(bigAcl(3000));
    restart();
  });
  EXPECT_EQ(seen[0], Json::parse(R"([{"verdict":"deny"},{"verdict":"permit"}])"));
  expectNoWayBack(seen);
  size_t closed = 0;
  for (const Json& results : seen) {
    closed += results.size() == 3 && results[0]["verdict"] == "permit" &&
              results[1]["verdict"] == "deny" && results[2]["verdict"] == "permit";
  }
  EXPECT_GT(closed, 0u) << "the edit found room for both versions";
  EXPECT_EQ(status()["start"], "warm");
  EXPECT_EQ(status()["bindings"][0]["state"], "installed");
  const std::vector<Probe> fresh = probesOf(probes());
  const std::string name = Mox::concat("closed-down-", place.name);
  FreshStart atFresh;
  expectSameAsAfresh(*this, history, fresh, name, {}, &atFresh);
  EXPECT_EQ(tcamEntries(*this), atFresh.entries);
  const Json bindings = status()["bindings"];
  expectStraight(probes(), [&] { restart(); });
  EXPECT_EQ(status()["bindings"], bindings);
  expectSameAsAfresh(*this, history, fresh, name + "-again", {}, &atFresh);
  EXPECT_EQ(tcamEntries(*this), atFresh.entries);
  verify();
}

INSTANTIATE_TEST_SUITE_P(Of, ClosedWhileDownTest, testing::ValuesIn(closedPlaces),
                         [](const auto& info) { return std::string(info.param.name); });

// A live edit of an ACL that fills all but a few entries of one bank (a pair for IPv6) to as many
// other rules, on a chip whose other banks nobody holds: the new version goes beside the old in a
// bank that the database takes, and every probe goes from its old result to its new once. With room
// counted only in the banks that the database held, its interfaces were closed while the old
// entries made way.
class LiveBesideTest : public EditWatchTest,
                       public testing::WithParamInterface<std::tuple<ClosedPlace, const char*>> {
 protected:
  /// A Jericho's banks are twice an Arad's.
  static Json bigAcl(U32 version) {
    const auto& [place, chip] = GetParam();
    const U32 count = std::string(chip) == "jericho" ? 2000 : 1000;
    return aclRequest(place.type, "big",
                      manyRules(count, version * count / 2, std::string(place.type) == "ipv6"));
  }
};

TEST_P(LiveBesideTest, AnEditGoesBesideInABankThatNobodyHolds) {
  const auto& [place, chip] = GetParam();
  History history(*this);
  boot({chip});
  for (const Json& request : place.setup) must(request);
  must(bigAcl(0));
  bind(place.intf, place.type, place.dir, "big");
  const std::vector<WatchedPacket> probes = probesAt(place);
  const Json answer = expectStraight(probes, [&] { must(bigAcl(1)); });
  EXPECT_EQ(answer["seen"][0], Json::parse(R"([{"verdict":"deny"},{"verdict":"permit"}])"));
  EXPECT_EQ(status()["bindings"][0]["state"], "installed");
  const std::string name = Mox::concat("live-beside-", place.name, "-", chip);
  FreshStart atFresh;
  expectSameAsAfresh(*this, history, probesOf(probes), name, {}, &atFresh);
  EXPECT_EQ(tcamEntries(*this), atFresh.entries);
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, probesOf(probes), name + "-again");
  verify();
}

INSTANTIATE_TEST_SUITE_P(Of, LiveBesideTest,
                         testing::Combine(testing::ValuesIn(closedPlaces),
                                          testing::Values("arad", "jericho")),
                         [](const auto& info) {
                           return Mox::concat(std::get<0>(info.param).name, "_",
                                              std::get<1>(info.param));
                         });

// An ACL of 1,000 rules on a port in and another out fills all but a few entries of a bank in each
// of the two databases; IPv6 and MAC ACLs take all but one of the Arad's other banks. Edited live
// to as many other rules, each direction has no room beside its old version in its own bank, and
// the one bank that nobody holds serves only one of them: the other is to fail closed in place,
// as the check before the edit tells it, and not be refused by the allocator once the first has
// taken the bank.
TEST_F(EditWatchTest, TwoDatabasesEditedTogetherDoNotBothCountTheLastFreeBank) {
  History history(*this);
  boot({"arad"});
  must(aclRequest("ipv4", "big", manyRules(1000, 0)));
  bind("Ethernet1", "ipv4", "in", "big");
  bind("Ethernet2", "ipv4", "out", "big");
  must(aclRequest("ipv6", "fill6", manyRules(4000, 0, true)));
  bind("Ethernet3", "ipv6", "in", "fill6");
  Json macRules = Json::array();
  for (U32 i = 0; i < 1000; ++i) {
    macRules.push_back(
        {{"action", "deny"}, {"srcMac", Mox::format("02:00:00:00:%02x:%02x", i >> 8, i & 255)}});
  }
  macRules.push_back({{"action", "permit"}});
  must(aclRequest("mac", "fillMac", macRules));
  bind("Ethernet4", "mac", "in", "fillMac");
  const Json committed = status()["capacity"][0]["committed"];
  ASSERT_EQ(committed, 11 * 1024) << "one bank is to be left free";

  std::vector<WatchedPacket> probes = manyRulesProbes();
  const size_t in = probes.size();
  for (WatchedPacket probe : manyRulesProbes()) {
    probe.in = "Ethernet5";
    probe.out = "Ethernet2";
    probes.push_back(probe);
  }
  const Json seen = expectClosedMeanwhile(
      *this, probes, [&] { must(aclRequest("ipv4", "big", manyRules(1000, 1000))); });
  expectNoWayBack(seen);
  // A probe that both versions permit is dropped where its direction is closed.
  const auto straight = [&](size_t from, size_t to) {
    return std::all_of(seen.begin() + from, seen.begin() + to,
                       [](const Json& results) { return results.size() <= 2; });
  };
  EXPECT_TRUE(straight(0, in) || straight(in, seen.size())) << "neither went beside";
  const Json state = status();
  for (const Json& binding : state["bindings"]) EXPECT_EQ(binding["state"], "installed");
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, probesOf(probes), "last-free-bank");
  verify();
}

/// Of the Arad's TCAM, the rules of an IPv4 ACL (`manyRules`) that leave room for five entries
/// of another and not one more.
constexpr U32 aradFillBeforeFive = 12280;

/// An ACL `edge` on a port of each chip, beside one that fills the Arad, edited while the agent is
/// down to one more rule once the filling one is deleted: the Arad has room for the new version
/// only once the start lets go of the deleted one's entries.
class EditWaitsForRoomTest : public EditWatchTest {
 protected:
  void SetUp() override {
    boot({"arad", "jericho"});
    must(aclRequest("ipv4", "fill", manyRules(aradFillBeforeFive, 100000)));
    bind("Ethernet2", "ipv4", "in", "fill");
    must(aclRequest("ipv4", "edge", manyRules(4, 0)));
    bind("Ethernet1", "ipv4", "in", "edge");
    bind("Ethernet9", "ipv4", "in", "edge");
    for (const char* port : {"Ethernet1", "Ethernet9"}) {
      for (U32 host = 0; host < 8; ++host) {
        probes_.push_back({port,
                           {{"src", manyRulesHost(host, false)},
                            {"dst", "10.0.0.1"},
                            {"proto", 6},
                            {"dstPort", 80}}});
      }
    }
  }

  void editWhileDown() {
    killAgent();
    unbind("Ethernet2", "ipv4", "in");
    acl("ipv4", "fill", nullptr);
    must(aclRequest("ipv4", "edge", manyRules(5, 2)));
    restart();
  }

  std::vector<WatchedPacket> probes_;
};

// Until the room is known the edit waits. The Jericho's port, replayed meanwhile, had the new rules
// written under the old count of entries; the edit then erased those entries by the count of the
// new version's rules, one more than they were, and the agent died at every start.
TEST_F(EditWaitsForRoomTest, TheWarmStartEndsAsAFreshStart) {
  History history(*this);
  editWhileDown();
  EXPECT_EQ(status()["start"], "warm");
  const std::vector<Probe> fresh = probesOf(probes_);
  FreshStart atFresh;
  expectSameAsAfresh(*this, history, fresh, "edit-waits-for-room", {}, &atFresh);
  EXPECT_EQ(tcamEntries(*this), atFresh.entries);
  expectStraight(probes_, [&] { restart(); });
  expectSameAsAfresh(*this, history, fresh, "edit-waits-for-room-again", {}, &atFresh);
  EXPECT_EQ(tcamEntries(*this), atFresh.entries);
  verify();
}

// Where the room turned up, the edit counted on the chips other entries than its rules, and
// installed the ACL anew. Its ports still selected those entries as they were erased: hosts 2 and
// 3, which both versions deny, passed for a moment on both chips. Now the Jericho's port waits
// with the edit, which is written beside the restored entries on both chips.
TEST_F(EditWaitsForRoomTest, NothingThatBothVersionsDenyPasses) {
  expectClosedMeanwhile(*this, probes_, [&] { editWhileDown(); });
}

// The Jericho's port took the new rules while the edit waited, so hosts 0 and 1 there went from the
// old version's deny to the new permit, were dropped while it was installed anew, and passed
// again. The port now waits with the edit, on the restored entries.
TEST_F(EditWaitsForRoomTest, NoProbeGoesBack) {
  expectNoWayBack(expectClosedMeanwhile(*this, probes_, [&] { editWhileDown(); }));
}

/// Where the Arad stands among the chips of a switch whose egress IPv6 ACL of routed ports is
/// edited while the agent is down around the entries that the start holds.
struct AroundHeldChips {
  const char* name;
  std::vector<const char*> chips;
  /// The index of the Arad among them, and of the other chip, if any.
  U32 arad;
  std::optional<U32> other = std::nullopt;
};

const AroundHeldChips aroundHeldChips[] = {
    {"aradAlone", {"arad"}, 0},
    {"aradFirst", {"arad", "jericho"}, 0, 1},
    {"aradSecond", {"jericho", "arad"}, 1, 0},
};

void PrintTo(const AroundHeldChips& chips, std::ostream* out) { *out << chips.name; }

// On an Arad full after the entries that the start holds for the egress IPv6 ACLs of ports, with
// room before them where an ACL was removed, the new version of one edited while the agent was
// down goes around them: its first rules before, its last after, their actions ahead of their
// keys, which go in from the first. A packet of its first rules meets its new entry once that is
// whole, one of its last rules the held entries until they have gone: each goes from its old
// result to its new once, on the Arad as on a chip with room after them.
class AroundHeldEntriesTest : public EditWatchTest,
                              public testing::WithParamInterface<AroundHeldChips> {
 protected:
  static std::string port(U32 chip, U32 n) { return Mox::concat("Ethernet", chip * 8 + n); }

  void configure() {
    const AroundHeldChips& chips = GetParam();
    boot(chips.chips);
    const U32 arad = chips.arad;
    for (U32 n : {3u, 5u, 6u, 7u}) {
      must({{"op", "routedPort"}, {"intf", port(arad, n)}, {"routed", true}});
    }
    must(aclRequest("ipv6", "hole", manyRules(1000, 50000, true)));
    bind(port(arad, 5), "ipv6", "out", "hole");
    must(aclRequest("ipv6", "big", manyRules(3000, 0, true)));
    bind(port(arad, 3), "ipv6", "out", "big");
    // The other chip holds the same but the removed ACL: it has room after the held entries.
    if (chips.other) {
      for (U32 n : {3u, 6u, 7u}) {
        must({{"op", "routedPort"}, {"intf", port(*chips.other, n)}, {"routed", true}});
      }
      bind(port(*chips.other, 3), "ipv6", "out", "big");
    }
    must(aclRequest("ipv6", "fill", manyRules(1641, 60000, true)));
    bind(port(arad, 7), "ipv6", "out", "fill");
    if (chips.other) bind(port(*chips.other, 7), "ipv6", "out", "fill");
    unbind(port(arad, 5), "ipv6", "out");
    acl("ipv6", "hole", nullptr);
  }

  std::vector<WatchedPacket> probes() const {
    std::vector<U32> chips = {GetParam().arad};
    if (GetParam().other) chips.push_back(*GetParam().other);
    std::vector<WatchedPacket> probes;
    for (U32 chip : chips) {
      for (U32 host : {100u, 1099u, 1100u, 1200u, 1299u, 1300u, 2600u, 3200u}) {
        probes.push_back({port(chip, 6),
                          {{"src", manyRulesHost(host, true)},
                           {"dst", "2001:db8::1"},
                           {"proto", 6},
                           {"dstPort", 80},
                           {"routed", true}},
                          port(chip, 3)});
      }
    }
    return probes;
  }

  /// Compares status, lookups and TCAM with a fresh start of the configuration.
  void expectAsAfresh(const History& history, const std::string& name) {
    FreshStart atFresh;
    expectSameAsAfresh(*this, history, probesOf(probes()), name, {}, &atFresh);
    EXPECT_EQ(tcamEntries(*this), atFresh.entries);
  }
};

TEST_P(AroundHeldEntriesTest, AnEgressIpv6AclWrittenAroundTheHeldEntriesGoesStraight) {
  History history(*this);
  configure();
  expectStraight(probes(), [&] {
    killAgent();
    must(aclRequest("ipv6", "big", manyRules(1200, 100, true)));
    restart();
  });
  EXPECT_EQ(status()["start"], "warm");
  const std::string name = Mox::concat("around-held-", GetParam().name);
  expectAsAfresh(history, name);
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, probesOf(probes()), name + "-again");
  expectAsAfresh(history, name + "-restarted");

  // A chip that comes back blank has the new version written there as at a cold start.
  must({{"op", "chip"}, {"index", GetParam().arad}, {"present", false}});
  must({{"op", "chip"}, {"index", GetParam().arad}, {"present", true}});
  expectAsAfresh(history, name + "-back");
  verify();
}

// The version written around the held entries, edited again before the end of the restore has
// erased them: its first rules lie before them, and erased before them they would leave a packet to
// the held entries again. Here the warm start's version denies a host that the version before the
// restart permits, by its first rule, and so does the edit. Every probe goes old, maybe closed,
// new.
TEST_P(AroundHeldEntriesTest, AnEditDuringTheRestoreNeverGoesBackToTheHeldEntries) {
  History history(*this);
  configure();
  constexpr U32 permittedBefore = 3500;
  const Json denyFirst = {{"action", "deny"},
                          {"src", manyRulesHost(permittedBefore, true) + "/128"},
                          {"proto", 6},
                          {"dstPort", 80}};
  const auto withDenyFirst = [&](Json rules) {
    rules.insert(rules.begin(), denyFirst);
    return aclRequest("ipv6", "big", rules);
  };
  std::vector<WatchedPacket> all = probes();
  for (WatchedPacket probe : probes()) {
    probe.packet["src"] = manyRulesHost(permittedBefore, true);
    all.push_back(probe);
  }
  const Json seen = expectClosedMeanwhile(*this, all, [&] {
    killAgent();
    must(withDenyFirst(manyRules(1200, 100, true)));
    beginRestart();
    // Until the Arad's entries of the warm start's version are asked for and granted.
    const Hardware::Vorn::FapId arad(GetParam().arad);
    const auto granted = [&] {
      if (!agent().vornAclAgentSm() || !agentSm().aradAclSm() || !aclSm().aclHelper()) {
        return false;
      }
      for (const auto& [key, data] : aclSm().aclHelper()->aradAclData()) {
        const auto fap = key.name == "big" ? data->fapInfo(arad) : nullptr;
        if (fap && fap->rep() && fap->rep()->entries()) return bool(aacd().heldEgressIp6Entries);
      }
      return false;
    };
    while (!granted()) ASSERT_TRUE(step());
    submit(withDenyFirst(manyRules(200, 3000, true)));
    settle();
  });
  expectNoWayBack(seen);
  EXPECT_EQ(status()["start"], "warm");
  const std::string name = Mox::concat("around-held-edited-", GetParam().name);
  FreshStart atFresh;
  expectSameAsAfresh(*this, history, probesOf(all), name, {}, &atFresh);
  EXPECT_EQ(tcamEntries(*this), atFresh.entries);
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, probesOf(all), name + "-again");
  verify();
}

INSTANTIATE_TEST_SUITE_P(Of, AroundHeldEntriesTest, testing::ValuesIn(aroundHeldChips),
                         [](const auto& info) { return std::string(info.param.name); });

// The same edit, made while the agent is down along with the removal of the other ACL, fits in the
// restored version's place once the other's restored entries have gone at the end of the restore,
// as on a fresh start: the port is closed meanwhile.
TEST_F(EditWatchTest, AnEditWhileTheAgentIsDownThatFitsOnceARemovedAclHasGoneFailsClosed) {
  History history(*this);
  boot({"arad"});
  acl("ipv4", "big", manyRules(6000, 0));
  bind("Ethernet1", "ipv4", "in", "big");
  acl("ipv4", "other", manyRules(5000, 20000));
  bind("Ethernet2", "ipv4", "in", "other");
  const auto probes = manyRulesProbes();
  expectClosedMeanwhile(*this, probes, [&] {
    killAgent();
    unbind("Ethernet2", "ipv4", "in");
    acl("ipv4", "other", nullptr);
    acl("ipv4", "big", manyRules(7500, 3000));
    restart();
  });
  EXPECT_EQ(status()["start"], "warm");
  EXPECT_EQ(status()["bindings"][0]["state"], "installed");
  const std::vector<Probe> fresh = probesOf(probes);
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, fresh, "edit-down-removed");
  verify();
}

// With another ACL of 5,000 rules on the chip, 6,000 rules edited to 7,500 fit neither beside the
// old version nor in its place: the edit is refused before anything is freed, so the old version
// filters throughout and counts on.
TEST_F(EditWatchTest, AnEditThatDoesNotFitAtAllTouchesNothing) {
  boot({"arad"});
  Json old = aclRequest("ipv4", "big", manyRules(6000, 0));
  old["counters"] = true;
  must(old);
  bind("Ethernet1", "ipv4", "in", "big");
  acl("ipv4", "other", manyRules(5000, 20000));
  bind("Ethernet2", "ipv4", "in", "other");
  const auto probes = manyRulesProbes();
  for (const auto& probe : probes) lookup(probe.in, probe.packet);
  const Json counted = must(R"({"op":"counters","type":"ipv4","name":"big"})")["packets"];
  Json edited = aclRequest("ipv4", "big", manyRules(7500, 3000));
  edited["counters"] = true;
  // A watch judges from chip memory without counting.
  watch(probes);
  EXPECT_THAT(refusal(edited), testing::HasSubstr("insufficient hardware resources: Arad0"));
  const Json seen = watched()["seen"];
  for (const Json& results : seen) EXPECT_EQ(results.size(), 1u) << results.dump();
  unwatch();
  EXPECT_EQ(status()["bindings"][0]["state"], "installed");
  const auto counts = [&] {
    return must(R"({"op":"counters","type":"ipv4","name":"big"})")["packets"];
  };
  EXPECT_TRUE(counts() == counted);
  lookup(probes[0].in, probes[0].packet);
  EXPECT_EQ(counts()[0], counted[0].get<U64>() + 1);
  verify();
}

/// An edit made while the agent is down that the warm start refuses, and the edit after it that
/// the agent takes.
struct RefusedWhileDown {
  const char* name;
  std::vector<const char*> chips;
  std::function<void(SwitchTest&)> configure;
  std::function<std::vector<SwitchTest::WatchedPacket>()> probes;
  Json refused;
  const char* error;
  Json taken;
  /// What else changes while the agent is down, after the refused edit or, with `alsoFirst`,
  /// before it.
  std::vector<Json> alsoWhileDown = {};
  bool alsoFirst = false;
};

Json countedAcl(const std::string& name, const Json& rules) {
  Json request = SwitchTest::aclRequest("ipv4", name, rules);
  request["counters"] = true;
  return request;
}

std::vector<SwitchTest::WatchedPacket> edgeProbes(const std::string& in, const std::string& out) {
  std::vector<SwitchTest::WatchedPacket> probes;
  for (const Json& packet : ipv4Packets()) probes.push_back({in, packet, out});
  return probes;
}

/// The refusal of `edgeWithIpLength` and `edge6WithIpLength`.
constexpr const char* ipLengthRefused = "an IP length, which the tc-counters profile cannot match";

Json edgeWithIpLength() {
  Json rules = edge;
  rules.push_back(Json::parse(R"({"action":"permit","ipLen":[0,1500]})"));
  return SwitchTest::aclRequest("ipv4", "edge", rules);
}

Json edge6WithIpLength() {
  Json rules = edge6;
  rules.push_back(Json::parse(R"({"action":"permit","ipLen":[0,1500]})"));
  return SwitchTest::aclRequest("ipv6", "edge", rules);
}

// A counted egress ACL edited while the agent is down is freed and installed (README).
void edgeUnderTcCounters(SwitchTest& test, const char* dir) {
  test.must(R"({"op":"tcamProfile","name":"tc-counters"})");
  test.must(std::string(dir) == "in" ? countedAcl("edge", edge)
                                     : SwitchTest::aclRequest("ipv4", "edge", edge));
  test.bind("Ethernet1", "ipv4", dir, "edge");
}

// With another ACL of 5,000 rules on the chip, as where an edit does not fit at all.
void bigBesideOther(SwitchTest& test) {
  test.acl("ipv4", "big", manyRules(6000, 0));
  test.bind("Ethernet1", "ipv4", "in", "big");
  test.acl("ipv4", "other", manyRules(5000, 20000));
  test.bind("Ethernet2", "ipv4", "in", "other");
}

std::vector<SwitchTest::WatchedPacket> bigAndOtherProbes() {
  std::vector<SwitchTest::WatchedPacket> probes = manyRulesProbes();
  for (U32 host : {20000u, 24999u, 25000u}) {
    probes.push_back({"Ethernet2",
                      {{"src", manyRulesHost(host, false)},
                       {"dst", "10.0.0.1"},
                       {"proto", 6},
                       {"dstPort", 80}}});
  }
  return probes;
}

// The same with `big` on a VLAN interface, which has a copy of its own.
void bigOnVlanBesideOther(SwitchTest& test) {
  test.must(R"({"op":"vlan","id":10,"members":["Ethernet1","Ethernet5"]})");
  test.acl("ipv4", "big", manyRules(6000, 0));
  test.bind("Vlan10", "ipv4", "in", "big");
  test.acl("ipv4", "other", manyRules(5000, 20000));
  test.bind("Ethernet2", "ipv4", "in", "other");
}

std::vector<SwitchTest::WatchedPacket> bigOnVlanAndOtherProbes() {
  std::vector<SwitchTest::WatchedPacket> probes = bigAndOtherProbes();
  for (SwitchTest::WatchedPacket& probe : probes) {
    if (probe.in != "Ethernet1") continue;
    probe.in = "Vlan10";
    probe.packet["routed"] = true;
    probe.more["inPort"] = "Ethernet1";
  }
  return probes;
}

Json counted(Json request) {
  request["counters"] = true;
  return request;
}

/// Routed probes of `edge` through an interface, by each of `ports`.
std::vector<SwitchTest::WatchedPacket> routedProbes(const std::string& type,
                                                    const std::string& intf, const std::string& dir,
                                                    const std::vector<std::string>& ports) {
  std::vector<SwitchTest::WatchedPacket> probes;
  const bool in = dir == "in";
  for (const std::string& port : ports.empty() ? std::vector<std::string>{""} : ports) {
    for (Json packet : packetsOf(type)) {
      packet["routed"] = true;
      Json more = Json::object();
      if (!port.empty()) more[in ? "inPort" : "outPort"] = port;
      probes.push_back({in ? intf : "Ethernet3", packet, in ? "" : intf, more});
    }
  }
  return probes;
}

/// `edge`, of `type`, bound to a VLAN interface or a sub-interface under the tc-counters profile.
void edgeOnRoutedIntf(SwitchTest& test, const std::string& type, const std::string& intf,
                      const std::string& dir) {
  test.must(R"({"op":"tcamProfile","name":"tc-counters"})");
  test.must(R"({"op":"vlan","id":10,"members":["Ethernet2","Ethernet9"]})");
  test.must(R"({"op":"subIntf","intf":"Ethernet7.1"})");
  test.must(R"({"op":"routedPort","intf":"Ethernet3","routed":true})");
  test.must(SwitchTest::aclRequest(type, "edge", rulesOf(type, false)));
  test.bind(intf, type, dir, "edge");
}

/// `edge` on the routed ports Ethernet6 and Ethernet14, one on each chip, out; with `another`, an
/// ACL of other rules on Ethernet5 and Ethernet13, bound after it.
void edgeOnRoutedPorts(SwitchTest& test, bool another) {
  for (const char* port : {"Ethernet5", "Ethernet6", "Ethernet13", "Ethernet14"}) {
    test.must({{"op", "routedPort"}, {"intf", port}, {"routed", true}});
  }
  edgeOnRoutedIntf(test, "ipv6", "Ethernet6", "out");
  test.bind("Ethernet14", "ipv6", "out", "edge");
  if (!another) return;
  test.must(SwitchTest::aclRequest("ipv6", "other", edge6Edited));
  test.bind("Ethernet5", "ipv6", "out", "other");
  test.bind("Ethernet13", "ipv6", "out", "other");
}

/// `edge` of `type` on a sub-interface or on Vlan10, whose edit with an IP length the warm start
/// refuses, probed by each of Vlan10's members; `sharing`, where given, is the option that has the
/// ACL shared by the VLAN interfaces.
RefusedWhileDown routedIntfRefusal(const char* name, const std::string& type,
                                   const std::string& intf, const std::string& dir,
                                   const char* sharing = nullptr) {
  const bool ipv6 = type == "ipv6";
  const std::vector<std::string> ports = intf == "Vlan10"
                                             ? std::vector<std::string>{"Ethernet2", "Ethernet9"}
                                             : std::vector<std::string>{};
  return {name,
          {"jericho", "arad"},
          [=](SwitchTest& test) {
            if (sharing) test.must({{"op", "aclOptions"}, {sharing, true}});
            edgeOnRoutedIntf(test, type, intf, dir);
          },
          [=] { return routedProbes(type, intf, dir, ports); },
          ipv6 ? edge6WithIpLength() : edgeWithIpLength(),
          ipLengthRefused,
          SwitchTest::aclRequest(type, "edge", ipv6 ? edge6Edited : edgeEdited)};
}

const Json vlan10BoundToOther =
    Json::parse(R"({"op":"bind","intf":"Vlan10","type":"ipv6","dir":"out","acl":"other"})");
/// `other` edited and bound to Vlan10 out, while the agent is down.
const std::vector<Json> otherOnVlan10 = {SwitchTest::aclRequest("ipv6", "other", edge6Edited),
                                         vlan10BoundToOther};

std::vector<SwitchTest::WatchedPacket> routedPortsProbes(bool another) {
  std::vector<SwitchTest::WatchedPacket> probes;
  std::vector<const char*> ports = {"Ethernet6", "Ethernet14"};
  if (another) ports.insert(ports.end(), {"Ethernet5", "Ethernet13"});
  for (const char* port : ports) {
    for (auto& probe : routedProbes("ipv6", port, "out", {})) probes.push_back(probe);
  }
  return probes;
}

/// `edge` of IPv6 out on the routed ports of `edgeOnRoutedPorts`, `another` beside it, whose edit
/// with an IP length the warm start refuses, `alsoWhileDown` changed too. Probed on `edge`'s ports,
/// and with `probedToo` on the other's; `sharing`, where given, is the option set first.
RefusedWhileDown routedPortsRefusal(const char* name, bool another, bool probedToo,
                                    std::vector<Json> alsoWhileDown = {},
                                    const char* sharing = nullptr) {
  return {name,
          {"jericho", "arad"},
          [=](SwitchTest& test) {
            if (sharing) test.must({{"op", "aclOptions"}, {sharing, true}});
            edgeOnRoutedPorts(test, another);
          },
          [=] { return routedPortsProbes(probedToo); },
          edge6WithIpLength(),
          ipLengthRefused,
          SwitchTest::aclRequest("ipv6", "edge", edge6Edited),
          std::move(alsoWhileDown)};
}

/// The row with its other changes made before the refused edit.
RefusedWhileDown madeFirst(RefusedWhileDown row) {
  row.alsoFirst = true;
  return row;
}

/// On an Arad, `big` of IPv6 on the routed port Ethernet3 out and `other` on Ethernet5 out, with
/// too little room left for `big` to grow by 1,000 rules even in its own place.
void bigOnRoutedPortBesideOther(SwitchTest& test) {
  for (const char* port : {"Ethernet3", "Ethernet5", "Ethernet6"}) {
    test.must({{"op", "routedPort"}, {"intf", port}, {"routed", true}});
  }
  test.must(SwitchTest::aclRequest("ipv6", "big", manyRules(3000, 0, true)));
  test.bind("Ethernet3", "ipv6", "out", "big");
  test.must(SwitchTest::aclRequest("ipv6", "other", manyRules(2500, 20000, true)));
  test.bind("Ethernet5", "ipv6", "out", "other");
}

/// Routed in by Ethernet6, out by Ethernet3 and Ethernet5.
std::vector<SwitchTest::WatchedPacket> bigAndOtherRoutedOutProbes() {
  std::vector<SwitchTest::WatchedPacket> probes;
  const auto routedOut = [&](const char* out, U32 host, int port) {
    probes.push_back({"Ethernet6",
                      {{"src", manyRulesHost(host, true)},
                       {"dst", "2001:db8::1"},
                       {"proto", 6},
                       {"dstPort", port},
                       {"routed", true}},
                      out});
  };
  for (U32 host : {0u, 2999u, 3000u, 6999u, 7000u}) {
    for (int port : {80, 81}) routedOut("Ethernet3", host, port);
  }
  for (U32 host : {20000u, 22499u, 22500u}) routedOut("Ethernet5", host, 80);
  return probes;
}

const RefusedWhileDown refusedWhileDown[] = {
    {"profileIn",
     {"jericho", "arad"},
     [](SwitchTest& test) { edgeUnderTcCounters(test, "in"); },
     [] { return edgeProbes("Ethernet1", ""); },
     edgeWithIpLength(),
     ipLengthRefused,
     countedAcl("edge", edgeEdited)},
    {"profileOut",
     {"jericho", "arad"},
     [](SwitchTest& test) { edgeUnderTcCounters(test, "out"); },
     [] { return edgeProbes("", "Ethernet1"); },
     edgeWithIpLength(),
     ipLengthRefused,
     SwitchTest::aclRequest("ipv4", "edge", edgeEdited)},
    {"room",
     {"arad"},
     bigBesideOther,
     bigAndOtherProbes,
     SwitchTest::aclRequest("ipv4", "big", manyRules(7500, 3000)),
     "insufficient hardware resources: Arad0",
     SwitchTest::aclRequest("ipv4", "big", manyRules(100, 3000))},
    {"vlanIntfRoom",
     {"arad"},
     bigOnVlanBesideOther,
     bigOnVlanAndOtherProbes,
     SwitchTest::aclRequest("ipv4", "big", manyRules(7500, 3000)),
     "insufficient hardware resources: Arad0",
     SwitchTest::aclRequest("ipv4", "big", manyRules(100, 3000))},
    {"countedProfileOut",
     {"jericho", "arad"},
     [](SwitchTest& test) {
       test.must(R"({"op":"tcamProfile","name":"tc-counters"})");
       test.must(countedAcl("edge", edge));
       test.bind("Ethernet1", "ipv4", "out", "edge");
     },
     [] { return edgeProbes("", "Ethernet1"); },
     counted(edgeWithIpLength()),
     ipLengthRefused,
     countedAcl("edge", edgeEdited)},
    routedIntfRefusal("sharedVlanIntfOut", "ipv4", "Vlan10", "out", "egressIpv4Sharing"),
    routedIntfRefusal("sharedIpv6VlanIntfOut", "ipv6", "Vlan10", "out", "egressIpv6Sharing"),
    routedIntfRefusal("subIntfIn", "ipv4", "Ethernet7.1", "in"),
    // A VLAN interface's own copy of the ACL.
    routedIntfRefusal("vlanIntfIn", "ipv4", "Vlan10", "in"),
    routedIntfRefusal("vlanIntfOut", "ipv4", "Vlan10", "out"),
    routedIntfRefusal("ipv6VlanIntfIn", "ipv6", "Vlan10", "in"),
    // The egress IPv6 ACL of routed ports, on each chip, has no record: the start holds its entries
    // and tells them from another's by the policy id that its ports select.
    routedPortsRefusal("ipv6RoutedPortOut", false, false),
    routedPortsRefusal("ipv6RoutedPortOutBesideAnother", true, true),
    // The other one, edited meanwhile, goes from its old version to its new one beside.
    routedPortsRefusal("ipv6RoutedPortOutBesideAnEdited", true, false,
                       {SwitchTest::aclRequest("ipv6", "other", edge6)}),
    // A VLAN interface bound meanwhile to an egress IPv6 ACL, whose ids come from the same pool,
    // takes another than the one that the held entries carry; bound first or last, shared or not.
    routedPortsRefusal("ipv6RoutedPortOutBesideANewVlanIntf", false, false, otherOnVlan10),
    madeFirst(
        routedPortsRefusal("ipv6RoutedPortOutAfterANewVlanIntf", false, false, otherOnVlan10)),
    routedPortsRefusal("ipv6RoutedPortOutBesideANewSharedVlanIntf", false, false, otherOnVlan10,
                       "egressIpv6Sharing"),
    // Refused for want of room, as "room" is: the held entries go on filtering.
    {"ipv6RoutedPortOutRoom",
     {"arad"},
     bigOnRoutedPortBesideOther,
     bigAndOtherRoutedOutProbes,
     SwitchTest::aclRequest("ipv6", "big", manyRules(4000, 3000, true)),
     "insufficient hardware resources: Arad0",
     SwitchTest::aclRequest("ipv6", "big", manyRules(100, 3000, true))},
};

void PrintTo(const RefusedWhileDown& edit, std::ostream* out) { *out << edit.name; }

class RefusedWhileDownTest : public EditWatchTest,
                             public testing::WithParamInterface<RefusedWhileDown> {};

// As a refusal with the agent up leaves the chips as they were, the restored version filters on,
// and counts, until the ACL is edited again; the binding reads the refusal meanwhile.
TEST_P(RefusedWhileDownTest, TheRestoredVersionFiltersOnUntilTheNextEdit) {
  const RefusedWhileDown& edit = GetParam();
  History history(*this);
  boot(edit.chips);
  edit.configure(*this);
  const std::vector<WatchedPacket> probes = edit.probes();
  const std::string name = edit.refused["name"];
  const auto binding = [&] {
    const Json now = status();
    for (const Json& row : now["bindings"]) {
      if (row["acl"] == name) return row;
    }
    return Json();
  };

  const auto refuseWhileDown = [&] {
    killAgent();
    if (!edit.alsoFirst) must(edit.refused);
    for (const Json& request : edit.alsoWhileDown) must(request);
    if (edit.alsoFirst) must(edit.refused);
    restart();
  };
  // The chips hold what they held before, in every database, as after a live refusal; with other
  // changes, what the start settles on, through every plain restart.
  Json entries = tcamEntries(*this);
  const Json refusal = expectStraight(probes, refuseWhileDown);
  if (!edit.alsoWhileDown.empty()) entries = tcamEntries(*this);
  for (const Json& seen : refusal["seen"]) EXPECT_EQ(seen.size(), 1u) << seen.dump();
  EXPECT_EQ(status()["start"], "warm");
  // Every binding of the ACL reads the refusal, those closed for it too.
  const Json afterStart = status();
  for (const Json& row : afterStart["bindings"]) {
    if (row["acl"] != name) continue;
    EXPECT_EQ(row["state"], "failed") << row.dump();
    EXPECT_THAT(row.value("error", ""), testing::HasSubstr(edit.error)) << row.dump();
  }
  EXPECT_EQ(tcamEntries(*this), entries);
  const auto bindings = status()["bindings"];
  for (const char* restart : {"first", "second"}) {
    SCOPED_TRACE(Mox::concat("the ", restart, " plain restart"));
    const Json plain = expectStraight(probes, [&] { this->restart(); });
    for (const Json& seen : plain["seen"]) {
      EXPECT_EQ(seen.size(), 1u) << seen.dump();
    }
    EXPECT_EQ(status()["bindings"], bindings);
    EXPECT_EQ(tcamEntries(*this), entries);
  }
  verify();

  expectStraight(probes, [&] { must(edit.taken); });
  EXPECT_EQ(binding()["state"], "installed");
  expectAsAfreshWithEntriesThroughPlainRestarts(*this, history, probesOf(probes),
                                                Mox::concat("refused-down-", edit.name));
  verify();
}

INSTANTIATE_TEST_SUITE_P(Of, RefusedWhileDownTest, testing::ValuesIn(refusedWhileDown),
                         [](const auto& info) { return std::string(info.param.name); });

// Another egress IPv6 ACL of routed ports that the replay reaches first, by a port that left `edge`
// meanwhile, takes the id that `edge`'s held entries carry on the Jericho, and gives it back once
// its rules are in, as they are not those entries: `edge` keeps them there and on the Arad, and
// filters on as before, Ethernet6 among its ports; `other` takes another, as the other way round.
const RefusedWhileDown refusedWhileDownClosed[] = {
    {.name = "ipv6RoutedPortOutIdToAnother",
     .chips = {"jericho", "arad"},
     .configure =
         [](SwitchTest& test) {
           edgeOnRoutedPorts(test, false);
           test.bind("Ethernet5", "ipv6", "out", "edge");
         },
     .probes = [] { return routedPortsProbes(false); },
     .refused = edge6WithIpLength(),
     .error = ipLengthRefused,
     .taken = SwitchTest::aclRequest("ipv6", "edge", edge6Edited),
     .alsoWhileDown =
         {SwitchTest::aclRequest("ipv6", "other", edge6Edited),
          Json::parse(
              R"({"op":"bind","intf":"Ethernet5","type":"ipv6","dir":"out","acl":"other"})")}},

    // The other way round, `edge`'s port Ethernet5 comes before the one that leaves it, and takes
    // the id back for `edge`, which filters on as before; `other` takes another.
    {.name = "ipv6RoutedPortOutIdKeptFromAnother",
     .chips = {"jericho", "arad"},
     .configure =
         [](SwitchTest& test) {
           edgeOnRoutedPorts(test, false);
           test.bind("Ethernet5", "ipv6", "out", "edge");
         },
     .probes =
         [] {
           std::vector<SwitchTest::WatchedPacket> probes;
           for (const char* port : {"Ethernet5", "Ethernet14"}) {
             for (auto& probe : routedProbes("ipv6", port, "out", {})) probes.push_back(probe);
           }
           return probes;
         },
     .refused = edge6WithIpLength(),
     .error = ipLengthRefused,
     .taken = SwitchTest::aclRequest("ipv6", "edge", edge6Edited),
     .alsoWhileDown =
         {SwitchTest::aclRequest("ipv6", "other", edge6Edited),
          Json::parse(
              R"({"op":"bind","intf":"Ethernet6","type":"ipv6","dir":"out","acl":"other"})")}},
};

INSTANTIATE_TEST_SUITE_P(Closed, RefusedWhileDownTest, testing::ValuesIn(refusedWhileDownClosed),
                         [](const auto& info) { return std::string(info.param.name); });

/// A change made while the agent is down together with an edit that the warm start refuses,
/// which takes the ACL's interfaces to a chip that holds none of its entries.
struct KeptReach {
  const char* name;
  std::function<void(SwitchTest&)> configure;
  /// The change, made while down or live.
  std::function<void(SwitchTest&)> change;
  /// Probes on the chip that holds the ACL's entries, then those on the chip that it reaches.
  std::function<std::vector<SwitchTest::WatchedPacket>()> held, reached;
  Json refused;
  /// Whether the reached probes can be looked up before the change.
  bool reachedBefore = true;
  /// After the warm start the second chip leaves and comes back blank, which closes its ports by
  /// this record (on an Arad: 2 for the action words of the entries that drop, 1 for their keys, 1
  /// for the port's key).
  U32 returnClosedBy = 0;
  /// The edit that the agent takes at last; null for `edge` of IPv4 edited.
  Json taken = nullptr;
  /// Bridged probes by a port of the reached chip, which pass at every moment.
  std::function<std::vector<SwitchTest::WatchedPacket>()> bridged = {};
};

void edgeOn(SwitchTest& test, const std::string& intf) {
  test.must(R"({"op":"tcamProfile","name":"tc-counters"})");
  test.must(countedAcl("edge", edge));
  test.bind(intf, "ipv4", "in", "edge");
}

/// `edge` of `type` out on Vlan10, its own copy or the one that VLAN interfaces share, with the
/// VLAN's one member `held` on one chip; `reached`, on the other, joins it while the agent is down.
KeptReach vlanOutReach(const char* name, const std::string& type, bool shared, const char* held,
                       const char* reached) {
  const std::string heldPort = held, reachedPort = reached;
  const bool ipv6 = type == "ipv6";
  return {name,
          [=](SwitchTest& test) {
            if (shared)
              test.must(
                  {{"op", "aclOptions"}, {ipv6 ? "egressIpv6Sharing" : "egressIpv4Sharing", true}});
            edgeOnRoutedIntf(test, type, "Vlan10", "out");
            test.must({{"op", "vlan"}, {"id", 10}, {"members", {heldPort}}});
          },
          [=](SwitchTest& test) {
            test.must({{"op", "vlan"}, {"id", 10}, {"members", {heldPort, reachedPort}}});
          },
          [=] { return routedProbes(type, "Vlan10", "out", {heldPort}); },
          [=] { return routedProbes(type, "Vlan10", "out", {reachedPort}); },
          ipv6 ? edge6WithIpLength() : edgeWithIpLength(),
          false,
          0,
          ipv6 ? SwitchTest::aclRequest("ipv6", "edge", edge6Edited) : Json(nullptr),
          [=] { return edgeProbes(heldPort, reachedPort); }};
}

const KeptReach keptReach[] = {
    {"portBound", [](SwitchTest& test) { edgeOn(test, "Ethernet1"); },
     [](SwitchTest& test) { test.bind("Ethernet9", "ipv4", "in", "edge"); },
     [] { return edgeProbes("Ethernet1", ""); }, [] { return edgeProbes("Ethernet9", ""); },
     counted(edgeWithIpLength())},
    {"portBoundOut", [](SwitchTest& test) { edgeUnderTcCounters(test, "out"); },
     [](SwitchTest& test) { test.bind("Ethernet9", "ipv4", "out", "edge"); },
     [] { return edgeProbes("", "Ethernet1"); }, [] { return edgeProbes("", "Ethernet9"); },
     edgeWithIpLength()},
    {"portChannelMember",
     [](SwitchTest& test) {
       test.must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet1"]})");
       edgeOn(test, "Port-Channel1");
     },
     [](SwitchTest& test) {
       test.must(
           R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet1","Ethernet9"]})");
     },
     [] { return edgeProbes("Ethernet1", ""); }, [] { return edgeProbes("Ethernet9", ""); },
     counted(edgeWithIpLength())},
    {"vlanIntfIn",
     [](SwitchTest& test) {
       test.must(R"({"op":"vlan","id":10,"members":["Ethernet2"]})");
       edgeOnRoutedIntf(test, "ipv4", "Vlan10", "in");
     },
     [](SwitchTest& test) {
       test.must(R"({"op":"vlan","id":10,"members":["Ethernet2","Ethernet10"]})");
     },
     [] { return routedProbes("ipv4", "Vlan10", "in", {"Ethernet2"}); },
     [] { return routedProbes("ipv4", "Vlan10", "in", {"Ethernet10"}); }, edgeWithIpLength(),
     false},
    // The VLAN's own copy is on the first chip alone until a member on the second joins.
    {"vlanIntfInOwnCopy",
     [](SwitchTest& test) {
       edgeOnRoutedIntf(test, "ipv4", "Vlan10", "in");
       test.must(R"({"op":"vlan","id":10,"members":["Ethernet2"]})");
     },
     [](SwitchTest& test) {
       test.must(R"({"op":"vlan","id":10,"members":["Ethernet2","Ethernet10"]})");
     },
     [] { return routedProbes("ipv4", "Vlan10", "in", {"Ethernet2"}); },
     [] { return routedProbes("ipv4", "Vlan10", "in", {"Ethernet10"}); }, edgeWithIpLength(),
     false},
    {"sharedVlanIntfOut",
     [](SwitchTest& test) {
       test.must(R"({"op":"aclOptions","egressIpv4Sharing":true})");
       test.must(R"({"op":"vlan","id":10,"members":["Ethernet2"]})");
       edgeOnRoutedIntf(test, "ipv4", "Vlan10", "out");
     },
     [](SwitchTest& test) {
       test.must(R"({"op":"vlan","id":10,"members":["Ethernet2","Ethernet10"]})");
     },
     [] { return routedProbes("ipv4", "Vlan10", "out", {"Ethernet2"}); },
     [] { return routedProbes("ipv4", "Vlan10", "out", {"Ethernet10"}); }, edgeWithIpLength(),
     false},
    // What the VLAN routes out by a member on a chip without the entries is dropped there; what
    // it bridges goes on.
    vlanOutReach("vlanIntfOutOwnCopy", "ipv4", false, "Ethernet2", "Ethernet10"),
    vlanOutReach("vlanIntfOutOwnCopyChipWithoutFirst", "ipv4", false, "Ethernet10", "Ethernet2"),
    vlanOutReach("sharedVlanIntfOutReached", "ipv4", true, "Ethernet2", "Ethernet10"),
    vlanOutReach("sharedVlanIntfOutChipWithoutFirst", "ipv4", true, "Ethernet10", "Ethernet2"),
    vlanOutReach("vlanIntfOutIpv6OwnCopy", "ipv6", false, "Ethernet2", "Ethernet10"),
    vlanOutReach("sharedVlanIntfOutIpv6", "ipv6", true, "Ethernet2", "Ethernet10"),
    // The member that joins has an egress ACL of its own, which lets everything through.
    {"vlanIntfOutMemberWithItsOwnAcl",
     [](SwitchTest& test) {
       edgeOnRoutedIntf(test, "ipv4", "Vlan10", "out");
       test.must(R"({"op":"vlan","id":10,"members":["Ethernet2"]})");
       test.must(SwitchTest::aclRequest("ipv4", "own", Json::parse(R"([{"action":"permit"}])")));
       test.bind("Ethernet10", "ipv4", "out", "own");
     },
     [](SwitchTest& test) {
       test.must(R"({"op":"vlan","id":10,"members":["Ethernet2","Ethernet10"]})");
     },
     [] { return routedProbes("ipv4", "Vlan10", "out", {"Ethernet2"}); },
     [] { return routedProbes("ipv4", "Vlan10", "out", {"Ethernet10"}); }, edgeWithIpLength(),
     false, 0, nullptr, [] { return edgeProbes("Ethernet2", "Ethernet10"); }},
    // The kept version held entries on both chips, and the second comes back blank.
    {"vlanIntfOutChipBackBlank",
     [](SwitchTest& test) { edgeOnRoutedIntf(test, "ipv4", "Vlan10", "out"); }, [](SwitchTest&) {},
     [] { return routedProbes("ipv4", "Vlan10", "out", {"Ethernet2"}); },
     [] { return routedProbes("ipv4", "Vlan10", "out", {"Ethernet9"}); }, edgeWithIpLength(), true,
     4, nullptr, [] { return edgeProbes("Ethernet2", "Ethernet9"); }},
    // The VLAN's port-channel gains a member on the other chip.
    {"vlanIntfOutPortChannelMember",
     [](SwitchTest& test) {
       test.must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet4"]})");
       edgeOnRoutedIntf(test, "ipv4", "Vlan10", "out");
       test.must(R"({"op":"vlan","id":10,"members":["Port-Channel1"]})");
     },
     [](SwitchTest& test) {
       test.must(
           R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet4","Ethernet12"]})");
     },
     [] { return routedProbes("ipv4", "Vlan10", "out", {"Ethernet4"}); },
     [] { return routedProbes("ipv4", "Vlan10", "out", {"Ethernet12"}); }, edgeWithIpLength(),
     false, 0, nullptr, [] { return edgeProbes("Ethernet2", "Ethernet12"); }},
    // The shared ACL comes to the other chip with another VLAN interface bound to it.
    {"sharedVlanIntfOutAnotherVlan",
     [](SwitchTest& test) {
       test.must(R"({"op":"aclOptions","egressIpv4Sharing":true})");
       edgeOnRoutedIntf(test, "ipv4", "Vlan10", "out");
       test.must(R"({"op":"vlan","id":10,"members":["Ethernet2"]})");
     },
     [](SwitchTest& test) {
       test.must(R"({"op":"vlan","id":20,"members":["Ethernet10"]})");
       test.bind("Vlan20", "ipv4", "out", "edge");
     },
     [] { return routedProbes("ipv4", "Vlan10", "out", {"Ethernet2"}); },
     [] { return routedProbes("ipv4", "Vlan20", "out", {"Ethernet10"}); }, edgeWithIpLength(),
     false, 0, nullptr, [] { return edgeProbes("Ethernet2", "Ethernet10"); }},
    {"subIntfAdded", [](SwitchTest& test) { edgeOnRoutedIntf(test, "ipv4", "Ethernet7.1", "in"); },
     [](SwitchTest& test) {
       test.must(R"({"op":"subIntf","intf":"Ethernet15.1"})");
       test.bind("Ethernet15.1", "ipv4", "in", "edge");
     },
     [] { return routedProbes("ipv4", "Ethernet7.1", "in", {}); },
     [] { return routedProbes("ipv4", "Ethernet15.1", "in", {}); }, edgeWithIpLength(), false},
    {"routedPortBound", [](SwitchTest& test) { edgeOnRoutedIntf(test, "ipv4", "Ethernet3", "in"); },
     [](SwitchTest& test) {
       test.must(R"({"op":"routedPort","intf":"Ethernet11","routed":true})");
       test.bind("Ethernet11", "ipv4", "in", "edge");
     },
     [] { return routedProbes("ipv4", "Ethernet3", "in", {}); },
     [] { return routedProbes("ipv4", "Ethernet11", "in", {}); }, edgeWithIpLength(), false},
    // The only interface that held the entries goes, so nothing on the first chip claims them.
    {"subIntfMoved", [](SwitchTest& test) { edgeOnRoutedIntf(test, "ipv4", "Ethernet7.1", "in"); },
     [](SwitchTest& test) {
       test.must(R"({"op":"subIntf","intf":"Ethernet7.1","present":false})");
       test.must(R"({"op":"subIntf","intf":"Ethernet15.1"})");
       test.bind("Ethernet15.1", "ipv4", "in", "edge");
     },
     [] { return std::vector<SwitchTest::WatchedPacket>(); },
     [] { return routedProbes("ipv4", "Ethernet15.1", "in", {}); }, edgeWithIpLength(), false},
    {"chipBackBlank",
     [](SwitchTest& test) {
       edgeOn(test, "Ethernet1");
       test.bind("Ethernet9", "ipv4", "in", "edge");
     },
     [](SwitchTest&) {}, [] { return edgeProbes("Ethernet1", ""); },
     [] { return edgeProbes("Ethernet9", ""); }, counted(edgeWithIpLength()), true, 4},
};

void PrintTo(const KeptReach& row, std::ostream* out) { *out << row.name; }

class KeptReachTest : public EditWatchTest, public testing::WithParamInterface<KeptReach> {
 protected:
  /// What the watch saw of each probe, held to the configuration before and the kept version
  /// after: straight from one to the other, and never let through what both deny.
  void expectNeverOpen(const Json& seen, const std::vector<Json>& before,
                       const std::vector<Json>& after) {
    for (size_t i = 0; i < before.size(); ++i) {
      SCOPED_TRACE(Mox::concat("probe ", i));
      EXPECT_LE(seen[i].size(), 2u) << seen[i].dump();
      if (before[i].value("verdict", "") != "deny" || after[i]["verdict"] != "deny") continue;
      for (const Json& one : seen[i]) {
        EXPECT_NE(one.value("verdict", ""), "permit") << seen[i].dump();
      }
    }
  }

  /// Brings chip 1 back blank, and starts the watch anew at the record by which it is closed.
  void returnUntil(U32 closedBy) {
    must(R"({"op":"chip","index":1,"present":false})");
    submit(R"({"op":"chip","index":1,"present":true})");
    U32 records = 0;
    sim().ring().recordHookIs([&](const auto&) { ++records; });
    bool reached = false;
    while (!reached && step()) {
      if (records >= closedBy) reached = !watched().is_null();
    }
    sim().ring().recordHookIs({});
    settle();
    EXPECT_TRUE(reached) << "the return took " << records << " records";
  }
};

// A kept version has no rules, only the entries that the chips held: where its interfaces reach
// a chip that holds none of them, nothing of it can be written there, and the interface's ports
// there drop everything until the ACL is edited again. Elsewhere it filters as after a live
// refusal. Every binding of the ACL, those of the reached chip too, reads the refusal, as after one
// at a warm start that reaches no other chip.
TEST_P(KeptReachTest, AChipWithoutItsEntriesIsClosed) {
  const KeptReach& row = GetParam();
  const std::vector<WatchedPacket> held = row.held(), reached = row.reached();
  const std::vector<WatchedPacket> bridged =
      row.bridged ? row.bridged() : std::vector<WatchedPacket>();
  std::vector<WatchedPacket> probes = held;
  probes.insert(probes.end(), reached.begin(), reached.end());
  probes.insert(probes.end(), bridged.begin(), bridged.end());
  const size_t firstBridged = held.size() + reached.size();
  const auto bindingOf = [&] {
    Json rows = Json::array();
    const Json now = status();
    for (const Json& one : now["bindings"]) {
      if (one["acl"] == "edge") rows.push_back({one["intf"], one["state"], one.value("error", "")});
    }
    return rows;
  };

  // The same change live, then the same refusal live.
  boot({"jericho", "arad"});
  row.configure(*this);
  row.change(*this);
  if (row.returnClosedBy) {
    must(R"({"op":"chip","index":1,"present":false})");
    must(R"({"op":"chip","index":1,"present":true})");
  }
  EXPECT_FALSE(refusal(row.refused).empty());
  const std::vector<Json> live = results(held), liveReached = results(reached);
  for (const Json& result : results(bridged)) EXPECT_EQ(result["verdict"], "permit");
  // The host put the old version back, so the live bindings read installed; at the warm start the
  // refused version stays configured.
  Json refusedBindings = bindingOf();
  for (Json& one : refusedBindings) {
    EXPECT_EQ(one[1], "installed");
    one[1] = "failed";
    one[2] = ipLengthRefused;
  }

  wipe();
  History history(*this);
  boot({"jericho", "arad"});
  row.configure(*this);
  // The reached probes name a port of the interface only once the change is made.
  std::vector<WatchedPacket> watched = held;
  if (row.reachedBefore) watched.insert(watched.end(), reached.begin(), reached.end());
  watched.insert(watched.end(), bridged.begin(), bridged.end());
  const std::vector<Json> before = results(watched);
  if (!watched.empty()) watch(watched);
  killAgent();
  row.change(*this);
  must(row.refused);
  restart();
  EXPECT_EQ(status()["start"], "warm");
  // What the watch saw since `from`, the watched probes' results then; the bridged ones pass.
  const auto expectWatchedNeverOpen = [&](const std::vector<Json>& from) {
    const Json seen = this->watched()["seen"];
    expectNeverOpen(seen, from, results(watched));
    for (size_t i = watched.size() - bridged.size(); i < watched.size(); ++i) {
      for (const Json& one : seen[i]) EXPECT_EQ(one["verdict"], "permit") << "bridged " << i;
    }
  };
  if (!watched.empty()) expectWatchedNeverOpen(before);
  if (row.returnClosedBy) {
    const std::vector<Json> beforeReturn = results(watched);
    returnUntil(row.returnClosedBy);
    expectWatchedNeverOpen(beforeReturn);
  }
  const std::vector<Json> now = results(probes);
  if (!watched.empty()) unwatch();
  for (size_t i = 0; i < probes.size(); ++i) {
    const char* kind = i < held.size() ? "held " : i < firstBridged ? "reached " : "bridged ";
    SCOPED_TRACE(Mox::concat(kind, probes[i].packet.dump()));
    if (i < held.size()) {
      EXPECT_EQ(now[i], live[i]);
    } else if (i >= firstBridged) {
      EXPECT_EQ(now[i]["verdict"], "permit");
    } else if (now[i] != liveReached[i - held.size()]) {
      EXPECT_EQ(now[i]["verdict"], "deny") << now[i].dump();
    }
  }
  EXPECT_EQ(bindingOf(), refusedBindings);

  const Json bindings = status()["bindings"];
  // Closed at every moment of a plain restart, and of the one after it.
  for (int round = 0; round < 2; ++round) {
    const Json plain = expectStraight(probes, [&] { restart(); });
    for (const Json& one : plain["seen"]) EXPECT_EQ(one.size(), 1u) << one.dump();
  }
  EXPECT_EQ(status()["bindings"], bindings);
  verify();

  // The next edit goes in as any edit does.
  Json taken = row.taken.is_null() ? aclRequest("ipv4", "edge", edgeEdited) : row.taken;
  if (row.refused.contains("counters")) taken["counters"] = true;
  expectStraight(probes, [&] { must(taken); });
  const std::vector<Probe> fresh = probesOf(probes);
  const std::string saved = Mox::concat("kept-reach-", row.name);
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, fresh, saved);
  verify();
}

INSTANTIATE_TEST_SUITE_P(Of, KeptReachTest, testing::ValuesIn(keptReach),
                         [](const auto& info) { return std::string(info.param.name); });

/// `edge`, of IPv6, out on the routed port `held`, then also on `reached`, on the other chip.
KeptReach routedPortReach(const char* name, const char* held, const char* reached) {
  const std::string heldPort = held, reachedPort = reached;
  return {name,
          [=](SwitchTest& test) {
            for (const std::string& port : {heldPort, reachedPort}) {
              test.must({{"op", "routedPort"}, {"intf", port}, {"routed", true}});
            }
            edgeOnRoutedIntf(test, "ipv6", heldPort, "out");
          },
          [=](SwitchTest& test) { test.bind(reachedPort, "ipv6", "out", "edge"); },
          [=] { return routedProbes("ipv6", heldPort, "out", {}); },
          [=] { return routedProbes("ipv6", reachedPort, "out", {}); },
          edge6WithIpLength(),
          true,
          0,
          SwitchTest::aclRequest("ipv6", "edge", edge6Edited)};
}

// The egress IPv6 ACL of routed ports has no record: its held entries are told by the id that its
// ports selected, and a routed port is selected by its VLAN, which the chip goes on pointing at the
// id that it had before the start, or at none. The reached port is closed by its out-port key,
// whether its chip comes to the kept version before the chip that holds the entries or after it.
const KeptReach keptReachRouted[] = {
    routedPortReach("ipv6RoutedPortBoundOut", "Ethernet6", "Ethernet14"),
    routedPortReach("ipv6RoutedPortBoundOutBefore", "Ethernet14", "Ethernet6"),
    {"ipv6RoutedPortChannelMember",
     [](SwitchTest& test) {
       test.must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet4"]})");
       test.must(R"({"op":"routedPort","intf":"Port-Channel1","routed":true})");
       edgeOnRoutedIntf(test, "ipv6", "Port-Channel1", "out");
     },
     [](SwitchTest& test) {
       test.must(
           R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet4","Ethernet12"]})");
     },
     [] { return routedProbes("ipv6", "Port-Channel1", "out", {"Ethernet4"}); },
     [] { return routedProbes("ipv6", "Port-Channel1", "out", {"Ethernet12"}); },
     edge6WithIpLength(), false, 0, SwitchTest::aclRequest("ipv6", "edge", edge6Edited)},
    {"ipv6RoutedPortChipBackBlank",
     [](SwitchTest& test) {
       for (const char* port : {"Ethernet6", "Ethernet14"}) {
         test.must({{"op", "routedPort"}, {"intf", port}, {"routed", true}});
       }
       edgeOnRoutedIntf(test, "ipv6", "Ethernet6", "out");
       test.bind("Ethernet14", "ipv6", "out", "edge");
     },
     [](SwitchTest&) {}, [] { return routedProbes("ipv6", "Ethernet6", "out", {}); },
     [] { return routedProbes("ipv6", "Ethernet14", "out", {}); }, edge6WithIpLength(), true, 4,
     SwitchTest::aclRequest("ipv6", "edge", edge6Edited)},
};

INSTANTIATE_TEST_SUITE_P(Routed, KeptReachTest, testing::ValuesIn(keptReachRouted),
                         [](const auto& info) { return std::string(info.param.name); });

// A kept version of an egress ACL that filters what is routed out closes, on a chip without its
// entries, the ports by which that leaves there: a port that comes to the interface later, as a
// VLAN member or a port-channel member, is closed too, and one that leaves it routes out for its
// new interface as before. The next edit takes them to the new version, as a fresh start.
TEST_F(EditWatchTest, AKeptEgressAclFollowsThePortsThatItClosesOut) {
  using Probes = std::vector<WatchedPacket>;
  struct Case {
    const char* name;
    const char* type;
    /// Sets `edge` up on the first chip.
    std::function<void(SwitchTest&)> configure;
    /// While the agent is down, takes it to the second.
    Json reach;
    /// Live, one port comes to the interface there, and another leaves it for one without ACLs.
    std::vector<Json> join, leave;
    std::function<Probes()> joined, left;
  };
  const auto vlanMember = [](const char* name, bool shared) {
    return Case{
        name,
        "ipv4",
        [=](SwitchTest& test) {
          if (shared) test.must(R"({"op":"aclOptions","egressIpv4Sharing":true})");
          edgeOnRoutedIntf(test, "ipv4", "Vlan10", "out");
          test.must(R"({"op":"vlan","id":10,"members":["Ethernet2"]})");
        },
        Json::parse(R"({"op":"vlan","id":10,"members":["Ethernet2","Ethernet10"]})"),
        {Json::parse(R"({"op":"vlan","id":10,"members":["Ethernet2","Ethernet10","Ethernet11"]})")},
        {Json::parse(R"({"op":"vlan","id":10,"members":["Ethernet2","Ethernet11"]})"),
         Json::parse(R"({"op":"vlan","id":20,"members":["Ethernet10"]})")},
        [] { return routedProbes("ipv4", "Vlan10", "out", {"Ethernet11"}); },
        [] { return routedProbes("ipv4", "Vlan20", "out", {"Ethernet10"}); }};
  };
  // Port-Channel1 gains Ethernet12 on the second chip while the agent is down, and Ethernet13 live;
  // Ethernet12 leaves it to be routed alone.
  const auto portChannelMember = [](const char* name, const char* type,
                                    std::function<void(SwitchTest&)> configure,
                                    std::function<Probes(const std::string&)> out) {
    return Case{
        name,
        type,
        configure,
        Json::parse(
            R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet4","Ethernet12"]})"),
        {Json::parse(
            R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet4","Ethernet12","Ethernet13"]})")},
        {Json::parse(
             R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet4","Ethernet13"]})"),
         Json::parse(R"({"op":"routedPort","intf":"Ethernet12","routed":true})")},
        [=] { return out("Ethernet13"); },
        [=] { return routedProbes(type, "Ethernet12", "out", {}); }};
  };
  const Case cases[] = {
      vlanMember("vlanMember", false),
      vlanMember("sharedVlanMember", true),
      portChannelMember(
          "vlanPortChannelMember", "ipv4",
          [](SwitchTest& test) {
            test.must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet4"]})");
            edgeOnRoutedIntf(test, "ipv4", "Vlan10", "out");
            test.must(R"({"op":"vlan","id":10,"members":["Port-Channel1"]})");
          },
          [](const std::string& port) { return routedProbes("ipv4", "Vlan10", "out", {port}); }),
      portChannelMember(
          "ipv6RoutedPortChannelMember", "ipv6",
          [](SwitchTest& test) {
            test.must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet4"]})");
            test.must(R"({"op":"routedPort","intf":"Port-Channel1","routed":true})");
            edgeOnRoutedIntf(test, "ipv6", "Port-Channel1", "out");
          },
          [](const std::string& port) {
            return routedProbes("ipv6", "Port-Channel1", "out", {port});
          }),
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    const bool ipv6 = std::string(one.type) == "ipv6";
    wipe();
    History history(*this);
    boot({"jericho", "arad"});
    one.configure(*this);
    killAgent();
    must(one.reach);
    must(ipv6 ? edge6WithIpLength() : edgeWithIpLength());
    restart();
    EXPECT_EQ(status()["start"], "warm");
    for (const Json& request : one.join) must(request);
    const Probes joined = one.joined(), left = one.left();
    for (const Json& result : results(joined)) EXPECT_EQ(result["verdict"], "deny") << "joined";
    for (const Json& request : one.leave) must(request);
    for (const Json& result : results(left)) EXPECT_EQ(result["verdict"], "permit") << "left";
    for (const Json& result : results(joined)) EXPECT_EQ(result["verdict"], "deny") << "joined";
    verify();

    Probes probes = joined;
    probes.insert(probes.end(), left.begin(), left.end());
    expectStraight(probes, [&] {
      must(ipv6 ? aclRequest("ipv6", "edge", edge6Edited) : aclRequest("ipv4", "edge", edgeEdited));
    });
    expectAsAfreshNowAndAfterPlainRestarts(*this, history, probesOf(probes),
                                           Mox::concat("kept-follows-", one.name));
    verify();
  }
}

// The version that a restore finds only in its record, as that of a sub-interface that another has
// replaced meanwhile, is kept when the edit is refused (above), and otherwise leaves nothing: the
// edit is written as a fresh start writes it.
TEST_F(EditWatchTest, ASubIntfMovedWhileDownWithAnEditTakenEndsAsAFreshStart) {
  History history(*this);
  boot({"jericho", "arad"});
  edgeOnRoutedIntf(*this, "ipv4", "Ethernet7.1", "in");
  killAgent();
  must(R"({"op":"subIntf","intf":"Ethernet7.1","present":false})");
  must(R"({"op":"subIntf","intf":"Ethernet15.1"})");
  bind("Ethernet15.1", "ipv4", "in", "edge");
  must(aclRequest("ipv4", "edge", edgeEdited));
  restart();
  EXPECT_EQ(status()["start"], "warm");
  const std::vector<Probe> fresh = probesOf(routedProbes("ipv4", "Ethernet15.1", "in", {}));
  FreshStart seen;
  expectSameAsAfresh(*this, history, fresh, "moved-taken-entries", {}, &seen);
  EXPECT_EQ(tcamEntries(*this), seen.entries);
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, fresh, "moved-taken");
  verify();
}

// An egress IPv6 ACL of a routed port that grows, while the agent is down, by more than the room
// after the held entries but fits in its old place: it is written there and after the other's
// entries, with its port closed meanwhile. A plain restart then finds its entries on either side of
// the other's and keeps them, every probe straight.
TEST_F(EditWatchTest, AnEgressIpv6AclWrittenAroundAnothersEntriesKeepsThemThroughPlainRestarts) {
  History history(*this);
  boot({"arad"});
  bigOnRoutedPortBesideOther(*this);
  const std::vector<WatchedPacket> probes = bigAndOtherRoutedOutProbes();
  expectNoWayBack(expectClosedMeanwhile(*this, probes, [&] {
    killAgent();
    must(aclRequest("ipv6", "big", manyRules(3500, 3000, true)));
    restart();
  }));
  EXPECT_EQ(status()["start"], "warm");
  const Json entries = tcamEntries(*this);
  for (const char* restart : {"first", "second"}) {
    SCOPED_TRACE(Mox::concat("the ", restart, " plain restart"));
    const Json plain = expectStraight(probes, [&] { this->restart(); });
    for (const Json& seen : plain["seen"]) EXPECT_EQ(seen.size(), 1u) << seen.dump();
    EXPECT_EQ(tcamEntries(*this), entries);
  }
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, probesOf(probes), "around-other");
  verify();
}

/// How the allocator answers the bank that a warm start asks for.
struct AnotherBank : NamedCase {
  /// Held silent from the start until the end of the restore has erased the held entries.
  bool allocatorSlow;
  /// Then refusing the bank.
  bool allocatorRefuses = false;
};

// An egress IPv6 ACL of a routed port edited while the agent was down, on an Arad whose database
// has no room beside the held entries, but whose other banks nobody holds: the new version goes
// to a bank that the database takes, and the held entries filter until the end of the restore has
// erased them, each probe going from its old result to its new once. It closed the port for the
// whole restore. Where the bank comes only after that end, the held entries filter on until the new
// version is written, and the other ACL, whose entries wait behind it, keeps its own: their ports
// were closed from that end until their entries were in.
class AnotherBankTest : public EditWatchTest, public testing::WithParamInterface<AnotherBank> {
 protected:
  static constexpr U32 otherFirst = 20000;

  void configure() {
    boot({"arad"});
    for (const char* port : {"Ethernet3", "Ethernet5", "Ethernet6"}) {
      must({{"op", "routedPort"}, {"intf", port}, {"routed", true}});
    }
    must(aclRequest("ipv6", "big", manyRules(1500, 0, true)));
    bind("Ethernet3", "ipv6", "out", "big");
    must(aclRequest("ipv6", "other", manyRules(500, otherFirst, true)));
    bind("Ethernet5", "ipv6", "out", "other");
  }

  /// Out by Ethernet3: what the first version alone denies, both, the second alone, neither; out
  /// by Ethernet5 what the other denies and permits.
  static std::vector<WatchedPacket> probes() {
    std::vector<WatchedPacket> all;
    const auto out = [&](const char* port, U32 host) {
      all.push_back({"Ethernet6",
                     {{"src", manyRulesHost(host, true)},
                      {"dst", "2001:db8::1"},
                      {"proto", 6},
                      {"dstPort", 80},
                      {"routed", true}},
                     port});
    };
    for (U32 host : {0u, 1200u, 2599u, 2600u}) out("Ethernet3", host);
    for (U32 host : {otherFirst, otherFirst + 500}) out("Ethernet5", host);
    return all;
  }

  void restartWithTheEdit() {
    killAgent();
    must(aclRequest("ipv6", "big", manyRules(1600, 1000, true)));
    if (!GetParam().allocatorSlow) return restart();
    beginRestart();
    sim().allocator().task().heldIs(true);
    while (step()) {
    }
    ASSERT_FALSE(aacd().heldEgressIp6Entries) << "the restore has not ended";
    sim().allocator().refusingIs(GetParam().allocatorRefuses);
    sim().allocator().task().heldIs(false);
    settle();
  }
};

TEST_P(AnotherBankTest, AnEgressIpv6AclEditedWhileDownGoesBesideInABankThatNobodyHolds) {
  History history(*this);
  configure();
  if (GetParam().allocatorRefuses) {
    // The held entries filter until the refusal, which leaves the port unfiltered, as a cold start
    // that refuses the ACL does; the other ACL goes on as it was. A plain restart then finds the
    // room that the held entries left, and goes straight to the new version.
    expectStraight(probes(), [&] { restartWithTheEdit(); },
                   {"permit", "permit", "permit", "permit", "deny", "permit"});
    const Json state = status();
    for (const Json& row : state["bindings"]) {
      EXPECT_EQ(row["state"], row["intf"] == "Ethernet3" ? "failed" : "installed") << row.dump();
    }
    verify();
    expectStraight(probes(), [&] { restart(); },
                   {"permit", "deny", "deny", "permit", "deny", "permit"});
    verify();
    return;
  }
  expectStraight(probes(), [&] { restartWithTheEdit(); });
  EXPECT_EQ(status()["start"], "warm");
  const std::string name = Mox::concat("another-bank-", GetParam().name);
  FreshStart atFresh;
  expectSameAsAfresh(*this, history, probesOf(probes()), name, {}, &atFresh);
  EXPECT_EQ(tcamEntries(*this), atFresh.entries);
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, probesOf(probes()), name + "-again");
  verify();
}

const AnotherBank anotherBanks[] = {
    {"allocatorAnswers", false}, {"allocatorSlow", true}, {"allocatorRefuses", true, true}};

INSTANTIATE_TEST_SUITE_P(Of, AnotherBankTest, testing::ValuesIn(anotherBanks), byCaseName);

// The same ACL grown by more than its own held entries leave room for, where the other is removed
// while the agent is down: the other's held entries go at the end of the restore, as a fresh start
// never had them, so the new version is not refused but written in the room they leave, with its
// port closed meanwhile.
TEST_F(EditWatchTest, AnEgressIpv6AclThatFitsOnceARemovedOnesHeldEntriesHaveGoneIsWritten) {
  History history(*this);
  boot({"arad"});
  bigOnRoutedPortBesideOther(*this);
  const std::vector<WatchedPacket> probes = bigAndOtherRoutedOutProbes();
  expectNoWayBack(expectClosedMeanwhile(*this, probes, [&] {
    killAgent();
    unbind("Ethernet5", "ipv6", "out");
    acl("ipv6", "other", nullptr);
    must(aclRequest("ipv6", "big", manyRules(4000, 3000, true)));
    restart();
  }));
  EXPECT_EQ(status()["start"], "warm");
  EXPECT_EQ(status()["bindings"][0]["state"], "installed");
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, probesOf(probes), "removed-other");
  verify();
}

// Two egress IPv6 ACLs of routed ports, bound in the other order than that in which a start
// announces their ports: each takes back the policy id that its ports selected, and with it its
// own entries, so a plain restart changes nothing.
TEST_F(EditWatchTest, APlainRestartKeepsTheIdsOfEgressIpv6AclsOfRoutedPorts) {
  boot({"jericho", "arad"});
  edgeOnRoutedPorts(*this, true);
  const std::vector<WatchedPacket> probes = routedPortsProbes(true);
  const Json entries = tcamEntries(*this);
  for (const char* restart : {"first", "second"}) {
    SCOPED_TRACE(Mox::concat("the ", restart, " plain restart"));
    const Json plain = expectStraight(probes, [&] { this->restart(); });
    for (const Json& seen : plain["seen"]) EXPECT_EQ(seen.size(), 1u) << seen.dump();
    EXPECT_EQ(status()["start"], "warm");
    EXPECT_EQ(tcamEntries(*this), entries);
  }
  verify();
}

// A version kept from what the chips hold goes with its ports as an installed one does: ports
// unbound, unrouted or bound to another ACL, the ACL removed, a chip that leaves and comes back.
// After the next edit each ends as a fresh start, entry for entry, through plain restarts.
TEST_F(EditWatchTest, AVersionKeptFromTheChipsGoesAsAnInstalledOne) {
  struct Case {
    const char* name;
    std::function<void(SwitchTest&)> change;
    /// Whether the change goes from the old result to the new one with nothing between.
    bool straight = true;
  };
  const Case cases[] = {
      {"unbound",
       [](SwitchTest& test) {
         test.unbind("Ethernet6", "ipv6", "out");
         test.unbind("Ethernet14", "ipv6", "out");
       }},
      {"removed",
       [](SwitchTest& test) {
         test.unbind("Ethernet6", "ipv6", "out");
         test.unbind("Ethernet14", "ipv6", "out");
         test.acl("ipv6", "edge", nullptr);
       }},
      {"unrouted",
       [](SwitchTest& test) {
         test.must(R"({"op":"routedPort","intf":"Ethernet6","routed":false})");
         test.must(R"({"op":"routedPort","intf":"Ethernet14","routed":false})");
       }},
      {"boundToAnother",
       [](SwitchTest& test) {
         test.must(SwitchTest::aclRequest("ipv6", "other", edge6Edited));
         test.bind("Ethernet6", "ipv6", "out", "other");
         test.bind("Ethernet14", "ipv6", "out", "other");
       }},
      // The chip comes back blank, and closed until its ACLs are in.
      {"chipBack",
       [](SwitchTest& test) {
         test.must(R"({"op":"chip","index":1,"present":false})");
         test.must(R"({"op":"chip","index":1,"present":true})");
       },
       false},
  };
  std::vector<std::pair<Case, bool>> edits;
  for (const Case& one : cases) {
    for (bool edited : {false, true}) edits.emplace_back(one, edited);
  }
  for (const auto& [one, edited] : edits) {
    SCOPED_TRACE(Mox::concat(one.name, edited ? ", then edited" : ""));
    wipe();
    History history(*this);
    boot({"jericho", "arad"});
    edgeOnRoutedPorts(*this, false);
    killAgent();
    must(edge6WithIpLength());
    restart();
    const std::vector<WatchedPacket> probes = routedPortsProbes(false);
    if (one.straight) {
      expectStraight(probes, [&] { one.change(*this); });
    } else {
      one.change(*this);
    }
    must(aclRequest("ipv6", "edge", edge6Edited));
    expectAsAfreshWithEntriesThroughPlainRestarts(*this, history, probesOf(probes),
                                                  Mox::concat("kept-chip-", one.name));
    verify();
  }
}

// The counters that a kept version counts in stay its own: an ACL bound after the start counts
// only what it matches itself. So for a port's ACL and for a VLAN interface's own copy.
TEST_F(EditWatchTest, AKeptCountedVersionKeepsItsCounters) {
  struct Case {
    const char* intf;
    const char* dir;
    /// For a VLAN interface, the port by which the routed probes come in or leave, and where
    /// those that leave come in.
    const char* port = "";
    const char* from = "";
  };
  const Case cases[] = {{"Ethernet1", "out"},
                        {"Vlan10", "out", "Ethernet4", "Ethernet3"},
                        {"Vlan10", "in", "Ethernet4"}};
  for (const Case& one : cases) {
    SCOPED_TRACE(Mox::concat(one.intf, " ", one.dir));
    const bool out = std::string(one.dir) == "out";
    wipe();
    boot({"jericho"});
    must(R"({"op":"tcamProfile","name":"tc-counters"})");
    must(R"({"op":"vlan","id":10,"members":["Ethernet4","Ethernet5"]})");
    must(R"({"op":"routedPort","intf":"Ethernet3","routed":true})");
    must(countedAcl("edge", edge));
    bind(one.intf, "ipv4", one.dir, "edge");
    killAgent();
    must(counted(edgeWithIpLength()));
    restart();
    EXPECT_EQ(status()["bindings"][0]["state"], "failed");

    must(countedAcl("other", edgeEdited));
    bind("Ethernet2", "ipv4", one.dir, "other");
    const auto counts = [&] {
      return must(R"({"op":"counters","type":"ipv4","name":"other"})")["packets"];
    };
    const Json before = counts();
    size_t denied = 0;
    for (Json packet : ipv4Packets()) {
      Json lookup = {{"op", "lookup"}, {out ? "out" : "in", one.intf}};
      if (*one.port) {
        packet["routed"] = true;
        lookup[out ? "outPort" : "inPort"] = one.port;
        if (out) lookup["in"] = one.from;
      }
      lookup["packets"] = {packet};
      denied += must(lookup)["results"][0]["verdict"] == "deny";
    }
    EXPECT_GT(denied, 0u) << "the kept version filters nothing";
    EXPECT_EQ(counts(), before) << "the kept version counted in another ACL's counters";
    const Json deny = Json::parse(R"({"src":"192.0.2.9","dst":"10.0.0.5","proto":6,"dstPort":80})");
    must({{"op", "lookup"}, {out ? "out" : "in", "Ethernet2"}, {"packets", {deny}}});
    EXPECT_EQ(counts()[0], before[0].get<U64>() + 1);
    verify();
  }
}

// A routed port that a kept version holds closed, on a chip without its entries, opens as it
// leaves the ACL, also where the ACL goes with it, and stays open through a plain restart.
TEST_F(EditWatchTest, ARoutedPortClosedForAKeptVersionOpensAsItLeavesTheAcl) {
  const std::vector<Json> unbindOnly = {
      Json::parse(R"({"op":"bind","intf":"Ethernet14","type":"ipv6","dir":"out","acl":null})")};
  std::vector<Json> andRemove = unbindOnly;
  andRemove.push_back(
      Json::parse(R"({"op":"bind","intf":"Ethernet6","type":"ipv6","dir":"out","acl":null})"));
  andRemove.push_back(Json::parse(R"({"op":"acl","type":"ipv6","name":"edge","rules":null})"));
  for (const std::vector<Json>& leave : {unbindOnly, andRemove}) {
    SCOPED_TRACE(leave.back().dump());
    wipe();
    boot({"jericho", "arad"});
    for (const char* port : {"Ethernet6", "Ethernet14"}) {
      must({{"op", "routedPort"}, {"intf", port}, {"routed", true}});
    }
    edgeOnRoutedIntf(*this, "ipv6", "Ethernet6", "out");
    killAgent();
    bind("Ethernet14", "ipv6", "out", "edge");
    must(edge6WithIpLength());
    restart();
    const std::vector<WatchedPacket> probes = routedProbes("ipv6", "Ethernet14", "out", {});
    for (const Json& result : results(probes)) EXPECT_EQ(result["verdict"], "deny");
    for (const Json& request : leave) must(request);
    for (const char* when : {"at once", "after a plain restart"}) {
      SCOPED_TRACE(when);
      for (const Json& result : results(probes)) EXPECT_EQ(result["verdict"], "permit");
      verify();
      restart();
    }
  }
}

// A routed port that another ACL's kept version holds closed at a warm start was not filtered by
// a refused egress IPv6 ACL bound to it meanwhile: once the other ACL is edited, the port filters
// as at a fresh start, which leaves it to the other's new version alone.
TEST_F(EditWatchTest, ARoutedPortClosedForAnotherAclIsNoneOfARefusedOnes) {
  History history(*this);
  boot({"jericho", "arad"});
  for (const char* port : {"Ethernet6", "Ethernet14"}) {
    must({{"op", "routedPort"}, {"intf", port}, {"routed", true}});
  }
  must(R"({"op":"tcamProfile","name":"tc-counters"})");
  Json four = aclRequest("ipv4", "four", edge);
  must(four);
  bind("Ethernet6", "ipv4", "out", "four");
  must(aclRequest("ipv6", "other", edge6));
  bind("Ethernet6", "ipv6", "out", "other");
  std::vector<WatchedPacket> probes = routedProbes("ipv4", "Ethernet14", "out", {});
  for (const auto& probe : routedProbes("ipv6", "Ethernet14", "out", {})) probes.push_back(probe);

  // Kept with no entries on the Arad, `four` holds Ethernet14 closed.
  killAgent();
  Json fourRefused = edgeWithIpLength();
  fourRefused["name"] = "four";
  must(fourRefused);
  bind("Ethernet14", "ipv4", "out", "four");
  restart();
  for (const Json& result : results(probes)) EXPECT_EQ(result["verdict"], "deny");

  killAgent();
  must(edge6WithIpLength());
  bind("Ethernet14", "ipv6", "out", "edge");
  restart();
  EXPECT_EQ(status()["start"], "warm");
  must(aclRequest("ipv4", "four", edgeEdited));
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, probesOf(probes), "closed-for-another");
  verify();
}

// A kept version filters only where a port selected its held entries before the start. Once the
// last of those leaves it, it filters nothing: the ports and VLANs that it holds closed on a chip
// without its entries open, as a fresh start leaves them, and plain restarts change nothing after.
// From then on it is a refused ACL's: the next edit takes each probe from its open result to the
// new version's with nothing between, and a chip that leaves and comes back blank, before or after
// the opening, leaves them open too. While one of those places is left, they stay closed.
TEST_F(EditWatchTest, AKeptVersionWhoseHeldPlaceGoesOpensWhatItHoldsClosed) {
  using Probes = std::vector<WatchedPacket>;
  struct Case {
    const char* name;
    /// Sets `edge` up on the places that hold its entries.
    std::function<void(SwitchTest&)> configure;
    /// While the agent is down, takes it to a chip without them.
    std::function<void(SwitchTest&)> reach;
    /// Takes the places that hold the entries out of the ACL, live.
    std::function<void(SwitchTest&)> leave;
    /// The probes of the places that hold the entries, then those of the reached ones.
    std::function<Probes()> held, reached;
    const char* type = "ipv6";
    /// Whether a held place stays: then the reached ones stay closed.
    bool heldStays = false;
    /// The chip without the entries.
    int reachedChip = 1;
  };
  const auto routedPortCase = [](const char* name, const char* held, const char* reached) {
    return Case{name,
                [=](SwitchTest& test) {
                  for (const char* port : {held, reached}) {
                    test.must({{"op", "routedPort"}, {"intf", port}, {"routed", true}});
                  }
                  edgeOnRoutedIntf(test, "ipv6", held, "out");
                },
                [=](SwitchTest& test) { test.bind(reached, "ipv6", "out", "edge"); },
                [=](SwitchTest& test) { test.unbind(held, "ipv6", "out"); },
                [=] { return routedProbes("ipv6", held, "out", {}); },
                [=] { return routedProbes("ipv6", reached, "out", {}); }};
  };
  const auto portCase = [](const char* name, const char* dir) {
    const std::string in = dir;
    return Case{
        name,
        [=](SwitchTest& test) { edgeUnderTcCounters(test, in.c_str()); },
        [=](SwitchTest& test) { test.bind("Ethernet9", "ipv4", in, "edge"); },
        [=](SwitchTest& test) { test.unbind("Ethernet1", "ipv4", in); },
        [=] { return in == "in" ? edgeProbes("Ethernet1", "") : edgeProbes("", "Ethernet1"); },
        [=] { return in == "in" ? edgeProbes("Ethernet9", "") : edgeProbes("", "Ethernet9"); },
        "ipv4"};
  };
  // An IPv4 ACL of a routed interface, held on the first chip, reaching `reached` on the second.
  const auto routedIntfCase = [](const char* name, const char* held, const char* reached,
                                 const char* dir) {
    return Case{name,
                [=](SwitchTest& test) { edgeOnRoutedIntf(test, "ipv4", held, dir); },
                [=](SwitchTest& test) {
                  if (std::string(reached).find('.') != std::string::npos) {
                    test.must({{"op", "subIntf"}, {"intf", reached}});
                  } else {
                    test.must({{"op", "routedPort"}, {"intf", reached}, {"routed", true}});
                  }
                  test.bind(reached, "ipv4", dir, "edge");
                },
                [=](SwitchTest& test) { test.unbind(held, "ipv4", dir); },
                [=] { return routedProbes("ipv4", held, dir, {}); },
                [=] { return routedProbes("ipv4", reached, dir, {}); },
                "ipv4"};
  };
  // The egress ACL of Vlan10, its own copy or the shared one, held by its member on the first chip,
  // which leaves the VLAN.
  const auto vlanOutCase = [](const char* name, bool shared) {
    return Case{
        name,
        [=](SwitchTest& test) {
          if (shared) test.must(R"({"op":"aclOptions","egressIpv4Sharing":true})");
          edgeOnRoutedIntf(test, "ipv4", "Vlan10", "out");
          test.must(R"({"op":"vlan","id":10,"members":["Ethernet2"]})");
        },
        [](SwitchTest& test) {
          test.must(R"({"op":"vlan","id":10,"members":["Ethernet2","Ethernet10"]})");
        },
        [](SwitchTest& test) { test.must(R"({"op":"vlan","id":10,"members":["Ethernet10"]})"); },
        [] { return Probes(); },
        [] { return routedProbes("ipv4", "Vlan10", "out", {"Ethernet10"}); },
        "ipv4"};
  };
  Case notRouted = routedPortCase("notRouted", "Ethernet6", "Ethernet14");
  notRouted.leave = [](SwitchTest& test) {
    test.must(R"({"op":"routedPort","intf":"Ethernet6","routed":false})");
  };
  Case chipWithoutFirst =
      routedPortCase("routedPortUnboundChipWithoutFirst", "Ethernet14", "Ethernet6");
  chipWithoutFirst.reachedChip = 0;
  Case heldStays = routedPortCase("anotherHeldPlaceStays", "Ethernet6", "Ethernet14");
  heldStays.configure = [](SwitchTest& test) {
    for (const char* port : {"Ethernet5", "Ethernet6", "Ethernet14"}) {
      test.must({{"op", "routedPort"}, {"intf", port}, {"routed", true}});
    }
    edgeOnRoutedIntf(test, "ipv6", "Ethernet6", "out");
    test.bind("Ethernet5", "ipv6", "out", "edge");
  };
  heldStays.heldStays = true;
  const Case cases[] = {
      routedPortCase("routedPortUnbound", "Ethernet6", "Ethernet14"),
      chipWithoutFirst,
      notRouted,
      heldStays,
      {"routedPortChannelMember",
       [](SwitchTest& test) {
         test.must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet4"]})");
         test.must(R"({"op":"routedPort","intf":"Port-Channel1","routed":true})");
         edgeOnRoutedIntf(test, "ipv6", "Port-Channel1", "out");
       },
       [](SwitchTest& test) {
         test.must(
             R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet4","Ethernet12"]})");
       },
       [](SwitchTest& test) {
         test.must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet12"]})");
       },
       [] { return Probes(); },
       [] { return routedProbes("ipv6", "Port-Channel1", "out", {"Ethernet12"}); }},
      portCase("portIn", "in"),
      portCase("portOut", "out"),
      routedIntfCase("routedPortIn", "Ethernet3", "Ethernet11", "in"),
      routedIntfCase("subIntfIn", "Ethernet7.1", "Ethernet15.1", "in"),
      // The VLAN's own copy, on the first chip alone until a member on the second joins.
      {"vlanIntfIn",
       [](SwitchTest& test) {
         edgeOnRoutedIntf(test, "ipv4", "Vlan10", "in");
         test.must(R"({"op":"vlan","id":10,"members":["Ethernet2"]})");
       },
       [](SwitchTest& test) {
         test.must(R"({"op":"vlan","id":10,"members":["Ethernet2","Ethernet10"]})");
       },
       [](SwitchTest& test) { test.must(R"({"op":"vlan","id":10,"members":["Ethernet10"]})"); },
       [] { return Probes(); }, [] { return routedProbes("ipv4", "Vlan10", "in", {"Ethernet10"}); },
       "ipv4"},
      vlanOutCase("vlanIntfOut", false),
      vlanOutCase("sharedVlanIntfOut", true),
  };
  // Where the chips leave and come back blank: not at all, the reached chip before the opening,
  // or each chip after it.
  enum class Return { none, before, after };
  struct Run {
    const Case* row;
    bool edited;
    Return chips;
  };
  std::vector<Run> runs;
  for (const Case& one : cases) {
    for (bool edited : {false, true}) {
      for (Return chips : {Return::none, Return::before, Return::after}) {
        runs.push_back({&one, edited, chips});
      }
    }
  }
  const auto comeBack = [&](int chip) {
    must({{"op", "chip"}, {"index", chip}, {"present", false}});
    must({{"op", "chip"}, {"index", chip}, {"present", true}});
  };
  const char* returns[] = {"", ", reached chip back before", ", chips back after"};
  for (const Run& run : runs) {
    const Case& one = *run.row;
    SCOPED_TRACE(Mox::concat(one.name, run.edited ? ", then edited" : "",
                             returns[static_cast<int>(run.chips)]));
    wipe();
    History history(*this);
    boot({"jericho", "arad"});
    one.configure(*this);
    killAgent();
    one.reach(*this);
    must(std::string(one.type) == "ipv6" ? edge6WithIpLength() : edgeWithIpLength());
    restart();
    EXPECT_EQ(status()["start"], "warm");
    Probes probes = one.held();
    const size_t held = probes.size();
    for (const auto& probe : one.reached()) probes.push_back(probe);
    const std::vector<Json> before = results(probes);
    const auto expectReachedAsBefore = [&](const char* when) {
      const std::vector<Json> now = results(probes);
      for (size_t i = held; i < probes.size(); ++i) {
        EXPECT_EQ(now[i], before[i]) << when << ": " << probes[i].packet.dump();
        EXPECT_EQ(now[i]["verdict"], "deny") << when << ", not held closed";
      }
    };
    expectReachedAsBefore("at the start");
    if (run.chips == Return::before) {
      comeBack(one.reachedChip);
      expectReachedAsBefore("back blank");
    }

    const std::vector<Probe> fresh = probesOf(probes);
    expectStraight(probes, [&] { one.leave(*this); });
    const std::string name =
        Mox::concat("kept-held-gone-", one.name, run.edited ? "-edited" : "",
                    run.chips == Return::none ? "" : Mox::concat("-back", int(run.chips)));
    if (run.chips == Return::after) {
      if (one.heldStays) {
        comeBack(one.reachedChip);
        expectReachedAsBefore("back blank");
      } else {
        for (int chip : {0, 1}) comeBack(chip);
      }
    }
    if (one.heldStays && !run.edited) {
      expectReachedAsBefore("the other held place left");
      expectPlainRestartsChangeNothing(*this, fresh, 2);
    } else if (run.edited) {
      if (!one.heldStays) expectSameAsAfresh(*this, history, fresh, name + "-left");
      expectStraight(probes, [&] {
        must(std::string(one.type) == "ipv6" ? aclRequest("ipv6", "edge", edge6Edited)
                                             : aclRequest("ipv4", "edge", edgeEdited));
      });
      expectAsAfreshNowAndAfterPlainRestarts(*this, history, fresh, name);
    } else {
      expectAsAfreshNowAndAfterPlainRestarts(*this, history, fresh, name);
    }
    verify();
  }
}

// A refused ACL filters nothing: a fresh start leaves its interfaces open once their bindings read
// the refusal. A chip that comes back blank closes them until then, and their bindings read it
// throughout, so they open as soon as the chip is filled; plain restarts change nothing after.
TEST_F(EditWatchTest, ARefusedAclsInterfacesOpenOnAChipThatComesBackBlank) {
  struct Case {
    const char* name;
    /// Binds the refused `edge` while the agent is down.
    std::function<void(SwitchTest&)> bind;
    std::function<std::vector<WatchedPacket>()> probes;
  };
  const auto onPort = [](const char* dir) {
    const std::string way = dir;
    return [=](SwitchTest& test) { test.bind("Ethernet9", "ipv4", way, "edge"); };
  };
  const Case cases[] = {
      {"portIn", onPort("in"), [] { return edgeProbes("Ethernet9", ""); }},
      {"portOut", onPort("out"), [] { return edgeProbes("", "Ethernet9"); }},
      {"portChannel",
       [](SwitchTest& test) {
         test.must(
             R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet1","Ethernet9"]})");
         test.bind("Port-Channel1", "ipv4", "in", "edge");
       },
       [] { return edgeProbes("Ethernet9", ""); }},
      {"vlanIntfIn",
       [](SwitchTest& test) {
         test.must(R"({"op":"vlan","id":10,"members":["Ethernet2","Ethernet10"]})");
         test.bind("Vlan10", "ipv4", "in", "edge");
       },
       [] { return routedProbes("ipv4", "Vlan10", "in", {"Ethernet10"}); }},
      {"subIntfIn",
       [](SwitchTest& test) {
         test.must(R"({"op":"subIntf","intf":"Ethernet15.1"})");
         test.bind("Ethernet15.1", "ipv4", "in", "edge");
       },
       [] { return routedProbes("ipv4", "Ethernet15.1", "in", {}); }},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    wipe();
    History history(*this);
    boot({"jericho", "arad"});
    must(R"({"op":"tcamProfile","name":"tc-counters"})");
    killAgent();
    must(edgeWithIpLength());
    one.bind(*this);
    restart();
    const std::vector<WatchedPacket> probes = one.probes();
    for (const Json& result : results(probes)) EXPECT_EQ(result["verdict"], "permit");
    must(R"({"op":"chip","index":1,"present":false})");
    must(R"({"op":"chip","index":1,"present":true})");
    expectAsAfreshNowAndAfterPlainRestarts(*this, history, probesOf(probes),
                                           Mox::concat("refused-chip-back-", one.name));
    verify();
  }
}

}  // namespace
