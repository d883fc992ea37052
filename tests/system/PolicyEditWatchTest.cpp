// Edits of PBR and tap-aggregation policies, watched from inside (`watch`, docs/host.md): every
// probe is judged from chip memory after every write that reaches it, and must go from its old
// result to its new one with nothing between and no way back (docs/architecture.md, "Editing a
// policy").

#include "system/FreshSwitch.h"
#include "system/SwitchTest.h"

namespace {

struct PolicyEdit {
  const char* name;
  /// The requests of the edit.
  std::vector<Json> requests;
};

void PrintTo(const PolicyEdit& edit, std::ostream* out) { *out << edit.name; }

// PBR. The policy "edge" drops 10.66.0.0/16 and sends web traffic to 192.0.2.1; "other" sends SSH
// and 10.66.0.0/16 to 192.0.2.2; "guard", bound nowhere at first, drops 10.66.0.0/16 too and sends
// SSH to 192.0.2.2.

Json pbrPolicy(const char* name, const char* classes) {
  return {{"op", "pbrPolicy"}, {"name", name}, {"classes", Json::parse(classes)}};
}

const Json pbrSetup[] = {
    Json::parse(R"({"op":"nexthop","address":"192.0.2.1","fec":101})"),
    Json::parse(R"({"op":"nexthop","address":"192.0.2.2","fec":102})"),
    Json::parse(R"({"op":"acl","type":"ipv4","name":"lab",
                    "rules":[{"action":"permit","dst":"10.66.0.0/16"}]})"),
    Json::parse(R"({"op":"acl","type":"ipv4","name":"web",
                    "rules":[{"action":"permit","proto":6,"dstPort":80}]})"),
    Json::parse(R"({"op":"pbrClass","name":"lab","match":[{"type":"ipv4","acl":"lab"}]})"),
    Json::parse(R"({"op":"pbrClass","name":"web","match":[{"type":"ipv4","acl":"web"},
                    {"type":"ipv6","rules":[{"action":"permit","proto":6,"dstPort":80}]}]})"),
    Json::parse(R"({"op":"pbrClass","name":"ssh",
                    "match":[{"type":"ipv4","rules":[{"action":"permit","proto":6,"dstPort":22}]}]})"),
    pbrPolicy("edge", R"([{"class":"lab","drop":true},{"class":"web","nexthop":"192.0.2.1"}])"),
    pbrPolicy("other", R"([{"class":"ssh","nexthop":"192.0.2.2"},
                           {"class":"lab","nexthop":"192.0.2.2"}])"),
    pbrPolicy("guard", R"([{"class":"lab","drop":true},{"class":"ssh","nexthop":"192.0.2.2"}])"),
};

/// Where "edge" is bound: a lookup's `in` and `inPort`, on both chips.
const std::pair<const char*, const char*> pbrPlaces[] = {
    {"Ethernet1", ""},        {"Ethernet9", ""},   {"Vlan10", "Ethernet2"},
    {"Vlan10", "Ethernet10"}, {"Ethernet3.1", ""}, {"Ethernet11.1", ""},
};

std::vector<Json> pbrPackets() {
  std::vector<Json> packets;
  for (const char* dst : {"10.66.1.1", "10.66.200.1", "10.77.0.1", "10.5.0.1"}) {
    for (const auto& [proto, port] :
         std::vector<std::pair<int, int>>{{6, 80}, {6, 81}, {6, 22}, {17, 53}}) {
      packets.push_back({{"src", "198.51.100.7"},
                         {"dst", dst},
                         {"proto", proto},
                         {"dstPort", port},
                         {"routed", true}});
    }
  }
  packets.push_back(Json::parse(
      R"({"src":"2001:db8:9::1","dst":"2001:db8::1","proto":6,"dstPort":80,"routed":true})"));
  return packets;
}

