// A port that changes aggregates, at a warm start's replay or at an edit, goes on selecting the one
// that it has until the next one is written on its chip, and leaves it only then. The engine puts a
// port's filters on one after the other, and takes them all off and on again for a change of one,
// so the aggregates on the way are written beside, selected by no port, and freed.

#include <algorithm>

#include "common/AradAclCommonData.h"
#include "common/WarmStartHolds.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entrymgr/DbSm.h"
#include "mirroring/AradMirroringAclData.h"
#include "mirroring/MirroringHelper.h"
#include "shadow/restore/Records.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAclMirroring");

namespace Hardware::Vorn::AradAcl {

/// The engine takes all filters of a port off and puts them on again for any change of one, so the
/// port's entries stay until it is through: a later call in the same turn may want them back.
bool MirroringHelper::leave(IntfId intf, const AadPtr& aad) {
  const auto port = aad->boundPort(intf);
  if (!port || !port->allEntriesInstalled() || port->restoringFromHwShadow() ||
      aad->heldPort(intf) || aad->leavingPort(intf)) {
    return false;
  }
  TRACE(5, " ", intf, " still selects ", aad->key());
  aad->leavingPortIs(intf, true);
  aad->refCountDec();
  auto& selected = restoredPorts_[intf];
  if (std::ranges::find(selected, aad) == selected.end()) selected.push_back(aad);
  leftPorts_.insert(intf);
  settle_.schedule();
  return true;
}

void MirroringHelper::settleLeavingPorts() {
  const std::set<IntfId> left = std::exchange(leftPorts_, {});
  for (IntfId intf : left) {
    const auto found = restoredPorts_.find(intf);
    if (found == restoredPorts_.end()) continue;
    for (const AadPtr& aad : std::vector(found->second)) {
      if (!aad->leavingPort(intf) || aradAclMirroringData(aad->key()) != aad) continue;
      if (const AadPtr successor = heldSuccessor(intf, *aad)) {
        TRACE(5, " ", intf, " leaves ", aad->key(), " for ", successor->key());
        awaitHandover(intf, aad, successor);
        continue;
      }
      releaseLeavingPort(intf, aad);
    }
    pruneSelection(intf);
  }
  for (IntfId intf : left) handOver(intf);
  // Once the ports that left have let their numbers go.
  requestEntriesOnceSettled();
}

MirroringHelper::AadPtr MirroringHelper::numberLender(IntfId intf,
                                                      const AradMirroringAclData& aad) const {
  const FapId fapId = fapOf(intf);
  const auto found = restoredPorts_.find(intf);
  if (found == restoredPorts_.end()) return nullptr;
  for (const AadPtr& lender : found->second) {
    const auto fap = lender->fapInfo(fapId);
    const auto port = lender->boundPort(intf);
    // The old entries hide the new only in the same database, and only where nothing else
    // selects them.
    if (lender.ptr() == &aad || aradAclMirroringData(lender->key()) != lender || !port ||
        !(port->restoringFromHwShadow() || lender->leavingPort(intf)) ||
        lender->feature() != aad.feature() || lender->entryDb(fapId) != aad.entryDb(fapId) ||
        !fap || fap->intfInfos() != 1 || !fap->aclNum() || fap->state() != entriesInstalled ||
        fap->retiringReq() || fap->retiringRep()) {
      continue;
    }
    return lender;
  }
  return nullptr;
}

bool MirroringHelper::borrowNumber(IntfId intf, const AadPtr& aad) {
  const FapId fapId = fapOf(intf);
  const AadPtr lender = numberLender(intf, *aad);
  if (!lender) return false;
  const auto place = lender->lastPlaceOfNumber(fapId);
  const auto manager = dbSm(aad->entryDb(fapId));
  if (!place || !manager || !manager->roomAfter(fapId, *place, aad->nofRules())) {
    TRACE(5, " ", aad->key(), " has no room after ", lender->key(), " on FAP ", fapId);
    return false;
  }
  const U16 number = lender->fapInfo(fapId)->aclNum();
  aad->borrowIs(fapId, number);
  const bool numbered = aad->allocFapInfo(fapId) == success;
  aad->borrowDel(fapId);
  if (!numbered) {
    ASSERT_SUCCESS(aad->delFapInfo(fapId));
    return false;
  }
  TRACE(5, " ", intf, " takes ", aad->key(), " under the number ", number, " of ", lender->key());
  aad->numberSharedWith(fapId, lender);
  lender->numberSharedWith(fapId, aad);
  aad->placeAfterOtherIs(fapId, *place);
  return true;
}

void MirroringHelper::requestEntriesOnceSettled() {
  std::vector<NumberWaiter> askAgain;
  for (const auto& [variant, aad] : std::exchange(entriesOnceSettled_, {})) {
    const bool asked = askedOnceSettled_.erase(variant) != 0;
    const IntfId intf = variant.intfId;
    const auto port = aradAclMirroringData(aad->key()) == aad ? aad->boundPort(intf) : nullptr;
    if (!port || port->req() || port->fap()->req() || !aad->nofRules()) continue;
    const FapId fapId = port->fap()->fapId();
    // Another port has come to one of the two meanwhile: under one number, it would select both.
    // The new aggregate takes a number of its own, which the engine's moves may have freed; so
    // does one that the engine was to pass the port through, which took none.
    const auto ownNumber = [&] {
      FapInfo& fap = *port->fap();
      return fap.aclNum() ? aad->renumber(fapId) : fap.setAclNum() == success;
    };
    if ((!port->fap()->aclNum() || aad->numberServesOthers(fapId, port->fapPortId())) &&
        !ownNumber() && !(releaseClaimedElsewhere(fapId, *aad) && ownNumber())) {
      TRACE(1, " ", intf, " finds no number of its own for ", aad->key(), " on FAP ", fapId);
      // The port's filters read failed, and the port lets go of what it left, which another port
      // may have now, and copies nothing till the engine puts them on again: at a warm start once
      // the restore gives back the numbers of what nobody claimed, else at once, and then the
      // engine is refused with the cause.
      if (port->fap()->aclNum()) aad->dropSharedNumber(fapId);
      port->stateIs(entriesAllocFailed);
      port->fap()->stateIs(entriesAllocFailed);
      handOver(intf);
      WarmStartHolds& holds = *aacd_->warmStartHolds();
      const PoolOnFap pool = aad->numberPool(fapId);
      const NumberWaiter waiter{.intf = intf, .acl = aad->key()};
      const auto isThisOne = [&](const PoolOnFap& in, const NumberWaiter& one) {
        return in == pool && one == waiter;
      };
      if (awaitNumber(intf, fapId, *aad)) {
        // Asked again once a number may be free.
      } else if (earlierUseWaits(intf, *aad)) {
        // The number that the port's move may have freed goes to the use that a cold start
        // serves first, whether or not this port was asked again already: the port is asked
        // again after it, and is not put on again ahead of it to read a refusal.
        holds.wait(pool, waiter);
        holds.numbersReturned();
      } else if (asked) {
        askAgain.push_back(waiter);
      } else if (!holds.waits(pool.kind.feature, isThisOne)) {
        refusedOnceSettled_.emplace(intf, aad->type());
        askAgain_.schedule();
      }
      srcAclStateVersionInc();
      continue;
    }
    noteTurn(intf, fapId, *aad);
    TRACE(5, " ", intf, " asks for the entries of ", aad->key());
    ASSERT_SUCCESS(aad->allocIntfEntries(aad->nofRules(), intf));
  }
  for (const NumberWaiter& waiter : askAgain) {
    const FapId fapId = fapOf(waiter.intf);
    if (const auto aad = aradAclMirroringData(waiter.acl)) {
      askForNumberAgain(aad->numberPool(fapId), waiter);
    }
  }
}

void MirroringHelper::askAgainForRefused() {
  for (const auto& place : std::exchange(refusedOnceSettled_, {})) {
    if (!askEngineAgain) continue;
    // This time the port's aggregate is refused at once if it finds no number.
    answeringNow_ = place;
    askEngineAgain(place.first, place.second);
    answeringNow_.reset();
  }
}

bool MirroringHelper::releaseClaimedElsewhere(FapId fapId, const AradMirroringAclData& aad) {
  const PoolOnFap pool = aad.numberPool(fapId);
  // A use that waits for a number came first, and has the next that comes back, as it would on a
  // cold start.
  if (aacd_->warmStartHolds()->waitsIn(pool)) return false;
  for (const auto& [intf, selected] : std::map(restoredPorts_)) {
    if (fapOf(intf) != fapId) continue;
    for (const AadPtr& restored : selected) {
      const auto fap = restored->fapInfo(fapId);
      const auto port = restored->boundPort(intf);
      if (restored.ptr() == &aad || aradAclMirroringData(restored->key()) != restored || !fap ||
          !port || !(port->restoringFromHwShadow() || restored->leavingPort(intf)) ||
          fap->intfInfos() != 1 || !fap->aclNum() || restored->numberShared(fapId) ||
          !shareNumbers(restored->numberPool(fapId), pool)) {
        continue;
      }
      // The port selects its next aggregate now, by that one's number.
      const AadPtr now = aradAclMirroringData(intfAclVariantToAclKey({intf, restored->type()}));
      const auto next = now && now != restored ? now->boundPort(intf) : nullptr;
      if (!next || now->heldPort(intf) || now->leavingPort(intf) ||
          next->fap()->state() != entriesInstalled) {
        continue;
      }
      TRACE(5, " ", intf, " has claimed ", now->key(), ", and ", restored->key(),
            " gives its number up");
      letGo(intf, restored);
      pruneSelection(intf);
      return true;
    }
  }
  return false;
}

void MirroringHelper::releaseLeavingPort(IntfId intf, const AadPtr& aad) {
  TRACE(5, " ", intf, " leaves ", aad->key());
  aad->leavingPortDel(intf);
  if (const auto port = aad->boundPort(intf)) releaseRestoredPort(*aad, *port);
  dropDataIfUnused(*aad);
  dropAggregateIfUnused(aad->key());
}

bool MirroringHelper::releaseLeavingNumber(FapId fapId, const AradMirroringAclData& aad) {
  const PoolOnFap pool = aad.numberPool(fapId);
  for (IntfId intf : leftPorts_) {
    if (fapOf(intf) != fapId) continue;
    const auto found = restoredPorts_.find(intf);
    if (found == restoredPorts_.end()) continue;
    for (const AadPtr& leaving : found->second) {
      const auto fap = leaving->fapInfo(fapId);
      // A number that the port's next aggregate took as well stays with it.
      if (leaving.ptr() == &aad || !leaving->leavingPort(intf) ||
          aradAclMirroringData(leaving->key()) != leaving || !fap || fap->intfInfos() != 1 ||
          leaving->numberShared(fapId) || !shareNumbers(leaving->numberPool(fapId), pool)) {
        continue;
      }
      TRACE(5, " ", intf, " leaves ", leaving->key(), " at once, for its number");
      const AadPtr keep = leaving;
      // The port selects the number until it goes over: it goes over now where its next aggregate
      // is written, and otherwise selects nothing until then, never what takes the number.
      if (const AadPtr successor = heldSuccessor(intf, *keep)) {
        successor->heldPortDel(intf);
        const auto next = successor->boundPort(intf);
        if (next && next->fap()->state() == entriesInstalled) next->fap()->selectOnPort(*next);
      }
      releaseLeavingPort(intf, keep);
      pruneSelection(intf);
      return true;
    }
  }
  return false;
}

void MirroringHelper::releaseLeavingPorts(const AradMirroringAclData& aad) {
  const AadPtr self(const_cast<AradMirroringAclData*>(&aad));
  std::vector<IntfId> leaving;
  for (const auto& [intf, yes] : aad.leavingPort()) leaving.push_back(intf);
  for (IntfId intf : leaving) releaseLeavingPort(intf, self);
}

MirroringHelper::AadPtr MirroringHelper::restoredSelection(IntfId intf,
                                                           const AradMirroringAclData& aad) const {
  const auto found = restoredPorts_.find(intf);
  if (found == restoredPorts_.end()) return nullptr;
  for (const AadPtr& restored : found->second) {
    const auto port = restored->boundPort(intf);
    if (restored.ptr() != &aad && port &&
        (port->restoringFromHwShadow() || restored->leavingPort(intf)) &&
        aradAclMirroringData(restored->key()) == restored &&
        shareKeyGenField(restored->portKeyGenVarType(), aad.portKeyGenVarType())) {
      return restored;
    }
  }
  return nullptr;
}

MirroringHelper::AadPtr MirroringHelper::heldSuccessor(IntfId intf,
                                                       const AradMirroringAclData& from) const {
  for (Acl::AclType type : {Acl::ip, Acl::ipv6, Acl::mac}) {
    const AadPtr to = aradAclMirroringData(intfAclVariantToAclKey({intf, type}));
    if (to && to.ptr() != &from && to->heldPort(intf) &&
        shareKeyGenField(to->portKeyGenVarType(), from.portKeyGenVarType())) {
      return to;
    }
  }
  return nullptr;
}

void MirroringHelper::awaitHandover(IntfId intf, const AadPtr& from, const AadPtr& to) {
  auto& handovers = handovers_[intf];
  const auto same = [&](const Handover& one) { return one.from == from && one.to == to; };
  if (std::ranges::none_of(handovers, same)) handovers.push_back({from, to});
}

void MirroringHelper::handOver(IntfId intf) {
  const auto found = handovers_.find(intf);
  if (found == handovers_.end()) return;
  for (const Handover& handover : found->second) {
    const AadPtr& to = handover.to;
    const auto port = to && aradAclMirroringData(to->key()) == to ? to->boundPort(intf) : nullptr;
    if (!port || !to->heldPort(intf)) continue;
    const EntriesState state = port->fap()->state();
    if (state != entriesInstalled && state != entriesAllocFailed) return;
    TRACE(5, " ", intf, " goes over to ", to->key());
    to->heldPortDel(intf);
    to->placeAfterOtherDel(port->fap()->fapId());
    if (state == entriesInstalled) port->fap()->selectOnPort(*port);
  }
  const std::vector<Handover> handovers = std::move(found->second);
  handovers_.erase(found);
  for (const Handover& handover : handovers) letGo(intf, handover.from);
  pruneSelection(intf);
}

void MirroringHelper::letGo(IntfId intf, const AadPtr& from) {
  if (!from || aradAclMirroringData(from->key()) != from) return;
  const auto old = from->boundPort(intf);
  if (from->leavingPortDel(intf)) {
    if (old) releaseRestoredPort(*from, *old);
  } else {
    if (!old || !old->restoringFromHwShadow()) return;
    TRACE(0, "   Removing ", intf, " from ", from->key());
    restoreRuleCount(*from);
    releaseRestoredPort(*from, *old);
  }
  if (from->nofFaps() != 0 || from->refCount() != 0) return;
  if (from->restoringFromHwShadow() && !from->replayed()) {
    TRACE(0, " Removing aad ", from->key());
    ASSERT_SUCCESS(from->freeEntries());
    aradAclMirroringDataDel(from->key());
    return;
  }
  // The replay claimed it for a port that then could not have it.
  dropDataIfUnused(*from);
  dropAggregateIfUnused(from->key());
}

bool MirroringHelper::returnsNumber(const PoolOnFap& pool) const {
  const auto leaves = [&](const AadPtr& aad, IntfId intf) {
    if (aad->leavingPort(intf)) return true;
    const auto found = handovers_.find(intf);
    return found != handovers_.end() &&
           std::ranges::any_of(found->second,
                               [&](const Handover& handover) { return handover.from == aad; });
  };
  for (const auto& [intf, selected] : restoredPorts_) {
    if (fapOf(intf) != pool.fapId) continue;
    for (const AadPtr& aad : selected) {
      const auto fap = aad->fapInfo(pool.fapId);
      if (!fap || !fap->aclNum() || aradAclMirroringData(aad->key()) != aad ||
          !shareNumbers(aad->numberPool(pool.fapId), pool) || aad->numberShared(pool.fapId)) {
        continue;
      }
      const bool allLeave = std::ranges::all_of(
          fap->intfInfo(), [&](const auto& port) { return leaves(aad, port.value->intf()); });
      if (allLeave) return true;
    }
  }
  return false;
}

void MirroringHelper::pruneSelections() {
  for (const auto& [intf, selected] : std::map(restoredPorts_)) pruneSelection(intf);
}

void MirroringHelper::pruneSelection(IntfId intf) {
  const auto found = restoredPorts_.find(intf);
  if (found == restoredPorts_.end()) return;
  std::erase_if(found->second, [&](const AadPtr& aad) {
    const auto port = aradAclMirroringData(aad->key()) == aad ? aad->boundPort(intf) : nullptr;
    return !port || !(port->restoringFromHwShadow() || aad->leavingPort(intf));
  });
  if (found->second.empty()) restoredPorts_.erase(found);
}

void MirroringHelper::handOverPorts(const FapInfo& fap) {
  if (handovers_.empty()) return;
  std::vector<IntfId> waiting;
  for (const auto& [fapPortId, port] : fap.intfInfo()) {
    if (handovers_.contains(port->intf())) waiting.push_back(port->intf());
  }
  for (IntfId intf : waiting) handOver(intf);
}

}  // namespace Hardware::Vorn::AradAcl
