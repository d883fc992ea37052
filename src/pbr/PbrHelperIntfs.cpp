// The ports and SVIs of a policy, and the FAPs that they bring it to.

#include "common/AradAclCommonData.h"
#include "common/WarmStartHolds.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/KeyGenVar.h"
#include "entries/SviInfo.h"
#include "entrymgr/DbSm.h"
#include "entrymgr/EntryRequest.h"
#include "pbr/AradPbrData.h"
#include "pbr/IntfValid.h"
#include "pbr/PbrHelper.h"
#include "trace/Trace.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAclPbr");

namespace Hardware::Vorn::AradAcl {

using PolicyMap::matchIpv6AccessGroup;
using Wevin::IntfId;
using Wevin::VlanIntfId;

namespace {

constexpr Acl::AclDirection ingress = Acl::AclDirection::in;

AradTcam::Database databaseOf(PolicyMap::ClassMapMatchOption option) {
  if (option == PolicyMap::matchIpAccessGroup) return AradTcam::dbIpPbr;
  return option == matchIpv6AccessGroup ? AradTcam::dbIp6Pbr : AradTcam::dbMplsPbr;
}

/// "Policy Id allocation failed for policy p31: Jericho0 has no PBR policy id left"
Mox::String8 policyIdFailure(const AradPbrData& data, FapId fapId) {
  return Mox::concat("Policy Id allocation failed for policy ", data.name(), ": ",
                     data.aacd()->hwVornStatus()->fapName(fapId), " has no PBR policy id left");
}

bool holdsOrAwaitsEntries(const FapInfo& fap) {
  return fap.state() == entriesAllocPending || fap.state() == entriesAllocated ||
         fap.state() == entriesInstalled;
}

/// Installed entries are handed over directly, since `allocEntries` would visit all other SVIs too.
void allocEntriesForSvi(FapInfo& fap, SviInfo& si) {
  if (fap.state() != entriesInstalled) {
    ASSERT_SUCCESS(fap.allocEntries(fap.aad()->nofRules()));
    return;
  }
  si.reqIs(fap.req());
  si.repIs(fap.rep());
  si.stateIs(entriesInstalled);
  si.raclNumIs(fap.aclNum());
}

/// Whether the policy holds the port already, as a binding made once more (`bindAgain`) finds a
/// port-channel's member on a FAP other than the one that it is bound again for: that member
/// keeps what it has.
bool holdsPort(const AradPbrData& data, IntfId intf, IntfId logicalIntf) {
  const auto mapping = data.aacd()->intfMapping(intf);
  const auto fap = mapping ? data.fapInfo(mapping->fapId()) : nullptr;
  const auto ii = fap ? fap->intfInfo(mapping->fapPortId()) : nullptr;
  return ii && (!logicalIntf || ii->logicalIntf(logicalIntf));
}

bool hasOtherLogicalIntf(const AradPbrData& data, const IntfMapping& port, IntfId logicalIntf) {
  const auto fap = data.fapInfo(port.fapId());
  const auto ii = fap ? fap->intfInfo(port.fapPortId()) : nullptr;
  return ii && ii->logicalIntfs() > (ii->logicalIntf(logicalIntf) ? 1u : 0u);
}

}  // namespace

// Binding

Mox::String8 PbrHelper::addIntfToPolicy(const PolicyDataPtr& policyData, IntfId intf,
                                        IntfId logicalIntf, MatchOption matchOption) {
  ASSERT(policyData);
  TRACE(7, ": ", intf, ", ", logicalIntf, ", ", policyData->key().name, ", ", matchOption);
  endRebuild();
  const auto held = aradPbrData({policyData->key(), matchOption});
  if (held && !VlanIntfId::isVlanIntfId(intf) && holdsPort(*held, intf, logicalIntf)) {
    return report({});
  }
  Mox::String8 result = bindIntf(policyData, intf, logicalIntf, matchOption);
  followRebind(policyData, {{intf, logicalIntf}, matchOption});
  lookAtStartsOf(logicalIntf ? logicalIntf : intf);
  return result;
}

Mox::String8 PbrHelper::bindIntf(const PolicyDataPtr& policyData, IntfId intf, IntfId logicalIntf,
                                 MatchOption matchOption) {
  if (!intfValid(intf, aacd_)) {
    TRACE(7, " intf does not exist");
    return {};
  }

  const Kyt::AclPolicyKey policyKey{policyData->key(), matchOption};
  auto data = aradPbrData(policyKey);
  if (!data) {
    data = newAradPbrData(policyKey);
    const Mox::String8 error = programmedPolicy(policyKey) ? addAllRules(policyData, *data) : "";
    if (!error.empty()) {
      deleteData(data);
      return report(error);
    }
  }
  applyIntfPolicy(logicalIntf, policyKey);
  return VlanIntfId::isVlanIntfId(intf) ? addSvi(policyData, *data, intf)
                                        : addPort(policyData, *data, intf, logicalIntf);
}

Mox::Ptr<AradPbrData> PbrHelper::newAradPbrData(const Kyt::AclPolicyKey& policyKey) {
  const Kyt::AclKey aclKey{"__PBRKEY__", PolicyMap::aclTypeOf(policyKey.matchOption), ingress,
                           /*standard=*/true};
  return aradPbrDataIs(policyKey, aclKey, Acl::UniqueId::fresh().val,
                       databaseOf(policyKey.matchOption), entryRequest_, aacd_, /*shared=*/true,
                       featurePbr);
}

Mox::String8 PbrHelper::addPort(const PolicyDataPtr& policyData, AradPbrData& data, IntfId intf,
                                IntfId logicalIntf) {
  if (programmedPolicy(data.aclPolicyKey())) {
    updateRoutedPortPolicySet(policyData, intf, data.aclPolicyKey().matchOption, true);
  }
  const auto mapping = aacd_->intfMapping(intf);
  ASSERT(mapping);
  const auto fap = joinFap(data, mapping->fapId(), [&] {
    return claimantsOf(policyData, logicalIntf ? logicalIntf : intf);
  });
  if (!fap && waitsForKeptId(data, mapping->fapId(), {logicalIntf ? logicalIntf : intf})) {
    return data.nofRules() ? report({}) : "";
  }
  if (!fap) return reportIdRefusal(policyIdFailure(data, mapping->fapId()));
  ASSERT_SUCCESS(fap->allocIntfInfo(intf));
  if (logicalIntf) fap->intfInfo(mapping->fapPortId())->logicalIntfIs(logicalIntf, true);

  if (!data.nofRules()) {
    addMplsRuleIfDue(policyData, data);
    return {};
  }
  const bool answeredByReply = !holdsOrAwaitsEntries(*fap);
  ASSERT_SUCCESS(fap->allocIntfEntries(data.nofRules(), intf, logicalIntf));
  if (answeredByReply) return {};
  return report(data.state() == entriesAllocFailed ? entryAllocationFailure(data.name()) : "");
}

Mox::String8 PbrHelper::addSvi(const PolicyDataPtr& policyData, AradPbrData& data, IntfId intf) {
  // First, so that what a failed binding leaves behind is released with the policy.
  data.sviIntfIs(intf, true);
  sviPolicyIs(data.aclPolicyKey(), true);
  const Claimants claimants = [&] { return claimantsOf(policyData, intf); };
  // A FAP without an id left fails alone, as on its insertion: the others route the SVI, and
  // which of them comes first decides only which one the result names.
  Mox::String8 idFailure;
  // A FAP that neither holds nor awaits entries is sent a request now, and its reply gives the
  // result: the FAP may refuse, as after it came back without room.
  bool answeredByReply = false;
  for (const auto& active : aacd_->activeFap()) {
    // Bound again for a FAP that came back: the others keep what they have.
    if (const auto held = data.fapInfo(active.key); held && held->sviInfo(intf)) continue;
    const auto fap = joinFap(data, active.key, claimants);
    if (!fap && waitsForKeptId(data, active.key, {intf})) continue;
    if (!fap) {
      if (idFailure.empty()) idFailure = policyIdFailure(data, active.key);
      continue;
    }
    ASSERT_SUCCESS(fap->allocSviInfo(intf, VlanIntfId::vlanId(intf)));
    if (data.nofRules()) {
      answeredByReply |= !holdsOrAwaitsEntries(*fap);
      allocEntriesForSvi(*fap, *fap->sviInfo(intf));
    } else {
      addMplsRuleIfDue(policyData, data);
    }
  }
  // The FAPs that took the policy need the ports' bit whether or not another one failed.
  if (data.aclPolicyKey().matchOption == matchIpv6AccessGroup) {
    if (!sviV6PbrPolicys()) doProgramPbrV6PortProfile(true);
    sviV6PbrPolicyIs(data.aclPolicyKey(), true);
  }
  if (!idFailure.empty()) return reportIdRefusal(idFailure);
  for (const auto& active : aacd_->activeFap()) {
    const auto fap = data.fapInfo(active.key);
    if (!fap) continue;
    const EntriesState state = fap->state();
    if (state != entriesAllocFailed) continue;
    TRACE(7, " state: ", state, " fap: ", active.key);
    return report(entryAllocationFailure(data.name()));
  }
  if (answeredByReply) return {};
  setAsyncOperationResult({});
  return {};
}

void PbrHelper::addMplsRuleIfDue(const PolicyDataPtr& policyData, AradPbrData& data) {
  const Kyt::AclPolicyKey& policyKey = data.aclPolicyKey();
  if (policyKey.matchOption == PolicyMap::matchMplsAccessGroup && programmedPolicy(policyKey)) {
    addMplsRule(policyData, data);
  }
}

// Unbinding

Mox::String8 PbrHelper::removeIntfFromPolicy(const PolicyDataPtr& policyData, IntfId intf,
                                             IntfId logicalIntf, MatchOption matchOption) {
  ASSERT(policyData);
  TRACE(7, ": ", intf, ", ", logicalIntf, ", ", policyData->key().name, ", ", matchOption);
  endRebuild();
  const Kyt::AclPolicyKey policyKey{policyData->key(), matchOption};
  closeForRebind(policyKey, {{intf, logicalIntf}, matchOption});
  lookAtStartsOf(logicalIntf ? logicalIntf : intf);
  // A binding that has failed can outlive the data, and is in the shared state all the same.
  const auto data = aradPbrData(policyKey);
  forgetIntfPolicy(logicalIntf, policyKey);

  if (VlanIntfId::isVlanIntfId(intf)) {
    if (data) {
      removeSvi(*data, intf);
      forgetSviRefusals(policyData, matchOption, *data);
    }
  } else if (const auto port = aacd_->intfMapping(intf)) {
    if (!data || !hasOtherLogicalIntf(*data, *port, logicalIntf)) {
      updateRoutedPortPolicySet(policyData, intf, matchOption, false);
    }
    if (data) {
      const auto fap = data->fapInfo(port->fapId());
      if (!fap) data->idRefusedFapDel(port->fapId());
      const U16 policyId = fap && fap->policyId() ? fap->policyId()->value() : 0;
      ASSERT_SUCCESS(data->freeIntfEntries(intf, logicalIntf, false));
      ASSERT_SUCCESS(data->releaseIntf(intf, logicalIntf));
      settleLagPolicyId(policyData->key(), {logicalIntf, port->fapId()}, policyId);
    }
  }
  if (data && !data->fapInfos() && !data->sviIntfs()) deleteData(data);
  return report({});
}

void PbrHelper::forgetSviRefusals(const PolicyDataPtr& policyData, MatchOption matchOption,
                                  AradPbrData& data) {
  if (data.sviIntfs() || !data.idRefusedFaps()) return;
  std::set<FapId> ofPorts;
  for (const auto& [port, logicalIntf] : policyData->bindings(matchOption)) {
    if (VlanIntfId::isVlanIntfId(port)) continue;
    if (const auto mapping = aacd_->intfMapping(port)) ofPorts.insert(mapping->fapId());
  }
  std::vector<FapId> forgotten;
  for (const auto& [fapId, refused] : data.idRefusedFap()) {
    if (!ofPorts.contains(fapId)) forgotten.push_back(fapId);
  }
  for (FapId fapId : forgotten) data.idRefusedFapDel(fapId);
}

/// An interface goes from one policy to the other by one change of the word that the tunnel agent
/// applies for it on each FAP, once the new entries are written, and its old entries are erased
/// only then. A port-channel's members on one FAP share its word: the first member that the new
/// policy takes moves them all, and the old policy's removals leave the word to the new one
/// (`settleLagPolicyId`). During a warm start too: the ids that the start keeps for the policies
/// that had them are in no free queue, so the new policy takes a free one or its own.
bool PbrHelper::movesBeside(const PolicyDataPtr& from, const PolicyDataPtr& to,
                            const PolicyMap::Binding& binding, MatchOption matchOption) {
  ASSERT(from && to);
  const bool beside = takesBinding(to, binding, matchOption);
  TRACE(7, ": ", binding.intf, ", ", binding.logicalIntf, " from ", from->key().name, " to ",
        to->key().name, ", ", matchOption, beside ? " beside" : " after the old one");
  // Beside, too: the new policy may still find no room at its commit.
  noteRebind(from, to, binding, matchOption);
  return beside;
}

bool PbrHelper::takesBinding(const PolicyDataPtr& to, const PolicyMap::Binding& binding,
                             MatchOption matchOption) const {
  if (matchOption == PolicyMap::matchMplsAccessGroup || !intfValid(binding.intf, aacd_)) {
    return false;
  }
  const auto data = aradPbrData({to->key(), matchOption});
  // Each rule takes an entry at least; the commit asks for room again.
  const U32 nofEntries = data && data->nofRules() ? data->nofRules() : rulesOf(to, matchOption);
  if (!nofEntries) return false;
  if (!VlanIntfId::isVlanIntfId(binding.intf)) {
    const auto mapping = aacd_->intfMapping(binding.intf);
    return mapping && takesBeside(to, matchOption, mapping->fapId(), nofEntries);
  }
  for (const auto& active : aacd_->activeFap()) {
    if (!takesBeside(to, matchOption, active.key, nofEntries)) return false;
  }
  return true;
}

bool PbrHelper::takesBeside(const PolicyDataPtr& to, MatchOption matchOption, FapId fapId,
                            U32 nofEntries) const {
  const auto data = aradPbrData({to->key(), matchOption});
  if (const auto fap = data ? data->fapInfo(fapId) : nullptr) {
    return fap->state() == entriesInstalled && !data->editUnderWay();
  }
  const auto pools = aacd_->activeFap(fapId);
  const auto ids = pools ? pools->policyKeyGenVar({ingress, featurePbr, false, Acl::ip}) : nullptr;
  if (!ids) return false;
  // The match options of one policy-map share its id.
  const auto held = ids->policyId(to->key().name);
  if (!(held && held->value()) && !ids->keyGenIds()) return false;
  const auto manager = dbSm(databaseOf(matchOption));
  return manager && manager->roomInPlace(fapId, 0, nofEntries);
}

void PbrHelper::removeSvi(AradPbrData& data, IntfId intf) {
  data.sviIntfDel(intf);
  if (!data.sviIntfs()) sviPolicyDel(data.aclPolicyKey());
  if (data.aclPolicyKey().matchOption == matchIpv6AccessGroup && !data.sviIntfs()) {
    forgetSviV6Policy(data.aclPolicyKey());
  }
  ASSERT_SUCCESS(data.freeSviEntries(intf, false, 0, false));
  ASSERT_SUCCESS(data.releaseSvi(intf, 0, false));
}

void PbrHelper::applyIntfPolicy(IntfId logicalIntf, const Kyt::AclPolicyKey& policyKey) {
  aacd_->intfPolicyIs(logicalIntf)->policyKeyIs(policyKey, true);
  intfsOfPolicy_[policyKey].insert(logicalIntf);
}

void PbrHelper::forgetIntfPolicy(IntfId logicalIntf, const Kyt::AclPolicyKey& policyKey) {
  if (const auto found = intfsOfPolicy_.find(policyKey); found != intfsOfPolicy_.end()) {
    found->second.erase(logicalIntf);
    if (found->second.empty()) intfsOfPolicy_.erase(found);
  }
  const auto applied = aacd_->intfPolicy(logicalIntf);
  if (!applied) return;
  applied->policyKeyDel(policyKey);
  if (!applied->policyKeys()) aacd_->intfPolicyDel(logicalIntf);
}

void PbrHelper::forgetSviV6Policy(const Kyt::AclPolicyKey& policyKey) {
  sviV6PbrPolicyDel(policyKey);
  if (!sviV6PbrPolicys()) doProgramPbrV6PortProfile(false);
}

/// The shared state counts a port-channel's members without regard to the match option, and its
/// match options without regard to the member. So after a removal it may have withdrawn the policy
/// id too early, or not at all; the ports that are left decide. Where the port-channel's word holds
/// another policy's id, that policy has taken the port-channel over beside this one (`movesBeside`)
/// and the word stays as it is.
void PbrHelper::settleLagPolicyId(const PolicyMap::PolicyMapSmKey& policyMap, const LagOnFap& place,
                                  U16 policyId) {
  const auto [lag, fapId] = place;
  if (!Wevin::PortChannelIntfId::isPortChannelIntfId(lag)) return;
  const U16 held = aacd_->latestPbrPolicyId(lag, fapId);
  if (held != 0 && policyId != 0 && held != policyId) return;
  bool inUse = false;
  for (MatchOption option : Mox::enumerators<MatchOption>()) {
    const auto data = aradPbrData({policyMap, option});
    const auto fap = data ? data->fapInfo(fapId) : nullptr;
    if (!fap || !fap->req()) continue;
    for (const auto& [fapPortId, ii] : fap->intfInfo()) {
      if (!ii->logicalIntf(lag)) continue;
      inUse = true;
      aacd_->updateTcamSharingConfig(ii->intf(), lag, fapId, fap->policyId(), featurePbr,
                                     data->type(), true, ingress, {});
    }
  }
  if (!inUse) withdrawPolicyId(lag, fapId);
}

void PbrHelper::withdrawPolicyId(IntfId logicalIntf, FapId fapId) {
  aacd_->setPolicyId(0, featurePbr, Acl::ip, logicalIntf, fapId, false, ingress, {});
}

// Port profiles

void PbrHelper::updateRoutedPortPolicySet(const PolicyDataPtr& policyData, IntfId intf,
                                          MatchOption matchOption, bool addPolicyKey) {
  TRACE(7, ": ", policyData->key().strDesc(), ", ", matchOption, ", ", intf, ", ", addPolicyKey);
  // A port leaves its policy also while its chip is out. The shadow would otherwise keep the bit,
  // and so would the port once the chip is back.
  if (addPolicyKey ? !intfValid(intf, aacd_) : !aacd_->intfMapping(intf)) {
    TRACE(7, " intf does not exist");
    return;
  }
  if (!Wevin::EthIntfId::isEthIntfId(intf)) {
    TRACE(7, " intf not a routed port");
    return;
  }
  if (!addPolicyKey && !aacd_->pbrPolicyIntfSet(intf)) return;

  aacd_->updatePmfPortProfileIntfSet(intf, intf, {policyData->key(), matchOption}, {}, {},
                                     addPolicyKey);
  if (!addPolicyKey && sviV6PbrPolicys()) {
    aacd_->programPmfPortProfile(intf, PmfPortProfileBit::policy, true);
  }
}

void PbrHelper::doProgramPbrV6PortProfile(bool add) {
  for (const auto& mapped : aacd_->intfMapping()) {
    const IntfId intf = mapped.key;
    if (Wevin::SubIntfId::isSubIntfId(intf) || (!add && aacd_->pbrPolicyIntfSet(intf))) continue;
    aacd_->programPmfPortProfile(intf, PmfPortProfileBit::policy, add);
  }
}

// FAPs

/// What a FAP's coming or going does may end a policy's data, which is then passed over.
std::vector<Mox::Ptr<AradPbrData>> PbrHelper::sviPolicyData() const {
  std::vector<Mox::Ptr<AradPbrData>> found;
  for (const auto& entry : sviPolicy()) {
    const auto data = aradPbrData(entry.key);
    if (data && data->sviIntfs()) found.push_back(data);
  }
  return found;
}

/// The engine binds the SVIs again, in its order of the policies, with the ports of the FAPs, as on
/// a fresh start: called once the FAPs' interfaces are known (AradAclSm::endFills).
void PbrHelper::handleFapInserts(const SchanAccel::Fapmask& fapmask) {
  endRebuild();
  if (fapmask.empty()) return;
  // A place that waited for these chips to be filled may have its policy there already, and an
  // SVI's has more chips.
  takeFilledStarts();
  lookAtAllStarts();
  for (const auto& data : sviPolicyData()) {
    if (!data->nofRules()) continue;
    for (const auto& svi : data->sviIntf()) bindAgain(svi.key);
  }
  if (sviV6PbrPolicys()) doProgramPbrV6PortProfile(true);
}

void PbrHelper::handleFapRemoves(const SchanAccel::Fapmask& fapmask) {
  endRebuild();
  // A chip that leaves again is closed anew when it comes back.
  for (auto* chips : {&startReturns_, &startOpenedOn_}) {
    for (auto at = chips->begin(); at != chips->end();) {
      at->second -= fapmask;
      if (!at->second.empty()) {
        ++at;
        continue;
      }
      if (chips == &startReturns_) closedForStart_.insert(at->first);
      at = chips->erase(at);
    }
  }
  lookAtAllStarts();
  for (const auto& data : sviPolicyData()) {
    if (aradPbrData(data->aclPolicyKey()) != data) continue;
    // Freeing the entries withdraws the request of a FAP that waits for them, unanswered.
    Mox::Ptr<Request> unanswered;
    bool left = false;
    for (const auto& [fapId, fap] : data->fapInfo()) {
      if (!fapmask.fapId(fapId)) continue;
      left = true;
      if (fap->state() == entriesAllocPending && fap->req()) unanswered = fap->req();
      // An id that stayed with the tunnel agent would select another policy once the FAP is back.
      fap->freeEntries();
      for (const auto& [fapPortId, ii] : fap->intfInfo()) {
        for (const auto& logical : ii->logicalIntf()) withdrawPolicyId(logical.key, fapId);
      }
      for (const auto& [svi, si] : fap->sviInfo()) {
        withdrawPolicyId(svi, fapId);
        si->forgetPolicyId();
      }
      fap->intfInfoDelAll();
      fap->sviInfoDelAll();
      data->delFapInfo(fapId);
    }
    if (left) copiesMoved(data->aclPolicyKey().policyKey.name);
    if (!unanswered) continue;
    replySmDel(unanswered->id());
    // The other FAPs may have answered already, and then nothing else reports the operation.
    if (data->state() == entriesAllocPending) reportAllocation(*data, *unanswered);
  }
}

}  // namespace Hardware::Vorn::AradAcl
