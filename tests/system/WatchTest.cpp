// The requests `watch` and `watched` (docs/host.md), and the fixture's `expectStraight`.

#include "system/HostProgram.h"
#include "system/SwitchTest.h"

namespace {

using testing::ElementsAre;
using testing::Gt;

const Json edgeRules = Json::parse(R"([
  {"action":"deny","src":"192.0.2.0/24"},
  {"action":"permit","proto":6,"dst":"10.0.0.0/24","dstPort":[8000,8080]},
  {"action":"permit","proto":1,"dst":"10.0.0.0/24"}])");

const Json web = Json::parse(R"({"src":"198.51.100.7","dst":"10.0.0.5","proto":6,"dstPort":8001})");
const Json ssh = Json::parse(R"({"src":"198.51.100.7","dst":"10.0.0.5","proto":6,"dstPort":22})");
const Json ping = Json::parse(R"({"src":"192.0.2.9","dst":"10.0.0.5","proto":1})");

const Json permit = {{"verdict", "permit"}};
const Json deny = {{"verdict", "deny"}};

class WatchTest : public SwitchTest {
 protected:
  /// Ethernet1 on the first chip, Ethernet9 on the second, each with the ACL `edge`.
  void configure(const std::vector<const char*>& chips) {
    boot(chips);
    acl("ipv4", "edge", edgeRules);
    for (const char* port : {"Ethernet1", "Ethernet9"}) {
      if (chips.size() > 1 || port == std::string("Ethernet1")) bind(port, "ipv4", "in", "edge");
    }
  }

  const std::vector<WatchedPacket> probes = {
      {"Ethernet1", web}, {"Ethernet1", ssh}, {"Ethernet1", ping}};
};

// A write that takes another way than the ring is judged too, and so is every record: the TCAM
// wiped behind the agent's back lets everything through, until the agent, told of an error in it,
// writes it again from its shadow.
TEST_F(WatchTest, ItSeesEveryWriteThatReachesChipMemory) {
  configure({"arad"});
  watch(probes);
  EXPECT_EQ(watched(), Json::parse(R"({"ok":true,"records":0,"seen":[
    [{"verdict":"permit"}],[{"verdict":"deny"}],[{"verdict":"deny"}]]})"));

  sim().chip(0).clear(Sim::Table::tcam);
  must({{"op", "interrupt"}, {"fap", "Arad0"}, {"id", tcamErrorInterrupt}});
  Json answer = watched();
  EXPECT_THAT(answer["records"].get<U64>(), Gt(0u));
  EXPECT_THAT(answer["seen"], ElementsAre(Json::array({permit}), Json::array({deny, permit, deny}),
                                          Json::array({deny, permit, deny})));

  // Each `watched` starts the next period from the present results. A record that writes
  // nothing, such as a read of `verify`, is counted.
  verify();
  answer = watched();
  EXPECT_THAT(answer["records"].get<U64>(), Gt(0u));
  EXPECT_EQ(watched()["records"], 0);
  EXPECT_THAT(answer["seen"],
              ElementsAre(Json::array({permit}), Json::array({deny}), Json::array({deny})));
}

// Two requests that each take effect are two changes, and the watch sees what lay between them.
TEST_F(WatchTest, ItSeesWhatLiesBetweenTwoRequests) {
  configure({"jericho"});
  watch(probes);
  unbind("Ethernet1", "ipv4", "in");
  acl("ipv4", "sshOnly", R"([{"action":"permit","proto":6,"dstPort":22}])");
  bind("Ethernet1", "ipv4", "in", "sshOnly");
  EXPECT_THAT(watched()["seen"],
              ElementsAre(Json::array({permit, deny}), Json::array({deny, permit}),
                          Json::array({deny, permit, deny})));
}

// A packet whose chip is away, coming in or going out, has an error for its result.
TEST_F(WatchTest, APacketOfAChipThatIsAwayHasAnError) {
  configure({"jericho", "arad"});
  watch({{"Ethernet9", ssh}, {"Ethernet1", ssh}, {"Ethernet2", web, "Ethernet10"}});
  must({{"op", "chip"}, {"index", 1}, {"present", false}});
  const Json away = {{"error", "the chip Arad1 is away"}};
  EXPECT_THAT(watched()["seen"], ElementsAre(Json::array({deny, away}), Json::array({deny}),
                                             Json::array({permit, away})));

  must({{"op", "chip"}, {"index", 1}, {"present", true}});
  const Json seen = watched()["seen"];
  EXPECT_EQ(seen[0].front(), away);
  EXPECT_EQ(seen[0].back(), deny);
  EXPECT_EQ(seen[1], Json::array({deny}));
}

