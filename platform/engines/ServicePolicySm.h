#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>

#include "engines/KytCommonSmData.h"
#include "engines/PolicyMapAclHelper.h"
#include "engines/PolicyReading.h"

namespace PolicyMap {

/// The generic policy-map engine: it keeps what a back end has programmed equal to one feature's
/// policy-maps, and publishes how each fares.
///
/// It works on units. A unit is one policy-map with one match option, and exists in the back end
/// while it has rules and a usable interface. Results name no unit, so only one operation is open
/// at a time. A policy-map that is edited into something that the back end cannot match fails, and
/// keeps its earlier rules.
///
/// `initializedIs(true)` calls `hwInit`. No other hook runs before the next turn of the loop.
class ServicePolicySm : public Kyt::KytBaseSm {
 public:
  struct Inputs {
    Mox::Ptr<Kyt::KytCommonSmData> acsd;
    Mox::Ptr<const PolicyMapTypeConfig> policyConfig;
    Mox::Ptr<const ClassMapTypeConfig> classTypeConfig;
    Mox::Ptr<const PolicyMapStatusRequestDir> statusRequestDir;
    Mox::Ptr<PolicyMapTypeStatus> status;
    Mox::Ptr<const Acl::Config> aclConfig;
    Mox::Ptr<PolicyMapAclHelper> aclHelper;
    /// Ports and port-channels may be either; only layer 3 has SVIs and sub-interfaces.
    bool allowL2Intf = false;
    bool allowL3Intf = false;
    bool allowMgmtIntf = false;
  };

  /// Longer than any wait of a back end.
  static constexpr Mox::Seconds operationTimeout = 30;

  const Inputs& inputs() const { return inputs_; }

  /// Whether the back end can bind the port or SVI now.
  virtual bool intfExists(Wevin::IntfId intf) const = 0;
  virtual bool allowedIntfForType(Wevin::IntfId intf, ClassMapMatchOption option) const;

  /// Looks again at everything that the interface carries. The derived class calls it when the
  /// answer of `intfExists` may have changed; the engine follows port-channels by itself.
  void handleIntf(Wevin::IntfId intf);

  /// Null when the policy-map is not known.
  PolicyDataPtr commonData(const Mox::Name& policyName) const;

  /// Whether a unit of the match option is still to be built, bound or taken down, or its operation
  /// is open, at an interface for which `at` is true: what the back end holds for such units is
  /// still to be asked for.
  bool hasWorkFor(ClassMapMatchOption option, const std::function<bool(Wevin::IntfId)>& at) const;

  /// From here on, until `retryNotedFailures`, the engine notes each unit that fails: the back
  /// end's resources that it found short are still to come back.
  void noteFailures() { notingFailures_ = true; }
  bool notesFailures() const { return notingFailures_; }
  /// Ends `noteFailures`, and builds once more each noted unit that is still failed, as a retry
  /// does, in the order of the operations. What fails then is not noted.
  void retryNotedFailures();

  /// Takes up at once what the back end asked to bind again (`PolicyMapAclHelper::bindAgain`), so
  /// that it is in the same order of the policy-maps as what is asked for next.
  void handleBindsAgain();

  /// Counts the passes in which the engine has taken up what changed and started what it could:
  /// after each, `hasWorkFor` tells what is left.
  MOX_COUNTER(U64, reconciled);

 protected:
  explicit ServicePolicySm(Inputs inputs);

  // What the classes may match
  MOX_ATTRIBUTE(bool, allowIpAcl, true);
  MOX_ATTRIBUTE(bool, allowIpv6Acl, true);
  MOX_ATTRIBUTE(bool, allowMacAcl);
  MOX_ATTRIBUTE(bool, allowMplsAcl);

 protected:
  void start() override;

  /// The engine fills in the matches.
  virtual Mox::Ptr<ClassMapSmCommonData> createClassData(const PolicyClass& config) const;
  /// The logical interface of a port that has the policy itself; by default the empty id.
  virtual Wevin::IntfId logicalIntfOf(Wevin::IntfId /*port*/) const { return {}; }
  /// What else the feature cannot match, in words such as "matches the payload"; or null.
  virtual const char* unsupportedCondition(const Acl::IpFilterBase&) const { return nullptr; }
  /// Whether a commit would be answered by a result now.
  virtual bool commitIsAnswered() const { return true; }

  /// Has the class data of all policy-maps made anew, and the differences programmed.
  void reevaluate();
  /// The same for one policy-map, for a change that concerns it alone.
  void reevaluate(const Mox::Name& policyName);
  /// The same for a change that concerns no more than what the actions of some of the policy-map's
  /// classes amount to, such as a new resolution of the next hop that they name: those classes
  /// alone are made anew, and the rules of those among them that act otherwise now are updated. A
  /// change of the configuration meanwhile has the whole policy-map made anew instead.
  void reevaluateActions(const Mox::Name& policyName, const std::set<Mox::Name>& classNames);

