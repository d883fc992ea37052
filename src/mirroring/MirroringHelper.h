#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "compile/RangeCheckerWaits.h"
#include "engines/AclRuleData.h"
#include "engines/MirroringSmHelper.h"
#include "mirroring/AggregateAcl.h"
#include "model/Enums.h"
#include "model/Numbers.h"
#include "mox/Loop.h"
#include "vorn/Fapmask.h"
#include "vorn/Tcam.h"
#include "vorn/Udf.h"

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;
class AradMirroringAclData;
class DbSm;
class EntryReply;
class EntryRequest;
class FapInfo;
class IntfInfo;
class MirroringAclStatus;
class PolicerProfile;
class QosHelperBase;
struct NumberWaiter;
struct PoolOnFap;

/// What the mirror policers of one FAP were last programmed to.
class MirroringFapPolicerData : public Mox::PtrInterface {
 public:
  explicit MirroringFapPolicerData(FapId fapId) : fapId_(fapId) {}

  MOX_CONST(FapId, fapId);
  MOX_REFERENCES(PolicerIndex, PolicerProfile, policerToProfileMap);
  /// 0 for a disabled policer.
  MOX_VALUES(PolicerIndex, U64, policerToRateInKbpsMap);
};

/// The chip side of the mirroring engine. It programs the sessions' filters and rate limits; their
/// sources, destinations and tunnels are another agent's business.
class MirroringHelper : public Kyt::MirroringSmHelper {
 public:
  using Session = Kyt::MirrorSession;
  using AadPtr = Mox::Ptr<AradMirroringAclData>;

  /// There are policers for two more.
  static constexpr U8 maxSessions = 14;

  MirroringHelper(Mox::Ptr<EntryRequest> entryRequest, Mox::Ptr<EntryReply> entryReply,
                  Mox::Ptr<AradAclCommonData> aacd, Mox::Ptr<Kyt::KytCommonSmData> acsd,
                  Mox::Ptr<QosHelperBase> mirroringQosHelper);

  MOX_CONST(Mox::Ptr<EntryRequest>, entryRequest);
  MOX_CONST(Mox::Ptr<EntryReply>, entryReply);
  MOX_CONST(Mox::Ptr<AradAclCommonData>, aacd);
  MOX_CONST(Mox::Ptr<Kyt::KytCommonSmData>, acsd);
  MOX_CONST(Mox::Ptr<QosHelperBase>, mirroringQosHelper);
  MOX_ATTRIBUTE(Mox::Ptr<MirroringAclStatus>, aclStatus);
  /// Set from an allocation that failed until the next that succeeds, for whichever ACL.
  MOX_ATTRIBUTE(bool, mirrorAclResourceError);

  /// An aggregate and its hardware data have the same key.
  MOX_ENTITIES(Kyt::AclKey, AggregateAcl, aggregateAcl);
  MOX_ENTITIES(Kyt::AclKey, AradMirroringAclData, aradAclMirroringData);
  /// The aggregate that each interface has; always a member of `aggregateAcl`.
  MOX_ORDERED_VALUES(MirroringIntfAclVariant, Kyt::AclKey, intfAclVariantToAclKey);
  MOX_ENTITIES(FapId, MirroringFapPolicerData, mirroringFapPolicerData);
  MOX_ENTITIES(AradTcam::Database, DbSm, dbSm);

  /// `dbNone` and `featureNone` for what is not mirroring.
  static AradTcam::Database featureToDbType(AclFeature feature);
  static AclFeature dbTypeToFeature(AradTcam::Database db);

  // Sessions, sources and audits (MirroringHelper.cpp)

  void hwInit() override;
  U32 maxBiDirSources() const override { return 0; }
  U32 maxUniDirSources() const override { return 0; }
  bool createMirror(const Session& session, IntfId destIntf) override;
  bool removeMirror(const Session& session) override;
  bool addTargetToHardware(const Session& session, IntfId intf) override;
  void removeTargetFromHardware(const Session& session, IntfId intf) override;
  bool createGreTunnelMirror(const Session& session, const GreTunnelKey& greKey) override;
  bool updateGreTunnelMirror(const Session&, const GreTunnelKey&) override { return true; }
  bool removeGreTunnelMirror(const Session& session) override;
  bool addIntfToLagGreNextHop(const Session&, IntfId, IntfId, IntfId) override { return true; }
  bool removeIntfFromLagGreNextHop(const Session&, IntfId, IntfId, IntfId) override { return true; }
  bool addSourceToHardware(const Session& session, IntfId srcIntf, Direction direction) override;
  void removeSourceFromHardware(const Session& session, IntfId srcIntf, Direction direction,
                                bool all) override;
  void verifyAclConfig(const Mox::String8& aclName, U8 priority) override;
  void verifySessionAcl(const Session& session, bool aclApplied) override;
  /// Has all filters audited, not only the one named.
  void verifySrcAcl(const Session& session, IntfId srcIntf, const Mox::String8& aclName,
                    Acl::AclType aclType) override;
  void verifySinglePort(const Session& session, IntfId intf, Direction direction,
                        bool present) override;
  void verifyGreTunnelMirror(const Session& session, const GreTunnelKey& greKey) override;

