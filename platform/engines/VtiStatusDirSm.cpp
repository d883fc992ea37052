#include "engines/VtiStatusDirSm.h"

namespace Kyt::VXLAN {

VtiStatusDirSm::VtiStatusDirSm(const Mox::Name& name,
                               Mox::Ptr<const Vxlan::VtiStatusDir> vtiStatusDir)
    : Entity(name), vtiStatusDir_(std::move(vtiStatusDir)) {
  react(vtiStatusDir_->vtiStatusWatch([this](Wevin::IntfId vti) { handleVtiStatus(vti); }));
}

void VtiStatusDirSm::initializedIs(bool initialized) {
  if (std::exchange(initialized_, initialized) == initialized) return;
  for (Wevin::IntfId vti : vtiStatusDir_->vtiStatus().keys()) handleVtiStatus(vti);
}

void VtiStatusDirSm::handleVtiStatus(Wevin::IntfId vti) {
  if (!initialized_ || !vtiStatusDir_->vtiStatus().contains(vti)) return;
  doSetupVxlanDestUdpPort(vti, vtiStatusDir_->vtiStatus(vti).udpPort);
}

}  // namespace Kyt::VXLAN
