#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "compile/RangeCheckerWaits.h"
#include "engines/KytPbrSm.h"
#include "vorn/Fapmask.h"
#include "vorn/Ids.h"
#include "vorn/Tcam.h"
#include "vorn/TcamSharing.h"

namespace Pbr {
class Config;
}

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;
class AradPbrData;
class DbSm;
class EntryReply;
class EntryRequest;
class FapInfo;
class Reply;
class ReplySm;
class Request;
class TcamHwAction;
struct NumberWaiter;
struct PoolOnFap;

/// The chip side of policy-based routing. It keeps one `AradPbrData` for each policy-map and match
/// option that is bound, and reports an operation as done once the entries are on the chips and the
/// tunnel agent has pointed the interfaces at them.
///
/// Nothing of it is restored after a restart: the engine builds the policies anew, in the order of
/// their names. After a warm start each policy id goes back to the policy that binds the interfaces
/// that had it; on a pool with fewer ids than policies, the policy that a cold start refuses gives
/// its id to the one that waited for it.
class PbrHelper : public Kyt::KytPbrHelper {
 public:
  using PolicyDataPtr = PolicyMap::PolicyDataPtr;
  using ClassDataPtr = PolicyMap::ClassDataPtr;
  using MatchOption = PolicyMap::ClassMapMatchOption;

  PbrHelper(Mox::Ptr<EntryRequest> entryRequest, Mox::Ptr<EntryReply> entryReply,
            Mox::Ptr<AradAclCommonData> aacd);
  ~PbrHelper() override;

  MOX_CONST(Mox::Ptr<EntryRequest>, entryRequest);
  MOX_CONST(Mox::Ptr<EntryReply>, entryReply);
  MOX_CONST(Mox::Ptr<AradAclCommonData>, aacd);
  /// From a policy's first binding to the removal of its last.
  MOX_ENTITIES(Kyt::AclPolicyKey, AradPbrData, aradPbrData);
  /// The IPv6 policies on SVIs. While there is one, every port needs the policy profile bit.
  MOX_VALUES(Kyt::AclPolicyKey, bool, sviV6PbrPolicy);
  /// The policies on SVIs, which are on every FAP: those that a FAP's coming or going concerns
  /// beside what its ports carry, which come and go through the engine.
  MOX_VALUES(Kyt::AclPolicyKey, bool, sviPolicy);
  /// The policies that have been committed.
  MOX_VALUES(Kyt::AclPolicyKey, bool, programmedPolicy);
  /// The result that waits for the tunnel agent.
  MOX_ATTRIBUTE(PolicyMap::AsyncOperationResult, asyncOperationResultPending);
  MOX_ENTITIES(AradTcam::Database, DbSm, dbSm);
  /// By request id.
  MOX_ENTITIES(U32, ReplySm, replySm);

  // Policies and their rules (PbrHelper.cpp)

  void hwInit() override;
  Mox::String8 createPolicy(const PolicyDataPtr& policyData, MatchOption matchOption) override;
  Mox::String8 recreatePolicy(const PolicyDataPtr& policyData, MatchOption matchOption) override;
  Mox::String8 commitPolicy(const PolicyDataPtr& policyData, MatchOption matchOption) override;
  Mox::String8 deletePolicy(const PolicyDataPtr& policyData, MatchOption matchOption) override;
  Mox::String8 addRule(const PolicyMap::AclRuleKey& key, const PolicyDataPtr& policyData,
                       const ClassDataPtr& classData) override;
  Mox::String8 addMplsRule(const PolicyDataPtr& policyData, AradPbrData& data);
  Mox::String8 updateAction(const PolicyMap::AclRuleKey& key, const PolicyDataPtr& policyData,
                            const ClassDataPtr& classData) override;
  Mox::String8 updateNexthopGroupMatch(const PolicyMap::AclRuleKey& key,
                                       const PolicyDataPtr& policyData,
                                       const ClassDataPtr& classData) override;
  U64 getCountForRule(const PolicyMap::AclRuleKey& key, const PolicyDataPtr& policyData,
                      const ClassDataPtr& classData) override;
  std::map<Mox::Name, bool> failuresByFap(const PolicyDataPtr& policyData,
                                          MatchOption matchOption) const override;

