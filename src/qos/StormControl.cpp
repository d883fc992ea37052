/*
 * Programs the meter that polices unicast traffic to unknown destinations, taking its rate and
 * burst from the CLI configuration. The constructor programs the active FAPs at once, and a later
 * call of doUpdatePolicerProfile repeats the work for the FAPs it is given. Each pass stores the
 * profile key in ppk_, points the policer at a profile index and then writes the profile's record.
 * The record is built from ppk_, so the key has to be set first.
 */
#include "qos/StormControl.h"

#include "chip/cmdring/Batches.h"
#include "chip/cmdring/CommonUtils.h"
#include "chip/cmdring/MeterEncodings.h"
#include "common/AradAclCommonData.h"
#include "shadow/HwShadow.h"
#include "shadow/MeterTables.h"
#include "trace/Trace.h"
#include "vorn/ChipType.h"
#include "vorn/CliConfig.h"

TRACE_FACILITY("VornAclQosTypes");

namespace Hardware::Vorn::AradAcl {

using SchanAccel::Fapmask;

AradUnkUcastStormCtrlData::AradUnkUcastStormCtrlData(Mox::Ptr<AradAclCommonData> aacd,
                                                     Mox::Ptr<const CliConfig> vornCliConfig)
    : aacd_(std::move(aacd)), vornCliConfig_(std::move(vornCliConfig)) {
  handleInitialized();
}

void AradUnkUcastStormCtrlData::handleInitialized() {
  TRACE(5);
  doUpdatePolicerProfile(aacd_->activeFapMask());
}

void AradUnkUcastStormCtrlData::doUpdatePolicerProfile(const Fapmask& fapmask) {
  TRACE(5);
  const UnknownUnicastPolicer policer = vornCliConfig_->unknownUnicastPolicer();
  ppkIs(policer.configured ? meterProfileRateBurstToKey(policer.rate, policer.rateUnit,
                                                        policer.burst, policer.burstUnit)
                           : PolicerProfileKey{});
  // With no policer configured the policer selects profile 0, and the record at
  // policerProfileIndex is still rewritten, from the empty key.
  doConfigureUnkUcastStormCtrlPolicerIndex(fapmask, policer.configured ? policerProfileIndex : 0);
  doConfigureUnkUcastStormCtrlPolicerProfile(fapmask);
}

void AradUnkUcastStormCtrlData::doConfigureUnkUcastStormCtrlPolicerIndex(
    const Fapmask& fapmask, PolicerProfileIndex profileIndex) {
  TRACE(5, " fapmask ", fapmask, ", policer profile index ", profileIndex, ", policer profile ",
        ppk_);
  if (fapmask.fapIds() == 0) return;

  // The policer shares its entry with those of mirroring, so each FAP gets its own.
  constexpr U16 group = policerIndex / ShadowFormat::policersPerMapEntry;
  const auto batch = Mox::make<TcamBulkCmds>();
  for (FapId fapId : fapmask) {
    // The command below carries the DMA address of the shadow's entry, not its value, so the
    // selection is set first.
    MeterTables(*aacd_, fapId).selectionIs(policerIndex, profileIndex);
    batch->cmdEnq(Mox::make<TcamBulkPolicerIndexCmd>(
        Fapmask::of(fapId), aacd_->hwVornStatus(), group,
        aacd_->hwShadow()->policerDmaAddress(fapId, policerIndex), 1));
  }
  cmdBatchEnqHelper(aacd_->cmdRingConfig(), batch);
}

void AradUnkUcastStormCtrlData::doConfigureUnkUcastStormCtrlPolicerProfile(const Fapmask& fapmask) {
  TRACE(5, " fapmask ", fapmask, ", policer profile index ", policerProfileIndex,
        ", policer profile ", ppk_);
  // An empty mask must stop here, as the first FAP of the mask is dereferenced below.
  if (fapmask.fapIds() == 0) return;

  // Arad's fields lie at the same bits on every chip, so one record serves all FAPs.
  const PolicerProfileShadow record = meterProfileRecord(ppk_, ChipType::arad, FapType::arad);
  for (FapId fapId : fapmask) aacd_->hwShadow()->profileInfoIs(fapId, policerProfileIndex, &record);
  MeterTables(*aacd_, *fapmask.begin()).copyProfile(policerProfileIndex, fapmask);
}

}  // namespace Hardware::Vorn::AradAcl
