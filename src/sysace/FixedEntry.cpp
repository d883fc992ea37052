/*
 * Turns fixed entries, each a list of key fields with an action, into TCAM writes for the chip,
 * and answers questions about them from the shadow. A single entry goes out as command records
 * built from its key. Groups of entries are first written to the shadow, and bulk records then
 * have the chip fetch them from there by DMA, action words ahead of the keys that use them. The
 * queries encode the entry as the shadow would hold it and compare, without asking the chip.
 */
#include "sysace/FixedEntry.h"

#include <algorithm>
#include <tuple>

#include "chip/cmdring/Batches.h"
#include "chip/cmdring/BulkCmds.h"
#include "chip/cmdring/CommonUtils.h"
#include "chip/cmdring/TcamGeometry.h"
#include "chip/tables/Tables.h"
#include "common/AradAclCommonData.h"
#include "compile/TcamHwEntry.h"
#include "compile/TcamWriteCmds.h"
#include "shadow/HwShadow.h"
#include "shadow/ShadowWriters.h"
#include "shadow/TcamImages.h"
#include "vorn/SharedHwShadow.h"

namespace Hardware::Vorn::AradAcl {

// Fields that are not listed stay as a new action has them.
Mox::Ptr<TcamHwAction> actionWith(AradTcam::Database db, std::initializer_list<FieldValue> fields) {
  auto action = Mox::make<TcamHwAction>(db);
  for (const auto& [field, value] : fields) action->fieldIs(field, value);
  return action;
}

namespace {

using SchanAccel::Fapmask;

// The key comes back not yet encoded: `writeFixedEntry` leaves that to its records, `encodedKeyOf`
// does it itself. A new key is made on each call, so a caller may change it freely.
Mox::Ptr<TcamHwEntry> keyOf(const Mox::Ptr<AradAclCommonData>& aacd, const FixedEntry& entry,
                            const SchanAccel::Fapmask& fapmask) {
  const auto key = Mox::make<TcamHwEntry>(aacd->getDbInfoForFapmask(entry.db, fapmask));
  ASSERT(key->dbInfo() != nullptr);
  for (const auto& [qualifier, value, mask] : entry.key) doCompileKey(key, qualifier, value, mask);
  return key;
}

/// The entry's key as the shadow holds it.
Mox::Ptr<TcamHwEntry> encodedKeyOf(const Mox::Ptr<AradAclCommonData>& aacd, const FixedEntry& entry,
                                   const SchanAccel::Fapmask& fapmask, bool valid) {
  const auto key = keyOf(aacd, entry, fapmask);
  // The prefix has to be set before the encoding, or the encoded rows would lack it.
  doSetPrefix(key, key->dbInfo());
  key->encode();
  key->validIs(valid);
  return key;
}

/// The width of a field that `fixedEntryFieldHeld` reads.
constexpr U32 fieldBits = 16;

/// Whether the held rows hold what a bit of a field that is 1 sets beside what 0 sets: a bit of
/// the value line, which the shadow then holds too.
bool setsHeldBits(const EntryRows& one, const EntryRows& none, const U8* held) {
  const auto* with = reinterpret_cast<const U8*>(&one);
  const auto* without = reinterpret_cast<const U8*>(&none);
  for (size_t at = 0; at < sizeof(EntryRows); ++at) {
    // The bits that are 1 with the field's bit set and 0 without it. With 0x14 against 0x04 this
    // is 0x10, which a held 0x30 contains. Bits that the field's bit clears are ignored, and one
    // byte with its demanded bits held is enough.
    const U8 demanded = with[at] & ~without[at];
    if (demanded != 0 && (held[at] & demanded) == demanded) return true;
  }
  return false;
}

void writeToShadow(const Mox::Ptr<AradAclCommonData>& aacd, const std::vector<PlacedEntry>& entries,
                   const Fapmask& fapmask) {
  for (const auto& [bank, entryNo, entry] : entries) {
    // Places in the shadow are counted from the first small bank, so a lower bank would wrap
    // around in the unsigned subtraction.
    ASSERT(bank >= firstSmallBank);
    const auto key = encodedKeyOf(aacd, entry, fapmask, true);
    doWriteToSmallBankHwShadow(aacd, key, entry.action, bank, entryNo, fapmask, true);
  }
}

/// An action word of a small action bank, counted through the small action banks in their order,
/// as their images lie in the shadow.
constexpr U32 actionPlace(U8 actionBank, U16 offset) {
  // Word 3 of the second small action bank is place smallBankEntries + 3, so the last word of one
  // bank and the first of the next are neighbours. `actionBankOf` and the remainder by
  // smallBankEntries undo this.
  return (actionBank - firstSmallActionBank) * smallBankEntries + offset;
}
constexpr U8 actionBankOf(U32 place) {
  return static_cast<U8>(firstSmallActionBank + place / smallBankEntries);
}

/// Consecutive places or entries, from `first` on.
struct Span {
  U32 first;
  U32 count;

