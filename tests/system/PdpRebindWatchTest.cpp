// Ports bound to another control-plane map, watched from inside (`watch`, docs/host.md): each
// trapped probe in by them goes from its class and policer in the old map straight to those of the
// new one, on a Jericho and on an Arad, and never reaches the CPU unpoliced between. The switch
// then reads as a fresh start of its configuration, through a plain restart.

#include "system/CaseNames.h"
#include "system/FreshSwitch.h"
#include "system/QosTest.h"

namespace {

using WatchedPacket = SwitchTest::WatchedPacket;

constexpr auto ospf4 = R"({"dst":"10.0.0.1","proto":89})";
constexpr auto ospf6 = R"({"dst":"2001:db8::1","proto":89})";
constexpr auto stp = R"({"dstMac":"01:80:c2:00:00:00"})";

/// The interfaces that go over; whether the new map is on other ports of both chips already;
/// whether the rebind is made while the agent is down, before a warm start; and whether the old map
/// is edited just before it.
using Row = std::tuple<std::vector<std::string>, bool, bool, bool>;

/// Two chips, a Jericho (Ethernet1..8) and an Arad (Ethernet9..16), with the control-plane map "cp"
/// on the movers and on Ethernet2 and Ethernet10, which stay, and the map "cp2" that the movers go
/// over to.
class PdpRebindWatchTest : public QosTest, public testing::WithParamInterface<Row> {
 public:
  static constexpr const char* watchedPorts[] = {"Ethernet1",  "Ethernet9", "Ethernet2",
                                                 "Ethernet10", "Ethernet5", "Ethernet13"};

  static Json policed(const char* builtIn, U32 rate) {
    return {{"builtIn", builtIn}, {"police", {{"rate", rate}, {"burst", 10000}}}};
  }
  static Json mapRequest(const std::string& name, const Json& classes) {
    return {{"op", "pdpPolicy"}, {"name", name}, {"classes", classes}};
  }
  static Json bindRequest(const std::string& intf, const Json& name) {
    return {{"op", "pdpBind"}, {"intf", intf}, {"policy", name}};
  }

  void begin(const std::vector<std::string>& movers, bool newMapElsewhere) {
    must(R"({"op":"switch","chips":[{"family":"jericho","ports":8},{"family":"arad","ports":8}],
             "pdp":true})");
    must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet5","Ethernet13"]})");
    must(mapRequest("cp", {policed("ospf", 1000), policed("stp", 5000)}));
    must(mapRequest("cp2", {policed("ospf", 3000), policed("stp", 6000)}));
    for (const std::string& intf : movers) must(bindRequest(intf, "cp"));
    for (const char* intf : {"Ethernet2", "Ethernet10"}) must(bindRequest(intf, "cp"));
    for (const char* intf : {"Ethernet4", "Ethernet12"}) {
      if (newMapElsewhere) must(bindRequest(intf, "cp2"));
    }
  }

  /// Every packet in by every port, the port-channel by each of its members.
  static std::vector<WatchedPacket> probes() {
    std::vector<WatchedPacket> all;
    for (const char* packet : {ospf4, ospf6, stp, web4}) {
      for (const char* port : watchedPorts) {
        const bool member = std::string(port) == "Ethernet5" || std::string(port) == "Ethernet13";
        all.push_back(
            {member ? "Port-Channel1" : port, Json::parse(packet), "", {{"inPort", port}}});
      }
    }
    return all;
  }

  /// Where a policer lies follows the history of the banks, not what it polices.
  static Json meaning(Json result) {
    result.erase("pdpPolicer");
    result.erase("pdpPolicerProfile");
    return result;
  }

  /// The probe of `all` at `i` as the port that stays on the old map on its chip has it.
  static size_t besideOf(const std::vector<WatchedPacket>& all, size_t i) {
    const std::string port = all[i].more["inPort"];
    const std::string beside =
        std::stoi(port.substr(std::strlen("Ethernet"))) <= 8 ? "Ethernet2" : "Ethernet10";
    return std::ranges::find_if(all,
                                [&](const WatchedPacket& q) {
                                  return q.in == beside && q.packet == all[i].packet;
                                }) -
           all.begin();
  }

  static std::string describe(const WatchedPacket& probe, const Json& seen) {
    return Mox::concat(probe.in, " ", probe.more.dump(), " ", probe.packet.dump(), ": ",
                       seen.dump());
  }
};