  void showAggAcl(int fd) const;

  /// Whether the port selects a filter by the field `field` or by one in the same bits.
  bool holdsField(IntfId intf, PortKeyGenVarType field) const;
  /// Whether an aggregate that its ports on the pool's FAP are all leaving, or handing over to
  /// another, holds a number that the pool hands out: the number comes back once they have left.
  bool returnsNumber(const PoolOnFap& pool) const;
  /// Whether another feature selects its ACL on the port by such a field; set by the owner.
  std::function<bool(IntfId, PortKeyGenVarType)> fieldHeldElsewhere;
  /// Whether another feature holds a number on the FAP that goes to the same bits as the field;
  /// set by the owner.
  std::function<bool(FapId, PortKeyGenVarType)> fieldNumberedElsewhere;
  /// Once a warm start's engines have replayed the configuration, has another feature that holds
  /// a number on the FAP in the bits of the field, and that a cold start serves after the
  /// filters, give it up; whether it did. Where that feature has yet to hear whether the number
  /// serves it, the waiter of the pool is asked again once it has. Set by the owner.
  std::function<bool(FapId, PortKeyGenVarType, const PoolOnFap&, const NumberWaiter&)>
      takeNumberElsewhere;
  /// Has the engine put the port's filters of the type on again; set by the owner.
  std::function<void(IntfId, Acl::AclType)> askEngineAgain;
  /// At a warm start, for an aggregate of a port that waited for a number of `pool`: the engine
  /// puts the port's filters on again, and where the pool has none left, the aggregate takes the
  /// number of the last use that the replay reached after it (`takeFromLaterUse`), as a cold start
  /// would have given it the number first.
  void askForNumberAgain(const PoolOnFap& pool, const NumberWaiter& waiter);

  // From filters to aggregates (SourceAcls.cpp)

  bool addHwSrcAcl(const Session& session, IntfId srcIntf, const Mox::String8& aclName,
                   const Mox::Ptr<const Acl::AclConfig>& aclConfig, U8 priority) override;
  void removeHwSrcAcl(const Session& session, IntfId srcIntf, const Mox::String8& aclName,
                      Acl::AclType aclType) override;
  Mirroring::FilterState srcAclState(IntfId srcIntf, Acl::AclType aclType) const override;
  AclFeature aclConfigToFeature(const Mox::Ptr<const Acl::AclConfig>& aclConfig, FapId fapId) const;
  /// After a failure the interface has no aggregate of that type.
  bool createAndAttachAcl(const Mox::Ptr<AggregateAcl>& aggregate, IntfId srcIntf);
  /// Removes the hardware data with its last interface, but leaves the aggregate.
  void detachAndRemoveAcl(const Kyt::AclKey& key, IntfId srcIntf);

  // From aggregates to entries (MirroringEntries.cpp)

