// The entry manager's side towards the owners of entries.

#include <algorithm>

#include "agent/LogMessages.h"
#include "chip/cmdring/VornAclTcamIface.h"
#include "common/AradAclCommonData.h"
#include "entrymgr/DbSm.h"
#include "shadow/restore/RebuiltPlaces.h"
#include "trace/Trace.h"
#include "vorn/Status.h"
#include "vorn/TcamDbInfo.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAclEM");

using Mox::Hex;

namespace {

/// Forgets the request `id` in a record of the few requests that asked for something out of the
/// way: looked at for every request, and nearly always empty.
template <class Record>
void forget(Record& record, U32 id) {
  if (!record.empty()) record.erase(id);
}

}  // namespace

// Entry point for a request that was filed or deleted: one no longer found under its id counts as
// withdrawn. Requests are served one at a time for a fap, so one that arrives while another is in
// progress is just recorded as pending.
void DbSm::handleEntryRequest(U32 id) {
  // Held, because the owner may delete the request when it sees the reply.
  const Mox::Ptr<Request> reqp = entryReq_->request(id);
  // A request that waited for the kept banks is served, or withdrawn, from here on.
  for (auto awaiting = awaiting_.begin(); awaiting != awaiting_.end();) {
    awaiting->second.erase(id);
    // Continuing from the iterator that erase returns keeps the loop valid when a group is
    // dropped.
    awaiting = awaiting->second.empty() ? awaiting_.erase(awaiting) : std::next(awaiting);
  }
  for (auto waiting = afterWay_.begin(); waiting != afterWay_.end();) {
    waiting->second.erase(id);
    waiting = waiting->second.empty() ? afterWay_.erase(waiting) : std::next(waiting);
  }
  // Comes before the database check, because a deleted request can no longer tell its database;
  // withdrawRequest takes that from the reply.
  if (!reqp) return withdrawRequest(id);
  if (reqp->dbType() != dbType_) return;
  if (feature_ == featureNone) featureIs(reqp->feature());

  const auto info = fapReq(reqp->fapId());
  // Answered before anything is recorded, so there is no pending entry to clear.
  if (!info) return answer(*reqp, failure, nullptr);
  const bool busy = info->reqInProgress();
  if (busy) {
    TRACE(7, ": Request for ", dbType_, "FapId : ", reqp->fapId(), " already in progress 0x",
          Hex{id});
    ASSERT_AS("!fapReq( reqp->fapId() )->pendingReq( id )", !info->pendingReq(id));
  }
  info->pendingReqIs(id, true);
  // A withdrawal brings nothing but the id, and this map then leads back to the fap.
  requestIdToFapIs(id, reqp->fapId());
  if (!busy) serveRequest(*reqp, *info);
}

// Picks the way to allocate from what the request carries: entries to adopt, entries to restore, a
// place to lie after, an exact place, a place to lie beside, or none of these. An exact place that
// cannot be had falls through to the last two. A pending result leaves the request listed and the
// fap in progress, so that it can be served again once banks arrive.
void DbSm::serveRequest(const Request& request, FapReqInfo& info) {
  TRACE(5, ": ", dbType_, ": ", request.fapId());
  TRACE(5, "  Entry Create: ", dbType_, " id: 0x", Hex{request.id()},
        ", fapName: ", aacd_->hwVornStatus()->fapName(request.fapId()),
        ", noe: ", request.nofEntries());
  info.start(request.id());
  // The request is being served again, so its wait for a bank apart is over.
  forget(apartInFlight_, request.id());
  const auto entries = Mox::make<Entries>();
  const auto after = entryReq_->placeAfter(request.id());
  const auto at = entryReq_->placeAt(request.id());
  const auto beside = entryReq_->placeBeside(request.id());
  const VornAclStatus status =
      request.entries() && entryReq_->adopts(request.id()) ? adoptEntries(request, *entries)
      : request.entries()                                  ? restoreAllocEntries(request, *entries)
      : after ? allocAfterOrInFreeBank(request, *after, *entries)
      : at && allocEntriesAt(request.fapId(), request.nofEntries(), *at, *entries) == success
          ? success
      : beside ? allocBeside(request, *beside, *entries)
               : allocEntries(request.fapId(), request.nofEntries(), *entries);
  TRACE(5, "  Entry create status ", status);
  if (status == pending) return;
  // These marks must survive a pending result, since they stop the request from asking for banks
  // without end. They go once the outcome is final.
  forget(askedApart_, request.id());
  forget(askedFreeBank_, request.id());

  // No grant is coming, and the owner may file its next request from inside the reply.
  info.pendingReqDel(request.id());
  info.finish();
  answer(request, status, status == success ? entries : nullptr);
}