const PolicyEdit pbrEdits[] = {
    {"dropClassAclEdited", {Json::parse(R"({"op":"acl","type":"ipv4","name":"lab","rules":[
        {"action":"permit","dst":"10.66.0.0/17"},{"action":"permit","dst":"10.77.0.0/16"}]})")}},
    {"nexthopClassMatchEdited",
     {Json::parse(R"({"op":"pbrClass","name":"web","match":[{"type":"ipv4",
        "rules":[{"action":"permit","proto":6,"dstPort":[80,81]}]}]})")}},
    {"classAddedInFront",
     {pbrPolicy("edge", R"([{"class":"ssh","nexthop":"192.0.2.2"},{"class":"lab","drop":true},
                            {"class":"web","nexthop":"192.0.2.1"}])")}},
    {"dropClassRemoved", {pbrPolicy("edge", R"([{"class":"web","nexthop":"192.0.2.1"}])")}},
    {"classesReordered",
     {pbrPolicy("edge", R"([{"class":"web","nexthop":"192.0.2.1"},{"class":"lab","drop":true}])")}},
    {"nexthopChanged",
     {pbrPolicy("edge", R"([{"class":"lab","drop":true},{"class":"web","nexthop":"192.0.2.2"}])")}},
    {"dropMadeNexthop",
     {pbrPolicy(
         "edge",
         R"([{"class":"lab","nexthop":"192.0.2.2"},{"class":"web","nexthop":"192.0.2.1"}])")}},
    {"nexthopMadeDrop",
     {pbrPolicy("edge", R"([{"class":"lab","drop":true},{"class":"web","drop":true}])")}},
    {"nexthopResolvedAgain", {Json::parse(R"({"op":"nexthop","address":"192.0.2.1","fec":105})")}},
};

class PbrEditWatchTest : public SwitchTest, public testing::WithParamInterface<PolicyEdit> {
 protected:
  /// "edge" on a routed port, a sub-interface and an SVI with a member on each chip; "other" on
  /// the routed port Ethernet4.
  std::vector<WatchedPacket> configure() {
    boot({"jericho", "arad"}, 8);
    vlan(10, {"Ethernet2", "Ethernet10"});
    for (const char* port : {"Ethernet1", "Ethernet9", "Ethernet3", "Ethernet11", "Ethernet4"}) {
      must({{"op", "routedPort"}, {"intf", port}, {"routed", true}});
    }
    for (const char* intf : {"Ethernet3.1", "Ethernet11.1"})
      must({{"op", "subIntf"}, {"intf", intf}});
    for (const Json& request : pbrSetup) must(request);
    std::vector<WatchedPacket> probes;
    for (const auto& [in, inPort] : pbrPlaces) {
      if (std::string_view(inPort).empty())
        must({{"op", "pbrBind"}, {"intf", in}, {"policy", "edge"}});
    }
    must(R"({"op":"pbrBind","intf":"Vlan10","policy":"edge"})");
    must(R"({"op":"pbrBind","intf":"Ethernet4","policy":"other"})");
    for (const auto& [in, inPort] : pbrPlaces) {
      for (const Json& packet : pbrPackets()) {
        Json more = Json::object();
        if (!std::string_view(inPort).empty()) more["inPort"] = inPort;
        probes.push_back({in, packet, "", more});
      }
    }
    return probes;
  }
};

TEST_P(PbrEditWatchTest, EveryProbeGoesFromItsOldResultToItsNewOne) {
  const std::vector<WatchedPacket> probes = configure();
  expectStraight(probes, [&] {
    for (const Json& request : GetParam().requests) must(request);
  });
  verify();
}

INSTANTIATE_TEST_SUITE_P(, PbrEditWatchTest, testing::ValuesIn(pbrEdits),
                         [](const auto& info) { return std::string(info.param.name); });

Json pbrBinds(std::initializer_list<const char*> intfs, const char* policy) {
  Json requests = Json::array();
  for (const char* intf : intfs)
    requests.push_back({{"op", "pbrBind"}, {"intf", intf}, {"policy", policy}});
  return requests;
}

/// Interfaces bound to another policy: "other" is bound already on the first chip, "guard" is made
/// by the binding and drops what "edge" drops.
const PolicyEdit pbrRebinds[] = {
    {"routedPortsToOther", pbrBinds({"Ethernet1", "Ethernet9"}, "other")},
    {"sviToOther", pbrBinds({"Vlan10"}, "other")},
    {"subIntfsToOther", pbrBinds({"Ethernet3.1", "Ethernet11.1"}, "other")},
    {"routedPortsToGuard", pbrBinds({"Ethernet1", "Ethernet9"}, "guard")},
    {"sviToGuard", pbrBinds({"Vlan10"}, "guard")},
    {"subIntfsToGuard", pbrBinds({"Ethernet3.1", "Ethernet11.1"}, "guard")},
};

