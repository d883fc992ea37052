/*
 * Drives a simulated switch and checks the capacity rows kept for its TCAM, one per feature and
 * FAP, with figures for used, free, committed and maximum entries. Each test sets up chips and
 * policies, lets 60 seconds pass with `poll` so that the rows are refreshed, and reads them back
 * through `usage`. `grant` writes an allocation straight into the grant status, which takes banks
 * away without any configured feature using them.
 */
#include <filesystem>

#include "config/Capacity.h"
#include "system/QosTest.h"
#include "vorn/TcamRequests.h"

namespace {

using namespace Hardware::Vorn;
using KytCapacity::TableUsage;

class CapacityTest : public QosTest {
 public:
  Mox::Ptr<KytCapacity::TableCapacity> table() {
    return entity<KytCapacity::TableCapacity>("hardware/capacity/status/acl");
  }
  TableUsage usage(const std::string& feature, const std::string& fap) {
    return table()->entry({"TCAM", feature, fap});
  }
  void poll() { must(R"({"op":"advance","seconds":60})"); }

  void grant(const std::string& holder, FapId fap, AradTcam::Database db, U16 banks) {
    entity<AradTcam::GrantStatus>("hardware/vorn/tcam/grantStatus")
        ->grantIs({fap, db}, {.requestId = 1, .allocation = banks, .holder = holder});
  }

  /// Numbers that no entry manager has.
  static constexpr AradTcam::Database foreignDb{50};
};

TEST_F(CapacityTest, EachFapReportsItsOwnBanks) {
  start({"jericho", "arad", "qumranAx"});
  // Three features, ACL, PBR and QOS, on each of three FAPs: 3 × 3 = 9 rows.
  EXPECT_EQ(table()->entrys(), 9u);
  const TableUsage idle = usage("ACL", "Jericho0");
  const TableUsage idleArad = usage("ACL", "Arad1");
  EXPECT_EQ(idle, (TableUsage{0, 24576, idle.committed, 24576}));
  EXPECT_EQ(idleArad.max, 12288u);
  EXPECT_EQ(usage("PBR", "Jericho2").max, 12288u);

  // Three entries in one bank, and four in a pair of banks.
  bind("Ethernet1", "ipv4", "in", "web");
  bind("Ethernet1", "ipv6", "in", "web");
  poll();
  // Used is 3 × 1 + 4 × 2 = 11, as an entry in a pair of banks counts in both. Committed grows by
  // whole banks, 1 + 2 = 3 of 2048 entries.
  TableUsage expected{11, idle.free - 11, idle.committed + 3 * 2048, 24576};
  EXPECT_EQ(usage("ACL", "Jericho0"), expected);
  EXPECT_EQ(usage("ACL", "Arad1"), idleArad);
  EXPECT_EQ(usage("QOS", "Jericho0"), (TableUsage{0, 24576 - expected.committed, 0, 24576}));

  // One bit is one bank, so ACL on this FAP loses 2048 free entries.
  grant("Other", 0, foreignDb, 1 << 8);
  expected.free -= 2048;
  policy("marks", {marking("ipv4", "web", 10)});
  apply("Ethernet9", "marks");
  // The status does not wait for the next poll.
  EXPECT_THAT(status()["capacity"], testing::Contains(Json{{"table", "TCAM"},
                                                           {"feature", "ACL"},
                                                           {"fap", "Jericho0"},
                                                           {"used", expected.used},
                                                           {"free", expected.free},
                                                           {"committed", expected.committed},
                                                           {"max", expected.max}}));
  EXPECT_EQ(usage("QOS", "Arad1").committed, 1024u);
  EXPECT_GT(usage("QOS", "Arad1").used, 0u);

  sim().status()->fapIdDel("Arad1");
  poll();
  EXPECT_EQ(table()->entrys(), 6u);
  EXPECT_EQ(usage("ACL", "Arad1"), TableUsage());
}

TEST_F(CapacityTest, TheMaximumFollowsTheRevision) {
  boot();
  using enum FapRevMajor;
  for (const auto& [major, max] :
       {std::pair{aradPlus, 12288u}, {jerichoPlus, 24576u}, {majorUnknown, 0u}}) {
    // Without this, rows of the previous revision could pass for new ones. An unknown revision
    // must leave the table empty, and the missing row then reads as a maximum of 0.
    table()->entryDelAll();
    sim().status()->fapRevisionIs(0, {major, 1});
    poll();
    EXPECT_EQ(usage("ACL", "Jericho0").max, max);
    EXPECT_EQ(table()->entrys(), max ? 3u : 0u);
  }
}

TEST_F(CapacityTest, TheFreeFigureStopsAtZero) {
  // The control-plane policy's entries count for QOS, but its banks for ACL.
  must(R"({"op":"switch","chips":[{"family":"jericho","ports":8}],"pdp":true})");
  must(R"({"op":"pdpPolicy","name":"standard","classes":"default"})");
  must(R"({"op":"pdpBind","intf":"Ethernet1","policy":"standard"})");
  // Twelve bits claim all twelve banks of 2048 (24576) on every FAP.
  grant("Other", FapId::allFaps, foreignDb, 0xFFF);
  poll();
  EXPECT_GT(usage("QOS", "Jericho0").used, 0u);
  EXPECT_EQ(usage("QOS", "Jericho0").free, 0u);
}

TEST_F(CapacityTest, TheFlagFileTurnsItOff) {
  const auto flash = std::filesystem::path(testing::TempDir()) / Mox::concat("flash", getpid());
  std::filesystem::create_directories(flash / "disable_capacity_update");
  environmentIs("FLASH_DIR", flash.c_str());
  boot();
  // The flag is gone before the poll, yet the capacity stays off until the restart: it counts when
  // the agent starts.
  std::filesystem::remove_all(flash);
  poll();
  EXPECT_FALSE(status().contains("capacity"));
  restart();
  EXPECT_EQ(table()->entrys(), 3u);
}

}  // namespace
