// When the agent starts its work, whether it reuses the shadow, and what it answers.

#include "agent/VornAclAgent.h"
#include "agent/VornAclAgentSm.h"
#include "common/AradAclCommonData.h"
#include "mox/Registry.h"
#include "runtime/Redundancy.h"
#include "runtime/Startup.h"
#include "shadow/HwShadow.h"
#include "shadow/KestrumInfo.h"
#include "system/SwitchTest.h"
#include "vorn/Status.h"

namespace Hardware::Vorn::AradAcl {
namespace {

using namespace AradTcam;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::UnorderedElementsAre;

// `web` and `ssh` differ in the destination port alone, so together they tell a port that filters
// from one that lets all through or drops all.
constexpr auto web = R"({"dst":"10.0.0.1","proto":6,"dstPort":80})";
constexpr auto ssh = R"({"dst":"10.0.0.1","proto":6,"dstPort":22})";

// The tests change the switch through requests, or write its status directly, and then compare
// `start()` with "cold", "warm" or "waiting". The packet checks say whether the chip still filters
// after that start.
class AgentStart : public SwitchTest {
 protected:
  // The one rule permits TCP port 80. A packet that matches no rule, such as `ssh`, is dropped.
  void bindWebOnly(const char* intf) {
    acl("ipv4", "web", R"([{"action":"permit","proto":6,"dstPort":80}])");
    bind(intf, "ipv4", "in", "web");
  }
  bool filters(const char* intf) { return permits(intf, web) && !permits(intf, ssh); }

  void redundancyIs(const char* mode) { must({{"op", "redundancy"}, {"mode", mode}}); }
  void chipIs(U32 index, bool present) {
    must({{"op", "chip"}, {"index", index}, {"present", present}});
  }
  std::string start() { return status()["start"]; }

  Mox::Ptr<TcamRequestDir> bankRequests() {
    return entity<TcamRequestDir>("hardware/vorn/tcam/request/VornAcl");
  }

