#pragma once

#include "config/AclConfig.h"

namespace Acl {

/// `inactive` means that the interface is not there to be programmed, and `waitingForRouting`
/// that the hardware applies such an ACL only to a routed interface, which this one is not yet.
/// `waitingForChip` means that every chip that would hold the interface's entries is away, and
/// `waitingForPortChannelExit` that the binding is a port's own while the port is a member of a
/// port-channel, whose ACLs it has instead.
MOX_ENUM(BindingState, U32, inactive, pending, installed, failed, waitingForRouting, waitingForChip,
         waitingForPortChannelExit);

/// How the ACL that is configured for one interface fares there.
struct BindingStatus {
  Mox::Name aclName;
  /// The interface that it is configured on: this one, or its port-channel.
  Wevin::IntfId owner;
  BindingState state = BindingState::inactive;
  /// For a failure: its `Kyt::AclCreateError`, and the reason in words.
  S32 errorCode = 0;
  std::string error;
  MOX_FIELDS(BindingStatus, aclName, owner, state, errorCode, error);
};

class StatusBase : public Mox::Entity {
 public:
  using Entity::Entity;

  /// Tells readers that an agent stands behind this status.
  void initialize() { initializedIs(true); }

  MOX_ATTRIBUTE(bool, initialized);
};

/// What the data plane publishes about ACLs.
class StatusDp : public StatusBase {
 public:
  using StatusBase::StatusBase;

  /// The latest request time at which every ACL had settled in hardware.
  MOX_ATTRIBUTE(Mox::Seconds, dpAclUpdateTime);
  /// Whether a client that changes an ACL can expect an answer from the hardware.
  MOX_ATTRIBUTE(bool, waitForHwStatus, true);

  /// A port-channel's members each have an entry, which tells how the member's chip fares. The
  /// port-channel's own entry sums them up: failed if the ACL is refused or any member failed, else
  /// waiting or pending if any member is, `inactive` without members, and `installed` otherwise.
  MOX_ORDERED_VALUES(IntfAclKey, BindingStatus, bindingStatus);
  /// The bindings of a port's own that sleep while it is a member of a port-channel, each
  /// `waitingForPortChannelExit`. Its entry in `bindingStatus` is then the port-channel's.
  MOX_ORDERED_VALUES(IntfAclKey, BindingStatus, sleepingBindingStatus);
  /// The packets that each rule had matched at the last poll, for the ACLs that count.
  MOX_VALUES(UniqueId, U64, ruleCount);

  // What the data plane can do.
  MOX_ATTRIBUTE(bool, countersSupported);
  MOX_ATTRIBUTE(bool, loggingSupported);
  MOX_ATTRIBUTE(U32, maxIpMirroringAcls);
  MOX_ATTRIBUTE(U32, maxMacMirroringAcls);
  MOX_ATTRIBUTE(bool, ipMirroringAclSupported);
  MOX_ATTRIBUTE(bool, ip6MirroringAclSupported);
  MOX_ATTRIBUTE(bool, macMirroringAclSupported);
};

}  // namespace Acl
