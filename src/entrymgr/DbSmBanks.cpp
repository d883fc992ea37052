// The entry manager's side towards the chip-level bank allocator.

#include <cstdlib>

#include "common/AradAclCommonData.h"
#include "common/Environment.h"
#include "entrymgr/DbSm.h"
#include "shadow/HwShadow.h"
#include "trace/Trace.h"
#include "vorn/SharedHwShadow.h"
#include "vorn/TcamDbInfo.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAclEM");

using AradTcam::TcamGrant;
using AradTcam::TcamRequest;
using Mox::Hex;

/// Asks for exactly what the database holds, under the present `requestId`.
TcamRequest DbSm::requestForHeldBanks(FapId fapId) const {
  const auto held = heldBanks(fapId);
  return {.fapId = fapId,
          .db = dbType_,
          .requestId = requestId_,
          .bankMap = held->intBankMap(),
          .numBanks = held->intBankCount(),
          .kbpBankMap = held->extBankMap(),
          .numKbpTcamBanks = held->extBankCount(),
          .tcamKeyVersion = aacd_->hwVornStatus()->tcamKeyVersion()};
}

/// Asks for one more bank or pair, however many entries are missing. The entry request runs again
/// after the grant.
VornAclStatus DbSm::requestBanks(FapId fapId, bool external) {
  // This leaves before an id is used or anything is sent. The request still counts as pending,
  // which is why `withAllocator` leaves out the FAPs in `yielded_`; `resumeYieldedOn` takes it up
  // again.
  if (yields_ && yields_(fapId)) {
    TRACE(5, " ", dbType_, " on fap ", fapId, " yields to the databases that come before it");
    yielded_.insert(fapId);
    return pending;
  }
  // A grant with id 0 would read as no grant.
  requestIdIs(std::max<U32>((requestId_ + 1) & ~TcamRequest::bankReturnBit, 1));
  if (fap(fapId)) {
    TRACE(5, "  2. Total number of entries allocated across banks for fap ", fapId,
          " is not sufficient. Requesting VornTcam", "reqId: 0x", Hex{requestId_},
          *heldBanks(fapId), "-->");
  } else {
    TRACE(5, "  fap id ", dbType_, " ", fapId, " and bank did not exist. Requesting VornTcam.",
          " banksNeeded ", banksNeeded(fapId), " reqId: 0x", Hex{requestId_}, *heldBanks(fapId),
          "-->");
  }

  // The map names what is held while the count says how much is wanted. With banks 4 and 5 held
  // and entries that span a pair, the map stays 0x30 and `numBanks` becomes 2 + 2 = 4.
  TcamRequest request = requestForHeldBanks(fapId);
  (external ? request.numKbpTcamBanks : request.numBanks) += banksNeeded(fapId);
  // A count beyond the limits fails at once, without a round trip to the allocator. The new id is
  // used up all the same, which only leaves a gap.
  if (request.numBanks > AradTcam::Constants::numTcamBanks ||
      request.numKbpTcamBanks > Kbp::TcamBank::numAllocatable) {
    // As after a refusal, the banks gathered for this request are to go back.
    fapReq(fapId)->reqToFreeBankPendingIs(true);
    return failure;
  }
  config_->requestIs(request);
  return pending;
}

// A grant that carries version 0 matches whatever version is in force.
bool DbSm::isCurrent(const TcamGrant& grant) const {
  return grant.tcamKeyVersion == 0 ||
         grant.tcamKeyVersion == aacd_->hwVornStatus()->tcamKeyVersion();
}