  // Interfaces and FAPs (PbrHelperIntfs.cpp)

  Mox::String8 addIntfToPolicy(const PolicyDataPtr& policyData, Wevin::IntfId intf,
                               Wevin::IntfId logicalIntf, MatchOption matchOption) override;
  Mox::String8 removeIntfFromPolicy(const PolicyDataPtr& policyData, Wevin::IntfId intf,
                                    Wevin::IntfId logicalIntf, MatchOption matchOption) override;
  bool movesBeside(const PolicyDataPtr& from, const PolicyDataPtr& to,
                   const PolicyMap::Binding& binding, MatchOption matchOption) override;
  /// Where `recreatePolicy` would write the policy beside its present entries.
  bool rebuildsBeside(const PolicyDataPtr& policyData, MatchOption matchOption) const override;
  /// Keeps the policy profile bit set on a port while it has a policy.
  void updateRoutedPortPolicySet(const PolicyDataPtr& policyData, Wevin::IntfId intf,
                                 MatchOption matchOption, bool addPolicyKey);
  /// Sets the bit on all ports, or clears it on those without a policy of their own.
  void doProgramPbrV6PortProfile(bool add);
  /// A policy on an SVI is on every FAP: the engine binds each SVI again for the FAPs that came.
  /// Ports come and go through the engine.
  void handleFapInserts(const SchanAccel::Fapmask& fapmask);
  void handleFapRemoves(const SchanAccel::Fapmask& fapmask);

  // Answers and results (PbrHelperReplies.cpp)

  void handleEntryReply(U32 id);
  /// Posts the result, or holds it back while the tunnel agent has yet to answer.
  void setAsyncOperationResult(const Mox::String8& result);
  void handleTcamSharingStatus(const VornTunnel::TcamSharingRequest& reqKey,
                               const VornTunnel::TcamSharingResponse& resValue);
  /// Posts the result that is held back, if there is one.
  void postPendingResult();
  /// Posts the result that waited for the ring alone.
  void handleRingCompleted();
  void handlePendingOperationTimeout() override;
  /// Opens the interfaces that `closeAmongRestored` closed, once the end of a warm start's restore
  /// has erased the restored entries, where their policy's entries are in; the others open when
  /// they are.
  void openAfterRestore();

  // Rebinds without room beside the old policy (PbrRebindBlocks.cpp)

  /// Where the engine has nothing more to do for a blocked binding (`hasWork`, by match option and
  /// port) and its new policy does not hold it or failed on it, that policy will not serve it: the
  /// block goes. A place of `closeForStart` goes the same way, but only once the engine can bind
  /// the port (`bindable`), where its chip is active: a member of a port-channel, say, is not
  /// bound before the backlog has announced it.
  /// Those places are looked at so only where the engine has nothing to do for their match option
  /// at all (`idle`), and only those that their policy does not hold or failed on where the
  /// engine can bind their ports: what it does for one interface may end the wait of no other.
  void openRebindsLeftBehind(const std::function<bool(MatchOption, Wevin::IntfId)>& hasWork,
                             const std::function<bool(MatchOption)>& idle);
  /// Whether the engine can bind a port now.
  void engineBindsIs(std::function<bool(Wevin::IntfId)> bindable) {
    bindable_ = std::move(bindable);
  }

  // Ids on a full pool at a warm start (PbrKeptIds.cpp)

  /// Asks again for the interface that waited for an id while the warm start kept them. Where a
  /// FAP on which it waited has no id left, its policy takes the id of the last policy that the
  /// replay reached there after it, which a cold start refuses, once the tunnel agent has taken
  /// that id off the holder's interfaces; the holder's interfaces there read the refusal.
  void askForIdAgain(const NumberWaiter& waiter);

  // Starts that write the chips anew (PbrStartPlaces.cpp)

