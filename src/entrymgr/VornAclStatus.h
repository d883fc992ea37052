#pragma once

#include "mox/Enum.h"

namespace Hardware::Vorn::AradAcl {

/// The result of a hardware operation.
MOX_ENUM(VornAclStatus, S32, success, failure, pending);
using enum VornAclStatus;

}  // namespace Hardware::Vorn::AradAcl
