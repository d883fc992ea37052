/*
 * Pins down, per chip type, where each table entry lies and which bits each field takes up. The
 * address tests ask a table class for the address and block of an entry. The layout test writes
 * fields into a zeroed buffer through a table object, which works directly on the caller's bytes,
 * and compares the whole buffer. The remaining tests cover what a chip type lacks, which gives no
 * address and length 0, and misuse, which must end the process with a particular assertion text.
 */
#include <gmock/gmock.h>

#include "chip/tables/Tables.h"
#include "mox/Format.h"
#include "trace/Trace.h"
#include "vorn/ChipType.h"

namespace Hardware {
namespace {

using enum ChipField;

// Takes plain numbers so that a test can also name a chip type the tables do not support, such as
// 6.
constexpr ChipType chip(int number) { return static_cast<ChipType>(number); }

using Address = std::pair<U32, int>;  ///< With the destination block.

// Asks a table class for an entry's address. The arguments are ordered by how often the tests need
// them, which differs from the order in getSchanAddress().
template <class Table>
Address addressOf(int chipType, U32 entry, U16 core = 0, U16 arrayIndex = 0, U8 variant = 0) {
  // The outputs start at 1, a value no expected address has, so a lookup that finds nothing can be
  // seen to have left them alone. Callers then get {1, 1}.
  U32 address = 1;
  U8 source = 1, block = 1;
  const bool found = Table::getSchanAddress(chip(chipType), variant, address, source, block, core,
                                            entry, arrayIndex);
  EXPECT_EQ(source, found ? 0 : 1);
  return {address, block};
}

TEST(ChipTables, EntriesLieAtTheirAddressesAndBlocks) {
  // Checks entry 5 of a table on seven chip types against four expected results. Types 3 and 4
  // share the first, 5 and 7 the second, 8 and 9 the third, and 10 has the fourth.
  const auto at = [](auto address, std::array<Address, 4> expected) {
    for (auto [chipType, group] :
         {std::pair{3, 0}, {4, 0}, {5, 1}, {7, 1}, {8, 2}, {9, 2}, {10, 3}}) {
      // All arguments are spelled out because addressOf arrives here as a function pointer, which
      // does not carry its default arguments.
      EXPECT_EQ(address(chipType, 5, 0, 0, 0), expected[group]) << "chip type " << chipType;
    }
  };
  // clang-format off
  at(addressOf<IhbTcamActionTable>,        {{{0x1810005, 0x35}, {0x1a100005, 0x3f}, {0x1a100005, 0x3f}, {0x1a100005, 0x46}}});
  at(addressOf<IhbTcamActionHitTable>,     {{{0x1ad0005, 0x35}, {0x1d300005, 0x3f}, {0x1d300005, 0x3f}, {0x1d300005, 0x46}}});
  at(addressOf<IhbTcamBankCommandTable>,   {{{0x1800005, 0x35}, {0x1a000005, 0x3f}, {0x1a000005, 0x3f}, {0x1a000005, 0x46}}});
  at(addressOf<EgqPpPpctTable>,            {{{0x230005, 0x02},  {0x160005, 0x2e},   {0x6c0005, 0x2e},   {0x160005, 0x32}}});
  at(addressOf<IhbInPortKeyGenVarTable>,   {{{0x330005, 0x35},  {0x100005, 0x3c},   {0x100005, 0x3c},   {0x100005, 0x40}}});
  at(addressOf<IhbL4OpsTable>,             {{{0x370005, 0x35},  {0x160005, 0x3c},   {0x170005, 0x3c},   {0x170005, 0x40}}});
  at(addressOf<IhbPinfoPmfTable>,          {{{0x300005, 0x35},  {0x100005, 0x3c},   {0x100005, 0x3c},   {0x100005, 0x40}}});
  at(addressOf<IhbPtcInfoPmfTable>,        {{{0x310005, 0x35},  {0x110005, 0x3c},   {0x110005, 0x3c},   {0x110005, 0x40}}});
  at(addressOf<IhpVsiLowCfg2Table>,        {{{0x2010005, 0x34}, {0x6010005, 0x3a},  {0x6010005, 0x3a},  {0x6010005, 0x3e}}});
  at(addressOf<IdrMcdaPrfcfgFormat1Table>, {{{0x240005, 0x32},  {0x230005, 3},      {0x230005, 4},      {0x230005, 3}}});
  at(addressOf<IdrMcdaPrfCfg0Table>,       {{{0x240005, 0x32},  {0x220005, 3},      {0x220005, 4},      {0x220005, 3}}});
  at(addressOf<IdrMcdaPrfselTable>,        {{{0x200005, 0x32},  {0x200005, 3},      {0x200005, 4},      {0x200005, 3}}});
  // clang-format on
}

TEST(ChipTables, BanksCoresAndInstancesMoveTheAddress) {
  // The array index moves the address by the entries of one bank, 2048 on chip type 5 and 1024 on
  // type 8: 23 * 2048 + 2047 = 0xbfff, and 23 * 1024 + 1023 = 0x5fff.
  EXPECT_EQ(addressOf<IhbTcamActionTable>(5, 2047, 0, 23), Address(0x1a10bfff, 0x3f));
  EXPECT_EQ(addressOf<IhbTcamActionTable>(8, 1023, 0, 23), Address(0x1a105fff, 0x3f));
  // On chip type 3 a variant moves the address by 0x10000: 27 * 0x10000 = 0x1b0000 on top of
  // 0x1810005.
  EXPECT_EQ(addressOf<IhbTcamActionTable>(3, 5, 0, 0, 27), Address(0x019c0005, 0x35));
  // Here the variant shows in the low digits too, 128 entries apart: 31 * 128 + 5 = 0xf85. In the
  // hit table below they are 16 apart: 31 * 16 + 15 = 0x1ff.
  EXPECT_EQ(addressOf<IhbTcamActionTable>(10, 5, 0, 0, 31), Address(0x1b900f85, 0x46));
  EXPECT_EQ(addressOf<IhbTcamActionHitTable>(9, 15, 0, 0, 31), Address(0x1eb001ff, 0x3f));
  EXPECT_EQ(addressOf<IhbTcamActionHitTable>(5, 128, 0, 2), Address(0x1d300280, 0x3f));
  // A second core keeps the address and moves to the next block, 0x2f after 0x2e.
  EXPECT_EQ(addressOf<EgqPpPpctTable>(7, 255, 1), Address(0x1600ff, 0x2f));
  EXPECT_EQ(addressOf<IdrMcdaPrfCfg0Table>(5, 7, 1), Address(0x220007, 4));
  EXPECT_EQ(addressOf<IdrMcdaPrfcfgFormat1Table>(5, 7, 1), Address(0x230007, 4));
  // Chip type 4 reaches this address as entry 5 of array index 1. Types 5 and 8 have no second
  // array and count on instead: entry 4101 is 0x1000 + 5.
  EXPECT_EQ(addressOf<IdrMcdaPrfselTable>(4, 5, 0, 1).first, 0x201005u);
  EXPECT_EQ(addressOf<IdrMcdaPrfselTable>(5, 4101).first, 0x201005u);
  EXPECT_EQ(addressOf<IdrMcdaPrfselTable>(8, 4101).first, 0x201005u);

  EXPECT_DEATH(addressOf<IdrMcdaPrfcfgFormat1Table>(3, 1024), "tableEntry < 1024");
  EXPECT_DEATH(addressOf<IdrMcdaPrfselTable>(5, 8192), "tableEntry < 8192");
  EXPECT_DEATH(addressOf<IdrMcdaPrfselTable>(3, 0, 0, 2), "arrayIndex < 2");
  EXPECT_DEATH(addressOf<IhbTcamActionTable>(3, 0, 0, 1, 24), "arrayIndex == 0");
  EXPECT_DEATH(addressOf<EgqPpPpctTable>(8, 0, 1), "identifier <= 0");
}

// One field of an expected layout. A field's offset is not stated: it is the sum of the widths
// listed before it, so the order of a list matters as much as its numbers.
struct Bits {
  ChipField field;
  U32 width;
};

/// The fields lie side by side from bit 0 on, and the entry has no other bits.
template <class Table>
void expectFields(std::initializer_list<int> chipTypes, std::vector<Bits> fields) {
  for (int chipType : chipTypes) {
    // The table works on this buffer in place. It is larger than the layouts tested, so a write
    // beyond a table's last field shows up as well.
    Raw256 entry{};
    Table table(chip(chipType), reinterpret_cast<U8*>(entry.data()), sizeof entry);
    // Sets the bits from `from` up to but not including `to`, across word borders: ones(30, 34)
    // gives 0xC0000000 in word 0 and 3 in word 1.
    const auto ones = [](U32 from, U32 to) {
      Raw256 words{};
      for (U32 bit = from; bit < to; ++bit) words[bit / 32] |= 1u << bit % 32;
      return words;
    };

    U32 offset = 0;
    for (const auto& [field, width] : fields) {
      SCOPED_TRACE(Mox::concat(field, " on chip type ", chipType));
      // Cleared for each field, so that the comparison below sees the bits of this field alone.
      entry = {};
      if (width <= 64) {
        // The largest value that fits the field, so it also passes the setter's range check. The
        // width must be 1 to 64, since a shift by 64 is undefined.
        table.setField64(Mox::number(field), ~U64{0} >> (64 - width));
        EXPECT_EQ(table.getField64(Mox::number(field)), ~U64{0} >> (64 - width));
      } else if constexpr (requires { table.data(); }) {
        // Too wide for a 64-bit value, so the table's own setter is used, and only in tables that
        // have one. It is given all 128 bits and must drop those beyond the field.
        table.dataIs({~0u, ~0u, ~0u, ~0u});
      } else if constexpr (requires { table.tcamCpuCmdDi(); }) {
        // Likewise, 256 ones go in and only the field's 164 may reach the entry or come back from
        // the getter.
        table.tcamCpuCmdDiIs(ones(0, 256));
        EXPECT_EQ(table.tcamCpuCmdDi(), ones(0, width));
      }
      // Comparing the whole entry catches both a missing bit and one that spills into a neighbour.
      EXPECT_EQ(entry, ones(offset, offset + width));
      offset += width;
    }

    // With every bit of the buffer set, getAllFields() must return the defined ones and zeros
    // above them.
    entry = ones(0, 256);
    const auto defined = table.getAllFields();
    // Compares as many bytes as the result type has, which may be fewer than the 32 of a Raw256
    // but must not be more.
    EXPECT_EQ(std::memcmp(&defined, ones(0, offset).data(), sizeof defined), 0);
  }
}

// Joins lists, so that a layout can be put together from a part common to all chip types and the
// fields that differ before or after it.
std::vector<Bits> operator+(std::vector<Bits> first, const std::vector<Bits>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(ChipTables, EachFieldTouchesExactlyItsBits) {
  const auto older = {3, 4}, newer = {5, 7, 8, 9, 10}, all = {3, 4, 5, 7, 8, 9, 10};
  // clang-format off
  expectFields<IhbTcamActionTable>(older, {{action, 20}, {parity, 1}});
  expectFields<IhbTcamActionTable>(newer, {{action, 24}});
  expectFields<IhbTcamActionHitTable>(all, {{hit, 8}});

  // The write field in front is one bit wide on older chip types and two on newer ones, which
  // moves all of these: tcamCpuCmdDi starts at bit 3 or at bit 4.
  const std::vector<Bits> command{
      {tcamCpuCmdRd, 1}, {tcamCpuCmdCmp, 1}, {tcamCpuCmdDi, 164}, {tcamCpuCmdValid, 2}};
  expectFields<IhbTcamBankCommandTable>(
      older, std::vector<Bits>{{tcamCpuCmdWr, 1}} + command + std::vector<Bits>{{tcamCpuCmdReserved, 9}});
  expectFields<IhbTcamBankCommandTable>(
      newer, std::vector<Bits>{{tcamCpuCmdWr, 2}} + command + std::vector<Bits>{{tcamCpuCmdReserved, 10}});

  // Adds up to 73 bits, so older chip types have their parity at bits 73 to 75. On newer ones
  // enableTmCounterPtr takes bit 73 and parity moves up by one.
  const std::vector<Bits> egress{
      {pvlanPortType, 2}, {unknownBcDaActionFilter, 1}, {unknownMcDaActionFilter, 1},
      {unknownUcDaActionFilter, 1}, {acceptableFrameTypeProfile, 2}, {egressVsiFilteringEnable, 1},
      {disableFiltering, 1}, {portIsPbp, 1}, {pmfProfile, 3}, {orientation, 1}, {mtu, 14},
      {pmfData, 32}, {reserved, 1}, {enableMulticastSameInterfaceFilters, 1},
      {enableUnicastSameInterfaceFilter, 1}, {counterProfile, 3}, {counterCompensation, 7}};
  expectFields<EgqPpPpctTable>(older, egress + std::vector<Bits>{{parity, 3}});
  expectFields<EgqPpPpctTable>(newer, egress + std::vector<Bits>{{enableTmCounterPtr, 1}, {parity, 3}});

  const std::vector<Bits> profileOnly{{programSelectionProfile, 3}, {parity, 1}};
  // Newer chip types put the program selection profile in the same entry as the key data, which
  // therefore starts at bit 3 instead of 0.
  const std::vector<Bits> portInfo{
      {programSelectionProfile, 3}, {keyGenVar, 64}, {mappedPpPort, 9}, {parity, 3}};
  expectFields<IhbInPortKeyGenVarTable>(older, {{inPortKeyGenVar, 64}, {parity, 2}});
  expectFields<IhbInPortKeyGenVarTable>(newer, portInfo);
  expectFields<IhbPinfoPmfTable>(older, profileOnly);
  expectFields<IhbPinfoPmfTable>(newer, portInfo);
  expectFields<IhbPtcInfoPmfTable>(all, profileOnly);

  expectFields<IhbL4OpsTable>(
      all, {{sourcePortMin, 16}, {sourcePortMax, 16}, {destinationPortMin, 16}, {destinationPortMax, 16}});
  expectFields<IhpVsiLowCfg2Table>(
      all, {{profile, 4}, {fidClass, 3}, {daNotFoundDestination, 19}, {parity, 1}});

  // These fields fill 63 bits, and six more follow on each chip type, which makes 69. With 3
  // parity bits or 7 mapping bits the entry has 72 or 76, the same as in the raw
  // IdrMcdaPrfCfg0Table below.
  const std::vector<Bits> meter{
      {colorAware, 1}, {couplingFlag, 1}, {sharingFlag, 1}, {resetCir, 1}, {resetEir, 1},
      {cbsMant64, 6}, {cbsExponent, 4}, {ebsMant64, 6}, {ebsExponent, 4}, {cirMant, 7}, {eirMant, 7},
      {cirMantExp, 3}, {eirMantExp, 3}, {maxEirMant, 7}, {maxEirMantExp, 3}, {cirRevExp2, 4},
      {eirRevExp2, 4}};
  const auto laterMeter = meter + std::vector<Bits>{{packetMode, 1}, {reserved, 5}};
  expectFields<IdrMcdaPrfcfgFormat1Table>({3}, meter + std::vector<Bits>{{reserved, 6}, {parity, 3}});
  expectFields<IdrMcdaPrfcfgFormat1Table>({4}, laterMeter + std::vector<Bits>{{parity, 3}});
  expectFields<IdrMcdaPrfcfgFormat1Table>(
      newer, laterMeter + std::vector<Bits>{{mtrProfileMapTo3, 3}, {mtrProfileMapTo4, 4}});
  expectFields<IdrMcdaPrfCfg0Table>(older, {{data, 69}, {parity, 3}});
  expectFields<IdrMcdaPrfCfg0Table>(newer, {{data, 76}});

  const std::vector<Bits> selection{
      {profile0, 10}, {profile1, 10}, {profile2, 10}, {profile3, 10}, {globalSharing, 1}};
  expectFields<IdrMcdaPrfselTable>(older, selection + std::vector<Bits>{{parity, 2}});
  expectFields<IdrMcdaPrfselTable>(newer, selection);
  // clang-format on
}

TEST(ChipTables, TwoViewsOfOneEntryShareItsBits) {
  U8 entry[12] = {};
  IdrMcdaPrfcfgFormat1Table profile(chip(5), entry, sizeof entry);
  profile.cbsExponentIs(0xB);
  profile.eirMantIs(0x55);
  profile.mtrProfileMapTo4Is(8);
  // cbsExponent starts at bit 11, so 0xB becomes 0x5800. eirMant starts at bit 32, the lowest of
  // word 1. mtrProfileMapTo4 starts at bit 72, so 8 sets bit 75, which is 0x800 in word 2.
  EXPECT_EQ(IdrMcdaPrfCfg0Table(chip(5), entry, sizeof entry).data(),
            (Raw128{0x5800, 0x55, 0x800, 0}));

  EgqPpPpctTable port(chip(4), entry, sizeof entry);
  // On chip type 4 this field and the multicast filter are one bit under two names.
  port.enableSameInterfaceFiltersPortsIs(1);
  EXPECT_EQ(port.enableMulticastSameInterfaceFilters(), 1);
}

TEST(ChipTables, WhatAChipLacksHasNoAddressAndNoLength) {
  // What addressOf() returns when the table leaves its outputs alone.
  const Address untouched{1, 1};
  EXPECT_EQ(addressOf<IhbL4OpsTable>(6, 0), untouched);
  // Variants end at different numbers: 27 still exists on chip type 3, while 28 does not.
  EXPECT_EQ(addressOf<IhbTcamActionTable>(3, 0, 0, 0, 28), untouched);
  EXPECT_EQ(addressOf<IhbTcamActionTable>(5, 0, 0, 0, 20), untouched);
  EXPECT_EQ(addressOf<IhbTcamBankCommandTable>(8, 0, 0, 0, 1), untouched);
  EXPECT_EQ(IhbTcamBankCommandTable::entries(chip(3), 1), 26880u);

  // Asking for a length is the way to find out whether a field exists, so it must give 0 and not
  // stop the process. No entry buffer is needed for it.
  EXPECT_EQ(IhbL4OpsTable(chip(6)).sourcePortMinLen(), 0);
  EXPECT_EQ(IhbTcamActionTable(chip(3), nullptr, 0, false, 28).actionLen(), 0);
  EXPECT_EQ(IdrMcdaPrfselTable(chip(5), nullptr, 0, false, 1).profile0Len(), 0);
  EXPECT_FALSE(IdrMcdaPrfcfgFormat1Table(chip(3)).isPacketModeValid());
}

TEST(ChipTables, MisuseStopsWithItsText) {
  // Each EXPECT_DEATH statement runs in a child process, so the buffer stays zero in this one.
  U8 entry[24] = {};
  EXPECT_DEATH(IhbTcamActionTable(chip(3), entry, 3).actionIs(0x100000), "action <= 0xfffff'");
  // Both the value and the buffer are wrong here. The text shows that the length is checked first.
  EXPECT_DEATH(IhbTcamActionTable(chip(3), entry, 2).actionIs(0x100000), "len_ >= 3'");
  EXPECT_DEATH(IhbPinfoPmfTable(chip(4), entry, 4).getAllFields(), "len_ >= 12'");
  EXPECT_DEATH(IhbTcamActionTable(chip(5), entry, 4).parity(), "`0'");
  EXPECT_DEATH(IhbTcamActionTable::entries(chip(6)), "`0'");
  EXPECT_DEATH(IdrMcdaPrfCfg0Table::width(chip(5), 1), "variant == 0");
  EXPECT_DEATH(IhbInPortKeyGenVarTable(chip(8), entry, 12, false, 1).keyGenVar(), "variant_ == 0");
  EXPECT_DEATH(IhbL4OpsTable(chip(5)).fieldWidth(Mox::number(parity)), "`false'");
  // The field has 69 bits on chip type 3, more than getField64() could return.
  EXPECT_DEATH(IdrMcdaPrfCfg0Table(chip(3), entry, 12).getField64(Mox::number(data)), "`false'");

  // Only the meter tables look at the bits beyond the setter's type.
  EgqPpPpctTable port(chip(5), entry, 12);
  // Cut to the setter's 8-bit type, 0x105 is 5, which fits the field's 7 bits. The meter table
  // below must instead refuse 256, although its low 8 bits are 0.
  port.setField64(Mox::number(counterCompensation), 0x105);
  EXPECT_EQ(port.counterCompensation(), 5);
  EXPECT_DEATH(
      IdrMcdaPrfcfgFormat1Table(chip(5), entry, 12).setField64(Mox::number(cbsExponent), 256),
      "cbsExponent <= 0xf'");
}

TEST(ChipTables, OperationsByIdentifierNameTheirTable) {
  std::string text;
  Trace::settingIs("VornAclMetaInfo/0-8");
  // The sink holds a reference to the local text and outlives the test unless it is taken away,
  // hence the resets before the checks.
  Trace::sinkIs([&](const std::string& line) { text += line; });
  U8 entry[24] = {};
  EgqPpPpctTable(chip(5), entry, 12).setField64(Mox::number(mtu), 1500);
  IhbTcamBankCommandTable(chip(3), entry, 24).getAllFields();
  Trace::sinkIs({});
  Trace::settingIs("");
  // The chip type is printed as a raw character, so type 5 shows up as the byte 5 and not as a
  // digit.
  EXPECT_THAT(text,
              testing::HasSubstr(
                  "virtual void Hardware::EgqPpPpctTable::setField64(U32, U64) chipType: \x05"));
  EXPECT_THAT(text,
              testing::HasSubstr(
                  "Raw256 Hardware::IhbTcamBankCommandTable::getAllFields() const chipType: "));

  IhbTcamBankCommandTable command(chip(3), entry, 24);
  // 0x10200 exceeds the 9-bit field even when cut to 16 bits, where it is 0x200.
  EXPECT_DEATH(command.setField64(Mox::number(tcamCpuCmdReserved), 0x10200),
               "IhbTcamBankCommandTable::setField64: Assertion `tcamCpuCmdReserved <= 0x1ff'");
  EXPECT_DEATH(IhbTcamBankCommandTable(chip(8), entry, 24, false, 1).fieldOffset(60),
               "IhbTcamBankCommandTable::fieldOffset: Assertion `variant_ == 0'");
  EXPECT_DEATH(IhbTcamActionTable(chip(3), entry, 2).getAllFields(),
               "IhbTcamActionTable::getAllFields: Assertion `len_ >= 4'");
}

}  // namespace
}  // namespace Hardware