  /// The places, one for each interface and match option, of the interfaces whose configured
  /// policy has a drop class: at a start that writes the chips anew, and on a chip that comes back
  /// blank, they are closed as a port ACL's places are, and wait until their policy is installed on
  /// their chips and its id applied there. A policy without a drop class only routes, and closes
  /// nothing. The places' type is none of the ACL types (`startPlaceOption`). On the chips of
  /// `returned`, which have come back blank, a place also waits until the chip is filled: until
  /// then the engine does not see their ports, and an SVI's policy is not asked of them.
  std::vector<Acl::IntfAclKey> closeForStart(Mox::Ptr<const Pbr::Config> config,
                                             const SchanAccel::Fapmask& returned = {});
  /// The match option of such a place, or none when it is an ACL's.
  static std::optional<MatchOption> startPlaceOption(const Acl::IntfAclKey& place);
  /// Called for each place that `closeForStart` gave once its policy serves it, or once it waits
  /// for nothing any more (unbound, no drop class, failed), with an empty mask; and with the chips
  /// on which it does so, where others still wait.
  using StartPlaceOpened = std::function<void(const Acl::IntfAclKey&, const SchanAccel::Fapmask&)>;
  void startPlaceOpenedIs(StartPlaceOpened opened) { startPlaceOpened_ = std::move(opened); }

 private:
  using InPlaceUpdate = void (AradPbrData::*)(U32, const Mox::Ptr<TcamHwAction>&);
  /// A port-channel, or a sub-interface of one, on one FAP.
  using LagOnFap = std::pair<Wevin::IntfId, FapId>;

  void handleInitialized();
  /// Takes the ids that the warm start found, as the ids to keep.
  void takeIdsBeforeStart();
  Mox::String8 updateRule(const PolicyMap::AclRuleKey& key, const PolicyDataPtr& policyData,
                          const ClassDataPtr& classData, InPlaceUpdate update);
  Mox::String8 addAllRules(const PolicyDataPtr& policyData, AradPbrData& data);
  void deleteData(const Mox::Ptr<AradPbrData>& data);
  // What `createPolicy`, `deletePolicy`, `commitPolicy` and `addIntfToPolicy` do, without the
  // withdrawals that a rebuild holds (`AradAclCommonData::holdPbrWithdrawals`).
  Mox::String8 bindAll(const PolicyDataPtr& policyData, MatchOption matchOption);
  Mox::String8 removePolicy(const PolicyDataPtr& policyData, MatchOption matchOption);
  Mox::String8 bindIntf(const PolicyDataPtr& policyData, Wevin::IntfId intf,
                        Wevin::IntfId logicalIntf, MatchOption matchOption);
  Mox::String8 commit(const PolicyDataPtr& policyData, MatchOption matchOption);
  /// Where the policy is installed on some FAP, notes what waits elsewhere, for the commit to bind
  /// anew with the new version (`bindForgotten`), as a fresh start would: the FAPs where it holds
  /// no entries, having failed, found no policy id or still asking for them, are taken off, and
  /// the bindings still to
  /// come (a port that the engine has given it before the port could take it, an SVI's copy on a
  /// FAP that came back) are left to the commit. An edit then goes beside the old entries on what
  /// holds them.
  void forgetWhatWaits(const PolicyDataPtr& policyData, MatchOption matchOption, AradPbrData& data);
  void bindForgotten(const PolicyDataPtr& policyData, MatchOption matchOption);
  /// Whether an edit keeps the policy's copies, and makes its rules and entries alone again.
  bool keepsCopies(const PolicyDataPtr& policyData, MatchOption matchOption,
                   const AradPbrData& data, bool ports) const;
  /// Whether `to` can take the binding while its old policy keeps it.
  bool takesBinding(const PolicyDataPtr& to, const PolicyMap::Binding& binding,
                    MatchOption matchOption) const;
  /// Whether the policy-map `to` can take an interface on the FAP while its old policy keeps it:
  /// `to` holds its entries there, or finds an id and room for `nofEntries` more.
  bool takesBeside(const PolicyDataPtr& to, MatchOption matchOption, FapId fapId,
                   U32 nofEntries) const;
  /// The rules of the policy-map with the match option, each of which takes an entry at least.
  static U32 rulesOf(const PolicyDataPtr& policyData, MatchOption matchOption);
  /// Keeps the policy among those to build again once a range checker is free, if its rules
  /// wanted one; `rebuildForRangeCheckers` asks the engine for those that could have one now.
  void noteRangeCheckerWanted(const AradPbrData& data);
  void rebuildForRangeCheckers();
  /// Whether a rule of the data drops.
  static bool drops(const AradPbrData& data);
  /// Whether a class of the policy that has the match option drops.
  static bool dropsIn(const PolicyDataPtr& policyData, MatchOption matchOption);
  /// Blocks the interfaces of the bindings while an edit without room for both versions writes
  /// its entries in place of the old ones; `openAfterEdit` takes the blocks back.
  void closeForEdit(const Kyt::AclPolicyKey& policyKey,
                    const std::set<PolicyMap::Binding>& bindings);
  void openAfterEdit(const Kyt::AclPolicyKey& policyKey);
  /// Blocks, as `closeForEdit` does, the interfaces that the data serves on the FAP, whose new
  /// entries the chip may find among the restored ones while they are written
  /// (`AradAclData::landsAmongRestored`); they stay closed until the restore has ended.
  void closeAmongRestored(const AradPbrData& data, const FapInfo& fap);
  void clearRules(AradPbrData& data);
  /// Makes the withdrawals that a rebuild has held, and posts its result unless that waits.
  void endRebuild();
  /// Whether a result waits for the tunnel agent, the ring or a rebuild's held withdrawals.
  bool resultWaits() const;
  /// Whether the ring has yet to write what a result waits for beside the tunnel agent's answers.
  bool resultAwaitsRing() const;

