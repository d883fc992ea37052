// Where a chip's banks cannot hold two users, the one that a cold start serves first gets them,
// whatever the order of the requests and restarts: a tap policy that holds them gives them up to a
// PBR policy or a QoS map that comes later, and its part there fails, as at a fresh start.

#include <filesystem>

#include "system/FreshSwitch.h"
#include "system/FullQumranAx.h"
#include "system/RequestFile.h"

namespace {

namespace fs = std::filesystem;

using BankWinnerTest = SwitchTest;

/// When the two contenders are bound: one before the other with the agent up, or the second while
/// the agent is down.
enum class Second { live, whileDown };

struct Contest {
  const char* name;
  std::vector<const char*> first, second;
  Second when;
};

/// On the QumranAx the PBR policy `p4`'s IPv6 part and the tap policy `w4`'s MAC part want its last
/// pair: a fresh start gives it to `p4`.
const Contest pbrAndTap[] = {
    {"tap, then PBR", {tapOnTheQumranAx}, {pbrOnTheQumranAx}, Second::live},
    {"PBR, then tap", {pbrOnTheQumranAx}, {tapOnTheQumranAx}, Second::live},
    {"tap, then PBR while down", {tapOnTheQumranAx}, {pbrOnTheQumranAx}, Second::whileDown},
    {"PBR, then tap while down", {pbrOnTheQumranAx}, {tapOnTheQumranAx}, Second::whileDown},
};

Json rowOf(const Json& rows, const char* policy) {
  for (const Json& row : rows) {
    if (row["policy"] == policy) return row;
  }
  return {};
}

TEST_F(BankWinnerTest, APbrPolicyGetsThePairThatATapPolicyHoldsAsAtAFreshStart) {
  for (const Contest& contest : pbrAndTap) {
    SCOPED_TRACE(contest.name);
    wipe();
    History history(*this);
    bootAradAndQumranAx(*this);
    for (const char* request : twoEnginesOnTheQumranAx) must(Json::parse(request));
    for (const char* request : contest.first) must(Json::parse(request));
    // Each packet goes from its old result to its new one once: routed, then sent to the next
    // hop, and where the PBR policy comes second, steered by the tap policy, then not; at a warm
    // start too, while the tap policy is built anew and its part gives way. A tap bind that the
    // agent refuses is put back after its first parts steered (README, "What it does not do"):
    // there the PBR policy's packets are watched alone.
    std::vector<WatchedPacket> watchedProbes;
    for (const Probe& probe : twoEngineProbes()) {
      if (contest.when == Second::whileDown || contest.second[0] == pbrOnTheQumranAx ||
          probe.in == "Ethernet36") {
        watchedProbes.push_back({probe.in, probe.packet});
      }
    }
    if (contest.when == Second::whileDown) killAgent();
    expectStraight(watchedProbes, [&] {
      for (const char* request : contest.second) ask(Json::parse(request));
      if (contest.when == Second::whileDown) restart();
    });
    if (contest.when == Second::whileDown) {
      ASSERT_EQ(status()["start"], "warm");
    }
    const Json state = status();
    EXPECT_EQ(readingOf(rowOf(state["pbr"], "p4"), "Jericho1", "ipv6"), "programmed") << state;
    EXPECT_TRUE(lookup("Ethernet36", packetTo("2001:db8:7:4::1")).contains("nexthop"));
    expectAsAfreshNowAndAfterPlainRestarts(*this, history, twoEngineProbes(), "pbr-and-tap");
    expectAsAfreshAfterTheChipReturns(*this, 1, twoEngineProbes(), history, "pbr-and-tap-back");
  }
}

/// On an Arad that an ACL fills but for a few banks, the QoS map `q`'s IPv6 class and the tap
/// policy `w`'s IPv6 part want the last: a fresh start gives them to the map, which a cold start
/// binds as the ports come, before the tap engine sees them. The tap part drops something, and
/// where it fails it drops nothing, as at a fresh start.
std::vector<Json> qosAndTapSetup() {
  Json rules = Json::array();
  for (int i = 0; i < 1279; ++i) {
    rules.push_back(
        {{"action", "deny"}, {"src", Mox::format("172.16.%d.%d/32", i / 256, i % 256)}});
  }
  std::vector<Json> setup{Json::parse(R"({"op":"switch","chips":[{"family":"arad","ports":24}]})"),
                          {{"op", "acl"}, {"type", "ipv4"}, {"name", "fill"}, {"rules", rules}}};
  for (
      const char* request : {
          R"({"op":"bind","intf":"Ethernet3","type":"ipv4","dir":"in","acl":"fill"})",
          R"({"op":"acl","type":"ipv4","name":"q4","rules":[{"action":"permit","dst":"10.0.1.0/24"}]})",
          R"({"op":"acl","type":"ipv6","name":"q6","rules":[
             {"action":"permit","dst":"2001:db8:1::/64"}]})",
          R"({"op":"qosPolicy","name":"q","classes":[{"name":"c4","type":"ipv4","acl":"q4","dscp":12},
             {"name":"c6","type":"ipv6","acl":"q6","dscp":12}]})",
          R"({"op":"toolGroup","name":"tools","multicastId":101})",
          R"({"op":"tapAggClass","name":"w","match":[
             {"type":"ipv4","rules":[{"action":"permit","dst":"10.6.4.0/24"}]},
             {"type":"ipv6","rules":[{"action":"deny","dst":"2001:db8:6:5::/64"},
                                     {"action":"permit","dst":"2001:db8:6:4::/64"}]}]})",
          R"({"op":"tapAggPolicy","name":"w","classes":[{"class":"w","toolGroup":"tools","idTag":4}]})",
      }) {
    setup.push_back(Json::parse(request));
  }
  return setup;
}

