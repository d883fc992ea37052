// The chip's side of the S-channel. The address maps are written out here on purpose, apart from
// the agent's table layouts, so that a mistake on either side shows.

#include <cstring>

#include "runtime/Dma.h"
#include "sim/chip/Chip.h"
#include "vorn/SchanCmd.h"

namespace Sim {
namespace {

using Hardware::ChipType;
using SchanAccel::Opcode;
using Message = SchanAccel::schan_xmsg_user_;

/// The addresses from `base` on are the entries of `table` from `first` on.
struct Window {
  U32 block;
  // Addresses count entries, not bytes or words: `base` + n is entry `first` + n.
  U32 base;
  Table table;
  // An Arad has a window for each small bank. Address 0x019a0005 lies 5 into the window that
  // starts at entry 128, so it is entry 133 of `smallAction`.
  U32 first = 0;
  /// 0 for the whole table.
  U32 entries = 0;
};

constexpr Window aradWindows[] = {
    {0x35, 0x01800000, Table::tcam},
    {0x35, 0x01810000, Table::action},
    {0x35, 0x01990000, Table::smallAction, 0, 128},
    {0x35, 0x019a0000, Table::smallAction, 128, 128},
    {0x35, 0x019b0000, Table::smallAction, 256, 128},
    {0x35, 0x019c0000, Table::smallAction, 384, 128},
    {0x35, 0x01ad0000, Table::hit},
    {0x35, 0x01c50000, Table::smallHit, 0, 16},
    {0x35, 0x01c60000, Table::smallHit, 16, 16},
    {0x35, 0x01c70000, Table::smallHit, 32, 16},
    {0x35, 0x01c80000, Table::smallHit, 48, 16},
    {0x02, 0x00230000, Table::egressPort},
    {0x35, 0x00330000, Table::keyGenVar},
    {0x35, 0x00300000, Table::pmfPort},
    {0x35, 0x00310000, Table::ptcPort},
    {0x35, 0x00370000, Table::l4Ops},
    {0x34, 0x02010000, Table::vsi},
    {0x32, 0x00200000, Table::meterSelect},
    {0x32, 0x00240000, Table::meterProfile},
};

/// Blocks 111, 113 and 114 reach both cores, which therefore share those tables here.
constexpr Window jerichoWindows[] = {
    {0x3f, 0x1a000000, Table::tcam},
    {0x3f, 0x1a100000, Table::action},
    {0x3f, 0x1b900c00, Table::smallAction},
    {0x3f, 0x1d300000, Table::hit},
    {0x3f, 0x1eb00180, Table::smallHit},
    {111, 0x00160000, Table::egressPort},
    {113, 0x00100000, Table::pmfPort},
    {113, 0x00110000, Table::ptcPort},
    {113, 0x00160000, Table::l4Ops},
    {114, 0x06010000, Table::vsi},
    {0x03, 0x00200000, Table::meterSelect},
    {0x03, 0x00220000, Table::meterRawProfile},
    {0x03, 0x00230000, Table::meterProfile},
    {0x04, 0x00200000, Table::core1MeterSelect},
    {0x04, 0x00220000, Table::core1MeterRawProfile},
    {0x04, 0x00230000, Table::core1MeterProfile},
};

constexpr Window qumranAxWindows[] = {
    {0x3f, 0x1a000000, Table::tcam},         {0x3f, 0x1a100000, Table::action},
    {0x3f, 0x1b900c00, Table::smallAction},  {0x3f, 0x1d300000, Table::hit},
    {0x3f, 0x1eb00180, Table::smallHit},     {0x2e, 0x006c0000, Table::egressPort},
    {0x3c, 0x00100000, Table::pmfPort},      {0x3c, 0x00110000, Table::ptcPort},
    {0x3c, 0x00170000, Table::l4Ops},        {0x3a, 0x06010000, Table::vsi},
    {0x04, 0x00200000, Table::meterSelect},  {0x04, 0x00220000, Table::meterRawProfile},
    {0x04, 0x00230000, Table::meterProfile},
};

std::span<const Window> windowsOf(ChipType chipType) {
  if (chipType == ChipType::arad) return aradWindows;
  if (chipType == ChipType::jericho) return jerichoWindows;
  return qumranAxWindows;
}

/// The small banks lie as far apart as the large ones, with nothing in between.
bool linesExist(const Chip& chip, U32 firstLine, U32 count) {
  const U32 linesPerBank = 2 * chip.largeBankSize();
  // `decode` has already refused a count of 0, which would wrap here, and a range that runs past
  // the table.
  const U32 lastLine = firstLine + count - 1;
  const U32 lastBank = lastLine / linesPerBank;
  if (lastBank < Chip::largeBanks) return true;
  return firstLine / linesPerBank == lastBank && lastLine % linesPerBank < 2 * Chip::smallBankSize;
}

// Does not return, so a function with a result may end in it, as `decode` does.
template <class... Texts>
[[noreturn]] void refuse(const Chip& chip, const Texts&... texts) {
  throw ChipError(Mox::concat("chip ", chip.fapId(), ": ", texts...));
}

constexpr size_t headerWords = 2;
// The command word, the table address, the bus address, the bytes per entry and the number of
// entries.
constexpr size_t dmaMessageWords = 5;
constexpr U32 sevenBits = 0x7f;

}  // namespace

// Everything is checked before the first word is stored, which is what lets a refused message
// leave the chip unchanged. The writes go through `write`, which does not call the write hook.
std::vector<U32> Chip::execute(std::span<const U32> message) {
  if (message.size() < headerWords) refuse(*this, "message without an address");
  const auto opcode = static_cast<Opcode>(message[0] >> Message::opcodeShift);
  const bool dma = opcode == Opcode::dmaRead || opcode == Opcode::dmaWrite;
  if (!dma && opcode != Opcode::read && opcode != Opcode::write) refuse(*this, "unknown ", opcode);
  // Comes before words 2 to 4 are read, as a shorter message does not have them.
  if (dma && message.size() != dmaMessageWords) refuse(*this, "DMA message of the wrong length");

  const U32 count = dma ? message[4] : 1;
  const auto [table, first] =
      decode(message[0] >> Message::dstBlkShift & sevenBits, message[1], count);
  const U32 entryBytes = width(table) * sizeof(U32);
  if ((message[0] >> Message::dataLenShift & sevenBits) != entryBytes ||
      (dma && message[3] != entryBytes)) {
    refuse(*this, "the entries of table ", table, " have ", entryBytes, " bytes");
  }

  if (dma) {
    // `decode` has bounded the count by the table, so the product cannot overflow: it is at most
    // 65536 lines of 24 bytes.
    U8* memory = Dma::resolve(message[2], count * entryBytes);
    if (!memory) refuse(*this, "no memory at bus address 0x", Mox::Hex{message[2]});
    if (opcode == Opcode::dmaWrite) {
      write(table, first, count, memory);
    } else {
      std::memcpy(memory, words(table, first), count * entryBytes);
    }
    return {};
  }

  const std::span<const U32> data = message.subspan(headerWords);
  // A write brings exactly one entry, and a read brings no data.
  if (data.size() != (opcode == Opcode::write ? width(table) : 0)) {
    refuse(*this, opcode, " of table ", table, " with ", data.size(), " data words");
  }
  if (opcode == Opcode::write) {
    write(table, first, 1, reinterpret_cast<const U8*>(data.data()));
    return {};
  }
  const std::span<const U32> read = entry(table, first);
  return {read.begin(), read.end()};
}

Chip::Range Chip::decode(U32 block, U32 address, U32 count) const {
  if (count == 0) refuse(*this, "DMA of no entries");
  for (const Window& window : windowsOf(chipType_)) {
    const U32 size = window.entries ? window.entries : entries(window.table);
    // The subtraction is unsigned, so an address below the base wraps to a huge offset and fails
    // the same test as one beyond the end. Address 0x01800000 against base 0x01810000 gives
    // 0xffff0000.
    const U32 offset = address - window.base;
    if (window.block != block || offset >= size) continue;
    // Compares with what is left, as `offset + count` could overflow. A range may not run on into
    // the next window: on an Arad, 16 small actions from offset 120 are refused, since 8 are left.
    if (count > size - offset ||
        (window.table == Table::tcam && !linesExist(*this, offset, count))) {
      refuse(*this, count, " entries from ", offset, " do not lie within table ", window.table);
    }
    return {window.table, window.first + offset};
  }
  refuse(*this, "no table at address 0x", Mox::Hex{address}, " of block ", block);
}

void Chip::write(Table table, U32 first, U32 count, const U8* data) {
  // `decode` has found every entry within the table, which lies in one piece of the file.
  const U32 entryWords = width(table);
  const size_t entryBytes = entryWords * sizeof(U32);
  U32* stored = words(table, first);
  if (table != Table::tcam) {
    for (U32 index = 0; index < count; ++index, stored += entryWords, data += entryBytes) {
      storeWords(table, stored, data, entryWords);
    }
    return;
  }
  // TCAM data are commands, which change form before they are stored, so they cannot be stored as
  // they come.
  for (U32 line = first; line < first + count; ++line, stored += lineWords, data += entryBytes) {
    std::array<U32, lineWords> command;
    std::memcpy(command.data(), data, sizeof command);
    if (executeLineCommand(stored, command)) ++bankVersions()[line / (2 * largeBankSize())];
  }
}

/// A command is the write bits, a read bit, a compare bit, 164 data bits and two valid bits.
bool Chip::executeLineCommand(U32* line, const std::array<U32, lineWords>& command) {
  const U32 writeBits = isArad() ? 1 : 2;
  const bool writes = command[0] & ((1u << writeBits) - 1);
  const bool reads = command[0] >> writeBits & 1;
  // Only a read without a write bit leaves the line alone. A command with neither is stored as a
  // write is.
  if (reads && !writes) return false;

  // Dropping the write bits leaves the data at bit 2, where a read returns it.
  std::array<U32, lineWords> stored;
  for (U32 i = 0; i < lineWords; ++i) {
    const U32 next = i + 1 < lineWords ? command[i + 1] : 0;
    // Each word takes its missing top bits from the next one. With two write bits, it gets the
    // upper 30 bits of its own command word and the low two of the next.
    stored[i] = command[i] >> writeBits | next << (32 - writeBits);
  }
  constexpr U32 dataBitsInLastWord = 6;
  // After the shift the data end at bit 165, which is bit 5 of the last word, and the valid bits
  // are bits 166 and 167.
  const U32 valid = stored.back() >> dataBitsInLastWord & 0x3;
  // The read and compare bits have landed in bits 0 and 1. The valid bits replace them, where
  // `entryValid` looks.
  stored.front() = (stored.front() & ~0x3u) | valid;
  // Clears the valid bits' old place and whatever lay above, so that equal entries compare equal
  // in `storeWords`.
  stored.back() &= (1u << dataBitsInLastWord) - 1;
  return storeWords(Table::tcam, line, reinterpret_cast<const U8*>(stored.data()), lineWords);
}

}  // namespace Sim