  Mox::Ptr<AradPbrData> newAradPbrData(const Kyt::AclPolicyKey& policyKey);
  Mox::String8 addPort(const PolicyDataPtr& policyData, AradPbrData& data, Wevin::IntfId intf,
                       Wevin::IntfId logicalIntf);
  Mox::String8 addSvi(const PolicyDataPtr& policyData, AradPbrData& data, Wevin::IntfId intf);
  void addMplsRuleIfDue(const PolicyDataPtr& policyData, AradPbrData& data);
  void removeSvi(AradPbrData& data, Wevin::IntfId intf);
  /// Once the policy's last SVI has gone, a FAP that refused it an id, and that none of its ports
  /// is on, has refused nothing that is bound: a fresh start would not ask it.
  void forgetSviRefusals(const PolicyDataPtr& policyData, MatchOption matchOption,
                         AradPbrData& data);
  /// Enters the policy for the interface in the shared state (`AradAclCommonData::intfPolicy`),
  /// and `forgetIntfPolicy` takes it out; both keep `intfsOfPolicy_`.
  void applyIntfPolicy(Wevin::IntfId logicalIntf, const Kyt::AclPolicyKey& policyKey);
  void forgetIntfPolicy(Wevin::IntfId logicalIntf, const Kyt::AclPolicyKey& policyKey);
  void forgetSviV6Policy(const Kyt::AclPolicyKey& policyKey);
  /// `policyId` is the one that the policy had on the FAP, 0 where it had none.
  void settleLagPolicyId(const PolicyMap::PolicyMapSmKey& policyMap, const LagOnFap& place,
                         U16 policyId);
  void withdrawPolicyId(Wevin::IntfId logicalIntf, FapId fapId);
  /// The data of each policy on SVIs, in the order of their keys.
  std::vector<Mox::Ptr<AradPbrData>> sviPolicyData() const;