  using RuleVisitor =
      std::function<Mox::String8(const AclRuleKey&, const PolicyDataPtr&, const ClassDataPtr&)>;
  /// Visits each rule of the classes of the policy-map that is programmed, in the order of their
  /// priorities. A text that `visit` returns fails the unit.
  void forEachRuleOf(const Mox::Name& policyName, const std::set<Mox::Name>& classNames,
                     const RuleVisitor& visit);

  /// Called whenever the policy-map's classes are made anew, and with null when it is forgotten.
  /// The rules that are programmed are always among those of its present classes.
  virtual void classesChanged(const Mox::Name& /*policyName*/,
                              const PolicyMapSmCommonData* /*data*/) {}

  /// Visits each programmed unit of the policy-map, for calling hooks outside any operation. A
  /// failure that is posted meanwhile is that unit's, and a success is ignored.
  void forEachUnit(const Mox::Name& policyName,
                   const std::function<void(const PolicyDataPtr&, ClassMapMatchOption)>& visit);

  /// Builds again the units of the policy-map that failed before they were made, as a retry does
  /// for every failed policy: a unit whose ports were all refused, or waited, is not built again
  /// when one of them comes back while the others stay.
  void retryUnmade(const Mox::Name& policyName);
  /// Builds the unit again, as a retry does, where it is still failed.
  void retryUnit(const Mox::Name& policyName, ClassMapMatchOption option);

 private:
  /// One version of the rules that one match of one class brings.
  struct RuleSource {
    Mox::Name className;
    Mox::Name aclName;
    Acl::UniqueId version;
    auto operator<=>(const RuleSource&) const = default;
  };

  struct Policy;

  struct Unit {
    Policy* policy = nullptr;
    ClassMapMatchOption option = matchIpAccessGroup;
    /// Empty when the unit has no rules.
    std::vector<RuleSource> sources;
    /// The back end holds it.
    bool created = false;
    /// It is to be built again: its rules have changed, or it gets another try.
    bool stale = false;
    std::set<Binding> toBind;
    std::set<Binding> toUnbind;
    /// Those of `toUnbind` that stay until their new policy-map has taken them, by its name.
    std::map<Binding, Mox::Name> awaitingSuccessor;
    /// Its first failure since it was last built; written by `errorIs`.
    Mox::String8 error;

    std::set<Binding>& bound() const { return policy->data->bindings(option); }
    bool current() const { return created && !stale; }
    bool needsBuild() const;
    bool hasWork() const;
    bool unbindsNow() const;
    bool bindsNow() const;
  };

  struct Policy {
    explicit Policy(const Mox::Name& name);
    Policy(const Policy&) = delete;

    Mox::Ptr<PolicyMapSmCommonData> data;
    std::set<Binding> wanted;
    /// Why its present configuration is refused.
    Mox::String8 problem;
    /// By match option.
    std::array<Unit, Mox::number(matchMplsAccessGroup) + 1> units;
  };

  /// What one interface's configuration amounts to.
  struct Application {
    Mox::Name policyName;
    std::set<Binding> bindings;
  };

  using AclName = std::pair<Acl::AclType, Mox::Name>;
  /// What a policy-map's configuration names, whose changes have it refreshed. A name counts also
  /// while nothing is configured under it.
  struct Uses {
    std::set<Mox::Name> classes;
    std::set<AclName> acls;
  };

  // Interfaces (ServicePolicySm.cpp)
  void watchAcl(Acl::AclType type, const Mox::Name& name);
  void handleLink(Wevin::IntfId link);
  void handleOwner(Wevin::IntfId owner);
  bool allowedIntf(Wevin::IntfId owner) const;
  std::set<Binding> bindingsOf(Wevin::IntfId owner) const;
  void want(Unit& unit, const Binding& binding);
  void unwant(Unit& unit, const Binding& binding);
  void moveBeside(Policy& from, Policy& to, const Binding& binding);
  void giveUpSuccession(const Binding& binding, const Mox::Name& successor,
                        ClassMapMatchOption option);
  Policy& policyIs(const Mox::Name& name);
  /// Its status is to be published, and it may have work.
  void touch(const Policy& policy);
  void handleMovedCopies();
  void handleRebuildsWanted();
  /// Marks the units of `rebuildsWanted_` to be built again, and says whether it marked any.
  bool startRebuilds();
  void reconcile();
  void refreshChanged();
  void usesAre(const Mox::Name& policyName, Uses uses);
  void reevaluateUsersOf(const std::set<Mox::Name>* users);
  using Reading = PolicyReading<ClassMapMatchOption, PolicyState>;
  void publish(const Policy& policy);
  static void publishParts(PolicyMapStatus& status, const Reading& reading);
  static void publishFaps(PolicyMapStatus& status, const Reading& reading);
  static void publishRefusals(
      PolicyMapStatus& status, const std::map<PortPartKey, Mox::String8>& refusedPorts,
      const std::map<FapPartKey, bool>& refusedAlone,
      const std::map<Mox::Name, std::map<ClassMapMatchOption, PolicyState>>& byFap,
      const std::map<ClassMapMatchOption, PolicyState>& elsewhere);

