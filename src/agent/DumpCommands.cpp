// The two commands that read a chip. They write a banner and file a request; the read machine
// writes the rest of the answer and closes the socket.

#include "acl/AradAclSm.h"
#include "agent/VornAclCliCallback.h"
#include "chip/cmdring/VornAclTcamIface.h"
#include "common/AradAclCommonData.h"
#include "diag/AradAclReadSm.h"
#include "entrymgr/BankMap.h"
#include "trace/Trace.h"
#include "vorn/TcamDbInfo.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

struct TableChoice {
  std::string_view word;
  bool needsProfileWord;
  RequestType type;
  std::string_view title;
};

/// The first that fits is taken.
constexpr TableChoice tableChoices[] = {
    {"ipkgv", false, readIpkgv, "In Port Key Gen Var Table : "},
    {"opkgv", false, readOpkgv, "Out Port Key Gen Var Table : "},
    {"l4ops", false, readL4ops, "L4OPS Table : "},
    {"pmf", true, readPmfProfile, "PmfProfile Table : "},
    {"pmf", false, readIpkgv, ""},
    {"vsicfg", false, readVsiLowCfg2, "Vsi Low Cfg2 Table : "},
    {"policer", true, readPolicerProfile, ""},
    {"policer", false, readPolicerIndex, ""},
};

std::string rule(size_t length) { return std::string(length, '=') + '\n'; }

/// The database that holds a bank, and those that share it.
std::string bankUsers(const AradAclCommonData& aacd, FapId fapId, AradTcam::Database db) {
  std::string names = stringValue(db);
  if (const auto status = aacd.getTcamDbStatus(fapId)) {
    for (const auto& [guest, info] : status->dbInfo()) {
      if (info->primaryDb() == db) names += ", " + stringValue(guest);
    }
  }
  return names;
}

/// The last bank of the FAP's TCAM, or -1 when it has none.
S64 lastBank(FapId fapId) {
  S64 last = -1;
  for (U8 bank = 0; bank < AradTcam::Constants::numTcamBanks; ++bank) {
    if (VornAclTcamIface::tcamIface()->hasBank(fapId, bank)) last = bank;
  }
  return last;
}

/// What a TCAM dump's numbers name that is not there, as a sentence for the reader.
struct MissingEntries {
  const Mox::Name& fapName;
  const std::string& bank;
  S64 size;

  /// `number` as it is written; empty when it is none.
  std::string entry(std::string_view which, const std::string& number) const {
    // A negative number, or a word that is none.
    if (number.empty() || number.front() < '0' || number.front() > '9') {
      return Mox::concat("The ", which, " is not an entry number: bank ", bank, " of ", fapName,
                         " has the entries 0 to ", size - 1, ".\n");
    }
    return Mox::concat("Bank ", bank, " of ", fapName, " has no entry ", number,
                       ": its entries are 0 to ", size - 1, ".\n");
  }
};

}  // namespace

void VornAclCliCallback::dumpTable(const Request& request) {
  TRACE(8, " RequestNo: ", aradAclReadSm_->requestNo());
  request.write(rule(40));
  const auto choice = std::ranges::find_if(tableChoices, [&](const TableChoice& table) {
    return request.has(table.word) && (!table.needsProfileWord || request.has("profile"));
  });
  if (choice == std::end(tableChoices)) return hangUp(request.socket);

  request.write(choice->title);
  const FapId fapId = getFapId(request.socket, request.text, true);
  if (fapId == FapId::null) {
    TRACE(8, " Inside Err1");
    request.write(" Fap not yet up\n" + rule(40) + '\n');
    return hangUp(request.socket);
  }
  request.write('\n' + rule(40));

  TRACE(8, " RequestType  ", choice->type);
  const auto read = Mox::make<AradReadConfig>(aradAclReadSm_->requestNo());
  read->requestTypeIs(choice->type);
  read->rawDumpIs(request.has("raw"));
  read->detailIs(choice->type == readPmfProfile && request.has("detail"));
  address(*read, request, fapId);
  aradAclReadSm_->requestNoInc();
  aradAclReadConfig_->aradReadConfigIs(read);
}

void VornAclCliCallback::dumpTcam(const Request& request) {
  const auto read = Mox::make<AradTcamReadConfig>(aradAclReadSm_->requestNo());
  read->requestTypeIs(readTcam);
  if (request.has("legend")) {
    read->legendIs(true);
    read->socketIs(request.socket);
  } else if (!chooseEntries(*read, request)) {
    return hangUp(request.socket);
  }
  aradAclReadSm_->requestNoInc();
  aradAclReadConfig_->aradTcamReadConfigIs(read);
}