  /// The interfaces of a policy, by whose ids before a warm start it may claim one. Only asked
  /// for while ids are kept.
  using Claimants = std::function<std::vector<Wevin::IntfId>()>;
  /// Null when the FAP has no policy id left.
  Mox::Ptr<FapInfo> joinFap(AradPbrData& data, FapId fapId, const Claimants& claimants);
  std::vector<Wevin::IntfId> claimantsOf(const PolicyDataPtr& policyData, Wevin::IntfId intf) const;
  /// Gives the policy the id that one of the claimants had before a warm start, if it is still
  /// kept (common/WarmStartHolds.h).
  void claimKeptId(const AradPbrData& data, FapId fapId, const Claimants& claimants);
  /// Gives the policy that is being built again the id that it had on the FAP, if that is free.
  void takeRebuiltId(const AradPbrData& data, FapId fapId);
  /// Whether a refusal on the FAP waits, because the FAP still keeps ids that nothing has claimed.
  /// The interfaces, as the engine binds them, then bind again once those are back.
  bool waitsForKeptId(const AradPbrData& data, FapId fapId,
                      const std::vector<Wevin::IntfId>& intfs);
  /// Notes the turn of the replay in which the policy took an id on the FAP, while ids are kept.
  void noteIdClaim(const AradPbrData& data, FapId fapId);
  /// An id that a policy waits to take from the policy that a cold start refuses on the FAP, until
  /// the tunnel agent no longer applies it to any of the holder's interfaces there.
  struct IdTakeOver {
    FapId fapId;
    U16 id;
    Mox::Name policyName;
    /// The policy's interfaces that waited, to bind again then.
    std::vector<Wevin::IntfId> waiters;
    std::vector<Wevin::IntfId> held;
  };
  /// Where the FAP of `pool` has no id left and a policy that the replay reached after the
  /// waiter holds one, takes that policy off the FAP and notes the take-over.
  bool takeIdFromLaterPolicy(const PoolOnFap& pool, const NumberWaiter& waiter);
  /// Takes the policy-map's copies off the FAP, as an unbind of each of their interfaces there
  /// does, and gives those interfaces, as the engine binds them (a sub-interface, a port-channel,
  /// an SVI), each once: they are bound again (`bindAgain`), and keep what they hold elsewhere.
  struct TakenOff {
    std::vector<Wevin::IntfId> owners;
  };
  TakenOff takeOffFap(const Mox::Name& policyName, FapId fapId);
  /// Ends the take-overs whose id the tunnel agent has taken off the holder's interfaces: the id
  /// goes back to the pool, and a waiter whose take-overs are all ended binds again.
  void takeIdOversAnswered();

  /// Posts the text, and returns it.
  Mox::String8 report(Mox::String8 result);
  /// Posts the refusal of a policy id at once, while its operation is open, and returns it. Such a
  /// refusal waits for nothing; held back while the tunnel agent has yet to answer for others, it
  /// would come late, ending with no policy's name, and be taken for the answer of whatever
  /// operation is open then.
  Mox::String8 reportIdRefusal(Mox::String8 refusal);
  void acceptEntries(AradPbrData& data, FapInfo& fap, const Request& request,
                     const Mox::Ptr<Reply>& reply);
  void acceptRefusal(AradPbrData& data, FapInfo& fap, const Request& request);
  void reportAllocation(AradPbrData& data, const Request& request);

