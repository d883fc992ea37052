#pragma once

#include "mox/Types.h"

namespace Hardware::Vorn {

/// Names one of the chip's 64 ingress VLAN-edit commands.
struct AradIvecIndex {
  static constexpr U8 invalid = 0x40;

  U8 index = invalid;

  /// The command that an edit profile applies to packets of a tag format. Both take 3 bits.
  void setProfileAndFormat(U8 iveProfile, U8 vlanTagFormat) {
    index = static_cast<U8>(iveProfile << 3 | vlanTagFormat);
  }
};

}  // namespace Hardware::Vorn
