#pragma once

#include "mox/Entity.h"

namespace Acl {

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