bool VornAclCliCallback::chooseEntries(AradTcamReadConfig& read, const Request& request) const {
  const AradAclCommonData& aacd = *aradAclSm_->aacd();
  // "DumpAradTcam [shadow] bank 1 start 2 end 3"
  Number bankNumber;
  Number startNumber;
  Number endNumber;
  numbersByPlace(request.text, request.has("shadow") ? 2 : 1,
                 {&bankNumber, &startNumber, &endNumber});
  // Only the chip's own TCAM is dumped. Of its banks, one that no database holds is answered with
  // nothing, as a missing number is; a bank that it does not have, negative ones too, is refused,
  // and so is a word that is no bank number ("2fapName:Jericho0"), as it is written.
  const FapId fapId = getFapId(request.socket, request.text, false);
  const bool onChip =
      bankNumber.value >= 0 && bankNumber.value < AradTcam::Constants::numTcamBanks &&
      VornAclTcamIface::tcamIface()->hasBank(fapId, static_cast<U8>(bankNumber.value));
  const auto bank = static_cast<U8>(onChip ? bankNumber.value : VornAclBankMap::invalidBank);
  const AradTcam::Database db = onChip ? bankDbtype(aacd, bank, fapId) : AradTcam::dbNone;
  if (db == AradTcam::dbNone && fapId != FapId::null && (onChip || !bankNumber.given())) {
    return false;
  }

  request.write(rule(80));
  TRACE(8, " bank: ", bankNumber.written, " start: ", startNumber.written,
        " end: ", endNumber.written);
  getFapId(request.socket, request.text, true);
  const bool bankValid = fapId != FapId::null && request.has("bank") && onChip;
  const S64 size = bankValid ? VornAclTcamIface::tcamIface()->getBankSize(fapId, bank) : 0;
  const Number start = request.has("start") ? startNumber : Number::of(0);
  const Number end = request.has("end") ? endNumber : Number::of(size - 1);
  if (start.value < 0 || start.value > end.value || end.value >= size) {
    TRACE(8, " Inside Err");
    request.write("Invalid entry no. or FapId is null\n");
    request.write(whyNoEntries(request, fapId, bankNumber, size, start, end));
    return false;
  }
  request.write(Mox::format(" Bank %d Type: %s\n", bank, bankUsers(aacd, fapId, db)) + rule(80));

  read.startEntryNoIs(static_cast<U16>(bank * read.entriesPerBank + start.value));
  read.endEntryNoIs(static_cast<U16>(bank * read.entriesPerBank + end.value));
  TRACE(8, " StartEntry ", read.startEntryNo(), " EndEntry ", read.endEntryNo(), " fapId ", fapId);
  read.showHitsIs(request.has("hits"));
  read.hitClearIs(!request.has("noHitClear"));
  read.detailOldIs(request.has("qualifier-detail"));
  address(read, request, fapId);
  return true;
}

void VornAclCliCallback::address(AradReadConfig& read, const Request& request, FapId fapId) {
  read.socketIs(request.socket);
  read.fapIdIs(fapId);
  read.fapmaskIs(SchanAccel::Fapmask::of(fapId));
  read.useHwShadowIs(request.has("shadow"));
  read.showAllIs(request.has("all"));
}

std::string VornAclCliCallback::whyNoEntries(const Request& request, FapId fapId,
                                             const Number& bank, S64 size, const Number& start,
                                             const Number& end) const {
  if (fapId == FapId::null) {
    if (!request.has("fapName:")) {
      return "The command names no chip: it ends with fapName: and the chip's name, such as "
             "fapName:Jericho0.\n";
    }
    return "No chip of that name is up.\n";
  }
  const Mox::Name fapName = aradAclSm_->aacd()->hwVornStatus()->fapName(fapId);
  if (!request.has("bank")) return "The command names no bank: it gives one as bank N.\n";
  if (size == 0) {
    return Mox::concat(fapName, " has no bank ", bank.written, ": its banks are 0 to ",
                       lastBank(fapId), ".\n");
  }
  const MissingEntries missing{fapName, bank.written, size};
  if (start.value < 0 || start.value >= size) return missing.entry("start", start.written);
  if (end.value < 0 || end.value >= size) return missing.entry("end", end.written);
  return Mox::concat("The start, entry ", start.written, ", comes after the end, entry ",
                     end.written, ".\n");
}

}  // namespace Hardware::Vorn::AradAcl