// A grant brings banks, not entries: the request that asked for them stays in the pending list and
// gets its entries when it is served again below. Returns and refusals take the same path, so
// requests that queued up behind them are served too.
void DbSm::handleVornTcamStatus(const AradTcam::TcamReqKey& key) {
  TRACE(5, ": ", dbType_);
  const auto info = fapReq(key.fapId);
  if (key.db != dbType_ || !info) return;
  const TcamGrant grant = tcamGrantStatus_->grant(key);
  // A deleted grant is no answer, so the FAP's request stays in progress.
  if (grant.requestId == 0) {
    TRACE(5, " TCAM grant for ", key.db, " has been deleted", " due to stale request cleanup");
    return;
  }
  if (!isCurrent(grant)) {
    TRACE(0, " Ignoring tcam grant. TCAM key version ", grant.tcamKeyVersion,
          " does not match expected version ", aacd_->hwVornStatus()->tcamKeyVersion());
    return;
  }
  TRACE(5, " request  id 0x", Hex{grant.requestId}, " Bank is 0x", Hex{grant.allocation},
        *heldBanks(key.fapId), "<--");

  if (grant.requestId & TcamRequest::bankReturnBit) {
    TRACE(5, " Freed bank.", *heldBanks(key.fapId));
    freeUnusedFaps();
  } else if (grant.result != AradTcam::GrantResult::granted) {
    handleRefusal(*info, grant);
  } else if (!keepsShadowBanks()) {
    // This has to come before `addBank`, because a bank is new only while the held map lacks it.
    // With 0x2 held and 0x6 granted, just bank 2 is cleared; after `addBank` it would no longer
    // look new and would keep its former content.
    for (FapId fapId : allFapIds(key.fapId)) clearNewBanks(fapId, grant);
  }

  // Comes after `handleRefusal`, which still reads the id in progress, and before the walk below,
  // whose requests would otherwise find the FAP busy.
  info->finish();
  for (FapId fapId : coveredFaps(key.fapId)) {
    heldBanks(fapId)->addBank(grant.allocation, grant.kbpTcamAllocation);
  }
  // A request that finds the FAP busy again puts itself back, and the walk goes on behind it.
  for (const auto& [id, waiting] : info->pendingReq()) {
    // Removed before it is served, so that a request that queues itself again is not deleted
    // afterwards.
    info->pendingReqDel(id);
    handleEntryRequest(id);
  }
  // Checked after the waiting requests, so that a bank they have just begun to use is not given
  // back.
  if (info->reqToFreeBankPending()) {
    checkForBankReturn(key.fapId);
    resetAclFeature();
  }
}

// A refused request is retried, parked or failed. One that is parked or failed leaves the pending
// list, or the caller's walk would serve it again at once. It also flags a bank return, because
// the banks gathered for it may now lie idle.
void DbSm::handleRefusal(FapReqInfo& info, const TcamGrant& grant) {
  TRACE(5, " request  id 0x", Hex{grant.requestId}, " Failed!! Bank is 0x", Hex{grant.allocation},
        " kbpTcamAllocation is 0x", Hex{grant.kbpTcamAllocation}, *heldBanks(info.fapId()), "<--");
  const U32 id = info.reqIdInProgress();
  // Served again below, from what the database holds.
  if (apartInFlight_.contains(id)) return;
  // Tested before `makeWay_`, so that no user gives up its banks while kept ones are still to come
  // back.
  if (awaitsKeptBanks_ && grant.result == AradTcam::GrantResult::noRoom) {
    TRACE(5, " request 0x", Hex{id}, " waits for the banks that are kept");
    awaiting_[info.fapId()].insert(id);
    info.pendingReqDel(id);
    info.reqToFreeBankPendingIs(true);
    return;
  }
  // `makeWay_` stands last because the call itself can make other users give up what they hold; it
  // must not run for a request that has been withdrawn or is tied to a place.
  if (grant.result == AradTcam::GrantResult::noRoom && makeWay_ && entryReq_->request(id) &&
      !entryReq_->placeAfter(id) && makeWay_(info.fapId(), *this)) {
    TRACE(5, " request 0x", Hex{id}, " waits for the banks that a later user gave up");
    afterWay_[info.fapId()].insert(id);
    info.pendingReqDel(id);
    info.reqToFreeBankPendingIs(true);
    return;
  }
  // A request withdrawn in the meantime gets no reply, but its pending record is still removed.
  if (const auto request = entryReq_->request(id)) {
    entryRep_->replyIs(id, dbType_, request->fapId(), request->fapPortId(), 0, failure, nullptr);
  }
  info.pendingReqDel(id);
  info.reqToFreeBankPendingIs(true);
}

void DbSm::clearNewBanks(FapId fapId, const TcamGrant& grant) {
  const auto held = heldBanks(fapId);
  for (U8 bank = 0; bank < VornAclBankMap::minExtBank; ++bank) {
    const bool isNew = ((grant.allocation >> bank) & 1) && !held->bankInUse(bank);
    // The system banks hold entries that no entry manager knows of.
    if (!isNew || bank == AradTcam::Constants::systemBank ||
        bank == AradTcam::Constants::egressSystemBank) {
      continue;
    }
    aacd_->sharedHwShadow()->allocDeAllocBank(fapId, bank, true);
    TRACE(5, " Clearing Tcam Bank ", bank);
    aacd_->hwShadow()->clearTcamBankFap(fapId, bank);
    if (!Env::simulation() || getenv("VORNACL_SYSTEM")) {
      aacd_->clearTcamActionBanks(bank, fapId, dbType_);
    }
  }
}

void DbSm::handleClock() {
  TRACE(5, "( ", dbType_, " )");
  returnIdleBanks();
}

