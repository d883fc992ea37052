// The sessions' rate limits. Each session has a meter and a profile of its own, with the same
// number and below those that QoS hands out.

#include <algorithm>

#include "chip/cmdring/Batches.h"
#include "chip/cmdring/BulkCmds.h"
#include "chip/cmdring/CommonUtils.h"
#include "chip/cmdring/MeterEncodings.h"
#include "common/AradAclCommonData.h"
#include "mirroring/MirroringFeatures.h"
#include "mirroring/MirroringHelper.h"
#include "qos/Policers.h"
#include "qos/QosHelperBase.h"
#include "shadow/HwShadow.h"
#include "shadow/HwShadowFormat.h"
#include "shadow/MeterTables.h"
#include "trace/Trace.h"

// Turns a session's rate in bps into a meter profile and programs it on the FAPs. A rate passes
// from setRateLimit through doUpdateMirroringPolicer, which checks it and keeps it in rateInKbps_,
// to doMirroringPolicerConfig, which builds a profile for each FAP and hands it to programPolicer.
// What was programmed is recorded by FAP, and verifyMirrorPolicerHwShadow later compares those
// records with the shadow. restoreMirroringPolicer takes the kept rates through the same path
// again, after copying the whole mirror range out of the shadow.
TRACE_FACILITY("VornAclMirroring");