void DbSm::answer(const Request& request, VornAclStatus status, const Mox::Ptr<Entries>& entries) {
  const Request* reqp = &request;
  const auto repp = entryRep_->reply(request.id());
  // A success for a request that already has a reply updates that reply in place, and the asserts
  // hold it to the same database, fap and size. Other outcomes go through replyIs.
  if (repp && status == success) {
    ASSERT(repp->dbType() == reqp->dbType());
    ASSERT(repp->fapId() == reqp->fapId());
    ASSERT(repp->nofEntries() == reqp->nofEntries());
    // The entries are set before the status, so that whoever reacts to the success finds them
    // there.
    repp->entriesIs(entries);
    repp->statusIs(success);
    return;
  }
  entryRep_->replyIs(request.id(), request.dbType(), request.fapId(), request.fapPortId(),
                     request.nofEntries(), status, entries);
}

// Clears what was noted under the id and gives back the entries of its reply, if it had one. Runs
// for an id whose request is already gone, so nothing here may look the request up.
void DbSm::withdrawRequest(U32 id) {
  forget(askedApart_, id);
  forget(askedFreeBank_, id);
  forget(apartInFlight_, id);
  entryReq_->placeAfterDel(id);
  entryReq_->placeBeforeTooDel(id);
  entryReq_->leadsDel(id);
  entryReq_->placeAtDel(id);
  entryReq_->placeBesideDel(id);
  entryReq_->adoptsDel(id);
  const FapId fapId = requestIdToFapDel(id);
  if (const auto info = fapReq(fapId)) {
    info->pendingReqDel(id);
    if (info->pendingReq().empty()) info->reqToFreeBankPendingIs(true);
  }

  const auto reply = entryRep_->reply(id);
  // Without a reply there are no entries to release, but a record may be left that has no banks.
  if (!reply) return freeUnusedFaps();
  // The reply belongs to another database, whose own manager releases it.
  if (reply->dbType() != dbType_) return;
  TRACE(5, ": ", dbType_);
  TRACE(5, "  Entry delete: 0x", Hex{id}, " dbtype: ", reply->dbType(), " FapId: ", fapId);
  // The entries are reached through the reply, so they are released before it is deleted.
  freeEntries(reply->fapId(), reply->entries());
  entryRep_->replyDel(id);
}

