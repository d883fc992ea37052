// Split horizon on the MLAG peer link.

#include "acl/AradAclSm.h"
#include "common/AradAclCommonData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entrymgr/EntryRequest.h"
#include "port/AclMlagHelper.h"
#include "port/AradAclDataMlag.h"
#include "shadow/HwShadow.h"
#include "system/SwitchTest.h"
#include "vorn/LagStatus.h"

namespace {

using namespace Hardware::Vorn;
using namespace Hardware::Vorn::AradAcl;
using testing::HasSubstr;
using Wevin::IntfId;

// The tests read single entries of this bank by index, which is the port's number on its chip less
// one: Ethernet3 is port 3 of FAP 0, so its drop is entry 2, and Ethernet5's is entry 4.
// Ethernet11 is port 3 of FAP 1, hence entry 2 there.
constexpr U32 bank = 13;
constexpr auto bridged = R"({"dst":"10.0.0.1"})";

/// Ethernet1 to 8 are on FAP 0, and 9 to 16 on FAP 1. Port-Channel6 is hardware LAG 5.
class MlagTest : public SwitchTest, public testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    boot({GetParam(), GetParam()});
    // One member on each chip, and port 3 on both, so each chip needs a drop of its own and the
    // same bit and entry index serve for either.
    portChannel("Port-Channel1", {"Ethernet3", "Ethernet11"});
    portChannel("Port-Channel6", {"Ethernet7", "Ethernet15"});
    mlagIntf("Port-Channel1", true);
  }

  void portChannel(const char* intf, const std::vector<const char*>& members) {
    must({{"op", "portChannel"}, {"intf", intf}, {"members", members}});
  }
  void mlagIntf(const char* intf, bool enabled) {
    must({{"op", "mlagIntf"}, {"intf", intf}, {"enabled", enabled}});
  }
  void peerLink(const Json& intf) { must({{"op", "peerLink"}, {"intf", intf}}); }

  bool drops(const char* in, const char* out) { return probe(in, bridged, out).dropped; }
  // Gives the lookup a source system port directly, with no ingress interface. That reaches
  // sources that no present port would produce.
  bool dropsSource(U32 source, const char* out) {
    return probe("", {{"given", {{"srcSystemPort", source}}}}, out).dropped;
  }
  // Bit n stands for port n of the FAP, so with Ethernet3 alone the word reads 1 << 3, or 8.
  U32 portMap(U32 fap) { return aacd().hwShadow()->mlagFapPortId(fap, 0); }
  AclMlagHelper& helper() { return *aclSm().aclMlagHelper(); }
  Mox::Ptr<LagStatus> peerLag() { return sim().status()->lagStatus(IntfId("Port-Channel6")); }

  static Json entries(const char* what) { return {{"op", "mlagEntries"}, {"do", what}}; }
};

TEST_P(MlagTest, OnlyWhatIsBridgedFromThePeerLinkToAnMlagPortIsDropped) {
  EXPECT_EQ(status()["mlagPorts"][0]["state"], "inactive");
  peerLink("Port-Channel6");
  EXPECT_EQ(status()["mlagPorts"][0]["state"], "installed");
  // A LAG's source is its hardware number with bit 15 set: Port-Channel6 is LAG 5, so 0x8005.
  EXPECT_TRUE(dropsSource(0x8005, "Ethernet3"));
  EXPECT_TRUE(dropsSource(0x8405, "Ethernet3")) << "the bits above the LAG's number name a member";
  // Ingress is on FAP 1 and egress on FAP 0, and the next line goes the other way: the drop must
  // hold across chips, not just within one.
  EXPECT_TRUE(drops("Ethernet15", "Ethernet3"));
  EXPECT_TRUE(drops("Ethernet7", "Ethernet11"));
  EXPECT_FALSE(drops("Ethernet5", "Ethernet3"));
  EXPECT_FALSE(drops("Ethernet7", "Ethernet4"));
  EXPECT_FALSE(probe("Ethernet7", R"({"dst":"10.0.0.1","routed":true})", "Ethernet3").dropped);
  verify();

  // The entry matches the LAG's number, not its members, so the drop outlasts the loss of
  // Ethernet7. Once the last member goes too, the entry stays in place with source 4096 instead,
  // and the port keeps its bit in the map.
  portChannel("Port-Channel6", {"Ethernet15"});
  EXPECT_TRUE(dropsSource(0x8005, "Ethernet3"));
  portChannel("Port-Channel6", {});
  EXPECT_FALSE(dropsSource(0x8005, "Ethernet3"));
  EXPECT_TRUE(dropsSource(4096, "Ethernet3"));
  EXPECT_EQ(portMap(0), 1u << 3);

  // Unlike the loss of the peer link's members, this takes the entry itself away, along with the
  // port's bit and the helper's record of the FAP.
  mlagIntf("Port-Channel1", false);
  EXPECT_FALSE(sim().chip(0).entryValid(bank, 2));
  EXPECT_EQ(portMap(0), 0u);
  EXPECT_EQ(helper().mlagAcl().fapInfos(), 0u);
  verify();
}

