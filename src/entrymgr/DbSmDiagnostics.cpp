// The entry manager's self-check and its dumps.

#include <map>

#include "common/AradAclCommonData.h"
#include "entrymgr/DbSm.h"
#include "mox/Registry.h"
#include "runtime/Posix.h"
#include "trace/Trace.h"
#include "vorn/Status.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAclEM");

namespace {

using BlockList = Mox::OrderedMap<U32, Mox::Ptr<EntryBlock>>;

// The cast is to a reference, so an object of another type raises std::bad_cast instead of giving
// a null pointer.
const Mox::OperationRegistration verifyOperation("handleVerify", typeid(DbSm),
                                                 [](Mox::PtrInterface& object) {
                                                   return stringValue(
                                                       dynamic_cast<DbSm&>(object).handleVerify());
                                                 });

/// Whether each block starts where the one before it ends, and each bank but the last is full.
bool blocksTileBanks(const Fap& fap, AradTcam::Database dbType) {
  // Free and allocated blocks go into one map, so that neighbours in a bank meet in the walk
  // whichever list they come from. The walk relies on the keys sorting by bank and then by offset.
  std::map<U32, Mox::Ptr<EntryBlock>> blocks;
  for (const auto& [key, block] : fap.freeList()) blocks[key] = block;
  for (const auto& [key, block] : fap.allocList()) blocks[key] = block;
  // A record with neither free nor allocated blocks fails the check.
  if (blocks.empty()) return false;

  U8 bank = blocks.begin()->second->bankNo();
  U32 offset = blocks.begin()->second->offset();
  // Traces the place the walk had reached beside the block it met there, and returns false so that
  // the caller can return it directly.
  const auto fail = [&](const char* label, const EntryBlock& block) {
    TRACE(0, " dbType ", dbType, " Arad fapid ", fap.fapId());
    TRACE(0, " bank ", bank, " offset ", offset, label, block.bankNo(), ", offset ", block.offset(),
          ", noe ", block.nofEntries());
    return false;
  };
  for (const auto& [key, block] : blocks) {
    if (block->bankNo() != bank) {
      // With banks of 2048 entries, blocks of 100 and 1948 in bank 0 bring the offset to 2048, so
      // the step to bank 1 is accepted and the offset restarts at 0. Had the second block been
      // 1900 long, the walk would stop here with 2000 against 2048.
      if (offset != fap.allocSize(bank)) {
        TRACE(0, " offset != allocSize ", offset, " != ", fap.allocSize(bank));
        return fail(" vi:bank ", *block);
      }
      bank = block->bankNo();
      offset = 0;
    }
    // Catches gaps and overlaps alike: after a block that ends at 100, a start at 110 leaves a gap
    // and one at 90 overlaps.
    if (block->offset() != offset) {
      TRACE(0, " vi->offset != offset ", block->offset(), " != ", offset);
      return fail(" vi: bank ", *block);
    }
    offset = block->endOffset();
  }
  return true;
}

/// The lines of `printInfo`. In the trace, the tables need a higher level than the summary.
class Dump {
 public:
  // The descriptor is borrowed: this class writes to it but does not close it.
  Dump(bool toSocket, int socket) : toSocket_(toSocket), socket_(socket) {}

  void summary(const std::string& line) const { emit(0, line); }
  void detail(const std::string& line) const { emit(5, line); }

  void blockTable(const std::string& indent, const BlockList& blocks) const {
    detail(indent + Mox::format("  %4s\t%6s\t%16s", "Bank", "Offset", "No of Entries"));
    for (const auto& [key, block] : blocks) {
      detail(indent + Mox::format("  %4d\t%6d\t%16d", block->bankNo(), block->offset(),
                                  block->nofEntries()));
    }
  }

  // An empty list ends after the line with its count, without a table or a total.
  void list(const char* title, const char* totalTitle, const BlockList& blocks) const {
    summary(Mox::concat(title, blocks.size()));
    if (blocks.empty()) return;
    blockTable("", blocks);
    U32 total = 0;
    for (const auto& [key, block] : blocks) total += block->nofEntries();
    summary(Mox::concat(totalTitle, total));
  }

 private:
  void emit(int level, const std::string& line) const {
    // The level counts for the trace alone; a socket receives the tables as well as the summary.
    if (toSocket_) {
      Runtime::writeAll(socket_, line + "\n");
    } else {
      TRACE(level, " ", line);
    }
  }