// Allocates anywhere on the fap. Banks that the database holds but the record does not list yet
// are used up first, and more are requested after that.
VornAclStatus DbSm::allocEntries(FapId fapId, U16 nofEntries, Entries& entries) {
  const auto dbInfo = aacd_->getDbInfo(dbType_, fapId);
  if (!dbInfo) {
    Mox::log(VORNACL_DB_NOT_SUPPORTED, Mox::valueToStrep(dbType_));
    return failure;
  }

  if (fap(fapId)) {
    TRACE(5, "  Fap exists for FapId: ", fapId);
  } else if (heldBanks(fapId)->empty()) {
    // With no record and no held bank there is nothing to build a record on; it is created when
    // the request is served again with banks.
    return requestBanks(fapId, dbInfo->external());
  } else {
    TRACE(5, "  Creating fap:", fapId, " dbType:", dbType_);
  }
  const auto record = fapIs(fapId);

  if (record->nofFreeEntries() < nofEntries) {
    TRACE(5, "  1. noe/fap-noe = ", nofEntries, "/", record->nofFreeEntries());
  }
  // Takes in one held bank, or pair, per pass. For 3000 entries with 500 free and banks of 2048,
  // the first pass gives 2548 and the second 4596, which is enough.
  while (record->nofFreeEntries() < nofEntries) {
    const U8 bank = findBankNotUsedByFap(fapId);
    if (bank == VornAclBankMap::invalidBank) {
      // Banks added so far stay in the record while the request waits.
      const VornAclStatus status = requestBanks(fapId, dbInfo->external());
      TRACE(5, "  2. noe/fap-noe = ", nofEntries, "/", record->nofFreeEntries());
      return status;
    }
    record->addFreeBank(bank, banksNeeded(fapId));
  }
  TRACE(5, "  3. noe/fap-noe = ", nofEntries, "/", record->nofFreeEntries());
  return record->allocEntriesFromFap(nofEntries, entries);
}

// Allocates behind `place` from banks the database already holds, and does not request others. If
// there is too little room there and `orFrom` is given, it tries again from that earlier place.
VornAclStatus DbSm::allocEntriesAfter(FapId fapId, U16 nofEntries, U32 place,
                                      std::optional<U32> orFrom, Entries& entries) {
  if (!aacd_->getDbInfo(dbType_, fapId)) return failure;
  // After a warm start the banks are held before any entry of them is taken.
  auto record = fap(fapId);
  if (!record && heldBanks(fapId)->empty()) return failure;
  if (!record) record = fapIs(fapId);
  const Fap::Taken restored = heldByRestore(fapId);
  while (record->freeEntriesAfter(place, restored) < nofEntries) {
    const U8 bank = findBankNotUsedByFap(fapId);
    // Leaves the loop instead of failing, because the fallback from `orFrom` may still find room.
    if (bank == VornAclBankMap::invalidBank) break;
    record->addFreeBank(bank, banksNeeded(fapId));
  }
  if (record->freeEntriesAfter(place, restored) >= nofEntries) {
    return record->allocEntriesAfter(nofEntries, place, entries, restored);
  }
  if (!orFrom) return failure;
  TRACE(5, "  no room after 0x", Hex{place}, " on fap ", fapId, ": from 0x", Hex{*orFrom});
  return record->allocEntriesFrom(nofEntries, *orFrom, entries, restored);
}

VornAclStatus DbSm::allocAfterOrInFreeBank(const Request& request, U32 place, Entries& entries) {
  const FapId fapId = request.fapId();
  if (!entryReq_->placeBeforeToo(request.id())) {
    return allocEntriesAfter(fapId, request.nofEntries(), place, std::nullopt, entries);
  }
  const VornAclStatus status =
      allocEntriesAfter(fapId, request.nofEntries(), place, firstAfterLeading(fapId), entries);
  // A unit that may lie anywhere takes banks that nobody holds where the database's own lack
  // room: each grant serves the request again from what the database then holds, and it asks
  // again only while the grants bring banks.
  const auto dbInfo = aacd_->getDbInfo(dbType_, fapId);
  if (status == success || !fap(fapId) || !dbInfo) return status;
  const size_t held = heldBanks(fapId)->banks().size();
  // The map keeps the number of banks held at the last request. Asked first with 2 banks, a
  // request served again with 3 may ask once more; served again with still 3, it gets the failure
  // back. This ends the cycle when grants bring nothing new.
  const auto [asked, first] = askedFreeBank_.try_emplace(request.id(), held);
  if (!first && asked->second >= held) return status;
  asked->second = held;
  TRACE(5, "  asks for a bank beside the old entries on fap ", fapId);
  return requestBanks(fapId, dbInfo->external());
}