TEST_P(MlagTest, TheDropsFollowMembersAndPeerLink) {
  peerLink("Port-Channel6");
  // The list replaces the former one: Ethernet3 leaves as Ethernet4 joins, and the drop has to
  // move with them.
  portChannel("Port-Channel1", {"Ethernet4", "Ethernet11"});
  EXPECT_FALSE(drops("Ethernet7", "Ethernet3"));
  EXPECT_TRUE(drops("Ethernet7", "Ethernet4"));

  peerLink("Ethernet8");
  EXPECT_FALSE(drops("Ethernet7", "Ethernet4"));
  EXPECT_TRUE(drops("Ethernet8", "Ethernet4"));

  // The peer link is still configured as Ethernet8, but its source changes from a port's to a
  // LAG's, so the entries must be rewritten for the drop to go on.
  portChannel("Port-Channel2", {"Ethernet8"});
  EXPECT_TRUE(drops("Ethernet8", "Ethernet4")) << "its frames now come from the LAG";
  verify();
}

// The entries of a port peer link stay valid when it goes, with a source that no frame has.
TEST_P(MlagTest, ThePortsReadInactiveOnceThePeerLinkGoes) {
  mlagIntf("Ethernet5", true);
  peerLink("Ethernet8");
  EXPECT_TRUE(drops("Ethernet8", "Ethernet3"));
  EXPECT_TRUE(drops("Ethernet8", "Ethernet5"));
  // A null interface takes the peer link out of the configuration.
  peerLink(nullptr);
  EXPECT_FALSE(drops("Ethernet8", "Ethernet3"));
  EXPECT_FALSE(drops("Ethernet8", "Ethernet5"));
  const Json ports = status()["mlagPorts"];
  // One row for each port: Port-Channel1's members Ethernet3 and Ethernet11, and Ethernet5.
  ASSERT_EQ(ports.size(), 3u);
  for (const Json& port : ports) EXPECT_EQ(port["state"], "inactive") << port;
  verify();
}

TEST_P(MlagTest, APeerLinkWaitsForItsDestinationIdAndFollowsIt) {
  // Members that a LAG has from its start are published whatever its id.
  killAgent();
  peerLink("Port-Channel6");
  beginRestart();
  // Withdrawn before the restart settles, so the agent comes up with a peer link whose id isn't
  // valid yet.
  peerLag()->lagDestIdIs({});
  settle();
  // Repeats the join by hand while the id is still missing: it must leave neither a peer interface
  // nor a bit in the port map.
  aclSm().ascsd()->portToLagIs(IntfId("Ethernet7"), IntfId("Port-Channel6"));
  helper().joinPeerLink(IntfId("Ethernet7"));
  EXPECT_EQ(helper().mlagPeerIntfs(), 0u);
  EXPECT_EQ(portMap(0), 0u);

  peerLag()->lagDestIdIs({.valid = true, .isHwLag = true, .lagNumber = 9});
  settle();
  EXPECT_TRUE(dropsSource(0x8009, "Ethernet3"));

  // Now the id is a plain system port. The entry matches it without bit 15: 0x9234 becomes 0x1234,
  // and the former LAG source 0x8009 must stop matching.
  peerLag()->lagDestIdIs({.valid = true, .sysPort = 0x9234});
  settle();
  EXPECT_FALSE(dropsSource(0x8009, "Ethernet11"));
  EXPECT_TRUE(dropsSource(0x1234, "Ethernet11"));
}

