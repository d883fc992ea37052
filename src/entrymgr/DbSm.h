#pragma once

#include <functional>
#include <map>
#include <set>
#include <vector>

#include "entrymgr/EntryRequest.h"
#include "entrymgr/Fap.h"
#include "mox/Loop.h"

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;

/// The entry manager of one TCAM database. It serves entry requests from per-FAP free lists, asks
/// the chip-level allocator for a bank when they run short, and returns the banks that fall idle.
/// At most one request per FAP is with the allocator.
class DbSm : public Mox::StateMachine {
 public:
  /// Takes over the banks that the database has been granted already.
  DbSm(AradTcam::Database dbType, const Mox::Ptr<AradTcam::TcamRequestDir>& config,
       const Mox::Ptr<const AradTcam::GrantStatus>& tcamGrantStatus,
       const Mox::Ptr<const EntryRequest>& entryReq, const Mox::Ptr<EntryReply>& entryRep,
       const Mox::Ptr<AradAclCommonData>& aacd);
  /// A manager that is asked for again keeps its inputs.
  template <class... Inputs>
  void reinstantiate(const Inputs&...) {}

  MOX_CONST(AradTcam::Database, dbType);
  MOX_CONST(Mox::Ptr<AradTcam::TcamRequestDir>, config);
  MOX_CONST(Mox::Ptr<const AradTcam::GrantStatus>, tcamGrantStatus);
  MOX_CONST(Mox::Ptr<const EntryRequest>, entryReq);
  MOX_CONST(Mox::Ptr<EntryReply>, entryRep);
  MOX_CONST(Mox::Ptr<AradAclCommonData>, aacd);

  /// The feature of the first request, until the database holds no bank any more.
  MOX_ATTRIBUTE(AclFeature, feature, featureNone);
  MOX_ATTRIBUTE(Mox::Seconds, bankReturnDelay, 0.001);
  /// While set, the banks that hold no entry stay with the database rather than go back to the
  /// allocator. After a warm start the features that are rebuilt, rather than restored, find the
  /// banks that they held so: what fitted before the restart fits after it.
  MOX_ATTRIBUTE(bool, keepsIdleBanks);
  /// While set, a request for which the allocator has no bank waits rather than fails: banks that
  /// the databases keep after a warm start, or hold for restored entries that nobody has claimed,
  /// are still to come back. `serveAwaitingRequests` ends it for good.
  MOX_ATTRIBUTE(bool, awaitsKeptBanks);
  /// The id of the last request to the allocator.
  MOX_ATTRIBUTE(U32, requestId);
  MOX_ENTITIES(FapId, Fap, fap);
  MOX_ENTITIES(FapId, FapReqInfo, fapReq);
  MOX_VALUES(U32, FapId, requestIdToFap);

  /// The banks that the database holds, which the shared state keeps.
  Mox::Ptr<DbBankMap> dbBanks() const;
  Mox::Ptr<DbBankMap> banksUsed() const { return dbBanks(); }
  /// The banks that one entry spans, 1 or 2; 0 when the FAP has no layout for the database.
  U32 banksNeeded(FapId fapId) const;