  /// A binding and the part of the policy that it concerns.
  using PartBinding = std::pair<PolicyMap::Binding, MatchOption>;
  /// A binding that goes from one policy to another, where both drop: until the old one lets it go.
  struct Rebind {
    Kyt::AclPolicyKey from;
    Kyt::AclPolicyKey to;
  };
  /// The interface that a binding blocks while it waits for `to`.
  struct RebindBlock {
    Kyt::AclPolicyKey to;
    Wevin::IntfId blocked;
  };
  /// Notes a binding that goes from `from` to `to`, where both drop.
  void noteRebind(const PolicyDataPtr& from, const PolicyDataPtr& to,
                  const PolicyMap::Binding& binding, MatchOption matchOption);
  /// Before `policyKey` lets the binding go: a noted rebind blocks the interface, unless its new
  /// policy serves it already. A block that waited for `policyKey` itself goes.
  void closeForRebind(const Kyt::AclPolicyKey& policyKey, const PartBinding& binding);
  /// A binding that `policyKey` takes: a block that waited for another policy waits for this one,
  /// where it drops too, and goes where it does not.
  void followRebind(const PolicyDataPtr& policyData, const PartBinding& binding);
  /// Takes back the blocks of the bindings that their new policy serves now.
  void openServedRebinds();
  void openRebind(const PartBinding& binding);
  void openRebindsTo(const Kyt::AclPolicyKey& policyKey);
  /// Whether the policy's entries are installed on every chip of the binding and the tunnel agent
  /// applies its id there.
  bool rebindServed(const Kyt::AclPolicyKey& policyKey, const PolicyMap::Binding& binding) const;
  /// The same on one chip of the binding.
  bool servedOn(const Kyt::AclPolicyKey& policyKey, const PolicyMap::Binding& binding,
                FapId fapId) const;
  /// Whether the policy found no id or no room on the chip.
  bool failsOn(const Kyt::AclPolicyKey& policyKey, FapId fapId) const;
  /// Whether the policy found no id or no room on a chip of the binding.
  bool failsBinding(const Kyt::AclPolicyKey& policyKey, const PolicyMap::Binding& binding) const;
  /// Whether the policy's data holds the binding.
  bool holdsBinding(const Kyt::AclPolicyKey& policyKey, const PolicyMap::Binding& binding) const;

