// The life of a policy, and its rules.

#include "pbr/PbrHelper.h"

#include <algorithm>
#include <map>

#include "acl/IntfBlocks.h"
#include "acl/ReplySm.h"
#include "common/AradAclCommonData.h"
#include "common/WarmStartHolds.h"
#include "compile/RuleCounters.h"
#include "compile/RuleInfo.h"
#include "compile/TcamHwAction.h"
#include "engines/AclRules.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/SviInfo.h"
#include "entrymgr/DbSm.h"
#include "pbr/AradPbrData.h"
#include "pbr/IntfValid.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAclPbr");

namespace Hardware::Vorn::AradAcl {

using PolicyMap::AclRuleKey;
using PolicyMap::ClassDataPtr;
using PolicyMap::matchMplsAccessGroup;
using PolicyMap::PolicyDataPtr;
using Wevin::IntfId;

#define TRACE_HOOK(policyData, matchOption)                         \
  TRACE(7, ": ", (policyData)->key().strDesc(), ", ", matchOption); \
  FAST_TRACE(7, ": ", (policyData)->key().strDesc(), ", ", matchOption)

namespace {

ClassDataPtr getMplsClassDataFromPolicyMap(const PolicyDataPtr& policyData) {
  TRACE(7, ": ", policyData->key().strDesc());
  for (const ClassDataPtr& classData : policyData->classes()) {
    if (classData->hasOption(matchMplsAccessGroup)) return classData;
  }
  return nullptr;
}

/// 0 for a rule that the policy does not have.
U32 findSeqNum(const AclRuleKey& key, const PolicyDataPtr& policyData) {
  if (key.option == matchMplsAccessGroup) return AradPbrData::mplsSeqNum;
  const auto rulePriority = policyData->rulePriority(PolicyMap::aclTypeOf(key.option));
  ASSERT(rulePriority);
  return rulePriority->priority(key);
}

U32 seqNumOf(const AclRuleKey& key, const PolicyDataPtr& policyData) {
  const U32 seqNum = findSeqNum(key, policyData);
  ASSERT_AS("rulePriority->priorityIteratorConst().isMemberOf( key )", seqNum != 0);
  return seqNum;
}

Kyt::AclCreateError createIpAclRule(AradPbrData& data, const Acl::RuleConfig& rule,
                                    Acl::AclType aclType, Acl::UniqueId aclId) {
  ASSERT_AS("acl type not supported", aclType == Acl::ip || aclType == Acl::ipv6);
  Kyt::AclIpRuleCreateData_ expansion;
  if (aclType == Acl::ip) {
    Kyt::createIpAclRuleData(rule.ipRule.filter, expansion);
  } else {
    Kyt::createIpAclRuleData(rule.ip6Rule.filter, expansion);
  }
  return Kyt::createIpSubrules(expansion, [&](const Kyt::IpSubrule& subrule) {
    TRACE(3, " tcpFlags ", subrule.tcpFlags);
    return data.createIpHwRule(
        Mox::make<Ipv4v6RuleInfo>(aclType, rule.ipRule, rule.ip6Rule, subrule, aclId));
  });
}

/// Appends the rules of one sequence number. After a failure some of them may have been made.
Kyt::AclCreateError addRules(const AclRuleKey& key, const PolicyDataPtr& policyData,
                             const ClassDataPtr& classData, AradPbrData& data) {
  const Acl::AclType aclType = PolicyMap::aclTypeOf(key.option);
  const U32 seq = seqNumOf(key, policyData);
  const Acl::UniqueId id = policyData->rulePriority(aclType)->uniqueId(key);
  const auto rule = aclType == Acl::ip
                        ? Acl::RuleConfig(classData->getIpRule(key.aclName, id, key.seqNum))
                        : Acl::RuleConfig(classData->getIp6Rule(key.aclName, id, key.seqNum));

  TRACE(7, " adding ace number ", seq, " at index ", data.nofRules());
  data.ruleNumStartIs(seq, data.nofRules());
  // Two classes may name the same ACL, and count apart.
  const Acl::UniqueId aclId = Acl::UniqueId::fresh();
  data.seqNumToAclIdIs(seq, aclId);
  const Kyt::AclCreateError error = createIpAclRule(data, rule, aclType, aclId);
  data.updateActionForAcl(seq, createPbrHwAction(classData));
  return error;
}

/// Names the ACL, or the class whose own rules it was, and the cause.
Mox::String8 ruleFailure(const AclRuleKey& key, Kyt::AclCreateError error) {
  const Mox::String8 owner = key.aclName.empty() ? "class " + key.className : "ACL " + key.aclName;
  return Mox::concat("Error adding rule for ", owner, " on policy ", key.policyKey.name, ": rule ",
                     key.seqNum, ": ", Kyt::describe(error));
}

/// `freeEntries` passes over a FAP whose request was refused, although a port that was bound while
/// the request was open has the policy id.
void withdrawFromRefusedFap(const FapInfo& fap) {
  for (const auto& [fapPortId, ii] : fap.intfInfo()) {
    for (const auto& logical : ii->logicalIntf()) ii->clearIntfState(logical.key, false);
  }
  for (const auto& [intf, si] : fap.sviInfo()) si->clearSviState(false);
}

/// Whether the FAP has the policy's id and a copy for each of its SVIs and of the bindings of its
/// ports, and nothing else, with no failure. PBR restores none of its SVIs from the shadow.
bool holdsEveryBinding(const FapInfo& fap, const std::set<PolicyMap::Binding>& svis,
                       const std::set<PolicyMap::Binding>& ports) {
  if (fap.sviInfos() != svis.size() || !fap.policyId() || !fap.policyId()->value() ||
      fap.state() == entriesAllocFailed) {
    return false;
  }
  // Both in the order of the interfaces.
  auto binding = svis.begin();
  for (const IntfId intf : fap.sviInfo().keys()) {
    if (intf != binding->intf) return false;
    ++binding;
  }
  std::set<PolicyMap::Binding> held;
  for (const auto& [fapPortId, ii] : fap.intfInfo()) {
    if (!ii->logicalIntfs()) return false;
    for (const auto& logical : ii->logicalIntf()) held.insert({ii->intf(), logical.key});
  }
  return held == ports;
}

void deleteRules(const Mox::Ptr<AradPbrData>& data) {
  ASSERT(data);
  TRACE(7, ": ", data->aclPolicyKey());
  for (const auto& [fapId, fap] : data->fapInfo()) {
    if (!fap->req()) withdrawFromRefusedFap(*fap);
  }
  ASSERT_SUCCESS(data->freeEntries());
  data->nofRulesIs(0);
  data->ruleInfoDelAll();
  ASSERT_SUCCESS(data->releaseIntfs());
}

}  // namespace

U32 PbrHelper::rulesOf(const PolicyDataPtr& policyData, MatchOption matchOption) {
  const auto priorities = policyData->rulePriority(PolicyMap::aclTypeOf(matchOption));
  return priorities ? static_cast<U32>(priorities->ruleKeys().size()) : 0;
}

PbrHelper::PbrHelper(Mox::Ptr<EntryRequest> entryRequest, Mox::Ptr<EntryReply> entryReply,
                     Mox::Ptr<AradAclCommonData> aacd)
    : entryRequest_(std::move(entryRequest)),
      entryReply_(std::move(entryReply)),
      aacd_(std::move(aacd)) {
  for (const auto& [intf, applied] : aacd_->intfPolicy()) {
    for (const auto& policy : applied->policyKey()) intfsOfPolicy_[policy.key].insert(intf);
  }
  vlanSupportedIs(false);
  aacd_->rangeCheckerWaitsIs()->featureIs(this, [this] { rebuildForRangeCheckers(); });
  handleInitialized();
}

PbrHelper::~PbrHelper() {
  aacd_->rangeCheckerWaitsIs()->featureDel(this);
  aradPbrDataDelAll();
  dbSmDelAll();
  replySmDelAll();
}

void PbrHelper::handleInitialized() {
  TRACE(7, "");
  takeIdsBeforeStart();
}

void PbrHelper::hwInit() {
  updateActionSupportedIs(true);
  expandPortChannelsIs(true);
  ttlSupportedIs(false);
  establishedSupportedIs(true);
  subRulesForL4PortsIs(false);
  asyncOperationsIs(true);
}

// Policies

Mox::String8 PbrHelper::createPolicy(const PolicyDataPtr& policyData, MatchOption matchOption) {
  TRACE_HOOK(policyData, matchOption);
  endRebuild();
  return bindAll(policyData, matchOption);
}

Mox::String8 PbrHelper::bindAll(const PolicyDataPtr& policyData, MatchOption matchOption) {
  Mox::String8 firstError;
  IntfId failedIntf;
  for (const auto& [intf, logicalIntf] : policyData->bindings(matchOption)) {
    // The port's other logical interfaces would fare no better.
    if (intf == failedIntf) continue;
    const Mox::String8 error = bindIntf(policyData, intf, logicalIntf, matchOption);
    updateRoutedPortPolicySet(policyData, intf, matchOption, true);
    if (!error.empty()) failedIntf = intf;
    if (firstError.empty()) firstError = error;
  }
  return firstError.empty() ? firstError : report(firstError);
}

/// The policy takes again the ids that it had, so that its interfaces keep theirs: an edit changes
/// its rules, and the tunnel agent then has nothing to change. Where the policy is installed as it
/// is bound, its new entries are written beside the old ones, which are erased behind them
/// (`AradAclData::beginEditBeside`); a policy bound to SVIs alone that is not settled yet keeps its
/// copies and has its entries made again. Otherwise the withdrawals of the ids wait until the
/// commit has made the copies again, and a copy that takes its id again leaves its request as it
/// was.
Mox::String8 PbrHelper::recreatePolicy(const PolicyDataPtr& policyData, MatchOption matchOption) {
  TRACE_HOOK(policyData, matchOption);
  endRebuild();
  aacd_->holdPbrWithdrawals();
  const auto kept = aradPbrData({policyData->key(), matchOption});
  std::map<FapId, U16> ids;
  if (const auto& data = kept) {
    for (const auto& [fapId, fap] : data->fapInfo()) {
      if (const auto policyId = fap->policyId(); policyId && policyId->value()) {
        ids.emplace(fapId, policyId->value());
      }
    }
    forgetWhatWaits(policyData, matchOption, *data);
  }
  if (rebuildsBeside(policyData, matchOption) && kept->beginEditBeside(kept->aclVersion())) {
    TRACE(7, ": ", policyData->key().strDesc(), " is written beside its old entries");
    if (drops(*kept)) dropsBeforeEdit_.insert(kept->aclPolicyKey());
    programmedPolicyDel(kept->aclPolicyKey());
    kept->ruleNumStartDelAll();
    kept->seqNumToAclIdDelAll();
    kept->stateIs(entriesInit);
    // As the binding of its last interface would.
    setAsyncOperationResult({});
    return {};
  }
  // A policy bound to SVIs alone keeps its copies only where it failed nowhere.
  if (kept && !boundAtCommit_.contains(kept->aclPolicyKey()) &&
      keepsCopies(policyData, matchOption, *kept, false)) {
    clearRules(*kept);
    setAsyncOperationResult({});
    return {};
  }
  // Where either version drops, the interfaces drop everything until the new entries are written.
  if (kept && (drops(*kept) || dropsIn(policyData, matchOption))) {
    closeForEdit(kept->aclPolicyKey(), policyData->bindings(matchOption));
  }
  // Made anew, the policy binds every interface again.
  if (kept) boundAtCommit_.erase(kept->aclPolicyKey());
  removePolicy(policyData, matchOption);
  rebuiltIds_ = std::move(ids);
  Mox::String8 result = bindAll(policyData, matchOption);
  rebuiltIds_.clear();
  // A FAP that refused the policy leaves the others to the commit, whose entries open them: only
  // where nothing is left to write does the failure open the interfaces now.
  if (!result.empty() && !aradPbrData({policyData->key(), matchOption})) {
    openAfterEdit({policyData->key(), matchOption});
  }
  return result;
}

namespace {

/// Whether the FAP holds none of the policy's entries: they were refused, or are still asked for
/// (a first request, not one beside an old version).
bool holdsNoEntries(const FapInfo& fap) {
  if (fap.rep() || fap.retiringReq() || fap.retiringRep()) return false;
  return fap.state() == entriesAllocFailed ? !fap.req() : fap.req() != nullptr;
}

}  // namespace

void PbrHelper::forgetWhatWaits(const PolicyDataPtr& policyData, MatchOption matchOption,
                                AradPbrData& data) {
  // A FAP that waits while the start keeps ids may yet claim one: the policy is made anew.
  if (data.restoringFromHwShadow() || data.restoringSviFromHwShadows() ||
      aacd_->warmStartHolds()->keepsAny()) {
    return;
  }
  ForgottenFaps waits;
  bool installedSomewhere = false;
  // A FAP that found no policy id holds nothing of the policy, and asks for one again.
  for (const auto& [fapId, refused] : data.idRefusedFap()) waits.faps.insert(fapId);
  for (const auto& [fapId, fap] : data.fapInfo()) {
    if (holdsNoEntries(*fap)) {
      waits.faps.insert(fapId);
    } else {
      installedSomewhere |= fap->state() == entriesInstalled;
    }
  }
  // A binding that the engine has given the policy while its port could not take it yet.
  const auto applied = intfsOfPolicy_.find(data.aclPolicyKey());
  for (const PolicyMap::Binding& binding : policyData->bindings(matchOption)) {
    if (Wevin::VlanIntfId::isVlanIntfId(binding.intf)) continue;
    const auto mapping = aacd_->intfMapping(binding.intf);
    if (!mapping) continue;
    if (waits.faps.contains(mapping->fapId())) {
      waits.ports.insert(binding);
    } else if (applied == intfsOfPolicy_.end() || !applied->second.contains(binding.logicalIntf)) {
      waits.ports.insert(binding);
      waits.toCome.insert(binding);
    }
  }
  // An SVI's copies on a FAP that came back, which the engine binds again.
  if (data.sviIntfs()) {
    for (const auto& active : aacd_->activeFap()) {
      if (waits.faps.contains(active.key)) continue;
      const auto fap = data.fapInfo(active.key);
      if (!fap || fap->sviInfos() != data.sviIntfs()) waits.sviFaps.insert(active.key);
    }
  }
  if (!installedSomewhere ||
      (waits.faps.empty() && waits.toCome.empty() && waits.sviFaps.empty())) {
    return;
  }
  if (!waits.sviFaps.empty() || data.idRefusedFaps()) {
    for (const auto& svi : data.sviIntf()) waits.svis.insert(svi.key);
  }
  for (FapId fapId : waits.faps) {
    const auto fap = data.fapInfo(fapId);
    if (!fap) continue;
    TRACE(7, ": ", data.aclPolicyKey(), " forgets FAP ", fapId, ", where it has no entries");
    // Freeing the entries withdraws a request that is still open; its answer is not awaited.
    if (const auto request = fap->req()) replySmDel(request->id());
    std::vector<PolicyMap::Binding> ports;
    for (const auto& [fapPortId, ii] : fap->intfInfo()) {
      for (const auto& logical : ii->logicalIntf()) ports.push_back({ii->intf(), logical.key});
    }
    for (const auto& [intf, logicalIntf] : ports) {
      ASSERT_SUCCESS(data.freeIntfEntries(intf, logicalIntf, false));
      ASSERT_SUCCESS(data.releaseIntf(intf, logicalIntf));
    }
    std::vector<IntfId> svis;
    for (const auto& [svi, si] : fap->sviInfo()) svis.push_back(svi);
    for (IntfId svi : svis) data.leaveSviFap(fapId, svi);
    waits.ports.insert(ports.begin(), ports.end());
    waits.svis.insert(svis.begin(), svis.end());
    if (const auto left = data.fapInfo(fapId); left && !left->intfInfos() && !left->sviInfos()) {
      data.delFapInfo(fapId);
    }
  }
  // As for a policy made anew, the commit asks them for an id again where they are still bound.
  for (FapId fapId : waits.faps) data.idRefusedFapDel(fapId);
  data.stateIs(data.allocState());
  ForgottenFaps& forgotten = boundAtCommit_[data.aclPolicyKey()];
  forgotten.faps.merge(waits.faps);
  forgotten.ports.merge(waits.ports);
  forgotten.toCome.merge(waits.toCome);
  forgotten.sviFaps.merge(waits.sviFaps);
  forgotten.svis.merge(waits.svis);
}

void PbrHelper::bindForgotten(const PolicyDataPtr& policyData, MatchOption matchOption) {
  auto forgotten = boundAtCommit_.extract({policyData->key(), matchOption});
  if (forgotten.empty()) return;
  const auto data = aradPbrData({policyData->key(), matchOption});
  if (!data) return;
  for (const auto& [intf, logicalIntf] : forgotten.mapped().ports) {
    if (policyData->bindings(matchOption).contains({intf, logicalIntf})) {
      bindIntf(policyData, intf, logicalIntf, matchOption);
    }
  }
  for (IntfId svi : forgotten.mapped().svis) {
    if (data->sviIntf(svi)) addSvi(policyData, *data, svi);
  }
}

bool PbrHelper::rebuildsBeside(const PolicyDataPtr& policyData, MatchOption matchOption) const {
  const auto kept = aradPbrData({policyData->key(), matchOption});
  return kept && keepsCopies(policyData, matchOption, *kept, true) && kept->editableBeside() &&
         kept->fitsBeside(entryManagersOf(*this), rulesOf(policyData, matchOption));
}

// Once the policy is installed, where a range checker may have come free while it was on its way.
void PbrHelper::noteRangeCheckerWanted(const AradPbrData& data) {
  if (!data.rangeCheckerWanted()) return;
  TRACE(5, " ", data.aclPolicyKey(), " matches a port range without a range checker");
  rangeCheckerWaiters_.note(data.aclPolicyKey());
  aacd_->rangeCheckerWaitsIs()->recheck();
}

void PbrHelper::rebuildForRangeCheckers() {
  const auto wants = [this](const Kyt::AclPolicyKey& key) {
    const auto data = aradPbrData(key);
    return data && data->rangeCheckerWanted();
  };
  rangeCheckerWaiters_.walk(wants, [this](const auto& key) {
    if (!aradPbrData(key)->takesFreeRangeChecker()) return;
    TRACE(5, " ", key, " is to be built again, now that a range checker is free");
    rebuildWanted(key.policyKey.name, key.matchOption);
  });
}

/// Whether a rebuild can keep the policy's copies as they are: it is programmed, and holds every
/// binding, and nothing else, on the FAPs that binding it anew would give it, with each FAP's id.
/// Without `ports`, it is bound to SVIs alone. A binding that failed or waits, or a FAP that came
/// or went, has the policy built again whole. The walk visits each copy once, in the order of the
/// interfaces, as the bindings are kept.
bool PbrHelper::keepsCopies(const PolicyDataPtr& policyData, MatchOption matchOption,
                            const AradPbrData& data, bool ports) const {
  const Kyt::AclPolicyKey& policyKey = data.aclPolicyKey();
  if (matchOption == matchMplsAccessGroup || !programmedPolicy(policyKey)) return false;
  if (data.restoringFromHwShadow() || data.restoringSviFromHwShadows() || data.udfKeys() ||
      data.state() == entriesAllocFailed) {
    return false;
  }
  const std::set<PolicyMap::Binding>& bindings = policyData->bindings(matchOption);
  const auto applied = intfsOfPolicy_.find(policyKey);
  if (bindings.empty() || applied == intfsOfPolicy_.end()) return false;
  // Each binding is an interface of its own, and applied, but where it waits on a FAP.
  std::set<IntfId> logicalIntfs;
  for (const auto& [intf, logicalIntf] : bindings) logicalIntfs.insert(logicalIntf);
  if (logicalIntfs.size() != bindings.size() ||
      !std::ranges::includes(logicalIntfs, applied->second)) {
    return false;
  }
  // What failed or waits on a FAP is bound there anew at the commit.
  const auto forgotten = boundAtCommit_.find(policyKey);
  const ForgottenFaps none;
  const ForgottenFaps& waits = forgotten != boundAtCommit_.end() ? forgotten->second : none;
  const std::set<FapId>& skipped = waits.faps;
  const std::set<PolicyMap::Binding>& toCome = waits.toCome;
  for (const auto& [fapId, refused] : data.idRefusedFap()) {
    if (!skipped.contains(fapId)) return false;
  }
  std::set<PolicyMap::Binding> svis;
  std::map<FapId, std::set<PolicyMap::Binding>> portsOnFap;
  for (const PolicyMap::Binding& binding : bindings) {
    const auto& [intf, logicalIntf] = binding;
    const auto mapping = Wevin::VlanIntfId::isVlanIntfId(intf) ? nullptr : aacd_->intfMapping(intf);
    if ((mapping && skipped.contains(mapping->fapId())) || toCome.contains(binding)) continue;
    if (!applied->second.contains(logicalIntf) || !intfValid(intf, aacd_)) return false;
    if (Wevin::VlanIntfId::isVlanIntfId(intf)) {
      if (!data.sviIntf(intf)) return false;
      svis.insert(binding);
      continue;
    }
    if (!ports || !mapping) return false;
    portsOnFap[mapping->fapId()].insert(binding);
  }
  if (svis.size() != data.sviIntfs()) return false;

  // SVIs are on every FAP, but where their copies are still to come.
  std::set<FapId> faps;
  for (const auto& [fapId, held] : portsOnFap) faps.insert(fapId);
  if (!svis.empty()) {
    for (const auto& active : aacd_->activeFap()) {
      const bool toComeThere = waits.sviFaps.contains(active.key);
      if (!skipped.contains(active.key) && (!toComeThere || data.fapInfo(active.key))) {
        faps.insert(active.key);
      }
    }
  }
  if (data.fapInfos() != faps.size()) return false;
  const std::set<PolicyMap::Binding> noSvis;
  for (const FapId fapId : faps) {
    const auto fap = data.fapInfo(fapId);
    const bool sviToCome = waits.sviFaps.contains(fapId);
    if (!fap || !holdsEveryBinding(*fap, sviToCome ? noSvis : svis, portsOnFap[fapId])) {
      return false;
    }
  }
  return true;
}

/// What the deletion of the policy does to its rules and entries, its copies left in place. Their
/// withdrawals are held, as in any rebuild, and cancel out once the copies ask for their ids again.
void PbrHelper::clearRules(AradPbrData& data) {
  programmedPolicyDel(data.aclPolicyKey());
  for (const auto& [fapId, fap] : data.fapInfo()) {
    if (!fap->req()) withdrawFromRefusedFap(*fap);
  }
  ASSERT_SUCCESS(data.freeEntries());
  data.nofRulesIs(0);
  data.ruleInfoDelAll();
  data.ruleCounterInfoDelAll();
  data.ruleNumStartDelAll();
  data.seqNumToAclIdDelAll();
  data.stateIs(entriesInit);
}

Mox::String8 PbrHelper::commitPolicy(const PolicyDataPtr& policyData, MatchOption matchOption) {
  TRACE_HOOK(policyData, matchOption);
  Mox::String8 result = commit(policyData, matchOption);
  // Behind the copies that go beside their old entries.
  bindForgotten(policyData, matchOption);
  // The copies that are still to come, on FAPs that have yet to answer, ask as new ones do.
  endRebuild();
  // Its classes may drop no more: a place of a start that waits for it may open.
  lookAtAllStarts();
  return result;
}

Mox::String8 PbrHelper::commit(const PolicyDataPtr& policyData, MatchOption matchOption) {
  const Kyt::AclPolicyKey policyKey{policyData->key(), matchOption};
  const bool mpls = matchOption == matchMplsAccessGroup;
  // What is not answered by the entries' replies opens at once.
  const auto data = aradPbrData(policyKey);
  if (!data || !data->nofRules()) openAfterEdit(policyKey);
  if (mpls && !getMplsClassDataFromPolicyMap(policyData)) return report({});

  programmedPolicyIs(policyKey, true);
  if (!data) return report({});
  // Each binding waits for an id that a warm start keeps, and nothing would answer a request.
  if (!data->fapInfos() && aacd_->warmStartHolds()->keeps(featurePbr)) return report({});
  // Without room for both versions on some FAP, the old entries make way first. Where either
  // version drops, the interfaces drop everything meanwhile: nothing that both drop passes.
  if (data->editUnderWay() &&
      (!data->nofRules() || !data->fitsBeside(entryManagersOf(*this), data->nofRules()))) {
    if (data->nofRules() && (dropsBeforeEdit_.contains(policyKey) || drops(*data))) {
      closeForEdit(policyKey, policyData->bindings(matchOption));
    }
    data->retireOldVersions();
  }
  dropsBeforeEdit_.erase(policyKey);
  if (!data->nofRules()) return mpls ? addMplsRule(policyData, *data) : "";

  ASSERT_SUCCESS(data->allocEntries(data->nofRules()));
  TRACE(7, ": ", data->state());
  // Where no FAP waits for entries (none took the policy), no answer will open what its edit
  // closed.
  if (data->entryAllocationDone()) openAfterEdit(policyKey);
  return data->state() == entriesAllocFailed ? entryAllocationFailure(data->name()) : "";
}

Mox::String8 PbrHelper::deletePolicy(const PolicyDataPtr& policyData, MatchOption matchOption) {
  TRACE_HOOK(policyData, matchOption);
  endRebuild();
  openAfterEdit({policyData->key(), matchOption});
  openRebindsTo({policyData->key(), matchOption});
  lookAtAllStarts();
  return removePolicy(policyData, matchOption);
}

Mox::String8 PbrHelper::removePolicy(const PolicyDataPtr& policyData, MatchOption matchOption) {
  const Kyt::AclPolicyKey policyKey{policyData->key(), matchOption};
  programmedPolicyDel(policyKey);
  const auto data = aradPbrData(policyKey);
  if (!data) return "Failed to delete policy " + policyData->key().name;

  std::map<LagOnFap, U16> places;
  for (const auto& [fapId, fap] : data->fapInfo()) {
    const U16 policyId = fap->policyId() ? fap->policyId()->value() : 0;
    for (const auto& [fapPortId, ii] : fap->intfInfo()) {
      updateRoutedPortPolicySet(policyData, ii->intf(), matchOption, false);
      for (const auto& logical : ii->logicalIntf())
        places.emplace(LagOnFap{logical.key, fapId}, policyId);
    }
  }
  if (matchOption == PolicyMap::matchIpv6AccessGroup) forgetSviV6Policy(policyKey);
  if (auto applied = intfsOfPolicy_.extract(policyKey)) {
    for (IntfId logicalIntf : applied.mapped()) forgetIntfPolicy(logicalIntf, policyKey);
  }
  deleteData(data);
  for (const auto& [place, policyId] : places)
    settleLagPolicyId(policyData->key(), place, policyId);
  return {};
}

bool PbrHelper::dropsIn(const PolicyDataPtr& policyData, MatchOption matchOption) {
  for (const ClassDataPtr& classData : policyData->classes()) {
    const auto& nexthop = dynamic_cast<const Kyt::PbrClassMapSmCommonData&>(*classData).nexthop;
    if (nexthop && nexthop->kind == PolicyMap::ActionType::drop &&
        classData->hasOption(matchOption)) {
      return true;
    }
  }
  return false;
}

bool PbrHelper::drops(const AradPbrData& data) {
  for (const auto& [ruleNum, rule] : data.ruleInfo()) {
    if (rule->action() && rule->action()->field(AradTcam::TcamAction::pbrDrop)) return true;
  }
  return false;
}

/// A sub-interface and an SVI are blocked themselves, a port or a port-channel's member as a port.
void PbrHelper::closeForEdit(const Kyt::AclPolicyKey& policyKey,
                             const std::set<PolicyMap::Binding>& bindings) {
  std::set<IntfId>& closed = closedForEdit_[policyKey];
  for (const auto& [intf, logicalIntf] : bindings) {
    const bool ownIntf =
        Wevin::SubIntfId::isSubIntfId(logicalIntf) || Wevin::VlanIntfId::isVlanIntfId(logicalIntf);
    const IntfId blocked = ownIntf ? logicalIntf : intf;
    if (!closed.insert(blocked).second) continue;
    TRACE(7, ": ", blocked, " drops everything while ", policyKey, " makes way");
    blockIntf(*aacd_, blocked, true);
  }
}

void PbrHelper::closeAmongRestored(const AradPbrData& data, const FapInfo& fap) {
  std::set<PolicyMap::Binding> bindings;
  for (const auto& [fapPortId, ii] : fap.intfInfo()) {
    for (const auto& logical : ii->logicalIntf()) bindings.insert({ii->intf(), logical.key});
  }
  for (const auto& [svi, si] : fap.sviInfo()) bindings.insert({svi, svi});
  TRACE(7, ": ", data.aclPolicyKey(), " lies among the restored entries on FAP ", fap.fapId());
  closedAmongRestored_.insert(data.aclPolicyKey());
  closeForEdit(data.aclPolicyKey(), bindings);
}

void PbrHelper::openAfterRestore() {
  for (const Kyt::AclPolicyKey& policyKey : std::exchange(closedAmongRestored_, {})) {
    const auto data = aradPbrData(policyKey);
    if (!data || data->entryAllocationDone()) openAfterEdit(policyKey);
  }
}

void PbrHelper::openAfterEdit(const Kyt::AclPolicyKey& policyKey) {
  // The restored entries that the chips may find first go only at the end of the restore.
  if (aacd_->rebuiltPlaces() && closedAmongRestored_.contains(policyKey)) return;
  closedAmongRestored_.erase(policyKey);
  auto closed = closedForEdit_.extract(policyKey);
  if (closed.empty()) return;
  for (const IntfId intf : closed.mapped()) blockIntf(*aacd_, intf, false);
}

void PbrHelper::deleteData(const Mox::Ptr<AradPbrData>& data) {
  deleteRules(data);
  sviPolicyDel(data->aclPolicyKey());
  aradPbrDataDel(data->aclPolicyKey());
}

// Rules

Mox::String8 PbrHelper::addRule(const AclRuleKey& key, const PolicyDataPtr& policyData,
                                const ClassDataPtr& classData) {
  TRACE(7, ": ", key);
  const auto data = aradPbrData({policyData->key(), key.option});
  if (!data) return "Error adding rule for ACL " + key.aclName + " on policy " + key.policyKey.name;
  const Kyt::AclCreateError error = addRules(key, policyData, classData, *data);
  return error == Kyt::aclCreateErrorNone ? "" : ruleFailure(key, error);
}

Mox::String8 PbrHelper::addAllRules(const PolicyDataPtr& policyData, AradPbrData& data) {
  TRACE(7, ": ", data.name(), ", ", data.type());
  ASSERT_AS("data->nofRules() == 0", data.nofRules() == 0);
  const auto rulePriority = policyData->rulePriority(data.type());
  if (!rulePriority) return {};
  for (const AclRuleKey& key : rulePriority->ruleKeys()) {
    const auto error = addRules(key, policyData, policyData->classData(key.className), data);
    if (error != Kyt::aclCreateErrorNone) return ruleFailure(key, error);
  }
  return {};
}

Mox::String8 PbrHelper::addMplsRule(const PolicyDataPtr& policyData, AradPbrData& data) {
  TRACE(7, ": ", policyData->key().strDesc());
  const ClassDataPtr classData = getMplsClassDataFromPolicyMap(policyData);
  if (!classData) return report({});
  data.createAndCommitMplsHwRule(policyData, classData);
  return data.state() == entriesAllocFailed ? entryAllocationFailure(data.name()) : "";
}

Mox::String8 PbrHelper::updateAction(const AclRuleKey& key, const PolicyDataPtr& policyData,
                                     const ClassDataPtr& classData) {
  TRACE(7, ": ", key);
  return updateRule(key, policyData, classData, &AradPbrData::updateActionForAcl);
}

Mox::String8 PbrHelper::updateNexthopGroupMatch(const AclRuleKey& key,
                                                const PolicyDataPtr& policyData,
                                                const ClassDataPtr& classData) {
  TRACE(7, ": ", key);
  return updateRule(key, policyData, classData, &AradPbrData::updateNexthopGroupMatch);
}

Mox::String8 PbrHelper::updateRule(const AclRuleKey& key, const PolicyDataPtr& policyData,
                                   const ClassDataPtr& classData, InPlaceUpdate update) {
  const auto data = aradPbrData({policyData->key(), key.option});
  if (!data) return "Error updating actions on policy " + policyData->key().name;
  ASSERT_AS("key.option() == PolicyMap::matchMplsAccessGroup()",
            key.option != PolicyMap::matchMacAccessGroup);
  ((*data).*update)(seqNumOf(key, policyData), createPbrHwAction(classData));
  return {};
}

U64 PbrHelper::getCountForRule(const AclRuleKey& key, const PolicyDataPtr& policyData,
                               const ClassDataPtr&) {
  TRACE(7, ": ", key);
  const auto data = aradPbrData({policyData->key(), key.option});
  if (!data) return 0;
  const auto counters = data->ruleCounterInfo(data->seqNumToAclId(findSeqNum(key, policyData)));
  return counters ? counters->aggregateCountDelta(data->key()) : 0;
}

}  // namespace Hardware::Vorn::AradAcl
