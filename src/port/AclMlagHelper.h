#pragma once

#include <optional>

#include "acl/ReplySm.h"
#include "engines/Keys.h"
#include "engines/KytCommonSmData.h"
#include "engines/MlagHelper.h"
#include "entrymgr/VornAclStatus.h"

namespace Mlag {
class Status;
}

namespace Hardware::Vorn {
class Status;
}

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;
class AradAclDataMlag;
class EntryReply;
class EntryRequest;
class FapInfo;

using MlagReplySm = ReplySm;

/// The peer link: a port-channel with the members that have joined, or a single port with none.
class LagPorts : public Mox::PtrInterface {
 public:
  explicit LagPorts(Wevin::IntfId lag) : lag_(lag) {}

  MOX_CONST(Wevin::IntfId, lag);
  MOX_ATTRIBUTE(Kyt::KytPortList, apl);
  U16 nofPorts() const { return static_cast<U16>(apl_.port.size()); }
};

/// The source system port of a port-channel's frames; none until its destination id is valid.
std::optional<U16> lagSourcePort(const Status& status, Wevin::IntfId lag);

/// Split horizon between two MLAG peers: what came in over the peer link must not leave by a port
/// of an MLAG interface, because the peer has already sent it there.
class AclMlagHelper : public KytHelper::MlagHelper {
 public:
  AclMlagHelper(const Mox::Name& name, Mox::Ptr<Kyt::KytCommonSmData> acsd,
                Mox::Ptr<EntryRequest> entryRequest, Mox::Ptr<EntryReply> entryReply,
                Mox::Ptr<AradAclCommonData> aacd, Mox::Ptr<const Mlag::Status> mlagStatus);

  MOX_CONST(Mox::Ptr<Kyt::KytCommonSmData>, acsd);
  MOX_CONST(Mox::Ptr<EntryRequest>, entryRequest);
  MOX_CONST(Mox::Ptr<EntryReply>, entryReply);
  MOX_CONST(Mox::Ptr<AradAclCommonData>, aacd);
  MOX_CONST(Mox::Ptr<const Mlag::Status>, mlagStatus);

  /// Holds the one ACL, which `mlagAcl` returns.
  MOX_ENTITIES(Kyt::AclKey, AradAclDataMlag, aradAclData);
  /// At most one record.
  MOX_ENTITIES(Wevin::IntfId, LagPorts, mlagPeerIntf);
  /// What the rule matches while there is a peer link. It outlasts the link.
  MOX_ATTRIBUTE(U16, peerLinkSysPort);
  /// The set of ports that carry the drop.
  MOX_VALUES(Wevin::IntfId, bool, mlagIntf);
  MOX_ENTITIES(U32, MlagReplySm, mlagReplySm);
  MOX_ATTRIBUTE(bool, initialized);

  AradAclDataMlag& mlagAcl() const;

  // The engine's hooks

  void hwInit() override;
  /// Does nothing for a member of a port-channel that has no valid destination id yet.
  void joinPeerLink(Wevin::IntfId intf) override;
  /// The drops stay when the last port has left, and then match no source.
  void leavePeerLink(Wevin::IntfId intf) override;
  /// Does nothing while there is no peer link.
  void setMlagIntfDropOnPort(Wevin::IntfId intf) override;
  void clearMlagIntfDropOnPort(Wevin::IntfId intf) override;
  void verifyIntf(Wevin::IntfId intf, bool inPeerLink, bool isMlagIntf) override;

  void handleEntryReply(U32 id);
  void printInfo() const;

  // The restore after a restart (shadow/restore/MlagRestore.cpp)

  VornAclStatus restoreAclInfo();
  void restoreAclInfoSecondPass();

  // Checks of the shadow (shadow/verify/MlagChecks.cpp)

  /// Traces the key rows of every port that the shadow marks.
  VornAclStatus checkHwContents() const;
  /// Compiles the entry of every marked port again, and fails at the first that differs.
  VornAclStatus handleVerifyHwContents() const;
  /// The same for the ports that carry the drop now; a FAP that detaches leaves stale marks behind.
  /// Returns the first that differs, or the empty id.
  Wevin::IntfId differingDrop() const;

 protected:
  ~AclMlagHelper() override;

 private:
  void handleInitialize();
  void joinLag(Wevin::IntfId lag, Wevin::IntfId intf);
  void matchSource(U16 sysPort);
  Mox::Ptr<LagPorts> peerLinkOf(Wevin::IntfId intf) const;
  void handleEntriesAllocated(FapInfo& fi, const Mox::Ptr<Reply>& reply);
};

}  // namespace Hardware::Vorn::AradAcl
