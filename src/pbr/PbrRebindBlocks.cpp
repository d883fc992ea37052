// An interface that goes over to another policy without room for both on its chips loses the old
// one's entries first. Where both policies drop, it drops everything until the new one has it, so
// that nothing that both drop passes meanwhile.

#include <vector>

#include "acl/IntfBlocks.h"
#include "common/AradAclCommonData.h"
#include "config/Pbr.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/SviInfo.h"
#include "net/IntfId.h"
#include "pbr/AradPbrData.h"
#include "pbr/PbrHelper.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAclPbr");

namespace Hardware::Vorn::AradAcl {

using Wevin::IntfId;
using Wevin::VlanIntfId;

void PbrHelper::noteRebind(const PolicyDataPtr& from, const PolicyDataPtr& to,
                           const PolicyMap::Binding& binding, MatchOption matchOption) {
  const PartBinding part{binding, matchOption};
  if (!dropsIn(from, matchOption) || !dropsIn(to, matchOption)) {
    rebinds_.erase(part);
    return;
  }
  rebinds_[part] = {{from->key(), matchOption}, {to->key(), matchOption}};
}

/// A sub-interface and an SVI are blocked themselves, a port or a port-channel's member as a port,
/// as for an edit.
void PbrHelper::closeForRebind(const Kyt::AclPolicyKey& policyKey, const PartBinding& part) {
  if (const auto block = closedForRebind_.find(part);
      block != closedForRebind_.end() && block->second.to == policyKey) {
    openRebind(part);
  }
  const auto rebind = rebinds_.find(part);
  if (rebind == rebinds_.end() || rebind->second.from != policyKey) return;
  const Kyt::AclPolicyKey to = rebind->second.to;
  rebinds_.erase(rebind);
  if (const auto block = closedForRebind_.find(part); block != closedForRebind_.end()) {
    block->second.to = to;
    return;
  }
  // Gone over beside the old one.
  if (rebindServed(to, part.first)) return;
  const auto& [intf, logicalIntf] = part.first;
  const bool ownIntf =
      Wevin::SubIntfId::isSubIntfId(logicalIntf) || VlanIntfId::isVlanIntfId(logicalIntf);
  const IntfId blocked = ownIntf ? logicalIntf : intf;
  TRACE(7, ": ", blocked, " drops everything while it goes from ", policyKey, " to ", to);
  blockIntf(*aacd_, blocked, true);
  closedForRebind_[part] = {to, blocked};
}

void PbrHelper::followRebind(const PolicyDataPtr& policyData, const PartBinding& part) {
  const auto block = closedForRebind_.find(part);
  if (block == closedForRebind_.end()) return;
  const Kyt::AclPolicyKey policyKey{policyData->key(), part.second};
  if (block->second.to != policyKey) {
    if (!dropsIn(policyData, part.second)) return openRebind(part);
    block->second.to = policyKey;
  }
  openServedRebinds();
}

void PbrHelper::openServedRebinds() {
  if (!closedForStart_.empty()) startOpenTask_.schedule();
  if (closedForRebind_.empty()) return;
  std::vector<PartBinding> served;
  for (const auto& [part, block] : closedForRebind_) {
    if (rebindServed(block.to, part.first)) served.push_back(part);
  }
  for (const PartBinding& part : served) openRebind(part);
}

void PbrHelper::openRebindsLeftBehind(
    const std::function<bool(MatchOption, Wevin::IntfId)>& hasWork) {
  openServedStarts(&hasWork);
  std::vector<PartBinding> left;
  for (const auto& [part, block] : closedForRebind_) {
    if ((!holdsBinding(block.to, part.first) || failsBinding(block.to, part.first)) &&
        !hasWork(part.second, part.first.intf)) {
      left.push_back(part);
    }
  }
  for (const PartBinding& part : left) openRebind(part);
}

void PbrHelper::openRebind(const PartBinding& part) {
  const auto block = closedForRebind_.extract(part);
  if (block.empty()) return;
  TRACE(7, ": ", block.mapped().blocked, " has ", block.mapped().to, " or goes elsewhere");
  blockIntf(*aacd_, block.mapped().blocked, false);
}

void PbrHelper::openRebindsTo(const Kyt::AclPolicyKey& policyKey) {
  std::vector<PartBinding> waiting;
  for (const auto& [part, block] : closedForRebind_) {
    if (block.to == policyKey) waiting.push_back(part);
  }
  for (const PartBinding& part : waiting) openRebind(part);
}

/// The tunnel agent applies an id only once the ring has written the entries before it.
bool PbrHelper::rebindServed(const Kyt::AclPolicyKey& policyKey,
                             const PolicyMap::Binding& binding) const {
  const auto data = aradPbrData(policyKey);
  if (!data) return false;
  const auto servedOn = [&](FapId fapId, IntfId requester) {
    const auto fap = data->fapInfo(fapId);
    if (!fap || fap->state() != entriesInstalled || !fap->policyId()) return false;
    const U16 id = fap->policyId()->value();
    return aacd_->latestPbrPolicyId(requester, fapId) == id &&
           aacd_->appliedPbrPolicyId(requester, fapId) == id;
  };
  if (VlanIntfId::isVlanIntfId(binding.intf)) {
    for (const auto& active : aacd_->activeFap()) {
      const auto fap = data->fapInfo(active.key);
      if (!fap || !fap->sviInfo(binding.intf) || !servedOn(active.key, binding.intf)) return false;
    }
    return true;
  }
  const auto mapping = aacd_->intfMapping(binding.intf);
  if (!mapping) return false;
  const auto fap = data->fapInfo(mapping->fapId());
  return fap && fap->intfInfo(mapping->fapPortId()) &&
         servedOn(mapping->fapId(), binding.logicalIntf ? binding.logicalIntf : binding.intf);
}

bool PbrHelper::failsBinding(const Kyt::AclPolicyKey& policyKey,
                             const PolicyMap::Binding& binding) const {
  const auto data = aradPbrData(policyKey);
  if (!data) return false;
  const auto failsOn = [&](FapId fapId) {
    const auto fap = data->fapInfo(fapId);
    return data->idRefusedFap(fapId) || (fap && fap->state() == entriesAllocFailed);
  };
  if (VlanIntfId::isVlanIntfId(binding.intf)) {
    for (const auto& active : aacd_->activeFap()) {
      if (failsOn(active.key)) return true;
    }
    return false;
  }
  const auto mapping = aacd_->intfMapping(binding.intf);
  return mapping && failsOn(mapping->fapId());
}

bool PbrHelper::holdsBinding(const Kyt::AclPolicyKey& policyKey,
                             const PolicyMap::Binding& binding) const {
  const auto data = aradPbrData(policyKey);
  if (!data) return false;
  if (VlanIntfId::isVlanIntfId(binding.intf)) return data->sviIntf(binding.intf);
  const auto mapping = aacd_->intfMapping(binding.intf);
  if (!mapping) return false;
  const auto fap = data->fapInfo(mapping->fapId());
  return data->idRefusedFap(mapping->fapId()) || (fap && fap->intfInfo(mapping->fapPortId()));
}

namespace {

constexpr S32 startPlaceTypes = 8;

Acl::IntfAclKey startPlace(IntfId owner, PolicyMap::ClassMapMatchOption option) {
  return {owner, static_cast<Acl::AclType>(startPlaceTypes + static_cast<S32>(option)),
          Acl::AclDirection::in};
}

/// The name of the policy that the configuration binds to the interface, where it has a class that
/// drops with the match option; empty otherwise.
Mox::Name droppingPolicy(const Pbr::Config& config, IntfId owner,
                         PolicyMap::ClassMapMatchOption option) {
  const auto& policies = *config.pmapType();
  const Mox::Name name = policies.intfPolicy(owner);
  if (name.empty()) return {};
  const PolicyMap::PolicyMapConfig* pmap = policies.pmap().find(name);
  if (!pmap) return {};
  for (const PolicyMap::PolicyClass& policyClass : *pmap) {
    if (!policyClass.actions.contains(PolicyMap::ActionType::drop)) continue;
    const PolicyMap::ClassMapConfig* cmap = config.cmapType()->cmap().find(policyClass.className);
    if (!cmap) continue;
    for (const PolicyMap::ClassMapMatch& match : *cmap) {
      if (match.option == option) return name;
    }
  }
  return {};
}

}  // namespace

std::optional<PolicyMap::ClassMapMatchOption> PbrHelper::startPlaceOption(
    const Acl::IntfAclKey& place) {
  const S32 type = static_cast<S32>(place.type);
  if (type < startPlaceTypes) return {};
  return static_cast<MatchOption>(type - startPlaceTypes);
}

std::vector<Acl::IntfAclKey> PbrHelper::closeForStart(Mox::Ptr<const Pbr::Config> config) {
  std::vector<Acl::IntfAclKey> places;
  if (!config) return places;
  startConfig_ = std::move(config);
  for (const auto& [owner, name] : startConfig_->pmapType()->intfPolicy()) {
    for (MatchOption option : {PolicyMap::matchIpAccessGroup, PolicyMap::matchIpv6AccessGroup}) {
      if (droppingPolicy(*startConfig_, owner, option).empty()) continue;
      TRACE(7, ": ", owner, " drops everything until ", name, " is in");
      places.push_back(startPlace(owner, option));
      closedForStart_.insert(places.back());
    }
  }
  return places;
}

std::vector<PolicyMap::Binding> PbrHelper::bindingsOfOwner(IntfId owner) const {
  const IntfId link = Wevin::SubIntfId::parentIntfId(owner);
  if (VlanIntfId::isVlanIntfId(owner)) return {{owner, owner}};
  std::vector<PolicyMap::Binding> bindings;
  if (Wevin::isPortChannel(link)) {
    for (const auto& mapped : aacd_->intfMapping()) {
      if (aacd_->portToLag(mapped.key) == link) bindings.push_back({mapped.key, owner});
    }
  } else if (aacd_->intfMapping(link)) {
    bindings.push_back({link, owner});
  }
  return bindings;
}

void PbrHelper::openServedStarts(const std::function<bool(MatchOption, Wevin::IntfId)>* hasWork) {
  if (closedForStart_.empty()) return;
  std::vector<Acl::IntfAclKey> opened;
  for (const Acl::IntfAclKey& place : closedForStart_) {
    const MatchOption option = *startPlaceOption(place);
    const Mox::Name name = droppingPolicy(*startConfig_, place.intfId, option);
    const Kyt::AclPolicyKey policyKey{PolicyMap::PolicyMapSmKey{name}, option};
    const std::vector<PolicyMap::Binding> bindings = bindingsOfOwner(place.intfId);
    bool served = !name.empty() && !bindings.empty();
    bool left = name.empty();
    for (const PolicyMap::Binding& binding : bindings) {
      served = served && rebindServed(policyKey, binding);
      // A policy that will not serve the binding, as a rebind's block goes.
      if (!name.empty() && hasWork &&
          (!holdsBinding(policyKey, binding) || failsBinding(policyKey, binding)) &&
          !(*hasWork)(option, binding.intf)) {
        left = true;
      }
    }
    if (served || left) opened.push_back(place);
  }
  for (const Acl::IntfAclKey& place : opened) {
    TRACE(7, ": ", place.intfId, " has its policy, or waits for none");
    closedForStart_.erase(place);
    if (startPlaceOpened_) startPlaceOpened_(place);
  }
}

}  // namespace Hardware::Vorn::AradAcl
