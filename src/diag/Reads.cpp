// How the read buffer is filled: by the chip, or from the shadow as the chip would have filled it.

#include <cstring>

#include "chip/cmdring/Batches.h"
#include "chip/cmdring/CommonUtils.h"
#include "chip/tables/Tables.h"
#include "common/AradAclCommonData.h"
#include "diag/AradAclReadSm.h"
#include "shadow/HwShadow.h"
#include "trace/Trace.h"

TRACE_FACILITY("AradTcamDump");

namespace Hardware::Vorn::AradAcl {
namespace {

/// The most entries, or TCAM lines, that one record moves.
constexpr U32 maxCount = 2048;
// Limits the port tables on Arad, except for the detailed dump of the PMF profiles.
constexpr U32 aradPortsShown = 32;

enum class Transfer { toChip, fromChip };

/// Appends the records of one request to a batch.
struct Transfers {
  // Borrowed like the request, so a `Transfers` must not outlive the function that fills the
  // batch.
  SchanAccel::SchanCmds& batch;
  const AradReadConfig& request;
  Mox::Ptr<const Status> status;

  void add(Transfer direction, RequestType table, U32 bank, U32 offset, U32 dmaAddress,
           U32 count) const {
    batch.cmdEnq(Mox::make<BulkCmd>(request.fapmask(), status, table, static_cast<U8>(bank), offset,
                                    dmaAddress, count, direction == Transfer::fromChip));
  }
};

/// The words that hold the hit bits of a request's entries.
struct HitWords {
  // Counts each word that the range touches, even in part. Offsets 5 to 17 have an `endOffset()`
  // of 18, so the first word is 0 and the count is 17 / 8 - 0 + 1 = 3. The range must not be
  // empty.
  explicit HitWords(const AradTcamReadConfig& request)
      : first(request.firstOffset() / ReadBuffer::hitsPerWord),
        count((request.endOffset() - 1) / ReadBuffer::hitsPerWord - first + 1) {}

