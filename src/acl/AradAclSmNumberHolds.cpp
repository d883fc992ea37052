// What a warm start holds of the pools of numbers (common/WarmStartHolds.h): who keeps which
// numbers from the shadow, when they are withheld and given back, and how each feature asks again
// for what waited meanwhile.

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "common/AradAclCommonData.h"
#include "common/WarmStartHolds.h"
#include "mirroring/AradMirroringSm.h"
#include "mirroring/MirroringFeatures.h"
#include "mirroring/MirroringHelper.h"
#include "pbr/AradKytPbrSm.h"
#include "pbr/PbrHelper.h"
#include "qos/QosHelperBase.h"
#include "tapagg/TapAggHelper.h"
#include "tapagg/TapAggServicePolicySm.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {

void AradAclSm::followNumberHolds() {
  WarmStartHolds& holds = *aacd()->warmStartHolds();
  holds.askerIs(featureAcl, [this](const PoolOnFap& pool, const NumberWaiter& waiter) {
    aclHelper()->askForNumberAgain(pool, waiter);
  });
  // The control-plane maps are the QoS helper's too.
  for (AclFeature feature : {featureQos, featurePdp}) {
    holds.askerIs(feature, [this](const PoolOnFap& pool, const NumberWaiter& waiter) {
      if (qosHelper_) qosHelper_->askForNumberAgain(pool, waiter);
    });
  }
  holds.askerIs(featurePbr, [this](const PoolOnFap&, const NumberWaiter& waiter) {
    if (pbrHelper_) pbrHelper_->askForIdAgain(waiter);
  });
  holds.askerIs(featureTapAgg, [this](const PoolOnFap&, const NumberWaiter& waiter) {
    if (!tapAggSm_) return;
    tapAggHelper_->numberAskedAgainFor(waiter.intf);
    tapAggSm_->askAgain(waiter.intf);
  });
  holds.returningIs([this](const PoolOnFap& pool) {
    return mirroringHelper_ && mirroringHelper_->returnsNumber(pool);
  });
  for (const MirroringFeature& row : mirroringFeatureTable) {
    holds.askerIs(row.feature, [this](const PoolOnFap& pool, const NumberWaiter& waiter) {
      if (mirroringHelper_) mirroringHelper_->askForNumberAgain(pool, waiter);
    });
  }
}

void AradAclSm::takeKeptNumbers() {
  if (tapAggHelper_) tapAggHelper_->takeNumbersBeforeStart();
}

void AradAclSm::withholdKeptNumbers(const SchanAccel::Fapmask& fapmask) {
  for (FapId fapId : fapmask) aacd()->warmStartHolds()->withhold(fapId);
}

void AradAclSm::forgetKeptNumbers(const SchanAccel::Fapmask& fapmask) {
  for (FapId fapId : fapmask) {
    aacd()->warmStartHolds()->forgetFap(fapId);
    // Its chip comes back blank: nothing of its tap units is left to keep.
    if (!tapNumbersToReturn_.erase(fapId)) continue;
    std::erase_if(tapUnitsToCome_, [&](const auto& one) { return one.second == fapId; });
    std::erase_if(portsWithKeptTapNumbers_,
                  [&](const FapPortInfo& place) { return place.fapId == fapId; });
    tapUnitsDone();
  }
}

void AradAclSm::returnKeptNumbers() {
  TRACE(5, " returning the numbers that the rebuilt features have not claimed");
  aacd()->warmStartHolds()->returnKept([this](const PoolOnFap& pool) {
    return pool.kind.feature == featureTapAgg && tapUnitsToComeOn(pool.fapId);
  });
}

}  // namespace Hardware::Vorn::AradAcl