  bool toSocket_;
  int socket_;
};

// Requests and replies share this row, so that a reply lines up under its request in the same
// columns.
template <class RequestOrReply>
std::string requestRow(const RequestOrReply& record, const Status& status) {
  return Mox::format("  %016x\t%10d\t%5s\t%16d", record.id(), record.dbType(),
                     status.fapName(record.fapId()), record.nofEntries());
}

void dumpRequests(const DbSm& manager, const Dump& dump) {
  const Status& status = *manager.aacd()->hwVornStatus();
  const BlockList noBlocks;
  dump.detail("\n  Requests/Replies: ");
  dump.detail(Mox::format("  %16s\t%10s\t%5s\t%16s", "Id", "dbType", "FapName", "No of Entries"));
  for (const auto& [id, req] : manager.entryReq()->request()) {
    // The request table also holds the requests of other databases.
    if (req->dbType() != manager.dbType()) continue;
    dump.detail(requestRow(*req, status) + " <- Req");
    const auto rep = manager.entryRep()->reply(id);
    // A request that is still waiting has its own line and no reply line.
    if (!rep) continue;
    ASSERT(rep->dbType() == req->dbType());
    dump.detail(requestRow(*rep, status) + " -> Rep");
    // A failed reply carries no entries; its table is then just the heading.
    dump.blockTable(std::string(10, ' '), rep->entries() ? rep->entries()->entry() : noBlocks);
    dump.detail(" ");
  }
}

// The percentage is rounded down: 500 used entries in a bank of 2048 give 50000 / 2048 = 24. A
// bank of size 0 shows 0 instead of dividing by zero.
std::string bankUsageLine(const Fap& fap, U8 bank, U32 used, bool paired, const std::string& type) {
  const U32 size = fap.allocSize(bank);
  const std::string banks =
      paired ? Mox::format("%2d,%2d", bank, bank + 1) : Mox::format("%5d", bank);
  return Mox::format("  %s\t%6d\t%16d\t%16s\n", banks, used, size ? used * 100 / size : 0, type);
}

}  // namespace

VornAclStatus DbSm::handleVerify() const {
  TRACE(5, " ", dbType_);
  for (const auto& [fapId, record] : fap()) {
    if (!blocksTileBanks(*record, dbType_)) return failure;
  }
  // This database keeps its banks when it has no use for them.
  if (dbType_ == AradTcam::dbEgressSystem) return success;

  const bool holdsBanks = holdsAnyBank();
  // Holding banks and having fap records must go together: both or neither. Banks without a
  // record, or a record without banks, is the mismatch traced below.
  if (holdsBanks == !fap().empty()) return success;
  TRACE(0, " dbType ", dbType_, " faps() = ", faps());
  TRACE(0, holdsBanks ? " allocation across all faps is not NULL "
                      : " allocation across all faps is NULL");
  return failure;
}

// With `toSocket` false the descriptor is not used, which is why freeUnusedFaps can pass 0.
void DbSm::printInfo(bool toSocket, int socket) const {
  const Dump dump(toSocket, socket);
  dump.detail(Mox::concat("Entry Management for ", dbType_, ": "));
  if (fap().empty()) dump.summary("None");
  for (const auto& [fapId, record] : fap()) {
    dump.summary(Mox::concat("  ", aacd_->hwVornStatus()->fapName(fapId),
                             ", No Of Free Entries: ", record->nofFreeEntries()));
    dump.list("    Free List: ", "    Free List total rules: ", record->freeList());
    dump.list("    Alloc  List: ", "    Alloc List total rules: ", record->allocList());
  }

  if (entryReq_->requests() > 0) return dumpRequests(*this, dump);
  dump.detail("  No Requests");
  // Reached when no request is left, and a reply must not outlive its request.
  ASSERT(entryRep()->replys() == 0);
}

U32 DbSm::printTcamForArad(int socket, const Mox::Ptr<Fap>& fapP, const Mox::String8& type,
                           bool socketPrint) const {
  const U32 unit = banksNeeded(fapP->fapId());
  if (socketPrint && !fapP->allocList().empty()) {
    // The lowest bank gets its line even when it holds nothing.
    std::map<U8, U32> used{{fapP->perUnitAllocation()->getFirstBank(), 0}};
    for (const auto& [key, block] : fapP->allocList()) used[block->bankNo()] += block->nofEntries();
    for (const auto& [bank, entries] : used) {
      Runtime::writeAll(socket, bankUsageLine(*fapP, bank, entries, unit > 1, type));
    }
  }
  // Free entries count once for a pair of banks, as restoreBank shows by adding the size of one
  // bank, so they are scaled by the unit before they are subtracted. With a total of 4096, a unit
  // of 2 and 500 free entries the result is 4096 - 1000 = 3096.
  return unit == 0 ? 0 : fapP->totalEntries() - unit * fapP->nofFreeEntries();
}

}  // namespace Hardware::Vorn::AradAcl
