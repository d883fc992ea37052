#pragma once

#include "mox/Ptr.h"
#include "net/IntfId.h"

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;

/// Whether the back end can serve the interface: any logical one, and a port of an active FAP.
bool intfValid(Wevin::IntfId intf, const Mox::Ptr<const AradAclCommonData>& aacd);

}  // namespace Hardware::Vorn::AradAcl
