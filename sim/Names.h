#pragma once

// The chip library's names that the whole simulation uses.

#include "vorn/Fapmask.h"
#include "vorn/Tcam.h"

namespace Sim {

namespace Vorn = Hardware::Vorn;
namespace AradTcam = Hardware::Vorn::AradTcam;

using AradTcam::Database;
using AradTcam::TcamAction;
using AradTcam::TcamQualifier;
using SchanAccel::Fapmask;
using Vorn::FapId;
using Vorn::FapPortId;
using Vorn::FapType;

}  // namespace Sim