/// The watched probes as a fresh switch is asked them: by where they come in.
std::vector<Probe> freshProbesOf(const std::vector<SwitchTest::WatchedPacket>& probes) {
  std::vector<Probe> all;
  for (const SwitchTest::WatchedPacket& p : probes) {
    all.push_back({.in = p.in, .inPort = p.more.value("inPort", ""), .packet = p.packet});
  }
  return all;
}

class PbrRebindWatchTest : public PbrEditWatchTest {};

// The new policy's entries are written beside the old one's, the interface goes over to them, and
// only then are the old ones erased. The switch then reads as a fresh start, also after restarts.
TEST_P(PbrRebindWatchTest, EveryProbeGoesFromTheOldPolicysResultToTheNewOnes) {
  History history(*this);
  const std::vector<WatchedPacket> probes = configure();
  expectStraight(probes, [&] {
    for (const Json& request : GetParam().requests) must(request);
  });
  const std::vector<Probe> all = freshProbesOf(probes);
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, all,
                                         Mox::concat("pbr-rebind-", GetParam().name));
  verify();
}

INSTANTIATE_TEST_SUITE_P(, PbrRebindWatchTest, testing::ValuesIn(pbrRebinds),
                         [](const auto& info) { return std::string(info.param.name); });

/// Expects every probe to keep its result through a warm restart, and through one after the agent
/// was down a minute.
void expectKeptThroughWarmRestarts(SwitchTest& test,
                                   const std::vector<SwitchTest::WatchedPacket>& probes) {
  for (const bool away : {false, true}) {
    SCOPED_TRACE(away ? "after a minute away" : "a plain warm restart");
    if (away) {
      test.killAgent();
      test.must(R"({"op":"advance","seconds":60})");
    }
    test.expectStraight(
        probes, [&] { test.restart(); }, test.results(probes));
    EXPECT_EQ(test.status()["start"], "warm");
  }
}

/// A warm restart of the policies as configured, and once an interface was bound to another.
const PolicyEdit pbrRestarts[] = {
    {"asConfigured", {}},
    {"afterSviToOther", pbrBinds({"Vlan10"}, "other")},
    {"afterRoutedPortsToGuard", pbrBinds({"Ethernet1", "Ethernet9"}, "guard")},
};

class PbrWarmRestartWatchTest : public PbrEditWatchTest {};

// The policies are rebuilt in their places while the chips go on routing by the old entries and
// port profiles: on a Jericho a port's profile lies beside its key, so no write of the key may
// drop the profile bit that runs the IPv6 part.
TEST_P(PbrWarmRestartWatchTest, EveryProbeKeepsItsResultAndEndsAsAFreshStart) {
  History history(*this);
  const std::vector<WatchedPacket> probes = configure();
  for (const Json& request : GetParam().requests) must(request);
  expectKeptThroughWarmRestarts(*this, probes);
  const std::vector<Probe> all = freshProbesOf(probes);
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, all,
                                         Mox::concat("pbr-restart-", GetParam().name));
  verify();
}

INSTANTIATE_TEST_SUITE_P(, PbrWarmRestartWatchTest, testing::ValuesIn(pbrRestarts),
                         [](const auto& info) { return std::string(info.param.name); });

class PbrEditWhileDownWatchTest : public PbrEditWatchTest {};

// An edit made while the agent is down goes from the old version to the new one at the warm
// start, on every interface of the edited policy and of the others, which the engine may build
// after it.
TEST_P(PbrEditWhileDownWatchTest, EveryProbeGoesFromItsOldResultToItsNewOneAtTheWarmStart) {
  History history(*this);
  std::vector<WatchedPacket> probes = configure();
  for (const Json& packet : pbrPackets()) probes.push_back({"Ethernet4", packet});
  killAgent();
  for (const Json& request : GetParam().requests) must(request);
  expectStraight(probes, [&] { restart(); });
  EXPECT_EQ(status()["start"], "warm");
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, freshProbesOf(probes),
                                         Mox::concat("pbr-down-", GetParam().name));
  verify();
}

/// The edits of `pbrEdits` but `dropMadeNexthop`, whose class keeps its keys and is written again
/// in its place with the new action (README, "What it does not do").
std::vector<PolicyEdit> pbrEditsWhileDown() {
  std::vector<PolicyEdit> edits;
  for (const PolicyEdit& edit : pbrEdits) {
    if (std::string_view(edit.name) != "dropMadeNexthop") edits.push_back(edit);
  }
  return edits;
}

