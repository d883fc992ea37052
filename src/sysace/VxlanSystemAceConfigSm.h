#pragma once

#include "sysace/AradVxlanSystemTypes.h"
#include "vorn/RemoteMacLearning.h"

namespace Hardware::Vorn::AradAcl {

/// Makes the VXLAN system ACEs follow the switch of remote MAC learning, and then acknowledges it.
class VxlanSystemAceConfigSm : public Mox::StateMachine {
 public:
  VxlanSystemAceConfigSm(
      Mox::Ptr<VxlanSystemAceConfig> vxlanSystemAceConfig,
      Mox::Ptr<const VornMact::DataPlaneRemoteMacLearningConfig> rmacLearningConfig,
      Mox::Ptr<VornMact::DataPlaneRemoteMacLearningStatus> rmacLearningStatus);

 private:
  void handleRmacLearningConfig();

  Mox::Ptr<VxlanSystemAceConfig> vxlanSystemAceConfig_;
  Mox::Ptr<const VornMact::DataPlaneRemoteMacLearningConfig> rmacLearningConfig_;
  Mox::Ptr<VornMact::DataPlaneRemoteMacLearningStatus> rmacLearningStatus_;
};

}  // namespace Hardware::Vorn::AradAcl
