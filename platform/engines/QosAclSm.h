#pragma once

#include "engines/KytCommonSmData.h"
#include "engines/QosRules.h"

namespace Kyt {

/// The generic QoS engine: it keeps the input policy-maps that a back end has built and applied
/// equal to the configuration, and publishes how each fares.
///
/// A map is built when it gets its first interface in an ACL group, and taken down when it loses
/// its last. Interfaces are served inside the notification that announces them, because a restarted
/// back end drops what is unclaimed as soon as its last port has been announced.
class QosAclSm : public KytBaseSm, private KytHelper::QosAclHelper::Listener {
 public:
  QosAclSm(Mox::Ptr<KytCommonSmData> acsd, Mox::Ptr<const Qos::CounterConfig> qosCounterConfig,
           Mox::Ptr<KytHelper::QosAclHelper> qosHelper);
  ~QosAclSm() override;

  /// The interfaces bound to each map, and the map bound at each, as the engine follows the
  /// bindings of the status: what a walk over those bindings would find.
  const std::map<Qos::PolicyMapId, std::set<Qos::IntfPolicyKey>>& placesOfMaps() const {
    return placesOf_;
  }
  const std::map<Qos::IntfPolicyKey, Qos::PolicyMapId>& mapsBound() const { return boundAt_; }

  /// Answers the status's `configVersionUpdateTime`.
  virtual void handleConfigVersionUpdateTime() = 0;
  /// The helper's `cliWaiting` has changed.
  virtual void handleCliWaiting() = 0;

 private:
  using AclName = std::pair<Acl::AclType, Mox::Name>;

  struct Instance : QosPolicyMapState {
    using QosPolicyMapState::QosPolicyMapState;

    /// What the back end holds; nothing when the map could not be built.
    std::vector<QosClassAcl> acls;
    std::string error;
    /// The ACLs that its classes name, each with the one of that name that it watches, or null
    /// while there is none.
    std::map<AclName, Mox::Ptr<const Acl::AclConfig>> named;
    /// When it last watched its ACLs anew, by `watches_`; see `watchOrder`.
    U64 watchedAt = 0;
  };

  /// One reactor for the rules of one ACL, for all the maps that watch it.
  struct AclWatch {
    Mox::Ptr<const Acl::AclConfig> acl;
    Mox::Reactor reactor;
    std::set<QosPolicyMapKey> maps;
  };

  /// Where a map's reactor on an ACL would stand among those of the other maps, had each map one
  /// that it registers anew whenever it is refreshed.
  using WatchOrder = std::pair<U64, QosPolicyMapKey>;

  /// An interface as the back end binds it. A port-channel's map is bound on its members.
  using Place = std::pair<Wevin::IntfId, Qos::MapType>;

  struct Application {
    Qos::IntfPairKey pair;
    QosPolicyMapKey key;
    bool operator==(const Application&) const = default;
  };

  void start() override;
  void handleStatus(const QosPolicyMapKey& key, Qos::PolicyMapHwPrgmStatus status,
                    const std::string& cause) override;
  void handleIntfUpdate(const Qos::IntfPairKey& pair, Qos::Direction direction) override;
  void handleMoveEnds(const Qos::IntfPairKey& pair) override;
  void handleMovesMayEnd() override;
  void handleRebuild(const QosPolicyMapKey& key) override;
  /// Builds the maps that the back end asked for again beside themselves.
  void rebuildDue();
  void handlePolicyMap(const Qos::PolicyMapId& id);
  void handleServicePolicy(const Qos::IntfPolicyKey& key);
  /// Keeps `placesOf_` in line with the binding at `key`.
  void followServicePolicy(const Qos::IntfPolicyKey& key);
  void handleAcl(const AclName& name);
  void handleAclRules(const AclName& name, const Acl::AclConfig* acl);
  void handleSharing();
  void pollCounters();

