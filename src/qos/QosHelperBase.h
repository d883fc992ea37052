#pragma once

#include <map>
#include <set>

#include "compile/RangeCheckerWaits.h"
#include "engines/PolicyReading.h"
#include "engines/QosAclHelper.h"
#include "entrymgr/VornAclStatus.h"
#include "model/Keys.h"
#include "model/PolicerProfile.h"
#include "vorn/Tcam.h"

namespace Kyt {
class KytCommonSmData;
}
namespace Hardware::Vorn {
class CliConfig;
}

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;
class AradQosClassAclData;
class AradQosCommonData;
class AradUnkUcastStormCtrlData;
class DbSm;
class EntryReply;
class EntryRequest;
class IntfInfo;
struct NumberWaiter;
struct PoolOnFap;
class PdpDatabase;
class PMapKeyAradAclData;
class Reply;
class VlanFapConfigDir;
class VlanToQosInfo;

/// The latest result of each class ACL of one service policy, in whichever ACL group.
class QosPolicyHwStatus : public Mox::PtrInterface {
 public:
  explicit QosPolicyHwStatus(Qos::ServicePolicyKey spKey) : spKey_(std::move(spKey)) {}

  MOX_CONST(Qos::ServicePolicyKey, spKey);
  MOX_VALUES(AradAclQosKey, VornAclStatus, aadStatus);
};

/// How the chip selects the map's entries, which is what the name of its ACL group says.
inline AradAclKeyType keyTypeOf(const Kyt::QosPolicyMapKey& pmapKey) {
  return Mox::enumInstance<AradAclKeyType>(std::string_view(pmapKey.aclGroupName));
}

/// The chip side of the generic QoS engine. It makes one `AradQosClassAclData` of each policy-map
/// and ACL type, and holds the entry managers of their databases and the policers.
class QosHelperBase : public KytHelper::QosAclHelper {
 public:
  using AadPtr = Mox::Ptr<AradQosClassAclData>;

  struct Inputs {
    QosAclHelper::Inputs engine;
    Mox::Ptr<EntryRequest> entryRequest;
    Mox::Ptr<EntryReply> entryReply;
    Mox::Ptr<AradAclCommonData> aacd;
    Mox::Ptr<const Kyt::KytCommonSmData> acsd;
    Mox::Ptr<const VlanFapConfigDir> vlanFapConfig;
    Mox::Ptr<const CliConfig> vornCliConfig;
  };

  MOX_ENTITIES(Qos::ServicePolicyKey, QosPolicyHwStatus, qosPolicyHwStatus);
  MOX_CONST(Mox::Ptr<EntryRequest>, entryRequest);
  MOX_CONST(Mox::Ptr<EntryReply>, entryReply);
  MOX_CONST(Mox::Ptr<AradAclCommonData>, aacd);
  MOX_CONST(Mox::Ptr<const Kyt::KytCommonSmData>, acsd);
  MOX_CONST(Mox::Ptr<const VlanFapConfigDir>, vlanFapConfig);
  MOX_CONST(Mox::Ptr<const CliConfig>, vornCliConfig);
  MOX_ATTRIBUTE(Mox::Ptr<AradQosCommonData>, aqcd);
  /// Changed only by `fileAradAclData` and `dropAradAclData`.
  MOX_ORDERED_REFERENCES(AradAclQosKey, AradQosClassAclData, aradAclQosData);
  MOX_CHILD(AradUnkUcastStormCtrlData, aradUnkUcastStormCtrlData);
  MOX_ENTITIES(Kyt::QosPolicyMapKey, PMapKeyAradAclData, pmapKeyAradAclData);
  MOX_ENTITIES(AradTcam::Database, DbSm, dbSm);
  MOX_ATTRIBUTE(bool, initialized);

  // What the kinds of helper differ in

  /// The map's class ACL of that type, new unless there is one, and claimed.
  virtual AadPtr createAradAclData(const PmapState& pmapState, AclTypes type,
                                   const Kyt::AclKey& aclKey) = 0;
  virtual AradTcam::Database getAradAclDataDb(AclTypes type, AclFeature feature,
                                              AradAclKeyType keyType) const = 0;
  virtual Qos::MapType pmapTypeFromAclFeature(AclFeature feature) const = 0;
  /// Whether the reply is of one of the helper's databases.
  virtual bool doValidateReplyDatabase(const Reply& reply) const = 0;
  virtual Mox::Ptr<const PdpDatabase> getPdpDatabase() const { return nullptr; }
  virtual void updateVxlanPdpEntries() {}
  virtual void updateVxlanPembMacPdpEntry() {}
  virtual void updateAllPdpEntries() {}
  /// `aad` may be null.
  virtual void generateHwResourceFullLog(const AadPtr& aad) const;

