// The source-port and MTU filters.

#include "agent/VornAclAgentSm.h"
#include "common/AradAclCommonData.h"
#include "shadow/HwShadow.h"
#include "system/SwitchTest.h"
#include "vorn/BitBuffer.h"
#include "vorn/LagStatus.h"

namespace {

using namespace Hardware::Vorn;
using AradTcam::dbEgressSystem;
using AradTcam::TcamAction;
using Wevin::IntfId;

// On an Arad the own-port entry of port p sits at offset p + 30 of this bank, so ports 2 to 33
// take 32 to 63. The two MTU entries lie above them, at 81 and 82.
constexpr U32 bank = 13;
// It carries no "routed" flag. With that flag set, the same destination may leave by the port it
// came in on.
constexpr auto bridged = R"({"dst":"10.0.0.1"})";

// A port's egress entry holds two own-port filter bits and its MTU, and on an Arad a TCAM entry
// does the dropping as well. The tests change the configuration or restart the agent, then compare
// three views: the raw words on the simulated chip, the agent's shadow of them, and what a lookup
// decides.
class PortFilterTest : public SwitchTest {
 protected:
  void mtu(const char* intf, const Json& mtu) {
    must({{"op", "mtu"}, {"intf", intf}, {"mtu", mtu}});
  }
  void uniLink(const char* intf, bool enabled) {
    must({{"op", "uniLink"}, {"intf", intf}, {"enabled", enabled}});
  }
  void chipPresent(U32 index, bool present) {
    must({{"op", "chip"}, {"index", index}, {"present", present}});
  }
  bool drops(const std::string& in, const std::string& out) {
    return probe(in, bridged, out).dropped;
  }