// Gives a test for places still held by restored entries, or an empty function when none are left
// on this fap. Callers check for the empty one before they call it. The lambda keeps its own copy
// of the pointer, so it does not depend on the local reference.
Fap::Taken DbSm::heldByRestore(FapId fapId) const {
  const auto& places = aacd_->rebuiltPlaces();
  if (!places || !places->lastLeft(fapId, dbType_)) return {};
  return [places, fapId, db = dbType_](U32 place) { return places->heldAt(fapId, db, place); };
}

// Finds the first place behind the entries of the leading requests that are already answered for
// this fap and database. A place is the bank in the upper bits and the offset in the lower 16: a
// last block in bank 2 that ends at 100 gives 0x20064. With no such entries the result is 0, the
// very beginning.
U32 DbSm::firstAfterLeading(FapId fapId) const {
  U32 from = 0;
  for (U32 id : entryReq_->leads()) {
    const auto reply = entryRep_->reply(id);
    if (!reply || reply->fapId() != fapId || reply->dbType() != dbType_ || !reply->entries() ||
        !reply->entries()->entrys()) {
      continue;
    }
    const EntryBlock& last = *reply->entries()->entry().last()->value;
    from = std::max(from, U32{last.bankNo()} << 16 | last.endOffset());
  }
  return from;
}

// Tries the room behind `place` first, then room apart from the restored entries, and takes any
// room as the last resort.
VornAclStatus DbSm::allocBeside(const Request& request, U32 place, Entries& entries) {
  const FapId fapId = request.fapId();
  const U16 nofEntries = request.nofEntries();
  if (allocEntriesAfter(fapId, nofEntries, place, std::nullopt, entries) == success) {
    return success;
  }
  const auto& places = aacd_->rebuiltPlaces();
  const bool rebuilt = request.feature() == featurePbr || request.feature() == featureTapAgg;
  if (!rebuilt || !places || !places->lastLeft(fapId, dbType_)) {
    return allocEntries(fapId, nofEntries, entries);
  }
  // A unit written over the restored entries while the chips still read them would be met half
  // old and half new. Apart from them its actions go ahead of its keys, and a packet meets either
  // the restored entries or the new ones. A bank is asked for once, for that alone.
  if (allocEntriesApart(fapId, nofEntries, entries) == success) return success;
  // The insertion succeeds once per request. When it is served again and still finds no room
  // apart, it goes on to the ordinary allocation instead of waiting again.
  if (askedApart_.insert(request.id()).second) {
    const auto dbInfo = aacd_->getDbInfo(dbType_, fapId);
    if (dbInfo && requestBanks(fapId, dbInfo->external()) == pending) {
      TRACE(5, "  asks for a bank to lie apart from the restored entries on fap ", fapId);
      apartInFlight_.insert(request.id());
      return pending;
    }
  }
  return allocEntries(fapId, nofEntries, entries);
}

// Adds held banks until the entries fit clear of the restored ones. With nothing restored it fails
// at once, without taking in a bank, and the caller allocates in the ordinary way.
VornAclStatus DbSm::allocEntriesApart(FapId fapId, U16 nofEntries, Entries& entries) {
  const auto record = fap(fapId);
  if (!record) return failure;
  const Fap::Taken taken = heldByRestore(fapId);
  if (!taken) return failure;
  while (record->allocEntriesApart(nofEntries, taken, entries) != success) {
    const U8 bank = findBankNotUsedByFap(fapId);
    if (bank == VornAclBankMap::invalidBank) return failure;
    record->addFreeBank(bank, banksNeeded(fapId));
  }
  return success;
}

