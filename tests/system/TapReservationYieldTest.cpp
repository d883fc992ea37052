// After a warm start, banks that a tap-aggregation database held stay reserved on a FAP until the
// tap units that are to take them again have asked. A PBR part whose request waited for the kept
// banks held the PBR engine; its work on another FAP made the tap engine's request there yield to
// PBR, and the reserved tap units were behind that request. Neither engine went on until the
// engines' operation timeout: the loop ran tens of thousands of turns, and the PBR policy failed
// as "Timed out programming policy". The history below, of a switch whose banks are full, ends
// with that warm start.

#include <filesystem>

#include "system/RequestFile.h"
#include "system/SwitchTest.h"

namespace {

namespace fs = std::filesystem;

using TapReservationYieldTest = SwitchTest;

TEST_F(TapReservationYieldTest, AWarmStartSettlesWhenPbrWaitsBehindReservedTapBanks) {
  const std::vector<Json> requests =
      requestsOf(fs::path(VORNACL_HISTORIES) / "pbr-waits-behind-tap-reservation.jsonl");
  ASSERT_GT(requests.size(), 300u);
  // Some bindings find no room, as they would at a fresh start; they are refused.
  for (const Json& request : requests) ask(request);
  const Json first = status();
  EXPECT_EQ(first["start"], "warm");
  for (const char* list : {"pbr", "tapAgg"}) {
    for (const Json& row : first[list]) {
      EXPECT_EQ(row.value("error", "").find("Timed out"), std::string::npos) << row;
    }
  }
  verify();
  restart();
  const Json second = status();
  for (const char* list : {"pbr", "tapAgg"}) EXPECT_EQ(first[list], second[list]) << list;
}

}  // namespace
