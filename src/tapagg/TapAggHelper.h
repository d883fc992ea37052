#pragma once

#include <array>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "common/WarmStartHolds.h"
#include "compile/RangeCheckerWaits.h"
#include "config/AclConfig.h"
#include "engines/AclRuleData.h"
#include "engines/PolicyMapAclHelper.h"
#include "model/Bindings.h"
#include "model/Enums.h"
#include "vorn/Rilk.h"
#include "vorn/Tcam.h"
#include "vorn/TcamRequests.h"
#include "vorn/Udf.h"

namespace Kyt {
class AclData;
}
namespace KytHelper {
class AclHelper;
}

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;
class AradAclData;
class AradTapAggAclData;
class AclTypeKeyGenVar;
class AradTapAggAclDataSet;
struct PoolOnFap;
class DbSm;
class EntryReply;
class EntryRequest;
class FapInfo;
class Reply;
class Request;

/// The chip side of the policy-map engine for tap aggregation. A policy gets a set of TCAM copies
/// on each FAP that has one of its ports, and a second set if only some of those ports truncate.
///
/// Nothing here is restored after a restart: the engine creates the policies anew, in the order of
/// their names. After a warm start each number goes back to the policy that binds a port that had
/// it, so that on a full pool the same policies get numbers as before.
class TapAggHelper : public PolicyMap::PolicyMapAclHelper {
 public:
  using AclRuleKey = PolicyMap::AclRuleKey;
  using ClassDataPtr = PolicyMap::ClassDataPtr;
  using MatchOption = PolicyMap::ClassMapMatchOption;
  using PolicyDataPtr = PolicyMap::PolicyDataPtr;

  TapAggHelper(Mox::Ptr<EntryRequest> entryRequest, Mox::Ptr<EntryReply> entryReply,
               Mox::Ptr<AradAclCommonData> aacd);
  ~TapAggHelper() override;

  MOX_CONST(Mox::Ptr<EntryRequest>, entryRequest);
  MOX_CONST(Mox::Ptr<EntryReply>, entryReply);
  MOX_CONST(Mox::Ptr<AradAclCommonData>, aacd);
  MOX_ENTITIES(AradTcam::Database, DbSm, dbSm);
  /// Opens the ports that `closeAmongRestored` closed, once the restore has ended, where their
  /// copy's entries are in; the others open when they are.
  void openAfterRestore();

  /// The ports of each policy, by their system ports.
  MOX_CHILD(AclPolicyDir, aclPolicyDir);
  MOX_ORDERED_ENTITIES(TapAggAclDataKey, AradTapAggAclDataSet, aradTapAggData);
  /// The committed policies. A new set of one of them gets all rules at once.
  MOX_VALUES(Kyt::AclPolicyKey, bool, programmedPolicy);
  /// The ports that could not be bound, and are tried again when a FAP is inserted.
  MOX_VALUES(Wevin::IntfId, bool, invalidIntf);
  /// The ports that truncate what they receive.
  MOX_VALUES(Wevin::IntfId, bool, ingrTruncIntf);
  MOX_VALUES(U32, Mox::String8, toolGroupName);
  MOX_REFERENCES(Mox::String8, const Rilk::Destination, destination);

  // For the show output. Nothing fills the two collections, so it has no lines for rules.
  MOX_ATTRIBUTE(Mox::Ptr<KytHelper::AclHelper>, aclHelper);
  MOX_REFERENCES(Kyt::AclKey, Kyt::AclData, aclData);
  MOX_VALUES(AclRuleKey, Acl::UniqueId, ruleKeyToUniqueId);

  // Policies (TapAggHelper.cpp)

  void hwInit() override;
  /// A port that cannot be bound is reported only by a posted result.
  Mox::String8 createPolicy(const PolicyDataPtr& policyData, MatchOption matchOption) override;
  Mox::String8 recreatePolicy(const PolicyDataPtr& policyData, MatchOption matchOption) override;
  Mox::String8 commitPolicy(const PolicyDataPtr& policyData, MatchOption matchOption) override;
  Mox::String8 deletePolicy(const PolicyDataPtr& policyData, MatchOption matchOption) override;
  void printInfo(bool toSocket, int socket) const;
  /// The ring has written what was queued: the policies made anew while the payload engines of
  /// their old rules were still read by erased entries are built again, once those are free.
  void buildAwaitingEngines();