constexpr auto qosOnEthernet1 = R"({"op":"qosBind","intf":"Ethernet1","policy":"q"})";
constexpr auto tapOnEthernet2 = R"({"op":"tapAggBind","intf":"Ethernet2","policy":"w"})";

const Contest qosAndTap[] = {
    {"tap, then QoS", {tapOnEthernet2}, {qosOnEthernet1}, Second::live},
    {"QoS, then tap", {qosOnEthernet1}, {tapOnEthernet2}, Second::live},
    {"tap, then QoS while down", {tapOnEthernet2}, {qosOnEthernet1}, Second::whileDown},
    {"QoS, then tap while down", {qosOnEthernet1}, {tapOnEthernet2}, Second::whileDown},
};

TEST_F(BankWinnerTest, AQosMapGetsTheBanksThatATapPolicyHoldsAsAtAFreshStart) {
  const std::vector<Probe> probes = {{.in = "Ethernet1", .packet = packetTo("10.0.1.1")},
                                     {.in = "Ethernet1", .packet = packetTo("2001:db8:1::1")},
                                     {.in = "Ethernet2", .packet = packetTo("10.6.4.1")},
                                     {.in = "Ethernet2", .packet = packetTo("2001:db8:6:4::1")},
                                     {.in = "Ethernet2", .packet = packetTo("2001:db8:6:5::1")}};
  for (const Contest& contest : qosAndTap) {
    SCOPED_TRACE(contest.name);
    wipe();
    History history(*this);
    for (const Json& request : qosAndTapSetup()) must(request);
    for (const char* request : contest.first) must(Json::parse(request));
    // The map's packets go from unmarked to marked once; where the map comes second, the tap
    // policy's from steered to not, and a tap part that a warm start builds and that then finds
    // no room steers nothing. As above, a refused tap bind is left unwatched.
    std::vector<WatchedPacket> watchedProbes;
    for (const Probe& probe : probes) {
      if (contest.when == Second::whileDown || contest.second[0] == qosOnEthernet1 ||
          probe.in == "Ethernet1") {
        watchedProbes.push_back({probe.in, probe.packet});
      }
    }
    if (contest.when == Second::whileDown) killAgent();
    expectStraight(watchedProbes, [&] {
      for (const char* request : contest.second) ask(Json::parse(request));
      if (contest.when == Second::whileDown) restart();
    });
    if (contest.when == Second::whileDown) {
      ASSERT_EQ(status()["start"], "warm");
    }
    EXPECT_EQ(lookup("Ethernet1", packetTo("2001:db8:1::1")).value("dscp", -1), 12);
    expectAsAfreshNowAndAfterPlainRestarts(*this, history, probes, "qos-and-tap");
    expectAsAfreshAfterTheChipReturns(*this, 0, probes, history, "qos-and-tap-back");
  }
}

