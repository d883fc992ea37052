#pragma once

#include "mox/Value.h"

namespace Hardware::Vorn::AradAcl {

/// Bit i stands for row i of the L4 operations table.
struct L4Bitmap : Mox::Ranged<L4Bitmap, U32, 0, 0xFFFFFF> {
  using Ranged::Ranged;
  static constexpr auto rangeError = "L4Bitmap::value < 0 or > 0xFFFFFF not allowed";
};

/// Whether a rule's port ranges go through range checkers, and through which.
struct L4RangeChecker {
  bool srcFlag = false;
  bool dstFlag = false;
  L4Bitmap srcBitmap;
  L4Bitmap dstBitmap;
  MOX_FIELDS(L4RangeChecker, srcFlag, dstFlag, srcBitmap, dstBitmap);
};

/// A source-port and a destination-port range, both inclusive.
struct L4Range {
  L4Range() = default;
  constexpr L4Range(U16 srcMin, U16 srcMax, U16 dstMin, U16 dstMax)
      : value(srcMin | U64{srcMax} << 16 | U64{dstMin} << 32 | U64{dstMax} << 48),
        srcMin(srcMin),
        srcMax(srcMax),
        dstMin(dstMin),
        dstMax(dstMax) {}

  U64 value = 0;  ///< The four ports as one number.
  U16 srcMin = 0;
  U16 srcMax = 0;
  U16 dstMin = 0;
  U16 dstMax = 0;
  MOX_FIELDS(L4Range, value, srcMin, srcMax, dstMin, dstMax);
};

struct L4DefaultRange {
  L4Range range;
  MOX_FIELDS(L4DefaultRange, range);

  std::string toText() const;
  static L4DefaultRange fromText(Mox::TextReader& in);
};

}  // namespace Hardware::Vorn::AradAcl