  // Ports (TapAggHelperIntfs.cpp)

  /// Also moves a port whose truncation has changed. A failure is both returned and posted, and
  /// leaves the port unbound.
  Mox::String8 addIntfToPolicy(const PolicyDataPtr& policyData, Wevin::IntfId intf,
                               Wevin::IntfId logicalIntf, MatchOption matchOption) override;
  Mox::String8 removeIntfFromPolicy(const PolicyDataPtr& policyData, Wevin::IntfId intf,
                                    Wevin::IntfId logicalIntf, MatchOption matchOption) override;
  bool movesBeside(const PolicyDataPtr& from, const PolicyDataPtr& to,
                   const PolicyMap::Binding& binding, MatchOption matchOption) override;
  /// Where `recreatePolicy` would write the policy's new entries beside the old ones: its copies
  /// are installed as it is bound and the new entries may fit after the old ones.
  bool rebuildsBeside(const PolicyDataPtr& policyData, MatchOption matchOption) const override;
  void handleTapPortTruncation(Wevin::IntfId intf, bool truncates);
  /// Whether the port selects a policy by the field `field` or by one in the same bits.
  bool holdsField(Wevin::IntfId intf, PortKeyGenVarType field) const;
  /// Whether a set on the FAP holds a number that goes to the same bits as `field`.
  bool numbersField(FapId fapId, PortKeyGenVarType field) const;
  /// Whether another feature selects its ACL on the port by such a field; set by the owner.
  std::function<bool(Wevin::IntfId, PortKeyGenVarType)> fieldHeldElsewhere;

  // Rules and their actions (TapAggHelperRules.cpp)

  Mox::String8 addRule(const AclRuleKey& key, const PolicyDataPtr& policyData,
                       const ClassDataPtr& classData) override;
  Mox::String8 updateAction(const AclRuleKey& key, const PolicyDataPtr& policyData,
                            const ClassDataPtr& classData) override;
  /// Counts one member of each set, so the packets under MPLS labels are not counted.
  U64 getCountForRule(const AclRuleKey& key, const PolicyDataPtr& policyData,
                      const ClassDataPtr& classData) override;
  /// Rewrites the actions that steer to the tool group. `dst` is null when it was deleted.
  void handleDestination(Rilk::GroupId groupId, const Mox::Ptr<const Rilk::Destination>& dst);

  // Numbers across a warm start (TapAggKeptNumbers.cpp)

  /// Takes the numbers that the ports had before a warm start from the shadow, before the restore
  /// erases them, as the numbers to keep for them.
  void takeNumbersBeforeStart();
  /// The pool of the FAP that the sets of the type draw on.
  static PoolOnFap numberPoolOf(FapId fapId, Acl::AclType type);
  /// Once a warm start's engines have replayed the configuration, for a use that found no number
  /// of the FAP in the bits of `field` and that a cold start serves before a set that holds one
  /// there (a mirroring filter, which it serves before every policy; with `after`, a set of a
  /// policy that it serves before the later ones): the set of those that a cold start serves last
  /// lets its ports go as at an unbind, keys before entries and number, and the engine binds them
  /// again, so that they read the refusal of a cold start. False, with nothing changed, where
  /// there is none, or its ports are not settled on it.
  bool giveUpNumberFor(FapId fapId, PortKeyGenVarType field,
                       const TapAggAclDataKey* after = nullptr);
  /// As `giveUpNumberFor`, for a mirroring filter `waiter` of `pool`. Where the set that would
  /// give its number still waits for the answer to its bank request, the filter is asked again
  /// (`askForNumberAgain`) once the set has it: refused, the set gives its number up then.
  bool giveUpNumberOrAwait(FapId fapId, PortKeyGenVarType field, const PoolOnFap& pool,
                           const NumberWaiter& waiter);
  /// Asks a use that waited for a set's answer (`giveUpNumberOrAwait`) for its number again; set
  /// by the owner.
  std::function<void(const PoolOnFap&, const NumberWaiter&)> askForNumberAgain;
  /// The port waited for a number at a warm start, and the engine is asked to bind it again: until
  /// it is bound, now or as the engine builds its policy later, it may take the number of a set
  /// that a cold start serves after it (`takeNumberFromLaterSet`).
  void numberAskedAgainFor(Wevin::IntfId intf) { askedForNumber_.insert(intf); }
  /// The configuration of `owner`, a port or a port-channel, changed: a port of it that was asked
  /// again and not bound yet is not bound for that asking, and a later bind of it in the running
  /// switch takes no holder's number.
  void forgetNumberAskedFor(Wevin::IntfId owner);
  /// Whether the port is still to be bound after `numberAskedAgainFor`.
  bool numberAskedFor(Wevin::IntfId intf) const { return askedForNumber_.contains(intf); }
  /// Has the engine build the policy's unit again where it reads failed, so that its row names
  /// its ports' refusals in the order of a cold start's; set by the engine.
  std::function<void(const Kyt::AclPolicyKey&)> buildAgainWhereFailed;

