// Which policy-map is wanted where, and the engine's turn of the loop.

#include "engines/ServicePolicySm.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace PolicyMap {

using Wevin::IntfId;
using Wevin::SubIntfId;

namespace {

/// What the parts of one policy-map read, as its status is to tell.
struct PartReadings {
  /// Each part's state on each FAP that holds a copy of it, and that of the parts that none holds.
  std::map<Mox::Name, std::map<ClassMapMatchOption, PolicyState>> byFap;
  std::map<ClassMapMatchOption, PolicyState> elsewhere;
  std::map<PortPartKey, Mox::String8> refusedPorts;
  /// The FAP parts that have refused ports, and whether they fail for those alone.
  std::map<FapPartKey, bool> refusedAlone;

  /// Takes in a part that the back end holds, which reads `part` as a whole, with whether each of
  /// its FAPs' copies has failed and the ports that it refused.
  void addCopies(ClassMapMatchOption option, PolicyState part, bool busy,
                 std::map<Mox::Name, bool> failures,
                 std::map<IntfId, PolicyMapAclHelper::PortRefusal> refused) {
    std::set<Mox::Name> refusingFaps;
    for (auto& [port, refusal] : refused) {
      refusedPorts[{port, option}] = std::move(refusal.error);
      failures.try_emplace(refusal.fap, false);
      refusingFaps.insert(refusal.fap);
    }
    if (failures.empty()) {
      elsewhere[option] = part;
      return;
    }
    // A FAP reads what it holds. A failure that no FAP has now, such as an edit that the back end
    // refused or a FAP that found room later, leaves each FAP acting on the rules it holds.
    for (const auto& [fap, failedThere] : failures) {
      const bool refusedThere = refusingFaps.contains(fap);
      byFap[fap][option] = failedThere || refusedThere ? PolicyState::failed
                           : busy                      ? PolicyState::pending
                                                       : PolicyState::programmed;
      if (refusedThere) refusedAlone[{fap, option}] = !failedThere;
    }
  }
};

/// For `publishValues`: each key of the kind that the status holds is one that the engine keeps.
constexpr auto everyKey = [](const auto&) { return true; };

}  // namespace

ServicePolicySm::Policy::Policy(const Mox::Name& name)
    : data(Mox::make<PolicyMapSmCommonData>(PolicyMapSmKey{name})) {
  for (ClassMapMatchOption option : Mox::enumerators<ClassMapMatchOption>()) {
    units[Mox::number(option)].policy = this;
    units[Mox::number(option)].option = option;
  }
}

bool ServicePolicySm::Unit::needsBuild() const {
  return created ? stale : !toBind.empty() && (stale || error.empty());
}

bool ServicePolicySm::Unit::hasWork() const {
  return needsBuild() || !toUnbind.empty() || (created && !toBind.empty());
}

/// A unit that is to be built again loses first whatever it is to lose.
bool ServicePolicySm::Unit::unbindsNow() const {
  return toUnbind.size() > awaitingSuccessor.size() || (needsBuild() && !toUnbind.empty());
}

bool ServicePolicySm::Unit::bindsNow() const {
  return needsBuild() || (created && !toBind.empty());
}

bool ServicePolicySm::hasWorkFor(ClassMapMatchOption option,
                                 const std::function<bool(Wevin::IntfId)>& at) const {
  const auto anyAt = [&](const Unit& unit) {
    const std::set<Binding>* all[] = {&unit.bound(), &unit.toBind, &unit.toUnbind};
    for (const std::set<Binding>* bindings : all) {
      for (const Binding& binding : *bindings) {
        if (at(binding.intf)) return true;
      }
    }
    return false;
  };
  if (operating_ && operating_->option == option && anyAt(*operating_)) return true;
  return std::ranges::any_of(mayHaveWork_, [&](const Mox::Name& name) {
    const auto found = policies_.find(name);
    if (found == policies_.end()) return false;
    const Unit& unit = found->second.units[Mox::number(option)];
    return unit.hasWork() && anyAt(unit);
  });
}

ServicePolicySm::ServicePolicySm(Inputs inputs)
    : KytBaseSm(inputs.acsd), inputs_(std::move(inputs)) {}