// What lookup refuses there, such as an interface that has gone, is an error too.
TEST_F(WatchTest, APacketThatLookupRefusesHasAnError) {
  configure({"jericho"});
  must({{"op", "vlan"}, {"id", 10}, {"members", {"Ethernet2"}}});
  watch({{"Vlan10", web}, {"Ethernet1", web}});
  must({{"op", "vlan"}, {"id", 10}, {"members", nullptr}});
  const Json seen = watched()["seen"];
  ASSERT_EQ(seen[0].size(), 2u);
  EXPECT_EQ(seen[0][0], permit);
  EXPECT_TRUE(seen[0][1].contains("error")) << seen[0][1];
  EXPECT_EQ(seen[1], Json::array({permit}));
}

// The watch goes on through restarts, warm, with the agent down, and of the process.
TEST_F(WatchTest, ItGoesOnThroughRestarts) {
  configure({"jericho"});
  const Json answer = expectStraight(probes, [&] {
    restart();
    killAgent();
    acl("ipv4", "other", R"([{"action":"permit"}])");
    restart();
  });
  EXPECT_THAT(answer["records"].get<U64>(), Gt(0u));

  expectStraight(probes, [&] { acl("ipv4", "edge", R"([{"action":"permit","proto":1}])"); },
                 {"deny", "deny", "permit"});
}

TEST_F(WatchTest, ItsRequestsAreReadAsLookupsAre) {
  configure({"jericho"});
  EXPECT_EQ(refusal(R"({"op":"watched"})"), "op: nothing is watched");
  EXPECT_EQ(refusal(R"({"op":"watch","lookups":[{"op":"lookup","in":"Ethernet1","packets":[]}]})"),
            "lookups[0].op: unknown field");
  EXPECT_EQ(refusal(R"({"op":"watch","lookups":[{"in":"Ethernet99","packets":[{}]}]})"),
            "lookups[0]." + refusal(R"({"op":"lookup","in":"Ethernet99","packets":[{}]})"));
  EXPECT_EQ(refusal(R"({"op":"watch"})"), "lookups: is missing");
  watch(probes);
  unwatch();
  EXPECT_EQ(refusal(R"({"op":"watched"})"), "op: nothing is watched");
}

// In the real processes: the agent's process dies at a restart, the watch does not.
TEST(WatchProgramTest, ItGoesOnThroughTheDeathsOfTheAgentsProcess) {
  System::HostProgram host({"--json"});
  for (
      const char* request : {
          R"({"op":"switch","chips":[{"family":"jericho","ports":8},{"family":"arad","ports":8}]})",
          R"({"op":"acl","type":"ipv4","name":"edge","rules":[{"action":"deny","src":"192.0.2.0/24"},{"action":"permit","proto":6,"dst":"10.0.0.0/24","dstPort":[8000,8080]}]})",
          R"({"op":"bind","intf":"Ethernet1","type":"ipv4","dir":"in","acl":"edge"})",
          R"({"op":"watch","lookups":[{"in":"Ethernet1","packets":[{"src":"198.51.100.7","dst":"10.0.0.5","proto":6,"dstPort":8001},{"src":"198.51.100.7","dst":"10.0.0.5","proto":6,"dstPort":22}]}]})",
          R"({"op":"restart"})",
          R"({"op":"restart","agent":"down"})",
          R"({"op":"restart"})",
      }) {
    EXPECT_EQ(host.ask(request)["ok"], true) << request;
  }
  const System::HostProgram::Json answer = host.ask(R"({"op":"watched"})");
  EXPECT_GT(answer["records"].get<U64>(), 0u);
  EXPECT_EQ(answer["seen"].dump(), R"([[{"verdict":"permit"}],[{"verdict":"deny"}]])");
  EXPECT_EQ(host.ask(R"({"op":"watched"})")["records"], 0);
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
