/*
 * Turns cleared bits in the range checker bitmap into a scheduled round of the features' walks.
 * `watch` must come first: until then `recheck` does nothing.
 */
#include "compile/RangeCheckerWaits.h"

#include "compile/L4OpsTable.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {

void RangeCheckerWaits::watch(const Mox::Ptr<L4OpsTable>& table) {
  if (rowsInUse_) return;
  rowsInUse_ = table->bitmap();
  react(table->bitmapWatch([this, table] {
    const U32 inUse = table->bitmap();
    // In use 0b0110, then 0b0011: bit 2 came free. Several bits cleared together count once.
    if (*rowsInUse_ & ~inUse) {
      ++rowsFreed_;
      task_.schedule();
    }
    rowsInUse_ = inUse;
  }));
}

void RangeCheckerWaits::recheck() {
  if (rowsInUse_) task_.schedule();
}

void RangeCheckerWaits::askFeatures() {
  if (restoring && restoring()) return;
  TRACE(5, " after ", rowsFreed_, " rows came free");
  // A walk may add or take out features.
  const auto walks = walks_;
  for (const auto& [owner, walk] : walks) walk();
}

}  // namespace Hardware::Vorn::AradAcl
