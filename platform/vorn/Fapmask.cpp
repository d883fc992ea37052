/*
 * Keeps the set as 128 bits in two words, with FAP n at bit n mod 64 of word n / 64. Iteration
 * rests on `nextFapId`, and `fromString` reads back what `stringValue` writes.
 */
#include "vorn/Fapmask.h"

#include <bit>
#include <charconv>

namespace SchanAccel {

Fapmask Fapmask::of(FapId fapId) {
  Fapmask mask;
  mask.fapIdIs(fapId);
  return mask;
}

Fapmask Fapmask::fapRange(FapId first, FapId end) {
  Fapmask mask;
  for (U32 id = first; id < end; ++id) mask.fapIdIs(id);
  return mask;
}

void Fapmask::fapIdIs(FapId id, bool member) {
  ASSERT(id != FapId::null);
  // The XOR flips the bit, so it may run only when the membership has to change.
  if (fapId(id) != member) words_[id / 64] ^= U64{1} << (id % 64);
}

U32 Fapmask::fapIds() const { return std::popcount(words_[0]) + std::popcount(words_[1]); }

FapId Fapmask::nextFapId(FapId after) const {
  // When nothing is left in a word, the search goes on at the next word's first bit. With FAPs 0
  // and 70, a search after 0 tries 1, then 64, and returns 64 + 6.
  for (U32 id = after == FapId::null ? 0 : after + 1; id < FapId::null; id = (id | 63) + 1) {
    if (const U64 rest = words_[id / 64] >> (id % 64)) return id + std::countr_zero(rest);
  }
  return FapId::null;
}

Fapmask& Fapmask::operator|=(const Fapmask& other) {
  for (size_t i = 0; i < words_.size(); ++i) words_[i] |= other.words_[i];
  return *this;
}

Fapmask& Fapmask::operator&=(const Fapmask& other) {
  for (size_t i = 0; i < words_.size(); ++i) words_[i] &= other.words_[i];
  return *this;
}

Fapmask& Fapmask::operator-=(const Fapmask& other) {
  for (size_t i = 0; i < words_.size(); ++i) words_[i] &= ~other.words_[i];
  return *this;
}

std::string Fapmask::stringValue() const {
  return words_[1] ? Mox::format("0x%x%016x", words_[1], words_[0])
                   : Mox::format("0x%x", words_[0]);
}

Fapmask Fapmask::fromString(std::string_view text) {
  constexpr size_t digitsPerWord = 16;
  Fapmask mask;
  std::string_view digits = text.starts_with("0x") ? text.substr(2) : "";
  for (U64& word : mask.words_) {
    // Takes up to 16 digits from the end, since word 0 holds the lowest FAPs.
    const std::string_view low =
        digits.substr(digits.size() - std::min(digits.size(), digitsPerWord));
    // A stray character stops the parse short of the end and leads to the exception, as do missing
    // digits or more than 32.
    if (low.empty() || std::from_chars(low.begin(), low.end(), word, 16).ptr != low.end()) break;
    digits.remove_suffix(low.size());
    if (digits.empty()) return mask;
  }
  Mox::throwRangeException(Mox::concat("invalid FAP mask: ", text));
}

std::ostream& operator<<(std::ostream& out, const Fapmask& mask) {
  return out << mask.stringValue();
}

}  // namespace SchanAccel
