#pragma once

#include "mox/Ptr.h"
#include "net/IntfId.h"

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;

/// Whether the back end can serve the interface: any logical one, and a port of an active FAP.
bool intfValid(Wevin::IntfId intf, const Mox::Ptr<const AradAclCommonData>& aacd);

/// Whether a policy engine can bind the interface now: `intfValid`, but for a port that the
/// configuration makes a member of a port-channel before the engines know the port. The engines
/// learn a port's membership only when it is announced to them, and until then they would bind the
/// port's own policy, which sleeps while the port is a member: at every start its entries would
/// take banks, and leave them again, before what comes after the port has asked for its own.
bool policyIntfValid(Wevin::IntfId intf, const Mox::Ptr<const AradAclCommonData>& aacd);

}  // namespace Hardware::Vorn::AradAcl