  U32 first;
  U32 count;
};

// Sets all three command bits, since the row may still hold an earlier reply or part of another
// table, whose bits would otherwise be taken as commands.
void makeReadCommand(ReadBuffer::Row& row, ChipType chipType) {
  IhbTcamBankCommandTable command(chipType, reinterpret_cast<U8*>(row.data()), sizeof row);
  command.tcamCpuCmdWrIs(0);
  command.tcamCpuCmdRdIs(1);
  command.tcamCpuCmdCmpIs(0);
}

/// The shadow holds a line as the command that writes it. A reply has the valid bits, which end the
/// command, in place of the command bits that begin it.
ReadBuffer::Row tcamShadowToTcamReplyFormat(const U8* line, FapType fapType) {
  constexpr U32 validMask = 0x3;
  constexpr U32 dataBitsInLastWord = 6;
  // The data starts at bit 2 of a reply, but at bit 4 of a Jericho line and bit 3 of an Arad one.
  const U32 shift = fapType == FapType::jericho ? 2 : 1;

  ReadBuffer::Row row;
  std::memcpy(row.data(), line, sizeof row);
  // Each word takes its top bits from the next, which must not have been shifted yet, so the loop
  // runs upwards. The last word has no successor and is handled below.
  for (size_t i = 0; i + 1 < row.size(); ++i) row[i] = row[i] >> shift | row[i + 1] << (32 - shift);
  const U32 last = row.back() >> shift;
  // The 2 valid and 164 data bits of a reply fill five words and 6 bits of the sixth. In the
  // shifted line the valid bits come right after those 6, and move from there to the front. A last
  // word of 0xC5 gives valid bits 3 and leaves 5 as data.
  row.front() = (row.front() & ~validMask) | (last >> dataBitsInLastWord & validMask);
  row.back() = last & ((1u << dataBitsInLastWord) - 1);
  return row;
}

// Returns where the entry starts in the shadow. The caller copies a whole part from there, so the
// entries that follow must lie next to it.
const void* shadowImage(const HwShadow& shadow, RequestType type, FapId fap, U32 entry) {
  switch (type) {
    case readIpkgv:
      return shadow.ipkgvPtr(fap, entry);
    case readOpkgv:
      return shadow.opkgvPtr(fap, entry);
    case readL4ops:
      return shadow.l4OpsPtr(entry);
    case readVsiLowCfg2:
      return shadow.vsiConfigPtr(fap, entry);
    case readPmfProfile:
      return shadow.pmfProfilePtr(fap, entry);
    case readPolicerProfile:
      return shadow.profileInfoPtr(fap, entry);
    default:
      ASSERT(type == readPolicerIndex);
      return shadow.policerToProfileMapPtr(fap, entry);
  }
}

}  // namespace

// A place has the same distance from the start in both views of the buffer. `vsi`, at byte 120192,
// is at `dataDmaAddr_` + 120192 for the chip. The place must lie within the buffer.
U32 AradAclReadSm::dmaAddress(const void* place) const {
  const U8* start = reinterpret_cast<const U8*>(dataBuf_);
  return dataDmaAddr_ + static_cast<U32>(static_cast<const U8*>(place) - start);
}

AradAclReadSm::TablePart AradAclReadSm::tablePart(const AradReadConfig& request) const {
  // The table is taken by reference, so that it stays an array and `sizeof` gives the size of one
  // entry.
  const auto part = [](auto& table, U32 entries, U32 firstEntry = 0) {
    return TablePart{firstEntry, entries, sizeof table[0], reinterpret_cast<U8*>(&table)};
  };
  const bool jericho = getFapType(request) == FapType::jericho;
  const U32 ports = jericho ? ReadBuffer::pkgvMaxEntries : aradPortsShown;
  switch (request.requestType()) {
    case readIpkgv:
      return part(dataBuf_->ipkgv, ports);
    case readOpkgv:
      return part(dataBuf_->opkgv, ports);
    case readL4ops:
      return part(dataBuf_->l4Ops, ShadowFormat::l4OpsRows);
    case readVsiLowCfg2:
      return part(dataBuf_->vsi, ShadowFormat::vlans);
    case readPmfProfile: {
      // On Arad, entries beyond the 48 of `pmfProfile` go on into `vsi`. That overlap works
      // because the buffer serves one request at a time.
      const U32 entries = request.detail() ? ShadowFormat::fapPorts : ports;
      return jericho ? part(dataBuf_->ipkgv, entries) : part(dataBuf_->pmfProfile, entries);
    }
    case readPolicerProfile:
      return part(dataBuf_->policerProfile, ShadowFormat::meterProfiles);
    default:
      ASSERT(request.requestType() == readPolicerIndex);
      // Parts count from 1, so part 3 starts at entry 4096 of the map. The place in the buffer is
      // the same for each part.
      return part(dataBuf_->policerIndex, ReadBuffer::policerIndexesPerCmd,
                  (request.cmdCount() - 1) * ReadBuffer::policerIndexesPerCmd);
  }
}

void AradAclReadSm::doEnqueueReadCmds(const AradReadConfig& request) {
  const auto batch = Mox::make<AradReadCmds>(request.requestNo(), request.requestType());
  const Transfers transfers{*batch, request, aacd_->hwVornStatus()};
  const TablePart part = tablePart(request);
  // One record moves at most 2048 entries. The 4096 entries of `vsi`, at 4 bytes each, take two
  // records, the second starting at entry 2048 and 8192 bytes further on in the buffer.
  for (U32 done = 0; done < part.entries; done += maxCount) {
    transfers.add(Transfer::fromChip, request.requestType(), 0, part.firstEntry + done,
                  dmaAddress(part.place) + done * part.entryBytes,
                  std::min(part.entries - done, maxCount));
  }
  cmdBatchEnqHelper(cmdRingConfig_, batch);
}

void AradAclReadSm::doEnqueueTcamReadCmds(const AradTcamReadConfig& request) {
  const auto batch = Mox::make<AradReadCmds>(request.requestNo(), readTcam);
  const Transfers transfers{*batch, request, aacd_->hwVornStatus()};
  const ChipType chipType = getChipTypeHelper(transfers.status, request.fapmask().nextFapId());
  const U8 bank = request.bank();
  const U32 first = request.firstOffset();
  // The commands are laid out in the very rows that the replies will overwrite, so the rows must
  // be left alone until the batch has completed.
  for (U32 offset = first; offset < request.endOffset(); ++offset) {
    makeReadCommand(dataBuf_->tcam[offset].value, chipType);
    makeReadCommand(dataBuf_->tcam[offset].mask, chipType);
  }

  // A line is read by writing it a read command and then fetching the reply.
  const auto atomic = Mox::make<SchanAccel::AtomicBatchSchanCmd>(2, request.fapmask());
  atomic->fapTypeIs(isAradGeneration(chipType) ? FapType::arad : FapType::jericho);
  batch->cmdEnq(atomic);
  // An entry has two lines, value and mask, so one round covers 1024 entries. For 1200 entries
  // from offset 100, the first round moves 2048 lines, and the second starts at offset 1124 and
  // moves 352.
  for (U32 offset = first; offset < request.endOffset(); offset += maxCount / rowsPerTcamEntry) {
    const U32 linesLeft = (request.endOffset() - offset) * rowsPerTcamEntry;
    const U32 lines = std::min(linesLeft, maxCount);
    const U32 rows = dmaAddress(&dataBuf_->tcam[offset]);
    TRACE(8, " iterEntries:", lines, " count: ", linesLeft, " iterOffset: ", offset,
          " dmaAddress: 0x", Mox::Hex{rows});
    // The commands have to go out before the replies are fetched, with the same rows and count for
    // both.
    transfers.add(Transfer::toChip, readTcam, bank, offset, rows, lines);
    transfers.add(Transfer::fromChip, readTcam, bank, offset, rows, lines);
  }

  // The action banks are numbered through all TCAM banks: with two halves, bank 3 has action banks
  // 6 and 7.
  for (U32 half = 0; half < actionBanksPerBank; ++half) {
    transfers.add(Transfer::fromChip, readTcamAction, bank * actionBanksPerBank + half, first,
                  dmaAddress(&dataBuf_->action[half][first]), request.nofEntries());
  }
  // Hits are read in whole words, so the bits of neighbouring entries may come along with those
  // asked for.
  const HitWords words(request);
  for (U32 half = 0; half < actionBanksPerBank; ++half) {
    transfers.add(Transfer::fromChip, readTcamActionHit, bank * actionBanksPerBank + half,
                  words.first, dmaAddress(&dataBuf_->hitWord[half][words.first]), words.count);
  }
  cmdBatchEnqHelper(cmdRingConfig_, batch);
}

// The next request need not wait for this batch: its own batch runs behind it, and a fill from the
// shadow only ever clears hit bits.
void AradAclReadSm::doEnqueueTcamActionHitClearCmds(const AradTcamReadConfig& request) {
  const auto batch = Mox::make<TcamActionHitClearCmds>(request.requestNo(), request.startEntryNo(),
                                                       request.endEntryNo());
  const Transfers transfers{*batch, request, aacd_->hwVornStatus()};
  const HitWords words(request);
  for (U32 half = 0; half < actionBanksPerBank; ++half) {
    // The zeros are sent from the words that held the hits, so the hits must have been displayed
    // before this runs.
    U32* zeros = &dataBuf_->hitWord[half][words.first];
    std::fill_n(zeros, words.count, 0);
    transfers.add(Transfer::toChip, readTcamActionHit, request.bank() * actionBanksPerBank + half,
                  words.first, dmaAddress(zeros), words.count);
  }
  cmdBatchEnqHelper(cmdRingConfig_, batch);
}

void AradAclReadSm::fillDmaMemFromShadow(const AradReadConfig& request) {
  const TablePart part = tablePart(request);
  const void* image =
      shadowImage(*aacd_->hwShadow(), request.requestType(), request.fapId(), part.firstEntry);
  std::memcpy(part.place, image, part.entries * part.entryBytes);
}

void AradAclReadSm::fillTcamFromShadow(const AradTcamReadConfig& request) {
  const HwShadow& shadow = *aacd_->hwShadow();
  const FapId fap = request.fapId();
  const FapType fapType = getFapType(request);
  // The shadow numbers the small banks from 0 by themselves. The lowered number also gives the
  // action bank below, so both lookups must use the functions for small banks.
  const bool small = request.bank() >= firstSmallBank;
  const U32 bank = small ? request.bank() - firstSmallBank : request.bank();
  const auto linePtr = small ? &HwShadow::smallBankHwPtr : &HwShadow::bankHwPtr;
  const auto actionPtr = small ? &HwShadow::smallActionBankHwPtr : &HwShadow::actionBankHwPtr;

  for (U32 offset = request.firstOffset(); offset < request.endOffset(); ++offset) {
    const U32 line = offset * rowsPerTcamEntry;
    dataBuf_->tcam[offset] = {
        tcamShadowToTcamReplyFormat((shadow.*linePtr)(fap, bank, line), fapType),
        tcamShadowToTcamReplyFormat((shadow.*linePtr)(fap, bank, line + 1), fapType)};
    // The hit words may still hold what an earlier read brought in, so the entry's bit is cleared
    // in each half. For offset 13 that is bit 5 of word 1; the other bits of the word stay.
    for (U32 half = 0; half < actionBanksPerBank; ++half) {
      dataBuf_->action[half][offset] =
          *(shadow.*actionPtr)(fap, bank * actionBanksPerBank + half, offset);
      // The shadow keeps no hits.
      dataBuf_->hitWord[half][offset / ReadBuffer::hitsPerWord] &=
          ~(1u << offset % ReadBuffer::hitsPerWord);
    }
  }
}

}  // namespace Hardware::Vorn::AradAcl