void ServicePolicySm::start() {
  helper_.hwInit();
  ASSERT(!helper_.subRulesForL4Ports());
  react(helper_.resultsPostedWatch([this] { handleResult(); }));
  react(helper_.copyMovesWatch([this] { handleMovedCopies(); }));
  react(helper_.bindsAgainWatch([this] { handleBindsAgain(); }));
  react(helper_.rebuildsWantedWatch([this] { handleRebuildsWanted(); }));

  react(inputs_.policyConfig->pmapWatch([this](const Mox::Name& name) { reevaluate(name); }));
  react(inputs_.classTypeConfig->cmapWatch([this](const Mox::Name& name) {
    const auto users = classUsers_.find(name);
    reevaluateUsersOf(users == classUsers_.end() ? nullptr : &users->second);
  }));
  for (const auto& [type, acls] : inputs_.aclConfig->config()) {
    react(acls->aclWatch([this, type = type](const Mox::Name& name) { watchAcl(type, name); }));
    for (const auto& acl : acls->acl()) watchAcl(type, acl.key);
  }
  react(inputs_.policyConfig->intfPolicyWatch([this](IntfId owner) { handleOwner(owner); }));
  react(acsd()->lagToPortWatch([this](IntfId lag) { handleLink(lag); }));
  react(acsd()->portToLagWatch([this](IntfId port) { handleLink(port); }));

  react(inputs_.statusRequestDir->retryRequestWatch([this] { retryFailed(); }));
  react(inputs_.statusRequestDir->counterPollRequestWatch([this] {
    for (auto& [name, policy] : policies_) {
      for (Unit& unit : policy.units) pollCounters(unit);
    }
  }));

  inputs_.status->statusDelAll();
  for (const auto& applied : inputs_.policyConfig->intfPolicy()) handleOwner(applied.key);
  reevaluate();
}

void ServicePolicySm::watchAcl(Acl::AclType type, const Mox::Name& name) {
  const AclName key{type, name};
  const auto reevaluateUsers = [this, key] {
    const auto users = aclUsers_.find(key);
    reevaluateUsersOf(users == aclUsers_.end() ? nullptr : &users->second);
  };
  if (const auto acl = inputs_.aclConfig->acl(type, name)) {
    aclReactors_[key] = govern(acl->currCfgWatch(reevaluateUsers));
  } else {
    aclReactors_.erase(key);
  }
  reevaluateUsers();
}

void ServicePolicySm::reevaluate() {
  refreshAll_ = true;
  if (initialized()) reconcileTask_.schedule();
}

void ServicePolicySm::reevaluate(const Mox::Name& policyName) {
  toRefresh_.insert(policyName);
  if (initialized()) reconcileTask_.schedule();
}

void ServicePolicySm::reevaluateActions(const Mox::Name& policyName,
                                        const std::set<Mox::Name>& classNames) {
  if (classNames.empty()) return;
  actionsToRefresh_[policyName].insert(classNames.begin(), classNames.end());
  if (initialized()) reconcileTask_.schedule();
}

void ServicePolicySm::reevaluateUsersOf(const std::set<Mox::Name>* users) {
  if (!users || users->empty()) return;
  toRefresh_.insert(users->begin(), users->end());
  if (initialized()) reconcileTask_.schedule();
}

void ServicePolicySm::usesAre(const Mox::Name& policyName, Uses uses) {
  Uses& present = uses_[policyName];
  const auto update = [&](auto& users, const auto& before, const auto& after) {
    for (const auto& used : before) {
      if (after.contains(used)) continue;
      const auto found = users.find(used);
      found->second.erase(policyName);
      if (found->second.empty()) users.erase(found);
    }
    for (const auto& used : after) users[used].insert(policyName);
  };
  update(classUsers_, present.classes, uses.classes);
  update(aclUsers_, present.acls, uses.acls);
  if (uses.classes.empty() && uses.acls.empty()) {
    uses_.erase(policyName);
  } else {
    present = std::move(uses);
  }
}

/// Only the policy-maps whose copies moved are published again: a FAP's leaving or coming back
/// concerns those alone.
void ServicePolicySm::handleMovedCopies() {
  for (const Mox::Name& name : helper_.takeMovedCopies()) {
    const auto found = policies_.find(name);
    if (found != policies_.end()) touch(found->second);
  }
  if (initialized()) reconcileTask_.schedule();
}

void ServicePolicySm::handleRebuildsWanted() {
  rebuildsWanted_.merge(helper_.takeRebuildsWanted());
  if (initialized()) reconcileTask_.schedule();
}