VornAclStatus DbSm::allocEntriesAt(FapId fapId, U16 nofEntries, U32 place, Entries& entries) {
  if (!aacd_->getDbInfo(dbType_, fapId)) return failure;
  // The place 0x30010 means bank 3, offset 16.
  const U8 bank = static_cast<U8>(place >> 16);
  auto record = fap(fapId);
  const bool listed = record && record->perUnitAllocation()->bankInUse(bank);
  // The bank must be in the record or at least held by the database. Nothing is requested here;
  // serveRequest falls back to another way.
  if (!listed && !heldBanks(fapId)->bankInUse(bank)) return failure;
  if (!record) record = fapIs(fapId);
  if (!listed) record->addFreeBank(bank, banksNeeded(fapId));
  return record->allocEntriesAt(nofEntries, place, entries);
}

// Foretells whether allocEntriesAfter would find room, without changing the record. Held banks
// that are not listed yet count as if they had been added. While the fap is busy the answer is no.
bool DbSm::roomAfter(FapId fapId, U32 place, U32 nofEntries, bool beforeToo) const {
  const auto info = fapReq(fapId);
  const auto record = fap(fapId);
  if (!info || info->reqInProgress() || !record || !aacd_->getDbInfo(dbType_, fapId)) return false;
  const U32 pairs = banksNeeded(fapId);
  // What the chips may still find restored is no room: it is served apart from it.
  const Fap::Taken restored = heldByRestore(fapId);
  const auto roomFrom = [&](U32 from) {
    U32 room = record->freeEntriesFrom(from, restored);
    for (U8 bank : heldBanks(fapId)->banks()) {
      // Listed banks are already in the count of the record, and a bank that starts before `from`
      // does not lie wholly behind it.
      if (record->perUnitAllocation()->bankInUse(bank) || U32{bank} << 16 < from) continue;
      // A pair counts once, through its even bank.
      if (pairs > 1 && bank % 2 != 0) continue;
      room += record->allocSize(bank);
      if (!restored) continue;
      for (U32 offset = 0; offset < record->allocSize(bank); ++offset) {
        if (restored(U32{bank} << 16 | offset)) --room;
      }
    }
    return room;
  };
  // Counting starts one past `place`, as the new entries must lie behind it.
  if (roomFrom(place + 1) >= nofEntries) return true;
  return beforeToo && roomFrom(firstAfterLeading(fapId)) >= nofEntries;
}

// Answers yes where nothing can be told yet, as while a request is in progress; roomWithFreeBanks
// answers no in that case. `freed` is room the caller expects to gain.
bool DbSm::roomInPlace(FapId fapId, U32 freed, U32 nofEntries, bool asBanksStand) const {
  const auto info = fapReq(fapId);
  if ((info && info->reqInProgress()) || (awaitsKeptBanks() && !asBanksStand) ||
      !aacd_->getDbInfo(dbType_, fapId)) {
    return true;
  }
  return roomCounted(fapId, freed) >= nofEntries;
}

bool DbSm::roomWithFreeBanks(FapId fapId, U32 nofEntries, U32 own) const {
  const auto info = fapReq(fapId);
  if ((info && info->reqInProgress()) || !aacd_->getDbInfo(dbType_, fapId)) return false;
  return roomCounted(fapId, 0, own) >= nofEntries;
}

U32 DbSm::roomCounted(FapId fapId, U32 freed, U32 own) const {
  const U32 step = banksNeeded(fapId) > 1 ? 2 : 1;
  return roomInHeldBanks(fapId, freed, step) + roomInFreeBanks(fapId, own, step);
}

// Adds up the expected gain, the free entries of the record and the held banks not listed in it.
// With 100 freed, 500 free and one such bank of 2048 the room is 2648. With a step of 2, odd banks
// are passed over as the second half of a pair.
U32 DbSm::roomInHeldBanks(FapId fapId, U32 freed, U32 step) const {
  const auto record = fap(fapId);
  U32 room = freed + (record ? record->nofFreeEntries() : 0);
  for (U8 bank : heldBanks(fapId)->banks()) {
    if ((record && record->perUnitAllocation()->bankInUse(bank)) || bank % step != 0) continue;
    room += VornAclTcamIface::tcamIface()->getBankSize(fapId, bank);
  }
  return room;
}