  /// Ends a restore, once every restored request is filed: frees the gaps between their blocks and
  /// returns the banks that hold none.
  VornAclStatus restoreFreeEntries();
  /// Sets `keepsIdleBanks` and `awaitsKeptBanks`, and notes the banks that the database holds
  /// now, before any feature is rebuilt.
  void keepBanks();
  /// Ends `keepsIdleBanks`, and returns the banks that hold no entry. On a FAP for which
  /// `usersToCome` is true, the banks noted by `keepBanks` that hold none stay reserved until
  /// `releaseKeptBanks`: a rebuilt user of the database is still to ask for them there, and a
  /// request of another database that waited must not take them first.
  void returnKeptBanks(const std::function<bool(FapId)>& usersToCome);
  /// Returns the reserved banks of the FAP that hold no entry.
  void releaseKeptBanks(FapId fapId);
  /// A FAP that is gone comes back blank, with nothing reserved.
  void forgetKeptBanks(FapId fapId) {
    keptAtStart_.erase(fapId);
    reserved_.erase(fapId);
  }
  /// The FAPs where `returnKeptBanks` left banks reserved.
  std::vector<FapId> reservingFaps() const;
  bool reservesKeptBanks() const { return !reserved_.empty(); }
  /// Returns the FAP's banks that hold no entry now rather than after `bankReturnDelay`: for an
  /// owner that gives back what it was granted, so that the request that comes next finds them.
  void returnIdleBanksOf(FapId fapId) {
    checkForBankReturn(fapId);
    resetAclFeature();
  }
  /// Whether a request or a bank return of the database is with the allocator. A request that
  /// yields (`yieldsIs`) is not.
  bool withAllocator() const;
  /// Whether a request of the database waits for the kept banks on the FAP.
  bool awaitsKeptBanksOn(FapId fapId) const { return awaiting_.contains(fapId); }

  /// Whether, on a FAP, a request of this database for another bank or pair is to wait rather than
  /// go to the allocator: a database that comes before it there has users still to ask. Unset,
  /// none waits. While one waits, the FAP's other requests of the database wait behind it.
  void yieldsIs(std::function<bool(FapId)> yields) { yields_ = std::move(yields); }
  /// Serves again the requests that yielded on the FAP, unless one is still to yield there.
  void resumeYieldedOn(FapId fapId);
  bool yields() const { return !yielded_.empty(); }
  const std::set<FapId>& yieldingFaps() const { return yielded_; }
  bool yieldsOn(FapId fapId) const { return yielded_.contains(fapId); }
  /// Whether a request or a bank return of the database on the FAP is with the allocator.
  bool withAllocatorOn(FapId fapId) const;
  /// Ends `awaitsKeptBanks`, and serves once more each request that waited. One that still finds
  /// no bank fails, as on a fresh start.
  void serveAwaitingRequests();

  /// Where the allocator has no bank for a request of this database on a FAP, `makeWay` may have
  /// users of other databases there that a cold start serves after this one give up what they
  /// hold, and says whether one did: the request then waits for their banks to come back
  /// (`serveAfterWay`), rather than fail. It is given the database that asks, which tells by
  /// `internalBanksAskedOn` what would serve it. A request that is to lie after another's entries,
  /// an edit's, never asks: it needs the room for a moment only.
  void makesWayIs(std::function<bool(FapId, const DbSm&)> makeWay) {
    makeWay_ = std::move(makeWay);
  }
  /// The internal banks that a request of the database for one more bank on the FAP takes: 1, or 2
  /// for an aligned pair; 0 for a database of external banks, and where the FAP has no layout
  /// for it.
  U32 internalBanksAskedOn(FapId fapId) const;
  /// The banks of the FAP that the database would give back once the blocks of `entries` are
  /// freed: those it holds that no other block uses and that it does not keep or reserve.
  AradTcam::AradBankMap banksIdleWithout(FapId fapId, const Entries& entries) const;
  /// Whether a request waits for what another user gave up.
  bool awaitsWay() const { return !afterWay_.empty(); }
  /// Serves once more each request that waited for what another user gave up.
  void serveAfterWay();

