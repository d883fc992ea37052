// The environment switches that change how the agent starts and where it puts ACLs.

#include "acl/AradAclSm.h"
#include "common/AradAclCommonData.h"
#include "config/Qos.h"
#include "entries/KeyGenVar.h"
#include "mirroring/MirroringHelper.h"
#include "runtime/Dma.h"
#include "shadow/HwShadow.h"
#include "shadow/KestrumInfo.h"
#include "system/SwitchTest.h"
#include "trace/Trace.h"
#include "vorn/SharedHwShadow.h"
#include "vorn/Status.h"

namespace {

using namespace Hardware::Vorn::AradAcl;
using testing::HasSubstr;
using testing::Not;

constexpr auto web = R"({"dst":"10.0.0.1","proto":6,"dstPort":80})";
constexpr auto ssh = R"({"dst":"10.0.0.1","proto":6,"dstPort":22})";

class EnvironmentTest : public SwitchTest {
 protected:
  /// With the switch set, unless it is null.
  void bootWith(const char* variable) {
    if (variable) environmentIs(variable, "1");
    boot({"arad", "jericho"}, 4);
    acl("ipv4", "web", R"([{"action":"permit","proto":6,"dstPort":80}])");
  }
  bool filters(const char* intf) { return permits(intf, web) && !permits(intf, ssh); }

  /// A session that mirrors what the ACL "web" permits on Ethernet5.
  static Json mirroring() {
    return {{"op", "mirrorSession"},
            {"name", "s"},
            {"destination", "Ethernet8"},
            {"sources", {{{"intf", "Ethernet5"}, {"type", "ipv4"}, {"acl", "web"}}}}};
  }
  bool mirrors(const char* intf) {
    return probe(intf, Json::parse(web)).outcomes.contains("mirrorSession");
  }

