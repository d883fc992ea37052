#pragma once

#include "engines/QosAclSm.h"

namespace Hardware::Vorn {
class CliReqConfig;
}  // namespace Hardware::Vorn

namespace Hardware::Vorn::AradAcl {

class QosHelperBase;

/// The generic QoS engine, acknowledging a configuration version only once the chips have caught
/// up. It also follows the requests for the unknown-unicast storm-control policer.
class AradKytQosSm : public Kyt::QosAclSm {
 public:
  /// `vornCliReqConfig` may be null.
  AradKytQosSm(Mox::Ptr<Kyt::KytCommonSmData> acsd,
               Mox::Ptr<const Qos::CounterConfig> qosCounterConfig,
               const Mox::Ptr<QosHelperBase>& qosHelper,
               const Mox::Ptr<const CliReqConfig>& vornCliReqConfig);

  MOX_CONST(Mox::Ptr<QosHelperBase>, qosHelper);

  /// Programs the policer, as it is configured now, on the active FAPs.
  void handleUnknownUnicastPolicer();
  void handleConfigVersionUpdateTime() override;
  void handleCliWaiting() override;

 private:
  void handleInitialization();
};

}  // namespace Hardware::Vorn::AradAcl