void DbSm::returnIdleBanks() {
  for (const auto& [fapId, banks] : dbBanks()->perFapBankMap()) checkForBankReturn(fapId);
  resetAclFeature();
}

void DbSm::keepBanks() {
  keepsIdleBanksIs(true);
  awaitsKeptBanksIs(true);
  // Cleared first, so that a FAP that holds nothing now does not carry over an earlier note. Just
  // the internal banks are noted, and `dropIdleBanks` accordingly tests reservations below bank 16
  // only.
  keptAtStart_.clear();
  for (const auto& [fapId, banks] : dbBanks()->perFapBankMap()) {
    if (fapId != FapId::allFaps && banks->intBankMap()) keptAtStart_[fapId] = banks->intBankMap();
  }
}

void DbSm::returnKeptBanks(const std::function<bool(FapId)>& usersToCome) {
  if (!keepsIdleBanks_) return;
  // Both the flag and the reservations must be settled before `returnIdleBanks`: with the flag
  // still set nothing would go back, and without the reservations the banks of users still to come
  // would.
  keepsIdleBanksIs(false);
  for (const auto& [fapId, banks] : std::exchange(keptAtStart_, {})) {
    if (usersToCome(fapId)) reserved_[fapId] = banks;
  }
  returnIdleBanks();
}

void DbSm::releaseKeptBanks(FapId fapId) {
  // The reservation goes first because `dropIdleBanks` spares the banks listed in it. A FAP
  // without one is left as it is.
  if (!reserved_.erase(fapId)) return;
  TRACE(5, " releasing the banks reserved for the rebuilt users of ", dbType_, " on ", fapId);
  checkForBankReturn(fapId);
  resetAclFeature();
}

std::vector<FapId> DbSm::reservingFaps() const {
  std::vector<FapId> faps;
  for (const auto& [fapId, banks] : reserved_) faps.push_back(fapId);
  return faps;
}

bool DbSm::withAllocator() const {
  for (const auto& [fapId, info] : fapReq()) {
    if (info->reqInProgress() && !yielded_.contains(fapId)) return true;
  }
  return false;
}

void DbSm::resumeYieldedOn(FapId fapId) {
  if (!yielded_.contains(fapId) || (yields_ && yields_(fapId))) return;
  // Erased before the requests run, since `requestBanks` may enter the FAP again; erasing it
  // afterwards would lose that.
  yielded_.erase(fapId);
  const auto info = fapReq(fapId);
  if (!info) return;
  TRACE(5, " ", dbType_, " on fap ", fapId, " yields no more");
  // As after a grant that brought nothing: the request that yielded runs first.
  info->finish();
  for (const auto& [id, waiting] : info->pendingReq()) {
    info->pendingReqDel(id);
    handleEntryRequest(id);
  }
  if (info->reqToFreeBankPending()) {
    checkForBankReturn(fapId);
    resetAclFeature();
  }
}

bool DbSm::withAllocatorOn(FapId fapId) const {
  const auto info = fapReq(fapId);
  return info && info->reqInProgress() && !yielded_.contains(fapId);
}

void DbSm::serveAwaitingRequests() {
  // Cleared before the requests run, so that a new refusal for lack of room no longer parks them
  // here.
  awaitsKeptBanksIs(false);
  for (auto& [fapId, ids] : std::exchange(awaiting_, {})) {
    for (U32 id : ids) {
      TRACE(5, " serving request 0x", Hex{id}, " that waited for the kept banks");
      if (entryReq_->request(id)) handleEntryRequest(id);
    }
  }
}

void DbSm::serveAfterWay() {
  // The walk uses a detached copy, so a request that is refused again can enter a fresh
  // `afterWay_` without disturbing it. Ids withdrawn in the meantime are skipped.
  for (auto& [fapId, ids] : std::exchange(afterWay_, {})) {
    for (U32 id : ids) {
      TRACE(5, " serving request 0x", Hex{id}, " that another user made way for");
      if (entryReq_->request(id)) handleEntryRequest(id);
    }
  }
}

