/*
 * Finds the first TCAM entry that a key matches. Keys are built in the bit layout of the chip's
 * lines, so a compare takes three masked words and no shifting. A search walks the chosen banks
 * through patterns(), which decodes a bank again only when its version has changed.
 */
#include "sim/lookup/TcamSearch.h"

#include <cstring>

namespace Sim {
namespace {

using Line = TcamKey::Line;

// A line holds two valid bits and then, twice, two key-size bits and 80 key bits.
constexpr U32 keyBitsPerRun = 80;
// Leaves out the valid bits 0 and 1 and the key-size bits 2, 3, 84 and 85; line bit 84 is bit 20
// of word 1. The key ends at line bit 165, so word 2 holds 38 bits of it.
constexpr Line keyBits = {~U64{0xF}, ~(U64{0x3} << 20), (U64{1} << 38) - 1};

U32 lineBit(U32 keyBit) { return keyBit + (keyBit < keyBitsPerRun ? 4 : 6); }

Line readLine(const Chip& chip, U32 index) {
  Line line;
  std::memcpy(line.data(), chip.entry(Table::tcam, index).data(), sizeof(line));
  return line;
}

}  // namespace

void TcamKey::set(const AradTcam::QualifierInfo& place, U64 value) {
  setBits(place.second, place.keyOffset(), place.nofCopyBits(), value >> place.lsb);
}

void TcamKey::setPrefix(U32 bits, U32 length) {
  if (length) setBits(0, AradTcam::keyBitsPerBank - length, length, bits);
}

// Only the lowest bit is mapped to the line, so a field must lie within one run of 80. Bits are
// ORed in, so a second write merges with the first. Key bit 50 with width 20 starts at line bit
// 54: word 0 takes 10 bits, word 1 the other 10.
void TcamKey::setBits(U32 half, U32 keyBit, U32 width, U64 value) {
  if (width < 64) value &= (U64{1} << width) - 1;
  const U32 word = lineBit(keyBit) / 64;
  const U32 shift = lineBit(keyBit) % 64;
  halves_[half][word] |= value << shift;
  if (shift + width > 64) halves_[half][word + 1] |= value >> (64 - shift);
}

bool TcamSearch::Pattern::matches(const Line& key) const {
  return (((key[0] & care[0]) ^ value[0]) | ((key[1] & care[1]) ^ value[1]) |
          ((key[2] & care[2]) ^ value[2])) == 0;
}

bool TcamSearch::Pattern::tests(const Line& bits) const {
  return ((bits[0] & care[0]) | (bits[1] & care[1]) | (bits[2] & care[2])) != 0;
}

std::optional<TcamSearch::Place> TcamSearch::find(U16 banks, bool doubleWide, const TcamKey& key,
                                                  const EntryFilter& filter) {
  for (U32 bank = 0; bank < chip_.banks(); bank += doubleWide ? 2 : 1) {
    if (!(banks >> bank & 1)) continue;
    const std::vector<Pattern>& first = patterns(bank);
    const std::vector<Pattern>& second = doubleWide ? patterns(bank + 1) : first;
    // A double-wide entry needs both halves, so offsets past the shorter list cannot match.
    const size_t end = std::min(first.size(), second.size());
    for (U32 offset = 0; offset < end; ++offset) {
      if (!first[offset].matches(key.half(0))) continue;
      if (doubleWide && !second[offset].matches(key.half(1))) continue;
      const bool tested = first[offset].tests(filter.bits.half(0)) ||
                          (doubleWide && second[offset].tests(filter.bits.half(1)));
      // The default filter has no bits, so `tested` is false for each entry and the first match
      // wins.
      if (tested == filter.tested) return Place{bank, offset};
    }
  }
  return std::nullopt;
}

const std::vector<TcamSearch::Pattern>& TcamSearch::patterns(U32 bank) {
  Bank& decoded = banks_[bank];
  if (decoded.version != chip_.bankVersion(bank)) {
    decoded.version = chip_.bankVersion(bank);
    // Only the tail is cut. Invalid entries before the last valid one stay as patterns that never
    // match, which keeps index and offset equal.
    U32 used = chip_.bankSize(bank);
    while (used > 0 && !chip_.entryValid(bank, used - 1)) --used;
    decoded.patterns.resize(used);
    for (U32 offset = 0; offset < used; ++offset) decoded.patterns[offset] = decode(bank, offset);
  }
  return decoded.patterns;
}

/// A bit of the value line demands a 1 of the key, and a clear bit of the mask line a 0.
TcamSearch::Pattern TcamSearch::decode(U32 bank, U32 offset) const {
  // With no care bits the key adds 0, and 0 ^ 1 is never 0.
  constexpr Pattern never = {.care = {}, .value = {1}};
  if (!chip_.entryValid(bank, offset)) return never;

  const Line value = readLine(chip_, chip_.valueLine(bank, offset));
  const Line mask = readLine(chip_, chip_.valueLine(bank, offset) + 1);
  Pattern pattern;
  for (size_t word = 0; word < keyBits.size(); ++word) {
    const U64 ones = value[word] & keyBits[word];
    const U64 zeroes = (chip_.isArad() ? ~mask[word] : mask[word]) & keyBits[word];
    // No key bit is both 1 and 0. On Arad, value 1 with mask 0 asks for both, and value 0 with
    // mask 1 for neither.
    if (ones & zeroes) return never;
    pattern.care[word] = ones | zeroes;
    pattern.value[word] = ones;
  }
  return pattern;
}

}  // namespace Sim
