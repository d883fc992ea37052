/*
 * Turns a rule's class actions and its tool group's destination into the action that its TCAM
 * entries carry. The class gives a group name and a tag, while the destination gives a multicast
 * id and a snoop profile, looked up by the port of the copy concerned. createTapAggHwAction then
 * packs these values, already resolved by the caller, into hardware fields. Nothing is kept
 * between calls, so a changed destination takes effect only when the caller builds the action
 * again.
 */
#include "tapagg/TapAggHwAction.h"

#include "common/AradAclCommonData.h"
#include "compile/TcamHwAction.h"
#include "engines/PolicyMapData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "tapagg/AradTapAggAclData.h"
#include "trace/Trace.h"
#include "vorn/AradIvecIndex.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAclTapAgg");

namespace Hardware::Vorn::AradAcl {
namespace {

using AradTcam::TcamAction;
using enum AradTcam::Database;

constexpr U32 snoopStrength = 3;
/// The snoop code of profile 0.
constexpr U32 firstSnoopCode = 136;
constexpr U8 pushIdTagProfile = 5;
constexpr U8 untaggedFormat = 0;

// A class without the action yields a default value, so callers need no check of their own.
PolicyMap::ActionValue actionOf(const PolicyMap::ClassMapSmCommonData& classData,
                                PolicyMap::ActionType type) {
  const auto found = classData.actions.find(type);
  return found == classData.actions.end() ? PolicyMap::ActionValue() : found->second;
}

// Tells which of a binding's two sets of ids applies. A database outside tap aggregation fails the
// assertion.
bool underMpls(const AradTapAggAclData& data) {
  const AradTcam::Database db = data.dbType();
  if (db == dbIpMplsTapAgg || db == dbIp6MplsTapAgg) return true;
  ASSERT_AS("Invalid db type", db == dbIpTapAgg || db == dbIp6TapAgg || db == dbMacTapAgg);
  return false;
}

}  // namespace

// The database follows from the ACL type alone; MPLS shows only in the ids passed in.
Mox::Ptr<TcamHwAction> createTapAggHwAction(U32 mcastId, U32 idTag, bool permit,
                                            Acl::AclType aclType, SnoopProfile snoopProfile,
                                            const Mox::String8& linecardName, FapType fapType) {
  TRACE(8, ", ", linecardName, ", ", fapType);
  auto action = Mox::make<TcamHwAction>(aclType == Acl::ip     ? dbIpTapAgg
                                        : aclType == Acl::ipv6 ? dbIp6TapAgg
                                                               : dbMacTapAgg);
  // A deny rule goes to the null group, whatever id the caller resolved.
  const DestinationId group{permit ? mcastId : nullMcastId, DestinationType::mcg};
  action->fieldIs(TcamAction::destination, group.encodedDestId(fapType));
  // With tag 0 neither VLAN field is written.
  if (idTag) {
    AradIvecIndex command;
    command.setProfileAndFormat(pushIdTagProfile, untaggedFormat);
    action->fieldIs(TcamAction::vlanEditVid, idTag);
    action->fieldIs(TcamAction::vlanEditCommand, command.index);
  }
  action->fieldIs(TcamAction::snoopStrength, snoopStrength);
  // A permit with profile 2 gives 138; a deny gives 136 whatever its profile.
  action->fieldIs(TcamAction::snoop, firstSnoopCode + (permit ? snoopProfile : 0));
  return action;
}

Mox::String8 getToolGroupName(const PolicyMap::ClassMapSmCommonData& classData) {
  return actionOf(classData, PolicyMap::ActionType::setAggregationGroup).name;
}

U32 getIdTag(const PolicyMap::ClassMapSmCommonData& classData) {
  return actionOf(classData, PolicyMap::ActionType::setIdentityTag).number;
}

// The first port on the copy's only FAP stands for the whole copy. Without ports the result is the
// null id.
SystemPhyPortId getSysPhyPortId(const AradTapAggAclData& data) {
  ASSERT(data.fapInfos() == 1);
  const auto port = data.fapInfo().begin()->value->intfInfo().begin();
  if (!port) return nullSystemPhyPortId;
  return data.aacd()->hwVornStatus()->systemPhyPortId(port->value->intf());
}

U32 getMcastId(const Mox::Ptr<const Rilk::Destination>& destination,
               const AradTapAggAclData& data) {
  if (!destination) return nullMcastId;
  const Rilk::PortBinding* binding = destination->portBinding().find(getSysPhyPortId(data));
  if (!binding) return nullMcastId;
  // Checked for MPLS copies too, although they take the other id.
  ASSERT(binding->destination.idType == DestinationType::mcg);
  return underMpls(data) ? binding->mplsMcastId : binding->destination.destination.value();
}

// Falls back to profile 0 where getMcastId falls back to the null id: no destination, or no
// binding for the port.
SnoopProfile getSnoopProfile(const Mox::Ptr<const Rilk::Destination>& destination,
                             const AradTapAggAclData& data) {
  if (!destination) return 0;
  const SystemPhyPortId sysPhyPortId = getSysPhyPortId(data);
  const Rilk::PortBinding* binding = destination->portBinding().find(sysPhyPortId);
  if (!binding) return 0;
  const SnoopProfile profile = underMpls(data) ? binding->mplsSnoopProfile : binding->snoopProfile;
  TRACE(6, " resolved snoopProfile: portBinding[ sysPhyPortId = ", sysPhyPortId, " ]: ", profile);
  return profile;
}

}  // namespace Hardware::Vorn::AradAcl