void DbSm::checkForBankReturn(FapId fapId) {
  TRACE(5, "( ", dbType_, " fap ", fapId, " )");
  const FapType fapType = aacd_->hwVornStatus()->fapType(fapId);
  const U32 unit = fapType == FapType::arad || fapType == FapType::jericho ? banksNeeded(fapId) : 0;
  if (unit == 0) {
    TRACE(8, " No fap has been installed. Nothing to do.");
    return;
  }
  // Runs ahead of the exits below, so the FAP's record is coalesced even when no bank is to go
  // back.
  if (const auto record = fap(fapId)) record->coalesce(unit);
  if (dbType_ == AradTcam::dbEgressSystem) {
    TRACE(5, " skipped for ", dbType_);
    return;
  }
  if (keepsIdleBanks_) {
    TRACE(5, " keeping the banks for ", dbType_, " until the features are rebuilt");
    return;
  }

  // A return that has to wait drops the banks all the same. The awaited grant lists them again, and
  // the next check finds them idle again.
  const std::vector<U8> freed = dropIdleBanks(fapId, unit);
  const auto info = fapReq(fapId);
  // With a request under way, the flag hands the check on to `handleVornTcamStatus` or
  // `resumeYieldedOn`. With none, the return can go out now and the flag is cleared.
  info->reqToFreeBankPendingIs(!freed.empty() && info->reqInProgress());
  if (freed.empty() || info->reqInProgress()) return;

  // The shadow's marks are lifted only when the return really goes out; while it waits, the banks
  // stay marked.
  if (!keepsShadowBanks()) {
    for (U8 bank : freed) aacd_->sharedHwShadow()->allocDeAllocBank(fapId, bank, false);
  }
  // The bit lets `handleVornTcamStatus` tell the answer from a grant of new banks. `start`
  // precedes the filing, so that the FAP is already busy when the answer arrives.
  requestIdIs((requestId_ + 1) | TcamRequest::bankReturnBit);
  info->start(requestId_);
  TRACE(5, "  Freeing bank for fap ", fapId, " Informing VornTcam. ", "reqId: 0x", Hex{requestId_},
        *heldBanks(fapId), "-->");
  // The idle banks have left the map by now, so asking for what is held is the return. If 0x6 was
  // held and bank 2 was idle, this asks for map 0x2 and one bank.
  config_->requestIs(requestForHeldBanks(fapId));
}

U32 DbSm::internalBanksAskedOn(FapId fapId) const {
  const auto dbInfo = aacd_->getDbInfo(dbType_, fapId);
  return dbInfo && !dbInfo->external() ? banksNeeded(fapId) : 0;
}

// Works out a return in advance without changing the maps. It honours pairs and reservations as
// `dropIdleBanks` does, but treats the blocks of `entries` as gone.
AradTcam::AradBankMap DbSm::banksIdleWithout(FapId fapId, const Entries& entries) const {
  const auto record = fap(fapId);
  const U32 unit = banksNeeded(fapId);
  if (!record || unit == 0 || keepsIdleBanks_) return 0;
  // Blocks name the first bank of a pair.
  U64 usedByOthers = 0;
  for (const auto& [hash, block] : record->allocList()) {
    if (!entries.entry(hash)) usedByOthers |= U64{1} << block->bankNo();
  }
  const auto reserved = reserved_.find(fapId);
  const AradTcam::AradBankMap kept = reserved == reserved_.end() ? 0 : reserved->second;
  U32 idle = 0;
  for (U8 bank : heldBanks(fapId)->banks()) {
    if (bank >= VornAclBankMap::minExtBank || bank % unit != 0 || ((kept >> bank) & 1) ||
        ((usedByOthers >> bank) & 1)) {
      continue;
    }
    // Marks the whole unit: for a pair that starts at bank 4, (4 - 1) << 4 gives 0x30, banks 4 and
    // 5.
    idle |= ((1u << unit) - 1) << bank;
  }
  return static_cast<AradTcam::AradBankMap>(idle);
}

/// Takes the banks that hold no block out of the database's map, and returns them.
std::vector<U8> DbSm::dropIdleBanks(FapId fapId, U32 banksNeeded) {
  const auto held = heldBanks(fapId);
  const auto record = fap(fapId);
  std::vector<U8> freed;
  const auto reserved = reserved_.find(fapId);
  const AradTcam::AradBankMap kept = reserved == reserved_.end() ? 0 : reserved->second;
  // `banks()` returns a list of its own, so removing banks from the map does not upset the walk.
  for (U8 bank : held->banks()) {
    // The first bank decides for its pair: with 4 and 5 held and 4 unused, both go in the turn of
    // 4, and 5 is passed over here.
    if (bank % banksNeeded != 0) continue;
    if (record && record->perUnitAllocation()->bankInUse(bank)) continue;
    if (bank < VornAclBankMap::minExtBank && ((kept >> bank) & 1)) continue;
    for (U8 member = bank; member < bank + banksNeeded; ++member) {
      held->removeBankByNo(member);
      freed.push_back(member);
    }
  }
  return freed;
}

}  // namespace Hardware::Vorn::AradAcl
