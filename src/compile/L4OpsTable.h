#pragma once

#include "model/Constants.h"
#include "model/L4Types.h"
#include "mox/Attributes.h"
#include "vorn/Fapmask.h"

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;
class AradAclData;

/// One range checker.
class L4TableRow : public Mox::PtrInterface {
 public:
  L4TableRow(U8 rowNo, L4Range l4Range);
  void reinstantiate(L4Range l4Range) { l4RangeIs(l4Range); }

  MOX_CONST(U8, rowNo);
  MOX_ATTRIBUTE(L4Range, l4Range);
  /// The rules that use the row, plus one for a static row.
  MOX_COUNTER(U32, l4RangeCount);
  MOX_ATTRIBUTE(bool, restoringFromHwShadow);
};

/// The chips' range checkers, which are the same on every FAP and shared by all databases. A packet
/// whose ports lie in the ranges of row n has bit n set in the L4 ops qualifier.
///
/// Nothing here reaches the shadow or the chips: `l4TableDump` does that. `aclData` may be null;
/// an ACL that is being restored can only take up again the rows that it had.
class L4OpsTable : public Mox::PtrInterface {
 public:
  /// What a row holds while it is free.
  static constexpr L4Range fullRange{L4Constants::minPortNum, L4Constants::maxPortNum,
                                     L4Constants::minPortNum, L4Constants::maxPortNum};

  /// The rows in use.
  MOX_ATTRIBUTE(U32, bitmap);
  MOX_ORDERED_ENTITIES(U8, L4TableRow, row);

  bool l4BitTest(U8 pos) const { return bitmap_ >> pos & 1; }
  void l4BitSet(U8 pos) { bitmapIs(bitmap_ | 1u << pos); }
  void l4BitClear(U8 pos) { bitmapIs(bitmap_ & ~(1u << pos)); }
  bool l4TableFull(U8 maxBitNum) const;

  /// Takes a reference on the lowest row up to `maxBitNum` that holds the range; 0 when none does.
  L4Bitmap getBitmapForRange(const Mox::Ptr<AradAclData>& aclData, const L4Range& l4Range,
                             U8 maxBitNum);
  /// Takes the highest free row up to `maxBitNum`, which leaves the low rows to the databases that
  /// can use no others; 0 when none is free.
  L4Bitmap allocateRow(const Mox::Ptr<AradAclData>& aclData, const L4Range& l4Range, U8 maxBitNum);
  /// Gives one reference back, and with the last the row.
  void freeRow(const Mox::Ptr<AradAclData>& aclData, U8 pos);
  void freeRows(const Mox::Ptr<AradAclData>& aclData, L4Bitmap positions);

  void printRows() const;
};

/// The lowest set bit from `first` to `last`, or `L4Constants::l4TableFull`.
U8 l4NextBitSet(U8 first, U8 last, U32 bitmap);

/// Writes the rows of `bitmap` into the shadow and to the FAPs.
void l4TableDump(const Mox::Ptr<AradAclCommonData>& commonData, const SchanAccel::Fapmask& fapmask,
                 L4Bitmap bitmap);

/// Gives back a rule's reference on each of `rows`, and writes them to the active FAPs.
void releaseL4Rows(const Mox::Ptr<AradAclCommonData>& commonData,
                   const Mox::Ptr<AradAclData>& aclData, L4Bitmap rows);

}  // namespace Hardware::Vorn::AradAcl
