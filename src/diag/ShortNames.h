#pragma once

#include "vorn/Tcam.h"

namespace Hardware::Vorn::AradAcl {

/// The heading of a qualifier's column in a TCAM dump; empty when it has none.
std::string_view shortName(AradTcam::TcamQualifier qualifier);

/// What every heading stands for, one to a line.
std::string tcamLegend();

}  // namespace Hardware::Vorn::AradAcl
