/*
 * Copies one switch, that of remote MAC learning, into two settings of the VXLAN system ACEs, at
 * construction and again whenever the watch fires.
 */
#include "sysace/VxlanSystemAceConfigSm.h"

namespace Hardware::Vorn::AradAcl {

VxlanSystemAceConfigSm::VxlanSystemAceConfigSm(
    Mox::Ptr<VxlanSystemAceConfig> vxlanSystemAceConfig,
    Mox::Ptr<const VornMact::DataPlaneRemoteMacLearningConfig> rmacLearningConfig,
    Mox::Ptr<VornMact::DataPlaneRemoteMacLearningStatus> rmacLearningStatus)
    : vxlanSystemAceConfig_(std::move(vxlanSystemAceConfig)),
      rmacLearningConfig_(std::move(rmacLearningConfig)),
      rmacLearningStatus_(std::move(rmacLearningStatus)) {
  react(rmacLearningConfig_->enabledWatch([this] { handleRmacLearningConfig(); }));
  // Brings settings and status in line with the switch as it stands now, without waiting for a
  // change.
  handleRmacLearningConfig();
}

void VxlanSystemAceConfigSm::handleRmacLearningConfig() {
  const bool enabled = rmacLearningConfig_->enabled();
  vxlanSystemAceConfig_->snoopEnabledOnRemoteVtepLookupMissIs(enabled);
  vxlanSystemAceConfig_->innerMacSaLearnEnabledIs(enabled);
  rmacLearningStatus_->enabledIs(enabled);
}

}  // namespace Hardware::Vorn::AradAcl
