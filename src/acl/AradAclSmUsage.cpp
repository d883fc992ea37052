// Reports on how the TCAM is used, and the check of the entry managers' books.

#include <algorithm>
#include <cstdio>

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "common/AradAclCommonData.h"
#include "entrymgr/BankMap.h"
#include "entrymgr/DbSm.h"
#include "mirroring/MirroringHelper.h"
#include "qos/QosHelperBase.h"
#include "shadow/KestrumInfo.h"
#include "tapagg/TapAggHelper.h"
#include "trace/Trace.h"
#include "vorn/Status.h"
#include "vorn/TcamDbInfo.h"

// Gathers which TCAM banks the databases occupy on each FAP, and prints usage reports to a socket.
// The summary asks each entry manager in turn for its lines and adds up what they return, while
// the detailed reports are left to the helpers of the features. banksUsed also serves other code,
// which takes a FAP's banks from its result, and can record the banks in the shared KestrumInfo.
// The last method has the entry managers verify themselves.
TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {

namespace {

/// The database's name, followed by the names of those that live in its banks.
std::string usageLabel(AradTcam::Database db,
                       const Mox::Ptr<const AradTcam::TcamDbStatusDir>& dbStatus) {
  std::string label(displayName(db));
  // Without a status the label is the bare name. With one, a database X that hosts Y and Z becomes
  // "X, Y, Z".
  if (!dbStatus) return label;
  for (const auto& [guest, info] : dbStatus->dbInfo()) {
    if (info->primaryDb() == db) label = Mox::format("%s, %s", label, displayName(guest));
  }
  return label;
}

}  // namespace

Mox::Ptr<DbBankMap> AradAclSm::banksUsed(bool store) {
  KestrumInfo& recorded = *aacd()->kestrumInfo();
  // Storing replaces the whole record, so banks of an earlier call do not linger in it.
  if (store) recorded.bankMapDelAll();
  const auto dbBanks = Mox::make<DbBankMap>();
  for (U16 fapId = 0; fapId < maxFaps; ++fapId) {
    const auto allBanks = Mox::make<VornAclBankMap>();
    dbBanks->perFapBankMapIs(fapId, allBanks);
    // Counted per database and compared below with the merged map: databases with 3 and 2 banks
    // give 5, but if they shared one the merged map would hold 4 and the assertion would fail.
    U32 nofBanksUsed = 0;
    for (const auto& [db, perFap] : aacd()->aradBanksPerDb()) {
      if (!recorded.bankMap(db)) recorded.bankMapIs(db, Mox::make<DbBankMap>());
      // Used without a null check, so each database must have a bank map for every FAP below
      // maxFaps, even if it is empty.
      const auto banks = perFap->perFapBankMap(fapId);
      allBanks->addBank(banks->intBankMap(), banks->extBankMap());
      nofBanksUsed += banks->bankCount();
      if (!store) continue;
      // The record gets a map object of its own, not the one that the database goes on using.
      const auto copy = Mox::make<VornAclBankMap>();
      copy->addBank(banks->intBankMap(), banks->extBankMap());
      recorded.bankMap(db)->perFapBankMapIs(fapId, copy);
    }
    // No bank belongs to two databases.
    ASSERT(nofBanksUsed == dbBanks->perFapBankMap(fapId)->bankCount());
  }
  return dbBanks;
}

bool AradAclSm::isTcamUsed(const DbSm& dbSm, const Mox::String8& fapName) const {
  const auto fap = dbSm.fap(aacd()->fapId(fapName));
  // A FAP unknown to the manager counts as unused, just like one without allocation lists.
  return fap && fap->allocLists() != 0;
}

U32 AradAclSm::doGetTcamUsage(const Mox::Ptr<DbSm>& dbSm, const Mox::String8& fapName, int socket,
                              bool print) const {
  const FapId fapId = aacd()->fapId(fapName);
  const auto fap = dbSm->fap(fapId);
  if (!fap) return 0;
  // The status is fetched for printing alone; a caller that only wants the number goes without the
  // guests' names.
  const std::string label =
      usageLabel(dbSm->dbType(), print ? aacd()->getTcamDbStatus(fapId) : nullptr);
  return dbSm->printTcamForArad(socket, fap, label, print);
}

void AradAclSm::showTcamSummary(int socket, const Mox::String8& fapName) const {
  // Nothing at all is printed, not even the heading, unless some manager uses this FAP. Once one
  // does, all managers are asked, and one that does not know the FAP adds 0.
  if (std::none_of(entryManagers_.begin(), entryManagers_.end(),
                   [&](const auto& dbSm) { return isTcamUsed(*dbSm, fapName); })) {
    return;
  }
  const std::string rule(56, '=');
  dprintf(socket, "\n%s\n%s:\n%s\n", rule.c_str(), fapName.c_str(), rule.c_str());
  dprintf(socket, "  %5s\t%6s\t%16s\t%16s\n", "Bank", "Used", "Used %", "Used By");
  U16 total = 0;
  for (const auto& dbSm : entryManagers_) {
    total += doGetTcamUsage(dbSm, fapName, socket, /*print=*/true);
  }
  dprintf(socket, "Total Number of TCAM lines used is: %d\n", total);
}

void AradAclSm::showTcamDetail(int socket) const {
  // The ACL helper must exist by now, whereas the QoS and tap aggregation helpers may be absent
  // and are then left out.
  aclHelper_->printInfo(/*toSocket=*/true, socket);
  if (qosHelper_) qosHelper_->printInfo(/*toSocket=*/true, socket);
  if (tapAggHelper_) tapAggHelper_->printInfo(true, socket);
}

void AradAclSm::showTcamEM(int socket) const {
  for (const auto& [db, dbSm] : aclHelper_->dbSm()) {
    dprintf(socket, "dbsm: %s\n", stringValue(db).c_str());
    dbSm->printInfo(/*toSocket=*/true, socket);
  }
}

void AradAclSm::showUdf(int socket, FapId fapId, bool detail) const {
  aacd()->showUdf(socket, fapId, detail);
}

void AradAclSm::showMirroringAggAcl(int socket) const {
  if (mirroringHelper_) mirroringHelper_->showAggAcl(socket);
}

VornAclStatus AradAclSm::handleVerifyDbs() {
  TRACE(5, "");
  for (const auto& [db, dbSm] : aclHelper_->dbSm()) {
    // The first failure ends the check, so the databases after it are not verified and the result
    // does not tell which one failed.
    if (dbSm->handleVerify() != success) return failure;
  }
  return success;
}

}  // namespace Hardware::Vorn::AradAcl
