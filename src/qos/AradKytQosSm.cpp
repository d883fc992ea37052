/*
 * Adds two things to the generic QoS engine: it sets up and updates the storm-control policer for
 * unknown unicast, and it holds back the configuration version while policies are unsettled. The
 * helper object carries the shared state, including the `cliWaiting` flag that links the two
 * version handlers.
 */
#include "qos/AradKytQosSm.h"

#include <cstdlib>

#include "common/AradAclCommonData.h"
#include "qos/QosHelperBase.h"
#include "qos/StormControl.h"
#include "trace/Trace.h"
#include "vorn/CliConfig.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAclQos");

namespace Hardware::Vorn::AradAcl {

AradKytQosSm::AradKytQosSm(Mox::Ptr<Kyt::KytCommonSmData> acsd,
                           Mox::Ptr<const Qos::CounterConfig> qosCounterConfig,
                           const Mox::Ptr<QosHelperBase>& qosHelper,
                           const Mox::Ptr<const CliReqConfig>& vornCliReqConfig)
    : QosAclSm(std::move(acsd), std::move(qosCounterConfig), qosHelper), qosHelper_(qosHelper) {
  // Without this object there is no watch, but the policer data is still set up below.
  if (vornCliReqConfig) {
    react(vornCliReqConfig->unknownUnicastPolicerGenIdWatch(
        [this] { handleUnknownUnicastPolicer(); }));
  }
  handleInitialization();
}

void AradKytQosSm::handleInitialization() {
  TRACE(5);
  qosHelper_->aradUnkUcastStormCtrlDataIs(qosHelper_->aacd(), qosHelper_->vornCliConfig());
}

void AradKytQosSm::handleUnknownUnicastPolicer() {
  TRACE(5);
  const AradAclCommonData& aacd = *qosHelper_->aacd();
  // One first-generation FAP in the system is enough to skip the update on all FAPs.
  if (aacd.hwVornStatus()->oldestFapInSystem() == FapType::firstGeneration) return;
  if (const auto stormControl = qosHelper_->aradUnkUcastStormCtrlData()) {
    stormControl->doUpdatePolicerProfile(aacd.activeFapMask());
  }
}

void AradKytQosSm::handleConfigVersionUpdateTime() {
  TRACE(5);
  if (std::getenv("SIMULATION_PMAP_PENDING")) return;
  const Mox::Seconds time = qosHelper_->qosStatus()->configVersionUpdateTime();
  Qos::AclSliceHwStatus& published = *qosHelper_->qosAclSliceHwStatus();
  if (time <= published.configVersionUpdateTime()) return;
  // The version stays unpublished and the flag remembers that. With 100 published and 120
  // requested, 100 stands until the flag is cleared and `handleCliWaiting` calls this method
  // again, which reads the requested time afresh and so may publish a later one.
  if (!qosHelper_->policiesInStableState()) return qosHelper_->cliWaitingIs(true);

  published.configVersionUpdateTimeIs(time);
  TRACE(2, " Config Version:", time, " applied.");
  FAST_TRACE(2, " Config Version:", time, " applied.");
}

void AradKytQosSm::handleCliWaiting() {
  TRACE(8);
  if (!qosHelper_->cliWaiting()) handleConfigVersionUpdateTime();
}

}  // namespace Hardware::Vorn::AradAcl