  /// Whether a request of `nofEntries` that may lie only after `place` (`EntryRequest::placeAfter`)
  /// would be served at once on the FAP, from the banks that the database holds there. With
  /// `beforeToo`, it may also lie before `place` (`EntryRequest::placeBeforeToo`).
  bool roomAfter(FapId fapId, U32 place, U32 nofEntries, bool beforeToo = false) const;
  /// Whether a request of `nofEntries` could be served on the FAP once `freed` of its entries there
  /// have gone back: from the banks that the database holds, and from those that nobody holds,
  /// as the allocator grants them. True where that is not to be known yet: while a request of the
  /// FAP is with the allocator, or the banks of a warm start are still kept. With `asBanksStand`
  /// the kept banks are counted as they stand, the database's own as its room and the others'
  /// as taken: what is still to come back is left out.
  bool roomInPlace(FapId fapId, U32 freed, U32 nofEntries, bool asBanksStand = false) const;
  /// Whether a request of `nofEntries` finds room on the FAP now, anywhere in the banks that the
  /// database holds there and in those that nobody holds: false while that is not to be known.
  /// The request `own`, if filed already, claims nothing against itself (`freeBanksClaimedOn`).
  bool roomWithFreeBanks(FapId fapId, U32 nofEntries, U32 own = 0) const;

  /// The banks that nobody holds on a FAP, in units of 1 bank or an aligned pair, that every
  /// database's requests there but `own` will ask the allocator for to lie beside an old version
  /// (`freeBanksClaimedOn`). A room check counts them as taken: the allocator grants a bank to the
  /// first that asks, and the others would be refused what their check had counted free.
  using FreeBankClaims = std::function<std::vector<U32>(FapId fapId, U32 own)>;
  void freeBankClaimsIs(FreeBankClaims claims) { freeBankClaims_ = std::move(claims); }
  /// Adds to `units` the banks that this database's requests on the FAP that may lie before an
  /// old version (`EntryRequest::placeBeforeToo`) and are not answered yet, `own` aside, will take
  /// beyond the room of the banks that it holds there.
  void freeBanksClaimedOn(FapId fapId, U32 own, std::vector<U32>& units) const;

  /// Checks that the blocks tile their banks and that the FAP records agree with the bank maps.
  VornAclStatus handleVerify() const;
  /// Dumps the lists, requests and replies to the descriptor `socket`, or else to the trace.
  void printInfo(bool toSocket, int socket) const;
  /// Returns the bank entries that the FAP uses and, if asked to, prints a line per bank.
  U32 printTcamForArad(int socket, const Mox::Ptr<Fap>& fapP, const Mox::String8& type,
                       bool socketPrint) const;

 private:
  // The start, and the bank maps (DbSm.cpp)
  void handleInitialize();
  void takeOverGrants();
  void recoverRequestId();
  void markHeldBanksInShadow();
  Mox::Ptr<VornAclBankMap> heldBanks(FapId fapId) const;
  bool holdsAnyBank() const;
  void resetAclFeature();
  /// Whether the shadow's bank records are to be left alone.
  static bool keepsShadowBanks();
  /// The bank maps that a request key's FAP stands for: its own, then those of the FAPs it names.
  static std::vector<FapId> coveredFaps(FapId keyFap);

