// When a feature's counter memory is set up or released.

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "common/AradAclCommonData.h"
#include "compile/RuleCounters.h"
#include "entries/AradAclData.h"
#include "qos/QosHelperBase.h"
#include "trace/Trace.h"

// Sets up or releases a feature's counter memory as the counter engine's status changes. One path
// starts from a source and tries the features listed for it; the other starts from a feature and
// looks up the source it is mapped to. Both meet in one decision, which wants allocation and
// mapping to agree before it sets memory up and takes new base counts.
TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {

using CrpsCounters::CrpsSourceType;
using FlexCounters::FeatureId;

namespace {

/// The sources that ACLs count in, with the features to try when one's allocation changes.
constexpr std::pair<CrpsSourceType, FeatureId> featuresOfSource[] = {
    {CrpsSourceType::ingressAcl, FeatureId::ingressAcl},
    {CrpsSourceType::ingressAcl, FeatureId::egressIpv6Acl},
    {CrpsSourceType::egressAcl, FeatureId::egressIpv4Acl},
    {CrpsSourceType::ingressPdp, FeatureId::pdp},
};

bool isAclSource(CrpsSourceType wanted) {
  for (const auto& [source, feature] : featuresOfSource) {
    if (source == wanted) return true;
  }
  return false;
}

}  // namespace

void AradAclSm::handleCounterEngine() {
  TRACE(5, "");
  const CounterEngineStatus& status = *inputs_.counterEngineStatus;
  for (const auto& entry : status.sourceAllocationInfo()) handleCounterSource(entry.key);
  for (const auto& entry : status.counterFeatureCrpsSource()) {
    handleCounterFeatureCrpsSource(entry.key);
  }
}

void AradAclSm::handleCounterSource(const SourceAndFapType& key) {
  TRACE(5, " ", key);
  if (!initialized()) return;
  // An ingressAcl key matches two rows, so ingressAcl and egressIpv6Acl are both tried; the callee
  // sets up only a feature whose current mapping names this source.
  for (const auto& [source, feature] : featuresOfSource) {
    if (source == key.source) doMaybeEnableAclCounters(key, feature);
  }
}

void AradAclSm::handleCounterFeatureCrpsSource(FeatureId feature) {
  TRACE(5, " ", feature);
  // Relies on the order of the FeatureId enumerators: whatever lies outside ingressAcl to pdp is
  // ignored.
  if (feature < FeatureId::ingressAcl || feature > FeatureId::pdp) return;
  const CounterEngineStatus& status = *inputs_.counterEngineStatus;
  bool allocated = false;
  for (FapType fapType : {FapType::arad, FapType::jericho}) {
    const SourceAndFapType key{status.counterFeatureCrpsSource(feature), fapType};
    // Skipped rather than passed on, because the callee releases the feature's memory for an
    // unallocated key. With arad allocated and jericho not, that would undo the setup just made
    // for arad.
    if (key.source == CrpsSourceType::notAllocated_ || !status.sourceAllocationInfo(key)) continue;
    doMaybeEnableAclCounters(key, feature);
    allocated = true;
  }
  if (!allocated) aacd()->cleanupAclCounterMem(feature);
}

void AradAclSm::doMaybeEnableAclCounters(const SourceAndFapType& key, FeatureId feature) {
  TRACE(5, " ", key, " ", feature);
  const CounterEngineStatus& status = *inputs_.counterEngineStatus;
  if (!status.sourceAllocationInfo(key)) {
    aacd()->cleanupAclCounterMem(feature);
  } else if (isAclSource(key.source) && status.counterFeatureCrpsSource(feature) == key.source) {
    TRACE(5, " Acl feature is programmed");
    aacd()->setupAclCounterMem(key, feature);
    // Must follow the setup, as the base counts are read from the feature's counters.
    takeSnapshotCounterMem(feature);
  }
  // Reached after a release as well as after a setup.
  if (key.source == CrpsSourceType::ingressPdp && qosHelper_) qosHelper_->updateAllPdpEntries();
}

/// Makes every ACL rule of the feature count from now.
void AradAclSm::takeSnapshotCounterMem(FeatureId feature) {
  TRACE(5, " ", feature);
  const AradAclCommonData::CounterReader reader(*aacd(), feature);
  for (const auto& [key, aad] : aclHelper_->aradAclData()) {
    for (const auto& [ruleId, ruleCounter] : aad->ruleCounterInfo()) {
      if (ruleCounter->featureId() != feature) continue;
      for (FapCounterInfo& counter : ruleCounter->fapCounterInfo()) {
        // Read without subtracting the old snapshot, since this value is the new one.
        counter.lastCount = reader.read(counter.fapId, counter.crpsIndex,
                                        /*subtractSnapshot=*/false);
      }
    }
  }
}

}  // namespace Hardware::Vorn::AradAcl
