#pragma once

// Bit fields in buffers. Bit k is bit k mod 32 of the little-endian word k / 32, which is also bit
// k mod 8 of byte k / 8. Byte buffers need no alignment.

#include <algorithm>
#include <array>
#include <bit>

#include "mox/Errors.h"
#include "mox/Types.h"

static_assert(std::endian::native == std::endian::little);

/// Values too wide for an integer. Word 0 holds the lowest bits.
using Raw128 = std::array<U32, 4>;
using Raw256 = std::array<U32, 8>;

namespace AsicUtils {

/// Writes the low `width` bits of `value` at bit `offset` of `buf`. Lengths are in bytes, and both
/// must cover the field.
void setBuf(U8* buf, U32 bufLen, const void* value, U32 valueLen, U32 width, U32 offset);

/// Reads `width` bits at bit `offset` of `buf` into the low bits of `value`, whose others stay.
void getBuf(const U8* buf, U32 bufLen, void* value, U32 valueLen, U32 width, U32 offset);

/// Each word of `result` becomes the entry's word ANDed with the mask's. Counts are in words.
void maskBuf(const void* entry, U32 entryWords, U32* result, U32 resultWords, const U32* mask,
             U32 maskWords);

}  // namespace AsicUtils

namespace Jub {

// Keys, masks and actions are built a field at a time through these, several million fields for a
// bind of thousands of rules: they work a whole word per step, inline.

/// Writes the low `len` bits of `value` from bit `firstBit` on; `len` is below 64.
inline void bitStreamSet(U32* words, U16 firstBit, U8 len, U64 value) {
  ASSERT(len < 64);
  U32* word = words + firstBit / 32;
  U32 shift = firstBit % 32;
  for (U32 left = len; left > 0; ++word) {
    const U32 step = std::min(left, 32 - shift);
    const U32 mask = ~U32{0} >> (32 - step) << shift;
    *word = (*word & ~mask) | (static_cast<U32>(value) << shift & mask);
    value >>= step;
    left -= step;
    shift = 0;
  }
}

/// Reads up to 64 bits from bit `firstBit` on.
inline U64 bitStreamGet(const U32* words, U16 firstBit, U8 len) {
  ASSERT(len <= 64);
  const U32* word = words + firstBit / 32;
  U32 shift = firstBit % 32;
  U64 value = 0;
  for (U32 done = 0; done < len; ++word) {
    const U32 step = std::min(len - done, 32 - shift);
    value |= U64{*word >> shift & ~U32{0} >> (32 - step)} << done;
    done += step;
    shift = 0;
  }
  return value;
}

}  // namespace Jub