  /// Leaves a switch that has run with an ACL, its supervisor on standby and chip 1 missing.
  void standBy() {
    // The ACL is installed while both chips are there. The agent is killed before the mode and the
    // chip change, so it meets both changes only when it starts again.
    boot({"jericho", "arad"});
    bindWebOnly("Ethernet9");
    killAgent();
    redundancyIs("standby");
    chipIs(1, false);
    restart();
  }
};

// Each case spoils one thing while the agent runs, then restarts it. Whichever way it starts, the
// ACL has to filter afterwards.
TEST_F(AgentStart, ReusesTheShadowUnlessItCannotBeTrusted) {
  boot();
  EXPECT_EQ(start(), "cold");
  bindWebOnly("Ethernet1");

  // "none" comes again after the cold cases, to show that a cold start leaves a shadow that the
  // next start can reuse.
  const struct {
    const char* cause;
    std::function<void(HwShadow&)> arrange;
    const char* start;
  } cases[] = {
      {"none", [](HwShadow&) {}, "warm"},
      {"magic word", [](HwShadow& shadow) { shadow.magicIs(0); }, "cold"},
      {"counts", [](HwShadow& shadow) { shadow.numAclsIs(shadow.lastAcl() + 1); }, "cold"},
      {"key version", [](HwShadow& shadow) { shadow.tcamKeyVersionIs(0xabc); }, "cold"},
      {"none again", [](HwShadow&) {}, "warm"},
      {"environment", [&](HwShadow&) { environmentIs("RESETVORNACLSHADOW", ""); }, "cold"},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.cause);
    // From the second round on, these two checks also cover the restart before: after the magic
    // word was zeroed or the key version set to 0xabc, the start must have written the right
    // values back.
    EXPECT_EQ(aacd().hwShadow()->magic(), 0xdeadbeef);
    EXPECT_EQ(aacd().hwShadow()->tcamKeyVersion(), sim().status()->tcamKeyVersion());
    one.arrange(*aacd().hwShadow());
    restart();
    EXPECT_EQ(start(), one.start);
    EXPECT_TRUE(filters("Ethernet1"));
  }
}

TEST_F(AgentStart, AFixedSystemSizesTheShadowRegionByItsChips) {
  boot({"jericho", "arad"});
  const auto& region = *aacd().kestrumInfo();
  EXPECT_FALSE(region.isFixed());
  EXPECT_EQ(region.kestrumMemSize(), 37'226'496u);
  bindWebOnly("Ethernet9");

  // Between `beginRestart` and `settle` the switch's status can change before the new agent reads
  // it. The flag has to be set in this gap to decide the size of the region.
  beginRestart();
  sim().status()->fixedSystemIs(true);
  settle();
  EXPECT_TRUE(aacd().kestrumInfo()->isFixed());
  // A fixed part plus 204,800 bytes for each of the two chips, 13,672,576 in all, where the
  // modular system above had 37,226,496.
  EXPECT_EQ(aacd().kestrumInfo()->kestrumMemSize(), 13'262'976u + 2 * 204'800u);
  EXPECT_EQ(start(), "warm");
  EXPECT_TRUE(filters("Ethernet9"));
  // An ACL bound after the change of size has to survive a restart too, which shows that the
  // smaller region is written as well as read.
  bindWebOnly("Ethernet1");
  restart();
  EXPECT_EQ(start(), "warm");
  EXPECT_TRUE(filters("Ethernet1"));
  verify();
}

TEST_F(AgentStart, AnUpgradeStartKeepsWhatTheLastRunInstalled) {
  boot();
  bindWebOnly("Ethernet1");
  beginRestart();
  // Set before the agent runs, since it settles its start-up mode as it comes up.
  entity<Ezu::EzuStatus>("ezu/hardware/status")->upgradeInProgressIs(true);
  settle();
  EXPECT_EQ(agent().startupMode(), Agent::StartupMode::upgrade);
  EXPECT_EQ(start(), "warm");
  EXPECT_TRUE(filters("Ethernet1"));
  verify();
}

TEST_F(AgentStart, GivesUpWithAReasonWhenTheSupervisorNeverDecides) {
  boot();
  beginRestart();
  entity<Redundancy::RedundancyStatus>(Cell::path("redundancy/status"))
      ->modeIs(Redundancy::RedundancyMode::unknownMode);
  settle();
  EXPECT_EQ(start(), "waiting");
  // The death test runs the statement in a child process, so the agent of this process stays in
  // its waiting state.
  EXPECT_DEATH(Mox::Loop::advance(30), "start-up timed out: NO REASON");
}

TEST_F(AgentStart, AfterASwitchoverWaitsForTheLastCoprocessor) {
  standBy();
  // On standby the agent has no command ring yet, so it cannot write to the chips.
  EXPECT_FALSE(agentSm().cmdRingSm());
  redundancyIs("switchover");
  redundancyIs("active");
  // One second more than this is still within the wait that `StartsColdWhenACoprocessorStaysAway`
  // sees expire at 301 seconds.
  must({{"op", "advance"}, {"seconds", 299}});
  EXPECT_EQ(start(), "waiting");

  chipIs(1, true);
  EXPECT_EQ(start(), "warm");
  EXPECT_TRUE(filters("Ethernet9"));
  // This brings the time since the switchover to 309 seconds, past the limit. The forced start
  // must not follow once the agent has started by itself.
  must({{"op", "advance"}, {"seconds", 10}});
  EXPECT_FALSE(agentSm().forcedStarted());
}

// All chips being present is not enough: the start also waits for the supervisor to become active.
TEST_F(AgentStart, AfterASwitchoverWaitsForTheActiveMode) {
  standBy();
  redundancyIs("switchover");
  chipIs(1, true);
  EXPECT_EQ(start(), "waiting");
  redundancyIs("active");
  EXPECT_EQ(start(), "warm");
}

TEST_F(AgentStart, StartsColdWhenACoprocessorStaysAway) {
  standBy();
  redundancyIs("switchover");
  redundancyIs("active");
  must({{"op", "advance"}, {"seconds", 301}});
  EXPECT_EQ(start(), "cold");
  // The chip that comes after the forced start still gets its ACLs, although the start did not
  // wait for it.
  chipIs(1, true);
  EXPECT_TRUE(filters("Ethernet9"));
}

TEST_F(AgentStart, OnlyTheFirstCoprocessorAsksForTheFixedBanks) {
  boot({"jericho", "arad"});
  killAgent();
  // With both chips gone and the old requests deleted while the agent is down, whatever appears
  // after the restart was asked for by the new agent.
  chipIs(0, false);
  chipIs(1, false);
  bankRequests()->requestDelAll();
  settle();
  restart();
  EXPECT_EQ(bankRequests()->requests(), 0u);

  std::vector<U32> databases;
  const auto reactor = bankRequests()->requestWatch([&](const TcamReqKey& key) {
    // The watch also reports deletions, such as those of the `requestDelAll` below, and then there
    // is no request left to read.
    if (!bankRequests()->request().contains(key)) return;
    EXPECT_EQ(bankRequests()->request(key), (TcamRequest{2046, key.db, 1, 0, 1, 0, 0, 0}));
    databases.push_back(Mox::number(key.db));
  });
  chipIs(1, true);
  EXPECT_THAT(databases, ElementsAre(23, 24, 27, 9, 26));

  // The requests are cleared first, so if chip 0 asked for the fixed banks as well, they would
  // show up as new entries in `databases`.
  bankRequests()->requestDelAll();
  chipIs(0, true);
  EXPECT_EQ(databases.size(), 5u);
}

TEST_F(AgentStart, ANewKeyVersionRestartsTheAgentAndWithdrawsTheOldRequests) {
  boot();
  bindWebOnly("Ethernet1");
  const U32 oldVersion = sim().status()->tcamKeyVersion();
  ASSERT_EQ(bankRequests()->request({0, dbIpPacl}).tcamKeyVersion, oldVersion);
  // Nothing but the start itself would touch this one.
  bankRequests()->requestIs({0, dbEgressSystem, 1, 0, 0, 0, 0, oldVersion});

  must({{"op", "tcamProfile"}, {"name", "qos"}});
  EXPECT_EQ(exits(), 1u);
  ASSERT_EQ(log().count("VORN_EXPECTED_AGENT_EXIT"), 1u);
  EXPECT_EQ(log().records().front().text,
            "Agent for VornAcl will exit and restart because tcam profile changed.");
  // The shadow was written under the old key version, so it cannot be reused.
  EXPECT_EQ(start(), "cold");

  const U32 newVersion = sim().status()->tcamKeyVersion();
  std::vector<U32> versions;
  for (const auto& entry : bankRequests()->request())
    versions.push_back(entry.value.tcamKeyVersion);
  // The five zeros are the requests for the fixed banks, which carry no key version. The sixth is
  // that of the bound ACL. The old version is missing, so the leftover request is gone too.
  EXPECT_THAT(versions, UnorderedElementsAre(0, 0, 0, 0, 0, newVersion));
  EXPECT_TRUE(filters("Ethernet1"));
}

TEST_F(AgentStart, WithdrawsThePolicyIdsOfPbrAndQosOnly) {
  boot();
  const Wevin::IntfId port("Ethernet1");
  aacd().setPolicyId(3, featurePbr, Acl::ip, port, 0, true, Acl::AclDirection::in, 0);
  aacd().setPolicyId(2, featureQos, Acl::ip, port, 0, true, Acl::AclDirection::in, 0);
  const VornTunnel::TcamSharingRequest bystander{Wevin::IntfId("Ethernet2"), 0, 0};
  // A request that belongs to neither PBR nor QoS. The restart keeps its entry but clears the low
  // bits of the value: 0x80000062 becomes 0x80000000.
  aacd().tcamSharingConfig()->requestIs(bystander, 0x80000062);
  restart();
  EXPECT_THAT(aacd().tcamSharingConfig()->request().keys(), ElementsAre(bystander));
  EXPECT_EQ(aacd().tcamSharingConfig()->request(bystander), 0x80000000);
}

TEST_F(AgentStart, CleanupStopsTheRingAndReleasesTheCounters) {
  boot();
  bindWebOnly("Ethernet1");
  ASSERT_NE(aacd().shmemAccessors(), 0u);
  // Cleanup ends the agent's hold on the ring and the shared memory, but leaves the chip's entries
  // in place, so packets are still filtered.
  Mox::invokeOperation(agent(), "doCleanup");
  EXPECT_FALSE(agentSm().cmdRingSm());
  EXPECT_EQ(aacd().shmemAccessors(), 0u);
  EXPECT_TRUE(filters("Ethernet1"));
}

using Commands = AgentStart;

TEST_F(Commands, ReportTheTcamAndTheAcls) {
  boot({"jericho", "arad"});
  bindWebOnly("Ethernet1");
  // 35020 is 0x88CC, the EtherType of LLDP.
  acl("mac", "lldp", R"([{"action":"deny","etherType":35020},{"action":"permit"}])");
  bind("Ethernet2", "mac", "in", "lldp");

  U32 linesInUse = 0;
  const Sim::Chip& chip = sim().chip(0);
  // The expected number comes from the simulated chip, not from the agent. `allocation` has a bit
  // for each bank: 0b110 would mean banks 1 and 2. Grants of other chips are skipped by the inner
  // loop's condition.
  for (const auto& [key, grant] : agentSm().inputs().tcamGrantStatus->grant()) {
    for (U32 bank = 0; key.fapId == 0 && bank < Sim::Chip::largeBanks; ++bank) {
      if (!(grant.allocation >> bank & 1)) continue;
      for (U32 at = 0; at < chip.bankSize(bank); ++at) linesInUse += chip.entryValid(bank, at);
    }
  }
  // Keeps the comparison below from passing on a count of next to nothing.
  EXPECT_GE(linesInUse, 5u);
  EXPECT_THAT(command("ShowPlatformTcamSum Jericho0"),
              HasSubstr(Mox::concat("Total Number of TCAM lines used is: ", linesInUse, "\n")));

  const std::string managers = command("ShowPlatformTcamEntryMgr");
  U32 headings = 0;
  for (size_t at = 0; (at = managers.find("dbsm: ", at)) != std::string::npos; ++at) ++headings;
  EXPECT_EQ(headings, 10u);

  EXPECT_THAT(command("ShowPlatformAcl"), HasSubstr("web"));
  EXPECT_THAT(command("ShowPlatformUdfSum fapName:Arad1"), testing::StartsWith("Arad1\n===="));
  EXPECT_THAT(command("ShowPlatformUdfDetail fapName:Jericho0"), HasSubstr("UDF counter:"));
}

// The host fails a command whose socket stays open.
TEST_F(Commands, ThatAreMalformedEndWithTheSocketClosed) {
  boot();
  bindWebOnly("Ethernet1");
  // Most of these get an empty answer. The last shows that text from the command comes back as it
  // was sent, with `%s` and `%n` not taken as a format.
  const std::pair<std::string, const char*> cases[] = {
      {"Nonsense", ""},
      {" ShowPlatformAcl", ""},
      {"ShowPlatformTcamSum", ""},
      {"ShowPlatformTcamSum ", "Command incorrect"},
      {"ShowPlatformTcamSum Jericho0 ", ""},
      {"ShowPlatformTcamSum Arad" + std::string(5000, '9'), ""},
      {"ShowPlatformUdfSum", ""},
      {"ShowPlatformUdfSum fapName:Qumran0", ""},
      {"ShowPlatformUdfDetail fapName:Jericho0 raw", "Jericho0 raw"},
      {"ShowPlatformUdfSum fapName:Arad%s%n", "Arad%s%n"},
  };
  for (const auto& [text, answer] : cases) EXPECT_EQ(command(text), answer) << text;
  // Still the first start: none of the commands made the agent exit.
  EXPECT_EQ(status()["starts"], 1);
}

}  // namespace
}  // namespace Hardware::Vorn::AradAcl
