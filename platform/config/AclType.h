/*
 * Fixes the numbers for an ACL's address family and traffic direction.
 */
#pragma once

#include "mox/Enum.h"

namespace Acl {

MOX_ENUM(AclType, S32, ip = 0, ipv6 = 1, mac = 2);
using enum AclType;

MOX_ENUM(AclDirection, S32, in = 0, out = 1);

}  // namespace Acl