namespace Hardware::Vorn::AradAcl {
namespace {

// One kbps is 125 bytes a second, so this allows a burst of 12 seconds at the configured rate, up
// to maxBurstBytes.
constexpr U64 burstBytesPerKbps = 1500;
constexpr U32 maxBurstBytes = maxMeterBurstBytes;
// No port reaches these.
constexpr U64 unlimitedRateInKbps = 600'000'000;
constexpr U64 unlimitedPeakInKbps = 900'000'000;

/// Rates in kbps, bursts in bytes.
struct ProfileShape {
  U64 cir;
  U32 cbs;
  // Both peak values stay zero for a limit with a single rate.
  U64 pir = 0;
  U32 pbs = 0;
};

// A disabled limit still yields a profile, with rates beyond the reach of a port, so the policer
// stays mapped and no meter has to be detached.
ProfileShape shapeOf(U64 rateInKbps, bool disabled, bool twoRates) {
  if (disabled) return {unlimitedRateInKbps, maxBurstBytes, unlimitedPeakInKbps, maxBurstBytes};
  // The product is capped while still 64 bits wide: from 2,863,312 kbps on it no longer fits the
  // U32 that it is cast to.
  const auto burst = static_cast<U32>(std::min<U64>(rateInKbps * burstBytesPerKbps, maxBurstBytes));
  if (!twoRates) return {rateInKbps, burst};
  return {rateInKbps, burst, unlimitedPeakInKbps, maxBurstBytes};
}

/// False when the ring has not taken a batch. `what` describes the policer for the traces.
bool programPolicer(MeterTables meters, FapId fapId, PolicerIndex policer,
                    const PolicerProfile& profile, const std::string& what) {
  // The profile is touched only once the ring has taken the selection. A copy that returns 0 ends
  // the work.
  meters.selectionIs(policer, profile.ppi());
  if (meters.copySelection(policer) == 0) {
    TRACE(0, ": Failed with mapping policer index and profile in actual hw; ",
          " mirroring rate limiting would not work for:", what);
    FAST_TRACE(0, " Failed mapping policer index and profile in actual hw fap ", fapId);
    return false;
  }
  TRACE(5, ": Success mapping policer index and profile in actual hw");

  meters.profileIs(profile.ppi(), profile.ppk());
  if (meters.copyProfile(profile.ppi()) == 0) {
    TRACE(0, ": Failed with configuring policer profile in actual hw; ",
          " mirroring rate limiting would not work for:", what);
    FAST_TRACE(0, " Failed with configuring policer profile in actual hw fap ", fapId);
    return false;
  }
  TRACE(5, ": Success with configuring policer profile in actual hw");
  return true;
}

/// Copies the selections and profiles of all mirror policers out of the FAP's shadow. They can be
/// of sessions that ended before the agent started, which no rate of this run programs again.
void copyMirrorPolicers(const AradAclCommonData& aacd, FapId fapId) {
  const HwShadow& shadow = *aacd.hwShadow();
  const auto fapmask = SchanAccel::Fapmask::of(fapId);
  const U16 firstGroup = firstMirrorPolicer / ShadowFormat::policersPerMapEntry;
  // Both ends count. With 4 policers to an entry, policers 1 to 9 would lie in groups 0 to 2,
  // which makes 3 groups.
  const U16 groups = lastMirrorPolicer / ShadowFormat::policersPerMapEntry - firstGroup + 1;
  const auto batch = Mox::make<TcamBulkCmds>();
  batch->cmdEnq(Mox::make<TcamBulkPolicerIndexCmd>(
      fapmask, aacd.hwVornStatus(), firstGroup, shadow.policerDmaAddress(fapId, firstMirrorPolicer),
      groups));
  // A profile has the number of its policer, so the policer range serves as the profile range too.
  // Each value of cfgCopy needs a command of its own.
  for (bool cfgCopy : {false, true}) {
    batch->cmdEnq(Mox::make<TcamBulkPolicerProfileCmd>(
        fapmask, aacd.hwVornStatus(), firstMirrorPolicer,
        shadow.policerProfileDmaAddress(fapId, firstMirrorPolicer),
        lastMirrorPolicer - firstMirrorPolicer + 1, cfgCopy));
  }
  cmdBatchEnqHelper(aacd.cmdRingConfig(), batch);
}

}  // namespace

void MirroringHelper::setRateLimit(const Session& session, const Mox::String8& mirrorRateLimitChip,
                                   U64 rateInBps) {
  TRACE(5, " sessionName: ", session.name, " globalId: ", session.globalId,
        " mirrorRateLimitChip: ", mirrorRateLimitChip, " rateInBps: ", rateInBps);
  // Checked before the cast, since -1 would otherwise become session 0 and pass for a real number.
  if (session.globalId < 0) {
    TRACE(0, " unexpected globalId value: ", session.globalId);
    return;
  }
  doUpdateMirroringPolicer(static_cast<U16>(session.globalId + 1u), rateInBps);
}

// A refused rate or index returns before anything is stored, so the session keeps the limit it
// had.
void MirroringHelper::doUpdateMirroringPolicer(U16 globalSessionId, U64 rateInBps) {
  TRACE(5, " globalSessionId: ", globalSessionId, " rateInBps: ", rateInBps);
  const U64 rateInKbps = rateInBps / 1000;
  // Taken from bps, not from the truncated kbps: 500 bps also gives 0 kbps, but is a rate for the
  // range check to judge and not a request to disable.
  const bool disabled = rateInBps == 0;
  if (!disabled && (rateInKbps < minMeterRateKbps || rateInKbps > maxMeterRateKbps)) {
    TRACE(0, ": rateInKbps is out of meter range on Vorn platform, ",
          "so it can not be set for mirroring rate limiting");
    return;
  }
  // The second step up from the session's globalId: globalId 0 becomes session 1 here and policer
  // 2.
  const auto policerIndex = static_cast<U16>(globalSessionId + 1);
  if (!mirrorPolicerIndexValidate(policerIndex)) {
    TRACE(0, " unexpected policerIndex value: ", policerIndex);
    FAST_TRACE(0, " unexpected policerIndex value: ", policerIndex);
    return;
  }
  // Kept before programming and whatever its outcome, so that a restore can program the rate on a
  // FAP that was inactive or whose ring refused it. A kept 0 means disabled.
  rateInKbps_[policerIndex] = rateInKbps;
  doMirroringPolicerConfig(aacd_->activeFapMask(), policerIndex, rateInKbps, disabled);
}

void MirroringHelper::doMirroringPolicerConfig(const SchanAccel::Fapmask& fapmask,
                                               PolicerIndex policerIndex, U64 rateInKbps,
                                               bool disablePolicer) {
  const ProfileShape shape = shapeOf(rateInKbps, disablePolicer, aacd_->mirrorRateLimitUseDp2());
  TRACE(5, " fapmask: ", fapmask, " policerIndex: ", policerIndex, " rateInKbps: ", rateInKbps);
  const PolicerProfileIndex ppi = policerIndex.value();

  for (FapId fapId : fapmask) {
    // Built anew for each FAP, because the key depends on that FAP's core clock.
    const auto profile = Mox::make<PolicerProfile>(
        mirroringQosHelper_->getProfileKey(shape.cir, shape.cbs, shape.pir, shape.pbs,
                                           aacd_->hwVornStatus()->coreClockFreqKhz(fapId)),
        ppi);
    // The old record goes first. If programming then fails, the FAP has no record for this
    // policer, and the audit does not expect a profile that was never programmed.
    if (const auto old = mirroringFapPolicerData(fapId)) old->policerToProfileMapDel(policerIndex);
    TRACE(5, " fapId: ", fapId, " ppi: ", ppi);

    const std::string what = Mox::concat(" fapId: ", fapId, " policerIndex: ", policerIndex,
                                         " ppi: ", ppi, " rateInKbps: ", rateInKbps);
    // A failure skips this FAP alone; the others still get the limit.
    if (!programPolicer({*aacd_, fapId}, fapId, policerIndex, *profile, what)) continue;
    const auto record = mirroringFapPolicerDataIs(fapId);
    record->policerToProfileMapIs(policerIndex, profile);
    record->policerToRateInKbpsMapIs(policerIndex, disablePolicer ? 0 : rateInKbps);
    TRACE(5, ": Success with configuring policer profile for mirroring", what);
  }
}

void MirroringHelper::restoreMirroringPolicer(const SchanAccel::Fapmask& fapmask) {
  TRACE(5, " fapmask: ", fapmask, " activeFapMask: ", aacd_->activeFapMask());
  // A FAP that has been away has lost its meters, while its shadow has kept them.
  for (FapId fapId : fapmask) copyMirrorPolicers(*aacd_, fapId);
  // These follow the shadow's copies, so that sessions with a rate in this run end with a profile
  // built from it. Policers without one keep what the shadow held.
  for (const auto& [policerIndex, rateInKbps] : rateInKbps_) {
    doMirroringPolicerConfig(fapmask, policerIndex, rateInKbps, rateInKbps == 0);
  }
}

// Stops at the first mismatch. Without any records there is nothing to compare, and the result is
// true.
bool MirroringHelper::verifyMirrorPolicerHwShadow() const {
  TRACE(5);
  for (const auto& [fapId, record] : mirroringFapPolicerData()) {
    const MeterTables meters(*aacd_, fapId);
    for (const auto& [policerIndex, profile] : record->policerToProfileMap()) {
      TRACE(5, " fapId: ", fapId, " chipType: ", getChipTypeHelper(aacd_->hwVornStatus(), fapId),
            " basePolicerIndex: ", policerIndex, " ppk: ", profile->ppk(),
            " ppi: ", profile->ppi());
      // The index comes from the shadow and not from the record, so a changed selection is noticed
      // as well as a changed profile, unless the profile it selects has the same key.
      const PolicerProfileIndex selected = meters.selection(policerIndex);
      if (meters.profileMatches(selected, profile->ppk())) continue;
      TRACE(0, " Profile hwShadow not matching for MirrorPolicersData: ", " in the fap ", fapId,
            " with the policer ", profile->ppk(), " allocated the basePolicerIndex ", policerIndex,
            " and the profile index ", selected);
      return false;
    }
  }
  return true;
}

}  // namespace Hardware::Vorn::AradAcl