  // Replies (TapAggHelperReplies.cpp)

  /// Acts on the entry manager's answer, if it is for a tap-aggregation database.
  void handleEntryReply(U32 id);
  /// Of the sets on the FAP whose entries are all in, the last by policy and match option, the
  /// order of a cold start's builds, whose banks, once back, would `serve` the request that waits;
  /// the last of all where none would alone. Null where there is none.
  Mox::Ptr<AradTapAggAclDataSet> setToGiveUpOn(
      FapId fapId, const std::function<bool(AradTcam::AradBankMap)>& serves) const;
  /// Gives back what the set holds, so that its banks go back to the allocator, and posts its
  /// failure, as when the set found no room: its ports are steered by nothing there.
  void giveUpSet(AradTapAggAclDataSet& dataSet);
  /// The same without the failure, for a set whose unit is to be built again and reads it then.
  void releaseSet(AradTapAggAclDataSet& dataSet);
  /// Whether no copy of the policy is waiting for entries.
  bool entryAllocationDone(const Kyt::AclPolicyKey& policyKey) const;
  /// A FAP's sets fail together: one that found no room steers nothing there.
  std::map<Mox::Name, bool> failuresByFap(const PolicyDataPtr& policyData,
                                          MatchOption matchOption) const override;
  /// A port that found no set of the policy on its FAP does without; the FAP's set, if there is
  /// one, serves the others, and a port that binds later joins it or asks for a number of its own.
  std::map<Wevin::IntfId, PortRefusal> refusedPorts(const PolicyDataPtr& policyData,
                                                    MatchOption matchOption) const override;

 private:
  using DataSetPtr = Mox::Ptr<AradTapAggAclDataSet>;
  /// The words of a TCAM action.
  using ActionWords = std::array<U32, 4>;

  static constexpr auto programmingFailed = "Error programming all rules.";

  void handleInitialized();
  /// Whether the policy's sets are installed as it is bound and could take its new entries beside
  /// the old ones; with `withRoom`, each copy also has room after its old entries for its rules.
  bool keepsSets(const PolicyDataPtr& policyData, MatchOption matchOption, bool withRoom) const;
  /// Where the policy is installed on some FAP, takes off its sets that failed: they hold nothing
  /// to keep, and an edit goes beside the old entries of the others. The commit binds their ports
  /// anew (`bindForgotten`), with the new version, as a fresh start would.
  void forgetFailedSets(const PolicyDataPtr& policyData, MatchOption matchOption);
  Mox::String8 bindForgotten(const PolicyDataPtr& policyData, MatchOption matchOption);
  /// Sets the installed entries of every copy aside for an edit, where `keepsSets`.
  bool editBeside(const PolicyDataPtr& policyData, MatchOption matchOption);
  /// Ends the payload engines' trial of an edit beside at its commit; an error text where the
  /// policy, made anew without them, still finds too few.
  Mox::String8 endPayloadTrials(const PolicyDataPtr& policyData, MatchOption matchOption);
  /// On new rules whose payload words find too few free copy engines beside those of the old ones:
  /// compiles into each copy, in place of the new rules, its old ones, where each rule that reads a
  /// word the new rules do not reads fewer words and steers nothing, or drops where it dropped and
  /// both versions drop something. They are written beside the old entries; the other words go once
  /// the ring has erased those, and `buildAwaitingEngines` then has the new rules written beside
  /// these. False, with the copies as they are, where a copy's old rules are not known or no old
  /// rule reads a word that the new ones do not.
  bool makeWay(const PolicyDataPtr& policyData, MatchOption matchOption);

