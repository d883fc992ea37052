// Edits watched from inside: every probe is looked up in chip memory after each record of the
// command ring and each turn of the loop, and must go from its old result to its new one with
// nothing between and no way back (docs/architecture.md, "Editing an ACL").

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

class EditWatchTest : public SwitchTest {
 protected:
  /// What each probe gave, each result once, from before `change` until the switch has settled.
  std::vector<std::vector<Json>> watch(const std::vector<Probe>& probes,
                                       const std::function<void()>& change) {
    std::vector<std::vector<Json>> seen(probes.size());
    const auto look = [&] {
      for (size_t i = 0; i < probes.size(); ++i) {
        Json result = answerOf(probeRequest(probes[i].request()));
        if (seen[i].empty() || seen[i].back() != result) seen[i].push_back(std::move(result));
      }
    };
    look();
    change();
    look();
    for (U32 steps = 0; step(); ++steps) {
      look();
      if (steps > 1000000) throw std::runtime_error("the switch does not settle");
    }
    return seen;
  }

  /// Each probe went from its result before to its result after, with nothing between.
  void expectOldThenNew(const std::vector<Probe>& probes,
                        const std::vector<std::vector<Json>>& seen) {
    for (size_t i = 0; i < probes.size(); ++i) {
      const Json now = answerOf(probeRequest(probes[i].request()));
      std::vector<Json> expected = {seen[i].front()};
      if (now != expected.front()) expected.push_back(now);
      EXPECT_EQ(seen[i], expected) << probes[i].request().dump();
    }
  }

  std::vector<Probe> probesIn(const std::string& in) {
    std::vector<Probe> probes;
    for (const Json& packet : ipv4Packets()) probes.push_back({.in = in, .packet = packet});
    return probes;
  }
};

TEST_F(EditWatchTest, AnEditThatFitsIsHitless) {
  boot({"jericho", "arad"});
  acl("ipv4", "edge", edge);
  bind("Ethernet1", "ipv4", "in", "edge");
  const auto probes = probesIn("Ethernet1");
  const auto seen = watch(probes, [&] { submit(aclRequest("ipv4", "edge", edgeEdited)); });
  expectOldThenNew(probes, seen);
  verify();
}

TEST_F(EditWatchTest, AnEditThatTheProfileRefusesTouchesNothing) {
  boot({"jericho", "arad"});
  must(R"({"op":"tcamProfile","name":"tc-counters"})");
  acl("ipv4", "edge", edge);
  bind("Ethernet1", "ipv4", "in", "edge");
  const auto probes = probesIn("Ethernet1");
  Json refused = edge;
  refused.push_back(Json::parse(R"({"action":"permit","ipLen":[0,1500]})"));
  const auto seen = watch(probes, [&] { submit(aclRequest("ipv4", "edge", refused)); });
  for (size_t i = 0; i < probes.size(); ++i) EXPECT_EQ(seen[i].size(), 1u) << i;
  verify();
}

TEST_F(EditWatchTest, TheRefusalIsAnswered) {
  boot({"jericho", "arad"});
  must(R"({"op":"tcamProfile","name":"tc-counters"})");
  acl("ipv4", "edge", edge);
  bind("Ethernet1", "ipv4", "in", "edge");
  Json refused = edge;
  refused.push_back(Json::parse(R"({"action":"permit","ipLen":[0,1500]})"));
  EXPECT_THAT(refusal(aclRequest("ipv4", "edge", refused)),
              testing::HasSubstr("an IP length, which the tc-counters profile cannot match"));
  EXPECT_TRUE(permits("Ethernet1", R"({"src":"198.51.100.7","dst":"10.0.0.5","proto":1})"));
  acl("ipv4", "edge", edgeEdited);
  EXPECT_TRUE(
      permits("Ethernet1", R"({"src":"198.51.100.7","dst":"10.0.0.5","proto":6,"dstPort":22})"));
  verify();
}

TEST_F(EditWatchTest, AVlanInterfacesEgressAclIsEditedHitlessly) {
  boot({"jericho", "arad"});
  vlan(10, {"Ethernet2", "Ethernet9"});
  must(R"({"op":"routedPort","intf":"Ethernet3","routed":true})");
  acl("ipv4", "edge", edge);
  bind("Vlan10", "ipv4", "out", "edge");
  std::vector<Probe> probes;
  for (const char* port : {"Ethernet2", "Ethernet9"}) {
    for (Json packet : ipv4Packets()) {
      packet["routed"] = true;
      probes.push_back({.in = "Ethernet3", .out = "Vlan10", .outPort = port, .packet = packet});
    }
  }
  const auto seen = watch(probes, [&] { submit(aclRequest("ipv4", "edge", edgeEdited)); });
  expectOldThenNew(probes, seen);
  verify();
}

}  // namespace
