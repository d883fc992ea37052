// The egress port entry as the command records build it, bit by bit on each chip type.

#include <gmock/gmock.h>

#include "chip/cmdring/PortCmds.h"
#include "chip/tables/Tables.h"
#include "model/Mappings.h"

namespace Hardware::Vorn::AradAcl {
namespace {

using Entry = std::array<U32, 3>;

constexpr ChipType chip(int number) { return static_cast<ChipType>(number); }

// Bits 14-27 the MTU, 28-59 the PMF data, 61 and 62 the multicast and unicast same-interface
// filters, 63-65 counter profile 4, 66-72 the counter compensation, and 73 the TM counter pointer
// where the chip type has one and sets it.
TEST(PortEntry, EachChipTypeGetsItsOwnBits) {
  const struct {
    int chipType;
    bool multicastFilter;
    bool unicastFilter;
    Entry expected;
  } cases[] = {
      {3, true, false, {0xF1770000, 0x289ABCDE, 0x1FA}},
      {4, false, true, {0xF1770000, 0x489ABCDE, 0x1FA}},
      {5, true, false, {0xF1770000, 0x289ABCDE, 0x3FA}},
      {7, true, true, {0xF1770000, 0x689ABCDE, 0x1FA}},  // Has the bit, but leaves it.
      {8, false, false, {0xF1770000, 0x089ABCDE, 0x3FA}},
      {9, true, false, {0xF1770000, 0x289ABCDE, 0x3FA}},
      {10, false, true, {0xF1770000, 0x489ABCDE, 0x3FA}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Mox::concat("chip type ", c.chipType));
    Entry entry{};
    doProgramEgqPpPpct(entry.data(), chip(c.chipType), 1500, 0x89ABCDEF, c.multicastFilter,
                       c.unicastFilter, -2);
    EXPECT_EQ(entry, c.expected);
  }
}

TEST(PortEntry, TheFieldsOfSomeChipTypesExistOnlyThere) {
  for (int chipType : {3, 4, 5, 7, 8, 9, 10}) {
    SCOPED_TRACE(Mox::concat("chip type ", chipType));
    const bool arad = chipType <= 4;
    Entry entry{};
    EgqPpPpctTable port(chip(chipType), reinterpret_cast<U8*>(entry.data()), sizeof entry);
    EXPECT_EQ(port.enableSameInterfaceFiltersPortsLen(), arad ? 1 : 0);
    EXPECT_EQ(port.enableTmCounterPtrLen(), arad ? 0 : 1);
    EXPECT_EQ(port.isEnableTmCounterPtrValid(), !arad);
    if (arad) {
      port.enableSameInterfaceFiltersPortsIs(1);
      EXPECT_EQ(entry, (Entry{0, 0x20000000, 0}));
      EXPECT_EQ(port.enableMulticastSameInterfaceFilters(), 1);
      EXPECT_DEATH(port.enableTmCounterPtrIs(1), "`0'");
    } else {
      port.enableTmCounterPtrIs(1);
      EXPECT_EQ(entry, (Entry{0, 0, 0x200}));
      EXPECT_DEATH(port.enableSameInterfaceFiltersPortsIs(1), "`0'");
    }
  }
}

// Until the source-port filter has looked at a port, its entry keeps both same-interface filters.
TEST(PortEntry, ANewMappingFiltersItsOwnPort) {
  const IntfMapping mapping(Wevin::IntfId("Ethernet1"), 0, 5, 5, false);
  EXPECT_TRUE(mapping.sameIntfFilterPorts());
  EXPECT_TRUE(mapping.unicastSameIntfFilter());
  Entry entry{};
  doProgramEgqPpPpct(entry.data(), ChipType::jericho, mapping.outPortKeyGenVar().mtu,
                     static_cast<U32>(mapping.outPortKeyGenVar().value),
                     mapping.sameIntfFilterPorts(), mapping.unicastSameIntfFilter(), 0);
  EXPECT_EQ(entry[1] >> 29 & 3, 3u);
}

}  // namespace
}  // namespace Hardware::Vorn::AradAcl