TEST_P(MlagTest, ARestartKeepsWhatIsStillConfigured) {
  peerLink("Ethernet8");
  mlagIntf("Ethernet5", true);
  killAgent();
  mlagIntf("Ethernet5", false);
  // With the agent down, the chip still holds the drop that the configuration has just given up;
  // the restart has something to remove.
  ASSERT_TRUE(drops("Ethernet8", "Ethernet5"));

  beginRestart();
  while (step()) ASSERT_TRUE(drops("Ethernet8", "Ethernet3") && drops("Ethernet8", "Ethernet11"));
  EXPECT_EQ(status()["start"], "warm");
  // Ethernet5's entry is gone, while the loop above has shown at each step that the drops still
  // configured had no gap.
  EXPECT_FALSE(sim().chip(0).entryValid(bank, 4));
  EXPECT_EQ(portMap(0), 1u << 3);
  must(entries("verify"));
  verify();
}

TEST_P(MlagTest, APortChannelPeerLinkIsJoinedAgainAfterARestart) {
  peerLink("Port-Channel6");
  restart();
  EXPECT_TRUE(drops("Ethernet15", "Ethernet3"));
  EXPECT_TRUE(drops("Ethernet15", "Ethernet11"));
  verify();
}

TEST_P(MlagTest, ARestoreRemovesTheDropOfAPortThatHasLeftThePortMap) {
  peerLink("Ethernet8");
  beginRestart();
  // Chip 1's ports leave the map while the restore is under way, so the entry it finds for
  // Ethernet11 has no port to belong to.
  sim().portsMappedIs(1, false);
  settle();
  EXPECT_FALSE(sim().chip(1).entryValid(bank, 2));
  EXPECT_EQ(portMap(1), 0u);

  sim().portsMappedIs(1, true);
  settle();
  EXPECT_TRUE(drops("Ethernet8", "Ethernet11"));
}

TEST_P(MlagTest, TheChecksNoticeAnAlteredShadow) {
  peerLink("Ethernet8");
  HwShadow& shadow = *aacd().hwShadow();
  const U32 action = shadow.smallActionBankHw(1, 3, 2);
  // Flips the lowest bit of the action for entry 2 on chip 1, which is Ethernet11's. The saved
  // value goes back afterwards, so that the second half starts from a shadow that passes.
  shadow.smallActionBankHwIs(1, 3, 2, action ^ 1);
  EXPECT_THAT(refusal(entries("verify")), HasSubstr("differs"));
  shadow.smallActionBankHwIs(1, 3, 2, action);
  must(entries("verify"));

  const std::array<U32, 6> row{};
  shadow.smallBankHwIs(1, 1, 5, row.data(), 1);
  // The trace has to cope with the altered row; the two checks that follow must refuse it, and the
  // general one names the port.
  must(entries("trace"));
  EXPECT_THAT(refusal(entries("verify")), HasSubstr("differs"));
  EXPECT_THAT(refusal(R"({"op":"verify"})"), HasSubstr("Ethernet11"));
}

TEST_P(MlagTest, TheRegionCopiesRepairTheChip) {
  peerLink("Ethernet8");
  sim().chip(1).invalidateBank(bank);
  sim().chip(1).clear(Sim::Table::smallAction);
  // Keys and actions are copied apart. After the keys alone the entry is valid again but drops
  // nothing, as its action is still cleared; the second copy brings the drop back.
  must(entries("copyKeys"));
  EXPECT_TRUE(sim().chip(1).entryValid(bank, 2));
  EXPECT_FALSE(sim().chip(1).entryValid(bank, 81));
  EXPECT_FALSE(drops("Ethernet8", "Ethernet11"));
  must(entries("copyActions"));
  EXPECT_TRUE(drops("Ethernet8", "Ethernet11"));
}

TEST_P(MlagTest, AChipThatReturnsGetsItsDropsBack) {
  peerLink("Ethernet8");
  must(R"({"op":"chip","index":1,"present":false})");
  verify();
  must(R"({"op":"chip","index":1,"present":true})");
  EXPECT_TRUE(drops("Ethernet8", "Ethernet11"));
  verify();
}

