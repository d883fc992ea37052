// The operations on the back end, one at a time, and their results. A result may come while a hook
// runs, so it is only recorded: the next operation starts from the loop.

#include <algorithm>
#include <utility>

#include "engines/ServicePolicySm.h"

namespace PolicyMap {
namespace {

using Wevin::IntfId;

/// An SVI keeps its policy, and so the policy's counters, on every chip.
bool anSviStays(const std::set<Binding>& bound, const std::set<Binding>& leaving) {
  for (auto at = bound.lower_bound({IntfId(IntfId::Kind::vlan, 0), {}});
       at != bound.end() && Wevin::VlanIntfId::isVlanIntfId(at->intf); ++at) {
    if (!leaving.contains(*at)) return true;
  }
  return false;
}

}  // namespace

/// Removals come first: an interface loses its old policy-map before it gets another, unless the
/// back end takes the new one beside the old (`movesBeside`). Then the policy-maps are built and
/// bound in the order of their names, whether a unit is made anew or only bound, so that a FAP that
/// comes back hands out its ids in the order of a fresh start, where every unit is made anew. Last
/// go the removals that waited for the new policy-map.
bool ServicePolicySm::startOperation() {
  const auto runFirst = [this](auto due, void (ServicePolicySm::*operation)(Unit&)) {
    for (auto next = mayHaveWork_.begin(); next != mayHaveWork_.end();) {
      const auto at = next++;
      const auto found = policies_.find(*at);
      if (found == policies_.end() || std::ranges::none_of(found->second.units, &Unit::hasWork)) {
        mayHaveWork_.erase(at);
        continue;
      }
      Policy& policy = found->second;
      const auto unit = std::ranges::find_if(policy.units, due);
      if (unit == policy.units.end()) continue;
      (this->*operation)(*unit);
      return true;
    }
    return false;
  };
  return runFirst(&Unit::unbindsNow, &ServicePolicySm::unbind) ||
         runFirst(&Unit::bindsNow, &ServicePolicySm::buildOrBind) ||
         runFirst([](const Unit& one) { return !one.toUnbind.empty(); },
                  &ServicePolicySm::unbindAfterSuccessors);
}

void ServicePolicySm::unbind(Unit& unit) {
  if (!anSviStays(unit.bound(), unit.toUnbind)) pollCounters(unit);
  takeDown(unit, unit.needsBuild());
  if (unit.created) {
    retry(unit);
  } else {
    errorIs(unit, {});
    retryFailed();
  }
  awaitResult(true);
}

/// The new policy-maps have taken their interfaces, or failed to: the old ones let them go. Room
/// that the old ones held may now let a new one that failed fit.
void ServicePolicySm::unbindAfterSuccessors(Unit& unit) {
  std::set<Mox::Name> successors;
  for (const auto& [binding, name] : std::exchange(unit.awaitingSuccessor, {})) {
    successors.insert(name);
  }
  unbind(unit);
  for (const Mox::Name& name : successors) {
    const auto found = policies_.find(name);
    if (found == policies_.end()) continue;
    Unit& successor = found->second.units[Mox::number(unit.option)];
    if (successor.created) retry(successor);
  }
}

/// Removes the bindings that are to go now, and with the last one the unit. Without
/// `withAwaiting`, those that wait for their new policy-map stay.
void ServicePolicySm::takeDown(Unit& unit, bool withAwaiting) {
  const PolicyDataPtr data = unit.policy->data;
  std::set<Binding> leaving = std::exchange(unit.toUnbind, {});
  if (withAwaiting) {
    unit.awaitingSuccessor.clear();
  } else {
    for (const auto& [binding, name] : unit.awaitingSuccessor) {
      unit.toUnbind.insert(leaving.extract(binding));
    }
  }
  for (const Binding& binding : leaving) {
    open(unit);
    fail(unit, helper_.removeIntfFromPolicy(data, binding.intf, binding.logicalIntf, unit.option));
    unit.bound().erase(binding);
  }
  if (!unit.bound().empty()) return;
  helper_.deletePolicy(data, unit.option);
  unit.created = false;
}

void ServicePolicySm::build(Unit& unit) {
  if (dropVanishedIntfs(unit.bound()) || dropVanishedIntfs(unit.toBind)) return;
  const PolicyDataPtr data = unit.policy->data;
  unit.bound().merge(unit.toBind);
  unit.stale = false;
  errorIs(unit, {});

  open(unit);
  fail(unit, std::exchange(unit.created, true) ? helper_.recreatePolicy(data, unit.option)
                                               : helper_.createPolicy(data, unit.option));
  const bool complete = unit.option == matchMplsAccessGroup ||
                        visitRules(unit, std::bind_front(&PolicyMapAclHelper::addRule, &helper_));
  if (!complete) {
    // A later binding would install the rules that were made.
    unit.toBind = unit.toUnbind = unit.bound();
    takeDown(unit);
    return awaitResult(true);
  }

  open(unit);
  fail(unit, helper_.commitPolicy(data, unit.option));
  awaitResult(unit.error.empty() && commitIsAnswered());
}

void ServicePolicySm::buildOrBind(Unit& unit) {
  if (unit.needsBuild()) return build(unit);
  bind(unit);
}

void ServicePolicySm::bind(Unit& unit) {
  const Binding binding = *unit.toBind.begin();
  if (dropVanishedIntfs({binding})) return;
  unit.bound().insert(unit.toBind.extract(binding));

  open(unit);
  const Mox::String8 error =
      helper_.addIntfToPolicy(unit.policy->data, binding.intf, binding.logicalIntf, unit.option);
  fail(unit, error);
  awaitResult(error.empty());
}

/// A port is gone some turns before the engine is told, and its binding would never be answered.
bool ServicePolicySm::dropVanishedIntfs(const std::set<Binding>& bindings) {
  std::vector<IntfId> owners;
  for (const auto& [intf, logicalIntf] : bindings) {
    if (!intfExists(intf)) owners.push_back(logicalIntf ? logicalIntf : intf);
  }
  for (IntfId owner : owners) handleOwner(owner);
  return !owners.empty();
}

void ServicePolicySm::retry(Unit& unit) {
  if (unit.error.empty()) return;
  pollCounters(unit);
  unit.stale = true;
  touch(*unit.policy);
  reconcileTask_.schedule();
}

void ServicePolicySm::retryUnmade(const Mox::Name& policyName) {
  const auto found = policies_.find(policyName);
  if (found == policies_.end()) return;
  for (Unit& unit : found->second.units) {
    if (!unit.created) retry(unit);
  }
}

void ServicePolicySm::retryUnit(const Mox::Name& policyName, ClassMapMatchOption option) {
  const auto found = policies_.find(policyName);
  if (found != policies_.end()) retry(found->second.units[Mox::number(option)]);
}

void ServicePolicySm::retryNotedFailures() {
  notingFailures_ = false;
  for (const auto& [name, option] : std::exchange(notedFailures_, {})) {
    const auto found = policies_.find(name);
    if (found == policies_.end()) continue;
    retry(found->second.units[Mox::number(option)]);
  }
}

void ServicePolicySm::retryFailed() {
  for (const auto& [name, option] : std::set(failed_)) {
    retry(policies_.at(name).units[Mox::number(option)]);
  }
}

/// From here on, results belong to the unit and answer the hook that is called next.
void ServicePolicySm::open(Unit& unit) {
  operating_ = &unit;
  answered_ = false;
  touch(*unit.policy);
}

/// Ends the operation unless its result is still to come.
void ServicePolicySm::awaitResult(bool expected) {
  const bool waiting = expected && !answered_ && helper_.asyncOperations();
  if (!waiting && operating_) touch(*std::exchange(operating_, nullptr)->policy);
  timeout_.timeMinIs(waiting ? Mox::now() + operationTimeout : Mox::endOfTime);
}

void ServicePolicySm::forEachUnit(
    const Mox::Name& policyName,
    const std::function<void(const PolicyDataPtr&, ClassMapMatchOption)>& visit) {
  const auto found = policies_.find(policyName);
  if (found == policies_.end()) return;
  const auto interrupted = std::pair(operating_, answered_);
  for (Unit& unit : found->second.units) {
    if (!unit.current()) continue;
    open(unit);
    visit(found->second.data, unit.option);
  }
  std::tie(operating_, answered_) = interrupted;
}

void ServicePolicySm::handleResult() {
  const Mox::String8 error = helper_.asyncOperationResult().error;
  Policy* named = policyNamedIn(error);
  if (named && (!operating_ || operating_->policy != named)) {
    // It does not say which of the policy-map's units has failed. Each is read again also where
    // it had failed already (`fail`): the copy refused now read programmed until then.
    for (Unit& unit : named->units) {
      if (unit.created) fail(unit, error);
    }
  } else if (operating_) {
    fail(*operating_, error);
    touch(*operating_->policy);
    answered_ = true;
    reconcileTask_.schedule();
  }
}

/// A failure that can come late ends with "policy " and the name.
ServicePolicySm::Policy* ServicePolicySm::policyNamedIn(const Mox::String8& error) {
  constexpr std::string_view label = " policy ";
  const size_t at = error.rfind(label);
  if (at == error.npos) return nullptr;
  const auto found = policies_.find(error.substr(at + label.size()));
  return found == policies_.end() ? nullptr : &found->second;
}

void ServicePolicySm::handleTimeout() {
  Unit& unit = *std::exchange(operating_, nullptr);
  touch(*unit.policy);
  helper_.handlePendingOperationTimeout();
  if (unit.created) fail(unit, "Timed out programming policy " + unit.policy->data->key().name);
  reconcileTask_.schedule();
}

/// The first failure stays, but for one port's refusal, which the failure of a whole copy on a FAP
/// replaces: that one fails every port there.
void ServicePolicySm::fail(Unit& unit, const Mox::String8& error) {
  if (error.empty()) return;
  // A copy that fails after the first one changes what its FAP reads, though not the error.
  touch(*unit.policy);
  reconcileTask_.schedule();
  if (!unit.error.empty() &&
      !(refusesAPort(unit, unit.error) && !refusesAPort(unit, error) && aCopyHasFailed(unit))) {
    return;
  }
  errorIs(unit, error);
}

void ServicePolicySm::errorIs(Unit& unit, Mox::String8 error) {
  const std::pair key(unit.policy->data->key().name, unit.option);
  if (error.empty()) {
    failed_.erase(key);
  } else {
    failed_.insert(key);
    if (notingFailures_) notedFailures_.insert(key);
  }
  unit.error = std::move(error);
}

bool ServicePolicySm::refusesAPort(const Unit& unit, const Mox::String8& error) const {
  return std::ranges::any_of(helper_.refusedPorts(unit.policy->data, unit.option),
                             [&](const auto& refused) { return refused.second.error == error; });
}

bool ServicePolicySm::aCopyHasFailed(const Unit& unit) const {
  return std::ranges::any_of(helper_.failuresByFap(unit.policy->data, unit.option),
                             [](const auto& fap) { return fap.second; });
}

}  // namespace PolicyMap