// A tap bind that finds no room for a part is refused, and the host puts the binding back. The
// engine builds the parts one after the other, so the parts that fit are written and steer before
// the refusal is known (README, "What it does not do"). The map `q` on Ethernet1 has taken the
// banks that `w`'s IPv6 part would need. Off: holding the ports back until every part is answered
// would leave a refused binding that stays configured steering by none of its parts, where a fresh
// start of it steers by those that fit.
TEST_F(BankWinnerTest, DISABLED_ATapBindRefusedForRoomSteersNothing) {
  const struct {
    const char* name;
    std::vector<const char*> before;
    const char* bind;
    std::vector<Probe> probes;
  } cases[] = {
      {"a port", {qosOnEthernet1}, tapOnEthernet2, {}},
      {"a port-channel",
       {R"({"op":"portChannel","intf":"Port-Channel5","members":["Ethernet5","Ethernet6"]})",
        qosOnEthernet1},
       R"({"op":"tapAggBind","intf":"Port-Channel5","policy":"w"})",
       {{.in = "Port-Channel5", .inPort = "Ethernet5", .packet = packetTo("10.6.4.1")},
        {.in = "Port-Channel5", .inPort = "Ethernet6", .packet = packetTo("10.6.4.1")},
        {.in = "Port-Channel5", .inPort = "Ethernet6", .packet = packetTo("2001:db8:6:5::1")}}},
      // Ethernet2 keeps `w`'s IPv4 part after its IPv6 part gave way to the map; the bind has the
      // part that failed built again, which fails again.
      {"a port beside one that holds a part",
       {tapOnEthernet2, qosOnEthernet1},
       R"({"op":"tapAggBind","intf":"Ethernet4","policy":"w"})",
       {{.in = "Ethernet4", .packet = packetTo("10.6.4.1")},
        {.in = "Ethernet4", .packet = packetTo("2001:db8:6:4::1")}}},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    wipe();
    History history(*this);
    for (const Json& request : qosAndTapSetup()) must(request);
    for (const char* request : one.before) must(Json::parse(request));
    std::vector<Probe> probes = {{.in = "Ethernet1", .packet = packetTo("2001:db8:1::1")},
                                 {.in = "Ethernet2", .packet = packetTo("10.6.4.1")},
                                 {.in = "Ethernet2", .packet = packetTo("2001:db8:6:4::1")},
                                 {.in = "Ethernet2", .packet = packetTo("2001:db8:6:5::1")}};
    probes.insert(probes.end(), one.probes.begin(), one.probes.end());
    std::vector<WatchedPacket> watched;
    for (const Probe& probe : probes) {
      watched.push_back({probe.in, probe.packet, "",
                         probe.inPort.empty() ? Json::object() : Json{{"inPort", probe.inPort}}});
    }
    const Json entries = tcamEntries(*this);
    expectStraight(watched, [&] {
      EXPECT_THAT(refusal(Json::parse(one.bind)), testing::HasSubstr("Failed to allocate"));
    });
    EXPECT_EQ(tcamEntries(*this), entries);
    expectAsAfreshNowAndAfterPlainRestarts(*this, history, probes, "tap-bind-refused");
    expectAsAfreshAfterTheChipReturns(*this, 0, probes, history, "tap-bind-refused-back");
  }
}