// Counts the room in banks that are neither granted nor claimed. `taken` has one bit per bank and
// gathers the grants of all databases, both for this fap and for all faps.
U32 DbSm::roomInFreeBanks(FapId fapId, U32 own, U32 step) const {
  U32 taken = 0;
  for (const auto& [key, grant] : tcamGrantStatus_->grant()) {
    if (key.fapId == fapId || key.fapId == FapId::allFaps) taken |= grant.allocation;
  }
  // The claims go where the allocator would put them: pairs into the lowest aligned pairs, then
  // single banks into the lowest that are left.
  const bool claimed = freeBankClaims_ && !entryReq_->placeBeforeToos().empty();
  std::vector<U32> claims = claimed ? freeBankClaims_(fapId, own) : std::vector<U32>{};
  // Largest first, since a single bank placed early could break up an aligned pair.
  std::ranges::sort(claims, std::greater{});
  for (U32 claim : claims) {
    for (U8 bank = 0; bank + claim <= AradTcam::Constants::numLargeTcamBanks; bank += claim) {
      // A claim of 2 at bank 4 covers the bits 0x30. With bank 1 taken, claims of 2 and 1 go to
      // banks 2 and 3 and to bank 0. A claim that fits nowhere takes nothing.
      const U32 unit = ((1u << claim) - 1) << bank;
      if ((taken & unit) != 0) continue;
      taken |= unit;
      break;
    }
  }
  U32 room = 0;
  for (U8 bank = 0; bank < AradTcam::Constants::numLargeTcamBanks; bank += step) {
    const U32 unit = ((1u << step) - 1) << bank;
    if ((taken & unit) == 0) room += VornAclTcamIface::tcamIface()->getBankSize(fapId, bank);
  }
  return room;
}

// Appends one claim for each unit of banks that the unanswered requests of this database still
// need on the fap. The caller's own request, `own`, is left out so that it does not compete with
// itself.
void DbSm::freeBanksClaimedOn(FapId fapId, U32 own, std::vector<U32>& units) const {
  U32 wanted = 0;
  for (U32 id : entryReq_->placeBeforeToos()) {
    const auto request = entryReq_->request(id);
    if (id == own || !request || request->dbType() != dbType_ || request->fapId() != fapId ||
        entryRep_->reply(id)) {
      continue;
    }
    wanted += request->nofEntries();
  }
  if (wanted == 0) return;
  const U32 unit = internalBanksAskedOn(fapId);
  if (unit == 0) return;
  const U32 room = roomInHeldBanks(fapId, 0, unit);
  if (wanted <= room) return;
  const U32 bankSize = VornAclTcamIface::tcamIface()->getBankSize(fapId, 0);
  if (bankSize == 0) return;
  // Rounds up: 5000 wanted with room for 1000 and banks of 2048 leaves 4000 uncovered, which makes
  // two claims.
  units.insert(units.end(), (wanted - room + bankSize - 1) / bankSize, unit);
}

// A record for the fap must exist if any bank is held, because it is dereferenced without a check.
U8 DbSm::findBankNotUsedByFap(FapId fapId) const {
  for (U8 bank : heldBanks(fapId)->banks()) {
    if (!fap(fapId)->perUnitAllocation()->bankInUse(bank)) return bank;
  }
  return VornAclBankMap::invalidBank;
}

void DbSm::freeEntries(FapId fapId, const Mox::Ptr<Entries>& entries) {
  TRACE(5, "");
  const auto record = fap(fapId);
  if (!record) {
    TRACE(0, "  Received request for non existent fap ", fapId);
    return;
  }
  if (!entries) {
    TRACE(0, "  Received request to release non existent entries");
    return;
  }
  // Release comes before coalesce, so that the freed blocks can be merged with their free
  // neighbours.
  record->release(*entries);
  record->coalesce(banksNeeded(fapId));
  freeUnusedFaps();
  // The clock is set only when it is not already running, so that further releases do not keep
  // putting off its time.
  if (clock_.timeMin() == Mox::endOfTime) clock_.timeMinIs(Mox::now() + bankReturnDelay_);
}

