#pragma once

#include "net/IntfId.h"

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;

/// Blocks an interface on its chips, or takes one of its blocks back: while it is blocked it drops
/// every packet that comes in by it. Blocks are counted, so that each feature takes back its own.
/// A routed port is blocked on its internal VLAN too. What is routed out of a VLAN interface or a
/// sub-interface goes on (`AclHelper::blockIntf` drops that too, for its egress ACL).
void blockIntf(AradAclCommonData& aacd, Wevin::IntfId intf, bool block);

}  // namespace Hardware::Vorn::AradAcl