  // Needs a count of at least 1; spans start with one place and only grow.
  U32 last() const { return first + count - 1; }
};

/// Whether the shadow holds a valid key at the entry of a small bank.
bool validInShadow(const HwShadow& shadow, FapId fapId, ChipType chipType, U8 bank, U16 entryNo) {
  // An entry lies in several rows, and one valid row is enough to count it as taken.
  for (U32 row = 0; row < rowsPerTcamEntry; ++row) {
    const U8* line =
        shadow.smallBankHwPtr(fapId, bank - firstSmallBank, rowsPerTcamEntry * entryNo + row);
    const IhbTcamBankCommandTable command(chipType, const_cast<U8*>(line), tcamRowBytes);
    if (command.tcamCpuCmdValid() != 0) return true;
  }
  return false;
}

}  // namespace

// Returns 0 for an empty mask, with nothing queued, and otherwise what the queueing returns.
U32 writeFixedEntry(const Mox::Ptr<AradAclCommonData>& aacd,
                    const Mox::Ptr<SchanAccel::CmdRingConfig>& ring, U16 bank, U16 entryNo,
                    const FixedEntry& entry, const SchanAccel::Fapmask& fapmask, bool valid,
                    bool spare) {
  if (fapmask.empty()) return 0;
  // The records encode the key in place and keep it, so no two writes can share one.
  const auto batch = doCreateTcamWriteCmds(aacd, keyOf(aacd, entry, fapmask), entry.action, bank,
                                           entryNo, fapmask, valid);
  batch->spareIs(spare);
  return cmdBatchEnqHelper(ring, batch);
}

// Takes the entries by value because it sorts them.
void copyFixedEntries(const Mox::Ptr<AradAclCommonData>& aacd,
                      const Mox::Ptr<SchanAccel::CmdRingConfig>& ring,
                      std::vector<PlacedEntry> entries, const SchanAccel::Fapmask& fapmask) {
  if (fapmask.empty() || entries.empty()) return;
  // Comes before the bulk records are queued, since the chip reads the shadow's memory. It also
  // comes before the sort, so of two entries for one place the one given later is written last.
  writeToShadow(aacd, entries, fapmask);
  std::ranges::sort(entries, {}, [](const PlacedEntry& placed) {
    return std::pair(placed.bank, placed.entryNo);
  });
  // Runs of neighbouring entries of one bank: bank, first entry, count.
  std::vector<std::tuple<U8, U16, U16>> runs;
  for (const auto& [bank, entryNo, entry] : entries) {
    if (!runs.empty()) {
      auto& [runBank, first, count] = runs.back();
      if (runBank == bank && first + count == entryNo) {
        ++count;
        continue;
      }
      // A place given twice is in the run already. Entries 4, 5, 5, 6 of a bank give one run from
      // 4 with count 3: the second 5 is below 4 + 2 and is passed over.
      if (runBank == bank && first + count > entryNo) continue;
    }
    runs.emplace_back(static_cast<U8>(bank), entryNo, 1);
  }
  const HwShadow& shadow = *aacd->hwShadow();
  const auto& dma = *aacd->sharedHwShadow();
  // Each chip has its own part of the shadow, and so its own DMA addresses and its own batch.
  for (FapId fapId : fapmask) {
    const auto fap = SchanAccel::Fapmask::of(fapId);
    const auto batch = Mox::make<TcamBulkCmds>();
    // The action words of all runs go ahead of the first key, so that no new key can match while
    // its action is still missing.
    for (const auto& [bank, first, count] : runs) {
      for (U8 i = 0; i < actionBanksPerBank; ++i) {
        const U8 actionBank = actionBanksPerBank * bank + i;
        const U32* words =
            shadow.smallActionBankHwPtr(fapId, actionBank - firstSmallActionBank, first);
        batch->cmdEnq(Mox::make<TcamBulkActionsCmd>(fap, aacd->hwVornStatus(), nullptr, actionBank,
                                                    first, dma.getDmaAddress(words), count,
                                                    /*lastSetOfEntries=*/false, /*valid=*/true));
      }
    }
    for (const auto& [bank, first, count] : runs) {
      const U8* rows =
          shadow.smallBankHwPtr(fapId, bank - firstSmallBank, rowsPerTcamEntry * first);
      // The start is counted in entries but the length in rows, unlike the action record, which
      // counts both in words of its bank.
      batch->cmdEnq(Mox::make<TcamBulkEntriesCmd>(fap, aacd->hwVornStatus(), nullptr, bank, first,
                                                  dma.getDmaAddress(rows),
                                                  rowsPerTcamEntry * count));
    }
    cmdBatchEnqHelper(ring, batch);
  }
}

void closeBlankChip(const Mox::Ptr<AradAclCommonData>& aacd,
                    const Mox::Ptr<SchanAccel::CmdRingConfig>& ring,
                    std::vector<ClosingStage> stages, FapId fapId) {
  const Fapmask fap = Fapmask::of(fapId);
  const ChipType chipType = getChipTypeHelper(aacd->hwVornStatus(), fapId);
  // The keys of all stages are in the shadow before any span is drawn. `validInShadow` thus sees
  // the keys of later stages too, and a span of an earlier stage breaks off before them instead of
  // carrying them along.
  for (const ClosingStage& stage : stages) writeToShadow(aacd, stage.entries, fap);

  // The action words that the stages need, and the records that write them: each goes from one
  // needed word to the next as long as the chip's memory does.
  std::vector<U32> needed;
  for (const ClosingStage& stage : stages) {
    for (const auto& [bank, entryNo, entry] : stage.entries) {
      for (U8 i = 0; i < actionBanksPerBank; ++i) {
        needed.push_back(actionPlace(static_cast<U8>(actionBanksPerBank * bank + i), entryNo));
      }
    }
  }
  // Both the removal of duplicates and the growing of the spans rely on ascending places.
  std::ranges::sort(needed);
  const auto [end, last] = std::ranges::unique(needed);
  needed.erase(end, last);
  std::vector<Span> actionSpans;
  for (U32 place : needed) {
    if (!actionSpans.empty()) {
      Span& span = actionSpans.back();
      bool goesOn = true;
      // Every bank border between the span's end and the next word must adjoin. Within one bank
      // the loop does not run, so a gap there is always bridged.
      for (U8 bank = actionBankOf(span.last()); goesOn && bank < actionBankOf(place); ++bank) {
        goesOn = actionBanksAdjoin(chipType, bank);
      }
      if (goesOn) {
        // The words in the gap are copied from the shadow as well: needed words 3 and 9 give first
        // 3 and count 7.
        span.count = place - span.first + 1;
        continue;
      }
    }
    actionSpans.push_back({place, 1});
  }

  // A stage that selects nothing closes nothing, and waits for those that do.
  std::ranges::stable_partition(stages,
                                [](const ClosingStage& stage) { return !stage.selectors.empty(); });
  const HwShadow& shadow = *aacd->hwShadow();
  const auto& dma = *aacd->sharedHwShadow();
  const auto batch = Mox::make<TcamBulkCmds>();
  // One span may serve several stages; it is written with the first stage that needs a word of it
  // and not again.
  std::vector<bool> written(actionSpans.size());
  for (ClosingStage& stage : stages) {
    std::ranges::sort(stage.entries, {}, [](const PlacedEntry& placed) {
      return std::pair(placed.bank, placed.entryNo);
    });
    for (size_t at = 0; at < actionSpans.size(); ++at) {
      const Span& span = actionSpans[at];
      const bool wanted = std::ranges::any_of(stage.entries, [&](const PlacedEntry& placed) {
        const U32 first =
            actionPlace(static_cast<U8>(actionBanksPerBank * placed.bank), placed.entryNo);
        // The entry's word in its second action bank has the same offset one bank on, hence
        // smallBankEntries places further.
        const U32 second = first + smallBankEntries;
        return (span.first <= first && first <= span.last()) ||
               (span.first <= second && second <= span.last());
      });
      if (written[at] || !wanted) continue;
      written[at] = true;
      const U8 actionBank = actionBankOf(span.first);
      // The record names the bank and offset of the first word alone; its count may reach into the
      // banks that follow.
      const U16 offset = span.first % smallBankEntries;
      const U32* words =
          shadow.smallActionBankHwPtr(fapId, actionBank - firstSmallActionBank, offset);
      batch->cmdEnq(Mox::make<TcamBulkActionsCmd>(fap, aacd->hwVornStatus(), nullptr, actionBank,
                                                  offset, dma.getDmaAddress(words), span.count,
                                                  /*lastSetOfEntries=*/false, /*valid=*/true));
    }
    // The keys of each bank, from one entry to the next across entries that hold nothing valid.
    std::vector<std::pair<U8, Span>> keySpans;
    for (const auto& [bank, entryNo, entry] : stage.entries) {
      if (!keySpans.empty() && keySpans.back().first == bank) {
        Span& span = keySpans.back().second;
        // A repeated entry is covered already, and going on would make the span shorter.
        if (entryNo <= span.last()) continue;
        bool goesOn = true;
        for (U32 between = span.last() + 1; goesOn && between < entryNo; ++between) {
          // With entries 3 and 7 wanted, entries 4 to 6 are looked at: if none is valid the span
          // is 3 with count 5, otherwise 7 starts a new one.
          goesOn = !validInShadow(shadow, fapId, chipType, static_cast<U8>(bank),
                                  static_cast<U16>(between));
        }
        if (goesOn) {
          span.count = entryNo - span.first + 1;
          continue;
        }
      }
      keySpans.emplace_back(static_cast<U8>(bank), Span{entryNo, 1});
    }
    for (const auto& [bank, span] : keySpans) {
      const U8* rows =
          shadow.smallBankHwPtr(fapId, bank - firstSmallBank, rowsPerTcamEntry * span.first);
      batch->cmdEnq(Mox::make<TcamBulkEntriesCmd>(
          fap, aacd->hwVornStatus(), nullptr, bank, static_cast<U16>(span.first),
          dma.getDmaAddress(rows), static_cast<U16>(rowsPerTcamEntry * span.count)));
    }
    // The selectors follow the stage's actions and keys in the batch, so what they select has been
    // written ahead of them, and the next stage comes after.
    for (const auto& record : stage.selectors) batch->cmdEnq(record);
  }
  if (batch->cmds() != 0) cmdBatchEnqHelper(ring, batch);
}

bool fixedEntryHeld(const Mox::Ptr<AradAclCommonData>& aacd, U16 bank, U16 entryNo,
                    const FixedEntry& entry, const SchanAccel::Fapmask& fapmask, bool valid) {
  // With no chips there is nothing that could differ, so the answer is true.
  if (fapmask.empty()) return true;
  const auto key = encodedKeyOf(aacd, entry, fapmask, valid);
  return smallBankHwShadowHolds(aacd, key, entry.action, bank, entryNo, fapmask, valid);
}

// Finds the value of one key field by trying its 16 bits one at a time against the shadow of the
// first chip. `entry` is a copy, since the trials overwrite the field; `field` is an index into
// its key.
std::optional<U16> fixedEntryFieldHeld(const Mox::Ptr<AradAclCommonData>& aacd, U16 bank,
                                       U16 entryNo, FixedEntry entry, size_t field,
                                       const SchanAccel::Fapmask& fapmask) {
  if (fapmask.empty()) return std::nullopt;
  const FapId fapId = *fapmask.begin();
  const ChipType chipType = getChipTypeHelper(aacd->hwVornStatus(), fapId);
  const auto rowsWith = [&](U32 value) {
    // Replaces the value of the trial before, so bits do not add up from one trial to the next.
    entry.key[field].value = value;
    const auto key = encodedKeyOf(aacd, entry, fapmask, true);
    return encodeRows(*key, 0, chipType, key->dbInfo()->keySize(), true);
  };
  const EntryRows none = rowsWith(0);
  const auto* held =
      aacd->hwShadow()->smallBankHwPtr(fapId, bank - firstSmallBank, rowsPerTcamEntry * entryNo);
  U32 value = 0;
  for (U32 bit = 0; bit < fieldBits; ++bit) {
    // A held value of 5 shows bits 0 and 2, which together give 5 again.
    if (setsHeldBits(rowsWith(U32{1} << bit), none, held)) value |= U32{1} << bit;
  }
  entry.key[field].value = value;
  // The bits are a guess from one chip until the whole entry, with its other fields and its
  // action, is found on every chip of the mask; otherwise no value is returned.
  if (!fixedEntryHeld(aacd, bank, entryNo, entry, fapmask, true)) return std::nullopt;
  return static_cast<U16>(value);
}

// One chip with a valid key there makes the place taken, and an empty mask gives true. Action
// words left at the place do not count.
bool fixedPlaceFree(const Mox::Ptr<AradAclCommonData>& aacd, U16 bank, U16 entryNo,
                    const SchanAccel::Fapmask& fapmask) {
  const HwShadow& shadow = *aacd->hwShadow();
  for (FapId fapId : fapmask) {
    const ChipType chipType = getChipTypeHelper(aacd->hwVornStatus(), fapId);
    if (validInShadow(shadow, fapId, chipType, static_cast<U8>(bank), entryNo)) return false;
  }
  return true;
}

}  // namespace Hardware::Vorn::AradAcl
