/*
 * Starts a database's entry manager from the grants and requests it finds, and answers which banks
 * the database holds. The constructor sets its watches, then lays out a blank bank map and a
 * request record per FAP before it fills in the current grants, because a grant is taken over only
 * where such a record exists. The request id is then carried on, and the shadow is marked last,
 * from the filled maps. The maps live in the shared `AradAclCommonData`, so a change made through
 * `heldBanks` is seen by its other users.
 */
#include "entrymgr/DbSm.h"

#include <cstdlib>

#include "common/AradAclCommonData.h"
#include "trace/Trace.h"
#include "vorn/SharedHwShadow.h"
#include "vorn/TcamDbInfo.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAclEM");

using AradTcam::Database;
using AradTcam::TcamRequest;

namespace {

/// The small bank that a database always has.
AradTcam::AradBankMap fixedSmallBank(Database db) {
  switch (db) {
    case Database::dbTunnelTermination:
    case Database::dbIpSystem:
    case Database::dbIp6System:
    case Database::dbMplsSystem:
      return 1 << AradTcam::Constants::systemBank;
    case Database::dbEgressSystem:
      return 1 << AradTcam::Constants::egressSystemBank;
    default:
      return 0;
  }
}

}  // namespace

DbSm::DbSm(Database dbType, const Mox::Ptr<AradTcam::TcamRequestDir>& config,
           const Mox::Ptr<const AradTcam::GrantStatus>& tcamGrantStatus,
           const Mox::Ptr<const EntryRequest>& entryReq, const Mox::Ptr<EntryReply>& entryRep,
           const Mox::Ptr<AradAclCommonData>& aacd)
    : dbType_(dbType),
      config_(config),
      tcamGrantStatus_(tcamGrantStatus),
      entryReq_(entryReq),
      entryRep_(entryRep),
      aacd_(aacd) {
  react(tcamGrantStatus->grantWatch(
      [this](const AradTcam::TcamReqKey& key) { handleVornTcamStatus(key); }));
  react(entryReq->requestWatch([this](U32 id) { handleEntryRequest(id); }));
  handleInitialize();
}

void DbSm::handleInitialize() {
  aacd_->aradBanksPerDbIs(dbType_, Mox::make<DbBankMap>());
  ASSERT(dbBanks());
  for (FapId fapId : coveredFaps(FapId::allFaps)) {
    dbBanks()->perFapBankMapIs(fapId, Mox::make<VornAclBankMap>());
    fapReqIs(fapId);
  }
  takeOverGrants();
  recoverRequestId();
  if (!keepsShadowBanks()) markHeldBanksInShadow();
}

void DbSm::takeOverGrants() {
  for (const auto& [key, grant] : tcamGrantStatus_->grant()) {
    if (key.db != dbType_ || !fapReq(key.fapId)) continue;
    // A grant made under another TCAM key version is passed over, so its banks do not count as
    // held.
    if (!isCurrent(grant)) {
      TRACE(5, " Ignoring old grant for ", dbType_);
      continue;
    }
    for (FapId fapId : coveredFaps(key.fapId)) {
      // A system database gets its fixed bank here even if the grant does not list it, but without
      // a current grant it gets none.
      heldBanks(fapId)->intBankMapIs(grant.allocation | fixedSmallBank(dbType_));
      heldBanks(fapId)->extBankMapIs(grant.kbpTcamAllocation);
    }
  }
}

/// Goes on above every id that the database has in the directory, so that a new request never
/// equals the one that it replaces.
void DbSm::recoverRequestId() {
  // The return bit tells the kind of request and is no part of the count, so ids are compared
  // without it. The id of `allFaps` comes first and is taken as it is; the others replace it only
  // if their count is higher.
  const auto count = [](U32 id) { return id & ~TcamRequest::bankReturnBit; };
  for (FapId fapId : coveredFaps(FapId::allFaps)) {
    const U32 id = config_->request({fapId, dbType_}).requestId;
    if (fapId == FapId::allFaps || count(id) > count(requestId_)) requestIdIs(id);
  }
}

void DbSm::markHeldBanksInShadow() {
  for (FapId fapId : allFapIds(FapId::allFaps)) {
    for (U8 bank : heldBanks(fapId)->banks()) {
      // The banks come in ascending order, so the first one beyond the large banks ends the walk.
      if (bank >= AradTcam::Constants::numLargeTcamBanks) break;
      aacd_->sharedHwShadow()->allocDeAllocBank(fapId, bank, true);
    }
  }
}

// Only the variable's presence counts: set to 0, it still leaves the shadow's records alone.
bool DbSm::keepsShadowBanks() { return getenv("SET_SHARED_TCAM_SHADOW"); }

std::vector<FapId> DbSm::coveredFaps(FapId keyFap) {
  std::vector<FapId> faps = allFapIds(keyFap);
  if (keyFap == FapId::allFaps) faps.insert(faps.begin(), keyFap);
  return faps;
}

Mox::Ptr<DbBankMap> DbSm::dbBanks() const { return aacd_->aradBanksPerDb(dbType_); }

Mox::Ptr<VornAclBankMap> DbSm::heldBanks(FapId fapId) const {
  return dbBanks()->perFapBankMap(fapId);
}

bool DbSm::holdsAnyBank() const {
  if (!dbBanks()) return false;
  for (const auto& [fapId, banks] : dbBanks()->perFapBankMap()) {
    // The map under `allFaps` is no FAP of its own, so banks left in it do not keep the feature
    // from being reset.
    if (fapId != FapId::allFaps && !banks->empty()) return true;
  }
  return false;
}

U32 DbSm::banksNeeded(FapId fapId) const {
  const auto dbInfo = aacd_->getDbInfo(dbType_, fapId);
  if (!dbInfo) return 0;
  return dbInfo->doubleWide() ? 2 : 1;
}

void DbSm::resetAclFeature() {
  if (holdsAnyBank()) return;
  TRACE(1, " all banks freed for ", dbType_, ". Reset feature.");
  featureIs(featureNone);
}

}  // namespace Hardware::Vorn::AradAcl