  /// The large banks of a FAP that the shared shadow has as in use.
  std::vector<U8> banksInShadow(U16 fap) {
    std::vector<U8> banks;
    for (U8 bank = 0; bank < Hardware::Vorn::SharedHwShadow::internalBanks; ++bank) {
      if (aacd().sharedHwShadow()->bankAllocated(fap, bank)) banks.push_back(bank);
    }
    return banks;
  }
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
  for (const char* variable :
       {static_cast<const char*>(nullptr), "VORNACL_IGNORE_VLANFAPMEMBERSHIP"}) {
    SCOPED_TRACE(variable ? variable : "members only");
    wipe();
    bootWith(variable);
    vlan(10, {"Ethernet1"});
    bind("Vlan10", "ipv4", "in", "web");
    const bool everywhere = variable != nullptr;
    EXPECT_EQ(command("ShowPlatformTcamSum Jericho1").find("IP RACLs") != std::string::npos,
              everywhere);
    EXPECT_THAT(command("ShowPlatformTcamSum Arad0"), HasSubstr("IP RACLs"));
    EXPECT_TRUE(filters("Vlan10"));
    if (variable) environmentIs(variable, nullptr);
  }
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

TEST_F(EnvironmentTest, TheSharedShadowLearnsOfGrantedBanksUnlessTheyAreLeftToIt) {
  for (const char* keep : {static_cast<const char*>(nullptr), "1"}) {
    SCOPED_TRACE(keep ? "left" : "recorded");
    wipe();
    environmentIs("SET_SHARED_TCAM_SHADOW", keep);
    bootWith(nullptr);
    const std::vector<U8> before = banksInShadow(0);
    bind("Ethernet1", "ipv4", "in", "web");
    EXPECT_TRUE(filters("Ethernet1"));
    const std::vector<U8> bound = banksInShadow(0);
    if (keep) {
      EXPECT_EQ(bound, before);
    } else {
      EXPECT_GT(bound.size(), before.size());
    }
    // The bank goes back to the allocator either way, and only a recording shadow hears of it.
    unbind("Ethernet1", "ipv4", "in");
    EXPECT_EQ(banksInShadow(0), before);
  }
}

TEST_F(EnvironmentTest, UnderTheShadowTestSwitchTheAclMachineBuildsAModularShadow) {
  bootWith(nullptr);
  bind("Ethernet5", "ipv4", "in", "web");
  for (const char* variable : {static_cast<const char*>(nullptr), "1"}) {
    SCOPED_TRACE(variable ? "own shadow" : "agent's shadow");
    environmentIs("SETHWSHADOW", variable);
    beginRestart();
    sim().status()->fixedSystemIs(true);
    settle();
    EXPECT_EQ(aacd().kestrumInfo()->kestrumMemSize(), variable ? 37'226'496u : 13'672'576u);
    EXPECT_EQ(aacd().hwShadow()->mode(),
              variable ? SystemMode::aradModular : SystemMode::aradFixed);
    EXPECT_TRUE(filters("Ethernet5"));
  }
}

TEST_F(EnvironmentTest, EveryChipIsTakenForActiveWhenTheCheckIsIgnored) {
  // Without the check a FAP is made active when its coprocessor attaches, with pools of numbers for
  // every feature; with it, every FAP is active from the start, without the mirroring pools.
  const KeyGenType mirroring{Acl::AclDirection::in, featureIpMirroring, false, Acl::ip};
  for (const char* variable : {static_cast<const char*>(nullptr), "VORNACL_IGNORE_ACTIVEFAP"}) {
    SCOPED_TRACE(variable ? variable : "checked");
    wipe();
    bootWith(variable);
    const bool ignored = variable != nullptr;
    for (U16 fap : {0, 1}) {
      EXPECT_EQ(aacd().activeFap(fap)->aclTypeKeyGenVar().contains(mirroring), !ignored) << fap;
    }
    bind("Ethernet5", "ipv4", "in", "web");
    EXPECT_TRUE(filters("Ethernet5"));
    // A warm start finds the entries in the shadow, and gives the chips them again.
    restart();
    EXPECT_TRUE(filters("Ethernet5"));
    if (variable) environmentIs(variable, nullptr);
  }
}

TEST_F(EnvironmentTest, WithoutMirroringPoolsAMirroringSessionIsRefusedAndTheRestGoesOn) {
  bootWith("VORNACL_IGNORE_ACTIVEFAP");
  EXPECT_THAT(refusal(mirroring()), HasSubstr("insufficient"));
  EXPECT_EQ(log().count("VORN_MIRRORING_ACL_HW_RESOURCE_FULL"), 1u);
  EXPECT_EQ(aclSm().mirroringHelper()->aradAclMirroringDatas(), 0u);
  bind("Ethernet5", "ipv4", "in", "web");
  EXPECT_TRUE(filters("Ethernet5"));
}

TEST_F(EnvironmentTest, AStartWithoutMirroringPoolsLetsTheRestoredSessionGo) {
  bootWith(nullptr);
  must(mirroring());
  bind("Ethernet5", "ipv4", "in", "web");
  EXPECT_TRUE(mirrors("Ethernet5"));

  environmentIs("VORNACL_IGNORE_ACTIVEFAP", "1");
  restart();
  EXPECT_FALSE(mirrors("Ethernet5"));
  EXPECT_GE(log().count("VORN_MIRRORING_ACL_HW_RESOURCE_FULL"), 1u);
  EXPECT_EQ(aclSm().mirroringHelper()->aradAclMirroringDatas(), 0u);
  EXPECT_TRUE(filters("Ethernet5"));
}

TEST_F(EnvironmentTest, UnderSimulationTheAgentTellsItsQosLimitsAndOutlivesANewKeyVersion) {
  boot();
  const char* qosStatus = "qos/hardware/acl/status/global";
  EXPECT_FALSE(entity<Qos::AclHwStatus>(qosStatus)->policyQosSupported());
  environmentIs("SIMULATION_VMID", "1");
  restart();
  const auto qos = entity<Qos::AclHwStatus>(qosStatus);
  EXPECT_TRUE(qos->policyQosSupported());
  EXPECT_EQ(qos->policeByteModeMaxRateKbps(), 300'000'000u);
  // The QoS agent takes a policy-map only with the actions and places that are offered here.
  for (Qos::ActionType action : {Qos::actionSetDscp, Qos::actionSetTc}) {
    EXPECT_TRUE(qos->policyQosActionsSupported(action)) << Mox::number(action);
  }
  const std::pair<const char*, bool> offered[] = {
      {"IPv6 ACLs", qos->ip6AclsSupported()},
      {"ingress policing", qos->ingressPolicingSupported()},
      {"shared policers", qos->sharedPolicerSupported()},
      {"asynchronous results", qos->asyncSupportRequired()},
      {"sub-interfaces", qos->subIntfPolicyQosSupported()},
      {"SVIs", qos->sviPolicyQosSupported()},
      {"SVI sharing", qos->sviPolicyQosSharingSupported()},
      {"SVI sharing by default", qos->sviPolicyQosDefaultSharing()},
      {"routed-port sharing", qos->routedPortSubIntfQosAclSharingSupported()},
      {"hardware status", qos->hwStatusReportingSupported()}};
  for (const auto& [what, supported] : offered) EXPECT_TRUE(supported) << what;

  must(R"({"op":"tcamProfile","name":"qos"})");
  EXPECT_EQ(log().count("VORN_EXPECTED_AGENT_EXIT"), 1u);
  EXPECT_EQ(exits(), 0u);
}

TEST_F(EnvironmentTest, TheDmaBuffersAreAskedForUnderTheProcessName) {
  for (const char* name : {static_cast<const char*>(nullptr), "VornAclTester"}) {
    SCOPED_TRACE(name ? name : "unset");
    wipe();
    environmentIs("AGENT_PROCESS_NAME", name);
    boot();
    EXPECT_EQ(dmamem_owner("VornAclCmdRing"), name ? name : "@VornAclAgent");
    EXPECT_EQ(dmamem_owner("VornAcl-AradAclReadBuf"), name ? name : "@AradTcamDump");
  }
}

// `restart` and `wipe` end the switch as the death of its process would, and start another in this
// process, as a test program does many times.
TEST_F(EnvironmentTest, TheDmaBuffersGoWithTheSwitchThatAskedForThem) {
  const auto bootFiltering = [this] {
    bootWith(nullptr);
    bind("Ethernet1", "ipv4", "in", "web");
  };
  bootFiltering();
  const U64 ofOneSwitch = Dma::bufferBytes();
  ASSERT_GT(ofOneSwitch, 0u);
  for (int life = 0; life < 8; ++life) {
    restart();
    // The new agent's ring still writes the chips.
    acl("ipv4", "web", R"([{"action":"permit","proto":6,"dstPort":[22,80]}])");
    EXPECT_TRUE(permits("Ethernet1", ssh));
    wipe();
    bootFiltering();
    EXPECT_TRUE(filters("Ethernet1"));
  }
  EXPECT_EQ(Dma::bufferBytes(), ofOneSwitch);
}

}  // namespace