  // Capabilities and results (QosHelperBase.cpp)

  void hwInit() override;
  bool policiesInStableState() const override;
  /// Only the control-plane policy counts.
  Kyt::QosClassCounterData counterUpdateRequest(const ClassData& classData,
                                                const Kyt::AclKey& aclKey) override;

  /// Acts on the entry manager's answer, if it is to a request of a class ACL.
  void handleEntryReply(U32 id);
  void addQosPolicyAadStatus(const AradAclQosKey& key, VornAclStatus status);
  void removeQosPolicyAadStatus(const AradAclQosKey& key);
  /// Tells the engine the service policy's outcome: failed as soon as one class ACL has, and
  /// programmed when all are.
  void updateQosHwStatus(const Kyt::QosPolicyMapKey& pmapKey);
  using Reading = PolicyMap::PolicyReading<Mox::Name, Qos::PolicyMapHwPrgmStatus>;
  /// Publishes the state of each family's class ACLs of the service policy on each FAP, where they
  /// differ, in the form of `PolicyMap::readingOf`.
  void publishParts(const Qos::ServicePolicyKey& spKey);
  void publishFaps(const Qos::ServicePolicyKey& spKey, const Reading& reading);

  // Building and taking down (QosRules.cpp)

  Error precreateAcl(const PmapState& pmapState, ClassData& classData, MatchOption matchOption,
                     const Kyt::AclKey& aclKey) override;
  Error createIpAclSubrule(Acl::AclType aclType, const Acl::RuleConfig& rule, Acl::UniqueId aclId,
                           const PmapState& pmapState, ClassData& classData,
                           const Kyt::AclKey& aclKey, const Kyt::QosSubrule& subrule) override;
  Error createVlanRule(const PmapState& pmapState, ClassData& classData, MatchOption matchOption,
                       const Kyt::AclKey& aclKey) override;
  Error createDefaultRule(const PmapState& pmapState, ClassData& classData, MatchOption matchOption,
                          const Kyt::AclKey& aclKey) override;
  void destroyAcl(const PmapState& pmapState, ClassData& classData, MatchOption matchOption,
                  const Kyt::AclKey& aclKey) override;
  /// A map whose class ACLs are all installed keeps them, with their numbers, ids, entries and
  /// policers, while the new version is built in them and written beside (QosEdits.cpp).
  bool beginEditBeside(const PmapState& pmapState, U32 version) override;
  void endEditBeside(const PmapState& pmapState) override;
  /// An interface goes from one map to another selected the same way (by a port's number, or by
  /// the policy id of a sub-interface, a routed port or a VLAN interface) where the new map is
  /// sound on the interface's chips, or would find a number and room there: the new map's
  /// entries are written, then the interface selects them, then the old map lets it go.
  bool movesBeside(const Qos::IntfPairKey& pair, const Kyt::QosPolicyMapKey& from,
                   const Kyt::QosPolicyMapKey& to) const override;
  /// On a FAP without a free number: whether the port of `pair` may take the new map under the
  /// number of the old one, which it alone selects there (or selected before a warm start, and no
  /// other port has claimed since), with room for the new entries after the old ones in each
  /// database (QosBorrowedNumbers.cpp).
  bool takesOldNumber(const Qos::IntfPairKey& pair, const PMapKeyAradAclData& from,
                      const PMapKeyAradAclData& to, FapId fapId) const;
  /// On a FAP without a free number: whether the new map is bound to fail there for want of one,
  /// the old map's number serving other interfaces too, so that the port's leaving frees none. The
  /// port then stays on the old map until the refusal is answered (QosBorrowedNumbers.cpp).
  bool refusedBesideOldMap(const Qos::IntfPairKey& pair, const PMapKeyAradAclData& from,
                           const PMapKeyAradAclData& to, FapId fapId) const;
  /// Whether the pair stays on the map it leaves, the new one having failed for want of a number
  /// where `refusedBesideOldMap` said it would.
  bool keptByOldMap(const Qos::IntfPairKey& pair, const Kyt::QosPolicyMapKey& to) const;
  /// At a warm start, on a FAP without a free number: has the map that the port joins take the
  /// number of the restored map that the port alone selected there, where `takesOldNumber`.
  void takeRestoredNumber(const Qos::IntfPairKey& pair, const AradQosClassAclData& aad,
                          FapId fapId) const;
  /// After the restore's first pass: notes the control-plane maps that it found under one number
  /// on a FAP, where the restart came while a port went over from one to the other.
  void noteRestoredSharedNumbers();
  /// Has the new map take the old one's number on the FAP as it joins it there.
  void lendOldNumber(const PMapKeyAradAclData& from, const PMapKeyAradAclData& to,
                     FapId fapId) const;
  /// Before the map lets the pair's port go where it shares its number with the map that the port
  /// has gone over to: erases the keys of all its class ACLs there, the last first, so that no
  /// entry of it is found once the first of them lets go of the policers that they share.
  void eraseUnderSharedNumber(const Kyt::QosPolicyMapKey& pmapKey, const Qos::IntfPairKey& pair);
  /// For a policy id, once the tunnel agent has applied the new one on each chip.
  bool takenOver(const Qos::IntfPairKey& pair, const Kyt::QosPolicyMapKey& to) const override;
  /// Clears the selections of the policers that edits' old entries named, once the ring has passed
  /// what took those entries off, and then acts on the answers that waited for those policers.
  void ringCompleted(U64 version);
  /// The tunnel agent has answered for an interface: a move beside may have ended.
  void tcamSharingAnswered() {
    movesMayEndCallback();
    takeOverAnswered();
  }
  /// Has the maps whose rules match a port range by prefixes, for want of a range checker, built
  /// again beside themselves where one has come free that they could take (`RangeCheckerWaits`).
  void rebuildForRangeCheckers();
  /// Whether the map would be built so: each class ACL can be set aside with room for as many
  /// entries again after its own, and one of them takes a free checker.
  bool rebuildsBeside(const Kyt::QosPolicyMapKey& pmapKey) const;
  /// Drops the class ACLs that edits of the map left without rules, once its other class ACLs have
  /// their new entries, or with `now` at once.
  void dropWhatEditsLeft(const Kyt::QosPolicyMapKey& pmapKey, bool now);
  void cleanupAcl(const PmapState& pmapState, ClassData& classData, MatchOption matchOption,
                  const Kyt::AclKey& aclKey) override;
  /// Takes one class ACL, if it is there, off its interfaces and drops it.
  void cleanupAclData(const AradAclQosKey& aadKey);

