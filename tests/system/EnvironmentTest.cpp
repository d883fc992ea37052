// The environment switches that change how the agent starts and where it puts ACLs.

#include "system/SwitchTest.h"
#include "trace/Trace.h"

namespace {

using testing::HasSubstr;
using testing::Not;

constexpr auto web = R"({"dst":"10.0.0.1","proto":6,"dstPort":80})";
constexpr auto ssh = R"({"dst":"10.0.0.1","proto":6,"dstPort":22})";

class EnvironmentTest : public SwitchTest {
 protected:
  void bootWith(const char* variable) {
    environmentIs(variable, "1");
    boot({"arad", "jericho"}, 4);
    acl("ipv4", "web", R"([{"action":"permit","proto":6,"dstPort":80}])");
  }
  bool filters(const char* intf) { return permits(intf, web) && !permits(intf, ssh); }
};

TEST_F(EnvironmentTest, AclsFilterUnderEachTestSwitch) {
  for (const char* variable : {"SETHWSHADOW", "VORNACL_IGNORE_ACTIVEFAP", "AGENT_PROCESS_NAME"}) {
    SCOPED_TRACE(variable);
    wipe();
    bootWith(variable);
    for (const char* port : {"Ethernet1", "Ethernet5"}) bind(port, "ipv4", "in", "web");
    EXPECT_TRUE(filters("Ethernet1"));
    EXPECT_TRUE(filters("Ethernet5"));
    EXPECT_TRUE(permits("Ethernet2", ssh));
    environmentIs(variable, nullptr);
  }
}

TEST_F(EnvironmentTest, ARouterAclCanBePutOnChipsWithoutMembers) {
  bootWith("VORNACL_IGNORE_VLANFAPMEMBERSHIP");
  vlan(10, {"Ethernet1"});
  bind("Vlan10", "ipv4", "in", "web");
  EXPECT_THAT(command("ShowPlatformTcamSum Jericho1"), HasSubstr("IP RACLs"));
}

TEST_F(EnvironmentTest, AclNumbersCanBeMadeToRunOut) {
  bootWith("SIMULATION_PMAP_KGV_EXHAUSTION");
  EXPECT_THAT(refusal(bindRequest("Ethernet1", "ipv4", "in", "web")), HasSubstr("insufficient"));
}

TEST_F(EnvironmentTest, TheFastTraceIsNamedForItsProcessUnlessItHasADirectory) {
  boot();
  EXPECT_THAT(Fleetlog::fileName(), HasSubstr("-%d"));
  environmentIs("FLEETLOGDIR", "");
  restart();
  EXPECT_THAT(Fleetlog::fileName(), Not(HasSubstr("-%d")));

  Fleetlog::initialize("untouched");
  environmentIs("FLEETLOG_DISABLE", "");
  restart();
  EXPECT_EQ(Fleetlog::fileName(), "untouched");
}

TEST_F(EnvironmentTest, TheStartWaitsForAShadowThatIsKeptFromBeingReady) {
  boot();
  environmentIs("FORCE_KESTRUM_MEM_NOT_READY", "1");
  restart();
  EXPECT_EQ(status()["start"], "waiting");
}

}  // namespace