  // Reads both filter bits at once: 3 means that both are set, 0 that neither is.
  U64 sameIntfFilters(FapId fap, FapPortId port) {
    return sim().chip(fap).field(Sim::Table::egressPort, port, 61, 2);
  }
  std::vector<U32> onChip(FapId fap, FapPortId port) {
    const auto entry = sim().chip(fap).entry(Sim::Table::egressPort, port);
    return {entry.begin(), entry.end()};
  }
  // The length comes from the chip's entry, so the result can be compared word for word with what
  // onChip returns.
  std::vector<U32> inShadow(FapId fap, FapPortId port) {
    std::vector<U32> entry(onChip(fap, port).size());
    std::memcpy(entry.data(), aacd().hwShadow()->opkgvPtr(fap, port), entry.size() * sizeof(U32));
    return entry;
  }
  // Its two versions are equal once everything queued has been taken off, and an unchanged enqueue
  // version shows that nothing was queued in between.
  Mox::Ptr<SchanAccel::CmdRingConfig> ring() {
    return agentSm().cmdRingInfo()->cmdRingConfig("srcPortFilt");
  }
};

// Boots 34 ports for 32 entries, so the ports at both ends of the range are covered too.
TEST_F(PortFilterTest, OnAnAradABridgedFrameDoesNotLeaveByItsOwnPort) {
  boot({"arad"}, 34);
  for (U32 number = 1; number <= 34; ++number) {
    const std::string intf = Mox::concat("Ethernet", number);
    const FapPortId port = sim().port(IntfId(intf)).fapPortId;
    SCOPED_TRACE(intf);
    const Sim::Result result = probe(intf, bridged, intf);
    ASSERT_EQ(result.dropped, port >= 2 && port <= 33);
    // The egress bits are set on every port, including those outside 2 to 33 that have no TCAM
    // entry.
    EXPECT_EQ(sameIntfFilters(0, port), 3u);
    // Only a dropped frame is sure to have a hit to dereference below.
    if (!result.dropped) continue;
    const Sim::Hit& hit = *result.hit(dbEgressSystem);
    EXPECT_EQ(hit.bank, bank);
    // Port 4, for example, has its entry at offset 34 and its ACE pointer at 84.
    EXPECT_EQ(hit.offset, port + 30);
    EXPECT_EQ(hit.field(TcamAction::acePointer), port + 80);
    // Ethernet1 serves as the other end, so it must itself be a port without an entry; otherwise
    // these two checks would fail when the loop reaches it.
    EXPECT_FALSE(drops(intf, "Ethernet1"));
    EXPECT_FALSE(drops("Ethernet1", intf));
  }
  EXPECT_FALSE(drops("Ethernet2", "Ethernet3"));
  EXPECT_FALSE(probe("Ethernet2", R"({"dst":"10.0.0.1","routed":true})", "Ethernet2").dropped);
  EXPECT_EQ(ring()->dequeuedVersion(), ring()->enqueueVersion());
  verify();
}

TEST_F(PortFilterTest, AJerichoGetsOnlyTheEgressEntry) {
  boot({"jericho"});
  EXPECT_EQ(sameIntfFilters(0, 4), 3u);
  // The port number stands above the low 12 bits, so port 4 with no ACL bound reads 0x4000.
  EXPECT_EQ(sim().chip(0).pmfData(4), 4u << 12);
  // Offset 34 is where an Arad would keep the entry of port 4.
  EXPECT_FALSE(sim().chip(0).entryValid(bank, 34));
}

TEST_F(PortFilterTest, TheMembersOfAHardwareLagAreOneSource) {
  boot({"arad", "arad"});
  must(R"({"op":"portChannel","intf":"Port-Channel6","members":["Ethernet3","Ethernet12"]})");
  const auto lag = sim().status()->lagStatus(IntfId("Port-Channel6"));
  // A valid destination that is not a hardware LAG leaves each member a source of its own.
  lag->lagDestIdIs({.valid = true, .sysPort = 3});
  settle();
  EXPECT_TRUE(drops("Ethernet12", "Ethernet12"));
  EXPECT_FALSE(drops("Ethernet3", "Ethernet12"));

  lag->lagDestIdIs({.valid = true, .isHwLag = true, .lagNumber = 5});
  settle();
  EXPECT_TRUE(drops("Ethernet3", "Ethernet12"));
  // The source is given directly instead of coming from an ingress port. LAG 5 appears as 0x8000 +
  // 5; 0x8405 differs only in bit 10, which the match ignores. Another LAG number, or a plain 5
  // without the top bit, passes.
  for (const auto& [source, dropped] :
       {std::pair(0x8005, true), {0x8405, true}, {0x8006, false}, {5, false}}) {
    EXPECT_EQ(probe("", {{"given", {{"srcSystemPort", source}}}}, "Ethernet3").dropped, dropped);
  }

  restart();
  EXPECT_TRUE(drops("Ethernet3", "Ethernet12"));
  must(R"({"op":"portChannel","intf":"Port-Channel6","members":null})");
  EXPECT_FALSE(drops("Ethernet3", "Ethernet12"));
  EXPECT_TRUE(drops("Ethernet3", "Ethernet3"));
}

// A port-channel with members on chips of every family is one source: a frame bridged back into it
// is dropped, whichever member it came by and leaves by, also after warm starts that found the
// members as they were or changed. A uni-link port has no own-port filter, unless it is a member.
// Only an Arad drops by a TCAM entry, which a lookup sees; the other chips drop by the bits of the
// port's egress entry.
TEST_F(PortFilterTest, APortChannelOnEveryFamilyKeepsItsOwnFramesAcrossRestarts) {
  boot({"arad", "jericho", "qumranAx"}, 40);
  // With 40 ports a chip, 22 to 24 are on the Arad, 44 and 45 on the Jericho and 113 on the
  // QumranAx. Ethernet24 and Ethernet45 never join the channel: the first is uni-link, the second
  // is not.
  const std::vector<std::string> ports = {"Ethernet22", "Ethernet23", "Ethernet24",
                                          "Ethernet44", "Ethernet45", "Ethernet113"};
  const std::vector<std::string> uniLinks = {"Ethernet22", "Ethernet24", "Ethernet44",
                                             "Ethernet113"};
  const auto members = [](const std::vector<std::string>& list) {
    return Json{{"op", "portChannel"}, {"intf", "Port-Channel2"}, {"members", list}};
  };
  const auto egressEntries = [&] {
    std::map<std::string, std::vector<U32>> entries;
    for (const std::string& intf : ports) {
      const PortMap port = sim().port(IntfId(intf));
      entries[intf] = onChip(port.fapId, port.fapPortId);
    }
    return entries;
  };
  // Works out the expected result for every pair of ports from the member list alone. When
  // Ethernet22 has left, for instance, it is a plain uni-link port: its bits are 0 and even its
  // own frame passes.
  const auto expectFilters = [&](const char* when, const std::vector<std::string>& list) {
    SCOPED_TRACE(when);
    const auto member = [&](const std::string& intf) { return std::ranges::count(list, intf) > 0; };
    for (const std::string& out : ports) {
      SCOPED_TRACE(out);
      const PortMap port = sim().port(IntfId(out));
      const bool filtered = member(out) || !std::ranges::count(uniLinks, out);
      EXPECT_EQ(sameIntfFilters(port.fapId, port.fapPortId), filtered ? 3u : 0u);
      const bool arad = sim().chip(port.fapId).isArad();
      for (const std::string& in : ports) {
        const bool own = in == out || (member(in) && member(out));
        // The other families' own-port drop is not a TCAM entry, and the lookup does not judge it.
        EXPECT_EQ(drops(in, out), own && filtered && arad) << in << " to " << out;
      }
    }
    EXPECT_EQ(ring()->dequeuedVersion(), ring()->enqueueVersion());
  };

  const std::vector<std::string> all = {"Ethernet22", "Ethernet23", "Ethernet44", "Ethernet113"};
  must(members(all));
  for (const std::string& intf : uniLinks) uniLink(intf.c_str(), true);
  expectFilters("at the cold start", all);
  const auto withAll = egressEntries();
  restart();
  expectFilters("after a restart", all);
  EXPECT_EQ(egressEntries(), withAll);
  verify();

  // A member leaves and comes back, each while the agent is down.
  const std::vector<std::string> fewer = {"Ethernet23", "Ethernet44", "Ethernet113"};
  must(members(fewer));
  expectFilters("once a member left", fewer);
  // Taken while the agent runs, this is the reference for the restart that has to reach the same
  // entries by itself.
  const auto withFewer = egressEntries();
  must(members(all));
  // The chips hold the full membership at this point, so the next start finds entries that
  // disagree with the configuration.
  killAgent();
  must(members(fewer));
  restart();
  expectFilters("after a member left while the agent was down", fewer);
  EXPECT_EQ(egressEntries(), withFewer);
  killAgent();
  must(members(all));
  restart();
  expectFilters("after it came back while the agent was down", all);
  EXPECT_EQ(egressEntries(), withAll);
  verify();
}

TEST_F(PortFilterTest, AUniLinkPortLosesItsSourceFilterAndNothingElse) {
  boot({"arad"});
  mtu("Ethernet4", 1500);
  acl("ipv4", "web", R"([{"action":"permit","dst":"10.0.0.1"}])");
  bind("Ethernet4", "ipv4", "out", "web");
  // The shift binds tighter than the XOR, so this removes port number 4 and leaves the ACL's bits.
  // The upper assertion holds only if the number was there exactly.
  const U32 aclBits = sim().chip(0).pmfData(4) ^ 4u << 12;
  ASSERT_GT(aclBits, 0u);
  ASSERT_LT(aclBits, 1u << 12);

  uniLink("Ethernet4", true);
  EXPECT_EQ(sameIntfFilters(0, 4), 0u);
  // The port number is gone from the word, while the ACL's bits stay.
  EXPECT_EQ(sim().chip(0).pmfData(4), aclBits);
  EXPECT_EQ(sim().chip(0).mtu(4), 1500u);
  EXPECT_FALSE(drops("Ethernet4", "Ethernet4"));
  verify();
  uniLink("Ethernet4", false);
  EXPECT_TRUE(drops("Ethernet4", "Ethernet4"));

  // Membership outweighs uni-link, so the entry of a member must not change at all.
  must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet5"]})");
  const auto before = onChip(0, 5);
  uniLink("Ethernet5", true);
  EXPECT_EQ(onChip(0, 5), before);
}