  // Interfaces (QosIntfs.cpp)

  Mox::Name aclGroup(const Qos::IntfPairKey& pair, const Qos::ServicePolicyKey& spKey) override;
  void batchCommitAcls(const PmapState& pmapState) override;
  void batchCommitAclsIntf(const PmapState& pmapState, const Qos::IntfPairKey& pair,
                           bool add) override;
  void handleRoutedPortSubIntfAclSharing() override;
  void handleInternalVlanId(Wevin::IntfId intfId, Bridging::VlanIdOrNone oldVlanId,
                            Bridging::VlanIdOrNone newVlanId);
  /// The active FAPs on which the pair selects its map: its port's, or those of its VLAN.
  std::vector<FapId> fapsOfPair(const Qos::IntfPairKey& pair) const;
  /// Has the engine move the pairs that are in the wrong group: those of one interface, or with the
  /// empty id of all.
  void updateAclGroup(Wevin::IntfId intfId);
  /// Brings the VLAN's class ACLs in line with its FAPs. A map that the VLAN's interface is going
  /// over from only leaves the FAPs that the VLAN leaves: it keeps marking on those that the VLAN
  /// keeps until the new map has taken the interface over there, and takes no FAP that the VLAN
  /// comes to, where the new map is the first.
  void placeVlanAcls(const VlanToQosInfo& qosInfo, bool report);

  // The restore after a restart (QosRestore.cpp)

