// The LAG mirror, and the FAP masks of the VLANs.

#include "SwitchTest.h"
#include "acl/AradAclSm.h"
#include "config/Mlag.h"
#include "engines/KytCommonSmData.h"
#include "port/VornAclVlanFapMaskSm.h"
#include "vorn/LagStatus.h"

namespace {

using Hardware::Vorn::AradAcl::VlanFapConfigDir;
using testing::ElementsAre;
using testing::IsEmpty;
using Wevin::IntfId;

class VlanFapMaskTest : public SwitchTest {
 protected:
  // The backlog quantum is static and so outlives a test. One test below sets it to 0; putting it
  // back here, not at that test's end, also covers an ASSERT that returns early.
  ~VlanFapMaskTest() override {
    Jub::CodefBase::defaultBacklogQuantumIs(Jub::CodefBase::standardQuantum);
  }

  Mox::Ptr<VlanFapConfigDir> masks() {
    return entity<VlanFapConfigDir>("hardware/vorn/acl/vlanFapConfig");
  }

  std::vector<int> faps(U16 vlanId) {
    std::vector<int> ids;
    for (const auto fapId : masks()->vlanFapMask(vlanId)) ids.push_back(fapId);
    return ids;
  }

  void portChannel(const char* name, const std::vector<const char*>& members) {
    must({{"op", "portChannel"}, {"intf", name}, {"members", members}});
  }
};

TEST_F(VlanFapMaskTest, AMaskFollowsPortsPortChannelsAndThePeerLink) {
  // With two ports to a chip, Ethernet1 and 2 are on FAP 0, Ethernet3 and 4 on FAP 1, and
  // Ethernet5 and 6 on FAP 2. VLAN 10 thus starts with FAP 0 from Ethernet1 and FAP 2 from the
  // port channel's Ethernet5.
  boot({"arad", "jericho", "qumranAx"}, 2);
  portChannel("Port-Channel1", {"Ethernet5"});
  vlan(10, {"Ethernet1", "Port-Channel1"});
  EXPECT_THAT(faps(10), ElementsAre(0, 2));
  portChannel("Port-Channel1", {});
  EXPECT_THAT(faps(10), ElementsAre(0));
  portChannel("Port-Channel1", {"Ethernet3", "Ethernet6"});
  EXPECT_THAT(faps(10), ElementsAre(0, 1, 2));

  const auto mlag = entity<Mlag::Status>("mlag/status");
  // Naming the peer link changes no mask by itself. Only together with excludeMlagPeerLink do the
  // FAPs 1 and 2 of Port-Channel1 go, which leaves FAP 0 of Ethernet1.
  mlag->peerLinkIntfIs(IntfId("Port-Channel1"));
  settle();
  EXPECT_THAT(faps(10), ElementsAre(0, 1, 2));
  must(R"({"op":"aclOptions","excludeMlagPeerLink":true})");
  EXPECT_THAT(faps(10), ElementsAre(0));
  mlag->peerLinkIntfIs({});
  settle();
  EXPECT_THAT(faps(10), ElementsAre(0, 1, 2));

  // An empty member list and null differ: the first keeps the VLAN with an empty mask, the second
  // removes its entry from the collection.
  vlan(10, {});
  EXPECT_THAT(faps(10), IsEmpty());
  EXPECT_TRUE(masks()->vlanFapMask().contains(10));
  must(R"({"op":"vlan","id":10,"members":null})");
  EXPECT_FALSE(masks()->vlanFapMask().contains(10));
}

TEST_F(VlanFapMaskTest, AnInternalVlanFollowsItsSubInterfacesParent) {
  boot({"arad", "jericho"}, 2);
  portChannel("Port-Channel1", {"Ethernet1"});
  must(R"({"op":"subIntf","intf":"Port-Channel1.7"})");
  // 4094 is the internal VLAN of the sub-interface here. Its mask comes from the members of the
  // parent port channel, so moving that from Ethernet1 to Ethernet3 turns FAP 0 into FAP 1.
  EXPECT_THAT(faps(4094), ElementsAre(0));
  portChannel("Port-Channel1", {"Ethernet3"});
  EXPECT_THAT(faps(4094), ElementsAre(1));
}

// As a start computes them: from the chips' member lists, which name the ports of a chip that is
// away too.
TEST_F(VlanFapMaskTest, AMaskFollowsThePortChannelMembersOfAChipThatIsAway) {
  boot({"jericho", "jericho"}, 2);
  portChannel("Port-Channel1", {"Ethernet3"});
  must(R"({"op":"subIntf","intf":"Port-Channel1.7"})");
  vlan(10, {"Port-Channel1"});
  must(R"({"op":"chip","index":0,"present":false})");
  for (bool warm : {false, true}) {
    SCOPED_TRACE(warm);
    portChannel("Port-Channel1", {"Ethernet1", "Ethernet3"});
    EXPECT_THAT(faps(10), ElementsAre(0, 1));
    EXPECT_THAT(faps(4094), ElementsAre(0, 1));
    // The second pass restarts between the join and the leave, so the agent that must drop FAP 0
    // has learnt of Ethernet1's membership from its start, not from a live change.
    if (warm) restart();
    portChannel("Port-Channel1", {"Ethernet3"});
    EXPECT_THAT(faps(10), ElementsAre(1));
    EXPECT_THAT(faps(4094), ElementsAre(1));
  }
}

TEST_F(VlanFapMaskTest, APortMovesBetweenLagsInEitherOrder) {
  const IntfId port("Ethernet1"), from("Port-Channel1"), to("Port-Channel2");
  for (bool joinsFirst : {false, true}) {
    SCOPED_TRACE(joinsFirst);
    wipe();
    boot();
    portChannel("Port-Channel1", {"Ethernet1", "Ethernet2"});
    portChannel("Port-Channel2", {});
    const auto chips = sim().status();
    const auto maps = aclSm().ascsd();

    // When the port joins first, it is for a moment a member of both LAGs, and the later removal
    // from the old one must not wipe its new mapping.
    if (joinsFirst) chips->lagStatus(to)->memberIdIs(port, 0);
    chips->lagStatus(from)->memberIdDel(port);
    chips->lagStatus(to)->memberIdIs(port, 0);
    settle();
    EXPECT_EQ(maps->portToLag(port), to);
    EXPECT_THAT(maps->lagToPort(from).port, ElementsAre(IntfId("Ethernet2")));
    EXPECT_THAT(maps->lagToPort(to).port, ElementsAre(port));

    chips->lagStatusDel(to);
    chips->lagStatusDel(from);
    settle();
    EXPECT_EQ(maps->portToLags(), 0u);
    EXPECT_EQ(maps->lagToPorts(), 0u);
  }
}

TEST_F(VlanFapMaskTest, EveryVlanFromBeforeTheStartGetsItsMaskInSlices) {
  constexpr U16 lastVlan = 4094;
  // A quantum of 0 makes the backlog give way after as little work as possible, which the count of
  // distinct sizes below relies on.
  Jub::CodefBase::defaultBacklogQuantumIs(0);
  boot({"arad", "jericho"}, 2);
  killAgent();
  for (U16 id = 1; id <= lastVlan; ++id) {
    // Odd ids go to Ethernet3 on FAP 1 and even ones to Ethernet1 on FAP 0, so the expected mask
    // is simply id % 2.
    submit({{"op", "vlan"}, {"id", id}, {"members", {id % 2 ? "Ethernet3" : "Ethernet1"}}});
  }
  beginRestart();
  std::set<U32> sizes;
  while (step()) sizes.insert(masks()->vlanFapMasks());
  // The mask count can take 4095 values, 0 to 4094. Seeing at least 4094 of them means that the
  // masks came practically one per step, not in bulk.
  EXPECT_GE(sizes.size(), lastVlan);
  for (U16 id = 1; id <= lastVlan; ++id) ASSERT_THAT(faps(id), ElementsAre(id % 2)) << id;

  // The next start writes nothing but the removal of what went while the agent was down.
  killAgent();
  submit(R"({"op":"vlan","id":7,"members":null})");
  beginRestart();
  std::vector<int> written;
  const auto reactor = masks()->vlanFapMaskWatch([&](auto id) { written.push_back(id); });
  settle();
  EXPECT_THAT(written, ElementsAre(7));
  EXPECT_FALSE(masks()->vlanFapMask().contains(7));
}

}  // namespace
