#pragma once

#include "mox/Value.h"

namespace Hardware::Vorn::AradAcl {

/// One of a FAP's meter profiles.
struct PolicerProfileIndex : Mox::Ranged<PolicerProfileIndex, U16, 0, 1024> {
  using Ranged::Ranged;
  static constexpr U16 min = 0, max = 1023, invalid = 1024;
  static constexpr auto rangeError =
      "PolicerProfileIndex::value < PolicerProfileIndex::min or > PolicerProfileIndex::invalid not "
      "allowed";
};

/// A meter profile's rates and bursts as the chip encodes them. Policers with equal keys can share
/// a profile.
struct PolicerProfileKey {
  U32 cirRevExp = 0;
  U32 cirMant = 0;
  U32 cirExp = 0;
  U32 cbsMant = 0;
  U32 cbsExp = 0;
  U32 eirRevExp = 0;
  U32 eirMant = 0;
  U32 eirExp = 0;
  U32 ebsMant = 0;
  U32 ebsExp = 0;
  U32 maxEirMant = 0;
  U32 maxEirExp = 0;
  U32 resetEir = 0;
  MOX_FIELDS(PolicerProfileKey, cirRevExp, cirMant, cirExp, cbsMant, cbsExp, eirRevExp, eirMant,
             eirExp, ebsMant, ebsExp, maxEirMant, maxEirExp, resetEir);
};

}  // namespace Hardware::Vorn::AradAcl
