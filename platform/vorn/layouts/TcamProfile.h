#pragma once

#include "mox/Value.h"

namespace Hardware::Vorn::AradTcam {

/// Decides which databases the chips have, and how their keys are laid out.
struct TcamProfile {
  static constexpr const char* standard = "default";
  static constexpr const char* qos = "qos";
  static constexpr const char* tcCounters = "tc-counters";

  std::string name = standard;
  /// The optional databases.
  bool vxlanRouting = false;
  bool mplsOverGre = false;
  MOX_FIELDS(TcamProfile, name, vxlanRouting, mplsOverGre);
};

}  // namespace Hardware::Vorn::AradTcam
