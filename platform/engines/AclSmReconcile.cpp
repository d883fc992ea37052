// How the ACL engine brings the back end in line with the configuration.

#include <algorithm>

#include "engines/AclRules.h"
#include "engines/AclSm.h"

namespace Kyt {
namespace {

/// An ACL whose key names its VLAN is bound by being built.
bool boundByHooks(const AclKey& key) {
  return key.vlanId == AclVlanIdOrNone::none || key.vlanId == AclVlanIdOrNone::vlanSharingId;
}

/// A copy to walk while the original changes.
template <class T>
std::vector<T> snapshot(const std::set<T>& items) {
  return {items.begin(), items.end()};
}

/// The refusal of a version that finds no room on `units`.
template <class Outcome>
Outcome noRoom(const std::vector<Mox::Name>& units) {
  Outcome refusal{aclCreateErrorNoResource, describe(aclCreateErrorNoResource), units};
  for (const Mox::Name& unit : units) {
    refusal.text += (&unit == &units.front() ? ": " : ", ") + refusal.unitText(unit);
  }
  return refusal;
}

}  // namespace

void AclSm::reconcile(bool retryFailed) {
  for (const auto& [type, name] : std::exchange(changedAcls_, {})) {
    std::vector<Mox::Ptr<Instance>> edited;
    for (auto at = instances_.lower_bound({name, type});
         at != instances_.end() && at->first.name == name && at->first.type == type; ++at) {
      edited.push_back(at->second);
    }
    for (const auto& acl : edited) applyEdit(acl);
    markUsers({type, name});
  }
  editWhereRoomIsKnown();

  const auto forEach = [this](std::set<AclKey>& keys, auto step) {
    // Nearly always empty: a set taken out of it would cost more than the look.
    if (keys.empty()) return;
    for (const AclKey& key : std::exchange(keys, {})) {
      const auto found = instances_.find(key);
      if (found != instances_.end()) (this->*step)(Mox::Ptr<Instance>(found->second));
    }
  };
  const auto busy = [this] {
    return !changedPlaces_.empty() || !unchecked_.empty() || !reported_.empty();
  };
  do {
    reconcilePlaces(std::exchange(retryFailed, false));
    forEach(unchecked_, &AclSm::checkOutcome);
    forEach(reported_, &AclSm::actOnOutcome);
    if (!busy()) rebuildWhereWanted();
  } while (busy());

  handleDpAclUpdateRequestTime();
}

bool AclSm::settled(const Instance& acl) const {
  return !acl.outcome.failed() && acl.publishedSuccess && acl.unconfirmed.empty() &&
         acl.leaving.empty() && !acl.places.empty() &&
         std::ranges::none_of(acl.places, [&](const Place& place) {
           const Binding& binding = bindings_.at(place);
           return binding.replaced || binding.blocked;
         });
}

void AclSm::applyEdit(const Mox::Ptr<Instance>& acl) {
  const auto version = currentVersion(acl->key().type, acl->name());
  if (!version || version->id() == acl->version()) return;
  // An edit that is refused leaves the installed version in place.
  if (!versionProblem(acl->key().type, acl->name()).empty()) return;
  awaitingRoom_.erase(acl->key());

  // The rebuild would claim the interfaces that are on their way to another ACL.
  for (const Place& place : snapshot(acl->leaving)) restart(place);
  if (acl->holdsRestored && !acl->places.empty()) {
    acl->config = version;
    acl->versionIs(version->id());
    const bool edited = helper_.beginRestoredEdit(acl);
    acl->holdsRestored = false;
    acl->keptFromChips = false;
    if (edited) return editRestored(acl);
  }
  // A failed ACL lacks the records of the interfaces that it was refused on.
  const bool startAfresh = acl->outcome.failed();
  if (settled(*acl) && helper_.beginEdit(acl, version->id())) return editBeside(acl, version);
  for (const Place& place : snapshot(acl->places)) {
    Binding& binding = bindings_.at(place);
    if (startAfresh || binding.replaced) {
      restart(place);
    } else {
      blockedIs(place, binding, true);
      closedByEdit_.insert(place);
      acl->unconfirmed.insert(place);
      changedPlaces_.insert(place);
    }
  }
  if (acl->places.empty()) return;

  acl->config = version;
  acl->versionIs(version->id());
  if (boundByHooks(acl->key())) helper_.destroyAcl(acl);
  build(acl);
}

void AclSm::reconcilePlaces(bool retryFailed) {
  // Asked at every turn of `reconcile`, which mostly finds nothing here.
  if (changedPlaces_.empty() && shaken_.empty() && restoredEdits_.empty()) return;
  // What goes is taken off first, which makes room for what comes.
  std::map<Place, std::optional<AclKey>> wanted;
  std::set<AclKey> extended;
  const auto plan = [&] {
    for (const Place& place : std::exchange(changedPlaces_, {})) {
      Binding& binding = bindings_[place];
      const std::optional<AclKey> key = wanted[place] = wantedAt(place, binding);
      const Wevin::IntfId owner = ownerOf(place.intfId);
      const Wevin::IntfId formerOwner = binding.owner;
      ownerIs(place, binding, owner);
      const bool sameOwner = formerOwner == owner;
      // A port-channel's own status sums up its members'.
      if (!sameOwner && Wevin::isPortChannel(formerOwner)) {
        changedPlaces_.insert({formerOwner, place.type, place.direction});
      }
      if (binding.acl && sameOwner && key == binding.acl->key()) continue;
      if (key) extended.insert(*key);
      if (!binding.acl) continue;

      if (key && sameOwner && !binding.acl->unconfirmed.contains(place) &&
          !binding.acl->outcome.failed()) {
        binding.acl->places.erase(place);
        binding.acl->leaving.insert(place);
        binding.replaced = std::move(binding.acl);
        continue;
      }
      if (key) blockedIs(place, binding, true);
      detach(place, binding.acl);
      detach(place, binding.replaced);
    }
  };
  plan();

  // Whether an interface that a failed ACL was refused on still fails, only binding it again shows.
  for (const auto& key : retryFailed ? extended : std::set<AclKey>()) {
    const auto found = instances_.find(key);
    if (found == instances_.end() || !found->second->outcome.failed()) continue;
    for (const Place& place : snapshot(found->second->places)) restart(place);
  }
  for (const AclKey& key : std::exchange(shaken_, {})) {
    const auto found = instances_.find(key);
    if (found == instances_.end()) continue;
    for (const Place& place : snapshot(found->second->unconfirmed)) restart(place);
  }
  plan();
  shaken_.clear();

  for (const auto& [place, key] : wanted) {
    Binding& binding = bindings_.at(place);
    if (key && !binding.acl && !changedPlaces_.contains(place)) attach(place, binding, *key);
    if (!key) {
      detach(place, binding.replaced);
      blockedIs(place, binding, false);
    }
    publish(place);
    if (!binding.acl && !binding.blocked && configuredName(place).empty()) {
      fallbackIs(place, binding, {});
      ownerIs(place, binding, {});
      bindings_.erase(place);
    }
  }
  for (const AclKey& key : std::exchange(restoredEdits_, {})) {
    const auto found = instances_.find(key);
    if (found != instances_.end()) editRestored(Mox::Ptr<Instance>(found->second));
  }
}

void AclSm::attach(const Place& place, Binding& binding, const AclKey& key) {
  Mox::Ptr<Instance>& known = instances_[key];
  if (!known) {
    known = Mox::make<Instance>(key, ++lastAclNumber_);
    known->config = currentVersion(key.type, key.name);
    known->versionIs(known->config->id());
    known->countersEnabledIs(known->config->countersEnabled());
    // The chips hold another version from before a restart. It goes on filtering, and this one is
    // written beside it once the places that come now are bound.
    if (helper_.beginRestoredEdit(known)) restoredEdits_.insert(key);
  }
  const Mox::Ptr<Instance> acl = binding.acl = known;
  acl->places.insert(place);
  acl->unconfirmed.insert(place);
  if (boundByHooks(key)) helper_.addIntfToAcl(place.intfId, acl);
  if (restoredEdits_.contains(key)) return;
  if (acl->built) {
    unchecked_.insert(key);
  } else {
    build(acl);
  }
}

void AclSm::build(const Mox::Ptr<Instance>& acl) {
  if (const AclCreateError error = buildRules(acl); error != aclCreateErrorNone) {
    const Outcome refusal = acl->outcome.failed() ? acl->outcome : Outcome{error, describe(error)};
    // What the chips hold from before a restart goes on filtering, as after a refused edit.
    if (helper_.holdRestored(acl)) {
      acl->keptFromChips = true;
      return keepRestored(acl, refusal);
    }
    // Left half built, the ACL would stay pending for ever.
    refuseEverywhere(acl, refusal);
    return;
  }
  // So do they where the new version would find no room even in their place: the back end tells
  // only where it would replace them.
  if (const std::vector<Mox::Name> units = helper_.editLacksRoom(acl);
      !units.empty() && helper_.holdRestored(acl)) {
    acl->keptFromChips = true;
    return keepRestored(acl, noRoom<Outcome>(units));
  }
  finishBuild(acl);
}

AclCreateError AclSm::buildRules(const Mox::Ptr<Instance>& acl) {
  const U32 rules = acl->config->ruleBySequences();
  acl->numRulesIs(static_cast<U16>(std::min<U32>(rules, std::numeric_limits<U16>::max())));
  acl->countersEnabledIs(acl->config->countersEnabled());
  acl->installedIs(false);
  acl->outcome = {};
  acl->built = true;

  const AclCreateError error = helper_.precreateAcl(acl);
  return error == aclCreateErrorNone ? createAclRules(helper_, acl, *acl->config) : error;
}

void AclSm::finishBuild(const Mox::Ptr<Instance>& acl) {
  helper_.createFinalAclRule(acl->key().type, acl, acl->config->ruleBySequences());
  helper_.prepareToCommit();
  helper_.commitAcl(acl);
  helper_.updateAclPorts(acl, true);
  unchecked_.insert(acl->key());
}

// The places stay on the ACL, unblocked, while the new version is written beside the old one. A
// version whose rules the back end refuses is refused at every place, as one whose rules the
// engine knows to be unsupported is (`versionProblem`), and the installed version stays: the
// engine builds its rules again over the entries that the chips still hold.
void AclSm::editBeside(const Mox::Ptr<Instance>& acl,
                       const Mox::Ptr<const Acl::AclSubConfig>& version) {
  const Mox::Ptr<const Acl::AclSubConfig> former = acl->config;
  acl->config = version;
  acl->versionIs(version->id());
  if (const AclCreateError error = buildRules(acl); error != aclCreateErrorNone) {
    return refuseEdit(acl, former, version,
                      acl->outcome.failed() ? acl->outcome : Outcome{error, describe(error)});
  }
  writeBeside(acl, [&](const Outcome& refusal) { refuseEdit(acl, former, version, refusal); });
}

// The same version again, as an edit: every place keeps the installed one until the new entries
// are written beside it. An ACL that an edit is to build anyway, or that is not where a version
// of its size fits beside it, is left as it is.
void AclSm::rebuildWhereWanted() {
  if (rebuilds_.empty()) return;
  for (const AclKey& key : snapshot(rebuilds_)) {
    const auto found = instances_.find(key);
    const Mox::Ptr<Instance> acl = found == instances_.end() ? nullptr : found->second;
    const auto version = acl ? currentVersion(key.type, key.name) : nullptr;
    if (acl && version && version->id() == acl->version() && !settled(*acl)) continue;
    rebuilds_.erase(key);
    if (!acl || !version || version->id() != acl->version()) continue;
    if (!helper_.editFitsBeside(acl)) continue;
    // The installed version's counters go with it.
    if (acl->installed() && helper_.aclCountersAllocated(acl)) addCounts(*acl);
    if (!helper_.beginEdit(acl, acl->version())) continue;
    acl->rebuilding = true;
    // Should the back end refuse the rules now, the installed version stays as it was, and is not
    // the refused one. A refusal that stands already lies on another key of the ACL, one that
    // keeps what the chips held from before a restart (`wantedAt`), and stays with it.
    const AclName name{key.type, key.name};
    auto standing = lateRefusals_.extract(name);
    editBeside(acl, acl->config);
    lateRefusals_.erase(name);
    if (standing) lateRefusals_.insert(std::move(standing));
  }
}

void AclSm::editRestored(const Mox::Ptr<Instance>& acl) {
  const auto refuse = [&](const Outcome& refusal) { refuseRestoredEdit(acl, refusal); };
  if (const std::string& problem = versionProblem(acl->key().type, acl->name()); !problem.empty()) {
    return refuse(Outcome{aclCreateErrorUnsupportedRule, problem});
  }
  if (const AclCreateError error = buildRules(acl); error != aclCreateErrorNone) {
    return refuse(acl->outcome.failed() ? acl->outcome : Outcome{error, describe(error)});
  }
  // Freed now, the restored version might make way for a version that is to be refused once the
  // room that the start keeps is known; it goes on filtering meanwhile.
  if (helper_.editRoomPending() && !helper_.editFitsBeside(acl) &&
      !helper_.editLacksRoom(acl).empty()) {
    awaitingRoom_.insert(acl->key());
    return;
  }
  writeBeside(acl, refuse);
}

void AclSm::editWhereRoomIsKnown() {
  if (helper_.editRoomPending()) return;
  for (const AclKey& key : std::exchange(awaitingRoom_, {})) {
    const auto found = instances_.find(key);
    if (found == instances_.end()) continue;
    const Mox::Ptr<Instance> acl = found->second;
    writeBeside(acl, [&](const Outcome& refusal) { refuseRestoredEdit(acl, refusal); });
  }
}

// As a refused edit with the engine up leaves the installed version, the restored one goes on
// filtering: the places read the refusal, and the next version is built as an edit of it.
void AclSm::refuseRestoredEdit(const Mox::Ptr<Instance>& acl, const Outcome& refusal) {
  helper_.abandonEdit(acl);
  if (!helper_.holdRestored(acl)) return refuseEverywhere(acl, refusal);
  keepRestored(acl, refusal);
}

void AclSm::keepRestored(const Mox::Ptr<Instance>& acl, const Outcome& refusal) {
  acl->holdsRestored = true;
  acl->built = true;
  acl->outcome = {aclCreateErrorNone, {}};
  acl->installedIs(false);
  acl->publishedSuccess = true;
  lateRefusals_[{acl->key().type, acl->name()}] = {acl->config->id(), refusal};
  for (const Place& place : snapshot(acl->places)) {
    Binding& binding = bindings_.at(place);
    if (!binding.refusal) binding.refusal = {acl->name(), acl->config->id(), refusal};
    fallbackIs(place, binding, acl->name());
    acl->unconfirmed.erase(place);
    changedPlaces_.insert(place);
  }
}

void AclSm::writeBeside(const Mox::Ptr<Instance>& acl,
                        const std::function<void(const Outcome&)>& refuse) {
  const bool beside = helper_.editFitsBeside(acl);
  if (const std::vector<Mox::Name> units =
          beside ? std::vector<Mox::Name>{} : helper_.editLacksRoom(acl);
      !units.empty()) {
    return refuse(noRoom<Outcome>(units));
  }
  for (const Place& place : snapshot(acl->places)) {
    // Without room for both, the interface is blocked while the old entries make way.
    if (!beside) {
      blockedIs(place, bindings_.at(place), true);
      closedByEdit_.insert(place);
    }
    acl->unconfirmed.insert(place);
    changedPlaces_.insert(place);
  }
  if (!beside) helper_.dropOldVersion(acl);
  finishBuild(acl);
}

void AclSm::refuseEdit(const Mox::Ptr<Instance>& acl,
                       const Mox::Ptr<const Acl::AclSubConfig>& former,
                       const Mox::Ptr<const Acl::AclSubConfig>& version, const Outcome& refusal) {
  helper_.abandonEdit(acl);
  acl->config = former;
  acl->versionIs(former->id());
  lateRefusals_[{acl->key().type, acl->name()}] = {version->id(), refusal};
  if (const AclCreateError again = buildRules(acl); again != aclCreateErrorNone) {
    refuseEverywhere(acl, Outcome{again, describe(again)});
    return;
  }
  finishBuild(acl);
  for (const Place& place : acl->places) changedPlaces_.insert(place);
}

const AclSm::Outcome* AclSm::lateRefusal(Acl::AclType type, const Mox::Name& name) const {
  const auto found = lateRefusals_.find({type, name});
  const auto version = currentVersion(type, name);
  if (found == lateRefusals_.end() || !version || found->second.first != version->id()) {
    return nullptr;
  }
  return &found->second.second;
}

// No hook's result tells a binding that awaits its callback from one that needs none.
void AclSm::checkOutcome(const Mox::Ptr<Instance>& acl) {
  acl->outcome = {};
  if (inputs_.aclStatusDp->waitForHwStatus()) {
    helper_.reportAclStatus(acl);
  } else {
    handleOutcome(acl->key(), aclCreateErrorNone, {}, {});
  }
}

void AclSm::actOnOutcome(const Mox::Ptr<Instance>& acl) {
  if (acl->outcome.error == aclCreateErrorPending || unchecked_.contains(acl->key())) return;
  const bool succeeded = !acl->outcome.failed();
  // A failure on some units leaves the ACL working, and counting, at the places of the others.
  acl->installedIs(succeeded || std::ranges::any_of(acl->places, [&](const Place& place) {
                     return !failsAt(*acl, place);
                   }));

  const bool othersUnchanged = std::exchange(acl->publishedSuccess, succeeded) && succeeded;
  acl->rebuilding = false;
  for (const Place& place : snapshot(othersUnchanged ? acl->unconfirmed : acl->places)) {
    Binding& binding = bindings_.at(place);
    if (!failsAt(*acl, place)) {
      acl->unconfirmed.erase(place);
      detach(place, binding.replaced, true);
      if (!binding.refusal) fallbackIs(place, binding, {});
    } else if (binding.replaced || (!binding.refusal && !binding.fallback.empty())) {
      undoFailedSwap(place, *acl);
      continue;
    } else if (closedByEdit_.contains(place)) {
      // The old version is gone and the new one did not fit: the place drops everything.
      publish(place);
      continue;
    }
    blockedIs(place, binding, false);
    publish(place);
  }
}

// The new ACL gets one more try, in the room that the old one leaves. Both come off, because the
// new one may already have taken what selects the old one.
void AclSm::undoFailedSwap(const Place& place, const Instance& failed) {
  Binding& binding = bindings_.at(place);
  if (!binding.replaced) binding.refusal = {failed.name(), failed.version(), failed.outcome};
  restart(place);
}

void AclSm::refuseEverywhere(const Mox::Ptr<Instance>& acl, const Outcome& outcome) {
  const Refusal refusal{acl->name(), acl->version(), outcome};
  for (const Place& place : snapshot(acl->places)) {
    Binding& binding = bindings_.at(place);
    if (!binding.refusal) binding.refusal = refusal;
    if (binding.fallback == acl->name()) fallbackIs(place, binding, {});
    restart(place);
  }
}

/// Takes everything off the place, and keeps it blocked until it has been bound anew.
void AclSm::restart(const Place& place) {
  Binding& binding = bindings_.at(place);
  if (binding.replaced) fallbackIs(place, binding, binding.replaced->name());
  blockedIs(place, binding, true);
  detach(place, binding.acl);
  detach(place, binding.replaced);
  changedPlaces_.insert(place);
}

void AclSm::detach(const Place& place, Mox::Ptr<Instance>& slot, bool belongsToAnother) {
  const Mox::Ptr<Instance> acl = std::move(slot);
  if (!acl) return;
  const AclKey& key = acl->key();
  acl->places.erase(place);
  acl->unconfirmed.erase(place);
  acl->leaving.erase(place);
  if (boundByHooks(key)) helper_.removeIntfFromAcl(place.intfId, acl, belongsToAnother);

  if (!acl->places.empty() || !acl->leaving.empty()) {
    if (acl->outcome.failed()) shaken_.insert(key);
    if (acl->outcome.error != aclCreateErrorNone) unchecked_.insert(key);
    return;
  }
  helper_.updateAclPorts(acl, false);
  if (!currentVersion(key.type, key.name)) helper_.removeAcl(acl);
  helper_.cleanupAcl(acl);
  instances_.erase(key);
  shaken_.erase(key);
  awaitingRoom_.erase(key);
}

void AclSm::fallbackIs(const Place& place, Binding& binding, const Mox::Name& name) {
  if (binding.fallback == name) return;
  if (!binding.fallback.empty()) {
    const auto former = fallbackPlaces_.find({place.type, binding.fallback});
    former->second.erase(place);
    if (former->second.empty()) fallbackPlaces_.erase(former);
  }
  binding.fallback = name;
  if (!name.empty()) fallbackPlaces_[{place.type, name}].insert(place);
}

void AclSm::ownerIs(const Place& place, Binding& binding, Wevin::IntfId owner) {
  if (binding.owner == owner) return;
  if (binding.owner && binding.owner != place.intfId) {
    const Place lag{binding.owner, place.type, place.direction};
    const auto former = memberPlaces_.find(lag);
    former->second.erase(place);
    if (former->second.empty()) memberPlaces_.erase(former);
    memberStateDel(lag, place);
  }
  binding.owner = owner;
  if (owner && owner != place.intfId) {
    const Place lag{owner, place.type, place.direction};
    memberPlaces_[lag].insert(place);
    memberStateIs(lag, place);
  }
}

void AclSm::blockedIs(const Place& place, Binding& binding, bool blocked) {
  if (!blocked) closedByEdit_.erase(place);
  if (std::exchange(binding.blocked, blocked) != blocked) helper_.blockIntf(place.intfId, blocked);
}

}  // namespace Kyt
