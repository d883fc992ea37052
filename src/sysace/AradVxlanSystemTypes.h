#pragma once

#include "mox/Mox.h"
#include "net/Addresses.h"

namespace Hardware::Vorn::AradAcl {

MOX_ENUM(Orientation, S32, orientationSpoke, orientationHub);

/// The settings that shape the VXLAN system ACEs.
class VxlanSystemAceConfig : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ATTRIBUTE(bool, snoopEnabledOnRemoteVtepLookupMiss, true);
  MOX_ATTRIBUTE(Orientation, orientation, Orientation::orientationHub);
  MOX_ATTRIBUTE(bool, innerMacSaLearnEnabled, true);
  MOX_ATTRIBUTE(bool, stripHeaderBytesOnDecap, true);
  /// The control-plane policy's tunnel rules match it too.
  MOX_ATTRIBUTE(Wevin::UdpPort, vxlanDestinationUdpPort, 4789);
};

/// Which families of VXLAN system ACEs the chips have taken, valid or not. No flag is ever cleared.
class VxlanSystemAceStatus : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ATTRIBUTE(bool, vtepLookupMissAceActive);
  MOX_ATTRIBUTE(bool, vniLookupMissAceActive);
  MOX_ATTRIBUTE(bool, vtepLookupHitAceActive);
  MOX_ATTRIBUTE(bool, perVsiLearnDisableAceActive);
};

}  // namespace Hardware::Vorn::AradAcl
