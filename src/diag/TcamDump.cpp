// Which layouts the entries of a bank are decoded with.

#include "common/AradAclCommonData.h"
#include "diag/AradAclReadSm.h"
#include "diag/TcamDecoder.h"
#include "entrymgr/BankMap.h"
#include "trace/Trace.h"

TRACE_FACILITY("AradTcamDump");

namespace Hardware::Vorn::AradAcl {

using namespace AradTcam;

namespace {

/// Whether another database keeps its entries in the banks of `db`.
bool isBankShared(const Mox::Ptr<const TcamDbStatusDir>& status, Database db) {
  if (!status || db == dbNone) return false;
  for (const auto& [guest, info] : status->dbInfo()) {
    if (info->primaryDb() == db) return true;
  }
  return false;
}

/// Where the layouts do not say who shares the system bank, the offsets do.
Database systemBankDatabase(U32 offset, Database owner, bool vxlanRouting) {
  constexpr U32 firstIp6Offset = 91, firstMplsOffset = 113, firstTunnelOffset = 118;
  if (offset < firstIp6Offset) return owner;
  if (offset < firstMplsOffset) return dbIp6System;
  return offset < firstTunnelOffset && !vxlanRouting ? dbMplsSystem : dbTunnelTermination;
}

}  // namespace

Database bankDbtype(const AradAclCommonData& aacd, U8 bank, FapId fapId) {
  for (const auto& [db, perFap] : aacd.aradBanksPerDb()) {
    const auto banks = perFap->perFapBankMap(fapId);
    if (banks && banks->bankInUse(bank)) return db;
  }
  // No entry manager holds the fixed banks.
  if (bank == AradTcam::Constants::systemBank) return dbIpSystem;
  return bank == AradTcam::Constants::egressSystemBank ? dbEgressSystem : dbNone;
}

void AradAclReadSm::displayTcam(const AradTcamReadConfig& request) {
  const bool shown = displayBank(request);
  closeSocket(request.socket());
  if (shown && request.hitClear() && !request.useHwShadow()) {
    doEnqueueTcamActionHitClearCmds(request);
  }
}

bool AradAclReadSm::displayBank(const AradTcamReadConfig& request) const {
  if (request.fapId() == FapId::null) {
    TRACE(1, " FapId not available for req ", request.requestNo());
    return false;
  }
  // The bank may have been given back since the request was made.
  const Database db = bankDbtype(*aacd_, request.bank(), request.fapId());
  if (db == dbNone) {
    TRACE(8, " Bank: ", request.bank(), " Db: ", db);
    return false;
  }
  const auto status = aacd_->getTcamDbStatus(request.fapId());
  if (!isBankShared(status, db)) return displayOwnedTcamBank(request, db);

  TRACE(8, " Shared Tcam Bank: ", request.bank(), " Db: ", db);
  displaySharedTcamBank(request, *status, db);
  return true;
}

bool AradAclReadSm::displayOwnedTcamBank(const AradTcamReadConfig& request, Database owner) const {
  const FapId fapId = request.fapId();
  const bool systemBank = request.bank() == AradTcam::Constants::systemBank;
  const bool vxlanRouting = systemBank && aacd_->getDbInfo(dbVxlanRouting, fapId);
  const auto databaseAt = [&](U32 offset) {
    return systemBank ? systemBankDatabase(offset, owner, vxlanRouting) : owner;
  };

  for (U32 first = request.firstOffset(), end; first < request.endOffset(); first = end) {
    const Database db = databaseAt(first);
    end = first + 1;
    while (end < request.endOffset() && databaseAt(end) == db) ++end;
    TRACE(8, " BankType: ", db);
    if (const auto layout = aacd_->getDbInfo(db, fapId)) {
      TcamDecoder(request, *layout, *dataBuf_, getFapType(request), *aacd_).dump(first, end);
    } else if (first == request.firstOffset()) {
      return false;
    }
  }
  return true;
}

/// Every database decodes the whole range, and shows the entries that carry its prefix.
void AradAclReadSm::displaySharedTcamBank(const AradTcamReadConfig& request,
                                          const TcamDbStatusDir& status, Database primary) const {
  for (const auto& [db, layout] : status.dbInfo()) {
    if (db != primary && layout->primaryDb() != primary) continue;
    TcamDecoder(request, *layout, *dataBuf_, getFapType(request), *aacd_)
        .dump(request.firstOffset(), request.endOffset());
  }
}

}  // namespace Hardware::Vorn::AradAcl