  Kyt::AclCreateError precreateAcl(const Kyt::AclKey& key, Acl::UniqueId id, U32 nofRules);
  /// Compiles the merged rules. A failure removes the data and the aggregate.
  Kyt::AclCreateError createAcl(const Mox::Ptr<AggregateAcl>& aggregate, const AadPtr& aad);
  /// Appends a rule that matches every packet and mirrors none.
  Kyt::AclCreateError createDefaultRule(const Kyt::AclKey& key);
  /// Fragments get no rules of their own.
  Kyt::AclCreateError createIpFragRule(const Kyt::AclKey&, const Acl::IpRuleConfig&, Acl::UniqueId,
                                       U32, U32) {
    return Kyt::aclCreateErrorNone;
  }
  /// There is nothing to commit: entries are asked for as ports are bound.
  U32 commitAcl(const Kyt::AclKey&) { return 0; }
  /// Frees the entries and the rules, but keeps the data with its ports and UDFs.
  void destroyAcl(const Kyt::AclKey& key);
  void cleanupAcl(const Kyt::AclKey& key);
  /// False, with the port not bound, when its FAP has no ACL number left, or when the port selects
  /// the ACL of another type or another feature by the same field.
  bool addPortToAcl(IntfId intf, const AadPtr& aad);
  /// Logs that tap aggregation holds the port's field for the type, and gives the engine the cause.
  void refuseForTapAggregation(IntfId intf, Acl::AclType type);
  /// Gives the aggregate on the port's FAP the number that the port had before a warm start, if
  /// one is kept for it.
  void claimKeptNumber(AradMirroringAclData& aad, IntfId intf);
  /// The data of another type that the port selects by the field of `aad`'s database; null if none.
  AadPtr fieldHolder(IntfId intf, const AradMirroringAclData& aad) const;
  void removePortFromAcl(IntfId intf, const AadPtr& aad);
  void handleEntryReply(U32 id);
  /// The ring has written what was queued: the aggregates whose rules wait for payload engines
  /// that erased entries read are compiled now, and their entries asked for.
  void compileAwaitingEngines();

  // The restore after a restart (MirroringRestore.cpp). The shadow has the hardware data only; the
  // aggregates come back as the engine replays the filters.

  void restoreAclInfo(U32 index);
  void restoreAclInfoSecondPass();
  /// The copy engines' instructions outlive the agent, and so do the entries that read them: the
  /// restore holds each engine of a mirroring database again, under the payload field that it
  /// serves, so that the replay's rules take the engines that their entries read and no engine is
  /// given another word while entries read it. The second pass lets go of the restore's hold once
  /// the ring has written what it has queued.
  void restoreUdfs();

  // Rate limits (MirrorPolicers.cpp)

  void setRateLimit(const Session& session, const Mox::String8& mirrorRateLimitChip,
                    U64 rateInBps) override;
  /// `globalSessionId` is the engine's number plus one. A rate that no meter can have is ignored.
  void doUpdateMirroringPolicer(U16 globalSessionId, U64 rateInBps);
  void doMirroringPolicerConfig(const SchanAccel::Fapmask& fapmask, PolicerIndex policerIndex,
                                U64 rateInKbps, bool disablePolicer);
  /// Gives FAPs that have just been inserted the present limits.
  void restoreMirroringPolicer(const SchanAccel::Fapmask& fapmask);
  /// Whether each programmed policer still leads to its profile in the shadow.
  bool verifyMirrorPolicerHwShadow() const;

 protected:
  ~MirroringHelper() override;

 private:
  void handleInitialized();
  bool disablePolicer(const Session& session);
  /// The null id when the interface has no mapping.
  FapId fapOf(IntfId intf) const;
  bool fapActive(FapId fapId) const;

  /// Null when the interface has none.
  Mox::Ptr<AggregateAcl> attachedAggregate(const MirroringIntfAclVariant& variant) const;
  /// The aggregate of these components, which is built for `feature` unless it exists.
  Mox::Ptr<AggregateAcl> aggregateOf(const AggAclComponentMap& components, Acl::AclType aclType,
                                     AclFeature feature);
  void dropAggregateIfUnused(const Kyt::AclKey& key);
  /// Gives a port of the data a number on its FAP and asks for its entries there. False, with the
  /// port not bound, where the FAP has no number left (`addPortToAcl`). The engine puts a port's
  /// filters on one after the other, so an aggregate of some of them that finds none takes the
  /// port without one, and asks for its number and entries only once the engine is through
  /// (`requestEntriesOnceSettled`): an aggregate that the engine passes the port through, on its
  /// way to one that has its number, never needs one.
  bool numberPort(IntfId intf, const AadPtr& aad);
  /// Binds the port to the data on its FAP, the data's number there taken or to come, and asks for
  /// its entries now or, with `once settled`, once the engine is through.
  void bindPort(IntfId intf, const AadPtr& aad, bool onceSettled);
  /// On rules whose payload words found too few free copy engines while some wait for the ring to
  /// write the erasure of entries that read them: leaves the data without rules, to be compiled
  /// by `compileAwaitingEngines`. False, with the data as it is, if no engine waits.
  bool awaitEngines(AradMirroringAclData& aad);
  /// On new rules whose payload words find too few free copy engines beside those of the old
  /// ones: writes beside the old entries rules that make way, which copy nothing of what the
  /// edited rules may match and read only some of the old words, and lets the other words go once
  /// the ring has erased the old entries. `compileAwaitingEngines` then writes the new rules
  /// beside those. False, with the data as it is, where no old rule reads a word that the new
  /// ones do not.
  bool makeWay(const AggregateAcl& aggregate, AradMirroringAclData& aad,
               const AggAclComponentMap& before, const std::vector<AradTcam::UdfKey>& oldUdfs);
  /// Rules that wait for engines and then find too few: the ports read failed.
  void failAwaiting(const AadPtr& aad);
  void dropDataIfUnused(const AradMirroringAclData& aad);
  void reportResourceError();

