// A cold start writes the chips anew under ports that go on carrying traffic. Every port whose
// configuration binds an ACL drops what it would not pass until its ACL is in, and nothing that
// the old entries use is reset beneath them.

#include "system/SwitchTest.h"

namespace {

const Json edgeRules = Json::parse(R"([
  {"action":"deny","src":"192.0.2.0/24"},
  {"action":"permit","proto":6,"dst":"10.0.0.0/24","dstPort":[8000,8080]},
  {"action":"permit","proto":1,"dst":"10.0.0.0/24"}])");

const Json deny = {{"verdict", "deny"}};

struct ColdStart {
  const char* name;
  std::vector<const char*> chips;
  std::function<void(SwitchTest&)> make;
};

// A profile's layouts take effect on every chip at once, and the agent's first records close the
// ports one after the other: a port whose record is not the first goes through the gap that
// README names, so that start is shown on one chip with one port closed.
const ColdStart coldStarts[] = {
    {"ByTheResetSwitch",
     {"jericho", "arad"},
     [](SwitchTest& test) {
       test.environmentIs("RESETVORNACLSHADOW", "1");
       test.restart();
       test.environmentIs("RESETVORNACLSHADOW", nullptr);
     }},
    {"ByAProfile",
     {"jericho"},
     [](SwitchTest& test) { test.must(R"({"op":"tcamProfile","name":"qos"})"); }},
};

class ColdStartClosedTest : public SwitchTest, public testing::WithParamInterface<ColdStart> {};

// Each packet of a port with an ACL keeps its verdict, or is dropped for a while; none is let
// through that the ACL denies, and each ends where it began. A chip that is away has no verdict.
// Each packet of a port with ACLs keeps its verdict or is dropped for a while, and ends where it
// began; none is let through that the ACLs deny. A range checker that the old entries use is reset
// at the start, and the ports' keys are written from the cleared shadow, so this fails where the
// ports are not closed first.
TEST_P(ColdStartClosedTest, APortWithAnAclDropsUntilItsAclIsIn) {
  boot(GetParam().chips);
  acl("ipv4", "edge", edgeRules);
  acl("ipv6", "servers", R"([{"action":"permit","proto":17,"dst":"2001:db8::/32","dstPort":53}])");
  bind("Ethernet1", "ipv4", "in", "edge");
  bind("Ethernet1", "ipv6", "in", "servers");
  std::vector<WatchedPacket> probes = {
      {"Ethernet1", R"({"src":"198.51.100.7","dst":"10.0.0.5","proto":6,"dstPort":8001})"},
      {"Ethernet1", R"({"src":"198.51.100.7","dst":"10.0.0.5","proto":6,"dstPort":22})"},
      {"Ethernet1", R"({"src":"198.51.100.7","dst":"10.0.0.5","proto":6,"dstPort":8081})"},
      {"Ethernet1", R"({"src":"192.0.2.9","dst":"10.0.0.5","proto":1})"},
      {"Ethernet1", R"({"src":"198.51.100.7","dst":"10.9.0.5","proto":17,"dstPort":53})"},
      {"Ethernet1", R"({"src":"2001:db8:1::1","dst":"2001:db8::53","proto":17,"dstPort":53})"},
      {"Ethernet1", R"({"src":"2001:db8:1::1","dst":"2001:db8::53","proto":17,"dstPort":123})"},
  };
  if (GetParam().chips.size() > 1) {
    bind("Ethernet9", "ipv4", "in", "edge");
    for (const char* packet :
         {R"({"src":"198.51.100.7","dst":"10.0.0.5","proto":6,"dstPort":8001})",
          R"({"src":"198.51.100.7","dst":"10.0.0.5","proto":6,"dstPort":22})",
          R"({"src":"192.0.2.9","dst":"10.0.0.5","proto":1})"}) {
      probes.push_back({"Ethernet9", packet});
    }
  }
  const std::vector<Json> before = results(probes);
  watch(probes);
  GetParam().make(*this);
  const Json answer = watched();
  EXPECT_EQ(results(probes), before);
  verify();

  for (size_t i = 0; i < probes.size(); ++i) {
    const Json& seen = answer["seen"][i];
    EXPECT_EQ(seen.back(), before[i]) << i;
    for (const Json& result : seen) {
      EXPECT_TRUE(result == before[i] || result == deny)
          << "probe " << i << " (" << probes[i].packet << ") in " << answer["records"]
          << " records: " << seen;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, ColdStartClosedTest, testing::ValuesIn(coldStarts),
                         [](const auto& info) { return info.param.name; });

}  // namespace
