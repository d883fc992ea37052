// What the top machine keeps for ports, counters, the tunnel agent and its engines.

#include "SwitchTest.h"
#include "acl/AradAclSm.h"
#include "acl/AradKytAclSm.h"
#include "agent/VornAclAgent.h"
#include "agent/VornAclAgentSm.h"
#include "common/AradAclCommonData.h"
#include "config/IntfVlanId.h"
#include "config/PrivateVlan.h"
#include "diag/VornAclCapacitySm.h"
#include "engines/LoopProtectSm.h"
#include "mirroring/AradMirroringSm.h"
#include "mox/Registry.h"
#include "pbr/AradKytPbrSm.h"
#include "port/AradMlagStatusSm.h"
#include "port/LagSm.h"
#include "qos/AradKytQosSm.h"
#include "runtime/AgentCommand.h"
#include "shadow/HwShadow.h"
#include "sysace/AradNyqSm.h"
#include "sysace/AradVxlanRoutingPembMacSm.h"
#include "sysace/VxlanSystemAceConfigSm.h"
#include "tapagg/TapAggServicePolicySm.h"
#include "vorn/Interrupts.h"
#include "vorn/Status.h"
#include "vorn/TcamSharing.h"

namespace {

using namespace Hardware::Vorn::AradAcl;
using Hardware::Vorn::FapId;
using Hardware::Vorn::FapType;
using Hardware::Vorn::AradTcam::dbIpEgressAcl;
namespace CrpsCounters = Hardware::Vorn::CrpsCounters;
using SchanAccel::Fapmask;
using Wevin::IntfId;

// Port 85 of `web` lies in the range 80 to 90 and meets the rule. Port 22 of `ssh` lies below it
// and meets no rule, so a list of this one rule drops it.
constexpr auto webRules = R"([{"action":"permit","proto":6,"dstPort":[80,90]}])";
constexpr auto web = R"({"dst":"10.0.0.1","proto":6,"dstPort":85})";
constexpr auto ssh = R"({"dst":"10.0.0.1","proto":6,"dstPort":22})";

// The fixture reads the agent's machines and tables directly, beside the probes that show what the
// simulated chips do with a packet.
class TopMachineTest : public SwitchTest {
 protected:
  /// A machine by name, looked up anew each time.
  using NamedMachine = std::pair<const char*, std::function<Mox::StateMachine*()>>;

  /// Switches notifications off and on again at `owner`, and checks that each machine follows.
  template <class Owner, size_t n>
  static void expectTheSwitchReachesEach(Owner& owner, const NamedMachine (&machines)[n]) {
    // Off comes before on, so the pass for off proves that the switch moved a machine that was on,
    // and the owner is left with notifications on. A machine that missed both calls would fail the
    // first pass.
    for (bool active : {false, true}) {
      owner.hasNotificationActiveIs(active);
      for (const auto& [name, machine] : machines) {
        // A null machine ends this helper at once, since the next line dereferences it. The fatal
        // assertion needs a function that returns void.
        ASSERT_TRUE(machine()) << name;
        EXPECT_EQ(machine()->hasNotificationActive(), active) << name;
      }
    }
  }

  // Both probes are needed: a port without the list would let `ssh` through as well, and a port
  // that drops everything would fail on `web`.
  bool filtersWeb(const std::string& port) { return permits(port, web) && !permits(port, ssh); }

