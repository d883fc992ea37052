#pragma once

#include "entrymgr/VornAclStatus.h"
#include "model/Mappings.h"
#include "mox/Mox.h"

namespace Hardware::Vorn::AradAcl {

class AradAclData;
class FapInfo;
class Reply;
class Request;

/// Throws a range error unless the number is a port or the null port.
inline FapPortId checkedFapPortId(U32 number) {
  if (number > nullFapPortId) {
    Mox::throwRangeException("FapPortId::value < FapPortId::min or > FapPortId::null not allowed");
  }
  return number;
}

/// One ACL on one port. The port selects the ACL by a field of its key-generation variable, or by a
/// policy id that the tunnel agent applies.
class IntfInfo : public Mox::PtrInterface {
 public:
  IntfInfo(FapPortId fapPortId, Mox::Ptr<FapInfo> fap, Mox::Ptr<AradAclData> aad);
  void reinstantiate(const Mox::Ptr<FapInfo>& fap, const Mox::Ptr<AradAclData>& aad);

  MOX_CONST(FapPortId, fapPortId);
  MOX_CONST(Mox::Ptr<FapInfo>, fap);
  MOX_CONST(Mox::Ptr<AradAclData>, aad);
  MOX_ATTRIBUTE(Wevin::IntfId, intf);
  /// Through which the ACL reaches the port: the port itself, its port-channel, sub-interfaces.
  MOX_VALUES(Wevin::IntfId, bool, logicalIntf);
  MOX_ATTRIBUTE(Mox::Ptr<Request>, req);
  MOX_ATTRIBUTE(Mox::Ptr<Reply>, rep);
  MOX_ATTRIBUTE(bool, restoringFromHwShadow);
  /// Of the port, or of its port-channel.
  MOX_ATTRIBUTE(Bridging::VlanIdOrNone, internalVlanId);

  /// A port whose entries are not installed is one that its FAP's readiness looks at.
  EntriesState state() const { return state_; }
  void stateIs(EntriesState state);

  /// Null when the interface has none.
  Mox::Ptr<IntfMapping> intfMapping() const;
  void setInternalVlanId(Wevin::IntfId intf);
  bool allEntriesAllocated() const { return state_ == entriesAllocated; }
  bool allEntriesInstalled() const { return state_ == entriesInstalled; }
  void printInfo() const;

  // Selecting the ACL

  PortKeyGenVar portKeyGenVar(Acl::AclDirection direction) const;
  /// Stores the number in the port's mapping and in the shadow, and returns the whole variable.
  U64 portKeyGenVarIs(U8 pAclNum);
  /// Sends the port's variable of one direction to the chip.
  VornAclStatus doCreatePortKeyGenCmds(Acl::AclDirection direction,
                                       const Mox::Ptr<IntfMapping>& intfMap);
  /// The port's ingress variable as it is to be written: its mapping's, and during a warm start
  /// the tap-aggregation numbers that are kept for it.
  U64 inPortKeyToWrite(const IntfMapping& mapping) const;
  /// Whether the port carries the number of another ACL in this one's field.
  bool selectsAnotherAcl() const;
  VornAclStatus clearIntfState(Wevin::IntfId logicalIntf, bool belongsToAnother);

  // Blocks. Only the first block and the last unblock reach the chip.

  VornAclStatus installBlockIntfEntry();
  VornAclStatus installInvalidBlockIntfEntry();
  /// Writes one of `source`'s variables to this port of the chip, and nothing to the shadow.
  void sendPortKeyGenVar(Acl::AclDirection direction, const Mox::Ptr<IntfMapping>& source);

  // The port's own entries, for an ACL that is not shared. Ports of one internal VLAN share them.

  VornAclStatus allocEntries(U32 nofEntries);
  VornAclStatus freeEntries();
  VornAclStatus installEntries();
  VornAclStatus updateEntries();
  VornAclStatus installInvalidEntries();

  // The shadow's writers (shadow/)

  VornAclStatus updateHwShadowIpkgv();
  VornAclStatus updateHwShadowOpkgv();

  // The restore after a restart (shadow/restore/)

  /// Fails, and takes the ACL off the port in the shadow, when no interface has the port any more.
  VornAclStatus restoreFromHwShadow();

 private:
  EntriesState state_ = entriesInit;
};

}  // namespace Hardware::Vorn::AradAcl
