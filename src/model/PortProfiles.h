#pragma once

// The profiles by which a port selects its PMF programs. Each is a set of bits, one per feature.

#include "mox/Value.h"

namespace Hardware::Vorn::AradAcl {

struct PmfProfile : Mox::Ranged<PmfProfile, U32, 0, 7> {
  using Ranged::Ranged;
  static constexpr U32 null = 0, max = 7;
  static constexpr auto rangeError =
      "PmfProfile::value < PmfProfile::null or > PmfProfile::max not allowed";
};

struct PtcProfile : Mox::Ranged<PtcProfile, U32, 0, 7> {
  using Ranged::Ranged;
  static constexpr U32 null = 0, max = 7;
  static constexpr auto rangeError =
      "PtcProfile::value < PtcProfile::null or > PtcProfile::max not allowed";
};

}  // namespace Hardware::Vorn::AradAcl
