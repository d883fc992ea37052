#pragma once

#include "vorn/Ids.h"

namespace Hardware::Vorn::AradAcl {

/// Reaches the in-port key-generation variable and the PMF profile of port `index` in a table
/// image. On Arad they lie in two images, after Arad in the same one. A write changes no other
/// field.
struct IpkgvPmf {
  FapType fapType = FapType::unknown;
  U32 index = 0;
  MOX_FIELDS(IpkgvPmf, fapType, index);

  U64 ipkgv(const U8* image) const;
  void ipkgvIs(U8* image, U64 value) const;
  U8 pmfProfile(const U8* image) const;
  void pmfProfileIs(U8* image, U8 profile) const;

  /// The bytes of one entry of the image that holds the profiles.
  U32 pmfTableWidth() const;
};

}  // namespace Hardware::Vorn::AradAcl
