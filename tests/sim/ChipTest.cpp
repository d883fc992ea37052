/*
 * Talks to a simulated chip with the messages a driver would send and compares the result with the
 * chip's tables. Addresses must lead to the right table and index on each chip type, and malformed
 * messages must throw without leaving a partial write. DMA messages take their data from a
 * DmaBuffer, which puts its words on the bus for as long as it lives. TCAM lines get a test of
 * their own, since what is read there differs from what was written.
 */
#include <gmock/gmock.h>

#include "runtime/Dma.h"
#include "sim/SimTest.h"

namespace Sim {
namespace {

using Hardware::ChipType;
using testing::ElementsAreArray;

/// Memory on the bus.
struct DmaBuffer {
  explicit DmaBuffer(Words contents) : words(std::move(contents)) {}
  // Takes the address off the bus before the words are freed.
  ~DmaBuffer() { Dma::detach(address); }

  // Describes the whole buffer as entries of entryWords words: 12 words in entries of 6 give a
  // size of 24 bytes and a count of 2.
  Words message(U32 opcode, U32 block, U32 firstEntry, U32 entryWords) const {
    return {header(opcode, block, entryWords), firstEntry, address, 4 * entryWords,
            static_cast<U32>(words.size() / entryWords)};
  }

  // Must stay ahead of address, whose initializer attaches the storage of these words.
  Words words;
  U32 address = Dma::attach({reinterpret_cast<U8*>(words.data()), 4 * words.size()});
};

TEST(Chip, AddressesReachTheirTables) {
  const struct {
    ChipType chipType;
    U32 block;
    U32 address;
    Table table;
    U32 index;
  } cases[] = {
      {ChipType::arad, 0x35, 0x01810000 + 23 * 1024 + 1023, Table::action, 24575},
      {ChipType::arad, 0x35, 0x019c0005, Table::smallAction, 3 * 128 + 5},
      {ChipType::arad, 0x35, 0x01c6000f, Table::smallHit, 31},
      {ChipType::arad, 0x35, 0x00330011, Table::keyGenVar, 17},
      {ChipType::arad, 0x32, 0x00201005, Table::meterSelect, 4101},
      {ChipType::arad, 0x32, 0x00240007, Table::meterRawProfile, 7},
      {ChipType::jericho, 0x3f, 0x1a10bfff, Table::action, 23 * 2048 + 2047},
      {ChipType::jericho, 0x3f, 0x1eb00180 + 7 * 0x10 + 15, Table::smallHit, 127},
      {ChipType::jericho, 111, 0x001600ff, Table::egressPort, 255},
      {ChipType::jericho, 113, 0x00160017, Table::l4Ops, 23},
      {ChipType::jericho, 113, 0x00100011, Table::keyGenVar, 17},
      {ChipType::jericho, 114, 0x06017fff, Table::vsi, 32767},
      {ChipType::jericho, 4, 0x00230001, Table::core1MeterProfile, 1},
      {ChipType::qumranAx, 0x2e, 0x006c0001, Table::egressPort, 1},
      {ChipType::qumranAx, 0x3c, 0x00170000, Table::l4Ops, 0},
      {ChipType::qumranAx, 4, 0x00220001, Table::meterRawProfile, 1},
  };
  for (const auto& [chipType, block, address, table, index] : cases) {
    SCOPED_TRACE(Mox::concat(chipType, " ", table));
    Chip chip(0, chipType);
    const Words data(chip.width(table), 0xA5A5A5A5);
    chip.execute(writeMessage(block, address, data));
    // Looks into the table directly, so a wrong address cannot hide behind a read that goes
    // equally wrong.
    EXPECT_THAT(chip.entry(table, index), ElementsAreArray(data));
    EXPECT_EQ(chip.execute(Words{header(opRead, block, data.size()), address}), data);
  }
}

TEST(Chip, RefusesWhatItCannotExecute) {
  Chip chip(0, ChipType::jericho);
  const DmaBuffer twoWords({1, 2});
  const DmaBuffer twoLines(Words(12, 3));
  const U32 lastVsi = 0x06017fff;
  // Bank 12 comes after 12 banks of 2048 entries and has 128 itself, with two lines to an entry. A
  // transfer of two lines that starts on its last line therefore runs out of the bank.
  const U32 endOfBank12 = 0x1a000000 + 2 * (12 * 2048 + 128);
  const std::pair<const char*, Words> cases[] = {
      {"no address", {header(opWrite, 114, 1)}},
      {"unknown opcode", {header(8, 114, 1), lastVsi, 1}},
      {"one core's block", writeMessage(58, lastVsi, {1})},
      {"behind the table", writeMessage(114, lastVsi + 1, {1})},
      {"entry too wide", writeMessage(114, lastVsi, {1, 1})},
      {"data missing", {header(opWrite, 114, 1), lastVsi}},
      {"DMA past the table", twoWords.message(opDmaWrite, 114, lastVsi, 1)},
      {"DMA past the memory", {header(opDmaWrite, 114, 1), lastVsi - 2, twoWords.address, 4, 3}},
      {"DMA past a small bank", twoLines.message(opDmaWrite, 0x3f, endOfBank12 - 1, 6)},
  };
  for (const auto& [fault, message] : cases)
    EXPECT_THROW(chip.execute(message), ChipError) << fault;
  // In the transfer past the table the first entry would have fitted, so the zero shows that the
  // range is checked before anything is written.
  EXPECT_EQ(chip.entry(Table::vsi, 32767)[0], 0u);
}

TEST(Chip, TcamLinesAreCommandsAndReadBackAsReplies) {
  const struct {
    ChipType chipType;
    U32 block;
    U32 base;
    U32 line;
    Words allOnes;
    U32 readCommand;
  } cases[] = {
      {ChipType::arad, 0x35, 0x01800000, 6344, {0xffffffe1, ~0u, 0xff9fffff, ~0u, ~0u, 0x1ff}, 2},
      {ChipType::jericho,
       0x3f,
       0x1a000000,
       12488,
       {0xffffffc3, ~0u, 0xff3fffff, ~0u, ~0u, 0x3ff},
       4},
  };
  for (const auto& [chipType, block, base, line, allOnes, readCommand] : cases) {
    Chip chip(0, chipType);
    chip.execute(writeMessage(block, base + line, allOnes));
    EXPECT_TRUE(chip.entryValid(3, 100));

    // A line written with this word asks for a read. The reply is then fetched from the same
    // address, so the order of the two transfers matters, and it overwrites the command in the
    // buffer.
    const DmaBuffer buffer({readCommand, 0, 0, 0, 0, 0});
    chip.execute(buffer.message(opDmaWrite, block, base + line, 6));
    chip.execute(buffer.message(opDmaRead, block, base + line, 6));
    // The commands differ between the chip types, but the reply has the same layout for both.
    EXPECT_EQ(buffer.words, (Words{0xfffffff3, ~0u, 0xffcfffff, ~0u, ~0u, 0x3f}));

    chip.execute(writeMessage(block, base + line, Words(6, 0)));
    EXPECT_FALSE(chip.entryValid(3, 100));
  }
}

}  // namespace
}  // namespace Sim