  /// The logical interfaces that the shared state has each policy for, so that deleting a policy
  /// visits those alone.
  std::map<Kyt::AclPolicyKey, std::set<Wevin::IntfId>> intfsOfPolicy_;
  std::vector<IdTakeOver> idTakeOvers_;
  /// While `recreatePolicy` runs, the ids that the policy had before, by FAP.
  std::map<FapId, U16> rebuiltIds_;
  /// The parts of policies whose edit is being written beside a version that drops.
  std::set<Kyt::AclPolicyKey> dropsBeforeEdit_;
  /// The interfaces that `closeForEdit` has blocked, by the part of the policy.
  std::map<Kyt::AclPolicyKey, std::set<Wevin::IntfId>> closedForEdit_;
  /// Of those, the parts whose blocks wait for the end of the restore (`closeAmongRestored`).
  std::set<Kyt::AclPolicyKey> closedAmongRestored_;
  /// What `forgetWhatWaits` took off each part of a policy, or left to come, for the commit to
  /// bind anew: `toCome` and `sviFaps` are the bindings and the SVIs' FAPs that no copy held.
  struct ForgottenFaps {
    std::set<FapId> faps;
    std::set<PolicyMap::Binding> ports;
    std::set<PolicyMap::Binding> toCome;
    std::set<FapId> sviFaps;
    std::set<Wevin::IntfId> svis;
  };
  std::map<Kyt::AclPolicyKey, ForgottenFaps> boundAtCommit_;
  std::map<PartBinding, Rebind> rebinds_;
  std::map<PartBinding, RebindBlock> closedForRebind_;
  /// Opens the places of `closeForStart` that their policy serves, or that wait for it no more;
  /// `hasWork` and `idle` as for `openRebindsLeftBehind`, null where they are not known. Only the
  /// places that may have their policy now are looked at (`startsToLook_`), and with `idle` those
  /// of the idle match options that their policy may not serve (`startsMayLeave_`).
  void openServedStarts(const std::function<bool(MatchOption, Wevin::IntfId)>* hasWork = nullptr,
                        const std::function<bool(MatchOption)>* idle = nullptr);
  /// The members of port-channels, by port-channel, as far as they were asked for.
  using LinkMembers = std::map<Wevin::IntfId, std::vector<Wevin::IntfId>>;
  /// The bindings by which the engine applies the interface's policy now.
  std::vector<PolicyMap::Binding> bindingsOfOwner(Wevin::IntfId owner, LinkMembers& members) const;
  /// The chips of the binding's interface: an SVI's policy is on every active chip.
  SchanAccel::Fapmask chipsOf(const PolicyMap::Binding& binding) const;
  /// Whether the policy may not serve the binding on the chip: it does not hold it, or failed
  /// there, where the engine can bind the port at all (a port-channel's member is not bound before
  /// the backlog has announced it; a port whose chip has gone is not waited for).
  bool mayLeave(const Kyt::AclPolicyKey& policyKey, const PolicyMap::Binding& binding,
                FapId fapId) const;
  /// The chips on which a place waits for its policy no more, those on which it has `opened`
  /// already among them: its policy serves each binding there, or may not serve one and the engine
  /// has nothing to do for it (`hasWork`, where known). `chips` gets all of its own, and
  /// `mayLeaveSome` whether it waits on a chip where `mayLeave` holds.
  SchanAccel::Fapmask startDoneOn(const Kyt::AclPolicyKey& policyKey,
                                  const std::vector<PolicyMap::Binding>& bindings,
                                  const SchanAccel::Fapmask& opened,
                                  const std::function<bool(MatchOption, Wevin::IntfId)>* hasWork,
                                  SchanAccel::Fapmask& chips, bool& mayLeaveSome) const;
  /// Hands the places of `startReturns_` whose chips are all filled to `closedForStart_`.
  void takeFilledStarts();
  Mox::Ptr<const Pbr::Config> startConfig_;
  std::set<Acl::IntfAclKey> closedForStart_;
  /// The places that wait for chips that came back blank to be filled, with those chips: until
  /// then the engine does not see their ports, and an SVI's policy does not count them. They are
  /// not looked at meanwhile, and are not in `closedForStart_`.
  std::map<Acl::IntfAclKey, SchanAccel::Fapmask> startReturns_;
  /// The chips on which a place of `closedForStart_` has opened while others wait.
  std::map<Acl::IntfAclKey, SchanAccel::Fapmask> startOpenedOn_;
  /// The places of `closedForStart_` to look at next: those whose interface the tunnel agent has
  /// answered for, or whose policy is in or has failed on more or fewer chips since they were last
  /// looked at. Every interface's answer would otherwise look at every place that waits.
  std::set<Acl::IntfAclKey> startsToLook_;
  bool lookAtAllStarts_ = false;
  /// Those that wait on a chip where `mayLeave` held when they were last looked at.
  std::set<Acl::IntfAclKey> startsMayLeave_;
  std::function<bool(Wevin::IntfId)> bindable_;
  /// By policy, the places that wait for it, and the chips on which it was installed and on which
  /// it had failed when they were looked at.
  struct StartPolicy {
    SchanAccel::Fapmask installed, failed;
    std::set<Acl::IntfAclKey> places;
  };
  std::map<Kyt::AclPolicyKey, StartPolicy> startPolicies_;
  std::map<Acl::IntfAclKey, Kyt::AclPolicyKey> startPolicyOf_;
  /// The chips on which the policy is installed with an id, and those on which it failed.
  std::pair<SchanAccel::Fapmask, SchanAccel::Fapmask> policyChips(
      const Kyt::AclPolicyKey& policyKey) const;
  void lookAtStartsOf(Wevin::IntfId owner);
  void lookAtAllStarts();
  /// Has the places of each policy looked at whose chips have changed.
  void lookAtStartsOfChangedPolicies();
  void noteStartPolicy(const Acl::IntfAclKey& place, const Kyt::AclPolicyKey& policyKey);
  void forgetStartPolicy(const Acl::IntfAclKey& place);
  /// Looks at the places of `closedForStart_` once a turn of the loop, whatever the number of
  /// answers in it: every interface's answer would otherwise look at every place that waits.
  Mox::Task startOpenTask_{[this] { openServedStarts(); }};
  StartPlaceOpened startPlaceOpened_;
  RangeCheckerWaiters<Kyt::AclPolicyKey> rangeCheckerWaiters_;
};

inline Mox::String8 entryAllocationFailure(const Mox::Name& policyName) {
  return "Tcam entry allocation failed for policy " + policyName;
}

}  // namespace Hardware::Vorn::AradAcl
