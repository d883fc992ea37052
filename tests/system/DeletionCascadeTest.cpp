// A deletion takes along what belongs to what goes: an interface its sub-interfaces, its routing
// and what is bound to it, a policy or an ACL its bindings. A history's present configuration is
// then what the host holds: each case deletes one thing under its dependants and makes it again,
// with the agent up or down, and each step ends as a fresh start of that configuration; with the
// agent up, so does a cold start of the switch's own stored configuration.

#include "system/FreshSwitch.h"
#include "system/SwitchTest.h"

namespace {

constexpr auto fromTen1 = R"({"src":"10.1.0.1","dst":"10.2.0.1","proto":6,"dstPort":80})";
constexpr auto fromTen3 = R"({"src":"10.3.0.1","dst":"10.2.0.1","proto":6,"dstPort":80})";
constexpr auto bgp = R"({"src":"10.1.0.1","dst":"10.0.0.1","proto":6,"dstPort":179,
                         "destination":"receive"})";

/// Each of the switch's two Jericho chips has as many ports.
constexpr int chipPorts = 8;
/// The VLAN of the case that deletes one, and its interface.
constexpr U16 vlanId = 20;
const std::string vlanIntf = Mox::concat("Vlan", vlanId);

Json bindingOf(const std::string& intf, const std::string& acl, const std::string& dir = "in") {
  return SwitchTest::bindRequest(intf, "ipv4", dir, acl);
}

Json policyBinding(const std::string& feature, const std::string& intf, const std::string& policy) {
  return {{"op", feature + "Bind"}, {"intf", intf}, {"policy", policy}};
}

Json deletionOf(const std::string& feature, const std::string& policy) {
  return {{"op", feature + "Policy"}, {"name", policy}, {"classes", nullptr}};
}

Json portChannel(const std::string& intf, const Json& members) {
  return {{"op", "portChannel"}, {"intf", intf}, {"members", members}};
}

Json routed(const std::string& intf, bool routed) {
  return {{"op", "routedPort"}, {"intf", intf}, {"routed", routed}};
}

Json subIntf(const std::string& intf, bool present) {
  return {{"op", "subIntf"}, {"intf", intf}, {"present", present}};
}

Json vlan(U16 id, const Json& members) {
  return {{"op", "vlan"}, {"id", id}, {"members", members}};
}

const Json mapM = R"({"op":"qosPolicy","name":"m",
                      "classes":[{"name":"w","type":"ipv4","acl":"web","dscp":12}]})"_json;
const Json policyP =
    R"({"op":"pbrPolicy","name":"p","classes":[{"class":"web","nexthop":"192.0.2.1"}]})"_json;
const Json policyT =
    R"({"op":"tapAggPolicy","name":"t","classes":[{"class":"web","toolGroup":"g"}]})"_json;
const Json aclZ = SwitchTest::aclRequest("ipv4", "z", R"([{"action":"deny","dst":"10.2.0.0/16"}])");
const Json guard = R"({"op":"pdpPolicy","name":"guard",
                       "classes":[{"builtIn":"bgp","police":{"rate":5000,"burst":64000}}]})"_json;

/// ACL a denies from 10.1.0.0/16 and b from 10.3.0.0/16; `web` is what goes to 10.2.0.0/16, which
/// the QoS map `m` marks, the PBR policy `p` routes and the tap policy `t` steers.
const std::vector<Json> common = {
    SwitchTest::aclRequest("ipv4", "a",
                           R"([{"action":"deny","src":"10.1.0.0/16"},{"action":"permit"}])"),
    SwitchTest::aclRequest("ipv4", "b",
                           R"([{"action":"deny","src":"10.3.0.0/16"},{"action":"permit"}])"),
    SwitchTest::aclRequest("ipv4", "web", R"([{"action":"permit","dst":"10.2.0.0/16"}])"),
    mapM,
    R"({"op":"nexthop","address":"192.0.2.1","fec":100})"_json,
    R"({"op":"pbrClass","name":"web","match":[{"type":"ipv4","acl":"web"}]})"_json,
    policyP,
    R"({"op":"toolGroup","name":"g","multicastId":100})"_json,
    R"({"op":"tapAggClass","name":"web","match":[{"type":"ipv4","acl":"web"}]})"_json,
    policyT,
};