  // Edits without room (TapAggEditBlocks.cpp)

  /// One copy: its set and its database.
  using Copy = std::pair<TapAggAclDataKey, AradTcam::Database>;
  /// What a copy's old version was compiled from, while its edit is on its way to the commit:
  /// its rules (null where they read no payload) and their tool groups and identity tags.
  struct OldRules {
    Mox::Ptr<Acl::AclSubConfig> rules;
    std::map<U32, Mox::String8> toolGroups;
    std::map<U32, U32> idTags;
  };
  static Copy copyOf(const AradTapAggAclData& data);
  /// Notes, as an edit begins, whether the copy's old version drops something.
  void noteDropsBeforeEdit(const AradTapAggAclData& data);
  /// Where both versions of a copy whose old entries make way first drop something, its ports drop
  /// everything until its new entries are written.
  void closeForEdit(const AradTapAggAclData& data);
  /// Takes the copy's blocks back: behind its new entries on the ring, or as it goes.
  void openAfterEdit(const AradTapAggAclData& data);
  /// Takes the block of one port of the copy back, as it leaves the copy.
  void openPortAfterEdit(const AradTapAggAclData& data, Wevin::IntfId intf);
  /// Where a copy that drops something has its new entries among the restored ones that a warm
  /// start still holds (`AradAclData::landsAmongRestored`), its ports drop everything until the
  /// end of the restore has erased those (`openAfterRestore`) and its new entries are written.
  /// Returns whether the copy drops something.
  bool closeAmongRestored(const AradTapAggAclData& data);
  void blockPorts(const AradTapAggAclData& data);
  void openCopy(const Copy& copy);
  /// Keeps the policy among those to build again once a range checker is free, if a rule of a
  /// copy wanted one; `rebuildForRangeCheckers` asks the engine for those that could have one now.
  void noteRangeCheckerWanted(const Kyt::AclPolicyKey& policyKey);
  /// Whether `test` holds for a copy of the policy.
  bool anyCopy(const Kyt::AclPolicyKey& policyKey, bool (AradAclData::*test)() const) const;
  void rebuildForRangeCheckers();
  std::vector<DataSetPtr> setsOf(const Kyt::AclPolicyKey& policyKey) const;
  /// As `deletePolicy`; with `keepsBlocks`, ports that an edit blocks stay blocked until the sets
  /// made anew in place of these have their entries.
  Mox::String8 dropPolicy(const PolicyDataPtr& policyData, MatchOption matchOption,
                          bool keepsBlocks);
  void deleteSet(const DataSetPtr& dataSet, bool keepsBlocks = false);
  void postResult(Mox::String8 error = {}) { asyncOperationResultIs({std::move(error)}); }

