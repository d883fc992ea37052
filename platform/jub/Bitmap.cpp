#include "jub/Bitmap.h"

#include <bit>

#include "mox/Errors.h"

namespace Jub {
namespace {

constexpr U32 wordBits = 64;

}  // namespace

Bitmap::Bitmap(U32 size) : size_(size), words_((size + wordBits - 1) / wordBits) {}

U32 Bitmap::setBits() const {
  U32 count = 0;
  for (U64 word : words_) count += std::popcount(word);
  return count;
}

bool Bitmap::bit(U32 position) const {
  ASSERT(position < size());
  return (words_[position / wordBits] >> (position % wordBits)) & 1;
}

void Bitmap::bitIs(U32 position, bool set) {
  if (bit(position) != set) words_[position / wordBits] ^= U64{1} << (position % wordBits);
}

U32 Bitmap::findClearBitInRange(U32 first, U32 last) const {
  for (U32 position = first; position <= last && position < size_;) {
    const U32 taken = std::countr_one(words_[position / wordBits] >> (position % wordBits));
    if (taken == 0) return position;
    position += taken;
  }
  return none;
}

}  // namespace Jub
