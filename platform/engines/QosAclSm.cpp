/*
 * Keeps the input policy-maps in the back end in line with the configured maps, their bindings and
 * their ACLs, and publishes how each one fares. Events end in `reconcile`, which compares what an
 * interface should carry with what `applied_` says it carries, or in `refresh`, which rebuilds one
 * map when its version has changed. A map instance is made for its first interface and taken down
 * after its last. An interface that changes maps may stay on the old one until the new one has
 * taken it over; `predecessors_`, `awaited_` and `holding_` record that and must change together.
 * Follow-up work that a back end callback asks for is mostly queued for a task, because callbacks
 * may come from inside a hook.
 */
#include "engines/QosAclSm.h"

#include "config/AclConfig.h"

namespace Kyt {

using Qos::Direction;
using Qos::ServicePolicyKey;
using Wevin::IntfId;

QosAclSm::QosAclSm(Mox::Ptr<KytCommonSmData> acsd,
                   Mox::Ptr<const Qos::CounterConfig> qosCounterConfig,
                   Mox::Ptr<KytHelper::QosAclHelper> qosHelper)
    : KytBaseSm(std::move(acsd)),
      counterConfig_(std::move(qosCounterConfig)),
      helper_(std::move(qosHelper)) {}

// The helper is shared and may outlive this object, while it holds the listener as a plain
// pointer.
QosAclSm::~QosAclSm() { helper_->listenerIs(nullptr); }

void QosAclSm::start() {
  // The listener goes in before `hwInit`, so that a callback made during the initialisation is
  // heard.
  helper_->listenerIs(this);
  helper_->hwInit();

  const Qos::CliAclConfig& config = *helper_->qosAclConfig();
  const Qos::Status& status = *helper_->qosStatus();
  react(config.policyMapWatch([this](const Qos::PolicyMapId& id) { handlePolicyMap(id); }));
  react(config.routedPortSubIntfAclSharingWatch([this] { handleSharing(); }));
  react(status.servicePolicyWatch([this](const auto& key) {
    followServicePolicy(key);
    handleServicePolicy(key);
  }));
  react(status.configVersionUpdateTimeWatch([this] { handleConfigVersionUpdateTime(); }));
  react(helper_->cliWaitingWatch([this] { cliWaitingTask_.schedule(); }));
  react(counterConfig_->counterPollRequestWatch([this] { pollCounters(); }));
  react(acsd()->intfWatch([this](IntfId intf) { reconcile(intf); }));
  react(acsd()->portToLagWatch([this](IntfId port) { reconcile(port); }));
  // These reactors tell of ACLs that come or go. Changes to the rules within an ACL are followed
  // by `watchAcl`, and only for ACLs that a built or wanted map names.
  for (const auto& [type, acls] : helper_->mainAclConfig()->config()) {
    react(acls->aclWatch([this, type](const Mox::Name& name) { handleAcl({type, name}); }));
  }

  // Every binding already present is indexed before the first one is served, so `placesOf_` is
  // complete when the first hook runs.
  for (const auto& entry : status.servicePolicy()) followServicePolicy(entry.key);
  for (const auto& entry : status.servicePolicy()) handleServicePolicy(entry.key);
  handleConfigVersionUpdateTime();
}

// Events

void QosAclSm::handleStatus(const QosPolicyMapKey& key, Qos::PolicyMapHwPrgmStatus status,
                            const std::string& cause) {
  // The key leaves out the ACL group, so the instances of one policy in different groups share
  // this entry and the latest report counts.
  const ServicePolicyKey spKey = servicePolicyKeyOf(key);
  reported_[spKey] = status;
  // Only noted here: letting the old map go would call hooks, and this report may itself come from
  // inside one.
  if (awaited_.contains(key)) {
    outcomes_.insert(key);
    successionTask_.schedule();
  }
  if (status == Qos::hwPrgmFailed && !cause.empty()) {
    causes_[spKey] = cause;
  } else {
    // Without this, the cause of an earlier failure would be appended to a later one that gives
    // none.
    causes_.erase(spKey);
  }
  publish(spKey);
}

void QosAclSm::handleIntfUpdate(const Qos::IntfPairKey& pair, Direction) { reconcile(pair.intf); }

void QosAclSm::handleMoveEnds(const Qos::IntfPairKey& pair) {
  // The move is ended early: the new map may not have taken the interface over yet, so
  // `letPredecessorGo` commits the interface to it once more.
  for (Qos::MapType type : {Qos::mapQos_, Qos::mapPdp}) letPredecessorGo({pair.intf, type}, true);
}

void QosAclSm::handleMovesMayEnd() {
  if (awaited_.empty()) return;
  // Treats every awaited map as if it had just reported, so that `handleOutcomes` asks `takenOver`
  // for all of its places.
  for (const auto& [key, places] : awaited_) outcomes_.insert(key);
  successionTask_.schedule();
}

void QosAclSm::handleRebuild(const QosPolicyMapKey& key) {
  rebuilds_.insert(key);
  rebuildTask_.schedule();
}

void QosAclSm::rebuildDue() {
  // The set is swapped out first, so a rebuild requested while this loop runs is kept for the next
  // run. A request that is skipped below is dropped, not queued again.
  for (const QosPolicyMapKey& key : std::exchange(rebuilds_, {})) {
    const auto found = instances_.find(key);
    // One that still holds interfaces going over to another map would select them again.
    if (found == instances_.end() || holding_.contains(key)) continue;
    const Mox::Ptr<Instance> instance = found->second;
    const auto config = helper_->qosAclConfig()->policyMap({key.pmapType, key.pmapName});
    // `beginEditBeside` stands last because a yes commits the engine to a build and to
    // `endEditBeside`. It is given the present version, since the configuration is not what
    // changed.
    if (!config || instance->acls.empty() || !instance->error.empty() ||
        !helper_->beginEditBeside(*instance, instance->version())) {
      continue;
    }
    // Only the engine's own records go. `destroyAcl` and `cleanupAcl` are not called, because the
    // back end keeps the old rules until the new ones are written.
    forgetAcls(*instance, std::exchange(instance->acls, {}));
    build(*instance, *config);
    helper_->endEditBeside(*instance);
    publish(servicePolicyKeyOf(key));
  }
}

void QosAclSm::handlePolicyMap(const Qos::PolicyMapId& id) {
  const auto instances = instancesOf({id.type, Direction::input, id.name});
  // A configured map that is in use is refreshed in each of its groups. One that has gone, or that
  // has just come and is bound but not yet applied, is served through its bindings instead, where
  // `wantedAt` decides whether interfaces leave or join.
  if (!instances.empty() && helper_->qosAclConfig()->policyMap(id)) {
    for (const auto& instance : instances) refresh(instance->key());
    return;
  }
  const auto places = placesOf_.find(id);
  if (places == placesOf_.end()) return;
  // In the order of the bindings, as a walk over them all would serve them.
  for (const Qos::IntfPolicyKey& key : std::set(places->second)) handleServicePolicy(key);
}

void QosAclSm::followServicePolicy(const Qos::IntfPolicyKey& key) {
  // The old binding leaves both indexes before the new one enters. When a binding changes from map
  // A to map B, A's set loses the key, and A's entry goes with its last key; an empty name then
  // means that nothing is bound any more.
  if (const auto bound = boundAt_.find(key); bound != boundAt_.end()) {
    const auto places = placesOf_.find(bound->second);
    places->second.erase(key);
    if (places->second.empty()) placesOf_.erase(places);
    boundAt_.erase(bound);
  }
  const Mox::Name name = helper_->qosStatus()->servicePolicy(key);
  if (name.empty()) return;
  const Qos::PolicyMapId id{key.type, name};
  boundAt_.emplace(key, id);
  placesOf_[id].insert(key);
}

void QosAclSm::handleServicePolicy(const Qos::IntfPolicyKey& key) {
  // A port-channel is never applied itself. Its members are reconciled one by one, and each finds
  // the policy through its LAG in `wantedAt`.
  if (!Wevin::isPortChannel(key.intfId)) return reconcile(key.intfId);
  const KytPortList members = acsd()->lagToPort(key.intfId);
  for (IntfId member : members.port) reconcile(member);
}

// An ACL that comes or goes changes only the maps that name it. Yet each map had one reactor for
// each of its ACLs, registered anew whenever the map was refreshed, and such a change refreshed
// every map; the order in which the maps that share an ACL are served keeps to that.
void QosAclSm::handleAcl(const AclName& name) {
  // Marks every map as having watched its ACLs anew, without visiting them; `watchOrder` reads
  // this stamp for each map that has no later one of its own.
  everyMapWatchedAt_ = ++watches_;
  const auto naming = mapsNaming_.find(name);
  if (naming == mapsNaming_.end()) return;
  // Walks a copy, because `refresh` can alter the index through `watchAcls`.
  for (const QosPolicyMapKey& key : std::set(naming->second)) {
    if (instances_.contains(key)) refresh(key, everyMapWatchedAt_);
  }
}

void QosAclSm::handleAclRules(const AclName& name, const Acl::AclConfig* acl) {
  const AclWatch* watch = findWatch(name, acl);
  if (!watch) return;
  // The maps and their order are copied out first: a refresh can remove a map from the watch, or
  // the watch itself.
  std::vector<std::pair<WatchOrder, QosPolicyMapKey>> pass;
  for (const QosPolicyMapKey& key : watch->maps) {
    pass.emplace_back(watchOrder(*instances_.at(key)), key);
  }
  std::ranges::sort(pass);
  for (const auto& [order, key] : pass) {
    // A map that has watched its ACLs anew since the pass began has seen the change, as a reactor
    // registered anew would not have been called by this pass.
    const auto instance = instances_.find(key);
    if (!reacting() || instance == instances_.end() || watchOrder(*instance->second) != order) {
      continue;
    }
    refresh(key);
  }
}

void QosAclSm::handleSharing() {
  // The back end must know of the change first, since `aclGroup` may then name other groups and
  // `reconcile` moves the interfaces whose key differs. The walk takes a copy of `applied_`, which
  // `reconcile` edits.
  helper_->handleRoutedPortSubIntfAclSharing();
  // The back end does not know of the pairs that it had no room for.
  for (const auto& [place, application] : std::map(applied_)) reconcile(place.first);
}

void QosAclSm::pollCounters() {
  for (const auto& [key, instance] : instances_) {
    if (key.pmapType != Qos::mapPdp) continue;
    for (const QosClassAcl& acl : instance->acls) {
      helper_->qosAclSliceHwStatus()->classCountIs(
          {servicePolicyKeyOf(key), acl.classData->key.cmapName},
          helper_->counterUpdateRequest(*acl.classData, acl.aclKey).packets);
    }
  }
}

// Interfaces

std::optional<QosAclSm::Application> QosAclSm::wantedAt(const Place& place) const {
  const auto& [intf, type] = place;
  // An SVI is accepted without an entry in `acsd`; any other interface must exist there.
  if (!Wevin::VlanIntfId::isVlanIntfId(intf) && !acsd()->intf(intf)) return std::nullopt;

  const Qos::IntfPairKey pair{intf, acsd()->portToLag(intf)};
  // In a LAG, the policy of the LAG counts, and one bound to the member port itself is not looked
  // at.
  const IntfId owner = pair.lagIntf ? pair.lagIntf : intf;
  const Mox::Name name = helper_->qosStatus()->servicePolicy({owner, type, Direction::input});
  // A binding to a map that is not configured yet gives nothing; `handlePolicyMap` comes back to
  // it when the map appears.
  if (!helper_->qosAclConfig()->policyMap({type, name})) return std::nullopt;

  const Mox::Name group = helper_->aclGroup(pair, {type, Direction::input, name});
  return Application{pair, {name, type, Direction::input, group}};
}

// Handles both map types on their own. Equality covers the pair as well as the map key, so a port
// that joins another LAG is applied anew even if its policy and group stay the same.
void QosAclSm::reconcile(IntfId intf) {
  for (Qos::MapType type : {Qos::mapQos_, Qos::mapPdp}) {
    const Place place{intf, type};
    const std::optional<Application> wanted = wantedAt(place);
    if (const auto present = applied_.find(place); present != applied_.end()) {
      if (present->second == wanted) continue;
      // Sent back to the map that it has not left yet, the new one having failed before it took
      // the interface over, the interface stays on it: only the new one lets it go.
      if (const auto held = predecessors_.find(place);
          wanted && held != predecessors_.end() && held->second == *wanted &&
          reported_[servicePolicyKeyOf(present->second.key)] == Qos::hwPrgmFailed &&
          !helper_->takenOver(present->second.pair, present->second.key)) {
        // Copied, because the entry is overwritten before the refused map is detached.
        const Application refused = present->second;
        predecessors_.erase(held);
        forget(awaited_, refused.key, place);
        forget(holding_, wanted->key, place);
        // No `attach` is needed: the interface was never taken off the old map's active
        // interfaces.
        present->second = *wanted;
        detach(refused);
        if (editsDue_.contains(wanted->key) && !holding_.contains(wanted->key)) {
          editDueTask_.schedule();
        }
        continue;
      }
      // Comes before the entry is extracted, since it looks up `applied_`. It also keeps a place
      // to one predecessor: going from A to B and on to C while A still holds the interface, A is
      // detached here and only B can become the predecessor.
      letPredecessorGo(place, false);
      const Application old = applied_.extract(present).mapped();
      // Built before `movesBeside` is asked, as that hook expects, and before the old map lets go.
      if (wanted && sameWay(old.key, wanted->key)) prepare(wanted->key);
      if (wanted && helper_->movesBeside(old.pair, old.key, wanted->key)) {
        // The back end selects the new map before the old one lets the interface go.
        attach(applied_[place] = *wanted);
        succeed(place, old);
        continue;
      }
      detach(old);
    }
    if (wanted) attach(applied_[place] = *wanted);
  }
}

bool QosAclSm::sameWay(const QosPolicyMapKey& from, const QosPolicyMapKey& to) {
  return from.pmapType == to.pmapType && from.aclGroupName == to.aclGroupName;
}

// Makes the instance before it has any interface. `reconcile` attaches one right afterwards on
// either path, so the instance is not left without one; `attach` then finds it built and commits
// just that interface.
void QosAclSm::prepare(const QosPolicyMapKey& key) {
  Mox::Ptr<Instance>& instance = instances_[key];
  if (instance) return;
  instance = Mox::make<Instance>(key);
  refresh(key);
}

// `applied_` must already name the new map. If the takeover is not done yet, the old map stays
// attached and is found again by place, by awaited map and by holding map.
void QosAclSm::succeed(const Place& place, const Application& old) {
  const QosPolicyMapKey& successor = applied_.at(place).key;
  if (helper_->takenOver(applied_.at(place).pair, successor)) return detach(old);
  predecessors_[place] = old;
  awaited_[successor].insert(place);
  holding_[old.key].insert(place);
}

void QosAclSm::editDue() {
  // A map that is still held goes back into the emptied set; one whose instance has gone is
  // dropped. Several edits made meanwhile end in one refresh, which reads the configuration as it
  // is now.
  for (const QosPolicyMapKey& key : std::exchange(editsDue_, {})) {
    if (holding_.contains(key)) {
      editsDue_.insert(key);
    } else if (instances_.contains(key)) {
      refresh(key);
    }
  }
}

void QosAclSm::letPredecessorGo(const Place& place, bool early) {
  const auto held = predecessors_.find(place);
  if (held == predecessors_.end()) return;
  // Both applications are copied and the records removed before `detach` runs hooks, so a callback
  // from there finds this move already ended.
  const Application old = predecessors_.extract(held).mapped();
  const Application successor = applied_.at(place);
  forget(awaited_, successor.key, place);
  forget(holding_, old.key, place);
  detach(old);
  // The postponed edit waits for the last interface held. With two still moving, the first one to
  // go schedules nothing.
  if (editsDue_.contains(old.key) && !holding_.contains(old.key)) editDueTask_.schedule();
  // The old map clears what the interface shares with the new one that has not taken it yet.
  const auto instance = instances_.find(successor.key);
  if (early && instance != instances_.end() && !instance->second->acls.empty()) {
    helper_->batchCommitAclsIntf(*instance->second, successor.pair, true);
  }
}

void QosAclSm::forget(std::map<QosPolicyMapKey, std::set<Place>>& places,
                      const QosPolicyMapKey& key, const Place& place) {
  const auto found = places.find(key);
  if (found == places.end()) return;
  found->second.erase(place);
  // Empty sets must not stay: `holding_.contains` and `awaited_.contains` are read as "some place
  // is left".
  if (found->second.empty()) places.erase(found);
}

void QosAclSm::handleOutcomes() {
  for (const QosPolicyMapKey& key : std::exchange(outcomes_, {})) {
    const auto awaited = awaited_.find(key);
    if (awaited == awaited_.end()) continue;
    // Collected first, because `letPredecessorGo` erases from the very set being walked, and the
    // whole entry with its last place.
    std::vector<Place> done;
    for (const Place& place : awaited->second) {
      if (helper_->takenOver(applied_.at(place).pair, key)) done.push_back(place);
    }
    for (const Place& place : done) letPredecessorGo(place, false);
  }
}

void QosAclSm::attach(const Application& application) {
  const auto& [pair, key] = application;
  Mox::Ptr<Instance>& instance = instances_[key];
  const bool first = !instance;
  if (first) instance = Mox::make<Instance>(key);
  // The pair is made active before the first build, whose `batchCommitAcls` programs the active
  // interfaces. If an existing map failed to build, its ACL list is empty and the pair is recorded
  // without a commit.
  instance->activeIntfIs(pair, true);

  if (first) {
    refresh(key);
  } else if (!instance->acls.empty()) {
    helper_->batchCommitAclsIntf(*instance, pair, true);
  }
}

void QosAclSm::detach(const Application& application) {
  const auto& [pair, key] = application;
  const Mox::Ptr<Instance> instance = instances_.at(key);
  const ServicePolicyKey spKey = servicePolicyKeyOf(key);
  // A chip that is still waiting for a bank can hide the failure of another.
  const bool mayHaveFailed = reported_[spKey] != Qos::hwPrgmSuccess;
  const bool built = !instance->acls.empty();

  // The pair leaves the active set before the commit. `mayHaveFailed` and `built` were read
  // earlier, since the hooks can report a new status.
  instance->activeIntfDel(pair);
  if (built) helper_->batchCommitAclsIntf(*instance, pair, false);
  if (!instance->activeIntfs()) {
    takeDown(*instance);
    // An empty list drops all of the map's ACL watches, which would otherwise name an instance
    // that no longer exists.
    watchAcls(*instance, {});
    instances_.erase(key);
    publish(spKey);
  } else if (built && mayHaveFailed) {
    // The record of the failure may have gone with this pair, though the others are not served.
    helper_->batchCommitAcls(*instance);
  }
}

// Maps

void QosAclSm::refresh(QosPolicyMapKey key, U64 watchedAt) {
  const Mox::Ptr<Instance> instance = instances_.at(key);
  const auto config = helper_->qosAclConfig()->policyMap({key.pmapType, key.pmapName});
  // A map without configuration is left as it stands; its interfaces are taken off through
  // `handlePolicyMap`.
  if (!config) return;

  const auto acls = aclsOf(*config, *helper_->mainAclConfig());
  std::map<AclName, Mox::Ptr<const Acl::AclConfig>> named;
  // ACLs that are named but do not exist are entered with a null pointer, so that `handleAcl`
  // finds this map when one of them appears. The loop after this fills in those that exist.
  for (const auto& [priority, policyClass] : config->classPrio()) {
    if (const auto type = aclTypeOf(policyClass.match)) {
      named.try_emplace({*type, policyClass.match.aclName});
    }
  }
  for (const auto& acl : acls) named[{acl->type(), acl->name()}] = acl;
  // Done before the version check, as the watches must follow the ACLs even when no rebuild
  // results or the edit has to wait.
  watchAcls(*instance, std::move(named));
  instance->watchedAt = watchedAt ? watchedAt : ++watches_;

  const U32 version = versionOf(*config, acls);
  // This also means that a map that failed at this version is not tried again by a refresh until
  // the version changes.
  if (version == instance->version()) return;
  // An interface still going over to another map selects this version until the other has taken
  // it over, and had left it before the edit: the edit waits for the last of them.
  if (holding_.contains(key)) {
    // The instance keeps its old version, so the later refresh still sees a difference and carries
    // out the edit.
    editsDue_.insert(key);
    return;
  }
  // The back end is asked only if a complete version is in place; with none, there is nothing to
  // keep beside the new one.
  const bool beside = !instance->acls.empty() && instance->error.empty() &&
                      helper_->beginEditBeside(*instance, version);
  if (beside) {
    forgetAcls(*instance, std::exchange(instance->acls, {}));
  } else {
    takeDown(*instance);
  }
  // Set between taking down and building, so the hooks that remove rules see the old version and
  // those that create them the new one.
  instance->versionIs(version);
  build(*instance, *config);
  if (beside) helper_->endEditBeside(*instance);
  publish(servicePolicyKeyOf(key));
}

// Moves the watches from the old list to the new one. If an ACL was deleted and created again
// under its name, the name stays in `mapsNaming_` while the watch passes from the old object to
// the new one.
void QosAclSm::watchAcls(Instance& instance,
                         std::map<AclName, Mox::Ptr<const Acl::AclConfig>> named) {
  const QosPolicyMapKey& key = instance.key();
  for (const auto& [name, acl] : instance.named) {
    const auto now = named.find(name);
    if (now != named.end() && now->second == acl) continue;
    if (acl) unwatchAcl(name, acl.ptr(), key);
    if (now != named.end()) continue;
    if (const auto naming = mapsNaming_.find(name); naming != mapsNaming_.end()) {
      naming->second.erase(key);
      if (naming->second.empty()) mapsNaming_.erase(naming);
    }
  }
  for (const auto& [name, acl] : named) {
    const auto before = instance.named.find(name);
    if (before == instance.named.end()) mapsNaming_[name].insert(key);
    if (acl && (before == instance.named.end() || before->second != acl)) watchAcl(name, acl, key);
  }
  // Replaced last: until here the old list is compared against, and it keeps the old ACL objects
  // alive.
  instance.named = std::move(named);
}

// Maps that name the same ACL object share one reactor; only the first of them registers it.
void QosAclSm::watchAcl(const AclName& name, const Mox::Ptr<const Acl::AclConfig>& acl,
                        const QosPolicyMapKey& key) {
  AclWatch* watch = findWatch(name, acl.ptr());
  if (!watch) {
    watch = &aclWatches_[name].emplace_back();
    // Holding the ACL here keeps the plain pointer captured below valid as long as the watch
    // exists.
    watch->acl = acl;
    watch->reactor =
        govern(acl->currCfgWatch([this, name, acl = acl.ptr()] { handleAclRules(name, acl); }));
  }
  watch->maps.insert(key);
}

void QosAclSm::unwatchAcl(const AclName& name, const Acl::AclConfig* acl,
                          const QosPolicyMapKey& key) {
  AclWatch* watch = findWatch(name, acl);
  if (!watch) return;
  watch->maps.erase(key);
  // The reactor goes with the last map that needs it.
  if (!watch->maps.empty()) return;
  std::vector<AclWatch>& watches = aclWatches_.at(name);
  std::erase_if(watches, [&](const AclWatch& one) { return &one == watch; });
  if (watches.empty()) aclWatches_.erase(name);
}

// One name can have several watches at once: after an ACL is replaced, maps not refreshed yet
// still watch the old object while others watch the new one.
QosAclSm::AclWatch* QosAclSm::findWatch(const AclName& name, const Acl::AclConfig* acl) {
  const auto watches = aclWatches_.find(name);
  if (watches == aclWatches_.end()) return nullptr;
  for (AclWatch& watch : watches->second) {
    if (watch.acl.ptr() == acl) return &watch;
  }
  return nullptr;
}

QosAclSm::WatchOrder QosAclSm::watchOrder(const Instance& instance) const {
  // With `everyMapWatchedAt_` at 5, a map stamped 7 gives {7, empty key}, while maps stamped 3 or
  // 5 both give 5 with their own key. The latter are thus served first and in key order.
  if (instance.watchedAt > everyMapWatchedAt_) return {instance.watchedAt, {}};
  return {everyMapWatchedAt_, instance.key()};
}

// Expects an empty ACL list. On failure, what was recorded before the error is taken down again,
// so an empty list afterwards means that nothing is built, which other methods rely on.
void QosAclSm::build(Instance& instance, const Qos::PolicyMapConfig& config) {
  instance.error = createQosRules(*helper_, instance, config, instance.acls);
  if (instance.error.empty()) {
    helper_->batchCommitAcls(instance);
  } else {
    takeDown(instance);
  }
}

void QosAclSm::takeDown(Instance& instance) {
  // The list is emptied before the hooks run, so a callback from inside them sees the map as not
  // built.
  const std::vector<QosClassAcl> acls = std::exchange(instance.acls, {});
  for (const QosClassAcl& acl : acls) {
    helper_->destroyAcl(instance, *acl.classData, acl.matchOption, acl.aclKey);
  }
  for (const QosClassAcl& acl : acls) {
    helper_->cleanupAcl(instance, *acl.classData, acl.matchOption, acl.aclKey);
  }
  forgetAcls(instance, acls);
}

void QosAclSm::forgetAcls(const Instance& instance, const std::vector<QosClassAcl>& acls) {
  for (const QosClassAcl& acl : acls) {
    helper_->qosAclSliceHwStatus()->classCountDel(
        {servicePolicyKeyOf(instance.key()), acl.classData->key.cmapName});
  }
  // A client may have been waiting for this very map.
  helper_->cliWaitingIs(false);
}

// Status

std::vector<Mox::Ptr<QosAclSm::Instance>> QosAclSm::instancesOf(
    const ServicePolicyKey& spKey) const {
  std::vector<Mox::Ptr<Instance>> found;
  // Relies on the key order of name, type, direction and then group. The empty group sorts before
  // the others, so for a map with groups "a" and "b" the walk starts at "a" and stops at the first
  // key of another policy. The returned pointers stay valid even if the callers' work changes
  // `instances_`.
  for (auto at = instances_.lower_bound({spKey.pmapName, spKey.type, spKey.direction, {}});
       at != instances_.end() && servicePolicyKeyOf(at->first) == spKey; ++at) {
    found.push_back(at->second);
  }
  return found;
}

void QosAclSm::publish(const ServicePolicyKey& spKey) {
  Qos::AclSliceHwStatus& published = *helper_->qosAclSliceHwStatus();
  const auto instances = instancesOf(spKey);
  // The status goes only with the last instance over all groups.
  if (instances.empty()) {
    reported_.erase(spKey);
    causes_.erase(spKey);
    published.policyMapStatusDel(spKey);
    return;
  }

  Qos::PolicyMapStatus status{reported_[spKey]};
  if (status.state == Qos::hwPrgmFailed) {
    status.error = "insufficient hardware resources";
    // A full error reads, for example, "insufficient hardware resources: Jericho0 has no QoS port
    // map number left".
    if (const auto cause = causes_.find(spKey); cause != causes_.end()) {
      status.error += ": " + cause->second;
    }
  }
  for (const auto& instance : instances) {
    // A build error in a single group makes the whole policy read failed, whatever the back end
    // reported. If several groups have one, the last in key order is shown.
    if (!instance->error.empty()) status = {Qos::hwPrgmFailed, instance->error};
  }
  published.policyMapStatusIs(spKey, status);
}

}  // namespace Kyt
