/*
 * Keeps numbers in use before a warm start away from new uses until their former holders claim
 * them, and queues uses that must wait meanwhile. keep records a number with its holders, withhold
 * takes it out of the FAP's pool, claim hands it to a claimant, and returnKept or returnKeptOn
 * gives up what nobody claimed. Waiters are asked again through their feature's asker. Beside
 * this, turns_ notes the order in which uses claimed or waited, by which waitedBefore decides
 * whether an asker has to stand back. waitingTurns_ must equal the number of turns whose `waits`
 * is set.
 */
#include "common/WarmStartHolds.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/AradAclCommonData.h"
#include "entries/KeyGenVar.h"
#include "mirroring/MirroringFeatures.h"
#include "model/PortKeyGenVar.h"
#include "shadow/HwShadow.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAclTypes");

namespace Hardware::Vorn::AradAcl {
namespace {

/// What a mirroring aggregate's use names of a QoS map: none.
const AradAclQosKey noQosMap{};

}  // namespace

// Two different pools share numbers where they are on one FAP, in one direction, and their port
// fields share a key field. A pool of policy ids shares with itself alone.
bool shareNumbers(const PoolOnFap& a, const PoolOnFap& b) {
  if (a == b) return true;
  if (a.fapId != b.fapId || a.policyIds || b.policyIds) return false;
  if (a.kind.direction != b.kind.direction) return false;
  const auto fieldA = portFieldOf(a.kind), fieldB = portFieldOf(b.kind);
  return fieldA && fieldB && shareKeyGenField(*fieldA, *fieldB);
}

void WarmStartHolds::askerIs(AclFeature feature, Asker asker) {
  askers_[feature] = std::move(asker);
}

void WarmStartHolds::askerDel(AclFeature feature) { askers_.erase(feature); }

bool WarmStartHolds::restoredByNumber(AclFeature feature) {
  return feature == featureAcl || feature == featureQos || feature == featurePdp;
}

bool WarmStartHolds::heldByTheRestore(const PoolOnFap& pool) {
  if (restoredByNumber(pool.kind.feature)) return true;
  // Mirroring's aggregates, and whatever hands out the same numbers.
  return sharesMirroringNumbers(pool);
}

bool WarmStartHolds::sharesMirroringNumbers(const PoolOnFap& pool) {
  if (pool.policyIds) return false;
  const auto field = portFieldOf(pool.kind);
  return field && std::ranges::any_of(mirroringFeatureTable, [&](const MirroringFeature& row) {
           return shareKeyGenField(*field, row.portKeyGenVarType);
         });
}

bool WarmStartHolds::holds(const PoolOnFap& pool) const {
  if (aacd_.restoreHoldsNumbers() && heldByTheRestore(pool)) return true;
  if (keepsIn(pool) || withdrawingIn(pool)) return true;
  if (std::ranges::any_of(heldForRing_,
                          [&](const auto& held) { return shareNumbers(held.first, pool); })) {
    return true;
  }
  // This cause ends with the replay: once returnKept has set replayed_, returning_ is not asked
  // any more. It may be unset, hence the test before the call.
  return replaying() && returning_ && returning_(pool);
}

void WarmStartHolds::returnedAfterRing(const PoolOnFap& pool) {
  const auto held = heldForRing_.find(pool);
  ASSERT(held != heldForRing_.end());
  if (!--held->second) heldForRing_.erase(held);
  numbersReturned();
}

bool WarmStartHolds::replaying() const {
  const auto shadow = aacd_.hwShadow();
  return !replayed_ && shadow && shadow->reused();
}

Mox::Ptr<KeyGenVar> WarmStartHolds::poolOf(const PoolOnFap& pool) const {
  // Null when the FAP is not active. Comparing the result with the pointer in withheld_ shows
  // whether the FAP has been given new pools since its numbers were withheld.
  const auto pools = aacd_.activeFap(pool.fapId);
  if (!pools) return nullptr;
  if (pool.policyIds) return pools->policyKeyGenVar(pool.kind);
  return pools->aclTypeKeyGenVar(pool.kind);
}

void WarmStartHolds::keep(const PoolOnFap& pool, U16 number, const NumberHolder& holder) {
  kept_[pool][number].insert(holder);
  // Remembered apart from kept_, since it has to outlast the last claim: notesTurns goes on
  // recording turns for the pool as long as it is in this set.
  keptPools_.insert(pool);
}

// Takes the kept numbers out once per pool object. The pointer in withheld_ tells three cases
// apart: the same object has been dealt with, another object means that the FAP has new pools to
// which the old numbers do not apply, and no pointer means that the numbers are still to be taken
// out. A pool that does not exist yet is left for a later call.
void WarmStartHolds::withhold(FapId fapId) {
  for (auto kept = kept_.begin(); kept != kept_.end();) {
    auto& [pool, numbers] = *kept;
    if (pool.fapId != fapId) {
      ++kept;
      continue;
    }
    const auto current = poolOf(pool);
    const auto withheld = withheld_.find(pool);
    if (!current || (withheld != withheld_.end() && withheld->second == current)) {
      ++kept;
      continue;
    }
    if (withheld != withheld_.end()) {
      TRACE(5, " fap ", fapId, " has come back blank: nothing is kept for ", pool.kind);
      withheld_.erase(withheld);
      kept = kept_.erase(kept);
      continue;
    }
    // A number that a use of the pool took before it was withheld is that use's: its holders
    // find it gone, as when another claims it.
    std::erase_if(numbers, [&](const auto& one) { return current->taken(one.first); });
    for (const auto& [number, holders] : numbers) current->removeNum(number);
    withheld_[pool] = current;
    if (numbers.empty()) {
      withheld_.erase(pool);
      kept = kept_.erase(kept);
      continue;
    }
    ++kept;
  }
}

// Returns 0 when no kept number fits. Say that 5 is kept for ports A and B, 7 for A alone, and A
// claims. The first pass finds 7. Without 7, the second pass gives 5 to a use of the same pool and
// reports A and B in `heldBy`, while a use of another pool gets 0.
U16 WarmStartHolds::claim(const PoolOnFap& pool, const Claimants& claimants,
                          std::set<NumberHolder>* heldBy) {
  if (kept_.empty()) return 0;
  withhold(pool.fapId);
  std::optional<std::set<NumberHolder>> asking;
  // A number that several ports shared goes on with them: a use of another pool takes it only
  // where it selects them all. A use of the pool itself takes first a number that only its
  // claimants held, so that one that a claimant brings from another use stays with the ports that
  // still share it.
  for (const bool wholly : {true, false}) {
    for (auto kept = kept_.begin(); kept != kept_.end(); ++kept) {
      const auto& [keptIn, numbers] = *kept;
      if (!shareNumbers(keptIn, pool) || !withheld_.contains(keptIn)) continue;
      // The claimants are worked out at most once, and not at all when no withheld pool shares
      // numbers with this one.
      if (!asking) asking = claimants();
      // A number of another pool still needs all its holders in the second pass, so that pass can
      // find new matches in the use's own pool alone.
      const bool anyClaimant = !wholly && keptIn == pool;
      const auto heldByAClaimant = [&](const auto& entry) {
        const auto claims = [&](const NumberHolder& one) { return asking->contains(one); };
        return anyClaimant ? std::ranges::any_of(entry.second, claims)
                           : std::ranges::all_of(entry.second, claims);
      };
      if (const auto found = std::ranges::find_if(numbers, heldByAClaimant);
          found != numbers.end()) {
        // Copied before takeBack erases the holders. The first pass leaves `heldBy` untouched,
        // since there each holder is a claimant.
        if (heldBy && anyClaimant) *heldBy = found->second;
        return takeBack(kept, found->first, pool);
      }
    }
  }
  return 0;
}

U16 WarmStartHolds::takeBack(KeptNumbers::iterator kept, U16 number, const PoolOnFap& pool) {
  // Copied, because the key goes away when the pool's last number is erased below.
  const PoolOnFap keptIn = kept->first;
  // A number that another pool withheld becomes this one's, as if this one had handed it out.
  if (!(keptIn == pool)) {
    // The number is freed in the pool that withheld it and removed from the claimant's own. Where
    // both are the same pool neither call is needed, since withhold has already removed the
    // number.
    withheld_.at(keptIn)->deallocateNum(number);
    if (const auto own = poolOf(pool)) own->removeNum(number);
  }
  kept->second.erase(number);
  if (kept->second.empty()) kept_.erase(kept);
  TRACE(5, " number ", number, " of ", keptIn.kind, " on fap ", pool.fapId, " is taken back");
  return number;
}

// Undoes a claim. The number must still be out of the pool: withheld_ goes on naming the pool
// after a claim, so withhold passes it by and does not remove the number again.
void WarmStartHolds::keepAgain(const PoolOnFap& pool, U16 number, std::set<NumberHolder> holders) {
  TRACE(5, " number ", number, " of ", pool.kind, " on fap ", pool.fapId, " is kept again");
  kept_[pool][number] = std::move(holders);
}

bool WarmStartHolds::keepsAny() const {
  return std::ranges::any_of(
      kept_, [](const auto& kept) { return kept.first.kind.feature != featureQos; });
}

bool WarmStartHolds::keepsForAnother(const PoolOnFap& pool) const {
  return std::ranges::any_of(kept_, [&](const auto& kept) {
    return kept.first.kind.feature != pool.kind.feature && shareNumbers(kept.first, pool);
  });
}

bool WarmStartHolds::keepsIn(const PoolOnFap& pool) const {
  return std::ranges::any_of(kept_,
                             [&](const auto& kept) { return shareNumbers(kept.first, pool); });
}

bool WarmStartHolds::keeps(AclFeature feature) const {
  return std::ranges::any_of(kept_,
                             [&](const auto& kept) { return kept.first.kind.feature == feature; });
}

void WarmStartHolds::forgetFap(FapId fapId) {
  // This has to run before the records below are erased, since it reads kept_ and withheld_. A
  // pool that has been replaced gets nothing back, as the numbers were removed from the old
  // object.
  for (const auto& [pool, numbers] : kept_) {
    const auto withheld = withheld_.find(pool);
    if (pool.fapId != fapId || withheld == withheld_.end() || withheld->second != poolOf(pool)) {
      continue;
    }
    for (const auto& [number, holders] : numbers) withheld->second->deallocateNum(number);
  }
  std::erase_if(kept_, [&](const auto& kept) { return kept.first.fapId == fapId; });
  std::erase_if(turns_, [&](const Turn& turn) {
    if (turn.pool.fapId != fapId) return false;
    // The count is corrected inside the predicate, which erase_if calls once for each turn. Were
    // it too high, noteClaim would lose its short path; were it to reach zero too early,
    // waitedBefore would overlook those who still wait.
    if (turn.waits) --waitingTurns_;
    return true;
  });
  const auto onFap = [&](const Claimant& one) { return std::get<0>(one).fapId == fapId; };
  std::erase_if(claimants_, onFap);
  std::erase_if(earlyClaimants_, onFap);
  const auto onThatFap = [&](const auto& one) { return one.first.fapId == fapId; };
  std::erase_if(afterCopies_, onThatFap);
  std::erase_if(replayWaiters_, onThatFap);
  std::erase_if(withheld_, [&](const auto& withheld) { return withheld.first.fapId == fapId; });
  // The ids that were on their way back went with the FAP's pools: what waits for them is asked
  // again.
  if (std::erase_if(withdrawing_, [&](const auto& one) { return one.first.fapId == fapId; })) {
    std::erase_if(keptPools_, [&](const PoolOnFap& pool) { return pool.fapId == fapId; });
    numbersReturned();
  }
}

void WarmStartHolds::wait(const PoolOnFap& pool, const NumberWaiter& waiter) {
  const std::pair<PoolOnFap, NumberWaiter> one{pool, waiter};
  if (std::ranges::find(waiters_, one) != waiters_.end()) return;
  if (notesTurns(pool)) noteWait(pool, waiter, turns_.end());
  TRACE(5, " ", waiter.intf, " ", waiter.acl, " waits for a number of ", pool.kind, " on fap ",
        pool.fapId);
  waiters_.push_back(one);
}

// Wider than holds: a pool that has kept numbers, or one with turns noted while restore copies are
// outstanding, still has an order to serve even when nothing holds its numbers back.
bool WarmStartHolds::holdsForTheFirst(const PoolOnFap& pool) const {
  if (holds(pool) || keptPools_.contains(pool)) return true;
  return aacd_.restoreCopiesVersion() != 0 &&
         std::ranges::any_of(turns_, [&](const Turn& turn) { return turn.pool == pool; });
}

void WarmStartHolds::waitBeforeAll(const PoolOnFap& pool, const NumberWaiter& waiter) {
  const std::pair<PoolOnFap, NumberWaiter> one{pool, waiter};
  // Once replayed_ is set the waiter is served by restoreCopiesDone, before that by askAgain.
  auto& waiting = replayed_ ? afterCopies_ : waiters_;
  if (std::ranges::find(waiting, one) != waiting.end()) return;
  const bool noted = std::ranges::any_of(turns_, [&](const Turn& turn) {
    return turn.waits && turn.pool == pool && turn.user == waiter;
  });
  if (!noted) {
    // The early claims become turns first. They too go to the front, so the waiter has to be
    // inserted after this call to stand before them all.
    turnEarlyClaims();
    turns_.insert(turns_.begin(), {pool, waiter, true});
    ++waitingTurns_;
  }
  TRACE(5, " ", waiter.intf, " waits before every use for a number of ", pool.kind, " on fap ",
        pool.fapId);
  waiting.push_back(one);
}

// Claims made before anything waited have no turn yet. With early claims A, B, A and turns C, D
// the result is A, B, C, D: the set drops the second A, and the claims keep their order.
void WarmStartHolds::turnEarlyClaims() {
  std::vector<Turn> early;
  for (const Claimant& one : earlyClaimants_) {
    // A use's turn is that of its first claim.
    if (!claimants_.insert(one).second) continue;
    const auto& [pool, acl, qosMap] = one;
    early.push_back({pool, {.acl = acl, .qosMap = qosMap}, false});
  }
  earlyClaimants_.clear();
  turns_.insert(turns_.begin(), early.begin(), early.end());
}

// The waiter is listed twice: wait makes it a waiter like others, and its entry in replayWaiters_
// makes askAgain pass it over until replayed_ is set.
void WarmStartHolds::waitForReplay(const PoolOnFap& pool, const NumberWaiter& waiter) {
  wait(pool, waiter);
  const std::pair<PoolOnFap, NumberWaiter> one{pool, waiter};
  if (std::ranges::find(replayWaiters_, one) == replayWaiters_.end()) replayWaiters_.push_back(one);
}

// The turns of those who stop waiting stay in turns_; waitedBefore leaves it to its `stillWaits`
// argument to rule them out.
void WarmStartHolds::stopWaiting(
    AclFeature feature, const std::function<bool(const PoolOnFap&, const NumberWaiter&)>& gone) {
  const auto isGone = [&](const auto& one) {
    return one.first.kind.feature == feature && gone(one.first, one.second);
  };
  std::erase_if(waiters_, isGone);
  std::erase_if(replayWaiters_, isGone);
  std::erase_if(afterCopies_, isGone);
}

bool WarmStartHolds::waits(
    AclFeature feature,
    const std::function<bool(const PoolOnFap&, const NumberWaiter&)>& which) const {
  const auto isIt = [&](const auto& one) {
    return one.first.kind.feature == feature && which(one.first, one.second);
  };
  return std::ranges::any_of(waiters_, isIt) || std::ranges::any_of(afterCopies_, isIt);
}

bool WarmStartHolds::waitsIn(const PoolOnFap& pool) const {
  return std::ranges::any_of(waiters_,
                             [&](const auto& one) { return shareNumbers(one.first, pool); });
}

bool WarmStartHolds::notesTurns(const PoolOnFap& pool) const {
  // A mirroring aggregate that waited is asked again until the engines have replayed the
  // configuration, and may take its number from a later use until then.
  // Every pool that shares mirroring's numbers is held by the restore too: the table is read
  // once, and only while the restore holds or the engines replay.
  const bool restoreHolds = aacd_.restoreHoldsNumbers();
  if (restoreHolds && restoredByNumber(pool.kind.feature)) return true;
  if (keptPools_.contains(pool)) return true;
  return (restoreHolds || replaying()) && sharesMirroringNumbers(pool);
}

void WarmStartHolds::noteWait(const PoolOnFap& pool, const NumberWaiter& waiter,
                              std::vector<Turn>::iterator at) {
  turns_.insert(at, {pool, waiter, true});
  ++waitingTurns_;
}

// Gives the place right after the port's last turn in the pool. With turns of p1, p2, p1, p3 and
// port p1, the reverse search stops at the second p1, and base() points at p3, before which a new
// turn is inserted. Without a port, or without a turn of it, the place is the end.
std::vector<WarmStartHolds::Turn>::iterator WarmStartHolds::portsTurnEnd(const PoolOnFap& pool,
                                                                         Wevin::IntfId intf) {
  if (!intf) return turns_.end();
  const auto last = std::find_if(turns_.rbegin(), turns_.rend(), [&](const Turn& turn) {
    return turn.user.intf == intf && turn.pool == pool;
  });
  return last == turns_.rend() ? turns_.end() : last.base();
}

// A use that got no number is noted as waiting, next to its port's last turn, unless it waits
// already. One that had waited and now has a number becomes a claim in place, so it keeps the turn
// it had. A numbered use that had not waited goes through noteClaim.
void WarmStartHolds::reached(const PoolOnFap& pool, Wevin::IntfId intf, const Kyt::AclKey& acl,
                             bool numbered) {
  if (!notesTurns(pool)) return;
  const auto user = [&] { return NumberWaiter{.intf = intf, .acl = acl}; };
  const auto waited = [&] {
    if (waitingTurns_ == 0) return turns_.end();
    return std::ranges::find_if(turns_, [&, reachedUser = user()](const Turn& turn) {
      return turn.waits && turn.pool == pool && turn.user == reachedUser;
    });
  }();
  if (!numbered) {
    if (waited == turns_.end()) noteWait(pool, user(), portsTurnEnd(pool, intf));
    return;
  }
  if (waited != turns_.end()) {
    waited->waits = false;
    --waitingTurns_;
    // The use has to be entered as a claimant too, or its next claim would be given a second turn.
    addClaimant(pool, acl, noQosMap);
    return;
  }
  noteClaim(pool, acl, noQosMap, user, intf);
}

// True when more uses wait ahead of the asker's turn than there are later claims still held plus
// `unreached`. With three uses waiting ahead, one later claim and one unreached, 3 > 2 makes the
// asker stand back; with two unreached, 3 > 3 does not.
bool WarmStartHolds::waitedBefore(const PoolOnFap& pool, const NumberWaiter& asker,
                                  const std::function<bool(const NumberWaiter&)>& stillWaits,
                                  const std::function<bool(const NumberWaiter&)>& stillHolds,
                                  size_t unreached) const {
  if (waitingTurns_ == 0) return false;
  // A cold start serves the asker in the turn of its port, whichever of the port's uses the
  // replay reached there first; a use's turn is that of its first port.
  const auto own = [&](const Turn& turn) {
    return turn.pool == pool && (turn.user.intf == asker.intf ||
                                 (turn.user.acl == asker.acl && turn.user.qosMap == asker.qosMap));
  };
  // An asker without a turn leaves this at the end: the whole list is then ahead of it, and no
  // claim counts as later.
  const auto ownTurn = std::ranges::find_if(turns_, own);
  // The ports of one use that wait share the number that it takes.
  std::vector<const NumberWaiter*> waiting;
  for (auto turn = turns_.begin(); turn != ownTurn; ++turn) {
    if (!turn->waits || !(turn->pool == pool) || !stillWaits(turn->user)) continue;
    const auto sameUse = [&](const NumberWaiter* one) {
      return one->acl == turn->user.acl && one->qosMap == turn->user.qosMap;
    };
    if (std::ranges::none_of(waiting, sameUse)) waiting.push_back(&turn->user);
  }
  if (waiting.empty()) return false;
  const auto claimedLater =
      ownTurn == turns_.end() ? 0 : std::count_if(ownTurn + 1, turns_.end(), [&](const Turn& turn) {
        return !turn.waits && turn.pool == pool && !own(turn) && stillHolds(turn.user);
      });
  return waiting.size() > static_cast<size_t>(claimedLater) + unreached;
}

// Drops the turns and claimants of pools for which notesTurns no longer holds, so the state that
// it reads, such as keptPools_ and replayed_, has to be updated before this call.
void WarmStartHolds::forgetTurns() {
  // Turns and claimants come in runs of one pool: each run asks once.
  std::optional<std::pair<PoolOnFap, bool>> last;
  const auto noted = [&](const PoolOnFap& pool) {
    if (!last || !(last->first == pool)) last.emplace(pool, notesTurns(pool));
    return last->second;
  };
  std::erase_if(turns_, [&](const Turn& turn) {
    if (noted(turn.pool)) return false;
    if (turn.waits) --waitingTurns_;
    return true;
  });
  const auto forgotten = [&](const Claimant& one) { return !noted(std::get<0>(one)); };
  std::erase_if(claimants_, forgotten);
  std::erase_if(earlyClaimants_, forgotten);
}

// `user` is a callable so that the waiter is built only when a turn is really added, which spares
// the copy of its keys on repeated claims.
template <class User>
void WarmStartHolds::noteClaim(const PoolOnFap& pool, const Kyt::AclKey& acl,
                               const AradAclQosKey& qosMap, const User& user, Wevin::IntfId port) {
  // Until a use waits, a claim is no use's later claimant: it is only remembered, so that the
  // use holds its turn once one waits, and the ports of one use come in a run.
  if (waitingTurns_ == 0) {
    // Neither less than the other means equal. Comparing with the last entry alone drops repeats
    // within a run, so A, A, B, A is stored as A, B, A; the set claimants_ takes care of the rest.
    const auto key = std::tie(pool, acl, qosMap);
    const bool again = !earlyClaimants_.empty() && !(earlyClaimants_.back() < key) &&
                       !(key < earlyClaimants_.back());
    if (!again) earlyClaimants_.emplace_back(pool, acl, qosMap);
    return;
  }
  // A use's turn is that of its first port.
  if (addClaimant(pool, acl, qosMap))
    turns_.insert(portsTurnEnd(pool, port), {pool, user(), false});
}

// True for a use's first claim in the pool. The early claims go in first; otherwise a use that had
// claimed before anybody waited would pass as new here and get a turn behind the waiters.
bool WarmStartHolds::addClaimant(const PoolOnFap& pool, const Kyt::AclKey& acl,
                                 const AradAclQosKey& qosMap) {
  for (Claimant& one : earlyClaimants_) claimants_.insert(std::move(one));
  earlyClaimants_.clear();
  const auto key = std::tie(pool, acl, qosMap);
  const auto at = claimants_.lower_bound(key);
  if (at != claimants_.end() && !(key < *at)) return false;
  claimants_.emplace_hint(at, pool, acl, qosMap);
  return true;
}

void WarmStartHolds::claimed(const PoolOnFap& pool, const NumberWaiter& user) {
  noteClaim(pool, user.acl, user.qosMap, [&user] { return user; }, {});
}

// Searches from the back, so the answer is the last claim by another use behind the waiter's turn.
// With turns 0: A waits, 1: B claimed, 2: C claimed, 3: A claimed, the answer for A is 2. Nothing
// is found when the waiter has no waiting turn.
std::optional<size_t> WarmStartHolds::laterTurn(const PoolOnFap& pool,
                                                const NumberWaiter& waiter) const {
  const auto waited = std::ranges::find_if(turns_, [&](const Turn& turn) {
    return turn.waits && turn.pool == pool && turn.user == waiter;
  });
  if (waited == turns_.end()) return std::nullopt;
  for (size_t later = turns_.size(); later > size_t(waited - turns_.begin()) + 1;) {
    const Turn& turn = turns_[--later];
    const bool own = turn.user.acl == waiter.acl && turn.user.qosMap == waiter.qosMap;
    if (!turn.waits && turn.pool == pool && !own) return later;
  }
  return std::nullopt;
}

bool WarmStartHolds::hasLaterClaimant(const PoolOnFap& pool, const NumberWaiter& waiter) const {
  return laterTurn(pool, waiter).has_value();
}

// Takes the claimant's turn out of the order. The use stays in claimants_, so a further claim by
// it adds no turn.
std::optional<NumberWaiter> WarmStartHolds::laterClaimant(const PoolOnFap& pool,
                                                          const NumberWaiter& waiter) {
  const std::optional<size_t> later = laterTurn(pool, waiter);
  if (!later) return std::nullopt;
  const NumberWaiter user = turns_[*later].user;
  turns_.erase(turns_.begin() + static_cast<std::ptrdiff_t>(*later));
  return user;
}

// Unlike laterClaimant, this leaves the turn in its place and marks it as waiting, so the use
// stands behind `waiter` in the order.
std::optional<NumberWaiter> WarmStartHolds::laterClaimantThatWaits(const PoolOnFap& pool,
                                                                   const NumberWaiter& waiter) {
  const std::optional<size_t> later = laterTurn(pool, waiter);
  if (!later) return std::nullopt;
  Turn& turn = turns_[*later];
  turn.waits = true;
  ++waitingTurns_;
  return turn.user;
}

bool WarmStartHolds::waitsForCopies(const PoolOnFap& pool, const NumberWaiter& waiter) {
  if (aacd_.restoreCopiesVersion() == 0) return false;
  const std::pair<PoolOnFap, NumberWaiter> one{pool, waiter};
  if (std::ranges::find(afterCopies_, one) == afterCopies_.end()) afterCopies_.push_back(one);
  return true;
}

bool WarmStartHolds::awaitsCopies(const PoolOnFap& pool, const NumberWaiter& waiter) const {
  return std::ranges::find(afterCopies_, std::pair(pool, waiter)) != afterCopies_.end();
}

// Ports of one use wait together: where another port with the same ACL and QoS map is in the list,
// this one joins it. Without such a port the result is false and nothing is stored.
bool WarmStartHolds::joinsWaitForCopies(const PoolOnFap& pool, const NumberWaiter& waiter) {
  const auto beside = [&](const auto& one) {
    return one.first == pool && one.second.acl == waiter.acl &&
           one.second.qosMap == waiter.qosMap && one.second.intf != waiter.intf;
  };
  if (!std::ranges::any_of(afterCopies_, beside)) return false;
  const std::pair<PoolOnFap, NumberWaiter> one{pool, waiter};
  if (std::ranges::find(afterCopies_, one) == afterCopies_.end()) afterCopies_.push_back(one);
  TRACE(5, " ", waiter.intf, " waits beside another port for a number of ", pool.kind, " on fap ",
        pool.fapId);
  return true;
}

void WarmStartHolds::restoreCopiesDone() {
  // The list is emptied before it is walked, since an asker may wait again and append to it. Such
  // a waiter stays for a later round instead of being asked in this loop.
  for (const auto& [pool, waiter] : std::exchange(afterCopies_, {})) {
    if (const auto asker = askers_.find(pool.kind.feature); asker != askers_.end()) {
      asker->second(pool, waiter);
    }
  }
  forgetTurns();
}

void WarmStartHolds::restoreEnded() {
  askAgain([](const PoolOnFap& pool) { return heldByTheRestore(pool); });
}

bool WarmStartHolds::keepsFor(const PoolOnFap& pool, U16 number, const NumberHolder& holder) const {
  const auto kept = kept_.find(pool);
  if (kept == kept_.end()) return false;
  const auto holders = kept->second.find(number);
  return holders != kept->second.end() && holders->second.contains(holder);
}

// An empty `stillToCome` gives back the numbers of each pool. Otherwise the pools that it names
// stay kept, and their waiters are not asked yet.
void WarmStartHolds::returnKept(const std::function<bool(const PoolOnFap&)>& stillToCome) {
  giveBack([&](const PoolOnFap& pool) { return !stillToCome || !stillToCome(pool); });
  // Set before askAgain, which passes over the waiters of waitForReplay until then.
  replayed_ = true;
  askAgain([this](const PoolOnFap& pool) { return !withdrawingIn(pool) && !keepsIn(pool); });
  // Those who wait for copies still need the order; restoreCopiesDone forgets the turns after
  // asking them.
  if (afterCopies_.empty()) forgetTurns();
}

void WarmStartHolds::returnKeptOn(FapId fapId) {
  // With nothing kept on the FAP there is nothing to free, so nobody is asked. replayed_ is left
  // as it is: the waiters of waitForReplay go on waiting if the replay is not over.
  if (std::ranges::none_of(kept_, [&](const auto& kept) { return kept.first.fapId == fapId; })) {
    return;
  }
  giveBack([&](const PoolOnFap& pool) { return pool.fapId == fapId; });
  askAgain([this](const PoolOnFap& pool) { return !withdrawingIn(pool) && !keepsIn(pool); });
  if (afterCopies_.empty()) forgetTurns();
}

// A withheld number returns to its pool at once unless it is a QoS policy id that an interface
// still applies. Such an id moves to withdrawing_ together with the pool object, and
// withdrawalsAnswered frees it later.
void WarmStartHolds::giveBack(const std::function<bool(const PoolOnFap&)>& which) {
  for (auto kept = kept_.begin(); kept != kept_.end();) {
    const auto& [pool, numbers] = *kept;
    if (!which(pool)) {
      ++kept;
      continue;
    }
    const auto withheld = withheld_.find(pool);
    // Numbers that were not withheld are still in the pool, and those of a replaced pool belong to
    // the old object. In both cases there is nothing to free in the present pool, so they are
    // merely forgotten.
    const bool current = withheld != withheld_.end() && withheld->second == poolOf(pool);
    for (const auto& [number, holders] : numbers) {
      TRACE(5, " number ", number, " of ", pool.kind, " on fap ", pool.fapId,
            " is claimed by nobody");
      if (!current) continue;
      if (stillApplied(pool, number, holders)) {
        Withdrawing& withdrawing = withdrawing_[pool];
        withdrawing.ids = withheld->second;
        withdrawing.numbers.emplace(number, holders);
        continue;
      }
      withheld->second->deallocateNum(number);
    }
    kept = kept_.erase(kept);
  }
  std::erase_if(withheld_, [&](const auto& withheld) { return which(withheld.first); });
  // The order of the replay still serves the waiters of the pools whose ids are on their way back,
  // and of those whose numbers are still kept.
  std::erase_if(keptPools_,
                [&](const PoolOnFap& pool) { return which(pool) && !withdrawing_.contains(pool); });
}

void WarmStartHolds::withdrawalsAnswered() {
  // Every answer of the tunnel agent comes here; ids are on their way back only after a warm start.
  if (withdrawing_.empty()) return;
  bool returned = false;
  for (auto one = withdrawing_.begin(); one != withdrawing_.end();) {
    auto& [pool, withdrawing] = *one;
    // Numbers of a replaced pool do not wait for an answer: they leave the list without being
    // freed in the old object.
    const bool current = withdrawing.ids == poolOf(pool);
    std::erase_if(withdrawing.numbers, [&](const auto& number) {
      if (current && stillApplied(pool, number.first, number.second)) return false;
      TRACE(5, " number ", number.first, " of ", pool.kind, " on fap ", pool.fapId,
            " is withdrawn");
      if (current) withdrawing.ids->deallocateNum(number.first);
      return true;
    });
    if (!withdrawing.numbers.empty()) {
      ++one;
      continue;
    }
    // This comes before the erase from withdrawing_, since `pool` refers to the key stored there.
    keptPools_.erase(pool);
    one = withdrawing_.erase(one);
    returned = true;
  }
  if (!returned) return;
  askAgain([this](const PoolOnFap& pool) { return !withdrawingIn(pool); });
  if (afterCopies_.empty()) forgetTurns();
}

// Holds for a QoS policy id while one of the interfaces that held it still has that number applied
// on the FAP. Other pools, and holders that are not interfaces, do not delay the return.
bool WarmStartHolds::stillApplied(const PoolOnFap& pool, U16 number,
                                  const std::set<NumberHolder>& holders) const {
  if (!pool.policyIds || pool.kind.feature != featureQos) return false;
  return std::ranges::any_of(holders, [&](const NumberHolder& holder) {
    const auto* intf = std::get_if<Wevin::IntfId>(&holder);
    return intf && aacd_.appliedQosPolicyId(*intf, pool.fapId) == number;
  });
}

bool WarmStartHolds::withdrawingIn(const PoolOnFap& pool) const {
  return std::ranges::any_of(
      withdrawing_, [&](const auto& withdrawing) { return shareNumbers(withdrawing.first, pool); });
}

// Moves the waiters out first and calls the askers afterwards, since an asker may lead back to
// wait and change waiters_ during the walk. A waiter that still gets no number has to be entered
// again.
void WarmStartHolds::askAgain(const std::function<bool(const PoolOnFap&)>& returned) {
  std::vector<std::pair<PoolOnFap, NumberWaiter>> asked;
  const auto awaitsReplay = [&](const auto& one) {
    return !replayed_ && std::ranges::find(replayWaiters_, one) != replayWaiters_.end();
  };
  std::erase_if(waiters_, [&](const auto& one) {
    if (!returned(one.first) || awaitsReplay(one)) return false;
    asked.push_back(one);
    return true;
  });
  if (replayed_) replayWaiters_.clear();
  // An interface that waited on several FAPs asks once: binding it again binds it on all of them.
  std::vector<std::pair<AclFeature, NumberWaiter>> intfsAsked;
  for (const auto& [pool, waiter] : asked) {
    // A waiter without an interface is asked for each of its pools, as no single binding would
    // cover them.
    if (waiter.intf) {
      const std::pair<AclFeature, NumberWaiter> intf{pool.kind.feature, waiter};
      if (std::ranges::find(intfsAsked, intf) != intfsAsked.end()) continue;
      intfsAsked.push_back(intf);
    }
    TRACE(5, " asking again for a number of ", pool.kind, " on fap ", pool.fapId, " for ",
          waiter.intf, " ", waiter.acl);
    const auto asker = askers_.find(pool.kind.feature);
    // Where a feature has no asker the waiter is dropped, as it has already left waiters_.
    if (asker != askers_.end()) asker->second(pool, waiter);
  }
}

}  // namespace Hardware::Vorn::AradAcl