TEST_F(PortFilterTest, AnMtuChangesOneFieldOfTheEgressEntry) {
  for (const char* family : families) {
    SCOPED_TRACE(family);
    wipe();
    boot({family});
    // This copy is carried through the loop with only the MTU field edited, so a write that
    // touches any neighbouring bit shows up. The field has 14 bits, hence 20000 is stored as
    // 16383.
    std::vector<U32> expected = onChip(0, 4);
    for (const auto& [configured, programmed] : {std::pair(9214, 9214), {20000, 16383}, {68, 68}}) {
      mtu("Ethernet4", configured);
      Jub::bitStreamSet(expected.data(), 14, 14, programmed);
      EXPECT_EQ(onChip(0, 4), expected);
      EXPECT_EQ(inShadow(0, 4), expected);
    }

    // The low 16 bits of this value are 1500, so cutting it down before limiting it would program
    // 1500 instead of the maximum.
    sim().status()->mtuIs(IntfId("Ethernet4"), 0x10000 + 1500);
    settle();
    EXPECT_EQ(sim().chip(0).mtu(4), 16383u);
  }
}

TEST_F(PortFilterTest, AnMtuThatChangesWhileThePortMapIsInvalidComesWithTheNextOne) {
  boot();
  mtu("Ethernet4", 1500);
  // While the map is invalid the chip keeps 1500; the new value is written once the ports are
  // mapped again.
  sim().status()->portMapValidIs(false);
  mtu("Ethernet4", 9214);
  EXPECT_EQ(sim().chip(0).mtu(4), 1500u);
  sim().portsMappedIs(0, true);
  settle();
  EXPECT_EQ(status()["mtus"][0]["onChip"], 9214);

  // Without a configured MTU the field returns to its maximum.
  mtu("Ethernet4", nullptr);
  EXPECT_EQ(sim().chip(0).mtu(4), 16383u);
}

