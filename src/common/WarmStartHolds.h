#pragma once

// What a warm start holds of the pools of numbers, who held each number, and who waits for one.
//
// A warm start holds numbers in two ways. The restore holds those of every ACL, QoS port map and
// mirroring aggregate that it found, claimed or not, until its second pass drops what nobody
// claimed. And for the features that are built anew (PBR, tap aggregation, the QoS maps of
// sub-interfaces and routed ports, by their policy ids), each number that an interface or a port
// had is kept out of its pool until the first user of that interface or port takes it again, or
// the engines have replayed the configuration and it goes back to the pool.
//
// Pools whose numbers go to the same bits of a port hand out the same numbers (mirroring and tap
// aggregation share the IPv4 and MAC bits), so who gets a number of a full pool is one rule for
// every feature that draws on it:
// - a number kept for an interface or a port goes to the first use there of any pool that shares
//   it, whatever its feature; so does the number of a restored mirroring aggregate that selects
//   that port alone on its FAP, for the port's next aggregate (mirroring/MirroringRestore.cpp). A
//   number kept for several ports (the ports of a tap-aggregation set) goes on with them: a use
//   of another pool takes it only where it selects them all. A mirroring filter that waits for a
//   number keeps its port's bits from a tap policy, as an installed one does, so the port goes to
//   the feature that a fresh start gives it whether or not a number comes;
// - a use that finds its pool empty while the restore runs, if the restore holds numbers of that
//   pool or of one that shares its numbers, or while a number of either is kept on its FAP, waits;
// - when the restore ends, and when the kept numbers go back, the waiters of those pools are asked
//   again once, in the order in which they came, whatever their feature; what finds no number then
//   fails, as on a fresh start, and nothing waits after that.
// The waiters come in the order of the replay, which is that of a fresh start, so the numbers go
// where a fresh start would give them, wherever the pool has a number for every use. Where it has
// fewer, a fresh start too refuses one. The turns in which the replay reached each use of a pool
// that the restore holds, or whose numbers are kept for QoS maps or PBR, a claim or a wait, are
// noted, so that a port's ACL or QoS map, the QoS map of a sub-interface, or a PBR policy, that
// waited takes the number of the last use that the replay reached after it (`laterClaimant`), as a
// fresh start would give it.
// A fresh start serves the ACLs of sub-interfaces in the order of their VLANs, not in that of the
// replay: one that finds its pool empty, or would take its last number, waits until the replay is
// done (`replaying`), and the waiters are then served in that order (acl/AclHelperIntfs.cpp). A
// mirroring aggregate takes its number once the engine is through with its port, so its turns are
// noted as the replay reaches it (`reached`) until the engines have replayed the configuration,
// a port keeping its place as it goes over to another aggregate; a port's restored aggregate
// passes no number on while more that the replay reached before the port wait than there are
// numbers for them after it (`waitedBefore`), and a waiter asked again once the restore's copies
// have run takes the number of
// the last aggregate that the replay reached after it, whose turn then waits in its place
// (`laterClaimantThatWaits`; mirroring/MirroringEntries.cpp). On a FAP where tap aggregation has
// numbers of the same bits, a fresh start serves every filter first and then the tap policies in
// the order of their names, which the engine builds after the replay: there a filter, or a tap port
// that waited, that still finds no number once the engines have replayed the configuration and
// nothing is kept, takes the number of the tap set that a fresh start serves last after it
// (tapagg/TapAggKeptNumbers.cpp). In the other pools the holders keep their numbers: what the
// start found (an unchanged ACL or QoS map) keeps it,
// and the use that had none before the start is refused, whichever a fresh start would refuse. A
// warm start takes no number from what still has it for a use that the replay may not yet have
// reached. So an over-full pool, and only that, may read otherwise than after a cold start; a plain
// restart after the warm one finds each holder with its number and changes nothing. A running
// switch keeps the same rule: a number is never taken from its holder for a use that asks later. A
// port's mirroring filters are put on one after the other, and the aggregate of the first alone is
// not what the restore holds.
//
// A mirroring port whose aggregate changed goes over to the new one under a second number, and the
// old aggregate's number comes back only once the port has left it, which may be after the restore
// has ended. Until the engines have replayed the configuration, a use that finds its pool empty
// while such a number is on its way back waits for it too, as a cold start, which never takes the
// second number, has it free.

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <variant>
#include <vector>

#include "model/Keys.h"
#include "mox/Loop.h"
#include "mox/Mox.h"

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;
class KeyGenVar;

