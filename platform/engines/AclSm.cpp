// What the ACL engine reacts to, and what the configuration asks of each place.

#include "engines/AclSm.h"

#include "config/Bridging.h"
#include "config/Lag.h"
#include "engines/AclRules.h"

namespace Kyt {
namespace {

using Wevin::IntfId;

/// The places that one interface has.
std::vector<Acl::IntfAclKey> placesOf(IntfId intf) {
  std::vector<Acl::IntfAclKey> places;
  for (Acl::AclType type : {Acl::ip, Acl::ipv6, Acl::mac}) {
    places.push_back({intf, type, Acl::AclDirection::in});
    places.push_back({intf, type, Acl::AclDirection::out});
  }
  return places;
}

bool isRouterIntf(IntfId intf) {
  return Wevin::VlanIntfId::isVlanIntfId(intf) || Wevin::SubIntfId::isSubIntfId(intf);
}

}  // namespace

AclSm::AclSm(Inputs inputs) : KytBaseSm(inputs.acsd), inputs_(std::move(inputs)) {}

AclSm::~AclSm() { helper_.statusListenerIs({}); }

void AclSm::start() {
  helper_.hwInit();
  helper_.statusListenerIs(std::bind_front(&AclSm::handleOutcome, this));
  inputs_.aclStatusDp->bindingStatusDelAll();
  inputs_.aclStatusDp->sleepingBindingStatusDelAll();

  for (const auto& [type, acls] : inputs_.aclConfig->config()) {
    react(acls->aclWatch([this, type = type](const Mox::Name& name) {
      watchAcl({type, name});
      handleAclConfig({type, name});
    }));
    for (const auto& [name, acl] : acls->acl()) watchAcl({type, name});
  }
  for (const auto& [place, name] : inputs_.aclIntfConfig->intfAcl()) noteConfigured(place);
  for (const auto& [port, lag] : inputs_.lagInputConfig->portToLag()) noteLag(port);
  react(inputs_.aclIntfConfig->intfAclWatch([this](const Place& place) { handleIntfAcl(place); }));
  for (const auto& [vlan, config] : inputs_.bridgingConfig->vlanConfig()) handleVlanConfig(vlan);
  react(inputs_.bridgingConfig->vlanConfigWatch(
      [this](Bridging::VlanId vlan) { handleVlanConfig(vlan); }));
  react(acsd()->intfWatch([this](IntfId intf) { handleIntf(intf); }));
  react(inputs_.lagInputConfig->portToLagWatch([this](IntfId port) {
    noteLag(port);
    handleIntf(port);
  }));
  react(inputs_.aclStatusDp->waitForHwStatusWatch([this] {
    markConfigured();
    reconcileTask_.schedule();
  }));
  react(inputs_.aclHwConfig->dpAclUpdateRequestTimeWatch([this] { reconcileTask_.schedule(); }));
  react(inputs_.aclHwConfig->counterPollRequestWatch([this] { pollCounters(); }));
  react(helper_.cliWaitingWatch([this] {
    if (!helper_.cliWaiting()) reconcileTask_.schedule();
  }));
  react(helper_.unitsVersionWatch([this] { markSpanningIntfs(); }));
  react(helper_.intfUnitsVersionWatch([this](IntfId intf) {
    markIntf(intf);
    reconcileTask_.schedule();
  }));
  react(helper_.editRoomPendingWatch([this] {
    if (!helper_.editRoomPending()) reconcileTask_.schedule();
  }));
  react(helper_.rebuildVersionWatch([this](const AclKey& key) {
    rebuilds_.insert(key);
    reconcileTask_.schedule();
  }));

  // A back end that has restored nothing is still setting itself up, and expects to hold no ACL.
  markConfigured();
  if (helper_.holdsRestoredAcls()) {
    reconcile(false);
  } else {
    reconcileTask_.schedule();
  }
}

void AclSm::watchAcl(const AclName& name) {
  if (const auto acl = inputs_.aclConfig->acl(name.first, name.second)) {
    aclReactors_[name] = govern(acl->currCfgWatch([this, name] { handleAclConfig(name); }));
  } else {
    aclReactors_.erase(name);
  }
}

void AclSm::handleAclConfig(const AclName& name) {
  versionProblems_.erase(name);
  lateRefusals_.erase(name);
  changedAcls_.insert(name);
  reconcileTask_.schedule();
}

void AclSm::handleIntfAcl(const Place& place) {
  noteConfigured(place);
  changedPlaces_.insert(place);
  if (const auto members = lagMembers_.find(place.intfId); members != lagMembers_.end()) {
    for (IntfId port : members->second) changedPlaces_.insert({port, place.type, place.direction});
  }
  reconcileTask_.schedule();
}

void AclSm::noteConfigured(const Place& place) {
  const Mox::Name name = inputs_.aclIntfConfig->intfAcl(place);
  const auto known = configuredNames_.find(place);
  if (known != configuredNames_.end()) {
    if (known->second == name) return;
    const auto former = configuredPlaces_.find({place.type, known->second});
    former->second.erase(place);
    if (former->second.empty()) configuredPlaces_.erase(former);
    configuredNames_.erase(known);
  }
  if (name.empty()) return;
  configuredNames_.emplace(place, name);
  configuredPlaces_[{place.type, name}].insert(place);
}

void AclSm::noteLag(IntfId port) {
  const IntfId lag = inputs_.lagInputConfig->portToLag(port);
  const auto known = lagOfPort_.find(port);
  if (known != lagOfPort_.end()) {
    if (known->second == lag) return;
    const auto former = lagMembers_.find(known->second);
    former->second.erase(port);
    if (former->second.empty()) lagMembers_.erase(former);
    lagOfPort_.erase(known);
  }
  if (!lag) return;
  lagOfPort_.emplace(port, lag);
  lagMembers_[lag].insert(port);
}

// Only the places whose configuration or fallback names the ACL are looked at: a walk over every
// binding would make each edit cost what the whole switch holds.
void AclSm::markUsers(const AclName& name) {
  const auto mark = [&](const Place& place) {
    const auto found = bindings_.find(place);
    if (found == bindings_.end()) return;
    if (configuredName(place) == name.second || found->second.fallback == name.second) {
      changedPlaces_.insert(place);
    }
  };
  if (const auto configured = configuredPlaces_.find(name); configured != configuredPlaces_.end()) {
    for (const Place& owner : configured->second) {
      mark(owner);
      const auto members = lagMembers_.find(owner.intfId);
      if (members == lagMembers_.end()) continue;
      for (IntfId port : members->second) mark({port, owner.type, owner.direction});
    }
  }
  if (const auto fallbacks = fallbackPlaces_.find(name); fallbacks != fallbackPlaces_.end()) {
    for (const Place& place : fallbacks->second) mark(place);
  }
}

// Not left for a later turn: a restarted back end drops what the interface has not claimed by then.
// A failed ACL that the interface extends is bound afresh everywhere, as for a new binding.
void AclSm::handleIntf(IntfId intf) {
  markIntf(intf);
  reconcile(true);
}

void AclSm::handleVlanConfig(Bridging::VlanId vlan) {
  const auto config = inputs_.bridgingConfig->vlanConfig(vlan);
  const IntfId intf = config ? config->routedIntf() : vlanOwners_[vlan];
  vlanOwners_[vlan] = intf;
  if (!Wevin::SubIntfId::isSubIntfId(intf)) {
    if (!intf) return;
    markRoutedIntf(intf);
    reconcileTask_.schedule();
    return;
  }
  if (config) {
    internalVlans_[intf] = vlan;
  } else if (internalVlans_[intf] == vlan) {
    internalVlans_.erase(intf);
  }
  markIntf(intf);
  reconcileTask_.schedule();
}

void AclSm::markIntf(IntfId intf) {
  for (const Place& place : placesOf(intf)) {
    if (bindings_.contains(place) || !configuredName(place).empty() ||
        !inputs_.aclIntfConfig->intfAcl(place).empty()) {
      changedPlaces_.insert(place);
    }
  }
}

/// The units of a VLAN or of a port-channel's sub-interface come and go without the interface
/// itself. Ports and their sub-interfaces come and go with their unit. A change of one interface's
/// units alone marks only that interface.
void AclSm::markSpanningIntfs() {
  for (const auto& [place, binding] : bindings_) {
    if (isRouterIntf(place.intfId) && place.intfId.kind() != IntfId::Kind::ethernet) {
      changedPlaces_.insert(place);
    }
  }
  if (!changedPlaces_.empty()) reconcileTask_.schedule();
}

/// What a routed port or port-channel selects may have changed, and with it what its places say.
void AclSm::markRoutedIntf(IntfId intf) {
  markIntf(intf);
  if (const auto members = lagMembers_.find(intf); members != lagMembers_.end()) {
    for (IntfId port : members->second) markIntf(port);
  }
}

void AclSm::markConfigured() {
  for (const auto& [place, name] : inputs_.aclIntfConfig->intfAcl()) changedPlaces_.insert(place);
  for (const auto& [port, lag] : inputs_.lagInputConfig->portToLag()) markIntf(port);
}

std::string AclSm::Outcome::unitText(const Mox::Name& unit) const {
  const auto cause = causes.find(unit);
  return cause == causes.end() ? unit : unit + " " + cause->second;
}

std::string AclSm::Outcome::textAt(const Mox::Name& unit) const {
  return describe(error) + ": " + unitText(unit);
}

// This runs inside hooks, so it only takes note.
void AclSm::handleOutcome(const AclKey& key, AclCreateError error,
                          const std::vector<Mox::Name>& units,
                          const std::map<Mox::Name, std::string>& causes) {
  const auto found = instances_.find(key);
  if (found == instances_.end()) return;
  Outcome outcome{error, describe(error), units, causes};
  for (const Mox::Name& unit : units) {
    outcome.text += (&unit == &units.front() ? ": " : ", ") + outcome.unitText(unit);
  }
  found->second->outcome = std::move(outcome);
  reported_.insert(key);
  reconcileTask_.schedule();
}

IntfId AclSm::ownerOf(IntfId intf) const {
  const IntfId lag = inputs_.lagInputConfig->portToLag(intf);
  return lag ? lag : intf;
}

Mox::Name AclSm::configuredName(const Place& place) const {
  return inputs_.aclIntfConfig->intfAcl({ownerOf(place.intfId), place.type, place.direction});
}

Mox::Ptr<const Acl::AclSubConfig> AclSm::currentVersion(Acl::AclType type,
                                                        const Mox::Name& name) const {
  const auto acl = inputs_.aclConfig->acl(type, name);
  return acl ? acl->currCfg() : nullptr;
}

bool AclSm::present(const Place& place, const AclKey& key) const {
  const IntfId intf = place.intfId;
  if (Wevin::isPortChannel(intf)) return false;
  if (isRouterIntf(intf) && key.vlanId != AclVlanIdOrNone::vlanSharingId) {
    return key.vlanId != AclVlanIdOrNone::none;
  }
  if (intf.kind() != IntfId::Kind::ethernet) return isRouterIntf(intf);
  // A back end that programs nothing announces no ports.
  return acsd()->intf(intf) || !inputs_.aclStatusDp->waitForHwStatus();
}

AclKey AclSm::keyAt(const Place& place, const Mox::Name& name) const {
  const auto acl = inputs_.aclConfig->acl(place.type, name);
  AclKey key{name, place.type, place.direction, acl && acl->standard(), AclVlanIdOrNone::none};
  if (Wevin::VlanIntfId::isVlanIntfId(place.intfId)) {
    key.vlanId = Wevin::VlanIntfId::vlanId(place.intfId);
    if (place.type != Acl::mac && helper_.sharedAclDataForVlansSupported(key))
      key.vlanId = AclVlanIdOrNone::vlanSharingId;
  } else if (Wevin::SubIntfId::isSubIntfId(place.intfId)) {
    key.vlanId = AclVlanIdOrNone::vlanSharingId;
    // Where VLANs select their ACLs by id, a shared ACL's label would be taken for some VLAN's id.
    if (place.type != Acl::mac && !helper_.sharedAclDataForVlansSupported(key)) {
      const auto vlan = internalVlans_.find(place.intfId);
      key.vlanId = vlan == internalVlans_.end() ? AclVlanIdOrNone::none : vlan->second;
    }
  }
  return key;
}

const std::string& AclSm::versionProblem(Acl::AclType type, const Mox::Name& name) {
  const auto [entry, isNew] = versionProblems_.try_emplace({type, name});
  if (isNew) entry->second = findUnsupportedRule(helper_, type, *currentVersion(type, name));
  return entry->second;
}

bool AclSm::hardwareRefuses(IntfId intf) const {
  return acsd()->intf(intf) && !helper_.intfSupportsAcl(intf);
}

std::string AclSm::problemAt(const Place& place, const Mox::Name& name) {
  const IntfId intf = place.intfId;
  if (place.type == Acl::mac && place.direction == Acl::AclDirection::out) {
    return "egress MAC ACLs are not supported";
  }
  if (place.type == Acl::mac && isRouterIntf(intf)) return "MAC ACLs apply only to ports";
  if (Wevin::SubIntfId::isSubIntfId(intf) &&
      !(helper_.subIntfAclSupported() && helper_.subIntfAclSharingSupported(keyAt(place, name)))) {
    return "sub-interface ACLs are not supported";
  }
  if (hardwareRefuses(intf)) {
    helper_.logAclUnsupportedHardware(name, intf);
    return "the interface's hardware does not support ACLs";
  }
  return versionProblem(place.type, name);
}

std::optional<AclKey> AclSm::wantedAt(const Place& place, Binding& binding) {
  const Mox::Name name = configuredName(place);
  const auto version = currentVersion(place.type, name);
  // The refusal that a build of the present version met lies on every place of the ACL, as the
  // installed version does after a refused edit. One met in keeping what the chips hold of one key
  // from before a restart (`keepRestored`) lies on that key alone, and on those whose edit to the
  // version was refused: another key, the other direction say, builds the version as a fresh
  // start does.
  const auto lateRefusalHere = [&]() -> const Outcome* {
    const Outcome* late = lateRefusal(place.type, name);
    if (!late) return nullptr;
    const auto keeps = [&](const Instance& acl) {
      return acl.holdsRestored && acl.config->id() == version->id();
    };
    // The keys of one ACL lie together, from the least: in, not standard, no VLAN.
    bool keptSomewhere = false;
    for (auto known = instances_.lower_bound(AclKey{name, place.type});
         !keptSomewhere && known != instances_.end() && known->first.name == name &&
         known->first.type == place.type;
         ++known) {
      keptSomewhere = keeps(*known->second);
    }
    if (!keptSomewhere) return late;
    const auto here = instances_.find(keyAt(place, name));
    if (here == instances_.end()) return nullptr;
    return keeps(*here->second) || here->second->config->id() != version->id() ? late : nullptr;
  };
  const auto stands = [&](const Refusal& refusal) {
    return version && refusal.aclName == name && refusal.version == version->id() &&
           (!refusal.byHardware || hardwareRefuses(place.intfId));
  };
  if (binding.refusal && !stands(*binding.refusal)) {
    binding.refusal.reset();
    fallbackIs(place, binding, {});
  }
  if (!version) return std::nullopt;

  // What the chips hold from before a restart of a version that is refused now stays, as an
  // installed version stays through a refused edit (`refuseRestoredEdit`).
  const auto kept = [&](const std::string& problem) -> Mox::Name {
    if (binding.acl) return binding.acl->name();
    const bool ofTheVersion = problem == versionProblem(place.type, name);
    return ofTheVersion && helper_.restoredOtherVersion(keyAt(place, name), version->id())
               ? name
               : Mox::Name();
  };
  if (!binding.refusal) {
    if (std::string problem = problemAt(place, name); !problem.empty()) {
      fallbackIs(place, binding, kept(problem));
      binding.refusal = {name, version->id(), {aclCreateErrorUnsupportedRule, std::move(problem)}};
      binding.refusal->byHardware = hardwareRefuses(place.intfId);
    } else if (const Outcome* late = lateRefusalHere()) {
      // The installed version of the same ACL stays at the place, and so does what the chips
      // hold of it from before a restart at a place that comes after the refusal.
      binding.refusal = {name, version->id(), *late};
      const auto known = instances_.find(keyAt(place, name));
      const bool keptThere = known != instances_.end() && known->second->keptFromChips;
      fallbackIs(place, binding,
                 binding.acl ? binding.acl->name()
                 : keptThere ? name
                             : Mox::Name());
    }
  }
  if (!present(place, keyAt(place, name))) return std::nullopt;
  if (!binding.refusal) return keyAt(place, name);
  // A place that came while the restore was still deciding finds the version kept since: it goes
  // to that, as the places that it held do.
  if (binding.fallback.empty() && binding.refusal->aclName == name) {
    const auto found = instances_.find(keyAt(place, name));
    if (found != instances_.end() && found->second->holdsRestored) fallbackIs(place, binding, name);
  }

  if (!currentVersion(place.type, binding.fallback)) return std::nullopt;
  const AclKey key = keyAt(place, binding.fallback);
  if (instances_.contains(key) || versionProblem(place.type, key.name).empty() ||
      helper_.restoredOtherVersion(key, currentVersion(place.type, key.name)->id())) {
    return key;
  }
  return std::nullopt;
}

}  // namespace Kyt