INSTANTIATE_TEST_SUITE_P(, PbrEditWhileDownWatchTest, testing::ValuesIn(pbrEditsWhileDown()),
                         [](const auto& info) { return std::string(info.param.name); });

/// The drop class's ACL: 10.66.0.0/16 and then host routes of 172.16.0.0/16, in all more than half
/// of what the database holds on each chip, so that an edit of it finds no room beside it.
Json bigLab(const char* network) {
  Json rules = Json::array({{{"action", "permit"}, {"dst", network}}});
  for (int n = 0; n < 1300; ++n) {
    rules.push_back(
        {{"action", "permit"}, {"dst", Mox::concat("172.16.", n / 250, ".", n % 250 + 1, "/32")}});
  }
  return rules;
}

// Without room for both versions the old entries make way first, and the interfaces drop
// everything meanwhile: no packet that both versions drop passes.
TEST_F(PbrEditWatchTest, WithoutRoomADropClassLetsNothingThroughThatBothVersionsDrop) {
  boot({"jericho", "arad"}, 8);
  for (const char* port : {"Ethernet1", "Ethernet9"}) {
    must({{"op", "routedPort"}, {"intf", port}, {"routed", true}});
  }
  for (const Json& request : pbrSetup) must(request);
  acl("ipv4", "lab", bigLab("10.66.0.0/16"));
  for (const char* port : {"Ethernet1", "Ethernet9"}) {
    must({{"op", "pbrBind"}, {"intf", port}, {"policy", "edge"}});
  }
  std::vector<WatchedPacket> probes;
  for (const char* port : {"Ethernet1", "Ethernet9"}) {
    for (const Json& packet : pbrPackets()) probes.push_back({port, packet});
  }
  const std::vector<Json> before = results(probes);
  watch(probes);
  acl("ipv4", "lab", bigLab("10.66.0.0/17"));
  const Json answer = watched();
  unwatch();
  const std::vector<Json> after = results(probes);
  bool closed = false;
  for (size_t i = 0; i < probes.size(); ++i) {
    const Json& seen = answer["seen"][i];
    EXPECT_EQ(seen.back(), after[i]) << "probe " << i;
    if (before[i]["verdict"] == "deny" && after[i]["verdict"] == "deny") {
      EXPECT_EQ(seen, Json::array({before[i]})) << "probe " << i;
    }
    closed = closed || seen.size() > 2;
  }
  // The edit took the way without room: some probe was dropped between its results.
  EXPECT_TRUE(closed);
  EXPECT_EQ(lookup("Ethernet1", pbrPackets()[4])["verdict"], "permit");
  verify();
}

// A binding that is changed again before its new policy has it: back to the old policy, or on to a
// third. Each ends as a fresh start of what it ends with.
TEST_F(PbrEditWatchTest, ARebindThatIsChangedAgainAtOnceEndsAsAFreshStart) {
  for (const char* next : {"edge", "guard"}) {
    SCOPED_TRACE(next);
    wipe();
    History history(*this);
    const std::vector<WatchedPacket> probes = configure();
    for (const char* intf : {"Ethernet1", "Vlan10", "Ethernet3.1"}) {
      submit({{"op", "pbrBind"}, {"intf", intf}, {"policy", "other"}});
      submit({{"op", "pbrBind"}, {"intf", intf}, {"policy", next}});
    }
    settle();
    const std::vector<Probe> all = freshProbesOf(probes);
    expectSameAsAfresh(*this, history, all, Mox::concat("pbr-rebind-again-", next));
    verify();
  }
}