  // Classes and rules (ServicePolicySmRules.cpp)
  bool allowedOption(ClassMapMatchOption option) const;
  void refresh(Policy& policy);
  void refreshActions(Policy& policy, const std::set<Mox::Name>& classNames);
  std::vector<ClassDataPtr> resolveClasses(const Mox::Name& policyName, Uses& uses) const;
  static std::vector<RuleSource> sourcesOf(const std::vector<ClassDataPtr>& classes,
                                           ClassMapMatchOption option);
  Mox::String8 findProblem(const std::vector<ClassDataPtr>& classes,
                           ClassMapMatchOption option) const;
  const char* unsupportedRule(const ClassMapMatch& match, Acl::UniqueId id) const;
  const char* unsupportedFilter(const Acl::IpFilterBase& filter) const;
  void replaceRules(Unit& unit, std::vector<RuleSource> sources);
  void updateActions(Unit& unit, const std::set<Mox::Name>& classNames);
  bool visitRules(Unit& unit, const RuleVisitor& visit);
  /// Visits the rules of the classes alone, as `visitRules` would.
  bool visitRulesOf(Unit& unit, const std::set<Mox::Name>& classNames, const RuleVisitor& visit);
  void pollCounters(Unit& unit);

  // Operations (ServicePolicySmOperations.cpp)
  bool startOperation();
  void unbind(Unit& unit);
  void unbindAfterSuccessors(Unit& unit);
  void build(Unit& unit);
  void buildOrBind(Unit& unit);
  void bind(Unit& unit);
  bool dropVanishedIntfs(const std::set<Binding>& bindings);
  void takeDown(Unit& unit, bool withAwaiting = true);
  void retryFailed();
  void open(Unit& unit);
  void retry(Unit& unit);
  void awaitResult(bool expected);
  void handleResult();
  void handleTimeout();
  Policy* policyNamedIn(const Mox::String8& error);
  void fail(Unit& unit, const Mox::String8& error);
  /// Sets or clears the unit's failure, and keeps `failed_` with it.
  void errorIs(Unit& unit, Mox::String8 error);
  /// Whether the error is the refusal of one of the unit's ports.
  bool refusesAPort(const Unit& unit, const Mox::String8& error) const;
  /// Whether the unit's copy has failed on some FAP.
  bool aCopyHasFailed(const Unit& unit) const;

  Inputs inputs_;
  PolicyMapAclHelper& helper_ = *inputs_.aclHelper;
  std::map<AclName, Mox::Reactor> aclReactors_;
  std::map<Mox::Name, Policy> policies_;
  /// By the interface that the policy-map is configured on.
  std::map<Wevin::IntfId, Application> applications_;

  // A change refreshes and publishes the policy-maps that it concerns, found by what they use.
  std::map<Mox::Name, Uses> uses_;
  std::map<Mox::Name, std::set<Mox::Name>> classUsers_;
  std::map<AclName, std::set<Mox::Name>> aclUsers_;
  bool refreshAll_ = false;
  std::set<Mox::Name> toRefresh_;
  /// Of the policy-maps that are not to be refreshed whole, the classes whose actions are to be
  /// made anew.
  std::map<Mox::Name, std::set<Mox::Name>> actionsToRefresh_;
  /// Those to publish, or to forget when nothing holds them any more.
  std::set<Mox::Name> touched_;
  /// Those that may have work: all that have are among them. In the order of `policies_`, which is
  /// that of the operations.
  std::set<Mox::Name> mayHaveWork_;

  /// The units that have a failure, in the order of `policies_` and their match options: those that
  /// `retryFailed` gives another try.
  std::set<std::pair<Mox::Name, ClassMapMatchOption>> failed_;
  bool notingFailures_ = false;
  /// What the back end has asked to build again (`PolicyMapAclHelper::rebuildWanted`).
  std::set<std::pair<Mox::Name, ClassMapMatchOption>> rebuildsWanted_;
  std::set<std::pair<Mox::Name, ClassMapMatchOption>> notedFailures_;

  /// The unit of the open operation, and whether its last hook has been answered.
  Unit* operating_ = nullptr;
  bool answered_ = false;
  Mox::Task reconcileTask_{[this] { reconcile(); }, this};
  Mox::ClockReactor timeout_{this, [this] { handleTimeout(); }, Mox::endOfTime};
};

}  // namespace PolicyMap