/// Only once no operation is open or due: a unit that is to be built anyway, or that has failed, is
/// left to that, and the back end asks again where it still wants it.
bool ServicePolicySm::startRebuilds() {
  bool started = false;
  for (const auto& [name, option] : std::exchange(rebuildsWanted_, {})) {
    const auto found = policies_.find(name);
    if (found == policies_.end()) continue;
    Unit& unit = found->second.units[Mox::number(option)];
    if (!unit.current() || !unit.error.empty() || unit.hasWork() ||
        !helper_.rebuildsBeside(unit.policy->data, option)) {
      continue;
    }
    // The counts of the entries that go.
    pollCounters(unit);
    unit.stale = true;
    touch(*unit.policy);
    started = true;
  }
  return started;
}

/// A binding that is bound already is bound once more by the next operations, in their order.
void ServicePolicySm::handleBindsAgain() {
  for (const IntfId owner : helper_.takeBindsAgain()) {
    const auto applied = applications_.find(owner);
    if (applied == applications_.end()) continue;
    const auto found = policies_.find(applied->second.policyName);
    if (found == policies_.end()) continue;
    Policy& policy = found->second;
    for (const Binding& binding : applied->second.bindings) {
      for (Unit& unit : policy.units) {
        if (unit.bound().contains(binding)) unit.toBind.insert(binding);
      }
    }
    touch(policy);
  }
  if (initialized()) reconcileTask_.schedule();
}

void ServicePolicySm::touch(const Policy& policy) {
  const Mox::Name& name = policy.data->key().name;
  touched_.insert(name);
  mayHaveWork_.insert(name);
}

PolicyDataPtr ServicePolicySm::commonData(const Mox::Name& policyName) const {
  const auto found = policies_.find(policyName);
  return found == policies_.end() ? nullptr : found->second.data;
}

ServicePolicySm::Policy& ServicePolicySm::policyIs(const Mox::Name& name) {
  return policies_.try_emplace(name, name).first->second;
}

bool ServicePolicySm::allowedIntfForType(IntfId, ClassMapMatchOption option) const {
  return allowedOption(option);
}

void ServicePolicySm::handleIntf(IntfId intf) {
  if (!initialized()) return;
  if (SubIntfId::isSubIntfId(intf)) return handleOwner(intf);
  handleLink(intf);
  if (const IntfId lag = acsd()->portToLag(intf)) handleLink(lag);
}

/// The sub-interfaces follow their parent in the order of the ids.
void ServicePolicySm::handleLink(IntfId link) {
  for (const auto& applied : inputs_.policyConfig->intfPolicy().from(link)) {
    if (SubIntfId::parentIntfId(applied.key) != link) break;
    handleOwner(applied.key);
  }
}

/// This is not put off, so that a port that goes and returns is unbound and bound again.
void ServicePolicySm::handleOwner(IntfId owner) {
  Application after{inputs_.policyConfig->intfPolicy(owner), {}};
  if (!after.policyName.empty()) after.bindings = bindingsOf(owner);
  const Application before = std::exchange(applications_[owner], after);
  if (after.bindings.empty()) applications_.erase(owner);

  const bool samePolicy = before.policyName == after.policyName;
  for (const Binding& binding : before.bindings) {
    if (samePolicy && after.bindings.contains(binding)) continue;
    Policy& policy = policyIs(before.policyName);
    touch(policy);
    policy.wanted.erase(binding);
    for (Unit& unit : policy.units) {
      if (unit.toBind.contains(binding)) giveUpSuccession(binding, before.policyName, unit.option);
      unwant(unit, binding);
    }
  }
  for (const Binding& binding : after.bindings) {
    Policy& policy = policyIs(after.policyName);
    touch(policy);
    if (!policy.wanted.insert(binding).second) continue;
    for (Unit& unit : policy.units) want(unit, binding);
    if (!samePolicy && before.bindings.contains(binding)) {
      moveBeside(policyIs(before.policyName), policy, binding);
    }
  }
  reconcileTask_.schedule();
}

/// Where the back end can hold both for a moment, the binding keeps its old policy-map until the
/// new one has it: no packet meets neither.
void ServicePolicySm::moveBeside(Policy& from, Policy& to, const Binding& binding) {
  for (Unit& leaving : from.units) {
    Unit& coming = to.units[Mox::number(leaving.option)];
    if (!leaving.toUnbind.contains(binding) || !coming.toBind.contains(binding)) continue;
    if (helper_.movesBeside(from.data, to.data, binding, leaving.option)) {
      leaving.awaitingSuccessor[binding] = to.data->key().name;
    }
  }
}