// On the Arad above, the map's classes need banks that the tap policy `x`'s parts hold or ask for
// once the agent is back. A cold start, which serves the map first, fails the IPv6 part alone,
// which finds no pair, and programs the MAC part in the bank that is left. So the IPv6 part gives
// way, though the MAC part is the last that a cold start builds: the MAC part's bank would serve
// the map's IPv4 class, but not its IPv6 class, which needs a pair. Whatever gave way, or was
// refused while the way was made, asks again once the map is served; the IPv4 part, which shares
// the bank of `v`'s, and the MAC part keep steering.
TEST_F(BankWinnerTest, WhatATapPolicyGaveUpAtAWarmStartIsBuiltAgainAsAtAFreshStart) {
  constexpr auto tapOnEthernet2Too = R"({"op":"tapAggBind","intf":"Ethernet2","policy":"x"})";
  const struct {
    const char* name;
    std::vector<const char*> whileDown;
  } cases[] = {
      {"the tap policy bound before", {qosOnEthernet1}},
      {"the tap policy bound while down too", {tapOnEthernet2Too, qosOnEthernet1}},
  };
  const std::vector<Probe> probes = {{.in = "Ethernet1", .packet = packetTo("10.0.1.1")},
                                     {.in = "Ethernet1", .packet = packetTo("2001:db8:1::1")},
                                     {.in = "Ethernet4", .packet = packetTo("10.6.3.1")},
                                     {.in = "Ethernet2", .packet = packetTo("10.6.7.1")},
                                     {.in = "Ethernet2", .packet = packetTo("2001:db8:6:7::1")},
                                     {.in = "Ethernet2", .packet = frameFrom("02:00:00:06:00:07")}};
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    wipe();
    History history(*this);
    for (const Json& request : qosAndTapSetup()) must(request);
    for (
        const char* request : {
            R"({"op":"tapAggClass","name":"v","match":[
                {"type":"ipv4","rules":[{"action":"permit","dst":"10.6.3.0/24"}]}]})",
            R"({"op":"tapAggPolicy","name":"v","classes":[{"class":"v","toolGroup":"tools","idTag":3}]})",
            R"({"op":"tapAggClass","name":"x","match":[
                {"type":"ipv4","rules":[{"action":"permit","dst":"10.6.7.0/24"}]},
                {"type":"ipv6","rules":[{"action":"permit","dst":"2001:db8:6:7::/64"}]},
                {"type":"mac","rules":[{"action":"permit","srcMac":"02:00:00:06:00:07"}]}]})",
            R"({"op":"tapAggPolicy","name":"x","classes":[{"class":"x","toolGroup":"tools","idTag":7}]})",
            R"({"op":"tapAggBind","intf":"Ethernet4","policy":"v"})",
        }) {
      must(Json::parse(request));
    }
    if (one.whileDown.size() == 1) must(Json::parse(tapOnEthernet2Too));
    killAgent();
    // Each packet goes from its old result to its new one once: the map's from unmarked to
    // marked, `x`'s IPv6 packet from steered to not as its part gives way, and the packets of a
    // part built at the start from not steered to steered.
    std::vector<WatchedPacket> watched;
    for (const Probe& probe : probes) watched.push_back({probe.in, probe.packet});
    expectStraight(watched, [&] {
      for (const char* request : one.whileDown) must(Json::parse(request));
      restart();
    });
    ASSERT_EQ(status()["start"], "warm");
    EXPECT_EQ(lookup("Ethernet1", packetTo("2001:db8:1::1")).value("dscp", -1), 12);
    const Json parts = rowOf(status()["tapAgg"], "x")["parts"];
    EXPECT_EQ(parts, Json::parse(R"({"ipv4":"programmed","ipv6":"failed","mac":"programmed"})"))
        << status();
    expectAsAfreshNowAndAfterPlainRestarts(*this, history, probes, "tap-gave-way");
    expectAsAfreshAfterTheChipReturns(*this, 0, probes, history, "tap-gave-way-back");
  }
}