  /// Frees the ports of restored data, whose entries have no rules behind them.
  void claimRestoredData(const AadPtr& aad);
  /// Compiles the aggregate's rules into restored data, which keeps its entries and its ports'
  /// numbers where every FAP holds as many entries as the rules take: the chips hold what the
  /// rules would write, and the replay binds its ports in place. Else it frees the ports, as
  /// `claimRestoredData` does. False when the rules do not compile.
  bool claimRestoredEntries(const Mox::Ptr<AggregateAcl>& aggregate, const AadPtr& aad);
  /// Writes the data's present rules after its installed entries on each FAP, under the same
  /// number, and erases the old ones once the new are written: a packet goes from what the old
  /// entries do with it to what the new do, once. False, with nothing changed, where a FAP has no
  /// room for both.
  bool rebuildBeside(AradMirroringAclData& aad, Acl::UniqueId version);
  /// Takes a port of restored data that kept its entries. False if the port is not one of them.
  bool claimRestoredPort(IntfId intf, AradMirroringAclData& aad);
  void releaseRestoredPort(AradMirroringAclData& aad, const IntfInfo& port);
  /// Releases the port from the restored aggregate that the replay has not reached, where that
  /// selects the port alone on its FAP by a field that `aad`'s shares: its number, which the
  /// restore holds until it ends, is the port's, and goes back to the pool for the port's next
  /// aggregate. False if there is none.
  bool releaseRestoredNumber(IntfId intf, const AradMirroringAclData& aad);
  /// Lets another port of the FAP leave now the aggregate that it goes on selecting while the
  /// engine is at it (`leave`), where that selects it alone by numbers that `aad`'s pool hands out
  /// too: its number would have gone back to the pool as the engine took the port off, so `aad`
  /// gets it as it did then. False if there is none.
  bool releaseLeavingNumber(FapId fapId, const AradMirroringAclData& aad);
  /// Lets go of a restored or leaving aggregate that selected one port of the FAP alone, where that
  /// port has gone over to its next aggregate since: nobody selects the first one's number, which
  /// would come back only as the restore ends, or the engine is through, and it goes back to the
  /// pool for `aad`'s. False if there is none, or a use waits for a number of the pool.
  bool releaseClaimedElsewhere(FapId fapId, const AradMirroringAclData& aad);
  void removeStaleInstructions();
  /// On a FAP without a free number: gives the port's new aggregate the number of the restored or
  /// leaving one that selects the port alone there, in the same database, to be written after its
  /// entries (`AradMirroringAclData::borrowIs`). False, with nothing changed, if there is none or
  /// no room after its entries.
  bool borrowNumber(IntfId intf, const AadPtr& aad);
  /// The aggregate whose number the port's new one may take on the port's FAP; null if none.
  AadPtr numberLender(IntfId intf, const AradMirroringAclData& aad) const;
  /// Asks for the entries of the aggregates that took a number beside another, for the ports
  /// that they still hold now that the engine is through. One that finds no number of its own
  /// then, outside a warm start's hold, lets the port go, and the engine is asked to put the
  /// port's filters on again, so that it reads the refusal with its cause.
  void requestEntriesOnceSettled();
  /// The version of the ring that is still to copy from the shadow the entries of an aggregate
  /// that the port selects on its FAP until it goes over (the restore's copies, or those of the
  /// aggregate's install), or 0 where the ring has passed it. The port's next entries are asked
  /// for only then: the copies bring the shadow's present state a table at a time, and would
  /// bring the old entries' erasure and the new keys ahead of the new actions.
  U64 selectionOnRing(IntfId intf, FapId fapId) const;
  /// Asks for the entries of the port's aggregate once the ring has passed `version`, where the
  /// port is still bound to it and has asked for none meanwhile.
  void requestEntriesAfterRing(U64 version, IntfId intf, const AadPtr& aad);
  void askAgainForRefused();
  /// Before another port comes to the data on the FAP: where an aggregate that waits to ask for
  /// its entries took the number that the data has there (`borrowNumber`), or the data is that
  /// aggregate, it takes a number of its own now, since the port would select both under the
  /// one; or once the engine is through, where the port leaves an aggregate that it alone selects
  /// by a number of the pool. False, with nothing changed, if neither.
  bool unshareForAnotherPort(IntfId intf, const AradMirroringAclData& aad);
  /// Whether the data's number on the port's FAP is shared with an aggregate that has asked for
  /// its entries already: those lie under the number beside the data's, until the port that
  /// leaves one of the two lets it go, and a port that came now would select both.
  bool sharerHasEntries(IntfId intf, const AradMirroringAclData& aad) const;
  /// Puts the filters of the ports that `sharerHasEntries` kept out on again, now that a port has
  /// let an aggregate go.
  void askAgainOnceUnshared();
  /// Whether the port leaves, while the engine is at it, an aggregate that selects it alone on its
  /// FAP by a number of `pool` that no other aggregate holds: the number comes free in this turn.
  bool leavesNumberOfItsOwn(IntfId intf, const PoolOnFap& pool) const;
  /// Notes for the warm start's order of the replay that the port reached the data on its FAP,
  /// `fapId`, with a number there or without one for now.
  void noteTurn(IntfId intf, FapId fapId, const AradMirroringAclData& aad);
  /// For the aggregate that is asked again for a number (`askForNumberAgain`): the last use of the
  /// pool that the replay reached after it and that holds its number alone, with every port of it
  /// on the FAP settled, lets its ports there go as at an unbind, their keys before their entries
  /// and the number; they take the aggregate again without a number, and so read the refusal of a
  /// cold start once the engine is through. False, with nothing changed, if there is none.
  bool takeFromLaterUse(IntfId intf, const AradMirroringAclData& aad);
  /// For the same aggregate, on a FAP where tap aggregation has numbers of the same bits: a cold
  /// start serves every filter before the tap-aggregation policies, so once they are all built,
  /// and no number is kept for one, the policy that it serves last gives its number up
  /// (`takeNumberElsewhere`). False, with nothing changed, if not.
  bool takeFromTapAggregation(IntfId intf, FapId fapId, const AradMirroringAclData& aad);
  /// Has an aggregate of the port that finds no number on the FAP wait to be asked again, where a
  /// warm start holds the pool's numbers (`WarmStartHolds::holds`), or has still to replay the
  /// tap-aggregation policies that hold numbers of the same bits (`waitForReplay`); whether it
  /// waits.
  bool awaitNumber(IntfId intf, FapId fapId, const AradMirroringAclData& aad);
  /// At a warm start, whether aggregates of other ports that the replay reached before this one
  /// wait for a number of the pool of `aad` on the port's FAP, more of them than the numbers that
  /// uses reached after it hold, or restored ones that the replay has yet to reach: a cold start
  /// serves them first and leaves `aad` none, so the port's aggregates pass no number on to it.
  bool earlierUseWaits(IntfId intf, const AradMirroringAclData& aad) const;
  /// The numbers of the pool that restored aggregates hold on its FAP, which the replay has not
  /// reached, other than those that select the port.
  size_t unreachedNumbers(IntfId intf, const PoolOnFap& pool) const;
  /// Whether a tap-aggregation policy holds a number on the FAP in the bits of `aad`'s field, or
  /// one is kept for a policy. The pool may then be short for the policies rather than for the
  /// filters: a filter that waits takes its number from a policy (`takeFromTapAggregation`), not
  /// from a later filter, and a restored aggregate passes its number on to whatever asks.
  bool tapNumbersShared(FapId fapId, const AradMirroringAclData& aad) const;
  /// Whether every port of the data on the FAP selects it by its own number, with its entries in,
  /// and none is on its way to or from another aggregate.
  bool settledOn(const AradMirroringAclData& aad, FapId fapId) const;

