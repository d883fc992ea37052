#pragma once

#include "chip/cmdring/TcamGeometry.h"
#include "vorn/SchanCmd.h"

namespace Hardware::Vorn::AradAcl {

MOX_ENUM(TcamType, S32, INTERNAL_BANK, EXTERNAL_BANK);
using enum TcamType;

struct FapTcamKey {
  FapId fapId;
  TcamType tcamType = INTERNAL_BANK;
  MOX_FIELDS(FapTcamKey, fapId, tcamType);

  U32 hash() const;
};

/// One TCAM of one FAP: its geometry, and the way through the shadow's bank images to the chip.
class FapTcam : public Mox::PtrInterface {
 public:
  struct Geometry {
    U8 numLargeBanks;
    U16 largeBankSize;
    U8 numSmallBanks;
    U16 smallBankSize;
    U8 numActionBits;
  };

  explicit FapTcam(const FapTcamKey& key, const Geometry& geometry = {})
      : key_(key), geometry_(geometry) {}

  MOX_CONST(FapTcamKey, key);

  U8 numLargeBanks() const { return geometry_.numLargeBanks; }
  U8 numSmallBanks() const { return geometry_.numSmallBanks; }
  U8 numBanks() const { return numLargeBanks() + numSmallBanks(); }
  U16 largeBankSize() const { return geometry_.largeBankSize; }
  U16 smallBankSize() const { return geometry_.smallBankSize; }
  U16 bankSize(U8 bank) const { return bank < numLargeBanks() ? largeBankSize() : smallBankSize(); }
  U8 numActionBits() const { return geometry_.numActionBits; }

  // The images. Keys are addressed and counted in rows; `bankNo` of an action is an action bank.

  /// For large banks only.
  void shadowTcamEntryIs(U8 bankNo, U16 row, const U8* rows, U16 nofEntries);
  /// A small action bank takes only the first of the actions.
  void shadowTcamActionIs(U8 bankNo, U16 offset, const TcamActionEntry* actions, U16 nofEntries);
  const U8* shadowTcamEntryPtr(U8 bankNo, U16 row) const;
  const TcamActionEntry* shadowTcamActionPtr(U8 bankNo, U16 offset) const;

  // These append to `cmds` the records that copy a range from the bus address `dmaAddr`.

  /// The rows of keys that one record copies at most.
  static constexpr U16 maxRowsPerRecord = 2048;

  /// `offset` is an entry, but `nofEntries` counts rows.
  void writeToHwTcamEntry(const Mox::Ptr<SchanAccel::SchanCmds>& cmds,
                          const Mox::Ptr<Mox::PtrInterface>& callbackInfo, U32 dmaAddr, U8 bank,
                          U16 offset, U16 nofEntries) const;
  void writeToHwTcamAction(const Mox::Ptr<SchanAccel::SchanCmds>& cmds,
                           const Mox::Ptr<Mox::PtrInterface>& callbackInfo, U32 dmaAddr, U8 bank,
                           U16 offset, U16 nofEntries, bool lastSetOfEntries, bool valid) const;

 private:
  Geometry geometry_;
};

struct AradInternalTcam : FapTcam {
  explicit AradInternalTcam(const FapTcamKey& key)
      : FapTcam(key, {.numLargeBanks = firstSmallBank,
                      .largeBankSize = aradLargeBankEntries,
                      .numSmallBanks = 2,
                      .smallBankSize = smallBankEntries,
                      .numActionBits = aradActionBits}) {}
};

struct JerichoInternalTcam : FapTcam {
  explicit JerichoInternalTcam(const FapTcamKey& key)
      : FapTcam(key, {.numLargeBanks = firstSmallBank,
                      .largeBankSize = jerichoLargeBankEntries,
                      .numSmallBanks = 4,
                      .smallBankSize = smallBankEntries,
                      .numActionBits = jerichoActionBits}) {}
};

struct QumranAxInternalTcam : FapTcam {
  explicit QumranAxInternalTcam(const FapTcamKey& key)
      : FapTcam(key, {.numLargeBanks = firstSmallBank,
                      .largeBankSize = aradLargeBankEntries,
                      .numSmallBanks = 4,
                      .smallBankSize = smallBankEntries,
                      .numActionBits = jerichoActionBits}) {}
};

/// The external TCAM. All its banks have one size.
struct Nl12kTcam : FapTcam {
  static constexpr U16 bankEntries = 16384;

  explicit Nl12kTcam(const FapTcamKey& key)
      : FapTcam(key, {.numLargeBanks = 32,
                      .largeBankSize = bankEntries,
                      .numSmallBanks = 0,
                      .smallBankSize = bankEntries,
                      .numActionBits = 64}) {}
};

}  // namespace Hardware::Vorn::AradAcl
