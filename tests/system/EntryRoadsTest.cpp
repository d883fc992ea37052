// The ways into the TCAM that no configuration takes: entries of a port's own, and single entries.

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "common/AradAclCommonData.h"
#include "compile/RuleInfo.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entrymgr/EntryRequest.h"
#include "shadow/HwShadow.h"
#include "system/SwitchTest.h"

namespace Hardware::Vorn::AradAcl {
namespace {

using Acl::AclDirection;
using Wevin::IntfId;

constexpr auto anyIpv4 = R"({"dst":"10.0.0.1"})";

class EntryRoadsTest : public SwitchTest, public testing::WithParamInterface<const char*> {
 protected:
  EntryRoadsTest() { boot({GetParam()}, 32); }

  AclHelper& helper() { return *aclSm().aclHelper(); }

  /// An ingress IPv4 ACL that denies everything and is not shared.
  Mox::Ptr<AradAclData> perPortAcl() {
    const auto aad = helper().aradAclDataIs(Kyt::AclKey{"perPort"}, 1, AradTcam::dbIpPacl,
                                            helper().entryRequest(), &aacd(), false, featureAcl);
    aad->createDropHwRule();
    aad->allocFapInfo(0);
    return aad;
  }

  Mox::Ptr<IntfInfo> addPort(AradAclData& aad, const char* name) {
    const IntfId intf(name);
    aad.fapInfo(0)->allocIntfInfo(intf);
    aad.allocIntfEntries(aad.nofRules(), intf);
    settle();
    return aad.fapInfo(0)->intfInfo(aacd().intfMapping(intf)->fapPortId());
  }

  /// A port's own entries have its port number where shared ones have the ACL's number.
  void selectOwnEntries(IntfInfo& port) {
    port.portKeyGenVarIs(static_cast<U8>(port.fapPortId()));
    port.doCreatePortKeyGenCmds(AclDirection::in, port.intfMapping());
    settle();
  }

  void route(const char* intf) { must({{"op", "routedPort"}, {"intf", intf}, {"routed", true}}); }
};

TEST_P(EntryRoadsTest, PortsOfOneInternalVlanShareTheirOwnEntriesUntilTheLastGoes) {
  must({{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", {"Ethernet1", "Ethernet2"}}});
  route("Port-Channel1");
  route("Ethernet3");
  const auto aad = perPortAcl();
  const auto first = addPort(*aad, "Ethernet1");
  const auto sibling = addPort(*aad, "Ethernet2");
  const auto other = addPort(*aad, "Ethernet3");
  EXPECT_EQ(aad->aclProcessed(), success);
  EXPECT_EQ(sibling->req(), first->req());
  EXPECT_EQ(helper().entryRequest()->requests(), 2u);
  EXPECT_EQ(aacd().hwShadow()->aclInfoPtr(aad->aclInfoIndex())->aclState[0], deleting_hw);

  selectOwnEntries(*first);
  selectOwnEntries(*other);
  const auto filteringAfterFreeing = [&](const char* intf) {
    aad->freeIntfEntries(IntfId(intf), {}, false);
    settle();
    return std::pair(!permits("Ethernet1", anyIpv4), !permits("Ethernet3", anyIpv4));
  };
  EXPECT_THAT(filteringAfterFreeing("Ethernet1"), testing::Pair(true, true));
  EXPECT_THAT(filteringAfterFreeing("Ethernet2"), testing::Pair(false, true));
  EXPECT_THAT(filteringAfterFreeing("Ethernet3"), testing::Pair(false, false));
  EXPECT_EQ(helper().entryRequest()->requests(), 0u);
  aad->doCleanup(true);
}

TEST_P(EntryRoadsTest, APortWhoseAclGetsNoRecordFails) {
  route("Ethernet1");
  aacd().hwShadow()->lastAclIs(ShadowFormat::maxAclInfos - 1);
  const auto aad = perPortAcl();
  addPort(*aad, "Ethernet1");
  EXPECT_EQ(aad->aclProcessed(), failure);
  aad->doCleanup(true);
  EXPECT_EQ(helper().entryRequest()->requests(), 0u);
}

TEST_P(EntryRoadsTest, MoreEntriesThanARequestHoldsAreRefusedOnEveryPort) {
  acl("ipv4", "a", "[]");
  bind("Ethernet1", "ipv4", "in", "a");
  const auto aad = helper().aradAclData(Kyt::AclKey{"a"});
  aad->freeEntries();
  aad->allocEntries(0x10000 + aad->nofRules());
  settle();
  EXPECT_EQ(aad->aclProcessed(), failure);
  EXPECT_EQ(addPort(*aad, "Ethernet2")->state(), entriesAllocFailed);
}

TEST_P(EntryRoadsTest, ASingleEntryReachesTheChipAsItsBulkCopyDid) {
  const std::tuple<const char*, const char*, const char*> places[] = {
      {"ipv4", "in", anyIpv4},
      {"ipv4", "out", anyIpv4},
      {"ipv6", "in", R"({"dst":"2001:db8::1"})"}};
  for (const auto& [type, dir, packet] : places) {
    SCOPED_TRACE(Mox::concat(type, " ", dir));
    acl(type, "a", R"([{"action":"permit"}])");
    bind("Ethernet1", type, dir, "a");
    const auto aad = helper().aradAclData().begin()->value;
    const auto passes = [&, packet = packet] {
      settle();
      return aad->keyEgress() ? permitsOut("Ethernet1", packet) : permits("Ethernet1", packet);
    };
    const auto fap = aad->fapInfo(0);
    constexpr U32 permitRule = 0;
    const Entry entry = aad->getTcamEntryForRuleId(0, nullFapPortId, permitRule);

    aad->installInvalidHwEntry(entry.bankNo, entry.offset, fap->fapmask(), true);
    EXPECT_FALSE(passes());
    aad->installHwEntry(aad->ruleInfo(permitRule), entry.bankNo, entry.offset, fap->aclNum(),
                        fap->fapmask());
    EXPECT_TRUE(passes());
    verify();
    unbind("Ethernet1", type, dir);
  }
}

TEST_P(EntryRoadsTest, ABlockOfAnUnsharedAclIsOneEntryAtThePortsPlace) {
  const auto aad = perPortAcl();
  const IntfId intf("Ethernet29");
  const auto entryAfter = [&](bool block) {
    aad->allocFapInfo(0);
    aad->fapInfo(0)->allocIntfInfo(intf);
    aad->blockIntf(intf, block);
    settle();
    return sim().chip(0).entryValid(AradAclData::blockIntfBank, 29);
  };
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(entryAfter(true));
    EXPECT_TRUE(entryAfter(true));
    EXPECT_TRUE(entryAfter(false));
    EXPECT_FALSE(entryAfter(false));
    EXPECT_EQ(aad->nofFaps(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Families, EntryRoadsTest, testing::Values("arad", "jericho"));

}  // namespace
}  // namespace Hardware::Vorn::AradAcl
