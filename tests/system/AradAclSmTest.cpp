// How the ACLs follow chips, ports and VLANs that come and go.

#include "SwitchTest.h"
#include "acl/AradAclSm.h"
#include "acl/EthIntfCodef.h"
#include "agent/VornAclAgent.h"
#include "agent/VornAclAgentSm.h"
#include "common/AradAclCommonData.h"
#include "mox/Registry.h"
#include "shadow/HwShadow.h"
#include "vorn/TcamSharing.h"

namespace {

using Hardware::Vorn::FapId;
using Hardware::Vorn::AradAcl::HwShadow;
using SchanAccel::Fapmask;
using Sim::Table;
using Wevin::IntfId;

// The rule takes a range of ports: 85 lies inside 80 to 90, and 22 outside.
constexpr auto webRules = R"([{"action":"permit","proto":6,"dstPort":[80,90]}])";
constexpr auto web = R"({"dst":"10.0.0.1","proto":6,"dstPort":85})";
constexpr auto ssh = R"({"dst":"10.0.0.1","proto":6,"dstPort":22})";

// The tests take chips, ports and VLAN members away and bring them back, then look at both the
// packets and the agent's own state. Some step through the agent's work to catch it halfway.
class AradAclSmTest : public SwitchTest {
 protected:
  // The quantum is a static default that outlives the test, so it is put back for the tests that
  // follow.
  ~AradAclSmTest() override {
    Jub::CodefBase::defaultBacklogQuantumIs(Jub::CodefBase::standardQuantum);
  }

  // With a quantum of 0 a backlog handles one item and then yields, which lets a test see the
  // states in between. Call it before `boot`.
  static void oneItemPerSlice() { Jub::CodefBase::defaultBacklogQuantumIs(0); }

  static Json chip(int index, bool present) {
    return {{"op", "chip"}, {"index", index}, {"present", present}};
  }

  bool filtersWeb(const std::string& port) { return permits(port, web) && !permits(port, ssh); }