/// One pool of numbers of one FAP.
struct PoolOnFap {
  FapId fapId{};
  KeyGenType kind;
  /// A pool of policy ids rather than of ACL numbers; the two may have the same kind.
  bool policyIds = false;

  auto fields() const {
    return std::tie(fapId, kind.direction, kind.feature, kind.racl, kind.type, policyIds);
  }
  bool operator==(const PoolOnFap& other) const { return fields() == other.fields(); }
  bool operator<(const PoolOnFap& other) const { return fields() < other.fields(); }
};

/// Whether the two pools hand out the same numbers: the same pool, or pools of one FAP whose
/// numbers go to the same bits of a port.
bool shareNumbers(const PoolOnFap& a, const PoolOnFap& b);

/// What a number was kept for: an interface (PBR), or a port of the FAP (tap aggregation).
using NumberHolder = std::variant<Wevin::IntfId, FapPortId>;

/// A use that found its pool empty. The pool's feature says whose it is; each feature fills in
/// what it needs to ask again.
struct NumberWaiter {
  /// The port or interface that waits; none for an ACL of VLANs that waits on a FAP.
  Wevin::IntfId intf;
  /// The port-channel that `intf` takes the binding from, if any.
  Wevin::IntfId lagIntf;
  /// The ACL that waits, or the aggregate of a mirrored port.
  Kyt::AclKey acl;
  /// The QoS map that waits.
  AradAclQosKey qosMap;

  auto fields() const { return std::tie(intf, lagIntf, acl, qosMap); }
  bool operator==(const NumberWaiter& other) const { return fields() == other.fields(); }
};

/// Kept by the features' common data, for the whole process. Outside a warm start it holds only
/// numbers that wait for the ring (`holdForRing`).
class WarmStartHolds : public Mox::PtrInterface {
 public:
  using Asker = std::function<void(const PoolOnFap& pool, const NumberWaiter& waiter)>;
  using Claimants = std::function<std::set<NumberHolder>()>;
  /// Whether a number that `pool` hands out is on its way back to its pool.
  using Returning = std::function<bool(const PoolOnFap& pool)>;

  explicit WarmStartHolds(const AradAclCommonData& aacd) : aacd_(aacd) {}

  /// How a feature asks again for what waited in its pools. Mirroring registers one for each of
  /// its features.
  void askerIs(AclFeature feature, Asker asker);
  void askerDel(AclFeature feature);
  /// How mirroring tells which numbers its ports have left behind them.
  void returningIs(Returning returning) { returning_ = std::move(returning); }

  // Holding

  /// Whether a use that finds the pool empty is to wait: the restore still holds what it found of
  /// the pool or of one that shares its numbers, or a number of either is kept on its FAP, or is on
  /// its way back while the engines replay, or waits for the ring.
  bool holds(const PoolOnFap& pool) const;
  /// A number of `pool` that its ACL let go stays taken until the ring has copied the entries
  /// that it selects, as records still queued may point ports at them (`FapInfo::freeEntries`).
  void holdForRing(const PoolOnFap& pool) { ++heldForRing_[pool]; }
  /// The number is back in its pool: what waits there is asked again once the turn is over.
  void returnedAfterRing(const PoolOnFap& pool);

  /// Keeps `number` of `pool` for `holder`, which had it before the start.
  void keep(const PoolOnFap& pool, U16 number, const NumberHolder& holder);
  /// Takes the numbers kept on the FAP out of its pools, once the pools exist. Those of a FAP that
  /// came back blank since are forgotten: its ports have nothing to keep.
  void withhold(FapId fapId);
  /// Gives `pool` the number that was kept, in it or in a pool that shares its numbers, for one of
  /// the claimants, or 0. The number is then `pool`'s, taken. With `heldBy`, the ports that held a
  /// number kept in `pool` itself, where some of them are no claimants; empty otherwise.
  U16 claim(const PoolOnFap& pool, const Claimants& claimants,
            std::set<NumberHolder>* heldBy = nullptr);
  /// Keeps a number that `pool` took back in part again for the ports that held it, for the use
  /// that claims it next.
  void keepAgain(const PoolOnFap& pool, U16 number, std::set<NumberHolder> holders);
  /// Whether a number that `pool` hands out too is kept and not yet claimed, in a pool of another
  /// feature.
  bool keepsForAnother(const PoolOnFap& pool) const;
  /// Whether a number that `pool` hands out is kept and not yet claimed, in it or in a pool that
  /// shares its numbers: one that may still come back to the pool once the engines have replayed.
  bool keepsIn(const PoolOnFap& pool) const;
  /// Whether a number of a pool of the feature is kept and not yet claimed, on any FAP.
  bool keeps(AclFeature feature) const;
  /// Whether any number is kept for a feature that is built anew by its engine (PBR, tap
  /// aggregation), of any pool.
  bool keepsAny() const;
  /// Whether `number` of `pool` is kept, and not yet claimed, for `holder`.
  bool keepsFor(const PoolOnFap& pool, U16 number, const NumberHolder& holder) const;
  /// A FAP that is gone comes back blank, and its holders have nothing to keep.
  void forgetFap(FapId fapId);