TEST_F(PortFilterTest, APacketAboveTheMtuIsRedirectedOrIfMulticastDropped) {
  for (const auto& [family, tmPort] : {std::pair("arad", 200), {"jericho", 129}}) {
    SCOPED_TRACE(family);
    wipe();
    boot({family});
    mtu("Ethernet4", 1500);
    // A length equal to the MTU still passes; 1501 is the first to hit an entry.
    Json packet = {{"dst", "10.0.0.1"}, {"routed", true}, {"ipLen", 1500}};
    EXPECT_FALSE(probe("", packet, "Ethernet4").hit(dbEgressSystem));

    packet["ipLen"] = 1501;
    EXPECT_EQ(lookup("", packet, "Ethernet4")["outTmPort"], tmPort);
    for (bool multicast : {false, true}) {
      packet["multicast"] = multicast;
      const Sim::Result result = probe("", packet, "Ethernet4");
      ASSERT_TRUE(result.hit(dbEgressSystem));
      EXPECT_EQ(result.dropped, multicast);
      // Multicast and unicast have separate entries, 81 to drop and 82 to redirect, but both carry
      // the same ACE pointer.
      EXPECT_EQ(result.hit(dbEgressSystem)->offset, multicast ? 81u : 82u);
      EXPECT_EQ(result.hit(dbEgressSystem)->field(TcamAction::acePointer), 112u);
    }

    must(R"({"op":"mtuOutTmPort","port":5})");
    chipPresent(0, false);
    chipPresent(0, true);
    // The loop ended with multicast set, and such a packet would be dropped, not redirected.
    packet["multicast"] = false;
    EXPECT_EQ(lookup("", packet, "Ethernet4")["outTmPort"], 5);
  }
}

TEST_F(PortFilterTest, AChipIsWrittenOnlyOnceItAttaches) {
  boot({"jericho", "arad"});
  // The chip goes before the restart, so the new agent starts without ever having seen it.
  chipPresent(1, false);
  restart();
  const U64 version = ring()->enqueueVersion();
  mtu("Ethernet12", 9214);
  uniLink("Ethernet13", true);
  must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet14"]})");
  // None of the three changes may queue a write for the absent chip.
  EXPECT_EQ(ring()->enqueueVersion(), version);

  chipPresent(1, true);
  // With eight ports a chip, Ethernet12 is port 4 of chip 1. Likewise Ethernet13 is port 5, the
  // one uni-link port below, and Ethernet14 is port 6, which keeps its filter as a member.
  EXPECT_EQ(sim().chip(1).mtu(4), 9214u);
  for (FapPortId port = 1; port <= 8; ++port)
    EXPECT_EQ(sameIntfFilters(1, port), port == 5 ? 0 : 3u);
  EXPECT_TRUE(drops("Ethernet12", "Ethernet12"));
  EXPECT_TRUE(drops("Ethernet14", "Ethernet14"));
  EXPECT_TRUE(sim().chip(1).entryValid(bank, 81));
  EXPECT_TRUE(sim().chip(1).entryValid(bank, 82));

  // This time the agent has already programmed the chip, so 9214 must give way to the value set
  // during the absence.
  chipPresent(1, false);
  mtu("Ethernet12", 4000);
  chipPresent(1, true);
  EXPECT_EQ(sim().chip(1).mtu(4), 4000u);
  EXPECT_TRUE(drops("Ethernet12", "Ethernet12"));
  verify();
}

TEST_F(PortFilterTest, NoStepOfARestartChangesAPortsEgressEntry) {
  boot({"arad"});
  mtu("Ethernet4", 1500);
  acl("ipv4", "web", R"([{"action":"permit"}])");
  bind("Ethernet4", "ipv4", "out", "web");
  const auto before = onChip(0, 4);
  beginRestart();
  // Checking after every step catches an entry that is cleared and then rewritten, which a
  // comparison at the end would miss.
  while (step()) {
    ASSERT_EQ(onChip(0, 4), before);
    ASSERT_TRUE(drops("Ethernet4", "Ethernet4"));
  }
  verify();
}

}  // namespace