// A tap policy's requests for the banks of a chip, which yielded to PBR, went to the allocator
// together once PBR was done there: the first held the last pair while the allocator refused the
// others, and gave it back only once its own family had failed. So a fresh start failed every
// family on the Arad, where the chip that came back in the history below programmed the MAC part.
TEST_F(BankWinnerTest, ATapPolicysFamiliesAskForTheLastPairOneAfterTheOther) {
  const std::vector<Json> requests =
      requestsOf(fs::path(VORNACL_HISTORIES) / "tap-parts-asking-together.jsonl");
  ASSERT_GT(requests.size(), 300u);
  History history(*this);
  // Some bindings find no room, as they would at a fresh start; they are refused.
  for (const Json& request : requests) ask(request);
  EXPECT_EQ(readingOf(rowOf(status()["tapAgg"], "w4"), "Arad0", "mac"), "programmed") << status();
  expectAsAfreshNowAndAfterPlainRestarts(
      *this, history,
      {{.in = "Port-Channel1", .inPort = "Ethernet31", .packet = frameFrom("02:00:00:06:00:04")},
       {.in = "Port-Channel1", .inPort = "Ethernet35", .packet = frameFrom("02:00:00:06:00:04")},
       {.in = "Ethernet26", .packet = packetTo("10.7.2.1")}},
      "tap-parts-asking-together");
}

// A part refused while another part gives way found short what the user that waits is yet to
// take, and what is left after it: it asks again with the part that gave way.
TEST_F(BankWinnerTest, ATapPartRefusedWhileTheWayIsMadeAsksAgain) {
  const std::vector<Json> requests =
      requestsOf(fs::path(VORNACL_HISTORIES) / "tap-refused-while-making-way.jsonl");
  ASSERT_GT(requests.size(), 60u);
  History history(*this);
  for (const Json& request : requests) ask(request);
  ASSERT_EQ(status()["start"], "warm");
  EXPECT_EQ(rowOf(status()["tapAgg"], "w2")["parts"]["mac"], "programmed") << status();
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, tapClassProbes({.in = "Ethernet28"}, 2),
                                         "tap-refused-while-making-way");
}

// Of the tap policy `w1` on the Arad, the MAC part was refused for want of a pair, and the IPv6
// part holds two. An egress IPv6 ACL bound while the agent is down needs a pair, which a cold start
// serves first: the IPv6 part gives it way, and fails. A fresh start then has the MAC part take
// what is left. At the warm start the IPv6 part asked again, and the MAC part with it, while the
// allocator still held the IPv6 request: the MAC part was refused, and only a plain restart
// programmed it.
TEST_F(BankWinnerTest, ATapPartRefusedBeforeAnotherGivesWayTakesWhatIsLeft) {
  const std::vector<Json> requests =
      requestsOf(fs::path(VORNACL_HISTORIES) / "tap-mac-after-ipv6-gives-way.jsonl");
  ASSERT_EQ(requests.back()["op"], "restart");
  std::vector<Probe> probes = tapClassProbes({.in = "Port-Channel1", .inPort = "Ethernet31"}, 1);
  probes.insert(probes.end(), {{.in = "Ethernet28", .packet = packetTo("10.8.3.1")},
                               {.in = "Ethernet28", .packet = packetTo("2001:db8:8:3::1")}});
  History history(*this);
  for (size_t at = 0; at + 1 < requests.size(); ++at) ask(requests[at]);
  // The IPv6 packet goes from steered to not, the MAC frame from not to steered, once each.
  std::vector<WatchedPacket> watched;
  for (const Probe& probe : probes) {
    watched.push_back({probe.inPort.empty() ? probe.in : probe.inPort, probe.packet});
  }
  expectStraight(watched, [&] { ask(requests.back()); });
  ASSERT_EQ(status()["start"], "warm");
  EXPECT_EQ(readingOf(rowOf(status()["tapAgg"], "w1"), "Arad0", "mac"), "programmed") << status();
  for (const char* when : {"warm", "first", "second"}) {
    SCOPED_TRACE(Mox::concat("after the ", when, " restart"));
    if (when != std::string("warm")) restart();
    FreshStart fresh;
    expectSameAsAfresh(*this, history, probes, Mox::concat("tap-mac-after-ipv6-", when), {},
                       &fresh);
    EXPECT_EQ(tcamEntries(*this), fresh.entries);
  }
}

