// The loop-protect ACL and the virtual-MAC snoop ACL.

#include "acl/AradAclSm.h"
#include "system/SwitchTest.h"

namespace {

using Hardware::Vorn::AradTcam::dbMacPacl;

constexpr auto source = "02:00:00:00:aa:01";
constexpr auto otherSource = "02:00:00:00:aa:02";
constexpr auto loopProtectFull = "VORNACL_LOOP_PROTECT_HW_RESOURCE_FULL";
constexpr auto snoopFull = "VORNACL_VXLAN_PEMB_MAC_SNOOP_ACL_RESOURCE_FULL";

class BuiltInAclTest : public SwitchTest {
 protected:
  // The defaults make the broadcast frame that loop protection traps when it comes from the
  // protected source. Tests change one argument at a time to show that the source, the destination
  // and the type each count.
  static Json frame(const char* from, const char* to = "ff:ff:ff:ff:ff:ff", U32 type = 0x88B7) {
    return {{"srcMac", from}, {"dstMac", to}, {"etherType", type}};
  }

  static Json protectRequest() { return {{"op", "loopProtect"}, {"srcMac", source}}; }
  void protect() { must(protectRequest()); }
  void unprotect() { must(R"({"op":"loopProtect"})"); }
  void virtualMacIs(const char* mac) { must({{"op", "virtualRouter"}, {"mac", mac}}); }
  void routeVxlan() { must(R"({"op":"tcamProfile","vxlanRouting":true})"); }
  void present(U32 chip, bool is) { must({{"op", "chip"}, {"index", chip}, {"present", is}}); }

  // A frame that is trapped but also dropped does not count, so an ACL that denies the frame must
  // lose to the loop-protect entry for this to hold.
  bool trapped(const char* port, const Json& packet = frame(source)) {
    const Sim::Result result = probe(port, packet);
    return !result.dropped && result.trap && result.trap->code == 0x26;
  }

  // Sends ARP to a unicast address, so the loop-protect entry, which wants a broadcast of another
  // type, cannot be what answers.
  bool snooped(const char* port, const char* from) {
    return probe(port, frame(from, otherSource, 0x0806)).outcomes["virtualMacPolicer"] == 2;
  }

  // Bank and offset of the entry the frame hits on the port, or a pair of ~0u without a hit. Two
  // misses compare equal, so equal places show that an entry stayed put only where the frame does
  // hit.
  std::pair<U32, U32> place(const char* port, const char* from) {
    const Sim::Result result = probe(port, frame(from));
    const Sim::Hit* hit = result.hit(dbMacPacl);
    return hit ? std::pair(hit->bank, hit->offset) : std::pair(~0u, ~0u);
  }

  // The port ACL permits nothing but ARP, so it drops the loop-protect frame by its implicit deny.
  // Ethernet1 is thus where protection and an ACL disagree about one frame.
  void bindAcls() {
    acl("mac", "arpOnly", R"([{"action":"permit","etherType":"0x0806"}])");
    bind("Ethernet1", "mac", "in", "arpOnly");
    acl("ipv4", "none", R"([{"action":"deny"}])");
    vlan(10, {"Ethernet2"});
    bind("Vlan10", "ipv4", "in", "none");
  }