  DataSetPtr createSet(const TapAggAclDataKey& key);
  Mox::String8 joinSet(AradTapAggAclDataSet& dataSet, const PolicyDataPtr& policyData,
                       Wevin::IntfId intf, Wevin::IntfId logicalIntf, bool needsRules);
  /// Logs that mirroring holds the port's field for the type, and gives the refusal.
  Mox::String8 refusalForMirroring(Wevin::IntfId intf, Acl::AclType type) const;
  /// The refusal of a port whose FAP has no number left for the policy's ACL type.
  Mox::String8 noNumberLeft(FapId fapId, Acl::AclType type) const;
  void allocIntfEntries(AradTapAggAclData& data, Wevin::IntfId intf, Wevin::IntfId logicalIntf);
  void forgetRefusal(const Kyt::AclPolicyKey& policyKey, FapId fapId, Wevin::IntfId intf);
  void removeIntfFromAclData(const Kyt::AclPolicyKey& policyKey, Wevin::IntfId intf,
                             Wevin::IntfId logicalIntf, bool ingrTrunc);
  void forgetBinding(const AclIntfPolicyKey& binding);
  /// The system port by which each member that has a port reaches its tool groups.
  using FirstPorts = std::map<AradTcam::Database, SystemPhyPortId>;
  static FirstPorts firstPortsOf(const AradTapAggAclDataSet& dataSet);
  void followFirstPorts(AradTapAggAclDataSet& dataSet, const FirstPorts& before);

  /// Gives the set the number that a port of the policy had there before a warm start, if it is
  /// still kept.
  void claimKeptNumber(AradTapAggAclDataSet& dataSet, const PolicyDataPtr& policyData,
                       Wevin::IntfId intf);
  /// Gives a number that the set took back in part up again, where the set does not steer as the
  /// number's entries did (TapAggKeptNumbers.cpp).
  void settleSharedClaim(AradTapAggAclDataSet& dataSet);
  /// For a new set of a port asked again for a number (`numberAskedAgainFor`) that finds its pool
  /// empty, where nothing more is to come back: takes the number of a set that a cold start serves
  /// after it (`giveUpNumberFor`).
  void takeNumberFromLaterSet(const AradTapAggAclDataSet& dataSet);
  /// Of the sets on the FAP whose number goes to the bits of `field`, the one that a cold start
  /// serves last, after `after` if given; null where there is none, or its ports are not all
  /// settled on its entries.
  DataSetPtr lastNumberedSet(FapId fapId, PortKeyGenVarType field,
                             const TapAggAclDataKey* after) const;
  /// Of the sets on the FAP whose number goes to the bits of `field`, the one that a cold start
  /// serves last, after `after` if given, settled or not; null where there is none.
  DataSetPtr lastNumberedHolder(FapId fapId, PortKeyGenVarType field,
                                const TapAggAclDataKey* after) const;
  /// Asks again the uses that waited for the answer to the set's bank requests, once it has them.
  void askAgainWhoAwaitsAnswer(const AradTapAggAclDataSet& dataSet);
  /// The FAP ports that the set serves: `intf`'s and those of the policy's bindings, on its FAP and
  /// with its truncation.
  std::set<FapPortId> claimantsOf(const AradTapAggAclDataSet& dataSet,
                                  const PolicyDataPtr& policyData, Wevin::IntfId intf) const;

  /// Keeps, as an edit begins, what the copy's old version was compiled from (`oldRules_`).
  void noteOldRules(AradTapAggAclData& data);
  /// Lets go of the rules compiled into the copy since its edit began.
  void forgetNewRules(AradTapAggAclData& data);
  /// Compiles rules that make way, taking the old tool groups and identity tags for those that
  /// were not `relaxed`; false where a rule fails.
  bool compileWayRules(AradTapAggAclData& data, const OldRules& old, const Acl::AclSubConfig& rules,
                       const std::set<Acl::UniqueId>& relaxed);
  Kyt::AclCreateError addAllRules(const PolicyDataPtr& policyData, AradTapAggAclData& data);
  Kyt::AclCreateError addRuleForIntf(const AclRuleKey& key, const PolicyDataPtr& policyData,
                                     const ClassDataPtr& classData, AradTapAggAclData& data);
  void takeClassActions(AradTapAggAclData& data, U32 seqNum, const ClassDataPtr& classData);
  void rebuildAction(AradTapAggAclData& data, U32 seqNum);
  void rebuildActionsOf(const Mox::String8& groupName);
  /// Keeps `rulesOfGroup_` with the copy's tool groups; an empty name for none.
  void toolGroupOfRuleIs(AradTapAggAclData& data, U32 seqNum, const Mox::String8& groupName);
  void forgetToolGroups(const AradTapAggAclData& data);