// A tap part that failed on one chip waits to be built again while its set on the other still
// holds banks there. When a user that a cold start serves first finds no bank there at the warm
// start, that set gives way like any other, though its unit takes no result until its build: else
// it was the one to give up again at every refusal that followed, and the switch never settled.
TEST_F(BankWinnerTest, ATapPartToBeBuiltAgainGivesWayOnce) {
  const std::vector<Json> requests =
      requestsOf(fs::path(VORNACL_HISTORIES) / "tap-part-built-again-gives-way.jsonl");
  ASSERT_EQ(requests.back()["op"], "restart");
  const std::vector<Probe> probes = {{.in = "Ethernet26", .packet = packetTo("10.7.1.1")},
                                     {.in = "Ethernet26", .packet = packetTo("2001:db8:7:1::1")},
                                     {.in = "Ethernet28", .packet = frameFrom("02:00:00:06:00:02")},
                                     {.in = "Ethernet28", .packet = packetTo("10.6.2.1")},
                                     {.in = "Ethernet28", .packet = packetTo("2001:db8:6:2::1")},
                                     {.in = "Ethernet33", .packet = frameFrom("02:00:00:06:00:02")},
                                     {.in = "Ethernet29", .packet = frameFrom("02:00:00:06:00:04")},
                                     {.in = "Ethernet28", .packet = packetTo("10.8.1.1")}};
  History history(*this);
  for (size_t at = 0; at + 1 < requests.size(); ++at) ask(requests[at]);
  // Routed, marked, and steered, each packet goes from its old result to its new once: w4, still
  // to be built on the Arad behind w2's IPv6 part, which waits for the PBR request, keeps its
  // numbers and its entries there until it is, and gives way then. w2's MAC part on the Arad is
  // left out: new there, it takes room that the PBR request is still to ask for again, and steers
  // until it gives way (README, "What it does not do").
  const std::vector<Probe> straight = {probes[0], probes[1], probes[3], probes[4],
                                       probes[5], probes[6], probes[7]};
  expectStraight(watchedOf(straight), [&] { ask(requests.back()); });
  ASSERT_EQ(status()["start"], "warm");
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, probes, "tap-part-built-again");
}

// The same history with w2's MAC part on the Arad watched too. The PBR request that waited is
// refused while w4 is still to be built there, and asks again once w4 is; meanwhile w2's MAC part,
// new on the Arad, takes room after w4's old entries, and gives way when the PBR request asks
// again: not steered, steered, not, where a cold start never steers it.
TEST_F(BankWinnerTest, DISABLED_EveryTapPartOnTheAradGoesFromOldToNewOnce) {
  const std::vector<Json> requests =
      requestsOf(fs::path(VORNACL_HISTORIES) / "tap-part-built-again-gives-way.jsonl");
  const std::vector<Probe> probes = {
      {.in = "Ethernet28", .packet = frameFrom("02:00:00:06:00:02")},
      {.in = "Ethernet28", .packet = packetTo("10.6.2.1")},
      {.in = "Ethernet29", .packet = frameFrom("02:00:00:06:00:04")}};
  History history(*this);
  for (size_t at = 0; at + 1 < requests.size(); ++at) ask(requests[at]);
  expectStraight(watchedOf(probes), [&] { ask(requests.back()); });
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, probes, "tap-part-on-the-arad");
}

}  // namespace
