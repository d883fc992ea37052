// The chip's memories. What reaches them from the S-channel is in Schannel.cpp.

#include "sim/chip/Chip.h"

#include <cstring>

#include "vorn/BitBuffer.h"

namespace Sim {
namespace {

using Hardware::ChipType;
using Vorn::CrpsCounters::CrpsSourceType;

constexpr U32 actionBanksPerBank = 2;
// Action banks 0 to 23 belong to the large TCAM banks, and those from 24 on to the small ones.
constexpr U32 largeActionBanks = actionBanksPerBank * Chip::largeBanks;
// A hit entry keeps eight hit bits at its low end, so a bank of 2048 entries takes 256 of them.
constexpr U32 hitsPerWord = 8;
constexpr U32 validBits = 0x3;

struct Shape {
  U32 entries;
  U32 width;
};

struct Geometry {
  Table table;
  Shape arad;
  Shape jericho;
  Shape qumranAx;
};

/// A table without entries does not exist on that chip, or is another one's memory.
constexpr Geometry geometries[] = {
    {Table::tcam, {26880, 6}, {65536, 6}, {32768, 6}},
    {Table::action, {24 * 1024, 1}, {24 * 2048, 1}, {24 * 1024, 1}},
    {Table::smallAction, {4 * 128, 1}, {8 * 128, 1}, {8 * 128, 1}},
    {Table::hit, {24 * 128, 1}, {24 * 256, 1}, {24 * 128, 1}},
    {Table::smallHit, {4 * 16, 1}, {8 * 16, 1}, {8 * 16, 1}},
    {Table::egressPort, {256, 3}, {256, 3}, {256, 3}},
    {Table::keyGenVar, {256, 3}, {}, {}},
    {Table::pmfPort, {256, 1}, {256, 3}, {256, 3}},
    {Table::ptcPort, {256, 1}, {256, 1}, {256, 1}},
    {Table::l4Ops, {24, 2}, {24, 2}, {24, 2}},
    {Table::vsi, {4096, 1}, {32768, 1}, {16384, 1}},
    {Table::meterSelect, {8192, 2}, {8192, 2}, {8192, 2}},
    {Table::meterProfile, {1024, 3}, {1024, 3}, {1024, 3}},
    {Table::meterRawProfile, {}, {1024, 3}, {1024, 3}},
    {Table::core1MeterSelect, {}, {8192, 2}, {}},
    {Table::core1MeterProfile, {}, {1024, 3}, {}},
    {Table::core1MeterRawProfile, {}, {1024, 3}, {}},
};

// The table's number picks the row. Whatever is neither arad nor jericho gets the qumranAx shape,
// which is why the constructor lets no other type through.
Shape shapeOf(Table table, ChipType chipType) {
  const Geometry& geometry = geometries[Mox::number(table)];
  if (chipType == ChipType::arad) return geometry.arad;
  return chipType == ChipType::jericho ? geometry.jericho : geometry.qumranAx;
}

// The file holds a page for the banks' versions, the counters, and the tables. Every table has room
// for its largest form.
constexpr CrpsSourceType counterSources[] = {CrpsSourceType::ingressAcl, CrpsSourceType::egressAcl,
                                             CrpsSourceType::ingressPdp};
constexpr U32 countersStart = 4096;
constexpr U32 counterBytesPerSource = Chip::countersPerSource * sizeof(U64);

/// One more than there are tables: the last is the end of the file.
constexpr auto tableStarts = [] {
  std::array<U32, std::size(geometries) + 1> starts{};
  starts[0] = countersStart + std::size(counterSources) * counterBytesPerSource;
  for (size_t i = 0; i < std::size(geometries); ++i) {
    const auto& [table, arad, jericho, qumranAx] = geometries[i];
    // `shapeOf` and `words` index by the table's number, so row i has to describe table i.
    ASSERT(Mox::number(table) == i);
    // The qumranAx shape is left out because none here is larger than Jericho's. If one were, its
    // last entries would run into the next table. For `tcam` the larger form is 65536 * 6 = 393216
    // words.
    const U32 words = std::max(arad.entries * arad.width, jericho.entries * jericho.width);
    starts[i + 1] = starts[i] + words * sizeof(U32);
  }
  return starts;
}();

/// The table and the entry that hold an action, when `perEntry` actions share an entry.
std::pair<Table, U32> actionPlace(const Chip& chip, Table large, Table small, U32 actionBank,
                                  U32 offset, U32 perEntry) {
  // On a Jericho, offset 10 of action bank 3 is 3 * 2048 + 10 = 6154: that entry of the actions,
  // or entry 769 of the hit bits at eight to an entry. Offset 5 of action bank 25 is entry 1 * 128
  // + 5 = 133 of the small actions.
  if (actionBank < largeActionBanks) {
    return {large, (actionBank * chip.largeBankSize() + offset) / perEntry};
  }
  return {small, ((actionBank - largeActionBanks) * Chip::smallBankSize + offset) / perEntry};
}

}  // namespace

std::string Chip::fileName(FapId fapId) { return Mox::concat("chip", fapId); }

size_t Chip::fileBytes() { return tableStarts.back(); }

Chip::Chip(FapId fapId, ChipType chipType)
    : fapId_(fapId), chipType_(chipType), file_(fileName(fapId), fileBytes()) {
  ASSERT(chipType == ChipType::arad || chipType == ChipType::jericho ||
         chipType == ChipType::qumranAx);
}

// Resolves a name to the memory behind it, so that shape and place agree for both names of a
// shared memory.
Table Chip::memoryOf(Table table) const {
  if (table == Table::keyGenVar && !isArad()) return Table::pmfPort;
  if (table == Table::meterRawProfile && isArad()) return Table::meterProfile;
  return table;
}

U32 Chip::entries(Table table) const { return shapeOf(memoryOf(table), chipType_).entries; }

U32 Chip::width(Table table) const { return shapeOf(memoryOf(table), chipType_).width; }

U32* Chip::words(Table table, U32 index) const {
  const Table memory = memoryOf(table);
  const Shape shape = shapeOf(memory, chipType_);
  // A table that the chip lacks has no entries, so each index into it ends here too.
  if (index >= shape.entries) {
    throw ChipError(Mox::concat("chip ", fapId_, ": table ", table, " has no entry ", index));
  }
  return reinterpret_cast<U32*>(file_.data() + tableStarts[Mox::number(memory)]) +
         index * shape.width;
}

std::span<const U32> Chip::entry(Table table, U32 index) const {
  return {words(table, index), width(table)};
}

void Chip::entryIs(Table table, U32 index, std::span<const U32> newWords) {
  store(table, index, newWords);
  written();
}

void Chip::store(Table table, U32 index, std::span<const U32> newWords) {
  U32* stored = words(table, index);
  ASSERT(newWords.size() == width(table));
  if (storeWords(table, stored, reinterpret_cast<const U8*>(newWords.data()), newWords.size()) &&
      table == Table::tcam) {
    ++bankVersions()[index / (2 * largeBankSize())];
  }
}

bool Chip::storeWords(Table table, U32* stored, const U8* data, U32 count) {
  // Storing nothing new would still fill the holes of the file. An entry has a few words, which
  // are compared here rather than by a call.
  bool changed = false;
  for (U32 i = 0; i < count; ++i) {
    U32 word;
    // The data come as bytes, perhaps unaligned, so each word is copied out before it is compared.
    std::memcpy(&word, data + i * sizeof(U32), sizeof word);
    changed |= word != stored[i];
  }
  if (!changed) return false;
  if (table != Table::hit && table != Table::smallHit) ++writes_;
  std::memcpy(stored, data, count * sizeof(U32));
  return true;
}

U64 Chip::field(Table table, U32 index, U32 lsb, U32 bits) const {
  ASSERT(lsb + bits <= 32 * width(table));
  return Jub::bitStreamGet(words(table, index), lsb, bits);
}

void Chip::clear(Table table) {
  zero(table);
  written();
}

void Chip::zero(Table table) {
  const size_t index = Mox::number(memoryOf(table));
  if (table == Table::tcam) {
    for (U32 bank = 0; bank < banks(); ++bank) ++bankVersions()[bank];
  }
  if (table != Table::hit && table != Table::smallHit) ++writes_;
  file_.zero(tableStarts[index], tableStarts[index + 1] - tableStarts[index]);
}

void Chip::reset() {
  // Starts after the first page, so the bank versions go on counting. Were they set back to 0, a
  // version read before the reset could come up again for different lines.
  file_.zero(countersStart, tableStarts[0] - countersStart);
  for (const Geometry& geometry : geometries) zero(geometry.table);
  written();
}

bool Chip::entryValid(U32 bank, U32 offset) const {
  return (*words(Table::tcam, valueLine(bank, offset)) & validBits) == validBits;
}

void Chip::invalidateBank(U32 bank) {
  ASSERT(bank < banks());
  constexpr U32 lineBytes = lineWords * sizeof(U32);
  ++bankVersions()[bank];
  ++writes_;
  file_.zero(tableStarts[Mox::number(Table::tcam)] + valueLine(bank, 0) * lineBytes,
             2 * bankSize(bank) * lineBytes);
  written();
}

U32* Chip::bankVersions() const { return reinterpret_cast<U32*>(file_.data()); }

U32 Chip::bankVersion(U32 bank) const { return bankVersions()[bank]; }

U32 Chip::actionWord(U32 actionBank, U32 offset) const {
  const auto [table, index] =
      actionPlace(*this, Table::action, Table::smallAction, actionBank, offset, 1);
  return field(table, index, 0, actionBits());
}

bool Chip::hit(U32 actionBank, U32 offset) const {
  const auto [table, index] =
      actionPlace(*this, Table::hit, Table::smallHit, actionBank, offset, hitsPerWord);
  // Offset 13 is bit 5 of the bank's second entry: 13 / 8 = 1 and 13 % 8 = 5. The bank sizes are
  // multiples of eight, so no two banks share an entry.
  return field(table, index, offset % hitsPerWord, 1);
}

// Changes the memory without raising `writes_` or calling the hook, since a lookup does not read
// the hit bits.
void Chip::setHit(U32 actionBank, U32 offset) {
  const auto [table, index] =
      actionPlace(*this, Table::hit, Table::smallHit, actionBank, offset, hitsPerWord);
  *words(table, index) |= 1u << offset % hitsPerWord;
}

U64 Chip::keyGenVar(FapPortId port) const {
  // Off Arad these bits share an entry with the PMF profile in bits 0 to 2, so they start at bit
  // 3.
  return field(Table::keyGenVar, port, isArad() ? 0 : 3, 64);
}

std::span<U64> Chip::counters(CrpsSourceType source) {
  const size_t engine = std::ranges::find(counterSources, source) - counterSources;
  // For a source that is not in the list, the search returns the end, which is rejected here.
  ASSERT(engine < std::size(counterSources));
  U8* start = file_.data() + countersStart + engine * counterBytesPerSource;
  return {reinterpret_cast<U64*>(start), countersPerSource};
}

}  // namespace Sim