  // Needs bindAcls() first. The frame's source is not the protected one, which leaves the port ACL
  // alone to judge it.
  void expectAclsFilter() {
    EXPECT_FALSE(permits("Ethernet1", frame(otherSource)));
    EXPECT_FALSE(permits("Vlan10", R"({"dst":"10.0.0.1"})"));
  }
};

TEST_F(BuiltInAclTest, LoopProtectionComesAndGoesWithOneColdStart) {
  boot({"jericho", "arad"});
  bindAcls();
  protect();
  EXPECT_EQ(exits(), 1u);
  EXPECT_EQ(status()["start"], "cold");
  // Ethernet1 and Ethernet3 are on the first chip, Ethernet9 is on the second. Ethernet1 also has
  // an ACL that would drop the frame.
  for (const char* port : {"Ethernet1", "Ethernet3", "Ethernet9"}) EXPECT_TRUE(trapped(port));
  EXPECT_FALSE(trapped("Ethernet3", frame(otherSource)));
  EXPECT_FALSE(trapped("Ethernet3", frame(source, otherSource)));
  EXPECT_FALSE(trapped("Ethernet3", frame(source, "ff:ff:ff:ff:ff:ff", 0x88B6)));
  expectAclsFilter();
  verify();
  // The source cannot be replaced while protection is on; it has to be turned off first.
  EXPECT_THAT(refusal({{"op", "loopProtect"}, {"srcMac", otherSource}}),
              testing::HasSubstr("cannot change"));

  unprotect();
  EXPECT_EQ(exits(), 2u);
  EXPECT_EQ(status()["start"], "cold");
  EXPECT_FALSE(trapped("Ethernet3"));
  expectAclsFilter();
  verify();
}

TEST_F(BuiltInAclTest, LoopProtectionHasNoGapInAWarmRestart) {
  for (bool withAcls : {false, true}) {
    wipe();
    const U32 exitsBefore = exits();
    boot({"jericho", "arad"});
    protect();
    EXPECT_TRUE(aclSm().hwShadowCleanedUp());
    // Bound only after protect(): with the ACLs there first, as in the test above, turning
    // protection on costs an exit, and the count below would differ.
    if (withAcls) bindAcls();
    const auto before = place("Ethernet1", source);

    // The second round starts from what a warm start left behind, not from what the first boot
    // wrote.
    for (int start = 0; start < 2; ++start) {
      beginRestart();
      while (step()) ASSERT_TRUE(trapped("Ethernet1") && trapped("Ethernet9"));
      EXPECT_EQ(status()["start"], "warm");
      EXPECT_EQ(place("Ethernet1", source), before);
      verify();
    }
    EXPECT_EQ(exits(), exitsBefore);
  }
}

TEST_F(BuiltInAclTest, LoopProtectionFollowsChangesMadeWhileTheAgentWasDown) {
  boot({"jericho", "arad"});
  bindAcls();
  present(1, false);
  killAgent();
  protect();
  restart();
  EXPECT_TRUE(trapped("Ethernet1"));

  killAgent();
  present(1, true);
  restart();
  EXPECT_EQ(status()["start"], "warm");
  EXPECT_TRUE(trapped("Ethernet9"));
  verify();

  killAgent();
  unprotect();
  restart();
  EXPECT_FALSE(trapped("Ethernet9"));
  // Three kills and three restarts, but two exits: as many as turning protection on and off costs
  // a running agent in the first test.
  EXPECT_EQ(exits(), 2u);
  expectAclsFilter();
  verify();
}

TEST_F(BuiltInAclTest, LoopProtectionIsCompletedAfterADeathAtAnyStore) {
  // Dies at the first store, then on a wiped switch at the second, and so on. The loop ends with
  // the first round in which the request finishes before the agent can be killed, and that round
  // is checked too.
  for (U32 store = 1;; ++store) {
    SCOPED_TRACE(store);
    wipe();
    boot({"jericho", "arad"}, 2);
    const bool died = killAtStore(store, [this] {
      submit(protectRequest());
      settle();
    });
    restart();
    ASSERT_TRUE(trapped("Ethernet1") && trapped("Ethernet3"));
    verify();
    if (!died) break;
  }
}

TEST_F(BuiltInAclTest, UnderSimulationLoopProtectionGoesWithoutARestart) {
  boot();
  protect();
  restart();
  environmentIs("SIMULATION_VMID", "1");
  unprotect();
  // The same request costs an exit in the first test.
  EXPECT_EQ(exits(), 0u);
  EXPECT_FALSE(trapped("Ethernet1"));
  EXPECT_TRUE(aclSm().hwShadowCleanedUp());
}

TEST_F(BuiltInAclTest, BothFollowChipsThatComeAndGo) {
  boot({"jericho", "arad", "qumranAx"});
  routeVxlan();
  virtualMacIs(otherSource);
  protect();
  const auto expectBoth = [this] {
    for (const char* port : {"Ethernet1", "Ethernet9", "Ethernet17"}) {
      EXPECT_TRUE(trapped(port)) << port;
      EXPECT_TRUE(snooped(port, otherSource)) << port;
    }
    verify();
  };

  // The second chip arrives while the first still waits for its bank.
  present(1, false);
  present(2, false);
  sim().allocator().task().heldIs(true);
  present(1, true);
  present(2, true);
  sim().allocator().task().heldIs(false);
  settle();
  expectBoth();

  // The agent sees neither of these absences, nor this short stay, in a pass of its own.
  sim().removeChip(1);
  // Goes to the simulator directly, with no settle() between leaving and returning, so both
  // changes are there when the agent next runs.
  sim().insertChip(1);
  settle();
  expectBoth();
  present(2, false);
  sim().insertChip(2);
  sim().removeChip(2);
  settle();
  present(2, true);
  expectBoth();
}

TEST_F(BuiltInAclTest, ChipsComeAndGoAfterLoopProtectionFoundNoRoom) {
  boot({"jericho", "arad"});
  sim().allocator().refusingIs(true);
  protect();
  EXPECT_EQ(log().count(loopProtectFull), 1u);
  sim().allocator().refusingIs(false);
  present(1, false);
  present(1, true);
  // Room alone brings nothing back: a returning chip does not make the agent try loop protection
  // again. Turning it off and on does, and without an exit.
  EXPECT_FALSE(trapped("Ethernet9"));

  unprotect();
  protect();
  EXPECT_TRUE(trapped("Ethernet1") && trapped("Ethernet9"));
  EXPECT_EQ(exits(), 0u);
}

TEST_F(BuiltInAclTest, TheSnoopEntryFollowsTheVirtualMacInPlace) {
  boot({"jericho", "arad"});
  virtualMacIs(source);
  // The MAC alone installs nothing; the snoop entry also needs VXLAN routing.
  EXPECT_FALSE(snooped("Ethernet1", source));
  routeVxlan();
  bindAcls();
  EXPECT_TRUE(snooped("Ethernet1", source));
  const auto before = place("Ethernet9", source);

  virtualMacIs(otherSource);
  EXPECT_FALSE(snooped("Ethernet9", source));
  EXPECT_TRUE(snooped("Ethernet9", otherSource));
  EXPECT_EQ(place("Ethernet9", otherSource), before);
  verify();

  restart();
  EXPECT_EQ(status()["start"], "warm");
  EXPECT_TRUE(snooped("Ethernet1", otherSource) && snooped("Ethernet9", otherSource));
  must(R"({"op":"virtualRouter"})");
  EXPECT_FALSE(snooped("Ethernet9", otherSource));
  // A cleared MAC must remove the entry, not leave one that matches the zero address.
  EXPECT_FALSE(snooped("Ethernet9", "00:00:00:00:00:00"));
  verify();
}

TEST_F(BuiltInAclTest, TheSnoopAclIsTriedAgainAfterItFoundNoRoom) {
  boot({"jericho", "arad"});
  routeVxlan();
  virtualMacIs(source);
  U32 refusals = 0;
  // Chip 1 returns while the allocator refuses, and the ACL is lost on the first chip too,
  // although that one never left. The log is cumulative, so each call expects one refusal more
  // than the last.
  const auto loseAcl = [&] {
    present(1, false);
    sim().allocator().refusingIs(true);
    present(1, true);
    EXPECT_EQ(log().count(snoopFull), ++refusals);
    EXPECT_FALSE(snooped("Ethernet1", source) || snooped("Ethernet1", otherSource));
    sim().allocator().refusingIs(false);
  };

  loseAcl();
  // A changed MAC is one occasion to try again; a chip that leaves and returns, below, is the
  // other.
  virtualMacIs(otherSource);
  EXPECT_TRUE(snooped("Ethernet1", otherSource) && snooped("Ethernet9", otherSource));

  loseAcl();
  present(1, false);
  present(1, true);
  EXPECT_TRUE(snooped("Ethernet1", otherSource) && snooped("Ethernet9", otherSource));
  verify();
}

}  // namespace
