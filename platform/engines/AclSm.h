#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>

#include "config/AclConfig.h"
#include "config/AclStatus.h"
#include "engines/AclHelper.h"
#include "engines/KytCommonSmData.h"
#include "net/VlanId.h"

namespace Bridging {
class Config;
}
namespace Errdisable {
class CauseStatus;
}
namespace Lag::Input {
class Config;
}

namespace Kyt {

/// The generic ACL engine: it keeps what a back end has bound equal to the configuration, and
/// publishes for every interface how its ACL fares.
///
/// An interface is never left open by a change that succeeds. One ACL replaces another
/// make-before-break, and an edit is built beside the installed version where the back end can
/// (`editBeside`): a version whose rules it refuses, or that it finds no room for even in place of
/// the installed one, leaves the installed one as it is. Otherwise
/// an interface is blocked while its ACL is rebuilt. If the new ACL of a swap finds no room even
/// in place of the old one, the old one is brought back.
class AclSm : public KytBaseSm {
 public:
  struct Inputs {
    Mox::Ptr<KytCommonSmData> acsd;
    Mox::Ptr<const Acl::Config> aclConfig;
    Mox::Ptr<const Acl::IntfConfig> aclIntfConfig;
    Mox::Ptr<const Acl::HwConfig> aclHwConfig;
    Mox::Ptr<Acl::StatusDp> aclStatusDp;
    Mox::Ptr<Errdisable::CauseStatus> aclCauseStatus;
    Mox::Ptr<const Lag::Input::Config> lagInputConfig;
    Mox::Ptr<const Bridging::Config> bridgingConfig;
    Mox::Ptr<KytHelper::AclHelper> helper;
  };

  explicit AclSm(Inputs inputs);
  ~AclSm() override;

  const Inputs& inputs() const { return inputs_; }

  /// Answers `dpAclUpdateRequestTime`. It is called again until the time has been published.
  virtual void handleDpAclUpdateRequestTime() = 0;

  /// Writes each ACL's state and interfaces to the descriptor; with `detail`, its rules too.
  void showAcls(U32 unit, U32 socket, bool detail) const;

  /// Adds the matches since the last poll to the status's `ruleCount`.
  void pollCounters();

 private:
  /// An interface as the back end binds it, with a type and a direction. A port-channel's ACL is
  /// bound at the places of its members.
  using Place = Acl::IntfAclKey;
  using AclName = std::pair<Acl::AclType, Mox::Name>;

  struct Outcome {
    AclCreateError error = aclCreateErrorPending;
    std::string text;
    /// The units that the failure lies on, when the back end names them.
    std::vector<Mox::Name> units;
    /// What a unit lacks, where the back end says so.
    std::map<Mox::Name, std::string> causes;
    bool operator==(const Outcome&) const = default;
    bool failed() const { return error != aclCreateErrorNone && error != aclCreateErrorPending; }
    /// The error as it lies on one unit: "insufficient hardware resources: Jericho0", and what the
    /// unit lacks if that is known.
    std::string textAt(const Mox::Name& unit) const;
    /// The unit's name, and what it lacks.
    std::string unitText(const Mox::Name& unit) const;
  };

  /// One ACL key that the back end holds.
  struct Instance : AclData {
    using AclData::AclData;

    Mox::Ptr<const Acl::AclSubConfig> config;
    bool built = false;
    Outcome outcome;
    std::set<Place> places;
    /// The places that have not seen a success since they were bound.
    std::set<Place> unconfirmed;
    /// The places at which a successor is being installed.
    std::set<Place> leaving;
    /// Whether the status of the confirmed places says that they are installed.
    bool publishedSuccess = false;
    /// The back end keeps the version that it restored at the places, as the chips hold it,
    /// because the configured one `config` is refused (`holdRestored`). The engine has not built
    /// its rules.
    bool holdsRestored = false;
    /// Whether the present version is being built again beside itself (`rebuildWhereWanted`).
    bool rebuilding = false;
    /// Of those that hold a restored version, one that the back end keeps from what the chips hold
    /// of an ACL that it has no restored version of (`build`): the places that come after the
    /// refusal take it too.
    bool keptFromChips = false;
  };

  /// A version of an ACL that is configured at a place and cannot be programmed there.
  struct Refusal {
    Mox::Name aclName;
    Acl::UniqueId version;
    Outcome outcome;
    /// It lapses when the port leaves, or its hardware comes to take ACLs.
    bool byHardware = false;
  };