  /// The restored aggregate that the port still selects by a field that `aad`'s shares, which
  /// the replay has not claimed for it; null if none.
  AadPtr restoredSelection(IntfId intf, const AradMirroringAclData& aad) const;
  /// The aggregate that holds the port for a handover from `from`; null if none.
  AadPtr heldSuccessor(IntfId intf, const AradMirroringAclData& from) const;
  /// Points the port at its successor once that has its entries on the port's FAP, and only then
  /// lets go of what it restored, which it selects till then. Nothing if the entries are pending.
  void handOver(IntfId intf);
  void awaitHandover(IntfId intf, const AadPtr& from, const AadPtr& to);
  /// Takes the port off what it has left, and that off the helper if nothing else holds it.
  void letGo(IntfId intf, const AadPtr& from);
  /// Forgets the selections that have been claimed or let go.
  void pruneSelections();
  void pruneSelection(IntfId intf);
  /// Hands over the ports of the FAP that wait for its entries.
  void handOverPorts(const FapInfo& fap);

  /// Keeps the port on the aggregate that it selects, as leaving, rather than taking it off at
  /// once. False if it selects none there.
  bool leave(IntfId intf, const AadPtr& aad);
  /// Once the engine is through: hands each leaving port over to its next aggregate, or takes it
  /// off if it has none.
  void settleLeavingPorts();
  void releaseLeavingPort(IntfId intf, const AadPtr& aad);
  void releaseLeavingPorts(const AradMirroringAclData& aad);
  /// Compiles the aggregate's present rules into data that holds older ones, and writes them beside
  /// the old entries where there is room, else after erasing them. False when they do not compile.
  bool editBeside(const Mox::Ptr<AggregateAcl>& aggregate, const AadPtr& aad);
  /// Keeps the aggregate among those to build again once a range checker is free, if its rules
  /// wanted one; `rebuildForRangeCheckers` writes those that could have one now beside themselves.
  void noteRangeCheckerWanted(const AradMirroringAclData& aad);
  void rebuildForRangeCheckers();