// The new policy finds no room beside the old one, which the allocator's banks would have given:
// once the old one has made way, the new one is tried again and finds it, as on a fresh start.
TEST_F(PbrEditWatchTest, ARebindThatFindsNoRoomBesideIsTriedAgainOnceTheOldPolicyHasGone) {
  History history(*this);
  boot({"jericho", "arad"}, 8);
  for (const char* port : {"Ethernet1", "Ethernet9"}) {
    must({{"op", "routedPort"}, {"intf", port}, {"routed", true}});
  }
  for (const Json& request : pbrSetup) must(request);
  acl("ipv4", "lab", bigLab("10.66.0.0/16"));
  for (const char* port : {"Ethernet1", "Ethernet9"}) {
    must({{"op", "pbrBind"}, {"intf", port}, {"policy", "edge"}});
  }
  sim().allocator().refusingIs(true);
  for (const char* port : {"Ethernet1", "Ethernet9"}) {
    must({{"op", "pbrBind"}, {"intf", port}, {"policy", "guard"}});
  }
  settle();
  sim().allocator().refusingIs(false);
  std::vector<Probe> probes;
  for (const char* port : {"Ethernet1", "Ethernet9"}) {
    for (const Json& packet : pbrPackets()) probes.push_back({.in = port, .packet = packet});
    EXPECT_EQ(lookup(port, pbrPackets()[2])["verdict"], "deny");
    EXPECT_EQ(lookup(port, pbrPackets()[2 + 4 * 2])["nexthop"], 102);
  }
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, probes, "pbr-rebind-without-room");
  verify();
}

// Tap aggregation. The policy "taps" steers web traffic and DNS to the tool group "tools"; "other"
// steers DNS to "spare"; "wide" steers both to "spare".

Json tapPolicy(const char* name, const char* classes) {
  return {{"op", "tapAggPolicy"}, {"name", name}, {"classes", Json::parse(classes)}};
}

const Json tapSetup[] = {
    Json::parse(R"({"op":"toolGroup","name":"tools","multicastId":100})"),
    Json::parse(R"({"op":"toolGroup","name":"spare","multicastId":200})"),
    Json::parse(R"({"op":"acl","type":"ipv4","name":"web",
                    "rules":[{"action":"permit","proto":6,"dstPort":80}]})"),
    Json::parse(R"({"op":"acl","type":"ipv4","name":"dns",
                    "rules":[{"action":"permit","proto":17,"dstPort":53}]})"),
    Json::parse(R"({"op":"tapAggClass","name":"web","match":[{"type":"ipv4","acl":"web"}]})"),
    Json::parse(R"({"op":"tapAggClass","name":"dns","match":[{"type":"ipv4","acl":"dns"}]})"),
    tapPolicy("taps",
              R"([{"class":"web","toolGroup":"tools"},{"class":"dns","toolGroup":"tools"}])"),
    tapPolicy("other", R"([{"class":"dns","toolGroup":"spare"}])"),
    tapPolicy("wide",
              R"([{"class":"web","toolGroup":"spare"},{"class":"dns","toolGroup":"spare"}])"),
};

const char* const tapPorts[] = {"Ethernet1", "Ethernet2", "Ethernet9"};

std::vector<Json> tapPackets() {
  std::vector<Json> packets;
  for (const auto& [proto, port] :
       std::vector<std::pair<int, int>>{{6, 80}, {6, 443}, {17, 53}, {17, 54}}) {
    packets.push_back({{"dst", "10.0.0.1"}, {"proto", proto}, {"dstPort", port}});
  }
  return packets;
}

const PolicyEdit tapEdits[] = {
    {"classAclEdited", {Json::parse(R"({"op":"acl","type":"ipv4","name":"web","rules":[
        {"action":"permit","proto":6,"dstPort":80},{"action":"permit","proto":6,"dstPort":443}]})")}},
    {"toolGroupChanged",
     {tapPolicy("taps",
                R"([{"class":"web","toolGroup":"spare"},{"class":"dns","toolGroup":"tools"}])")}},
    {"classRemoved", {tapPolicy("taps", R"([{"class":"dns","toolGroup":"tools"}])")}},
    {"classesReordered",
     {tapPolicy("taps",
                R"([{"class":"dns","toolGroup":"tools"},{"class":"web","toolGroup":"tools"}])")}},
};

class TapAggEditWatchTest : public SwitchTest, public testing::WithParamInterface<PolicyEdit> {};

TEST_P(TapAggEditWatchTest, EveryProbeGoesFromItsOldResultToItsNewOne) {
  boot({"jericho", "arad"}, 8);
  for (const Json& request : tapSetup) must(request);
  for (const char* port : tapPorts)
    must({{"op", "tapAggBind"}, {"intf", port}, {"policy", "taps"}});
  std::vector<WatchedPacket> probes;
  for (const char* port : tapPorts) {
    for (const Json& packet : tapPackets()) probes.push_back({port, packet});
  }
  expectStraight(probes, [&] {
    for (const Json& request : GetParam().requests) must(request);
  });
  verify();
}

