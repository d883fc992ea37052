/*
 * Computes two 32-bit hashes: one is fed value by value and finished on a copy of its state, so
 * more can be added after a result is read; the other takes a whole byte span.
 */
#include "mox/Hash.h"

#include <bit>

namespace Mox {

void OneAtATime::addBytes(U64 value, size_t count) {
  for (; count > 0; --count, value >>= 8) {
    state_ += static_cast<U8>(value);
    state_ += state_ << 10;
    state_ ^= state_ >> 6;
  }
}

void OneAtATime::addText(std::string_view text) {
  for (char c : text) addBytes(static_cast<U8>(c), 1);
}

U32 OneAtATime::result() const {
  U32 hash = state_;
  hash += hash << 3;
  hash ^= hash >> 11;
  return hash + (hash << 15);
}

U32 murmurHash3(std::span<const U8> bytes) {
  U32 hash = 0;
  for (size_t at = 0; at < bytes.size(); at += 4) {
    U32 block = 0;
    for (size_t i = 0; i < 4 && at + i < bytes.size(); ++i) block |= U32{bytes[at + i]} << (8 * i);
    hash ^= std::rotl(block * 0xcc9e2d51u, 15) * 0x1b873593u;
    // Full blocks only: of 6 bytes, the last 2 skip this step.
    if (at + 4 <= bytes.size()) hash = std::rotl(hash, 13) * 5 + 0xe6546b64u;
  }
  hash ^= static_cast<U32>(bytes.size());
  hash = (hash ^ (hash >> 16)) * 0x85ebca6bu;
  hash = (hash ^ (hash >> 13)) * 0xc2b2ae35u;
  return hash ^ (hash >> 16);
}

}  // namespace Mox