  // Waiting

  /// Once the pool, or one that shares its numbers, gets its numbers back, the waiter is asked
  /// again, in the order in which the waiters came.
  void wait(const PoolOnFap& pool, const NumberWaiter& waiter);
  /// Whether a use that a fresh start serves before every other use of the pool (the QoS map of a
  /// VLAN interface), finding the pool empty, is to wait (`waitBeforeAll`): `holds`, or the start
  /// kept numbers of the pool and has not given them back, or it has yet to run the restore's
  /// copies after uses of the pool whose turns are noted, one of which it may take the number of.
  bool holdsForTheFirst(const PoolOnFap& pool) const;
  /// The same as `wait` for such a use, wherever the replay reaches it: its turn comes before
  /// those of every use that the replay has reached, so that it takes its number from the last of
  /// them. Once the kept numbers are back, it waits for the ring to run the restore's copies.
  void waitBeforeAll(const PoolOnFap& pool, const NumberWaiter& waiter);
  /// For a use that finds its pool empty while no number of it is held or kept, but that a fresh
  /// start serves before uses that the engines are still to build (a mirroring filter before the
  /// tap-aggregation policies, a policy before those later by name): it waits as at `wait`, and is
  /// asked again only once the engines have replayed the configuration (`returnKept`), when it may
  /// take the number of such a use.
  void waitForReplay(const PoolOnFap& pool, const NumberWaiter& waiter);
  /// For a use that is gone.
  void stopWaiting(AclFeature feature,
                   const std::function<bool(const PoolOnFap&, const NumberWaiter&)>& gone);
  bool waits(AclFeature feature,
             const std::function<bool(const PoolOnFap&, const NumberWaiter&)>& which) const;
  /// Whether a use waits in the pool, or in one that shares its numbers.
  bool waitsIn(const PoolOnFap& pool) const;

  // The order of the replay

  /// `user` took a number of `pool` while the restore held its numbers. With the waits, this
  /// gives the order in which the replay reached the pool's users, which is a cold start's.
  void claimed(const PoolOnFap& pool, const NumberWaiter& user);
  /// For a use that takes its port first and its number once the engine is through (a mirroring
  /// aggregate): the replay reached the aggregate `acl` on `intf`, which took a number or is to
  /// wait for one. A use that takes one after it began to wait, or again after it gave one up,
  /// keeps the turn in which it began. The replay reaches every port this way, so a user is built
  /// only for a turn that is noted.
  void reached(const PoolOnFap& pool, Wevin::IntfId intf, const Kyt::AclKey& acl, bool numbered);
  /// Whether more uses of the pool began to wait for a number before the turn of `asker`'s port
  /// (before now, if it has none), and wait still as `stillWaits` says, than there are numbers
  /// for them after it: those that the uses which the replay reached after that turn hold still
  /// (`stillHolds`), and `unreached` more that the restore holds for uses that it has yet to
  /// reach. A cold start serves those waiters before the asker, and the asker only with a number
  /// left after them.
  bool waitedBefore(const PoolOnFap& pool, const NumberWaiter& asker,
                    const std::function<bool(const NumberWaiter&)>& stillWaits,
                    const std::function<bool(const NumberWaiter&)>& stillHolds,
                    size_t unreached) const;
  /// Whether any use of any pool is noted as waiting; none before the first wait.
  bool anyTurnWaits() const { return waitingTurns_ != 0; }
  /// Whether the replay's turns are noted in the pool: the restore holds its numbers, or it had
  /// numbers kept in this start that are not yet given back, or it hands out mirroring's numbers
  /// and the engines are replaying the configuration.
  bool notesTurns(const PoolOnFap& pool) const;
  /// The last user of `pool` that took a number after `waiter` began to wait for one, other than
  /// the waiter's own ACL or map, or none. A cold start would have given the waiter a number
  /// before it; the claim is forgotten, so that each is given up once.
  std::optional<NumberWaiter> laterClaimant(const PoolOnFap& pool, const NumberWaiter& waiter);
  bool hasLaterClaimant(const PoolOnFap& pool, const NumberWaiter& waiter) const;
  /// The same for a use that goes on waiting for a number once it has given its own up (a
  /// mirroring aggregate): its turn is kept, as one that waits, so that it is served in its
  /// order again if a number comes back, and gives up the one that it takes there to a use
  /// that the replay reached before it.
  std::optional<NumberWaiter> laterClaimantThatWaits(const PoolOnFap& pool,
                                                     const NumberWaiter& waiter);
  /// Whether `waiter`, which is to take its number from a later use, waits until the ring has run
  /// the restore's copies: they read the shadow as the ring reaches them, so they would bring the
  /// chips the waiter's new entries and selection before the holder's are gone. It is then asked
  /// again by `restoreCopiesDone`, and reads as waiting until then.
  bool waitsForCopies(const PoolOnFap& pool, const NumberWaiter& waiter);
  /// Whether `waiter` waits in `pool` until the ring has run the restore's copies.
  bool awaitsCopies(const PoolOnFap& pool, const NumberWaiter& waiter) const;
  /// Whether another port of the waiter's ACL or map waits in `pool` to take its number from a
  /// later use once the ring has run the copies (`waitsForCopies`). The waiter then waits beside
  /// it, to be asked again after it: the FAP's number serves both, as at a cold start.
  bool joinsWaitForCopies(const PoolOnFap& pool, const NumberWaiter& waiter);
  /// The ring has run the restore's copies: asks again, in their order, the waiters that take
  /// their number from a later use, then forgets the order of the replay in the pools whose
  /// numbers are no longer kept.
  void restoreCopiesDone();