/// A binding that was to go over to `successor` before it had it goes elsewhere: the policy-map
/// that holds it lets it go as usual, first.
void ServicePolicySm::giveUpSuccession(const Binding& binding, const Mox::Name& successor,
                                       ClassMapMatchOption option) {
  for (auto& [name, policy] : policies_) {
    auto& awaiting = policy.units[Mox::number(option)].awaitingSuccessor;
    const auto found = awaiting.find(binding);
    if (found != awaiting.end() && found->second == successor) awaiting.erase(found);
  }
}

bool ServicePolicySm::allowedIntf(IntfId owner) const {
  if (SubIntfId::isSubIntfId(owner)) return inputs_.allowL3Intf;
  switch (owner.kind()) {
    case IntfId::Kind::ethernet:
    case IntfId::Kind::portChannel:
      return inputs_.allowL2Intf || inputs_.allowL3Intf;
    case IntfId::Kind::vlan:
      return inputs_.allowL3Intf;
    case IntfId::Kind::management:
      return inputs_.allowMgmtIntf;
    default:
      return false;
  }
}

/// A member has its port-channel's policy in place of its own.
std::set<Binding> ServicePolicySm::bindingsOf(IntfId owner) const {
  const IntfId link = SubIntfId::parentIntfId(owner);
  if (!allowedIntf(owner) || acsd()->portToLag(link)) return {};

  std::set<Binding> bindings;
  if (Wevin::isPortChannel(link) && helper_.expandPortChannels()) {
    const Kyt::KytPortList members = acsd()->lagToPort(link);
    for (IntfId member : members.port) bindings.insert({member, owner});
  } else {
    bindings.insert({link, link == owner ? logicalIntfOf(owner) : owner});
  }
  std::erase_if(bindings, [this](const Binding& binding) { return !intfExists(binding.intf); });
  return bindings;
}

/// While the configuration of the policy cannot be programmed, what it holds stays where it is, but
/// no interface that comes gets it: a fresh start of that configuration binds it nowhere.
void ServicePolicySm::want(Unit& unit, const Binding& binding) {
  if (unit.sources.empty() || !unit.policy->problem.empty() ||
      !allowedIntfForType(binding.intf, unit.option)) {
    return;
  }
  unit.toBind.insert(binding);
  // Back where it is still bound: it is bound again, after its removal.
  unit.awaitingSuccessor.erase(binding);
}

void ServicePolicySm::unwant(Unit& unit, const Binding& binding) {
  unit.toBind.erase(binding);
  unit.awaitingSuccessor.erase(binding);
  if (unit.bound().contains(binding)) unit.toUnbind.insert(binding);
  if (!unit.created && unit.toBind.empty()) errorIs(unit, {});
}

void ServicePolicySm::reconcile() {
  refreshChanged();
  if (operating_ && answered_) awaitResult(false);
  while (!operating_ && (startOperation() || startRebuilds())) {
  }

  for (const Mox::Name& name : std::exchange(touched_, {})) {
    const auto at = policies_.find(name);
    if (at == policies_.end()) continue;
    const Policy& policy = at->second;
    const bool inUse = inputs_.policyConfig->pmap().contains(name) || !policy.wanted.empty() ||
                       std::ranges::any_of(policy.units, &Unit::created) ||
                       (operating_ && operating_->policy == &policy);
    if (inUse) {
      publish(policy);
    } else {
      inputs_.status->statusDel(name);
      mayHaveWork_.erase(name);
      usesAre(name, {});
      for (Unit& unit : at->second.units) errorIs(unit, {});
      policies_.erase(at);
      classesChanged(name, nullptr);
    }
  }
  reconciledInc();
}

/// In the order of the names, as a refresh of all would be.
void ServicePolicySm::refreshChanged() {
  if (std::exchange(refreshAll_, false)) {
    for (const auto& configured : inputs_.policyConfig->pmap()) toRefresh_.insert(configured.key);
    for (const auto& [name, policy] : policies_) toRefresh_.insert(name);
  }
  const std::set<Mox::Name> whole = std::exchange(toRefresh_, {});
  for (const Mox::Name& name : whole) {
    if (inputs_.policyConfig->pmap().contains(name)) policyIs(name);
    const auto found = policies_.find(name);
    if (found == policies_.end()) {
      usesAre(name, {});
    } else {
      refresh(found->second);
    }
  }
  // What was refreshed whole has its actions made anew already.
  for (const auto& [name, classNames] : std::exchange(actionsToRefresh_, {})) {
    if (whole.contains(name)) continue;
    const auto found = policies_.find(name);
    if (found == policies_.end()) continue;
    // A configuration that was refused keeps the classes that it had before, and the whole refresh
    // finds that again, as it did before there was a shorter way.
    if (found->second.problem.empty()) {
      refreshActions(found->second, classNames);
    } else {
      refresh(found->second);
    }
  }
}