  /// The PMF profile of each chip's recycle port, on the chip and in the shadow.
  std::vector<std::pair<U32, U32>> recycleProfiles(std::initializer_list<FapId> faps) {
    std::vector<std::pair<U32, U32>> profiles;
    for (FapId fap : faps) {
      // The recycle port's number is looked up on each chip, so the helper does not assume that
      // chips of different families number it alike.
      const auto port = sim().port(Wevin::RecycleIntfId::make(fap, 1)).fapPortId;
      // The chip's value comes first and the shadow's second. Comparing the pair catches a write
      // that reached one of them but not the other.
      profiles.emplace_back(sim().chip(fap).pmfProfile(port),
                            aacd().hwShadow()->pmfProfile(fap, port));
    }
    return profiles;
  }
};

TEST_F(TopMachineTest, RecyclePortsCarryTheRecycleBitOnEveryChip) {
  boot({"arad", "jericho", "qumranAx"}, 2);
  using Profiles = std::vector<std::pair<U32, U32>>;
  const U32 recycle = PmfPortProfileBit::recycle;
  // The comparison is of whole profiles, so a further bit set beside the recycle bit would fail it
  // too.
  EXPECT_EQ(recycleProfiles({0, 1, 2}),
            (Profiles{{recycle, recycle}, {recycle, recycle}, {recycle, recycle}}));

  // A chip that comes back has lost its memory, and gets the bit again.
  must({{"op", "chip"}, {"index", 1}, {"present", false}});
  must({{"op", "chip"}, {"index", 1}, {"present", true}});
  EXPECT_EQ(recycleProfiles({1}), (Profiles{{recycle, recycle}}));
  verify();
}

TEST_F(TopMachineTest, ASubInterfaceThatLeavesTheConfigurationLeavesTheEngines) {
  boot({"jericho"}, 4);
  const IntfId sub("Ethernet2.1");
  must(R"({"op":"subIntf","intf":"Ethernet2.1"})");
  acl("ipv4", "web", webRules);
  bind("Ethernet2.1", "ipv4", "in", "web");
  // Without this check the later expectation that the interface is gone could pass for one that
  // was never there.
  ASSERT_TRUE(aclSm().ascsd()->intf(sub));

  must(R"({"op":"subIntf","intf":"Ethernet2.1","present":false})");
  // The mapping outlives the configuration: the entry remains and is marked, while the ACL
  // engine's own entry goes. The assertion also guards the dereference that follows.
  ASSERT_TRUE(aacd().intfMapping(sub));
  EXPECT_TRUE(aacd().intfMapping(sub)->markedForRemoval());
  EXPECT_FALSE(aclSm().ascsd()->intf(sub));
  // The parent port keeps its mapping unmarked when its subinterface leaves.
  EXPECT_FALSE(aacd().intfMapping(IntfId("Ethernet2"))->markedForRemoval());

  must(R"({"op":"subIntf","intf":"Ethernet2.1"})");
  // The same name coming back clears the mark, and the engine has its entry again before the list
  // is bound anew.
  EXPECT_FALSE(aacd().intfMapping(sub)->markedForRemoval());
  EXPECT_TRUE(aclSm().ascsd()->intf(sub));
  bind("Ethernet2.1", "ipv4", "in", "web");
  EXPECT_TRUE(filtersWeb("Ethernet2.1"));
  verify();
}

TEST_F(TopMachineTest, PortsThatLeaveThePortMapFreeTheirFapPorts) {
  boot({"jericho", "jericho"}, 2);
  const auto holder = [this](const char* port) {
    const auto place = sim().port(IntfId(port));
    return aacd().fapPortInfo({place.fapId, place.fapPortId});
  };
  // The place is kept from the time when the port is mapped, because the check after the unmapping
  // has to ask about that same FAP port.
  const auto place = sim().port(IntfId("Ethernet3"));
  ASSERT_EQ(holder("Ethernet3"), IntfId("Ethernet3"));

  // With two ports to a chip, Ethernet3 is the first port of chip 1 and Ethernet1 is on chip 0, so
  // the first loses its FAP port and the second must keep it.
  sim().portsMappedIs(1, false);
  settle();
  // A default `IntfId` means that no interface holds the FAP port.
  EXPECT_EQ(aacd().fapPortInfo({place.fapId, place.fapPortId}), IntfId());
  EXPECT_TRUE(aacd().intfMapping(IntfId("Ethernet3"))->markedForRemoval());
  EXPECT_EQ(holder("Ethernet1"), IntfId("Ethernet1"));

  sim().portsMappedIs(1, true);
  settle();
  EXPECT_EQ(holder("Ethernet3"), IntfId("Ethernet3"));
}

// Every chip of the simulation hands the ingress range bits on to the egress lookup, so an egress
// range that a static row of the range table holds takes one entry, not its expansion.
TEST_F(TopMachineTest, AnEgressRangeUsesTheHandedOnBitsOfTheChipsThatHaveThem) {
  for (const char* family : families) {
    SCOPED_TRACE(family);
    wipe();
    boot({family}, 4);
    acl("ipv4", "high",
        R"([{"action":"deny","proto":6,"dstPort":[1024,65535]},{"action":"permit"}])");
    bind("Ethernet1", "ipv4", "out", "high");
    EXPECT_TRUE(aacd().ingressEgressCascadedSupported());

    const Sim::Result denied =
        probe("", R"({"dst":"10.0.0.1","proto":6,"dstPort":2000})", "Ethernet1");
    const Sim::Result permitted = probe("", ssh, "Ethernet1");
    ASSERT_TRUE(denied.dropped);
    ASSERT_FALSE(permitted.dropped);
    ASSERT_TRUE(denied.hit(dbIpEgressAcl) && permitted.hit(dbIpEgressAcl));
    // The two rows are neighbours when the range takes one entry. Expanded into prefixes, 1024 to
    // 65535 would take six, starting at 1024, 2048, 4096, 8192, 16384 and 32768, and the permit
    // row would lie six further on.
    EXPECT_EQ(permitted.hit(dbIpEgressAcl)->offset - denied.hit(dbIpEgressAcl)->offset, 1u);
  }
}

TEST_F(TopMachineTest, TheCleanupEndsTheEnginesThatHoldPolicies) {
  boot();
  AradAclSm& top = aclSm();
  // The lambdas ask the top machine anew at each call, so the same table serves before and after
  // the cleanup.
  const std::pair<const char*, std::function<bool()>> engines[] = {
      {"pbr", [&] { return top.pbrSm() != nullptr; }},
      {"qos", [&] { return top.qosSm() != nullptr; }},
      {"mirroring", [&] { return top.mirroringSm() != nullptr; }},
      {"tap aggregation", [&] { return top.tapAggSm() != nullptr; }},
      {"loop protection", [&] { return top.loopProtectSm() != nullptr; }},
  };
  for (const auto& [name, present] : engines) ASSERT_TRUE(present()) << name;

  Mox::invokeOperation(agent(), "doCleanup");
  for (const auto& [name, present] : engines) EXPECT_FALSE(present()) << name;
  // The cleanup is partial: the ACL and LAG machines stay.
  EXPECT_TRUE(top.aclSm() && top.lagSm());
  // The switch of notifications passes over the engines that are gone.
  top.hasNotificationActiveIs(false);
  top.hasNotificationActiveIs(true);
}

TEST_F(TopMachineTest, NotificationsAreSwitchedInEveryEngineAndLag) {
  boot({"jericho"}, 4);
  // The port channel is there so that a LAG interface machine exists, one level below the LAG
  // machine, for the switch to reach.
  must(R"({"op":"portChannel","intf":"Port-Channel6","members":["Ethernet3","Ethernet4"]})");
  AradAclSm& top = aclSm();
  ASSERT_TRUE(top.lagSm()->lagIntfSm(IntfId("Port-Channel6")));
  const NamedMachine machines[] = {
      {"lag", [&] { return top.lagSm().ptr(); }},
      {"lag interface", [&] { return top.lagSm()->lagIntfSm(IntfId("Port-Channel6")).ptr(); }},
      {"acl", [&] { return top.aclSm().ptr(); }},
      {"pbr", [&] { return top.pbrSm().ptr(); }},
      {"qos", [&] { return top.qosSm().ptr(); }},
      {"mirroring", [&] { return top.mirroringSm().ptr(); }},
      {"tap aggregation", [&] { return top.tapAggSm().ptr(); }},
      {"mlag", [&] { return top.aclMlagStatusSm().ptr(); }},
      {"loop protection", [&] { return top.loopProtectSm().ptr(); }},
      {"vxlan routing", [&] { return top.aradVxlanRoutingPembMacSm().ptr(); }},
  };
  expectTheSwitchReachesEach(top, machines);
}

TEST_F(TopMachineTest, TheAgentSwitchesItsOwnNotificationsAndThoseOfWhatItOwns) {
  boot();
  VornAclAgentSm& agentMachine = agentSm();
  // The first entry is the owner itself, so its own flag is checked along with those of the
  // machines it holds.
  const NamedMachine machines[] = {
      {"agent", [&] { return &agentMachine; }},
      {"private vlans", [&] { return agentMachine.privateVlanLibSm().ptr(); }},
      {"interface vlans", [&] { return agentMachine.intfVlanIdSm().ptr(); }},
      {"vxlan system aces", [&] { return agentMachine.vxlanSystemAceConfigSm().ptr(); }},
      {"controller ports", [&] { return agentMachine.aradNyqSm().ptr(); }},
      {"command requests", [&] { return agentMachine.cliRequestDirSm().ptr(); }},
      {"interrupts", [&] { return agentMachine.fapHandlerSm().ptr(); }},
      {"capacity", [&] { return agentMachine.capacitySm().ptr(); }},
  };
  expectTheSwitchReachesEach(agentMachine, machines);
}

// Egress IPv6 ACLs count in the source of ingress ACLs. A feature that the counter engines have
// taken off that source stays off when the source is allocated again.
TEST_F(TopMachineTest, ACounterSourceServesOnlyTheFeaturesOfferedOnIt) {
  using FlexCounters::FeatureId;
  boot();
  const auto countAfterOneMore = countEveryPacketIn("Ethernet1");
  EXPECT_EQ(countAfterOneMore(), 1);
  sim().counterEngines().featureOfferedIs(FeatureId::ingressAcl, false);
  // The source is freed and then allocated again. Settling inside the loop lets the agent act on
  // the freeing before the new allocation arrives.
  for (bool allocated : {false, true}) {
    sim().counterEngines().sourceAllocatedIs({CrpsCounters::ingressAcl, FapType::jericho},
                                             allocated);
    settle();
  }
  EXPECT_FALSE(aacd().aclCounterMemInitialized(FeatureId::ingressAcl));
  EXPECT_TRUE(aacd().aclCounterMemInitialized(FeatureId::egressIpv6Acl));
  // A packet is sent at each call. The second one goes uncounted while the feature is off, so the
  // count stays at 1, and the third brings it to 2: the earlier count is kept and the missed
  // packet is not made up for.
  EXPECT_EQ(countAfterOneMore(), 1);
  sim().counterEngines().featureOfferedIs(FeatureId::ingressAcl, true);
  EXPECT_EQ(countAfterOneMore(), 2);
}

TEST_F(TopMachineTest, TheTimeOutOfTheTunnelAgentEmptiesTheDeferredQueue) {
  boot();
  const auto ask = [&](const char* port, U16 policyId) {
    aacd().setPolicyId(policyId, featurePbr, Acl::ip, IntfId(port), 0, true, Acl::AclDirection::in,
                       {});
  };
  // The held tunnel agent leaves the first request unanswered, so that it is still pending when
  // time advances.
  sim().tunnelAgent().task().heldIs(true);
  sim().ring().task().heldIs(true);
  aclSm().clearPKGV(Fapmask::of(0));
  ask("Ethernet1", 3);
  // Releasing the ring lets the first request leave the deferred queue, which gives no deferred
  // queue and one pending request below.
  sim().ring().task().heldIs(false);
  settle();
  ASSERT_EQ(aacd().tcamSharingDeferredRequestQueues(), 0u);
  ASSERT_EQ(aacd().pbrTcamSharingRequests(), 1u);

  // The clock runs for the first; the second waits for the ring when it strikes.
  sim().ring().task().heldIs(true);
  aclSm().clearPKGV(Fapmask::of(0));
  ask("Ethernet2", 4);
  settle();
  ASSERT_EQ(aacd().tcamSharingDeferredRequestQueues(), 1u);
  // The ring is still held here, so the deferred queue can empty only through the time-out, which
  // also drops the pending first request.
  Mox::Loop::advance(11);
  EXPECT_EQ(aacd().tcamSharingDeferredRequestQueues(), 0u);
  EXPECT_EQ(aacd().pbrTcamSharingRequests(), 0u);
}

}  // namespace