struct Case {
  const char* name;
  std::vector<Json> setUp;
  /// What goes, with what belongs to it.
  Json deletion;
  /// What makes it again, alone.
  std::vector<Json> again;
  /// The ports in by which packets are looked up.
  std::vector<std::string> probed;
  /// Whether the switch polices the control plane.
  bool pdp = false;
};

// Two chips of eight ports: Ethernet1 to 8 and Ethernet9 to 16.
const Case cases[] = {
    {"PortChannel",
     {portChannel("Port-Channel1", {"Ethernet1", "Ethernet9"}), bindingOf("Ethernet1", "b"),
      bindingOf("Port-Channel1", "a"), policyBinding("qos", "Port-Channel1", "m"),
      subIntf("Port-Channel1.5", true), bindingOf("Port-Channel1.5", "a"),
      routed("Port-Channel1", true), policyBinding("pbr", "Port-Channel1", "p")},
     portChannel("Port-Channel1", nullptr),
     {portChannel("Port-Channel1", {"Ethernet1", "Ethernet9"})},
     {"Ethernet1", "Ethernet9"}},
    {"PortChannelOfThePeerLink",
     {portChannel("Port-Channel2", {"Ethernet2"}),
      R"({"op":"peerLink","intf":"Port-Channel2"})"_json,
      R"({"op":"mlagIntf","intf":"Ethernet3","enabled":true})"_json,
      R"({"op":"bfdPerLink","intf":"Port-Channel2","mode":"microBfd"})"_json,
      policyBinding("tapAgg", "Port-Channel2", "t")},
     portChannel("Port-Channel2", nullptr),
     {portChannel("Port-Channel2", {"Ethernet2"})},
     {"Ethernet2", "Ethernet3"}},
    {"Vlan",
     {vlan(vlanId, {"Ethernet4", "Ethernet12"}), bindingOf(vlanIntf, "a"),
      bindingOf(vlanIntf, "b", "out"), policyBinding("qos", vlanIntf, "m"),
      policyBinding("pbr", vlanIntf, "p")},
     vlan(vlanId, nullptr),
     {vlan(vlanId, {"Ethernet4", "Ethernet12"})},
     {"Ethernet4", "Ethernet12"}},
    {"SubInterface",
     {subIntf("Ethernet5.7", true), bindingOf("Ethernet5.7", "a"),
      policyBinding("qos", "Ethernet5.7", "m"), policyBinding("pbr", "Ethernet5.7", "p")},
     subIntf("Ethernet5.7", false),
     {subIntf("Ethernet5.7", true)},
     {"Ethernet5"}},
    {"RoutedPort",
     {routed("Ethernet6", true), policyBinding("pbr", "Ethernet6", "p"),
      bindingOf("Ethernet6", "a")},
     routed("Ethernet6", false),
     {routed("Ethernet6", true)},
     {"Ethernet6"}},
    {"Acl",
     {aclZ, bindingOf("Ethernet7", "z"), bindingOf("Ethernet15", "z"),
      bindingOf("Ethernet7", "z", "out")},
     SwitchTest::aclRequest("ipv4", "z", nullptr),
     {aclZ},
     {"Ethernet7", "Ethernet15"}},
    {"QosMap",
     {policyBinding("qos", "Ethernet8", "m"), policyBinding("qos", "Ethernet16", "m")},
     deletionOf("qos", "m"),
     {mapM},
     {"Ethernet8", "Ethernet16"}},
    {"PbrPolicy",
     {routed("Ethernet10", true), policyBinding("pbr", "Ethernet10", "p"),
      subIntf("Ethernet11.3", true), policyBinding("pbr", "Ethernet11.3", "p")},
     deletionOf("pbr", "p"),
     {policyP},
     {"Ethernet10"}},
    {"TapPolicy",
     {policyBinding("tapAgg", "Ethernet13", "t"), policyBinding("tapAgg", "Ethernet14", "t")},
     deletionOf("tapAgg", "t"),
     {policyT},
     {"Ethernet13", "Ethernet14"}},
    {"ControlPlanePolicy",
     {guard, policyBinding("pdp", "Ethernet1", "guard"),
      policyBinding("pdp", "Ethernet9", "guard")},
     deletionOf("pdp", "guard"),
     {guard},
     {"Ethernet1", "Ethernet9"},
     true},
};

