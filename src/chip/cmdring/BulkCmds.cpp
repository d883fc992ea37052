/*
 * Turns a bulk record into a DMA message when the ring asks for it. `fillSchanCmdlet` first gets
 * the table view from the virtual `table`, then works out with `firstEntry` where in that table
 * the range starts, and passes both to `bulkSchanCmdFill`. The policer records change only the
 * view and the core setting, and share the rest. `actionBanksAdjoin` stands apart: it compares
 * chip addresses to tell whether one action record may run on into the next bank.
 */
#include "chip/cmdring/BulkCmds.h"

#include "chip/cmdring/TcamGeometry.h"
#include "chip/tables/Tables.h"
#include "model/Numbers.h"
#include "model/PolicerProfile.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAclCmdRing");

using Mox::Hex;

namespace {

struct TablePosition {
  U32 entry;
  U16 arrayIndex = 0;
};

// Translates the record's bank and offset into the table's own addressing. TCAM keys fold the bank
// into the line number, actions turn it into an array index, and tables without banks use the
// offset as it is.
TablePosition firstEntry(const BulkCmd& cmd, const ChipTable& table, ChipType chipType) {
  switch (cmd.reqType()) {
    case readTcam:
      return {tcamLine(chipType, cmd.bank(), cmd.offset())};
    case readTcamAction:
    case readTcamActionHit:
      return {cmd.offset(), ActionBankAddress(cmd.bank()).arrayIndex};
    case readPolicerIndex:
      // The offset runs on through all arrays of the table. If an array had 100 entries, offset
      // 250 would be entry 50 of array 2.
      return {cmd.offset() % table.entries(), static_cast<U16>(cmd.offset() / table.entries())};
    default:
      return {cmd.offset()};
  }
}

}  // namespace

U32 BulkCmd::dwc_write() const {
  // Header, address, DMA address, entry size and count, as `bulkSchanCmdFill` writes them. The
  // size does not depend on how many entries move, since the data stays in memory.
  constexpr U32 dmaMessageWords = 5;
  TRACE(8, " ", reqType_);
  return dmaMessageWords;
}

ChipTable BulkCmd::table(ChipType chipType) const {
  // The variant picks the action table's view here, and `firstEntry` takes the array index from
  // the same `bank_`. The two belong together: a view of one bank with the index of another would
  // address the wrong memory.
  const U8 variant = ActionBankAddress(bank_).variant;
  switch (reqType_) {
    case readIpkgv:
      // After Arad this addresses the memory of the PMF port table.
      return IhbInPortKeyGenVarTable(chipType);
    case readOpkgv:
      return EgqPpPpctTable(chipType);
    case readL4ops:
      return IhbL4OpsTable(chipType);
    case readVsiLowCfg2:
      return IhpVsiLowCfg2Table(chipType);
    case readTcam:
      return IhbTcamBankCommandTable(chipType);
    case readTcamAction:
      return IhbTcamActionTable(chipType, nullptr, 0, false, variant);
    case readTcamActionHit:
      return IhbTcamActionHitTable(chipType, nullptr, 0, false, variant);
    case readPmfProfile:
      return IhbPinfoPmfTable(chipType);
    case readPolicerProfile:
      return IdrMcdaPrfcfgFormat1Table(chipType);
    case readPolicerIndex:
      return IdrMcdaPrfselTable(chipType);
    case readPtcProfile:
      return IhbPtcInfoPmfTable(chipType);
  }
  Mox::assertionFailed("0", __FILE__, __LINE__, __PRETTY_FUNCTION__);
}

void BulkCmd::fillSchanCmdlet(SchanAccel::schan_xmsg_user_* msg, ChipType chipType, U8 core) const {
  // The view has to come first, because `firstEntry` needs its number of entries, and because an
  // overriding `table` checks the offset before it is used.
  const ChipTable view = table(chipType);
  const TablePosition first = firstEntry(*this, view, chipType);
  const auto opcode = isRead_ ? SchanAccel::Opcode::dmaRead : SchanAccel::Opcode::dmaWrite;
  bulkSchanCmdFill(view, msg, opcode, first.entry, first.arrayIndex, dmaaddress_, count_, core,
                   chipType);

  // The text reads the address back out of the message, so it can be built only after the message
  // has been filled.
  const auto details = [&] {
    return Mox::concat(" address: 0x", Hex{msg->address()}, " fapmaskIn: ", fapmaskIn(),
                       " dmaaddress: 0x", Hex{dmaaddress_}, " entrySize: 0x",
                       Hex{view.width() * sizeof(U32)}, " reqType: ", reqType_, " count: 0x",
                       Hex{count_}, " isRead: ", isRead_);
  };
  TRACE(2, details());
  FAST_TRACE(2, details());
}

bool actionBanksAdjoin(ChipType chipType, U8 actionBank) {
  // Finds the address and block of entry 0 of an action bank. It returns false when the table
  // gives no address, and the whole answer is then that the banks do not adjoin.
  const auto start = [&](U8 bank, U32& address, U8& block) {
    const ActionBankAddress place(bank);
    const IhbTcamActionTable table(chipType, nullptr, 0, false, place.variant);
    U8 srcBlk = 0;
    return table.getSchanAddress(address, srcBlk, block, 0, 0, place.arrayIndex);
  };
  U32 here = 0, next = 0;
  U8 hereBlock = 0, nextBlock = 0;
  if (!start(actionBank, here, hereBlock) || !start(actionBank + 1, next, nextBlock)) return false;
  const U32 words =
      IhbTcamActionTable(chipType, nullptr, 0, false, ActionBankAddress(actionBank).variant)
          .entries();
  // Addresses count one per entry. A bank of 128 entries that starts at 0x1000 is followed
  // directly only by one that starts at 0x1080, and both must lie in the same block.
  return hereBlock == nextBlock && next == here + words;
}

TcamBulkPolicerProfileCmd::TcamBulkPolicerProfileCmd(const SchanAccel::Fapmask& fapmaskIn,
                                                     const Mox::Ptr<const Status>& vornStatus,
                                                     U16 offset, U32 dmamemAddr, U16 nofEntries,
                                                     bool cfgCopy)
    : TcamBulkTableCmd(fapmaskIn, vornStatus, offset, dmamemAddr, nofEntries), cfgCopy_(cfgCopy) {
  coreInfoIs(CoreInfo::eachCore);
}

// Both views take the offset as their entry, because the request type stays `readPolicerProfile`
// whichever view is returned.
ChipTable TcamBulkPolicerProfileCmd::table(ChipType chipType) const {
  ASSERT_AS("offset() != PolicerProfileIndex::invalid()", offset() != PolicerProfileIndex::invalid);
  if (cfgCopy_) return IdrMcdaPrfCfg0Table(chipType);
  return BulkCmd::table(chipType);
}

TcamBulkPolicerIndexCmd::TcamBulkPolicerIndexCmd(const SchanAccel::Fapmask& fapmaskIn,
                                                 const Mox::Ptr<const Status>& vornStatus,
                                                 U16 offset, U32 dmamemAddr, U16 nofEntries)
    : TcamBulkTableCmd(fapmaskIn, vornStatus, offset, dmamemAddr, nofEntries) {
  coreInfoIs(CoreInfo::eachCore);
}

ChipTable TcamBulkPolicerIndexCmd::table(ChipType chipType) const {
  ASSERT_AS("offset() != PolicerIndex::invalid()", offset() != PolicerIndex::invalid);
  return BulkCmd::table(chipType);
}

}  // namespace Hardware::Vorn::AradAcl
