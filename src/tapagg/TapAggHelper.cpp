// The helper's set-up, and the life of a policy.

#include "tapagg/TapAggHelper.h"

#include <algorithm>

#include "common/AradAclCommonData.h"
#include "common/WarmStartHolds.h"
#include "diag/AclReport.h"
#include "engines/AclHelper.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entrymgr/DbSm.h"
#include "entrymgr/EntryRequest.h"
#include "tapagg/AradTapAggAclData.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAclTapAgg");

namespace Hardware::Vorn::AradAcl {
namespace {

using enum AradTcam::Database;
using enum AradTcam::TcamQualifier;
using Size = AradTcam::PmfInstruction::Size;

constexpr std::pair<AradTcam::PmfCe, Size> copyEngines[] = {
    {{dbIpTapAgg, udfIpTapAgg1}, Size::bits16},   {{dbIpTapAgg, udfIpTapAgg2}, Size::bits16},
    {{dbIpTapAgg, udfIpTapAgg3}, Size::bits16},   {{dbIpTapAgg, udfIpTapAgg4}, Size::bits16},
    {{dbIpTapAgg, udfIpTapAgg5}, Size::bits32},   {{dbIpTapAgg, udfIpTapAgg6}, Size::bits32},
    {{dbMacTapAgg, udfMacTapAgg1}, Size::bits16}, {{dbMacTapAgg, udfMacTapAgg2}, Size::bits16},
};

}  // namespace

TapAggHelper::TapAggHelper(Mox::Ptr<EntryRequest> entryRequest, Mox::Ptr<EntryReply> entryReply,
                           Mox::Ptr<AradAclCommonData> aacd)
    : entryRequest_(std::move(entryRequest)),
      entryReply_(std::move(entryReply)),
      aacd_(std::move(aacd)) {
  aacd_->rangeCheckerWaitsIs()->featureIs(this, [this] { rebuildForRangeCheckers(); });
  handleInitialized();
}

TapAggHelper::~TapAggHelper() {
  aacd_->rangeCheckerWaitsIs()->featureDel(this);
  dbSmDelAll();
  aclDataDelAll();
  aradTapAggDataDelAll();
}

void TapAggHelper::handleInitialized() {
  TRACE(7, "");
  aclPolicyDirIs();
  for (const auto& [ce, size] : copyEngines) aacd_->udfConfig()->udfIs(ce, size);
  aacd_->udfStatus()->udfStatusDelAll();
}

void TapAggHelper::hwInit() {
  updateActionSupportedIs(true);
  expandPortChannelsIs(true);
  ttlSupportedIs(false);
  establishedSupportedIs(true);
  subRulesForL4PortsIs(false);
  asyncOperationsIs(true);
  denyRulesAllowedIs(true);
}

Mox::String8 TapAggHelper::createPolicy(const PolicyDataPtr& policyData, MatchOption matchOption) {
  TRACE(7, ": ", policyData->key().strDesc(), ", ", matchOption);
  FAST_TRACE(7, ": ", policyData->key().strDesc(), ", ", matchOption);
  for (const auto& [intf, logicalIntf] : policyData->bindings(matchOption)) {
    addIntfToPolicy(policyData, intf, logicalIntf, matchOption);
  }
  return {};
}

/// A policy whose copies are installed as it is bound keeps them, with their numbers and ports, and
/// has its new entries written beside the old ones (`AradAclData::beginEditBeside`). Otherwise it
/// is made anew.
Mox::String8 TapAggHelper::recreatePolicy(const PolicyDataPtr& policyData,
                                          MatchOption matchOption) {
  TRACE(7, ": ", policyData->key().strDesc(), ", ", matchOption);
  FAST_TRACE(7, ": ", policyData->key().strDesc(), ", ", matchOption);
  if (editBeside(policyData, matchOption)) return {};
  // Made anew, the policy binds every port again.
  boundAtCommit_.erase({policyData->key(), matchOption});
  deletePolicy(policyData, matchOption);
  return createPolicy(policyData, matchOption);
}

void TapAggHelper::forgetFailedSets(const PolicyDataPtr& policyData, MatchOption matchOption) {
  const Kyt::AclPolicyKey policyKey{policyData->key(), matchOption};
  const std::vector<DataSetPtr> sets = setsOf(policyKey);
  const auto failed = [](const DataSetPtr& dataSet) { return dataSet->hasFailedAllocation(); };
  if (std::ranges::none_of(sets, failed) || std::ranges::all_of(sets, failed) ||
      refusedByFap_.contains(policyKey) || aacd_->warmStartHolds()->keepsAny()) {
    return;
  }
  std::set<PolicyMap::Binding>& forgotten = boundAtCommit_[policyKey];
  for (const DataSetPtr& dataSet : sets) {
    if (!failed(dataSet) || !dataSet->datas()) continue;
    TRACE(7, ": ", policyKey, " forgets its set on FAP ", dataSet->key().fapId,
          ", where it has no entries");
    // The members of a set hold the same ports.
    std::vector<PolicyMap::Binding> ports;
    for (const auto& [fapId, fap] : dataSet->data().begin()->value->fapInfo()) {
      for (const auto& [fapPortId, ii] : fap->intfInfo()) {
        if (!ii->logicalIntfs()) ports.push_back(PolicyMap::Binding{ii->intf(), {}});
        for (const auto& logical : ii->logicalIntf()) {
          ports.push_back(PolicyMap::Binding{ii->intf(), logical.key});
        }
      }
    }
    for (const auto& [intf, logicalIntf] : ports) {
      removeIntfFromAclData(policyKey, intf, logicalIntf, dataSet->key().ingrTrunc);
    }
    forgotten.insert(ports.begin(), ports.end());
  }
}

Mox::String8 TapAggHelper::bindForgotten(const PolicyDataPtr& policyData, MatchOption matchOption) {
  auto forgotten = boundAtCommit_.extract({policyData->key(), matchOption});
  if (forgotten.empty()) return {};
  Mox::String8 error;
  for (const auto& [intf, logicalIntf] : forgotten.mapped()) {
    if (!policyData->bindings(matchOption).contains({intf, logicalIntf})) continue;
    const Mox::String8 failure = addIntfToPolicy(policyData, intf, logicalIntf, matchOption);
    if (error.empty()) error = failure;
  }
  return error;
}

bool TapAggHelper::rebuildsBeside(const PolicyDataPtr& policyData, MatchOption matchOption) const {
  return keepsSets(policyData, matchOption, true);
}

bool TapAggHelper::keepsSets(const PolicyDataPtr& policyData, MatchOption matchOption,
                             bool withRoom) const {
  const Kyt::AclPolicyKey policyKey{policyData->key(), matchOption};
  // While another feature keeps numbers, the sets hold theirs, and an edit goes beside them apart
  // from what the restore still holds (`DbSm::heldByRestore`). Tap numbers still kept may yet be
  // claimed by the ports that a rebuild takes.
  if (matchOption == PolicyMap::matchMplsAccessGroup || !programmedPolicy(policyKey) ||
      refusedByFap_.contains(policyKey) || aacd_->warmStartHolds()->keeps(featureTapAgg)) {
    return false;
  }
  const std::vector<DataSetPtr> sets = setsOf(policyKey);
  const auto priorities = policyData->rulePriority(PolicyMap::aclTypeOf(matchOption));
  if (sets.empty() || !priorities) return false;
  // Each rule takes an entry at least.
  const auto rules = static_cast<U32>(priorities->ruleKeys().size());

  std::set<PolicyMap::Binding> held;
  for (const DataSetPtr& dataSet : sets) {
    if (dataSet->hasFailedAllocation()) return false;
    for (const auto& [db, data] : dataSet->data()) {
      // A copy without rules, such as the one under MPLS labels of payload rules, has nothing
      // to set aside.
      if (data->nofRules() && (!data->editableBeside() ||
                               (withRoom && !data->fitsBeside(entryManagersOf(*this), rules))))
        return false;
    }
    // The members of a set hold the same ports.
    for (const auto& [db, data] : dataSet->data()) {
      for (const auto& [fapId, fap] : data->fapInfo()) {
        for (const auto& [fapPortId, ii] : fap->intfInfo()) {
          if (ingrTruncIntf(ii->intf()) != dataSet->key().ingrTrunc) return false;
          if (!ii->logicalIntfs()) held.insert({ii->intf(), {}});
          for (const auto& logical : ii->logicalIntf()) held.insert({ii->intf(), logical.key});
        }
      }
      break;
    }
  }
  // What failed on a FAP is bound there anew at the commit (`forgetFailedSets`).
  if (const auto forgotten = boundAtCommit_.find(policyKey); forgotten != boundAtCommit_.end()) {
    held.insert(forgotten->second.begin(), forgotten->second.end());
  }
  return held == policyData->bindings(matchOption);
}

/// A copy without room for both versions on its chip keeps its set and its ports' number all the
/// same: its old entries make way at the commit, and the other copies go beside theirs.
bool TapAggHelper::editBeside(const PolicyDataPtr& policyData, MatchOption matchOption) {
  forgetFailedSets(policyData, matchOption);
  if (!keepsSets(policyData, matchOption, false)) return false;
  TRACE(7, ": ", policyData->key().strDesc(), " is written beside its old entries");
  for (const DataSetPtr& dataSet : setsOf({policyData->key(), matchOption})) {
    for (const auto& [db, data] : dataSet->data()) {
      noteDropsBeforeEdit(*data);
      noteOldRules(*data);
      const bool begun = !data->nofRules() || data->beginEditBeside(data->aclVersion());
      ASSERT(begun);
      // The old entries read the payload engines of the old rules until they are erased, and a
      // chip applies an engine's change at once: the new rules share the engines that read the
      // same words, and take free ones for the others.
      if (std::vector<AradTcam::UdfKey> aside = data->setUdfsAside(); !aside.empty()) {
        data->udfTrialIs(true);
        udfsAside_[copyOf(*data)] = std::move(aside);
      }
      forgetToolGroups(*data);
      data->toolGroupNameDelAll();
      data->idTagDelAll();
      data->permitDelAll();
      data->ruleNumStartDelAll();
      data->seqNumToAclIdDelAll();
    }
  }
  return true;
}

// Once every copy is installed, where a range checker may have come free while it was on its way.
void TapAggHelper::noteRangeCheckerWanted(const Kyt::AclPolicyKey& policyKey) {
  if (!anyCopy(policyKey, &AradAclData::rangeCheckerWanted)) return;
  TRACE(5, " ", policyKey, " matches a port range without a range checker");
  rangeCheckerWaiters_.note(policyKey);
  aacd_->rangeCheckerWaitsIs()->recheck();
}

bool TapAggHelper::anyCopy(const Kyt::AclPolicyKey& policyKey,
                           bool (AradAclData::*test)() const) const {
  for (const DataSetPtr& dataSet : setsOf(policyKey)) {
    for (const auto& [db, data] : dataSet->data()) {
      if (((*data).*test)()) return true;
    }
  }
  return false;
}

void TapAggHelper::rebuildForRangeCheckers() {
  const auto wants = [this](const Kyt::AclPolicyKey& key) {
    return anyCopy(key, &AradAclData::rangeCheckerWanted);
  };
  rangeCheckerWaiters_.walk(wants, [this](const Kyt::AclPolicyKey& key) {
    if (!anyCopy(key, &AradAclData::takesFreeRangeChecker)) return;
    TRACE(5, " ", key, " is to be built again, now that a range checker is free");
    rebuildWanted(key.policyKey.name, key.matchOption);
  });
}

Mox::String8 TapAggHelper::commitPolicy(const PolicyDataPtr& policyData, MatchOption matchOption) {
  TRACE(7, ": ", policyData->key().strDesc(), ", ", matchOption);
  FAST_TRACE(7, ": ", policyData->key().strDesc(), ", ", matchOption);
  const Kyt::AclPolicyKey policyKey{policyData->key(), matchOption};
  const Mox::Name& name = policyData->key().name;
  if (!aclPolicyDir_->aclPolicy(policyKey)) {
    // Each port waits for a number that a warm start keeps, and asks again later.
    const auto awaits = [this](const PolicyMap::Binding& binding) {
      return aacd_->warmStartHolds()->waits(featureTapAgg, [&](const auto&, const auto& waiter) {
        return waiter.intf == binding.intf;
      });
    };
    if (std::ranges::any_of(policyData->bindings(matchOption), awaits)) {
      postResult();
      return {};
    }
    return "Failed to commit policy " + name;
  }

  if (const Mox::String8 error = endPayloadTrials(policyData, matchOption); !error.empty()) {
    return error;
  }
  // A reply can come at once, and it looks at every set of the policy.
  const std::vector<DataSetPtr> sets = setsOf(policyKey);
  for (const DataSetPtr& dataSet : sets) {
    dataSet->hasFailedAllocationIs(false);
    settleSharedClaim(*dataSet);
  }

  // Only the rules of a policy that reads the payload ever make way, in every copy.
  const bool readsPayload = std::ranges::any_of(sets, [](const DataSetPtr& dataSet) {
    for (const auto& [db, data] : dataSet->data()) {
      if (data->udfKeys()) return true;
    }
    return false;
  });
  Mox::String8 error;
  for (const DataSetPtr& dataSet : sets) {
    for (const auto& [db, data] : dataSet->data()) {
      // Without room for both versions, the old entries make way first.
      if (data->editUnderWay() &&
          (!data->nofRules() || !data->fitsBeside(entryManagersOf(*this), data->nofRules()))) {
        closeForEdit(*data);
        data->retireOldVersions();
      }
      dropsBeforeEdit_.erase(copyOf(*data));
      if (!readsPayload) data->compiledFromIs(nullptr);
      if (!data->nofRules()) {
        postResult();
        continue;
      }
      ASSERT_SUCCESS(data->allocEntries(data->nofRules()));
      if (data->state() == entriesAllocFailed) {
        error = "Tcam entry allocation failed for policy " + name;
      }
    }
  }
  programmedPolicyIs(policyKey, true);
  // Behind the sets that go beside their old entries.
  const Mox::String8 failure = bindForgotten(policyData, matchOption);
  return error.empty() ? failure : error;
}

/// The new rules of an edit beside found an engine for every payload word: the old rules' engines
/// go once the old entries are erased. Otherwise the policy is made anew, as an edit that cannot go
/// beside is, and its ports steer nothing until the new entries are written.
Mox::String8 TapAggHelper::endPayloadTrials(const PolicyDataPtr& policyData,
                                            MatchOption matchOption) {
  const Kyt::AclPolicyKey policyKey{policyData->key(), matchOption};
  const bool fits = !payloadFallback_.erase(policyKey);
  // Rules that made way once are not made way for again, and a commit ends what made way.
  const bool madeWay = madeWay_.erase(policyKey) != 0;
  makingWay_.erase(policyKey);
  if (!fits && !madeWay && makeWay(policyData, matchOption)) return {};
  for (const DataSetPtr& dataSet : setsOf(policyKey)) {
    for (const auto& [db, data] : dataSet->data()) oldRules_.erase(copyOf(*data));
  }
  for (const DataSetPtr& dataSet : setsOf(policyKey)) {
    for (const auto& [db, data] : dataSet->data()) {
      auto aside = udfsAside_.extract(copyOf(*data));
      if (aside.empty()) continue;
      data->udfTrialIs(false);
      if (fits) {
        data->retiredUdfsIs(std::move(aside.mapped()));
      } else {
        data->takeUdfsBack(aside.mapped());
      }
    }
  }
  if (fits) return {};
  TRACE(7, ": ", policyKey, " finds too few payload engines beside its old rules");
  // Where both versions drop something, the ports drop everything until the sets made anew have
  // their entries: nothing that both drop is let through meanwhile.
  for (const DataSetPtr& dataSet : setsOf(policyKey)) {
    for (const auto& [db, data] : dataSet->data()) closeForEdit(*data);
  }
  dropPolicy(policyData, matchOption, true);
  createPolicy(policyData, matchOption);
  // The old entries read their engines until the ring has erased them, and a chip applies an
  // engine's change at once: the policy is built again once they are free, and its ports steer
  // nothing meanwhile.
  if (aacd_->udfsAwaitRing()) {
    awaitingEngines_.insert(policyKey);
    return {};
  }
  for (const DataSetPtr& dataSet : setsOf(policyKey)) {
    for (const auto& [db, data] : dataSet->data()) {
      const Kyt::AclCreateError error = addAllRules(policyData, *data);
      if (error == Kyt::AclCreateError::aclCreateErrorNoUdf) {
        return "Insufficient resources to program payload match in access-list.";
      }
      if (error != Kyt::AclCreateError::aclCreateErrorNone) return programmingFailed;
    }
  }
  return {};
}

void TapAggHelper::buildAwaitingEngines() {
  if (aacd_->udfsAwaitRing()) return;
  for (const Kyt::AclPolicyKey& key : std::exchange(awaitingEngines_, {})) {
    TRACE(7, ": ", key, " is built again, now that its payload engines are free");
    rebuildWanted(key.policyKey.name, key.matchOption);
  }
  // Rules that made way, once they are written and the ring has erased the old entries, whose
  // payload engines are then free.
  for (const Kyt::AclPolicyKey& key : std::set(makingWay_)) {
    const std::vector<DataSetPtr> sets = setsOf(key);
    bool waits = false;
    for (const DataSetPtr& dataSet : sets) {
      for (const auto& [db, data] : dataSet->data()) {
        waits = waits || (data->nofRules() && (!data->editableBeside() || data->editUnderWay()));
      }
    }
    if (waits) continue;
    makingWay_.erase(key);
    if (sets.empty()) continue;
    TRACE(7, ": ", key, " has made way, and takes its new rules");
    madeWay_.insert(key);
    rebuildWanted(key.policyKey.name, key.matchOption);
  }
}

Mox::String8 TapAggHelper::deletePolicy(const PolicyDataPtr& policyData, MatchOption matchOption) {
  TRACE(7, ": ", policyData->key().strDesc(), ", ", matchOption);
  FAST_TRACE(7, ": ", policyData->key().strDesc(), ", ", matchOption);
  return dropPolicy(policyData, matchOption, false);
}

Mox::String8 TapAggHelper::dropPolicy(const PolicyDataPtr& policyData, MatchOption matchOption,
                                      bool keepsBlocks) {
  const Kyt::AclPolicyKey policyKey{policyData->key(), matchOption};
  // Also when it has no port left, or its next incarnation would get every rule twice.
  programmedPolicyDel(policyKey);
  makingWay_.erase(policyKey);
  madeWay_.erase(policyKey);
  const auto policy = aclPolicyDir_->aclPolicy(policyKey);
  if (!policy) return "Failed to delete policy " + policyData->key().name;

  for (const DataSetPtr& dataSet : setsOf(policyKey)) deleteSet(dataSet, keepsBlocks);
  policy->aclIntfPolicyDelAll();
  aclPolicyDir_->aclPolicyDel(policyKey);
  return {};
}

void TapAggHelper::printInfo(bool toSocket, int socket) const {
  bool first = true;
  for (const auto& [key, dataSet] : aradTapAggData()) {
    for (const auto& [db, data] : dataSet->data()) {
      printInfoHelper(aacd_, data, nullptr, first, toSocket, socket);
    }
    first = false;
  }
}

std::vector<TapAggHelper::DataSetPtr> TapAggHelper::setsOf(
    const Kyt::AclPolicyKey& policyKey) const {
  const auto found = setsByPolicy_.find(policyKey);
  return found == setsByPolicy_.end() ? std::vector<DataSetPtr>() : found->second;
}

void TapAggHelper::deleteSet(const DataSetPtr& dataSet, bool keepsBlocks) {
  for (const auto& [db, data] : dataSet->data()) {
    dropsBeforeEdit_.erase(copyOf(*data));
    oldRules_.erase(copyOf(*data));
    if (!keepsBlocks) openAfterEdit(*data);
    if (auto aside = udfsAside_.extract(copyOf(*data)); !aside.empty()) {
      data->udfTrialIs(false);
      data->takeUdfsBack(aside.mapped());
    }
    forgetToolGroups(*data);
    deleteRuleForIntf(data);
  }
  sharedClaims_.erase(dataSet->key());
  aradTapAggDataDel(dataSet->key());
  const auto siblings = setsByPolicy_.find(dataSet->key().aclPolicyKey);
  std::erase(siblings->second, dataSet);
  if (siblings->second.empty()) setsByPolicy_.erase(siblings);
}

}  // namespace Hardware::Vorn::AradAcl
