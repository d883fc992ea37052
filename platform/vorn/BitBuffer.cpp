/*
 * Copies bit fields between buffers whose bit positions need not line up. Setting and getting
 * share one copy loop and differ only in which side starts at bit 0; masking works on whole words
 * instead.
 */
#include "vorn/BitBuffer.h"

#include <algorithm>
#include <cstring>

#include "mox/Errors.h"

namespace {

/// Moves as many bits per step as the two positions leave in their units.
template <class Unit>
void copyBits(Unit* to, U32 toBit, const Unit* from, U32 fromBit, U32 count) {
  constexpr U32 unitBits = 8 * sizeof(Unit);
  while (count > 0) {
    const U32 toShift = toBit % unitBits;
    const U32 fromShift = fromBit % unitBits;
    // The step ends at the nearer unit boundary, so it is at least 1 and the mask's shift stays
    // below 32. Twelve bits written at bit 6 of a byte buffer go as 2, 6, 2 and 2.
    const U32 step = std::min(count, unitBits - std::max(toShift, fromShift));
    const U32 mask = ~U32{0} >> (32 - step);
    const U32 bits = (from[fromBit / unitBits] >> fromShift) & mask;
    Unit& unit = to[toBit / unitBits];
    unit = static_cast<Unit>((unit & ~(mask << toShift)) | bits << toShift);
    toBit += step;
    fromBit += step;
    count -= step;
  }
}

}  // namespace

namespace AsicUtils {

void setBuf(U8* buf, U32 bufLen, const void* value, U32 valueLen, U32 width, U32 offset) {
  ASSERT(offset + width <= 8 * bufLen && width <= 8 * valueLen);
  copyBits(buf, offset, static_cast<const U8*>(value), 0, width);
}

void getBuf(const U8* buf, U32 bufLen, void* value, U32 valueLen, U32 width, U32 offset) {
  ASSERT(offset + width <= 8 * bufLen && width <= 8 * valueLen);
  copyBits(static_cast<U8*>(value), 0, buf, offset, width);
}

void maskBuf(const void* entry, U32 entryWords, U32* result, U32 resultWords, const U32* mask,
             U32 maskWords) {
  ASSERT(entryWords >= resultWords && maskWords >= resultWords);
  // A move rather than a copy, so `result` may overlap `entry`.
  std::memmove(result, entry, resultWords * sizeof(U32));
  for (U32 i = 0; i < resultWords; ++i) result[i] &= mask[i];
}

}  // namespace AsicUtils
