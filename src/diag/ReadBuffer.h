#pragma once

#include "shadow/HwShadowFormat.h"

namespace Hardware::Vorn::AradAcl {

/// The DMA buffer that a dump is read into and formatted from. Every table has the entry format of
/// the chip; a TCAM row has that of the chip's reply to a read.
struct ReadBuffer {
  static constexpr U32 bankEntries = ShadowFormat::largeBankEntries;
  static constexpr U32 hitsPerWord = 8;
  /// The most ports that a table dump shows, but for the detailed one of the PMF profiles.
  static constexpr U32 pkgvMaxEntries = 128;
  static constexpr U32 policerIndexesPerCmd = 2048;

  /// Two valid bits, and then the 164 data bits.
  using Row = std::array<U32, tcamRowBytes / sizeof(U32)>;
  struct TcamEntry {
    Row value;
    Row mask;
  };

  union {
    TcamEntry tcam[bankEntries];
    PolicerProfileMap policerIndex[policerIndexesPerCmd];
  };
  TcamActionEntry action[actionBanksPerBank][bankEntries];
  U32 hitWord[actionBanksPerBank][bankEntries / hitsPerWord];
  /// On Jericho these are also the PMF profiles.
  PortTableEntry ipkgv[pkgvMaxEntries];
  PortTableEntry opkgv[pkgvMaxEntries];
  U32 l4Ops[ShadowFormat::l4OpsRows][2];
  /// Where Arad's PMF profiles start. They run on into the next table.
  U32 pmfProfile[48];
  U32 vsi[ShadowFormat::vlans];
  PolicerProfileShadow policerProfile[ShadowFormat::meterProfiles];
  U8 unused[320];

  bool hit(U32 half, U32 offset) const {
    return hitWord[half][offset / hitsPerWord] >> offset % hitsPerWord & 1;
  }
};

static_assert(sizeof(ReadBuffer) == 149184);
static_assert(offsetof(ReadBuffer, action) == 0x18000);
static_assert(offsetof(ReadBuffer, hitWord) == 0x1C000);
static_assert(offsetof(ReadBuffer, ipkgv) == 116736);
static_assert(offsetof(ReadBuffer, l4Ops) == 119808);
static_assert(offsetof(ReadBuffer, vsi) == 120192);
static_assert(offsetof(ReadBuffer, policerProfile) == 136576);

}  // namespace Hardware::Vorn::AradAcl
