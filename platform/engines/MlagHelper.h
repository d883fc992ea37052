#pragma once

#include "mox/Mox.h"
#include "net/IntfId.h"

namespace KytHelper {

/// The hooks through which `Kyt::MlagStatusSm` has a back end keep the peer link's traffic off the
/// MLAG interfaces. They take ports, never a port-channel.
class MlagHelper : public Mox::Entity {
 public:
  /// The engine's first call.
  virtual void hwInit() = 0;

  /// All ports of one peer link leave before a port of another joins.
  virtual void joinPeerLink(Wevin::IntfId intf) = 0;
  virtual void leavePeerLink(Wevin::IntfId intf) = 0;

  /// May be repeated, and is after every new peer link.
  virtual void setMlagIntfDropOnPort(Wevin::IntfId intf) = 0;
  virtual void clearMlagIntfDropOnPort(Wevin::IntfId intf) = 0;

  virtual void verifyIntf(Wevin::IntfId intf, bool inPeerLink, bool isMlagIntf) = 0;

  /// Whether the helper would take port-channels whole. `hwInit` must leave both false.
  MOX_ATTRIBUTE(bool, handlesLagsOnPeerLink, true);
  MOX_ATTRIBUTE(bool, handlesLagsOnMlagIntf, true);

 protected:
  using Entity::Entity;
};

}  // namespace KytHelper