void ServicePolicySm::publish(const Policy& policy) {
  Mox::String8 error = policy.wanted.empty() ? "" : policy.problem;
  PolicyState state = PolicyState::inactive;
  PartReadings parts;
  for (const Unit& unit : policy.units) {
    const bool failed = !unit.needsBuild() && !unit.error.empty();
    if (error.empty() && failed) error = unit.error;
    const bool busy = unit.hasWork() || &unit == operating_;
    if (busy) state = PolicyState::pending;
    if (unit.created && state == PolicyState::inactive) state = PolicyState::programmed;
    if (unit.sources.empty()) continue;
    const PolicyState part = failed ? PolicyState::failed
                             : busy
                                 ? PolicyState::pending
                                 : (unit.created ? PolicyState::programmed : PolicyState::inactive);
    if (!unit.created) {
      parts.elsewhere[unit.option] = part;
      continue;
    }
    auto failures = helper_.failuresByFap(policy.data, unit.option);
    parts.addCopies(unit.option, part, busy, std::move(failures),
                    helper_.refusedPorts(policy.data, unit.option));
  }
  const auto status = inputs_.status->statusIs(policy.data->key().name);
  status->errorIs(error);
  status->stateIs(error.empty() ? state : PolicyState::failed);
  publishRefusals(*status, parts.refusedPorts, parts.refusedAlone, parts.byFap, parts.elsewhere);
  const auto reading = readingOf(std::move(parts.byFap), parts.elsewhere,
                                 std::optional<PolicyState>(status->state()));
  publishParts(*status, reading);
  publishFaps(*status, reading);
}

void ServicePolicySm::publishRefusals(
    PolicyMapStatus& status, const std::map<PortPartKey, Mox::String8>& refusedPorts,
    const std::map<FapPartKey, bool>& refusedAlone,
    const std::map<Mox::Name, std::map<ClassMapMatchOption, PolicyState>>& byFap,
    const std::map<ClassMapMatchOption, PolicyState>& elsewhere) {
  // Most policies have no refused port, and had none before: nothing to tell.
  if (refusedPorts.empty() && status.refusedPort().empty() && status.refusedPortsAlone().empty()) {
    return;
  }
  // Every part that reads failed on a FAP is told, so that a reader needs no other reading to know
  // where the policy serves a port that is not refused. A part that no FAP holds reads on each.
  std::map<FapPartKey, bool> alone;
  if (!refusedPorts.empty()) {
    for (const auto& [fap, parts] : byFap) {
      std::map<ClassMapMatchOption, PolicyState> states = parts;
      states.insert(elsewhere.begin(), elsewhere.end());
      for (const auto& [option, state] : states) {
        if (state != PolicyState::failed) continue;
        const auto found = refusedAlone.find({fap, option});
        alone[{fap, option}] = found != refusedAlone.end() && found->second;
      }
    }
  }
  publishValues(
      status.refusedPort(), refusedPorts, everyKey,
      [&](const PortPartKey& key) { status.refusedPortDel(key); },
      [&](const PortPartKey& key, const Mox::String8& error) { status.refusedPortIs(key, error); });
  publishValues(
      status.refusedPortsAlone(), alone, everyKey,
      [&](const FapPartKey& key) { status.refusedPortsAloneDel(key); },
      [&](const FapPartKey& key, bool only) { status.refusedPortsAloneIs(key, only); });
}

void ServicePolicySm::publishFaps(PolicyMapStatus& status, const Reading& reading) {
  publishValues(
      status.fap(), reading.faps, everyKey, [&](const Mox::Name& fap) { status.fapDel(fap); },
      [&](const Mox::Name& fap, PolicyState state) { status.fapIs(fap, state); });
  std::map<FapPartKey, PolicyState> fapParts;
  for (const auto& [key, state] : reading.fapParts) fapParts[{key.first, key.second}] = state;
  publishValues(
      status.fapPart(), fapParts, everyKey, [&](const FapPartKey& key) { status.fapPartDel(key); },
      [&](const FapPartKey& key, PolicyState state) { status.fapPartIs(key, state); });
}

void ServicePolicySm::publishParts(PolicyMapStatus& status, const Reading& reading) {
  publishValues(
      status.part(), reading.parts, everyKey,
      [&](ClassMapMatchOption option) { status.partDel(option); },
      [&](ClassMapMatchOption option, PolicyState state) { status.partIs(option, state); });
}

}  // namespace PolicyMap