  /// What a port leaves for another aggregate when the restore ends, or the engine is through.
  struct Handover {
    AadPtr from;
    AadPtr to;
  };
  std::map<IntfId, std::vector<Handover>> handovers_;
  /// The aggregates that each port selects and that nobody has claimed for it: restored ones, from
  /// the first pass to their handover, and leaving ones.
  std::map<IntfId, std::vector<AadPtr>> restoredPorts_;
  /// The ports that have become leaving since the last settling.
  std::set<IntfId> leftPorts_;
  /// The ports whose aggregate took the number of the one they leave, and asks for its entries once
  /// the engine is through.
  std::map<MirroringIntfAclVariant, AadPtr> entriesOnceSettled_;
  Mox::Task settle_{[this] { settleLeavingPorts(); }};
  /// The ports and types whose filters the engine is to put on again (`requestEntriesOnceSettled`).
  std::set<std::pair<IntfId, Acl::AclType>> refusedOnceSettled_;
  Mox::Task askAgain_{[this] { askAgainForRefused(); }};
  /// The ports and types that wait for `askAgainOnceUnshared`, with the field that each keeps
  /// from tap aggregation meanwhile.
  std::map<std::pair<IntfId, Acl::AclType>, PortKeyGenVarType> awaitsUnshared_;
  Mox::Task askUnshared_{[this] { askAgainOnceUnshared(); }};
  /// The port and type whose filters the engine puts on again for `askAgainForRefused`.
  std::optional<std::pair<IntfId, Acl::AclType>> answeringNow_;
  /// The port and aggregate that the engine puts on again for `askForNumberAgain`.
  std::optional<std::pair<IntfId, Kyt::AclKey>> askedForNumber_;
  /// The ports that were asked again for a number while they waited to be settled.
  std::set<MirroringIntfAclVariant> askedOnceSettled_;

  /// The data whose rules wait for payload engines to come free (`awaitEngines`).
  std::set<Kyt::AclKey> awaitingEngines_;
  /// The data whose entries make way for its new rules (`makeWay`).
  std::set<Kyt::AclKey> makingWay_;
  /// The aggregate that the restore found with each number, until its second pass.
  std::map<std::tuple<FapId, AclFeature, U16>, AadPtr> restoredNumbers_;
  /// The payload fields that the restore holds.
  std::vector<AradTcam::UdfKey> restoredUdfs_;
  /// The last rate that was accepted for each policer, whether or not a FAP was there to take it.
  std::map<PolicerIndex, U64> rateInKbps_;
  RangeCheckerWaiters<Kyt::AclKey> rangeCheckerWaiters_;
};

}  // namespace Hardware::Vorn::AradAcl
