/*
 * Gives access to the shadow's bank images of one FAP and builds the records that copy such ranges
 * to the chip. The image methods act at once on the shared shadow, while the `writeToHw` methods
 * only append to the caller's batch. Nothing reaches the chip until that batch is enqueued and
 * runs, so the memory at `dmaAddr` must keep its contents until then. Callers should mind the
 * units: keys count in rows, actions in entries.
 */
#include "chip/cmdring/FapTcam.h"

#include <algorithm>

#include "chip/cmdring/BulkCmds.h"
#include "chip/cmdring/VornAclTcamIface.h"
#include "common/AradAclCommonData.h"
#include "shadow/HwShadow.h"
#include "trace/Trace.h"
#include "vorn/Status.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAclTcamIface");

using Mox::Hex;

namespace {

// The shared state is looked up through the interface object on each call, so that object must
// exist before any image or write method is used.
Mox::Ptr<HwShadow> hwShadow() { return VornAclTcamIface::tcamIface()->aacd()->hwShadow(); }

Mox::Ptr<const Status> vornStatus() {
  return VornAclTcamIface::tcamIface()->aacd()->hwVornStatus();
}

}  // namespace

U32 FapTcamKey::hash() const {
  // The FAP number goes in byte by byte, low byte first, which keeps the hash independent of the
  // struct's padding. One byte is enough for the two TCAM types, and the remaining bytes are zero.
  const U8 bytes[6] = {static_cast<U8>(fapId), static_cast<U8>(fapId >> 8),
                       static_cast<U8>(tcamType)};
  return Mox::murmurHash3(bytes);
}

void FapTcam::shadowTcamEntryIs(U8 bankNo, U16 row, const U8* rows, U16 nofEntries) {
  TRACE(8, " bankNo:", bankNo, " offset:", row, " nofEntries:", nofEntries);
  // Each entry of a bank takes two rows, hence the factor.
  ASSERT(nofEntries <= bankSize(bankNo) * 2);
  hwShadow()->bankHwIs(key_.fapId, bankNo, row, rows, nofEntries);
}

void FapTcam::shadowTcamActionIs(U8 bankNo, U16 offset, const TcamActionEntry* actions,
                                 U16 nofEntries) {
  TRACE(8, " bankNo:", bankNo, " offset:", offset, " nofEntries:", nofEntries);
  ASSERT(nofEntries <= bankSize(bankNo / 2) * 2);
  if (bankNo < firstSmallActionBank) {
    hwShadow()->actionBankHwIs(key_.fapId, bankNo, offset, actions, nofEntries);
  } else {
    // The shadow numbers its small action banks from 0, so the number of the first one is
    // subtracted. The call has no count, because it stores a single action.
    hwShadow()->smallActionBankHwIs(key_.fapId, bankNo - firstSmallActionBank, offset, *actions);
  }
}

// Large and small banks live in separate images, and the small ones are numbered from 0 there:
// bank `firstSmallBank + 1` is small bank 1.
const U8* FapTcam::shadowTcamEntryPtr(U8 bankNo, U16 row) const {
  if (bankNo < firstSmallBank) return hwShadow()->bankHwPtr(key_.fapId, bankNo, row);
  return hwShadow()->smallBankHwPtr(key_.fapId, bankNo - firstSmallBank, row);
}

const TcamActionEntry* FapTcam::shadowTcamActionPtr(U8 bankNo, U16 offset) const {
  if (bankNo < firstSmallActionBank) return hwShadow()->actionBankHwPtr(key_.fapId, bankNo, offset);
  return hwShadow()->smallActionBankHwPtr(key_.fapId, bankNo - firstSmallActionBank, offset);
}

void FapTcam::writeToHwTcamEntry(const Mox::Ptr<SchanAccel::SchanCmds>& cmds,
                                 const Mox::Ptr<Mox::PtrInterface>& callbackInfo, U32 dmaAddr,
                                 U8 bank, U16 offset, U16 nofEntries) const {
  TRACE(8, " fapId:", key_.fapId, " dmaAddr:0x", Hex{dmaAddr}, " bank:", bank, " offset:0x",
        Hex{offset}, " nofEntries:", nofEntries);
  const auto fapmask = SchanAccel::Fapmask::of(key_.fapId);
  ASSERT(nofEntries <= bankSize(bank) * 2);
  while (nofEntries > 0) {
    // A long range becomes several records. For example, 5000 rows from offset 0 give records of
    // 2048, 2048 and 904 rows at offsets 0, 1024 and 2048.
    const U16 rows = std::min(nofEntries, maxRowsPerRecord);
    TRACE(9, " nofEntries:", nofEntries, " iterEntries:", rows);
    cmds->cmdEnq(Mox::make<TcamBulkEntriesCmd>(fapmask, vornStatus(), callbackInfo, bank, offset,
                                               dmaAddr, rows));
    nofEntries -= rows;
    // The offset advances in entries but the address in bytes of rows. `maxRowsPerRecord` must
    // stay a multiple of the rows per entry, or a split would fall inside an entry and the next
    // record would start at the wrong place.
    offset += rows / rowsPerTcamEntry;
    dmaAddr += rows * tcamRowBytes;
  }
}

void FapTcam::writeToHwTcamAction(const Mox::Ptr<SchanAccel::SchanCmds>& cmds,
                                  const Mox::Ptr<Mox::PtrInterface>& callbackInfo, U32 dmaAddr,
                                  U8 bank, U16 offset, U16 nofEntries, bool lastSetOfEntries,
                                  bool valid) const {
  TRACE(8, " fapId:", key_.fapId, " dmaAddr:0x", Hex{dmaAddr}, " bank:", bank, " offset:0x",
        Hex{offset}, " nofEntries:", nofEntries, " lastSetOfEntries:", lastSetOfEntries,
        " valid:", valid);
  const auto fapmask = SchanAccel::Fapmask::of(key_.fapId);
  // Two action banks belong to one TCAM bank, so action banks 6 and 7 are both checked against the
  // size of bank 3.
  ASSERT(nofEntries <= bankSize(bank / 2));
  cmds->cmdEnq(Mox::make<TcamBulkActionsCmd>(fapmask, vornStatus(), callbackInfo, bank, offset,
                                             dmaAddr, nofEntries, lastSetOfEntries, valid));
}

}  // namespace Hardware::Vorn::AradAcl
