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

  /// Answers the status's `configVersionUpdateTime`.
  virtual void handleConfigVersionUpdateTime() = 0;
  /// The helper's `cliWaiting` has changed.
  virtual void handleCliWaiting() = 0;

 private:
  struct Instance : QosPolicyMapState {
    using QosPolicyMapState::QosPolicyMapState;

    /// What the back end holds; nothing when the map could not be built.
    std::vector<QosClassAcl> acls;
    std::string error;
    std::vector<Mox::Reactor> aclReactors;
  };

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
  void handlePolicyMap(const Qos::PolicyMapId& id);
  void handleServicePolicy(const Qos::IntfPolicyKey& key);
  void handleAcls();
  void handleSharing();
  void pollCounters();

  std::optional<Application> wantedAt(const Place& place) const;
  void reconcile(Wevin::IntfId intf);
  void attach(const Application& application);
  void detach(const Application& application);
  /// Builds the map anew if it or one of its ACLs has changed.
  void refresh(QosPolicyMapKey key);
  void build(Instance& instance, const Qos::PolicyMapConfig& config);
  void takeDown(Instance& instance);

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
  /// The flag changes inside hooks, where a map may be half built.
  Mox::Task cliWaitingTask_{[this] { handleCliWaiting(); }, this};
};

}  // namespace Kyt
