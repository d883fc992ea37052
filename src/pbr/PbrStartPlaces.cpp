// A start that writes the chips anew, and a chip that comes back blank, close each interface whose
// PBR policy has a drop class until the policy is in there, chip by chip, as a port ACL's
// interfaces are closed: a packet that the drop class drops is never let through meanwhile.

#include <tuple>
#include <vector>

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

namespace {

// Marks a place in the shared key type as a PBR one: option n gets type 8 + n, and
// startPlaceOption subtracts the 8 again, returning nothing for a lower type.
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

// Returns the places to close, one per interface and match option, including those closed before.
// Places that wait for a returned chip to fill go into startReturns_, the others into
// closedForStart_, where openServedStarts finds them.
std::vector<Acl::IntfAclKey> PbrHelper::closeForStart(Mox::Ptr<const Pbr::Config> config,
                                                      const SchanAccel::Fapmask& returned) {
  std::vector<Acl::IntfAclKey> places;
  if (!config) return places;
  // Kept because openServedStarts reads the bindings and drop classes from it later. A null config
  // leaves the earlier one in place.
  startConfig_ = std::move(config);
  LinkMembers members;
  for (const auto& [owner, name] : startConfig_->pmapType()->intfPolicy()) {
    for (MatchOption option : {PolicyMap::matchIpAccessGroup, PolicyMap::matchIpv6AccessGroup}) {
      if (droppingPolicy(*startConfig_, owner, option).empty()) continue;
      TRACE(7, ": ", owner, " drops everything until ", name, " is in");
      const Acl::IntfAclKey place = startPlace(owner, option);
      places.push_back(place);
      // Only the chips of its ports, where it has any, hold what closes it; an SVI is on each,
      // though they are not active yet.
      SchanAccel::Fapmask chips;
      if (!returned.empty()) {
        const std::vector<PolicyMap::Binding> bindings = bindingsOfOwner(owner, members);
        // Without mapped ports the chips cannot be told, so all returned ones count, as for an
        // SVI.
        if (bindings.empty() || VlanIntfId::isVlanIntfId(owner)) chips = returned;
        // With ports on chips 1 and 2, and chips 1 and 3 returned, just chip 1 is added.
        for (const PolicyMap::Binding& binding : bindings) chips |= chipsOf(binding) & returned;
      }
      if (chips.empty()) {
        // A place still waiting for a returned chip stays in startReturns_; one closed already is
        // not queued again.
        if (!startReturns_.contains(place) && closedForStart_.insert(place).second) {
          startsToLook_.insert(place);
        }
        continue;
      }
      // Out of closedForStart_, the place cannot be opened by openServedStarts while the chip is
      // still being filled; takeFilledStarts puts it back.
      closedForStart_.erase(place);
      startsMayLeave_.erase(place);
      forgetStartPolicy(place);
      startReturns_[place] |= chips;
      if (const auto opened = startOpenedOn_.find(place); opened != startOpenedOn_.end()) {
        // A chip that came back must be served anew: a place opened on 0 and 1 stays open on 0
        // when 1 returns.
        opened->second -= returned;
      }
    }
  }
  return places;
}

void PbrHelper::takeFilledStarts() {
  bool taken = false;
  for (auto at = startReturns_.begin(); at != startReturns_.end();) {
    bool filled = true;
    for (FapId fapId : at->second) {
      // All of the place's returned chips must be active and no longer filling; one that lags
      // keeps the place here.
      filled = filled && aacd_->activeFap(fapId) && !aacd_->fapsFilling().fapId(fapId);
    }
    if (!filled) {
      ++at;
      continue;
    }
    closedForStart_.insert(at->first);
    startsToLook_.insert(at->first);
    at = startReturns_.erase(at);
    taken = true;
  }
  if (taken) startOpenTask_.schedule();
}

// An SVI is on all active chips; a port counts for its mapped chip, active or not, and without a
// mapping for none.
SchanAccel::Fapmask PbrHelper::chipsOf(const PolicyMap::Binding& binding) const {
  SchanAccel::Fapmask chips;
  if (VlanIntfId::isVlanIntfId(binding.intf)) {
    for (const auto& active : aacd_->activeFap()) chips.fapIdIs(active.key);
  } else if (const auto mapping = aacd_->intfMapping(binding.intf)) {
    chips.fapIdIs(mapping->fapId());
  }
  return chips;
}

// Pairs the ports that carry the owner with the owner itself. The list is empty for an unmapped
// port or a port-channel without mapped members, and openServedStarts then keeps the place closed.
std::vector<PolicyMap::Binding> PbrHelper::bindingsOfOwner(IntfId owner,
                                                           LinkMembers& members) const {
  const IntfId link = Wevin::SubIntfId::parentIntfId(owner);
  if (VlanIntfId::isVlanIntfId(owner)) return {{owner, owner}};
  std::vector<PolicyMap::Binding> bindings;
  if (Wevin::isPortChannel(link)) {
    // The sub-interfaces of a port-channel share its members, and every interface has a mapping.
    auto [at, added] = members.try_emplace(link);
    // The scan over all mappings runs once per port-channel and pass; an empty result is kept too.
    if (added) {
      for (const auto& mapped : aacd_->intfMapping()) {
        if (aacd_->portToLag(mapped.key) == link) at->second.push_back(mapped.key);
      }
    }
    for (IntfId member : at->second) bindings.push_back({member, owner});
  } else if (aacd_->intfMapping(link)) {
    bindings.push_back({link, owner});
  }
  return bindings;
}

bool PbrHelper::mayLeave(const Kyt::AclPolicyKey& policyKey, const PolicyMap::Binding& binding,
                         FapId fapId) const {
  const auto mapping = aacd_->intfMapping(binding.intf);
  const bool onActiveChip =
      VlanIntfId::isVlanIntfId(binding.intf) || (mapping && aacd_->activeFap(mapping->fapId()));
  // While bindable_ turns down an interface on an active chip, its absence from the policy does
  // not release it.
  if (onActiveChip && bindable_ && !bindable_(binding.intf)) return false;
  return !holdsBinding(policyKey, binding) || failsOn(policyKey, fapId);
}

// Returns the chips that may be open: it starts from all of them and strikes those with a binding
// that is neither served nor given up. With chip 0 served and chip 1 not, chips becomes {0, 1} and
// the result is {0}. Chips in opened are not tested again and stay in the result.
SchanAccel::Fapmask PbrHelper::startDoneOn(
    const Kyt::AclPolicyKey& policyKey, const std::vector<PolicyMap::Binding>& bindings,
    const SchanAccel::Fapmask& opened,
    const std::function<bool(MatchOption, Wevin::IntfId)>* hasWork, SchanAccel::Fapmask& chips,
    bool& mayLeaveSome) const {
  for (const PolicyMap::Binding& binding : bindings) chips |= chipsOf(binding);
  SchanAccel::Fapmask done = chips;
  for (const PolicyMap::Binding& binding : bindings) {
    for (FapId fapId : (chipsOf(binding) & done) - opened) {
      if (servedOn(policyKey, binding, fapId)) continue;
      // A policy that will not serve the binding, as a rebind's block goes.
      if (mayLeave(policyKey, binding, fapId)) {
        // Reported even without hasWork, so that the caller can come back to the place once the
        // engine is idle.
        mayLeaveSome = true;
        if (hasWork && !(*hasWork)(policyKey.matchOption, binding.intf)) continue;
      }
      done.fapIdIs(fapId, false);
    }
  }
  return done;
}

// A snapshot of where the policy stands; lookAtStartsOfChangedPolicies compares it with the last
// one to decide whether the policy's places need another look.
std::pair<SchanAccel::Fapmask, SchanAccel::Fapmask> PbrHelper::policyChips(
    const Kyt::AclPolicyKey& policyKey) const {
  SchanAccel::Fapmask installed, failed;
  const auto data = aradPbrData(policyKey);
  if (!data) return {};
  for (const auto& active : aacd_->activeFap()) {
    const auto fap = data->fapInfo(active.key);
    if (fap && fap->state() == entriesInstalled && fap->policyId()) installed.fapIdIs(active.key);
    if (failsOn(policyKey, active.key)) failed.fapIdIs(active.key);
  }
  return {installed, failed};
}

void PbrHelper::lookAtStartsOf(IntfId owner) {
  if (closedForStart_.empty() || !owner) return;
  for (MatchOption option : {PolicyMap::matchIpAccessGroup, PolicyMap::matchIpv6AccessGroup}) {
    const Acl::IntfAclKey place = startPlace(owner, option);
    if (closedForStart_.contains(place)) startsToLook_.insert(place);
  }
  startOpenTask_.schedule();
}

void PbrHelper::lookAtAllStarts() {
  if (closedForStart_.empty()) return;
  lookAtAllStarts_ = true;
  startOpenTask_.schedule();
}

// Queues places just for policies whose chips differ from the last snapshot, so that a pass need
// not test all closed interfaces.
void PbrHelper::lookAtStartsOfChangedPolicies() {
  for (auto& [policyKey, waiting] : startPolicies_) {
    const auto [installed, failed] = policyChips(policyKey);
    if (installed == waiting.installed && failed == waiting.failed) continue;
    waiting.installed = installed;
    waiting.failed = failed;
    startsToLook_.insert(waiting.places.begin(), waiting.places.end());
  }
}

// Keeps startPolicyOf_ and startPolicies_ as inverses of each other, so a place that changes
// policy leaves the old one's set first.
void PbrHelper::noteStartPolicy(const Acl::IntfAclKey& place, const Kyt::AclPolicyKey& policyKey) {
  const auto [at, added] = startPolicyOf_.try_emplace(place, policyKey);
  if (!added && at->second == policyKey) return;
  if (!added) forgetStartPolicy(place);
  // Written again because forgetStartPolicy erased the entry that at pointed to.
  startPolicyOf_[place] = policyKey;
  const auto [policy, first] = startPolicies_.try_emplace(policyKey);
  // The snapshot is taken for a policy's first place; later ones share it.
  if (first) std::tie(policy->second.installed, policy->second.failed) = policyChips(policyKey);
  policy->second.places.insert(place);
}

void PbrHelper::forgetStartPolicy(const Acl::IntfAclKey& place) {
  const auto at = startPolicyOf_.find(place);
  if (at == startPolicyOf_.end()) return;
  const auto policy = startPolicies_.find(at->second);
  if (policy != startPolicies_.end()) {
    policy->second.places.erase(place);
    if (policy->second.places.empty()) startPolicies_.erase(policy);
  }
  // Erased last, as the lookup above needs the key in at->second.
  startPolicyOf_.erase(at);
}

// Picks the places worth a look, tests them against their policies, and opens them in a last step.
// Without idle no option counts as idle, and then no place is released for want of work.
void PbrHelper::openServedStarts(const std::function<bool(MatchOption, Wevin::IntfId)>* hasWork,
                                 const std::function<bool(MatchOption)>* idle) {
  if (closedForStart_.empty()) return;
  lookAtStartsOfChangedPolicies();
  // Whether the engine has nothing to do for the match option, as far as `idle` is known.
  std::set<MatchOption> idleOptions;
  for (MatchOption option : {PolicyMap::matchIpAccessGroup, PolicyMap::matchIpv6AccessGroup}) {
    if (idle && (*idle)(option)) idleOptions.insert(option);
  }
  std::set<Acl::IntfAclKey> toLook;
  if (lookAtAllStarts_) {
    toLook = closedForStart_;
  } else {
    for (const Acl::IntfAclKey& place : startsToLook_) {
      if (closedForStart_.contains(place)) toLook.insert(place);
    }
    for (const Acl::IntfAclKey& place : startsMayLeave_) {
      // These depend on hasWork, which is asked once the engine is idle for their option; until
      // then they stay in startsMayLeave_ for a later pass.
      if (idleOptions.contains(*startPlaceOption(place))) toLook.insert(place);
    }
  }
  lookAtAllStarts_ = false;
  startsToLook_.clear();

  LinkMembers members;
  std::vector<Acl::IntfAclKey> opened;
  std::vector<std::pair<Acl::IntfAclKey, SchanAccel::Fapmask>> openedOn;
  for (const Acl::IntfAclKey& place : toLook) {
    const MatchOption option = *startPlaceOption(place);
    const Mox::Name name = droppingPolicy(*startConfig_, place.intfId, option);
    if (name.empty()) {
      opened.push_back(place);
      continue;
    }
    const Kyt::AclPolicyKey policyKey{PolicyMap::PolicyMapSmKey{name}, option};
    noteStartPolicy(place, policyKey);
    const std::vector<PolicyMap::Binding> bindings = bindingsOfOwner(place.intfId, members);
    // No ports yet: the place stays closed until it is looked at again.
    if (bindings.empty()) continue;
    // Each chip opens once its policy serves each binding there, or will not serve it: a chip
    // that refuses the policy does not open another before the policy is in there.
    const auto before = startOpenedOn_.find(place);
    const SchanAccel::Fapmask already =
        before == startOpenedOn_.end() ? SchanAccel::Fapmask() : before->second;
    SchanAccel::Fapmask chips;
    bool mayLeaveSome = false;
    const SchanAccel::Fapmask done =
        startDoneOn(policyKey, bindings, already, idleOptions.contains(option) ? hasWork : nullptr,
                    chips, mayLeaveSome);
    if (done == chips) {
      opened.push_back(place);
      continue;
    }
    if (mayLeaveSome) {
      startsMayLeave_.insert(place);
    } else {
      startsMayLeave_.erase(place);
    }
    // With done {0, 1} and already {0}, just chip 1 is reported.
    if (const SchanAccel::Fapmask newly = done - already; !newly.empty()) {
      openedOn.emplace_back(place, newly);
    }
  }
  for (const Acl::IntfAclKey& place : opened) {
    TRACE(7, ": ", place.intfId, " has its policy, or waits for none");
    closedForStart_.erase(place);
    startOpenedOn_.erase(place);
    startsMayLeave_.erase(place);
    forgetStartPolicy(place);
    // An empty mask tells the callback that the whole place is open; the loop below passes masks
    // that are not empty.
    if (startPlaceOpened_) startPlaceOpened_(place, {});
  }
  for (const auto& [place, chips] : openedOn) {
    TRACE(7, ": ", place.intfId, " has its policy on ", chips);
    startOpenedOn_[place] |= chips;
    if (startPlaceOpened_) startPlaceOpened_(place, chips);
  }
}

}  // namespace Hardware::Vorn::AradAcl