  std::optional<Application> wantedAt(const Place& place) const;
  void reconcile(Wevin::IntfId intf);
  void attach(const Application& application);
  void detach(const Application& application);
  /// Whether an interface could go from one map to the other beside it: both are QoS maps
  /// selected the same way, or both control-plane maps.
  static bool sameWay(const QosPolicyMapKey& from, const QosPolicyMapKey& to);
  /// Builds the map, with no interface yet, so that the back end can tell whether an interface
  /// can take it beside its old one.
  void prepare(const QosPolicyMapKey& key);
  /// The interface at `place` has taken its new map beside `old`, which lets it go once the back
  /// end says that the new one has taken it over, there or by failing (`takenOver`).
  void succeed(const Place& place, const Application& old);
  /// Lets the old map that still holds the interface at `place` go, if there is one. `early`
  /// when the new map has not taken the interface over: it is applied again after.
  void letPredecessorGo(const Place& place, bool early);
  /// Edits the maps whose edit waited for the interfaces that were leaving them.
  void editDue();
  static void forget(std::map<QosPolicyMapKey, std::set<Place>>& places, const QosPolicyMapKey& key,
                     const Place& place);
  /// Lets go the old maps of the interfaces that the maps with an outcome have taken over.
  void handleOutcomes();
  /// Builds the map anew if it or one of its ACLs has changed. `watchedAt`, when given, is the
  /// moment at which every map watched its ACLs anew.
  void refresh(QosPolicyMapKey key, U64 watchedAt = 0);
  /// Has the map name the ACLs of `named` and watch those that exist, changing only what differs.
  void watchAcls(Instance& instance, std::map<AclName, Mox::Ptr<const Acl::AclConfig>> named);
  void watchAcl(const AclName& name, const Mox::Ptr<const Acl::AclConfig>& acl,
                const QosPolicyMapKey& key);
  void unwatchAcl(const AclName& name, const Acl::AclConfig* acl, const QosPolicyMapKey& key);
  AclWatch* findWatch(const AclName& name, const Acl::AclConfig* acl);
  WatchOrder watchOrder(const Instance& instance) const;
  void build(Instance& instance, const Qos::PolicyMapConfig& config);
  void takeDown(Instance& instance);
  /// Forgets the class ACLs of a version of the map, as a take-down does but without the hooks.
  void forgetAcls(const Instance& instance, const std::vector<QosClassAcl>& acls);

  /// One for each ACL group in which the policy is applied.
  std::vector<Mox::Ptr<Instance>> instancesOf(const Qos::ServicePolicyKey& spKey) const;
  void publish(const Qos::ServicePolicyKey& spKey);

  Mox::Ptr<const Qos::CounterConfig> counterConfig_;
  Mox::Ptr<KytHelper::QosAclHelper> helper_;
  std::map<QosPolicyMapKey, Mox::Ptr<Instance>> instances_;
  std::map<Place, Application> applied_;
  std::map<Qos::ServicePolicyKey, Qos::PolicyMapHwPrgmStatus> reported_;
  /// What the failed maps among them lack, where the back end has said.
  std::map<Qos::ServicePolicyKey, std::string> causes_;
  /// By name, the watches of the ACLs that maps watch: one, unless the name has been given to
  /// another ACL that not all of them have seen yet.
  std::map<AclName, std::vector<AclWatch>> aclWatches_;
  /// The interfaces that each map is bound to, and the map bound at each: a map that comes or goes
  /// serves its own bindings, found without a walk over every binding of the switch.
  std::map<Qos::PolicyMapId, std::set<Qos::IntfPolicyKey>> placesOf_;
  std::map<Qos::IntfPolicyKey, Qos::PolicyMapId> boundAt_;
  /// The maps whose classes name each ACL, whether it exists or not.
  std::map<AclName, std::set<QosPolicyMapKey>> mapsNaming_;
  /// How many times a map, or every map, has watched its ACLs anew.
  U64 watches_ = 0;
  /// When every map last did so together. A map that has not since is placed by its key.
  U64 everyMapWatchedAt_ = 0;
  /// The old map that still holds an interface while its new one is written, and by the new map
  /// the interfaces that wait for it.
  std::map<Place, Application> predecessors_;
  std::map<QosPolicyMapKey, std::set<Place>> awaited_;
  /// By the old map, the interfaces that it still holds so.
  std::map<QosPolicyMapKey, std::set<Place>> holding_;
  /// The maps edited while they still held interfaces so; each is edited once the last has gone.
  std::set<QosPolicyMapKey> editsDue_;
  Mox::Task editDueTask_{[this] { editDue(); }, this};
  /// The awaited maps that have reported since; outcomes come inside hooks.
  std::set<QosPolicyMapKey> outcomes_;
  Mox::Task successionTask_{[this] { handleOutcomes(); }, this};
  std::set<QosPolicyMapKey> rebuilds_;
  Mox::Task rebuildTask_{[this] { rebuildDue(); }, this};
  /// The flag changes inside hooks, where a map may be half built.
  Mox::Task cliWaitingTask_{[this] { handleCliWaiting(); }, this};
};

}  // namespace Kyt