  // Returns

  /// The restore has dropped what nobody claimed: asks again whatever waited in the pools whose
  /// numbers it held, or in pools that share them.
  void restoreEnded();
  /// The engines have replayed the configuration: gives back the kept numbers that nobody claimed,
  /// and asks again whatever still waits, a waiter of a pool whose numbers were kept taking its
  /// number from a later use as at the end of the restore. Nothing waits after that. The pools
  /// that `stillToCome` names keep theirs for the users that the engines have yet to build there,
  /// until `returnKeptOn` their FAP; their waiters wait until then.
  void returnKept(const std::function<bool(const PoolOnFap&)>& stillToCome = {});
  /// The users still to come on the FAP have been built: gives back what its pools still keep, as
  /// `returnKept`.
  void returnKeptOn(FapId fapId);
  /// The tunnel agent has answered: gives back the policy ids that `returnKept` held for an
  /// interface that still applied them and that it no longer applies, and asks again what waits
  /// in their pools once none of theirs is on its way back.
  void withdrawalsAnswered();
  /// Numbers may have come back: once the turn is over, asks again whatever waits in a pool that
  /// nothing holds any more.
  void numbersReturned() { askReturned_.schedule(); }
  /// Whether this is a warm start whose engines have not yet replayed the configuration: a use
  /// that a cold start would serve first may still be to come.
  bool replaying() const;

 private:
  using KeptNumbers = std::map<PoolOnFap, std::map<U16, std::set<NumberHolder>>>;

  /// Whether the restore finds the feature's uses by the numbers that their ports select: ACLs,
  /// and the QoS and control-plane maps of ports.
  static bool restoredByNumber(AclFeature feature);
  /// Whether the restore holds what it found of the pool, or of one that shares its numbers: ACL
  /// numbers, QoS and control-plane maps, mirroring's aggregates, and so tap aggregation's IPv4
  /// and MAC numbers.
  static bool heldByTheRestore(const PoolOnFap& pool);
  /// Whether the pool hands out mirroring's numbers, or numbers that go to the same bits.
  static bool sharesMirroringNumbers(const PoolOnFap& pool);
  Mox::Ptr<KeyGenVar> poolOf(const PoolOnFap& pool) const;
  /// Whether the tunnel agent still applies the QoS policy id `number` of `pool` to one of the
  /// interfaces that held it. Handed out then, it would have that interface marked by the entries
  /// of the map that takes it until the selection is withdrawn: so it goes back only after that,
  /// as at an unbinding (the selection first, then the entries, then the number).
  bool stillApplied(const PoolOnFap& pool, U16 number, const std::set<NumberHolder>& holders) const;
  /// Whether a number of the pool, or of one that shares its numbers, waits for its withdrawal.
  bool withdrawingIn(const PoolOnFap& pool) const;
  /// Gives the pools that `which` picks the kept numbers that nobody claimed.
  void giveBack(const std::function<bool(const PoolOnFap&)>& which);
  /// Gives `pool` the kept `number`, and forgets that it was kept.
  U16 takeBack(KeptNumbers::iterator kept, U16 number, const PoolOnFap& pool);
  /// Asks again, in their order, the waiters that `returned` picks.
  void askAgain(const std::function<bool(const PoolOnFap&)>& returned);