// Each row binds the movers to "cp2" in one batch, live or while the agent is down; the trapped
// probes of the movers go from "cp"'s rate to "cp2"'s with nothing between, and those of the ports
// that stay keep "cp"'s throughout. Where "cp" is edited just before, its ports that stay go
// straight to its new version, and a mover may meet that on its way, but never goes back.
TEST_P(PdpRebindWatchTest, ATrappedPacketGoesFromTheOldMapsPolicerToTheNewOnly) {
  const auto& [movers, newMapElsewhere, whileDown, edited] = GetParam();
  History history(*this);
  begin(movers, newMapElsewhere);
  const std::vector<WatchedPacket> all = probes();
  const std::vector<Json> before = results(all);
  watch(all);
  if (whileDown) killAgent();
  if (edited) submit(mapRequest("cp", {policed("ospf", 1500), policed("stp", 5500)}));
  for (const std::string& intf : movers) submit(bindRequest(intf, "cp2"));
  if (whileDown) {
    restart();
    EXPECT_EQ(status()["start"], "warm");
  }
  const auto [seen, after] = endWatch(all);
  ASSERT_EQ(seen.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    const bool moves = std::ranges::count(movers, all[i].in) > 0;
    const bool stays = all[i].in == "Ethernet2" || all[i].in == "Ethernet10";
    const Json& packet = all[i].packet;
    const int rate = after[i].value("pdpCirKbps", unmarked);
    if (packet == Json::parse(web4) || (!moves && !stays)) {
      EXPECT_EQ(rate, unmarked) << describe(all[i], after[i]);
    } else if (packet == Json::parse(stp)) {
      EXPECT_NEAR(rate, moves ? 6000 : edited ? 5500 : 5000, 60) << describe(all[i], after[i]);
    } else {
      EXPECT_NEAR(rate, moves ? 3000 : edited ? 1500 : 1000, 30) << describe(all[i], after[i]);
    }
    // The stages that the probe may pass, in their order; each once at most.
    std::vector<Json> stages = {before[i]};
    if (moves && edited) stages.push_back(meaning(after[besideOf(all, i)]));
    stages.push_back(after[i]);
    size_t stage = 0;
    for (const Json& result : seen[i]) {
      while (stage < stages.size() && result != stages[stage] && meaning(result) != stages[stage]) {
        ++stage;
      }
      EXPECT_LT(stage, stages.size()) << describe(all[i], seen[i]);
    }
    EXPECT_EQ(seen[i].front(), before[i]) << describe(all[i], seen[i]);
    EXPECT_EQ(seen[i].back(), after[i]) << describe(all[i], seen[i]);
    if (!moves && !(stays && edited)) {
      EXPECT_EQ(seen[i].size(), 1u) << describe(all[i], seen[i]);
    }
  }

  std::vector<Probe> fresh;
  for (const WatchedPacket& p : all) {
    fresh.push_back({.in = p.in, .inPort = p.more["inPort"], .packet = p.packet});
  }
  FreshStart afresh;
  std::string name = "pdp-rebind";
  for (const std::string& intf : movers) name += "-" + testNameOf(intf);
  expectSameAsAfresh(*this, history, fresh,
                     Mox::concat(name, newMapElsewhere ? "-in" : "", whileDown ? "-down" : "",
                                 edited ? "-edited" : ""),
                     {}, &afresh);
  EXPECT_EQ(tcamEntries(*this), afresh.entries);
  expectStraight(all, [&] { restart(); });
  EXPECT_EQ(status()["start"], "warm");
}

const std::vector<std::string> moverSets[] = {
    {"Ethernet1", "Ethernet9"},
    {"Port-Channel1"},
};

INSTANTIATE_TEST_SUITE_P(Pdp, PdpRebindWatchTest,
                         testing::Combine(testing::ValuesIn(moverSets), testing::Bool(),
                                          testing::Bool(), testing::Bool()),
                         [](const auto& info) {
                           std::string name;
                           for (const std::string& intf : std::get<0>(info.param)) {
                             name += testNameOf(intf);
                           }
                           return Mox::concat(name,
                                              std::get<1>(info.param) ? "NewMapInAlready" : "",
                                              std::get<2>(info.param) ? "WhileDown" : "Live",
                                              std::get<3>(info.param) ? "AfterAnEdit" : "");
                         });

}  // namespace

namespace {

// A chip whose control-plane numbers are all taken has none for the new map beside the old: the
// port leaves its old map first there, as the only user that frees a number. Its trapped packets
// reach the CPU unpoliced for that moment, never by a policer that neither map has, and the
// switch then reads as a fresh start.
TEST_F(PdpRebindWatchTest, WithoutANumberForTheNewMapThePortLeavesTheOldFirst) {
  History history(*this);
  must(R"({"op":"switch","chips":[{"family":"jericho","ports":40}],"pdp":true})");
  U32 maps = 0;
  for (U32 port = 1; port <= 40; ++port) {
    const std::string name = Mox::concat("p", port);
    must(mapRequest(name, Json::array({policed("ospf", 1000 * port)})));
    if (!ask(bindRequest(Mox::concat("Ethernet", port), name))["ok"]) break;
    ++maps;
  }
  ASSERT_GT(maps, 2u);
  ASSERT_LT(maps, 40u);
  // The refused binding stays in the configuration and fails; take it out.
  must(bindRequest(Mox::concat("Ethernet", maps + 1), nullptr));
  must(mapRequest("spare", Json::array({policed("ospf", 77000)})));
  settle();
  std::vector<WatchedPacket> all;
  for (const char* port : {"Ethernet1", "Ethernet2"}) {
    all.push_back({port, Json::parse(ospf4)});
  }
  const std::vector<Json> before = results(all);
  watch(all);
  must(bindRequest("Ethernet1", "spare"));
  const auto [seen, after] = endWatch(all);
  EXPECT_NEAR(after[0].value("pdpCirKbps", unmarked), 77000, 770);
  EXPECT_EQ(seen[1], Json::array({before[1]}));
  const Json unpoliced = {{"verdict", "permit"}};
  const bool leftFirst = seen[0] == Json::array({before[0], unpoliced, after[0]});
  EXPECT_TRUE(leftFirst || seen[0] == Json::array({before[0], after[0]})) << seen[0].dump();
  std::vector<Probe> fresh;
  for (const WatchedPacket& p : all) fresh.push_back({.in = p.in, .packet = p.packet});
  expectSameAsAfresh(*this, history, fresh, "pdp-rebind-no-number");
  expectStraight(all, [&] { restart(); });
}

}  // namespace