  /// Whether the port's chip holds the ACL of VLAN 10, whether or not the port is a member.
  bool filtersVlan10(const std::string& port) {
    // The packet is tagged for VLAN 10 and marked as routed, so a denial comes from the VLAN's ACL
    // even on a port outside the VLAN.
    return !permits(port, R"({"dst":"10.0.0.1","proto":6,"dstPort":22,"vlan":10,"routed":true})");
  }
};

TEST_F(AradAclSmTest, ALateChipIsSetUpAndGetsItsPortsAclsInSlices) {
  oneItemPerSlice();
  const std::vector<std::string> ports = {"Ethernet5", "Ethernet6", "Ethernet8"};
  for (const char* family : families) {
    SCOPED_TRACE(family);
    wipe();
    boot({"jericho", family}, 4);
    // The agent restarts without chip 1, which has Ethernet5 to Ethernet8, so the ACLs below are
    // bound to ports that have no chip yet.
    must(chip(1, false));
    restart();
    acl("ipv4", "web", webRules);
    for (const auto& port : ports) bind(port, "ipv4", "in", "web");

    // The second insertion brings back a chip that the agent has already programmed once and then
    // seen leave.
    for (int insertion = 0; insertion < 2; ++insertion) {
      submit(chip(1, true));
      std::set<U64> backlogSizes;
      while (step()) backlogSizes.insert(aclSm().ethIntfCodef()->backlogSize());
      // The chip's four ports queue up and leave one at a time. Larger slices would skip some of
      // the sizes between 4 and 0.
      EXPECT_THAT(backlogSizes, testing::IsSupersetOf({0, 1, 2, 3, 4}));

      const Sim::Chip& late = sim().chip(1);
      EXPECT_EQ(late.keyGenVar(0), 30u);
      EXPECT_EQ(late.field(Table::l4Ops, 0, 0, 64), 0xFFFF0000FFFF0400u);
      EXPECT_EQ(late.field(Table::l4Ops, 1, 0, 64), 0xFFFF0400FFFF0000u);
      for (const auto& port : ports) EXPECT_TRUE(filtersWeb(port)) << port;
      // Ethernet7 is on the late chip too, but has no ACL, so setting the chip up must not filter
      // it.
      EXPECT_TRUE(permits("Ethernet7", ssh));
      verify();
      must(chip(1, false));
      EXPECT_EQ(aacd().activeFapMask(), Fapmask::of(0));
    }
  }
}

TEST_F(AradAclSmTest, PortsThatLeaveThePortMapGetTheirAclsBackOnTheirReturn) {
  boot({"jericho", "arad"}, 4);
  must(R"({"op":"subIntf","intf":"Ethernet6.1"})");
  acl("ipv4", "web", webRules);
  bind("Ethernet5", "ipv4", "in", "web");
  bind("Ethernet6.1", "ipv4", "in", "web");

  // The chip stays; only its ports leave the map. The ACLs remain configured, and nothing binds
  // them again below.
  sim().portsMappedIs(1, false);
  settle();
  for (const char* name : {"Ethernet5", "Ethernet6.1"}) {
    EXPECT_TRUE(aacd().intfMapping(IntfId(name))->markedForRemoval()) << name;
    EXPECT_FALSE(aclSm().ascsd()->intf(IntfId(name))) << name;
  }

  sim().portsMappedIs(1, true);
  settle();
  EXPECT_TRUE(filtersWeb("Ethernet5"));
  EXPECT_TRUE(filtersWeb("Ethernet6.1"));
  verify();
}

TEST_F(AradAclSmTest, APortThatMovesAwayLeavesItsPlaceToTheNewcomer) {
  boot({"jericho"}, 4);
  const auto status = sim().status();
  const IntfId gone("Ethernet1"), newcomer("Ethernet9");
  // The newcomer takes over the system port, and with it the same place on the chip. The name is
  // changed in both directions of the mapping before the agent is told.
  const auto sysPort = status->systemPhyPortIdDel(gone);
  status->systemPhyPortIdIs(newcomer, sysPort);
  status->intfNameIs(sysPort, newcomer);
  const auto [fapId, fapPortId] = status->portMap(sysPort);

  // The agent looks at the map again when its version grows. The second round changes nothing
  // else, and must not undo the first.
  for (int version = 0; version < 2; ++version) {
    status->portMapVersionNumberInc();
    settle();
    EXPECT_EQ(aacd().fapPortInfo({fapId, fapPortId}), newcomer);
  }
}

TEST_F(AradAclSmTest, TheRestoreEndsAlthoughARestoredPortsChipLeavesBeforeItsSlice) {
  oneItemPerSlice();
  boot({"jericho", "jericho"}, 4);
  acl("ipv4", "web", webRules);
  bind("Ethernet1", "ipv4", "in", "web");
  bind("Ethernet8", "ipv4", "in", "web");

  // The restart is stepped only until the ACL state machine exists: the ports to restore are known
  // by then, but Ethernet8 has not had its slice.
  beginRestart();
  while (!agent().vornAclAgentSm() || !agentSm().aradAclSm()) ASSERT_TRUE(step());
  ASSERT_TRUE(aacd().ethIntfCodefSsoInfo()->intf(IntfId("Ethernet8")));
  must(chip(1, false));

  // The magic word is valid again only if the restore came to its end, although Ethernet8 could
  // not be restored without its chip.
  EXPECT_EQ(aacd().hwShadow()->magic(), HwShadow::hwShadowMagic);
  EXPECT_TRUE(filtersWeb("Ethernet1"));
  must(chip(1, true));
  EXPECT_TRUE(filtersWeb("Ethernet8"));
  verify();
}

TEST_F(AradAclSmTest, ARouterAclFollowsItsVlansChips) {
  boot({"arad", "jericho", "qumranAx"}, 2);
  // The initials of the chips that filter VLAN 10, in order; a dash for one that does not.
  const auto holders = [this] {
    // With two ports to a chip, Ethernet1, Ethernet3 and Ethernet5 each stand for one chip: "A-Q"
    // means that the first and the third hold the ACL.
    std::string chips;
    for (const auto& [port, initial] :
         {std::pair{"Ethernet1", 'A'}, {"Ethernet3", 'J'}, {"Ethernet5", 'Q'}}) {
      chips += filtersVlan10(port) ? initial : '-';
    }
    return chips;
  };
  vlan(10, {"Ethernet1"});
  acl("ipv4", "web", webRules);
  bind("Vlan10", "ipv4", "in", "web");
  EXPECT_EQ(holders(), "A--");
  vlan(10, {"Ethernet1", "Ethernet5"});
  EXPECT_EQ(holders(), "A-Q");
  vlan(10, {"Ethernet3"});
  EXPECT_EQ(holders(), "-J-");

  must(chip(1, false));
  must(chip(1, true));
  EXPECT_EQ(holders(), "-J-");

  // A VLAN with a VNI has its ACL on every chip present, not just those of its members: "AJ-"
  // while chip 2 is away, "AJQ" once it is back. Without the VNI only Ethernet3's chip keeps it.
  must(chip(2, false));
  must(R"({"op":"vlan","id":10,"members":["Ethernet3"],"vni":5000})");
  EXPECT_EQ(holders(), "AJ-");
  must(chip(2, true));
  EXPECT_EQ(holders(), "AJQ");
  vlan(10, {"Ethernet3"});
  EXPECT_EQ(holders(), "-J-");
  verify();
}

TEST_F(AradAclSmTest, AnInterruptRewritesItsOwnChipAndNoOther) {
  for (const char* family : families) {
    SCOPED_TRACE(family);
    wipe();
    boot({"jericho", family}, 4);
    vlan(10, {"Ethernet7"});
    acl("ipv4", "web", webRules);
    for (const char* intf : {"Ethernet1", "Ethernet5", "Vlan10"}) bind(intf, "ipv4", "in", "web");
    bind("Ethernet6", "ipv4", "out", "web");

    // Wipes chip 1 without the agent's knowledge, as a fault in its memory might.
    for (Table table : {Table::tcam, Table::action, Table::keyGenVar, Table::egressPort,
                        Table::l4Ops, Table::vsi}) {
      sim().chip(1).clear(table);
    }
    Fapmask written;
    // Gathers the chips that any ring record addresses, so that a write to chip 0 would show even
    // if it changed nothing there.
    sim().ring().recordHookIs([&](const auto& record) { written |= record.fapmaskIn(); });
    const auto interrupt = [this](U32 id) {
      must({{"op", "interrupt"}, {"fap", sim().status()->fapName(1)}, {"id", id}});
    };

    // An interrupt of another kind repairs nothing: `ssh` still passes on the wiped chip.
    interrupt(1);
    EXPECT_TRUE(permits("Ethernet5", ssh));
    interrupt(tcamErrorInterrupt);
    // The hook refers to `written`, which ends with this round, so it must not stay installed.
    sim().ring().recordHookIs({});

    EXPECT_EQ(written, Fapmask::of(1));
    EXPECT_TRUE(filtersWeb("Ethernet5"));
    EXPECT_TRUE(filtersVlan10("Ethernet7"));
    EXPECT_TRUE(permitsOut("Ethernet6", web));
    EXPECT_FALSE(permitsOut("Ethernet6", ssh));
    verify();
  }
}

TEST_F(AradAclSmTest, OnlyTheIpv4EgressSharingModeRestartsTheAgent) {
  constexpr auto message = "VORNACL_VLAN_IPV4_ACL_SHARING_MODE_CHANGE";
  boot();
  acl("ipv4", "web", webRules);
  bind("Ethernet1", "ipv4", "in", "web");
  // A warm start first, so that the cold one below can be put down to the change of mode.
  restart();
  ASSERT_EQ(status()["start"], "warm");

  must(R"({"op":"aclOptions","egressIpv6Sharing":true})");
  EXPECT_EQ(exits(), 0u);
  EXPECT_EQ(log().count(message), 0u);

  must(R"({"op":"aclOptions","egressIpv6Sharing":true,"egressIpv4Sharing":true})");
  EXPECT_EQ(exits(), 1u);
  EXPECT_EQ(log().count(message), 1u);
  EXPECT_EQ(status()["start"], "cold");
  EXPECT_TRUE(filtersWeb("Ethernet1"));

  // Under this variable the change back is still logged, which makes two messages, but the agent
  // does not exit.
  environmentIs("SIMULATION_VMID", "1");
  must(R"({"op":"aclOptions","egressIpv6Sharing":true})");
  EXPECT_EQ(exits(), 1u);
  EXPECT_EQ(log().count(message), 2u);
}

TEST_F(AradAclSmTest, ClearPkgvResetsTheChipsOfItsMaskButNotTheShadow) {
  boot({"arad", "jericho"}, 4);
  acl("ipv4", "web", webRules);
  for (const char* port : {"Ethernet1", "Ethernet5"}) {
    bind(port, "ipv4", "in", "web");
    bind(port, "ipv4", "out", "web");
  }

  // The mask names chip 1 alone, so Ethernet1 on chip 0 keeps filtering while Ethernet5 lets
  // everything through both ways.
  Mox::invokeOperation(aclSm(), "clearPKGV", {Mox::valueToStrep(Fapmask::of(1))});
  settle();
  EXPECT_TRUE(filtersWeb("Ethernet1"));
  EXPECT_TRUE(permits("Ethernet5", ssh));
  EXPECT_TRUE(permitsOut("Ethernet5", ssh));

  // The restart programs chip 1 again from what the agent kept.
  restart();
  EXPECT_TRUE(filtersWeb("Ethernet5"));
  EXPECT_FALSE(permitsOut("Ethernet5", ssh));
}

TEST_F(AradAclSmTest, AHeldSharingRequestWaitsForTheRingAndIsGivenUpAfterTenSeconds) {
  using namespace Hardware::Vorn::AradAcl;
  boot();
  const IntfId port("Ethernet1");
  const Hardware::VornTunnel::TcamSharingRequest request{port, 0, {}};
  const auto ask = [&](U16 policyId) {
    aacd().setPolicyId(policyId, featurePbr, Acl::ip, port, 0, true, Acl::AclDirection::in, {});
  };
  // With the tunnel agent held, no answer can come; with the ring held, the clearing below stays
  // unfinished, and the request has to wait for it.
  sim().tunnelAgent().task().heldIs(true);
  sim().ring().task().heldIs(true);
  aclSm().clearPKGV(Fapmask::of(0));
  // The second policy ID replaces the first while the request waits, so only the latest value may
  // go out.
  ask(3);
  ask(4);
  const auto latest = aacd().pbrTcamSharingRequest(request);
  settle();
  EXPECT_EQ(aacd().tcamSharingConfig()->requests(), 0u);

  std::vector<U32> sent;
  const auto reactor = aacd().tcamSharingConfig()->requestWatch(
      [&](const auto& key) { sent.push_back(aacd().tcamSharingConfig()->request(key)); });
  sim().ring().task().heldIs(false);
  settle();
  EXPECT_THAT(sent, testing::ElementsAre(latest));

  Mox::Loop::advance(9);
  EXPECT_EQ(aacd().pbrTcamSharingRequests(), 1u);
  // Eleven seconds in all, past the limit of ten. The agent stops waiting for an answer, but the
  // request it sent stays in the configuration.
  Mox::Loop::advance(2);
  EXPECT_EQ(aacd().pbrTcamSharingRequests(), 0u);
  EXPECT_EQ(aacd().tcamSharingConfig()->request(request), latest);
}

}  // namespace
