#pragma once

#include "mox/Enum.h"
#include "mox/Errors.h"

/// Runs an operation whose failure would be a broken invariant.
#define ASSERT_SUCCESS(...) ASSERT_AS("sas == success()", (__VA_ARGS__) == success)

namespace Hardware::Vorn::AradAcl {

/// The result of a hardware operation.
MOX_ENUM(VornAclStatus, S32, success, failure, pending);
using enum VornAclStatus;

}  // namespace Hardware::Vorn::AradAcl
