#pragma once

// How TCAM banks, lines and actions are numbered.

#include "vorn/ChipType.h"
#include "vorn/Tcam.h"

namespace Hardware::Vorn::AradAcl {

/// One action word.
using TcamActionEntry = U32;

/// Internal banks from this one on are the small ones.
inline constexpr U8 firstSmallBank = AradTcam::Constants::numLargeTcamBanks;
inline constexpr U16 smallBankEntries = 128;
/// Also on QumranAx.
inline constexpr U16 aradLargeBankEntries = 1024;
inline constexpr U16 jerichoLargeBankEntries = 2048;

/// The bits of one action word of the internal TCAM. QumranAx has Jericho's.
inline constexpr U8 aradActionBits = 20;
inline constexpr U8 jerichoActionBits = 24;

/// Bank b has the action banks 2b and 2b + 1.
inline constexpr U8 actionBanksPerBank = 2;
inline constexpr U8 firstSmallActionBank = firstSmallBank * actionBanksPerBank;

/// An entry is a value row and then a mask row, each a line command.
inline constexpr U32 rowsPerTcamEntry = 2;
inline constexpr U32 tcamRowBytes = 24;
/// The key bytes that one line carries.
inline constexpr U16 tcamLineKeyBytes = 20;

/// The value line of an entry in the bank command table. Small banks are spaced like large ones.
U32 tcamLine(ChipType chipType, U8 bank, U32 offset);

/// How the action and hit tables address an action bank.
struct ActionBankAddress {
  explicit ActionBankAddress(U8 bank)
      : variant(bank >= firstSmallActionBank ? bank : 0),
        arrayIndex(bank >= firstSmallActionBank ? 0 : bank) {}

  U8 variant;
  U16 arrayIndex;
};

}  // namespace Hardware::Vorn::AradAcl