TEST_P(MlagTest, EitherPassOfARestoreClearsTheMarksOfAChipThatHasGone) {
  peerLink("Ethernet8");
  must(R"({"op":"chip","index":1,"present":false})");
  // The chip's removal leaves its bit in the shadow's map, which is what the second pass has to
  // clear.
  ASSERT_EQ(portMap(1), 1u << 3);
  helper().restoreAclInfoSecondPass();
  EXPECT_EQ(portMap(1), 0u);

  // Marks port 3 of FAP 1 again, since the call above cleared it, so that a whole restart meets
  // the stale bit as well. Chip 0's own bit must survive.
  helper().mlagAcl().setFapPortBit({1, 3}, true);
  restart();
  EXPECT_EQ(portMap(1), 0u);
  EXPECT_EQ(portMap(0), 1u << 3);
}

TEST_P(MlagTest, AReplyIsWatchedUntilItSucceedsOrFails) {
  // No entry manager has filed this reply, so it is kept from the other helpers.
  const auto replies = Mox::make<EntryReply>("replies");
  const auto own =
      Mox::make<AclMlagHelper>("own", aclSm().ascsd(), nullptr, replies, &aacd(), nullptr);
  AradAclDataMlag& aad = own->mlagAcl();
  // Builds by hand the record of port 5 on FAP 0, which the reply's outcome is to change.
  aad.allocFapInfo(0);
  aad.fapInfo(0)->allocIntfInfo(IntfId("Ethernet5"));
  const auto port = aad.fapInfo(0)->intfInfo(5);
  own->joinPeerLink(IntfId("Ethernet8"));
  aad.installInvalidHwEntries(SchanAccel::Fapmask::of(0), {0, 5});

  // This reply is for another database, so the helper must not start watching it.
  replies->replyIs(1, AradTcam::dbIpEgressAcl, 0, 5, 1, pending, nullptr);
  own->handleEntryReply(1);
  EXPECT_EQ(own->mlagReplySms(), 0u);

  // Files request 2 under the helper's own key before its reply is handled; the first reply had no
  // such request.
  aacd().aclRequestsIs(2, aad.key());
  const auto reply = replies->replyIs(2, AradTcam::dbEgressSystem, 0, 5, 1, pending, nullptr);
  own->handleEntryReply(2);
  settle();
  // While the reply is pending the port waits and its frames still pass. Success is what turns the
  // drop on.
  EXPECT_EQ(port->state(), entriesAllocPending);
  EXPECT_FALSE(drops("Ethernet8", "Ethernet5"));

  reply->statusIs(success);
  settle();
  EXPECT_TRUE(drops("Ethernet8", "Ethernet5"));

  reply->statusIs(failure);
  EXPECT_EQ(port->state(), entriesAllocFailed);
  EXPECT_EQ(own->mlagReplySms(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, MlagTest, testing::Values("arad", "jericho"));

using MlagRoomTest = SwitchTest;

TEST_F(MlagRoomTest, APortBeyondTheRegionOverwritesNoOtherFilter) {
  // With 80 ports to a chip, Ethernet81 is port 1 of the second one. Ethernet158 is thus its port
  // 78, and Ethernet159 its port 79.
  boot({"arad", "jericho"}, 80);
  must(R"({"op":"peerLink","intf":"Ethernet1"})");
  const auto request = [](const char* intf) {
    return Json{{"op", "mlagIntf"}, {"intf", intf}, {"enabled", true}};
  };
  // The last port with an entry on each chip: 32 on arad and 78 on jericho. The next one up is
  // refused on both.
  for (const char* last : {"Ethernet32", "Ethernet158"}) {
    must(request(last));
    EXPECT_TRUE(probe("Ethernet1", bridged, last).dropped);
  }
  EXPECT_THAT(refusal(request("Ethernet33")), HasSubstr("no MLAG entry"));
  EXPECT_THAT(refusal(request("Ethernet159")), HasSubstr("no MLAG entry"));

  // Its index is that of the source-port filter of Ethernet3.
  must(R"({"op":"portChannel","intf":"Port-Channel1","members":[]})");
  // Accepted, as an empty port-channel needs no entry. Ethernet33 then joins through the
  // port-channel request, which isn't refused either, so the lack of room shows in the status as
  // "unsupported".
  must(request("Port-Channel1"));
  must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet33"]})");
  EXPECT_EQ(status()["mlagPorts"].back()["state"], "unsupported");
  // A frame back out of its own port is still dropped, so the filter that shares the index was not
  // overwritten.
  EXPECT_TRUE(probe("Ethernet3", bridged, "Ethernet3").dropped);
}

}  // namespace