  struct Binding {
    /// Whose configuration applies: the interface's own or its port-channel's. Set by `ownerIs`.
    Wevin::IntfId owner;
    Mox::Ptr<Instance> acl;
    /// Stays bound until `acl` has succeeded.
    Mox::Ptr<Instance> replaced;
    /// The ACL to bring back, or to keep, when the configured one is refused. Set by `fallbackIs`.
    Mox::Name fallback;
    std::optional<Refusal> refusal;
    bool blocked = false;
  };

  void start() override;
  void watchAcl(const AclName& name);
  void handleAclConfig(const AclName& name);
  void handleIntfAcl(const Place& place);
  void handleIntf(Wevin::IntfId intf);
  void handleVlanConfig(Bridging::VlanId vlan);
  void handleOutcome(const AclKey& key, AclCreateError error, const std::vector<Mox::Name>& units,
                     const std::map<Mox::Name, std::string>& causes);
  void markIntf(Wevin::IntfId intf);
  void markRoutedIntf(Wevin::IntfId intf);
  void markSpanningIntfs();
  void markConfigured();
  /// Marks the places that an edit of the ACL concerns: those configured with it, and those that
  /// keep it as their fallback.
  void markUsers(const AclName& name);
  void noteConfigured(const Place& place);
  void noteLag(Wevin::IntfId port);

  // What the configuration asks for
  Wevin::IntfId ownerOf(Wevin::IntfId intf) const;
  Mox::Name configuredName(const Place& place) const;
  Mox::Ptr<const Acl::AclSubConfig> currentVersion(Acl::AclType type, const Mox::Name& name) const;
  bool present(const Place& place, const AclKey& key) const;
  AclKey keyAt(const Place& place, const Mox::Name& name) const;
  const std::string& versionProblem(Acl::AclType type, const Mox::Name& name);
  bool hardwareRefuses(Wevin::IntfId intf) const;
  std::string problemAt(const Place& place, const Mox::Name& name);
  std::optional<AclKey> wantedAt(const Place& place, Binding& binding);

  // Bringing the back end in line
  void reconcile(bool retryFailed);
  /// Whether every place of the ACL has its present version installed, and nothing is on its way.
  bool settled(const Instance& acl) const;
  void applyEdit(const Mox::Ptr<Instance>& acl);
  /// Builds the ACLs that the back end asked for (`rebuildVersion`) again as edits of themselves,
  /// once they have settled.
  void rebuildWhereWanted();
  /// Writes the restored edits that waited until the room in their old version's place was known.
  void editWhereRoomIsKnown();
  /// Adds the ACL's matches since the last poll to the status's `ruleCount`.
  void addCounts(const Instance& acl);
  void reconcilePlaces(bool retryFailed);
  void attach(const Place& place, Binding& binding, const AclKey& key);
  void build(const Mox::Ptr<Instance>& acl);
  /// The first half of `build`: the rules, without the entries. An error leaves the ACL half built.
  AclCreateError buildRules(const Mox::Ptr<Instance>& acl);
  /// The second half, once the rules are built.
  void finishBuild(const Mox::Ptr<Instance>& acl);
  /// An edit that the back end writes beside the installed version (`KytHelper::AclHelper`).
  void editBeside(const Mox::Ptr<Instance>& acl, const Mox::Ptr<const Acl::AclSubConfig>& version);
  /// The same for the configured version of an ACL whose restored version the back end has set
  /// aside (`beginRestoredEdit`), with the places that are bound so far.
  void editRestored(const Mox::Ptr<Instance>& acl);
  /// The second half of both, once the new rules are built: the entries beside the old ones, or in
  /// their place with the interfaces blocked; `refuse` goes back where the new version finds no
  /// room even in the old one's place.
  void writeBeside(const Mox::Ptr<Instance>& acl,
                   const std::function<void(const Outcome&)>& refuse);
  /// Refuses the configured version of an ACL whose restored version the back end has set aside:
  /// the restored one stays at every place where the back end can keep it, else it is dropped.
  void refuseRestoredEdit(const Mox::Ptr<Instance>& acl, const Outcome& refusal);
  /// Keeps at the places what the back end holds of the ACL from before the restart, as the
  /// version that filters there, while the places read the refusal.
  void keepRestored(const Mox::Ptr<Instance>& acl, const Outcome& refusal);
  /// Goes back to the installed version `former`, and refuses `version` at every place.
  void refuseEdit(const Mox::Ptr<Instance>& acl, const Mox::Ptr<const Acl::AclSubConfig>& former,
                  const Mox::Ptr<const Acl::AclSubConfig>& version, const Outcome& refusal);
  /// The refusal that a build of the ACL's present version met, if it still stands.
  const Outcome* lateRefusal(Acl::AclType type, const Mox::Name& name) const;
  void checkOutcome(const Mox::Ptr<Instance>& acl);
  void actOnOutcome(const Mox::Ptr<Instance>& acl);
  void undoFailedSwap(const Place& place, const Instance& failed);
  void refuseEverywhere(const Mox::Ptr<Instance>& acl, const Outcome& outcome);
  void restart(const Place& place);
  void detach(const Place& place, Mox::Ptr<Instance>& slot, bool belongsToAnother = false);
  void blockedIs(const Place& place, Binding& binding, bool blocked);
  void fallbackIs(const Place& place, Binding& binding, const Mox::Name& name);
  void ownerIs(const Place& place, Binding& binding, Wevin::IntfId owner);
  void publish(const Place& place);
  /// The place's own binding, while the port has its port-channel's in its stead.
  void publishSleeping(const Place& place);
  /// Whether the ACL's failure lies on the unit of the place, or on units that it does not name.
  bool failsAt(const Instance& acl, const Place& place) const;
  Acl::BindingStatus statusAt(const Place& place, const Binding& binding) const;
  Acl::BindingStatus portChannelStatus(const Place& place, const Binding& binding) const;
  /// Writes a place's status, and keeps its port-channel's `memberStates_` with it.
  void statusIs(const Place& place, const Binding& binding, const Acl::BindingStatus& status);
  /// Takes the member's published state out of, or into, what its port-channel's status sums up.
  void memberStateDel(const Place& lag, const Place& member);
  void memberStateIs(const Place& lag, const Place& member);