INSTANTIATE_TEST_SUITE_P(, TapAggEditWatchTest, testing::ValuesIn(tapEdits),
                         [](const auto& info) { return std::string(info.param.name); });

Json tapBinds(std::initializer_list<const char*> ports, const char* policy) {
  Json requests = Json::array();
  for (const char* port : ports) {
    requests.push_back({{"op", "tapAggBind"}, {"intf", port}, {"policy", policy}});
  }
  return requests;
}

/// Ports bound to another policy: "other" is bound already to Ethernet3 and Ethernet11, "wide" is
/// made by the binding.
const PolicyEdit tapRebinds[] = {
    {"portsToOther", tapBinds({"Ethernet1", "Ethernet9"}, "other")},
    {"portsToWide", tapBinds({"Ethernet1", "Ethernet9"}, "wide")},
    {"onePortOfTheSetToWide", tapBinds({"Ethernet2"}, "wide")},
};

class TapAggRebindWatchTest : public SwitchTest, public testing::WithParamInterface<PolicyEdit> {};

TEST_P(TapAggRebindWatchTest, EveryProbeGoesFromTheOldPolicysResultToTheNewOnes) {
  History history(*this);
  boot({"jericho", "arad"}, 8);
  for (const Json& request : tapSetup) must(request);
  for (const char* port : tapPorts)
    must({{"op", "tapAggBind"}, {"intf", port}, {"policy", "taps"}});
  for (const char* port : {"Ethernet3", "Ethernet11"})
    must({{"op", "tapAggBind"}, {"intf", port}, {"policy", "other"}});
  std::vector<WatchedPacket> probes;
  std::vector<Probe> all;
  for (const char* port : tapPorts) {
    for (const Json& packet : tapPackets()) {
      probes.push_back({port, packet});
      all.push_back({.in = port, .packet = packet});
    }
  }
  expectStraight(probes, [&] {
    for (const Json& request : GetParam().requests) must(request);
  });
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, all,
                                         Mox::concat("tap-rebind-", GetParam().name));
  verify();
}

INSTANTIATE_TEST_SUITE_P(, TapAggRebindWatchTest, testing::ValuesIn(tapRebinds),
                         [](const auto& info) { return std::string(info.param.name); });

/// A warm restart of two tap policies on ports of both chips, as configured and once ports were
/// bound to a policy made after the others.
const PolicyEdit tapRestarts[] = {
    {"asConfigured", {}},
    {"afterPortsToWide", tapBinds({"Ethernet1", "Ethernet9"}, "wide")},
    {"afterOnePortOfTheSetToOther", tapBinds({"Ethernet2"}, "other")},
};

class TapAggWarmRestartWatchTest : public SwitchTest,
                                   public testing::WithParamInterface<PolicyEdit> {};

// The policies are built anew in the order of their names, not in the one in which they took
// their entries: each takes its own places again, and every port steers as before throughout.
TEST_P(TapAggWarmRestartWatchTest, EveryPortSteersAsBeforeAndEndsAsAFreshStart) {
  History history(*this);
  boot({"jericho", "arad"}, 8);
  for (const Json& request : tapSetup) must(request);
  for (const char* port : tapPorts)
    must({{"op", "tapAggBind"}, {"intf", port}, {"policy", "taps"}});
  for (const char* port : {"Ethernet3", "Ethernet11"})
    must({{"op", "tapAggBind"}, {"intf", port}, {"policy", "other"}});
  for (const Json& request : GetParam().requests) must(request);
  std::vector<WatchedPacket> probes;
  std::vector<Probe> all;
  for (const char* port : {"Ethernet1", "Ethernet2", "Ethernet9", "Ethernet3", "Ethernet11"}) {
    for (const Json& packet : tapPackets()) {
      probes.push_back({port, packet});
      all.push_back({.in = port, .packet = packet});
    }
  }
  expectKeptThroughWarmRestarts(*this, probes);
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, all,
                                         Mox::concat("tap-restart-", GetParam().name));
  verify();
}

INSTANTIATE_TEST_SUITE_P(, TapAggWarmRestartWatchTest, testing::ValuesIn(tapRestarts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
