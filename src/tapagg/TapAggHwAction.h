#pragma once

// The action of a tap-aggregation rule, and where its parts come from.

#include "config/AclType.h"
#include "vorn/Rilk.h"

namespace PolicyMap {
class ClassMapSmCommonData;
}

namespace Hardware::Vorn::AradAcl {

class AradTapAggAclData;
class TcamHwAction;

/// The multicast group that has no members.
inline constexpr U32 nullMcastId = 0xFFFF;

/// A deny rule sends to `nullMcastId` with snoop profile 0. An `idTag` of 0 pushes no tag.
Mox::Ptr<TcamHwAction> createTapAggHwAction(U32 mcastId, U32 idTag, bool permit,
                                            Acl::AclType aclType, SnoopProfile snoopProfile,
                                            const Mox::String8& linecardName, FapType fapType);

/// Empty when the class sets none.
Mox::String8 getToolGroupName(const PolicyMap::ClassMapSmCommonData& classData);
/// 0 when the class sets none.
U32 getIdTag(const PolicyMap::ClassMapSmCommonData& classData);

/// That of the data's first port, whose binding serves all its ports, since they share the entries.
SystemPhyPortId getSysPhyPortId(const AradTapAggAclData& data);
// Without a destination, or a binding in it, these give `nullMcastId` and 0.
U32 getMcastId(const Mox::Ptr<const Rilk::Destination>& destination, const AradTapAggAclData& data);
SnoopProfile getSnoopProfile(const Mox::Ptr<const Rilk::Destination>& destination,
                             const AradTapAggAclData& data);

}  // namespace Hardware::Vorn::AradAcl