  Inputs inputs_;
  KytHelper::AclHelper& helper_ = *inputs_.helper;
  std::map<AclName, Mox::Reactor> aclReactors_;
  std::map<AclName, std::string> versionProblems_;
  /// The versions whose rules the back end refused in an edit beside the installed version, which
  /// stays: by the ACL, the version and why.
  std::map<AclName, std::pair<Acl::UniqueId, Outcome>> lateRefusals_;
  std::map<AclKey, Mox::Ptr<Instance>> instances_;
  std::map<Place, Binding> bindings_;
  std::map<Wevin::IntfId, U16> internalVlans_;
  std::map<U16, Wevin::IntfId> vlanOwners_;
  U32 lastAclNumber_ = 0;

  // What the configuration and the bindings hold, by what an edit looks for
  /// The places that the interface configuration names an ACL at, by that ACL, and the name at
  /// each.
  std::map<AclName, std::set<Place>> configuredPlaces_;
  std::map<Place, Mox::Name> configuredNames_;
  /// The members of each port-channel, and the port-channel of each member.
  std::map<Wevin::IntfId, std::set<Wevin::IntfId>> lagMembers_;
  std::map<Wevin::IntfId, Wevin::IntfId> lagOfPort_;
  /// The bound places whose fallback is each ACL.
  std::map<AclName, std::set<Place>> fallbackPlaces_;
  /// The bound places of each port-channel's members that take its configuration, by the
  /// port-channel's place: what its status sums up.
  std::map<Place, std::set<Place>> memberPlaces_;
  /// Of the places in `memberPlaces_`, those with a published state that counts, by the
  /// port-channel's place: the worst state first (`memberRank`) and, within a state, in the order
  /// of the places. The first is the member whose state and error the port-channel's status takes.
  std::map<Place, std::set<std::pair<U32, Place>>> memberStates_;

  // What is still to be looked at
  std::set<AclName> changedAcls_;
  std::set<Place> changedPlaces_;
  /// The ACLs created in this pass as edits of a restored version, to be built once it is over.
  std::set<AclKey> restoredEdits_;
  /// The ACLs to build again, beside themselves, once they have settled.
  std::set<AclKey> rebuilds_;
  /// The restored edits without room beside the restored version or, as the banks stand, in its
  /// place, which wait for `editRoomPending` to clear.
  std::set<AclKey> awaitingRoom_;
  std::set<AclKey> unchecked_;
  std::set<AclKey> reported_;
  /// The places blocked while an edit writes its ACL in place of the old version: should the new
  /// version fail there, they stay blocked, closed, until the ACL works there again or they go.
  std::set<Place> closedByEdit_;
  /// Failed ACLs that have lost an interface.
  std::set<AclKey> shaken_;
  Mox::Task reconcileTask_{[this] { reconcile(true); }, this};
};

}  // namespace Kyt
