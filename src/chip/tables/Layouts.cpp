// The hardware interface: every number here is the chip's own.

#include "chip/tables/TableLayout.h"
#include "chip/tables/Tables.h"

namespace Hardware::Layouts {
namespace {

using enum ChipField;
using Memory = TableLayout::Memory;
using Field = TableLayout::Field;

// Each number is one bit of a U32, so it must stay below 32. The braces list single types and not
// ranges: {5, 7} sets bits 5 and 7 and leaves out 6.
constexpr ChipTypes firstArad{3}, laterArad{4}, jericho{5, 7}, qumranAx{8, 9}, laterJericho{10};
constexpr ChipTypes arad = firstArad | laterArad;
constexpr ChipTypes afterArad = jericho | qumranAx | laterJericho;
// A row marked with this set must hold for types 3, 4, 5, 7, 8, 9 and 10 alike. Where one chip
// type differs, the row has to be split by the narrower sets above.
constexpr ChipTypes all = arad | afterArad;

// Limits a row to variant 0. The default run would be 0 to 255, which would also take in the small
// banks, whose rows begin at variant 24 and have a stride of their own: four banks on Arad, eight
// on the later chips.
constexpr TableLayout::Variants largeBanks{0, 0};

// A memory is: chips, entries, width, base address, block[, cores, array elements, variants].
// A field is: identifier, chips, bit offset, bit width.

constexpr Memory tcamActionMemories[] = {
    {arad, 1024, 1, 0x01810000, 0x35, 1, 24, largeBanks},
    {jericho, 2048, 1, 0x1a100000, 0x3f, 1, 24, largeBanks},
    {qumranAx, 1024, 1, 0x1a100000, 0x3f, 1, 24, largeBanks},
    {laterJericho, 2048, 1, 0x1a100000, 0x46, 1, 24, largeBanks},
    {arad, 128, 1, 0x01990000, 0x35, 1, 1, {24, 27, 0x10000}},
    {jericho | qumranAx, 128, 1, 0x1b900c00, 0x3f, 1, 1, {24, 31, 0x80}},
    {laterJericho, 128, 1, 0x1b900c00, 0x46, 1, 1, {24, 31, 0x80}},
};
// Arad uses 21 bits of the word, the last of them parity. The later chips widen the action to 24
// bits and have no parity row, so a parity access has a place on Arad only.
constexpr Field tcamActionFields[] = {
    {action, arad, 0, 20},
    {action, afterArad, 0, 24},
    {parity, arad, 20, 1},
};

// Eight hit bits share an entry, so each row has an eighth of the entries of its action row: 1024
// / 8 = 128, 2048 / 8 = 256 and 128 / 8 = 16. The two lists must change together. After Arad the
// stride shrinks likewise, from 0x80 to 0x10.
constexpr Memory tcamActionHitMemories[] = {
    {arad, 128, 1, 0x01ad0000, 0x35, 1, 24, largeBanks},
    {jericho, 256, 1, 0x1d300000, 0x3f, 1, 24, largeBanks},
    {qumranAx, 128, 1, 0x1d300000, 0x3f, 1, 24, largeBanks},
    {laterJericho, 256, 1, 0x1d300000, 0x46, 1, 24, largeBanks},
    {arad, 16, 1, 0x01c50000, 0x35, 1, 1, {24, 27, 0x10000}},
    {jericho | qumranAx, 16, 1, 0x1eb00180, 0x3f, 1, 1, {24, 31, 0x10}},
    {laterJericho, 16, 1, 0x1eb00180, 0x46, 1, 1, {24, 31, 0x10}},
};
constexpr Field tcamActionHitFields[] = {{hit, all, 0, 8}};

// Six words are 192 bits. Arad fills 178 of them (169 + 9) and the later chips 180 (170 + 10),
// because their write command has two bits and pushes each later field up by one.
constexpr Memory tcamBankCommandMemories[] = {
    {arad, 26880, 6, 0x01800000, 0x35},
    {jericho, 65536, 6, 0x1a000000, 0x3f},
    {qumranAx, 32768, 6, 0x1a000000, 0x3f},
    {laterJericho, 65536, 6, 0x1a000000, 0x46},
};
// clang-format off
constexpr Field tcamBankCommandFields[] = {
    {tcamCpuCmdWr,       arad, 0, 1},    {tcamCpuCmdWr,       afterArad, 0, 2},
    {tcamCpuCmdRd,       arad, 1, 1},    {tcamCpuCmdRd,       afterArad, 2, 1},
    {tcamCpuCmdCmp,      arad, 2, 1},    {tcamCpuCmdCmp,      afterArad, 3, 1},
    {tcamCpuCmdDi,       arad, 3, 164},  {tcamCpuCmdDi,       afterArad, 4, 164},
    {tcamCpuCmdValid,    arad, 167, 2},  {tcamCpuCmdValid,    afterArad, 168, 2},
    {tcamCpuCmdReserved, arad, 169, 9},  {tcamCpuCmdReserved, afterArad, 170, 10},
};
// clang-format on

constexpr Memory egressPortMemories[] = {
    {arad, 256, 3, 0x00230000, 0x02},
    {jericho, 256, 3, 0x00160000, 0x2e, 2},
    {qumranAx, 256, 3, 0x006c0000, 0x2e},
    {laterJericho, 256, 3, 0x00160000, 0x32, 2},
};
// Bit 73 is where the chips part: parity begins there on Arad, but one bit higher on the later
// chips, which put a counter flag in its place. `pmfData` crosses a word boundary, with 4 bits in
// word 0 and 28 in word 1. On Arad the two names of bit 61 overwrite each other.
constexpr Field egressPortFields[] = {
    {pvlanPortType, all, 0, 2},
    {unknownBcDaActionFilter, all, 2, 1},
    {unknownMcDaActionFilter, all, 3, 1},
    {unknownUcDaActionFilter, all, 4, 1},
    {acceptableFrameTypeProfile, all, 5, 2},
    {egressVsiFilteringEnable, all, 7, 1},
    {disableFiltering, all, 8, 1},
    {portIsPbp, all, 9, 1},
    {pmfProfile, all, 10, 3},
    {orientation, all, 13, 1},
    {mtu, all, 14, 14},
    {pmfData, all, 28, 32},
    {reserved, all, 60, 1},
    {enableMulticastSameInterfaceFilters, all, 61, 1},
    {enableSameInterfaceFiltersPorts, arad, 61, 1},  // Another name of the same bit.
    {enableUnicastSameInterfaceFilter, all, 62, 1},
    {counterProfile, all, 63, 3},
    {counterCompensation, all, 66, 7},
    {enableTmCounterPtr, afterArad, 73, 1},
    {parity, arad, 73, 3},
    {parity, afterArad, 74, 3},
};

// After Arad these rows equal those of `pinfoPmfMemories`, address and block included, so a write
// through either table replaces the whole entry that both describe. On Arad the two lie at
// different addresses.
constexpr Memory inPortKeyGenVarMemories[] = {
    {arad, 256, 3, 0x00330000, 0x35},
    {jericho, 256, 3, 0x00100000, 0x3c, 2},
    {qumranAx, 256, 3, 0x00100000, 0x3c},
    {laterJericho, 256, 3, 0x00100000, 0x40, 2},
};
// The qualifier tells the field from the table layout of the same name in the enclosing namespace.
// On Arad the variable fills bits 0 to 63 alone. Later it starts at bit 3, behind the profile,
// under the identifier `keyGenVar`.
constexpr Field inPortKeyGenVarFields[] = {
    {ChipField::inPortKeyGenVar, arad, 0, 64},  {parity, arad, 64, 2},
    {programSelectionProfile, afterArad, 0, 3}, {keyGenVar, afterArad, 3, 64},
    {mappedPpPort, afterArad, 67, 9},           {parity, afterArad, 76, 3},
};

// With two cores, core 0 is block 0x3c and core 1 is 0x3d on Jericho, 0x40 and 0x41 on the later
// type.
constexpr Memory pinfoPmfMemories[] = {
    {arad, 256, 1, 0x00300000, 0x35},
    {jericho, 256, 3, 0x00100000, 0x3c, 2},
    {qumranAx, 256, 3, 0x00100000, 0x3c},
    {laterJericho, 256, 3, 0x00100000, 0x40, 2},
};
// Bit 3 is parity on Arad, but the lowest bit of the key-generation variable afterwards. The rows
// after Arad must stay equal to those of `inPortKeyGenVarFields`, since the memory is the same.
constexpr Field pinfoPmfFields[] = {
    {programSelectionProfile, all, 0, 3}, {parity, arad, 3, 1},       {keyGenVar, afterArad, 3, 64},
    {mappedPpPort, afterArad, 67, 9},     {parity, afterArad, 76, 3},
};

constexpr Memory ptcInfoPmfMemories[] = {
    {arad, 256, 1, 0x00310000, 0x35},
    {jericho, 256, 1, 0x00110000, 0x3c, 2},
    {qumranAx, 256, 1, 0x00110000, 0x3c},
    {laterJericho, 256, 1, 0x00110000, 0x40, 2},
};
constexpr Field ptcInfoPmfFields[] = {
    {programSelectionProfile, all, 0, 3},
    {parity, all, 3, 1},
};

// Jericho's base differs from that of the other two later types, so its row cannot be merged with
// theirs.
constexpr Memory l4OpsMemories[] = {
    {arad, 24, 2, 0x00370000, 0x35},
    {jericho, 24, 2, 0x00160000, 0x3c, 2},
    {qumranAx, 24, 2, 0x00170000, 0x3c},
    {laterJericho, 24, 2, 0x00170000, 0x40, 2},
};
// Four 16-bit bounds fill both words exactly, which leaves no room for parity.
constexpr Field l4OpsFields[] = {
    {sourcePortMin, all, 0, 16},
    {sourcePortMax, all, 16, 16},
    {destinationPortMin, all, 32, 16},
    {destinationPortMax, all, 48, 16},
};

// The number of entries bounds the VSI that can be addressed: up to 4095 on Arad, 16383 on Qumran
// AX and 32767 on the Jericho types.
constexpr Memory vsiLowCfg2Memories[] = {
    {arad, 4096, 1, 0x02010000, 0x34},
    {jericho, 32768, 1, 0x06010000, 0x3a, 2},
    {qumranAx, 16384, 1, 0x06010000, 0x3a},
    {laterJericho, 32768, 1, 0x06010000, 0x3e, 2},
};
constexpr Field vsiLowCfg2Fields[] = {
    {profile, all, 0, 4},
    {fidClass, all, 4, 3},
    {daNotFoundDestination, all, 7, 19},
    {parity, all, 26, 1},
};

// On Arad this is the same memory as `meterProfileRawMemories`; on the later chips the two have
// separate addresses.
constexpr Memory meterProfileFormat1Memories[] = {
    {arad, 1024, 3, 0x240000, 0x32},
    {jericho | laterJericho, 1024, 3, 0x230000, 0x03, 2},
    {qumranAx, 1024, 3, 0x230000, 0x04},
};
// Bit 63 is the packet mode, except on the first Arad type, where it is the lowest of six reserved
// bits. Either way the reserved bits end at 68, so the fields from bit 69 on keep their place.
constexpr Field meterProfileFormat1Fields[] = {
    {colorAware, all, 0, 1},
    {couplingFlag, all, 1, 1},
    {sharingFlag, all, 2, 1},
    {resetCir, all, 3, 1},
    {resetEir, all, 4, 1},
    {cbsMant64, all, 5, 6},
    {cbsExponent, all, 11, 4},
    {ebsMant64, all, 15, 6},
    {ebsExponent, all, 21, 4},
    {cirMant, all, 25, 7},
    {eirMant, all, 32, 7},
    {cirMantExp, all, 39, 3},
    {eirMantExp, all, 42, 3},
    {maxEirMant, all, 45, 7},
    {maxEirMantExp, all, 52, 3},
    {cirRevExp2, all, 55, 4},
    {eirRevExp2, all, 59, 4},
    {packetMode, laterArad | afterArad, 63, 1},
    {reserved, firstArad, 63, 6},
    {reserved, laterArad | afterArad, 64, 5},
    {parity, arad, 69, 3},
    {mtrProfileMapTo3, afterArad, 69, 3},
    {mtrProfileMapTo4, afterArad, 72, 4},
};

constexpr Memory meterProfileRawMemories[] = {
    {arad, 1024, 3, 0x240000, 0x32},
    {jericho | laterJericho, 1024, 3, 0x220000, 0x03, 2},
    {qumranAx, 1024, 3, 0x220000, 0x04},
};
// The widths follow the detailed format: 69 bits come before Arad's parity, and 76 is the end of
// the last later field (72 + 4).
constexpr Field meterProfileRawFields[] = {
    {data, arad, 0, 69},
    {data, afterArad, 0, 76},
    {parity, arad, 69, 3},
};

// Arad splits into two array elements of 4096 entries what the later chips hold as one run of
// 8192.
constexpr Memory meterProfileSelectionMemories[] = {
    {arad, 4096, 2, 0x200000, 0x32, 1, 2},
    {jericho | laterJericho, 8192, 2, 0x200000, 0x03, 2},
    {qumranAx, 8192, 2, 0x200000, 0x04},
};
// Ten bits can name each of the 1024 profiles. Meter 4099, for example, is field 3 of entry 1024,
// at bit offset 30.
constexpr Field meterProfileSelectionFields[] = {
    {profile0, all, 0, 10},  {profile1, all, 10, 10},     {profile2, all, 20, 10},
    {profile3, all, 30, 10}, {globalSharing, all, 40, 1}, {parity, arad, 41, 2},
};

// Gives the meter tables their shared settings, so that a value too wide for a field's setter is
// refused, where the default would drop the extra bits. The spans only point at the arrays, which
// must therefore have static storage.
constexpr TableLayout meterTable(std::span<const Memory> memories, std::span<const Field> fields) {
  return {memories, fields, afterArad, TableLayout::ExcessBits::refused};
}

}  // namespace

// A namespace-scope constexpr object is local to its source file unless it was declared extern
// before. The declarations in Tables.h give these their external linkage, so a new layout must be
// named there too.
constexpr TableLayout tcamAction{tcamActionMemories, tcamActionFields};
constexpr TableLayout tcamActionHit{tcamActionHitMemories, tcamActionHitFields};
constexpr TableLayout tcamBankCommand{tcamBankCommandMemories, tcamBankCommandFields, afterArad};
constexpr TableLayout egressPort{egressPortMemories, egressPortFields};
constexpr TableLayout inPortKeyGenVar{inPortKeyGenVarMemories, inPortKeyGenVarFields, afterArad};
constexpr TableLayout pinfoPmf{pinfoPmfMemories, pinfoPmfFields};
constexpr TableLayout ptcInfoPmf{ptcInfoPmfMemories, ptcInfoPmfFields};
constexpr TableLayout l4Ops{l4OpsMemories, l4OpsFields};
constexpr TableLayout vsiLowCfg2{vsiLowCfg2Memories, vsiLowCfg2Fields};
constexpr TableLayout meterProfileFormat1 =
    meterTable(meterProfileFormat1Memories, meterProfileFormat1Fields);
constexpr TableLayout meterProfileRaw = meterTable(meterProfileRawMemories, meterProfileRawFields);
constexpr TableLayout meterProfileSelection =
    meterTable(meterProfileSelectionMemories, meterProfileSelectionFields);

}  // namespace Hardware::Layouts