void DbSm::freeUnusedFaps() {
  for (const auto& [fapId, faptmp] : fap()) {
    if (!faptmp->perUnitAllocation()->empty()) continue;
    // Dumps the lists before the asserts stop the program, so that the trace shows which blocks
    // were left without a bank.
    if (faptmp->allocLists() || faptmp->freeLists()) printInfo(false, 0);
    ASSERT(faptmp->allocLists() == 0);
    ASSERT(faptmp->freeLists() == 0);
    fapDel(fapId);
  }
}

// Takes over blocks whose places are already fixed, so no search is made. A new bank is first
// counted as wholly free and each block is then subtracted: a bank of 2048 with blocks of 100 and
// 300 ends at 1648. The free blocks themselves are listed later by restoreFreeEntries.
VornAclStatus DbSm::restoreAllocEntries(const Request& request, Entries& entries) {
  TRACE(5, "( ", dbType_, " )");
  TRACE(5, "   restoring entries. req id:", Hex{request.id()}, " FapId: ", request.fapId(),
        " noe:", Hex{request.nofEntries()});
  const auto fap = fapIs(request.fapId());
  ASSERT_AS("req && req->entries() && req->entries()->entrys()", request.entries()->entrys());
  for (const auto& [key, entryBlock] : request.entries()->entry()) {
    TRACE(5, "   bank ", entryBlock->bankNo(), " offset ", entryBlock->offset());
    entries.extendBy(entryBlock);
    if (!fap->perUnitAllocation()->bankInUse(entryBlock->bankNo())) {
      restoreBank(*fap, entryBlock->bankNo());
    }
    ASSERT(fap->nofFreeEntries() >= entryBlock->nofEntries());
    fap->allocListIs(entryBlock);
    fap->nofFreeEntriesDec(entryBlock->nofEntries());
  }
  return success;
}

// The record must already exist, as adoption brings in no banks. The reply's entries refer to the
// same blocks as the request's.
VornAclStatus DbSm::adoptEntries(const Request& request, Entries& entries) {
  TRACE(5, "   adopting entries. req id:", Hex{request.id()}, " FapId: ", request.fapId());
  const auto record = fap(request.fapId());
  if (!record) return failure;
  record->adopt(*request.entries());
  for (const auto& [key, block] : request.entries()->entry()) entries.extendBy(block);
  return success;
}

/// Counts the bank as free, but lists no block until all of its allocated ones are known.
void DbSm::restoreBank(Fap& record, U8 bank) {
  const auto held = heldBanks(record.fapId());
  ASSERT_AS("dbBanks()->perFapBankMap( req->fapId() )->bankInUse( entryBlock->bankNo() )",
            held->bankInUse(bank));
  record.perUnitAllocation()->addBankByNo(bank);
  if (banksNeeded(record.fapId()) > 1) {
    ASSERT_AS("dbBanks()->perFapBankMap( req->fapId() )->bankInUse( entryBlock->bankNo() + 1 )",
              held->bankInUse(bank + 1));
    record.perUnitAllocation()->addBankByNo(bank + 1);
  }
  // For a pair this adds the size of one bank, the same measure that allocation compares with the
  // entries asked for.
  record.nofFreeEntriesInc(record.allocSize(bank));
}

// Must run after all allocated blocks are restored, because a block still missing would be taken
// for free space. Idle banks are returned last, once the lists are complete.
VornAclStatus DbSm::restoreFreeEntries() {
  TRACE(5, "( ", dbType_, " )");
  for (const auto& [fapId, record] : fap()) record->restoreFreeList();
  returnIdleBanks();
  return success;
}

}  // namespace Hardware::Vorn::AradAcl
