/*
 * Tracks which range checker rows are taken and by how many rules, and sends changed rows to the
 * shadow and the FAPs. A range should go to getBitmapForRange first, to share a row, and to
 * allocateRow only when that gives 0; otherwise one range could fill two rows. Rows come back
 * through releaseL4Rows, which frees and then dumps. Outside a restore, a row's bit in the bitmap
 * is cleared together with its last reference.
 */
#include "compile/L4OpsTable.h"

#include <bit>

#include "chip/cmdring/Batches.h"
#include "chip/cmdring/CommonUtils.h"
#include "chip/cmdring/PortCmds.h"
#include "common/AradAclCommonData.h"
#include "entries/AradAclData.h"
#include "shadow/HwShadow.h"
#include "trace/Trace.h"
#include "vorn/CmdRing.h"
#include "vorn/Status.h"

namespace Hardware::Vorn::AradAcl {
namespace {

TRACE_FACILITY("VornAclTypes");

// For last 3 this is (2 << 3) - 1 = 15, which is rows 0 to 3. Starting from 2 keeps the shift
// below 32 even for last 31.
U32 rowsUpTo(U8 last) {
  ASSERT(last < L4Constants::l4TableFull);
  return (2u << last) - 1;
}

bool isBeingRestored(const Mox::Ptr<AradAclData>& aclData) {
  return aclData && aclData->restoringFromHwShadow();
}

}  // namespace

U8 l4NextBitSet(U8 first, U8 last, U32 bitmap) {
  // With first 2, last 5 and bits 1, 4 and 5 set, the shifted candidates are 0b1100, whose two low
  // zeros give 2 + 2 = 4. The test on first matters since getBitmapForRange can step one past
  // last.
  const U32 candidates = first <= last ? (bitmap & rowsUpTo(last)) >> first : 0;
  if (candidates == 0) return L4Constants::l4TableFull;
  return static_cast<U8>(first + std::countr_zero(candidates));
}

L4TableRow::L4TableRow(U8 rowNo, L4Range l4Range) : rowNo_(rowNo), l4Range_(l4Range) {
  if (rowNo > L4Constants::lastRow) {
    Mox::throwRangeException("L4TableRow::rowNo < 0 or > 23 not allowed");
  }
}

bool L4OpsTable::l4TableFull(U8 maxBitNum) const { return (~bitmap_ & rowsUpTo(maxBitNum)) == 0; }

L4Bitmap L4OpsTable::getBitmapForRange(const Mox::Ptr<AradAclData>& aclData, const L4Range& l4Range,
                                       U8 maxBitNum) {
  for (U8 pos = 0; (pos = l4NextBitSet(pos, maxBitNum, bitmap_)) != L4Constants::l4TableFull;
       ++pos) {
    const auto candidate = row(pos);
    if (candidate->l4Range().value != l4Range.value) continue;
    // The entries in the chip already name the rows that the ACL had.
    if (const auto only = aclData ? aclData->rowsToTakeAgain() : std::nullopt;
        only && !(*only >> pos & 1)) {
      // The walk goes on, as a higher row may hold the same range and be one that the ACL had.
      TRACE(3, " ", aclData->key(), " Not giving L4 row ", pos);
      continue;
    }
    candidate->l4RangeCountInc();
    TRACE(3, ":L4RangeCount for ", pos, " after incrementing = ", candidate->l4RangeCount());
    return 1u << pos;
  }
  return 0;
}

L4Bitmap L4OpsTable::allocateRow(const Mox::Ptr<AradAclData>& aclData, const L4Range& l4Range,
                                 U8 maxBitNum) {
  TRACE(3, "For dbType having maxBitNum: ", maxBitNum, " and l4Range: SrcMin=", l4Range.srcMin,
        ", SrcMax=", l4Range.srcMax, ", DstMin=", l4Range.dstMin, ", DstMax=", l4Range.dstMax, ":");
  if (aclData && aclData->rowsToTakeAgain()) {
    TRACE(3, "   Acl ", aclData->key(), " takes only the rows that its entries name");
    return 0;
  }
  if (l4TableFull(maxBitNum)) {
    TRACE(3, "   L4 ops full for this dbType");
    return 0;
  }
  // With rows up to 7 allowed and rows 6 and 7 taken, the free bits are 0b111111, of width 6, so
  // row 5 is picked. The check for a full table guarantees a free bit here.
  const auto pos = static_cast<U8>(std::bit_width(~bitmap_ & rowsUpTo(maxBitNum)) - 1);
  TRACE(3, "   Populating L4ops table row ", pos, " for this l4Range.");
  l4BitSet(pos);
  rowIs(pos, l4Range)->l4RangeCountIs(1);
  return 1u << pos;
}

void L4OpsTable::freeRow(const Mox::Ptr<AradAclData>& aclData, U8 pos) {
  ASSERT(l4BitTest(pos));
  const auto freed = row(pos);
  TRACE(3, "( ", pos, " ): ", "   l4RangeCount: ", freed->l4RangeCount());
  freed->l4RangeCountDec();
  // During a restore the row keeps its bit and range even at count 0, so that getBitmapForRange
  // can still find it.
  if (isBeingRestored(aclData)) {
    TRACE(3, " ", aclData->key(), " is being restored");
    return;
  }
  if (freed->l4RangeCount() != 0) return;
  ASSERT_AS("pos > L4Constants::staticRulesEndRowNo()", pos > L4Constants::staticRulesEndRowNo);
  l4BitClear(pos);
  // The row object stays in the table, because l4TableDump writes only rows that it finds there
  // and has to send the reset range.
  freed->l4RangeIs(fullRange);
  TRACE(3, "Deallocated L4 row: ", pos);
}

void L4OpsTable::freeRows(const Mox::Ptr<AradAclData>& aclData, L4Bitmap positions) {
  for (U8 pos = L4Constants::firstRow; pos <= L4Constants::lastRow; ++pos) {
    if (positions >> pos & 1) freeRow(aclData, pos);
  }
}

void L4OpsTable::printRows() const {
  TRACE(0, "L4OpsBitmap 0x", Mox::Hex{bitmap_});
  for (const auto& [rowNo, tableRow] : row_) TRACE(0, rowNo, ": ", tableRow->l4Range());
}

void l4TableDump(const Mox::Ptr<AradAclCommonData>& commonData, const SchanAccel::Fapmask& fapmask,
                 L4Bitmap bitmap) {
  const auto cmds = Mox::make<L4opsCmds>();
  const auto table = commonData->l4Values();
  for (const auto& [rowNo, row] : table->row()) {
    if (!(bitmap >> rowNo & 1)) continue;
    commonData->hwShadow()->l4OpsIs(rowNo, row->l4Range().value);
    cmds->cmdEnq(Mox::make<L4opsCmd>(fapmask, commonData->hwVornStatus(), rowNo, row->l4Range()));
  }
  const auto ring = commonData->cmdRingConfig();
  if (!cmdBatchEnqHelper(ring, cmds)) return;
  TRACE(8, "Num cmds batch enq ", ring->cmdBatchs());
  TRACE(8, "Enq version num ", ring->enqueueVersion());
}

void releaseL4Rows(const Mox::Ptr<AradAclCommonData>& commonData,
                   const Mox::Ptr<AradAclData>& aclData, L4Bitmap rows) {
  if (rows == 0) return;
  // Freeing comes before the dump, so that a row whose last user has gone is written with the full
  // range; a row still shared goes out unchanged.
  commonData->l4Values()->freeRows(aclData, rows);
  l4TableDump(commonData, commonData->activeFapMask(), rows);
}

}  // namespace Hardware::Vorn::AradAcl