  // Entry requests (DbSmEntries.cpp)
  void handleEntryRequest(U32 id);
  void serveRequest(const Request& request, FapReqInfo& info);
  void answer(const Request& request, VornAclStatus status, const Mox::Ptr<Entries>& entries);
  void withdrawRequest(U32 id);
  VornAclStatus allocEntries(FapId fapId, U16 nofEntries, Entries& entries);
  /// From the banks held alone: a request that may lie only after `place` asks for no bank. Where
  /// there is no room after it, from `orFrom` on, if given.
  VornAclStatus allocEntriesAfter(FapId fapId, U16 nofEntries, U32 place, std::optional<U32> orFrom,
                                  Entries& entries);
  /// A request of `EntryRequest::placeAfter`: after `place`, or where it may lie before it too
  /// and the banks held lack room, in a bank that the allocator grants.
  VornAclStatus allocAfterOrInFreeBank(const Request& request, U32 place, Entries& entries);
  /// The first place after every entry that the FAP's requests of `EntryRequest::leads` hold; 0
  /// where they hold none.
  U32 firstAfterLeading(FapId fapId) const;
  /// A request that is to lie after `place` where there is room (`EntryRequest::placeBesideIs`).
  VornAclStatus allocBeside(const Request& request, U32 place, Entries& entries);
  /// From the banks held alone, apart from the entries that the chips may still find restored
  /// there (`RebuiltPlaces::heldAt`).
  VornAclStatus allocEntriesApart(FapId fapId, U16 nofEntries, Entries& entries);
  /// The places of the FAP that the chips may still find restored (`RebuiltPlaces::heldAt`): until
  /// the end of the restore erases them, a unit written there would be met half written, and the
  /// unit that still routes by them would lose them. None where the restore holds none there.
  Fap::Taken heldByRestore(FapId fapId) const;
  /// The entries from `place` on, from the banks held alone; a failure changes nothing that an
  /// allocation elsewhere would not do.
  VornAclStatus allocEntriesAt(FapId fapId, U16 nofEntries, U32 place, Entries& entries);
  U8 findBankNotUsedByFap(FapId fapId) const;
  /// The entries that a request finds on the FAP once `freed` have gone back, as the banks stand:
  /// in the banks that the database holds, and in those that nobody holds and no other request
  /// claims.
  U32 roomCounted(FapId fapId, U32 freed, U32 own = 0) const;
  /// The part of `roomCounted` in the banks that the database holds, which it takes `step` at a
  /// time (2 where an entry takes a pair).
  U32 roomInHeldBanks(FapId fapId, U32 freed, U32 step) const;
  /// The part of `roomCounted` in the banks that nobody holds, less those claimed.
  U32 roomInFreeBanks(FapId fapId, U32 own, U32 step) const;
  /// Serves a request of `EntryRequest::adopts`.
  VornAclStatus adoptEntries(const Request& request, Entries& entries);
  VornAclStatus restoreAllocEntries(const Request& request, Entries& entries);
  void restoreBank(Fap& record, U8 bank);
  void freeEntries(FapId fapId, const Mox::Ptr<Entries>& entries);
  void freeUnusedFaps();

  // The bank allocator (DbSmBanks.cpp)
  AradTcam::TcamRequest requestForHeldBanks(FapId fapId) const;
  VornAclStatus requestBanks(FapId fapId, bool external);
  void handleVornTcamStatus(const AradTcam::TcamReqKey& key);
  bool isCurrent(const AradTcam::TcamGrant& grant) const;
  void handleRefusal(FapReqInfo& info, const AradTcam::TcamGrant& grant);
  void clearNewBanks(FapId fapId, const AradTcam::TcamGrant& grant);
  void handleClock();
  void returnIdleBanks();
  void checkForBankReturn(FapId fapId);
  std::vector<U8> dropIdleBanks(FapId fapId, U32 banksNeeded);

  Mox::ClockReactor clock_{this, [this] { handleClock(); }};
  /// By FAP, the requests that found no bank while `awaitsKeptBanks` was set.
  std::map<FapId, std::set<U32>> awaiting_;
  /// By FAP, the banks held when they began to be kept, and then those still reserved for the
  /// rebuilt users that are still to come.
  std::map<FapId, AradTcam::AradBankMap> keptAtStart_, reserved_;
  std::function<bool(FapId)> yields_;
  std::function<bool(FapId, const DbSm&)> makeWay_;
  FreeBankClaims freeBankClaims_;
  /// By FAP, the requests for which users of later databases gave up their banks.
  std::map<FapId, std::set<U32>> afterWay_;
  /// The FAPs where a request yields.
  std::set<FapId> yielded_;
  /// The requests that asked the allocator for a bank only to lie apart from the restored
  /// entries, and those of them whose bank is still to come: refused, they take what the database
  /// holds at once rather than wait.
  std::set<U32> askedApart_, apartInFlight_;
  /// Requests that asked for a bank to lie beside an old version (`allocAfterOrInFreeBank`).
  /// By request id, the banks that the database held on the FAP when it asked.
  std::map<U32, size_t> askedFreeBank_;
};

}  // namespace Hardware::Vorn::AradAcl