void PrintTo(const Case& one, std::ostream* out) { *out << one.name; }

class DeletionCascadeTest : public SwitchTest, public testing::WithParamInterface<Case> {
 protected:
  std::vector<Probe> probes() const {
    std::vector<Probe> probes;
    for (const std::string& port : GetParam().probed) {
      for (const char* packet : {fromTen1, fromTen3, bgp}) {
        probes.push_back({.in = port, .packet = Json::parse(packet)});
      }
    }
    return probes;
  }

  /// Holds the switch against a fresh start of the history's configuration, and then its own
  /// stored configuration, started cold, against the same.
  void expectAsAfreshAndCold(const History& history, const std::string& step) {
    SCOPED_TRACE(step);
    const std::string name = Mox::concat("cascade-", GetParam().name, "-", step);
    expectSameAsAfresh(*this, history, probes(), name);
    environmentIs("RESETVORNACLSHADOW", "1");
    restart();
    environmentIs("RESETVORNACLSHADOW", nullptr);
    ASSERT_EQ(status()["start"], "cold");
    expectSameAsAfresh(*this, history, probes(), name + "-cold");
  }

  void build() {
    const Json chip = {{"family", "jericho"}, {"ports", chipPorts}};
    Json chips = {{"op", "switch"}, {"chips", {chip, chip}}};
    if (GetParam().pdp) chips["pdp"] = true;
    must(chips);
    for (const Json& request : common) must(request);
    for (const Json& request : GetParam().setUp) must(request);
  }

  /// Makes the requests while the agent is down; the warm start that follows, and a plain
  /// restart after it, end as a fresh start.
  void makeWhileDown(const History& history, const std::vector<Json>& requests,
                     const std::string& step) {
    SCOPED_TRACE(step);
    const std::string name = Mox::concat("cascade-down-", GetParam().name, "-", step);
    killAgent();
    for (const Json& request : requests) must(request);
    restart();
    ASSERT_EQ(status()["start"], "warm");
    expectSameAsAfresh(*this, history, probes(), name);
    const auto before = statesOf(status());
    restart();
    EXPECT_EQ(statesOf(status()), before);
    expectSameAsAfresh(*this, history, probes(), name + "-again");
  }
};

TEST_P(DeletionCascadeTest, WhatBelongsToTheDeletedGoesWithItAsAtAFreshStart) {
  History history(*this);
  build();
  expectAsAfreshAndCold(history, "before");
  must(GetParam().deletion);
  expectAsAfreshAndCold(history, "deleted");
  for (const Json& request : GetParam().again) must(request);
  expectAsAfreshAndCold(history, "again");
}

TEST_P(DeletionCascadeTest, WhatBelongsToTheDeletedGoesWithItWhileTheAgentIsDown) {
  History history(*this);
  build();
  makeWhileDown(history, {GetParam().deletion}, "deleted");
  makeWhileDown(history, GetParam().again, "again");
}

INSTANTIATE_TEST_SUITE_P(Deletions, DeletionCascadeTest, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