  /// The entries of the maps selected by a policy id, which have no record, stay held from the
  /// first pass of a warm start (`HeldPolicyIdEntries`) until the maps have been built again, in
  /// them or beside them; what no map took back is then erased.
  void holdPolicyIdEntries();
  /// Gives the banks of each FAP where it erased some.
  std::map<FapId, std::set<U8>> eraseHeldPolicyIdEntries();
  void restoreAclInfo(U32 index);
  /// Drops what was restored but not claimed by the configuration.
  virtual void restoreAclInfoSecondPass();
  /// Asks once more for the number that a port found none of while the restore held some. What
  /// finds none now fails, as on a fresh start.
  void askForNumberAgain(const PoolOnFap& pool, const NumberWaiter& waiter);
  /// Where the replay reached a waiting port before a map that took the pool's last number, a
  /// cold start gives the number to the waiter: that map's ports on the FAP leave it, `pair` is
  /// applied, and those ports are refused there.
  void takeFromLaterUse(const PoolOnFap& pool, const NumberWaiter& waiter,
                        const Qos::IntfPairKey& pair, const AadPtr& aad);
  /// The other class ACLs of `holder`'s map that hold its number on the FAP, where they share one.
  std::vector<AadPtr> partsSharingNumber(const AradQosClassAclData& holder, FapId fapId) const;
  /// Drops every restored class ACL of the map that is of another version.
  void cleanupOutdatedAclData(const PmapState& pmapState);
  void cleanupAradQosClassAclData(const AadPtr& hwAclData);

  // Dumps (QosDumps.cpp)

  void printInfo(bool toSocket, int socket) const;
  /// The empty name stands for every map, and `RuleIndex::invalid` for every rule.
  void showQosMapping(int socket, FapId fapId, const Mox::Name& pmapName,
                      RuleIndex ruleIndex) const;
  /// The numbers as the command gave them: any that names no entry is refused.
  void showQosTcamEntryMapping(int socket, FapId fapId, S64 bankNo, S64 bankEntryOffset) const;

  // Meter profiles. Rates are in kbps, bursts in bytes.

  static PolicerProfileKey getProfileKey(U64 cir, U32 cbs, U64 pir, U32 pbs, U32 clockKhz);
  static PolicerProfileKey profileKey(U64 rate, Qos::RateUnit rateUnit, U32 burst,
                                      Qos::BurstUnit burstUnit);
  /// Rebuilds each FAP's pool, with no user for any profile.
  void updateFreeProfilesFromHwShadow();
  /// Frees the restored profiles that have found no user.
  void releaseUnclaimedProfiles();
  /// After a warm start the meter tables stay as the last run left them, so that the chips go on
  /// policing while the maps are claimed and built again. Once they have been, this frees the
  /// profiles that found no user and erases, in the shadow and on the chips, the selections of
  /// the policers that no class holds and the profile records that no policer can select.
  void releaseUnclaimedPolicers();
  bool verifyPolicerHwShadow() const;
  bool verifyPolicerHwShadowCleared() const;
  bool verifyPolicerHwShadowForStaleEntries(const AradAclQosKey& key) const;

 protected:
  explicit QosHelperBase(const Inputs& inputs);
  ~QosHelperBase() override;

  /// The class ACL of `qosKey`. If there is none, it is made and entered in its map's set.
  AadPtr fileAradAclData(const AradAclQosKey& qosKey, const Kyt::AclKey& aclKey, U64 aclVersion,
                         AclFeature feature);
  /// Takes the class ACL out of every collection, and drops the map's set with its last member.
  void dropAradAclData(AradAclQosKey key);

 private:
  void handleInitialized();
  /// Records the class ACL's present result and reports its policy.
  void reportStatus(const AradQosClassAclData& aad);
  void handleFailureReply(const AadPtr& aad, FapId fapId, U32 id);
  void selectHeldPorts(const AradQosClassAclData& failed, FapId fapId);
  /// Whether another class ACL of the map still waits for banks on the FAP, and so may give back
  /// what it has taken.
  bool buddyAsking(const AradQosClassAclData& aad, FapId fapId) const;
  /// Whether the refusal waits for the map's other class ACLs on the FAP, to be asked once more
  /// when they have their outcome.
  bool awaitsBuddies(const AradQosClassAclData& aad, FapId fapId, U32 id);
  /// Asks once more for the class ACLs whose buddies have their outcome.
  void askAgain();