  const AradAclCommonData& aacd_;
  std::map<AclFeature, Asker> askers_;
  /// By pool, the numbers that are kept and not yet claimed, each with its holders.
  KeptNumbers kept_;
  /// The numbers that `returnKept` gave back to nobody while an interface that held them still
  /// applied them, with the pool that they go back to once it no longer does.
  struct Withdrawing {
    Mox::Ptr<KeyGenVar> ids;
    std::map<U16, std::set<NumberHolder>> numbers;
  };
  std::map<PoolOnFap, Withdrawing> withdrawing_;
  /// By pool, how many numbers wait for the ring (`holdForRing`).
  std::map<PoolOnFap, U32> heldForRing_;
  /// The pools that no longer hand out their kept numbers. A FAP that comes back has new ones.
  std::map<PoolOnFap, Mox::Ptr<KeyGenVar>> withheld_;
  /// Every pool that had a number kept in this start, until the numbers are returned.
  std::set<PoolOnFap> keptPools_;
  std::vector<std::pair<PoolOnFap, NumberWaiter>> waiters_;
  /// Those of `waiters_` that are asked again only once the engines have replayed.
  std::vector<std::pair<PoolOnFap, NumberWaiter>> replayWaiters_;
  /// A use that claimed a number while the restore held the pool's, or that began to wait.
  struct Turn {
    PoolOnFap pool;
    NumberWaiter user;
    bool waits;
  };
  /// The turns of the replay in the pools that the restore holds or whose numbers are kept, in
  /// their order, until those let go.
  std::vector<Turn> turns_;
  using Claimant = std::tuple<PoolOnFap, Kyt::AclKey, AradAclQosKey>;
  /// The uses that have claimed a turn, by pool.
  std::set<Claimant, std::less<>> claimants_;
  /// Uses that claimed while none waited, in the order of their claims, not yet in `claimants_`:
  /// a start whose pools are never short sorts none of them. A deque, so that growing copies none.
  std::deque<Claimant> earlyClaimants_;
  /// How many turns of `turns_` wait, so that a claim looks for its own wait only where one may be.
  size_t waitingTurns_ = 0;
  /// Forgets the order of the replay in the pools that neither the restore holds nor keep numbers.
  void forgetTurns();
  void noteWait(const PoolOnFap& pool, const NumberWaiter& waiter, std::vector<Turn>::iterator at);
  /// Where a turn that the replay notes for a use on the port `intf` goes: after the last turn of
  /// the pool of a use there, since a cold start serves every use of a port in the port's turn
  /// (a port that goes over to another aggregate keeps its place); at the end for a port that no
  /// turn names, or none.
  std::vector<Turn>::iterator portsTurnEnd(const PoolOnFap& pool, Wevin::IntfId intf);
  /// Gives the claims that were only remembered their turns, in their order, ahead of the turns
  /// noted since (`noteClaim`).
  void turnEarlyClaims();
  /// Notes a claim of the use of `acl` or `qosMap`, which holds its turn; `user()` gives the user
  /// where the turn is noted, in the turn of `port` if it is one (`portsTurnEnd`).
  template <class User>
  void noteClaim(const PoolOnFap& pool, const Kyt::AclKey& acl, const AradAclQosKey& qosMap,
                 const User& user, Wevin::IntfId port);
  /// Whether the use of `acl` or `qosMap` is a new claimant of the pool; it is one from now on.
  bool addClaimant(const PoolOnFap& pool, const Kyt::AclKey& acl, const AradAclQosKey& qosMap);
  /// Where in `turns_` the use lies that `laterClaimant` would give.
  std::optional<size_t> laterTurn(const PoolOnFap& pool, const NumberWaiter& waiter) const;
  /// The waiters that take their number from a later use once the ring has run the copies.
  std::vector<std::pair<PoolOnFap, NumberWaiter>> afterCopies_;
  Returning returning_;
  /// Set once the engines have replayed the configuration of a warm start.
  bool replayed_ = false;
  Mox::Task askReturned_{
      [this] { askAgain([this](const PoolOnFap& pool) { return !holds(pool); }); }};
};

}  // namespace Hardware::Vorn::AradAcl
