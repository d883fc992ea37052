// The meter tables: storm control, and the profiles that policers share.

#include "acl/AradAclSm.h"
#include "common/AradAclCommonData.h"
#include "qos/QosHelperBase.h"
#include "shadow/HwShadow.h"
#include "shadow/MeterTables.h"
#include "sim/lookup/Meters.h"
#include "system/QosTest.h"

namespace {

using namespace Hardware::Vorn::AradAcl;
using PolicerTest = QosTest;

// The rate is in kbps and the burst in bytes. The hardware holds neither exactly, so the tests
// expect 1007 and 9984 back.
constexpr auto stormControlOn = R"({"op":"stormControl","police":{"rate":1000,"burst":10000}})";

TEST_F(PolicerTest, StormControlHasPolicerAndProfile1OnEveryFap) {
  boot({"arad", "jericho", "qumranAx"});
  // Chip 2 is away while storm control is configured, so it can only get its entries when it comes
  // back.
  must(R"({"op":"chip","index":2,"present":false})");
  // The other policers of the entry differ from FAP to FAP.
  MeterTables(aacd(), 1).selectionIs(2, 2);
  must(stormControlOn);
  must(R"({"op":"chip","index":2,"present":true})");

  // A single rate of 55 / 2^15 of the clock, and a burst of (64 + 14) << 7.
  const U64 record = 1 << 4 | 14 << 5 | 7 << 11 | 55 << 25 | 1ull << 32 | 1ull << 45 | 15ull << 55;
  // The second pass expects the same values after a restart, which must neither lose nor renumber
  // anything.
  for (bool restarted : {false, true}) {
    if (restarted) restart();
    for (U16 fap : {0, 1, 2}) {
      const Sim::Chip& chip = sim().chip(fap);
      // Each policer's profile number takes ten bits of the entry: storm control's 1 starts at bit
      // 10, and the 2 set by hand on FAP 1 starts at bit 20. Writing storm control must keep that
      // neighbour.
      EXPECT_EQ(chip.field(Sim::Table::meterSelect, 0, 0, 40), 1u << 10 | (fap == 1 ? 2 << 20 : 0));
      EXPECT_EQ(chip.field(Sim::Table::meterProfile, 1, 0, 63), record);
      EXPECT_EQ(chip.field(Sim::Table::meterRawProfile, 1, 0, 63), record);
    }
  }
  // Status reports what the chip was given, not what was asked: (64 + 14) << 7 is 9984 bytes, for
  // a request of 10000.
  EXPECT_EQ(status()["stormControl"][2],
            Json::parse(R"({"fap":"Jericho2","cirKbps":1007,"cbsBytes":9984})"));
  EXPECT_FALSE(aclSm().qosHelper()->verifyPolicerHwShadowCleared());

  // No configuration owns this selection, so the test takes it back itself before it expects clean
  // tables.
  MeterTables(aacd(), 1).selectionIs(2, 0);
  must(R"({"op":"stormControl","police":null})");
  for (U16 fap : {0, 1, 2}) expectClean(fap);
}

TEST_F(PolicerTest, AProfileThatTwoClassesShareLeavesTheChipWithThem) {
  start();
  policy("same", {marking("ipv4", "web", 1, 5000), marking("ipv4", "dns", 2, 5000)});
  apply("Ethernet1", "same");
  // Both classes ask for a rate of 5000, so they get the same profile number.
  EXPECT_EQ(outcome("Ethernet1", web4, "policerProfile"), 18);
  EXPECT_EQ(outcome("Ethernet1", dns4, "policerProfile"), 18);
  apply("Ethernet1", "");
  expectClean();
}

TEST_F(PolicerTest, TheChecksFindAWrongProfileAndAStaleSelection) {
  start();
  must(R"({"op":"qosPolicy","name":"one","classes":[],
           "default":{"police":{"rate":5000,"burst":10000}}})");
  apply("Ethernet1", "one");
  const QosHelperBase& helper = *aclSm().qosHelper();
  // Only one policy is applied, so the first key is taken as its own.
  const AradAclQosKey key = helper.aradAclQosData().begin()->key;
  EXPECT_TRUE(helper.verifyPolicerHwShadow());
  EXPECT_TRUE(helper.verifyPolicerHwShadowForStaleEntries(key));

  MeterTables tables(aacd(), 0);
  // No class uses policer 4000, so its selection of profile 18 is stale.
  tables.selectionIs(4000, 18);
  EXPECT_FALSE(helper.verifyPolicerHwShadowForStaleEntries(key));
  PolicerProfileKey profile = tables.profile(18);
  // One step of the burst mantissa is enough to make the shadow differ from what the policy needs.
  ++profile.cbsMant;
  tables.profileIs(18, profile);
  EXPECT_FALSE(helper.verifyPolicerHwShadow());
}

TEST_F(PolicerTest, ARestartMakesGoodProfilesThatAreLostOrHeldTwice) {
  start();
  policy("two", {marking("ipv4", "web", 1, 5000), marking("ipv4", "dns", 2, 9000)});
  apply("Ethernet1", "two");

  // The shadow loses the profile of "dns", and has that of "web" in its place.
  MeterTables tables(aacd(), 0);
  // Two profile numbers now hold the 5000 record, and none holds 9000.
  tables.profileIs(outcome("Ethernet1", dns4, "policerProfile"),
                   tables.profile(outcome("Ethernet1", web4, "policerProfile")));
  restart();
  EXPECT_TRUE(aclSm().qosHelper()->verifyPolicerHwShadow());

  // These rates match no earlier one, so they need new profiles, which must not overwrite those of
  // Ethernet1.
  policy("more", {marking("ipv4", "web", 1, 20000), marking("ipv4", "dns", 2, 40000)});
  apply("Ethernet2", "more");
  // The margin of 1% allows for the rounding of rates.
  EXPECT_NEAR(rate("Ethernet1", web4), 5000, 50);
  EXPECT_NEAR(rate("Ethernet1", dns4), 9000, 90);
  // Releasing the profiles of Ethernet1 must leave those of Ethernet2 in place.
  apply("Ethernet1", "");
  EXPECT_NEAR(rate("Ethernet2", web4), 20000, 200);
  EXPECT_NEAR(rate("Ethernet2", dns4), 40000, 400);
  apply("Ethernet2", "");
  expectClean();
}

}  // namespace
