// The restore's steps and its records, as a restart test reaches them: by name.

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "common/AradAclCommonData.h"
#include "compile/L4OpsTable.h"
#include "entries/AradAclData.h"
#include "mox/Registry.h"
#include "shadow/KestrumInfo.h"
#include "shadow/RestartTestSupport.h"
#include "system/SwitchTest.h"

namespace {

using namespace Hardware::Vorn;
using namespace Hardware::Vorn::AradAcl;
using SchanAccel::Fapmask;
using testing::HasSubstr;

// Bits 0 and 1 of the checker bitmap stay set while no ACL uses a range, so "nothing left over"
// means equal to this value, not zero.
constexpr U32 staticRangeCheckers = 0b11;

class RestoreByNameTest : public SwitchTest {
 protected:
  U32 rangeCheckers() { return aacd().l4Values()->bitmap(); }
};

// The bitmap is read at three points: with the ACL bound, after the first restore step and an
// unbind, and after the second pass. Only the last may fall back to the static checkers.
TEST_F(RestoreByNameTest, TheRangeCheckersOfTheShadowOutliveTheReplayUntilTheSecondPass) {
  boot({"arad", "jericho"});
  acl("ipv4", "ranged", R"([{"action":"permit","proto":6,"dstPort":[100,200]}])");
  bind("Ethernet1", "ipv4", "in", "ranged");
  const U32 inUse = rangeCheckers();
  // Without a checker of the ACL's own, both later comparisons would hold trivially.
  ASSERT_NE(inUse, staticRangeCheckers);

  Mox::invokeOperation(aclSm(), "restoreL4Ops");
  // The replayed configuration no longer has the ACL, but the restore still holds its checker.
  unbind("Ethernet1", "ipv4", "in");
  // The unbind gave up the ACL's own use of the checker, so an unchanged bitmap shows that the
  // restore step's hold is enough to keep it.
  EXPECT_EQ(rangeCheckers(), inUse);
  Mox::invokeOperation(aclSm(), "restoreL4OpsSecondPass");
  EXPECT_EQ(rangeCheckers(), staticRangeCheckers);
}

TEST_F(RestoreByNameTest, AnEntryRestoreRecordsTheInstallThatTheShadowShowsUnfinished) {
  environmentIs("RESTARTTESTSUPPORT", "1");
  boot({"arad", "jericho"});
  acl("ipv4", "cut", R"([{"action":"deny","proto":17}])");
  bind("Ethernet9", "ipv4", "in", "cut");
  const auto aad = aclData("cut");
  // Chips are numbered in the order given to boot, so 1 is the jericho, and Ethernet9 is its first
  // port after the eight of the arad.
  const FapId jericho{1};
  // The ACL is fully installed by now. Overwriting its state makes it look as if the agent had
  // stopped while writing this one chip.
  aad->tamperAclState(Fapmask::of(jericho), Mox::number(updating_hw));
  // Not told to hand the entries to the entry manager, the step rewrites the shadow's images.
  EXPECT_EQ(Mox::invokeOperation(*aad, "restoreEntries",
                                 {Mox::valueToStrep(jericho), Mox::valueToStrep(false)}),
            "'failure'");

  Mox::PtrInterface& support = *aacd().kestrumInfo()->restartTestSupport();
  const std::string key = Mox::valueToStrep(aad->key());
  const std::string fapmask = Mox::valueToStrep(Fapmask::of(jericho));
  // The same fact is read twice: here as the printed collection of each state, and in the loop
  // below through each state's record, asked by the ACL's key.
  EXPECT_THAT(Mox::invokeOperation(support, "aclInfo", {"3"}),
              HasSubstr(Mox::concat("{", key, ": ", fapmask, "}")));
  EXPECT_EQ(Mox::invokeOperation(support, "aclInfo", {"4"}), "None");
  // A state that recorded nothing for the key answers with an empty mask, not an error, which is
  // why the second case expects a default Fapmask.
  for (const auto& [state, expected] :
       {std::pair(updating_hw, fapmask), {updating_hw_shadow, Mox::valueToStrep(Fapmask())}}) {
    SCOPED_TRACE(state);
    auto& record = *aacd().kestrumInfo()->restartTestSupport()->aclInfo(state);
    EXPECT_EQ(Mox::invokeOperation(record, "acl", {key}), expected);
  }
}

// 4094 is the highest VLAN ID that 802.1Q leaves for use, so the pair covers an ordinary ID and
// the upper end.
TEST(Vlan2Intf, NamesTheVlansInterface) {
  EXPECT_EQ(vlan2Intf(Bridging::VlanId{10}), Wevin::IntfId("Vlan10"));
  EXPECT_EQ(vlan2Intf(Bridging::VlanId{4094}), Wevin::IntfId("Vlan4094"));
}

}  // namespace