  /// The class ACL that `precreateAcl` has made for an ACL of a class.
  AadPtr precreatedData(const PmapState& pmapState, const Kyt::QosAclData& aclData) const;
  Error addCompanionDefaultRules(const PmapState& pmapState, const ClassData& classData,
                                 AclTypes type, const Kyt::AclKey& aclKey);
  std::vector<AradAclQosKey> keysToTakeDown(const PmapState& pmapState, const ClassData& classData,
                                            MatchOption matchOption,
                                            const Kyt::AclKey& aclKey) const;

  void addIntfsToPolicy(const PmapState& pmapState, const AadPtr& aad);
  void programPMapOnIntf(const Qos::IntfPairKey& pair, const AadPtr& aad);
  void programPMapOnSvi(Wevin::IntfId svi, AradQosClassAclData& aad);
  void programPMapOnPort(const Qos::IntfPairKey& pair, AradQosClassAclData& aad);
  void reclaimPort(IntfInfo& ii, AradQosClassAclData& aad);
  /// Notes the turn in which the replay reached a map that holds a port's number while the
  /// restore holds the pool's.
  void noteClaim(const Qos::IntfPairKey& pair, const AradQosClassAclData& aad);
  void keepPolicyIdsBeforeStart();
  /// A policy id that a map takes from a later use, kept out of its pool until the tunnel agent
  /// has withdrawn it from the holder's interfaces: the chip would find the waiter's entries
  /// through them meanwhile.
  struct TakeOver {
    FapId fapId{};
    U16 id = 0;
    Qos::IntfPairKey pair;
    AradAclQosKey waiter;
    std::vector<Qos::IntfPairKey> held;
    AradAclQosKey holder;
    /// The waiter's map's other class ACLs that wait there, which share the id.
    std::vector<std::pair<Qos::IntfPairKey, AradAclQosKey>> beside;
    /// The holder's map's other class ACLs, which gave the number up with it.
    std::vector<AradAclQosKey> alsoRefused;
    /// For a number (no `id`): the number, kept out of its pool until the ring's version has run
    /// the holder's leaving.
    U16 number = 0;
    KeyGenType numberKind;
    /// Until the ring has run `ringVersion`, for a number whose holder has yet to leave; then until
    /// it has run the leaving.
    U64 ringVersion = 0;
    bool leavesAfterRing = false;
  };
  /// The holder of a number that a map takes over, and the class ACLs of its map that share it,
  /// leave their interfaces on the FAP, and the number stays out of the pool.
  void leaveForTakeOver(TakeOver& one);
  /// Takes the number of a take-over out of its pool, or puts it back.
  void holdNumber(const TakeOver& one, bool held) const;
  /// The waiter of `takeFromLaterUse` takes its number, with the class ACLs beside it, and the
  /// holder reads its refusal.
  void takeOver(const TakeOver& one);
  /// Applies a waiter of a take-over to its interface as a new binding.
  void applyTakeOverWaiter(const Qos::IntfPairKey& pair, const AadPtr& aad, FapId fapId);
  /// Takes over the policy ids that the tunnel agent no longer applies to their holders'
  /// interfaces, and the numbers whose holders' leaving the ring has run.
  void takeOverAnswered();
  /// Where another class ACL of the waiter's map takes an id over on the FAP, the waiter waits
  /// beside it, to share the id, as at a cold start.
  bool waitsBesideTakeOver(const PoolOnFap& pool, const Qos::IntfPairKey& pair,
                           const AradQosClassAclData& aad);
  std::vector<TakeOver> takeOvers_;
  /// The pairs that go over to a map that `refusedBesideOldMap` found bound to fail, by that map.
  mutable std::set<std::pair<Qos::IntfPairKey, Kyt::QosPolicyMapKey>> refusedMoves_;
  /// Take-overs that a VLAN interface's map left for another map of the interface: the
  /// interface's next map, which comes in the same turn, takes them over where it has no id on the
  /// FAP, as a fresh start serves it first; the rest go back to their holders at the end of the
  /// turn (`giveVacatedBack`).
  std::vector<TakeOver> vacated_;
  /// Gives the policy id back to the pool and the holder's interfaces back to the holder.
  void giveBack(const TakeOver& one);
  void giveVacatedBack();
  void takeVacated(Wevin::IntfId svi, AradQosClassAclData& aad);
  /// The pair leaves the take-overs that it waits for, or beside.
  void leaveTakeOvers(const Qos::IntfPairKey& pair, const AradQosClassAclData& aad);
  Mox::Task vacatedTask_{[this] { giveVacatedBack(); }};
  /// Takes the port's use of the FAP's policers. Without them the FAP has failed.
  bool takePolicers(AradQosClassAclData& aad, IntfInfo& ii, bool restored);
  void removePMapFromIntf(const Qos::IntfPairKey& pair, const AadPtr& aad);
  /// Takes the map's interfaces off the FAPs where it failed or still asks for its entries, to be
  /// applied anew by the next commit, where it is installed on some other FAP.
  void forgetFapsWithoutEntries(const PMapKeyAradAclData& buddies);
  /// Removes the pairs that are no longer active in `pmapState`, or without it all.
  void processIntfsRemoved(const PmapState* pmapState, const AadPtr& aad);
  /// Lets the replayed rules stand for the restored entries, or frees those if they differ.
  void endRestoring(AradQosClassAclData& aad);
  /// The pairs of the map's service policies on `intfId`, or on every interface when it is empty,
  /// that a failed FAP of `aad` turned away before it recorded them.
  std::vector<Qos::IntfPairKey> pairsTurnedAway(const AradQosClassAclData& aad,
                                                Wevin::IntfId intfId) const;
  /// The FAPs on which a failed class ACL of the service policy found no number, and what each
  /// lacks: "Jericho0 has no QoS port map number left". Empty when the failures are of banks.
  std::string failureCause(const QosPolicyHwStatus& record) const;

