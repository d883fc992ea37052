#pragma once

#include "config/Vxlan.h"

namespace Kyt::VXLAN {

/// The VXLAN engine. It tells a back end the UDP port of each tunnel interface, when the interface
/// appears and when the port changes.
class VtiStatusDirSm : public Mox::Entity {
 public:
  MOX_CONST(bool, initialized);
  /// No hook is called before this. It then reports the interfaces that exist.
  void initializedIs(bool initialized);

 protected:
  VtiStatusDirSm(const Mox::Name& name, Mox::Ptr<const Vxlan::VtiStatusDir> vtiStatusDir);

  virtual void doSetupVxlanDestUdpPort(Wevin::IntfId vtiIntfId, Wevin::UdpPort udpPort) = 0;

 private:
  void handleVtiStatus(Wevin::IntfId vti);

  Mox::Ptr<const Vxlan::VtiStatusDir> vtiStatusDir_;
};

}  // namespace Kyt::VXLAN