  void handleGrant(AradTapAggAclData& data, FapInfo& fap, const Request& req,
                   const Mox::Ptr<Reply>& reply);
  /// Writes the copy's granted entries, and has its ports select them.
  void installGranted(AradTapAggAclData& data, FapInfo& fap);
  /// Whether a copy of the set with rules still waits for its entries on the set's FAP.
  bool anyCopyAwaitsEntries(const AradTapAggAclDataSet& dataSet) const;
  void handleRefusal(AradTapAggAclDataSet& dataSet, AradTapAggAclData& data, FapInfo& fap,
                     const Request& req);
  void withdrawGrants(AradTapAggAclDataSet& dataSet);

  /// A policy rule of one copy: the copy's set and database, and the rule's sequence number.
  using GroupRule = std::tuple<TapAggAclDataKey, AradTcam::Database, U32>;
  /// The rules that reach each tool group, by its name, so that a group's change rebuilds the
  /// actions of those alone.
  std::map<Mox::String8, std::set<GroupRule>> rulesOfGroup_;
  RangeCheckerWaiters<Kyt::AclPolicyKey> rangeCheckerWaiters_;
  /// An index into `aradTapAggData`, which is needed for every rule.
  std::map<Kyt::AclPolicyKey, std::vector<DataSetPtr>> setsByPolicy_;
  /// The ports, by FAP, whose binding found no set of the policy there (no number, rules that the
  /// FAP cannot hold, a mirroring filter on the same bits), each with its refusal, so that the FAP
  /// reads failed until they bind or go.
  std::map<Kyt::AclPolicyKey, std::map<FapId, std::map<Wevin::IntfId, Mox::String8>>> refusedByFap_;
  /// By FAP, type and number, the action words of the entries that each number kept by a warm start
  /// owned before it, in the type's first database.
  std::map<std::tuple<FapId, Acl::AclType, U16>, std::vector<ActionWords>> keptSteering_;
  /// The ports asked again for a number at a warm start, until the engine binds them again.
  std::set<Wevin::IntfId> askedForNumber_;
  /// The uses that found no number, by the set whose bank answer they wait for to take its number.
  std::map<TapAggAclDataKey, std::vector<std::pair<PoolOnFap, NumberWaiter>>> awaitingAnswer_;
  /// The sets that took back a number that ports of other policies held too, with those holders.
  std::map<TapAggAclDataKey, std::pair<U16, std::set<NumberHolder>>> sharedClaims_;
  /// The copies whose old version dropped something, while their edit is on its way to the commit.
  std::set<Copy> dropsBeforeEdit_;
  /// The ports that each copy blocks until its new entries are written.
  std::map<Copy, std::set<Wevin::IntfId>> closedForEdit_;
  /// Of those, the copies whose blocks wait for the end of the restore.
  std::set<Copy> closedAmongRestored_;
  /// The ports of each policy's sets that `forgetFailedSets` took off, for the commit to bind.
  std::map<Kyt::AclPolicyKey, std::set<PolicyMap::Binding>> boundAtCommit_;
  /// The payload fields of each copy's old rules while its new rules are compiled beside them.
  std::map<Copy, std::vector<AradTcam::UdfKey>> udfsAside_;
  /// The policies whose new rules found too few free payload engines beside the old ones; the
  /// commit makes them anew.
  std::set<Kyt::AclPolicyKey> payloadFallback_;
  /// The policies made anew without rules, to be built again once the engines are free.
  std::set<Kyt::AclPolicyKey> awaitingEngines_;
  std::map<Copy, OldRules> oldRules_;
  /// The policies whose copies make way for their new rules (`makeWay`), and those built again
  /// since, which do not make way twice.
  std::set<Kyt::AclPolicyKey> makingWay_;
  std::set<Kyt::AclPolicyKey> madeWay_;
};

}  // namespace Hardware::Vorn::AradAcl