  /// A class ACL's request that was refused while a buddy on the FAP still asked for banks.
  struct Refusal {
    AradAclQosKey key;
    FapId fapId;
    U32 id;
  };
  std::vector<Refusal> refusedBesideBuddies_;
  /// The class ACLs on a FAP that have been asked once more, whose refusal is final.
  std::set<std::pair<AradAclQosKey, FapId>> askedAgain_;
  /// The answers whose entries would take a policer that the ring has not let go yet
  /// (`AradQosClassAclData::takesHeldPolicer`), by their ids: each is acted on once it has.
  std::set<U32> repliesAfterRing_;
  void handleRepliesAfterRing();
  /// Clears the selections of `AradQosCommonData::staleSelections` that the ring has passed.
  void clearStaleSelections(U64 version);
  /// The class ACLs that `policiesInStableState` looks at: those that have reported no outcome
  /// since they were made or were last pending, and those of VLAN interfaces, whose readiness also
  /// follows the peers and the VLANs' chips. The others change only by what reports them, and a
  /// walk over all of them made every change cost as much as the maps that the switch holds.
  std::set<AradAclQosKey> mayBePending_;
  /// Whether the class ACL's map is one that the VLAN's interface is going over from: the
  /// configuration binds it to another.
  bool leavesVlan(const AradQosClassAclData& aad, Bridging::VlanId vlan) const;
  /// Whether the configuration binds another map than `pmapKey`'s to the interface, which for a
  /// port-channel member is the port-channel.
  bool boundElsewhere(const Kyt::QosPolicyMapKey& pmapKey, Wevin::IntfId intf) const;
  /// The same for a port, by its port-channel where it is a member.
  bool portBoundElsewhere(const Kyt::QosPolicyMapKey& pmapKey, Wevin::IntfId port) const;
  /// The maps whose class ACLs found no range checker for some rule.
  RangeCheckerWaiters<Kyt::QosPolicyMapKey> rangeCheckerWaiters_;
  /// The maps whose edits have left class ACLs without rules, to be dropped.
  std::set<Kyt::QosPolicyMapKey> leftByEdit_;
  Mox::Task askAgainTask_{[this] { askAgain(); }};
};

/// The helper of hardware that has no control-plane policy.
class QosHelper : public QosHelperBase {
 public:
  explicit QosHelper(const Inputs& inputs) : QosHelperBase(inputs) {}

  AadPtr createAradAclData(const PmapState& pmapState, AclTypes type,
                           const Kyt::AclKey& aclKey) override;
  AradTcam::Database getAradAclDataDb(AclTypes type, AclFeature feature,
                                      AradAclKeyType keyType) const override;
  Qos::MapType pmapTypeFromAclFeature(AclFeature feature) const override;
  bool doValidateReplyDatabase(const Reply& reply) const override;
  Error createBuiltInClassMatchRule(const PmapState& pmapState, ClassData& classData) override;
};

}  // namespace Hardware::Vorn::AradAcl
