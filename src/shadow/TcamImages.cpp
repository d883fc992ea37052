/*
 * Encodes TCAM keys into rows, keeps those rows and the action words in the shadow's bank images,
 * and queues the DMA commands that bring them to a FAP. TcamImages stores and compares single
 * entries, the run writers gather neighbouring entries and end in the same store methods, and
 * TcamCopier works on whole blocks. The shadow is what they share: a copy command carries an
 * address in it and not the data, so an entry must be stored, and a run flushed, before the batch
 * that copies it runs. A 320-bit key takes the same offset in two neighbouring banks, and its
 * action words are spread over the action banks of both.
 */
#include "shadow/TcamImages.h"

#include <cstring>

#include "chip/cmdring/Batches.h"
#include "chip/cmdring/CommonUtils.h"
#include "chip/cmdring/TcamCmds.h"
#include "chip/cmdring/VornAclTcamIface.h"
#include "common/AradAclCommonData.h"
#include "compile/RuleInfo.h"
#include "compile/TcamHwAction.h"
#include "compile/TcamHwEntry.h"
#include "entrymgr/BankMap.h"
#include "shadow/HwShadow.h"
#include "trace/Trace.h"
#include "vorn/SharedHwShadow.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

using AradTcam::DbKeySize;

/// The entries of a FAP that has gone are erased after its layouts may have. Erasing the first bank
/// is enough to keep any entry from matching.
DbKeySize keySizeOf(const AradAclCommonData& aacd, FapId fapId, AradTcam::Database db) {
  const auto dbInfo = aacd.getDbInfo(db, fapId);
  // The fallback also settles the number of banks: without a layout, the loops over key banks
  // cover one.
  return dbInfo ? dbInfo->keySize() : DbKeySize::bits160;
}

// Ingress has one word for both action banks, while an egress word depends on the chip family and
// on which of the two banks it is for.
U32 invalidActionWord(InvalidActionImage image) {
  if (image == ingressActionImage) return ShadowFormat::invalidIngressAction;
  const bool jericho = image == jerichoEgressActionImage1 || image == jerichoEgressActionImage2;
  const bool second = image == aradEgressActionImage2 || image == jerichoEgressActionImage2;
  return TcamHwAction::invalidEgressAction(jericho ? FapType::jericho : FapType::arad,
                                           second ? 2 : 1);
}

}  // namespace

// Builds a line format for this one call. TcamImages keeps its own and uses the other overload, so
// that a long series of keys does not build it each time.
EntryRows encodeRows(const TcamHwEntry& key, U32 half, ChipType chipType, DbKeySize keySize,
                     bool valid) {
  return encodeRows(key, half, TcamLineFormat(chipType), keySize, valid);
}

// With half 1 the key bytes are read from tcamLineKeyBytes on, so the key must hold the words of a
// second bank. The caller's valid goes into the value rows alone; the mask rows are programmed
// with false for every key.
EntryRows encodeRows(const TcamHwEntry& key, U32 half, const TcamLineFormat& format,
                     DbKeySize keySize, bool valid) {
  const auto bytes = [half](const U32* words) {
    return reinterpret_cast<const U8*>(words) + half * tcamLineKeyBytes;
  };
  EntryRows rows;
  format.program(rows.value.data(), bytes(key.value()), tcamLineKeyBytes, valid, keySize,
                 /*isMask=*/false);
  format.program(rows.mask.data(), bytes(key.mask()), tcamLineKeyBytes, /*isValid=*/false, keySize,
                 /*isMask=*/true);
  return rows;
}

// The rule has to fit the key size, since both halves of a 320-bit entry are cut from the one key
// made here. The rows depend on chip type, size and half only, so callers may encode them once and
// reuse them.
EntryRows invalidRows(ChipType chipType, DbKeySize keySize, U32 half) {
  const auto& rule = keySize == DbKeySize::bits320 ? invalidRule320bit() : invalidRule160bit();
  return encodeRows(*rule->createKey(FapId::null, true), half, chipType, keySize, false);
}

// One entry is encoded and then copied n times, in the 160-bit form whatever layout a bank gets
// later.
std::vector<EntryRows> doCreateInvalidTcamEntries(ChipType chipType, U32 n) {
  return std::vector(n, invalidRows(chipType, DbKeySize::bits160));
}

std::vector<U32> doCreateInvalidActions(InvalidActionImage image, U32 n) {
  return std::vector(n, invalidActionWord(image));
}

// Ingress names its image twice so that callers can index the pair by action bank without asking
// for the direction.
InvalidActionPair invalidActionPair(bool egress, bool jericho) {
  if (!egress) return {ingressActionImage, ingressActionImage};
  if (jericho) return {jerichoEgressActionImage1, jerichoEgressActionImage2};
  return {aradEgressActionImage1, aradEgressActionImage2};
}

InvalidActionPair invalidActionPair(const AradAclCommonData& aacd, FapId fapId,
                                    AradTcam::Database db) {
  return invalidActionPair(getDbDirection(db) == DbDirection::egress,
                           aacd.hwVornStatus()->fapType(fapId) == FapType::jericho);
}

std::vector<BankInUse> largeBanksInUse(FapId fapId) {
  const auto tcams = VornAclTcamIface::tcamIface();
  const auto tcam = tcams->getFapTcamByTcamType(fapId, INTERNAL_BANK);
  if (!tcam) return {};

  std::vector<BankInUse> banks;
  for (const auto& [db, dbBanks] : tcams->aacd()->aradBanksPerDb()) {
    const auto bankMap = dbBanks->perFapBankMap(fapId);
    if (!bankMap) continue;
    for (U8 bank : bankMap->banks()) {
      if (bank < firstSmallBank) banks.push_back({bank, tcam->bankSize(bank)});
    }
  }
  return banks;
}

// With blocks of 4 and 8 entries, rules 5 and 6 skip the first block, blockStart becomes 4, and
// they get offsets 1 and 2 of the second block. The subtraction cannot wrap, because a block is
// left with rules still to place only when rule has reached its end.
std::vector<Entry> placeRules(const Entries& entries, U32 from, U32 to) {
  std::vector<Entry> places;
  auto et = entries.entry().begin();
  for (U32 blockStart = 0, rule = from; rule < to; ++et) {
    // Fails when the blocks together have fewer than to entries. An empty range never gets here
    // and yields no places.
    ASSERT(et);
    const EntryBlock& block = *et->value;
    for (; rule < to && rule - blockStart < block.nofEntries(); ++rule) {
      places.emplace_back(block.bankNo(), block.offset() + (rule - blockStart));
    }
    blockStart += block.nofEntries();
  }
  return places;
}

// The layout is asked for once, here, so an object made before a change of key size goes on with
// the old one. format_ is built from chipType_, which therefore has to stay declared ahead of it.
TcamImages::TcamImages(const AradAclCommonData& aacd, FapId fapId, AradTcam::Database db)
    : shadow_(aacd.hwShadow()),
      fapId_(fapId),
      chipType_(getChipTypeHelper(aacd.hwVornStatus(), fapId)),
      format_(chipType_),
      keySize_(keySizeOf(aacd, fapId, db)) {
  // Encoded once, as each erase and each comparison with an empty entry needs these rows. For a
  // 160-bit database the second element stays zero and is not used.
  for (U32 half = 0; half < keyBanks(); ++half) {
    invalid_[half] = invalidRows(chipType_, keySize_, half);
  }
}

void TcamImages::keyIs(Entry entry, const TcamHwEntry& key) {
  for (U32 half = 0; half < keyBanks(); ++half) {
    rowsIs(entry.bankNo + half, entry.offset, encodeRows(key, half, format_, keySize_, true));
  }
}

void TcamImages::keyDel(Entry entry) {
  for (U32 half = 0; half < keyBanks(); ++half) {
    rowsIs(entry.bankNo + half, entry.offset, invalid_[half]);
  }
}

// Both banks of a 320-bit key must agree; a key of which only one half was stored does not count
// as held.
bool TcamImages::holdsKey(Entry entry, const TcamHwEntry* key) const {
  for (U32 half = 0; half < keyBanks(); ++half) {
    if (rowsAt(entry.bankNo + half, entry.offset) != rowsOf(key, half)) return false;
  }
  return true;
}

// Looks at the entry's first bank alone, also for a 320-bit key.
bool TcamImages::holdsNoKey(Entry entry) const {
  const EntryRows rows = rowsAt(entry.bankNo, entry.offset);
  if (rows == invalid_[0] || rows == EntryRows{}) return true;
  EntryRows erased;
  // This is the image that eraseKeys has the chip copy from, and its rows may differ from those
  // encoded for the present key size.
  std::memcpy(&erased, shadow_->invalidTcamEntryPtr(invalidKeyImage(shadow_->fapType(fapId_)), 0),
              sizeof erased);
  return rows == erased;
}

EntryRows::Row TcamImages::firstValueRow(const TcamHwEntry* key) const {
  return rowsOf(key, 0).value;
}

EntryRows::Row TcamImages::firstValueRow(Entry entry) const {
  return rowsAt(entry.bankNo, entry.offset).value;
}

// Compares without decoding the rows: two keys are encoded under the layout, one with the field
// and one without, and what differs between them shows where the field lies.
bool TcamImages::holdsField(Entry entry, const AradTcam::TcamDbInfo& layout,
                            AradTcam::TcamQualifier qualifier, U32 value) const {
  const AradTcam::QualifierInfo* place = layout.qualifier().find(qualifier);
  if (!place) return false;
  const Mox::Ptr<const AradTcam::TcamDbInfo> of(&layout);
  const auto blank = Mox::make<TcamHwEntry>(of);
  // Both keys are made valid so that the valid bit cancels out and is not taken for a part of the
  // field.
  blank->validIs(true);
  const auto wanted = Mox::make<TcamHwEntry>(of);
  wanted->validIs(true);
  const U32 width = place->nofCopyBits();
  // Shifting a 32-bit word by 32 is undefined, hence the separate case. A 12-bit field gets mask
  // 0xFFF, so a value of 0x1005 is looked for as 0x005.
  const U32 mask = width < 32 ? (1u << width) - 1 : ~U32{0};
  wanted->fieldIs(*place, value & mask, mask);
  // As a key is written.
  blank->encode();
  wanted->encode();
  // The field's bits in the rows are those in which the key with it differs from one without it.
  for (U32 half = 0; half < keyBanks(); ++half) {
    const EntryRows held = rowsAt(entry.bankNo + half, entry.offset);
    const EntryRows with = rowsOf(wanted.ptr(), half);
    const EntryRows without = rowsOf(blank.ptr(), half);
    for (size_t word = 0; word < with.value.size(); ++word) {
      // The mask rows count as well, since a wanted value of 0 may leave the value rows of the two
      // keys equal.
      const U32 field =
          (with.value[word] ^ without.value[word]) | (with.mask[word] ^ without.mask[word]);
      const U32 differs =
          (held.value[word] ^ with.value[word]) | (held.mask[word] ^ with.mask[word]);
      // Differences outside the field belong to other qualifiers and are let pass: with field
      // 0x0F0, a difference of 0xF00 goes on and one of 0x010 ends the search.
      if (differs & field) return false;
    }
  }
  return true;
}

EntryRows TcamImages::rowsOf(const TcamHwEntry* key, U32 half) const {
  return key ? encodeRows(*key, half, format_, keySize_, true) : invalid_[half];
}

EntryRows TcamImages::rowsAt(U32 bank, U32 offset) const {
  // An entry is a value row followed by a mask row, so offset 5 begins at row 10. EntryRows has
  // the same order, which lets the copy below fill it in one go.
  const U32 row = rowsPerTcamEntry * offset;
  EntryRows rows;
  // Small banks have a store of their own, numbered from 0.
  const U8* stored = bank < firstSmallBank
                         ? shadow_->bankHwPtr(fapId_, bank, row)
                         : shadow_->smallBankHwPtr(fapId_, bank - firstSmallBank, row);
  std::memcpy(&rows, stored, sizeof rows);
  return rows;
}

void TcamImages::rowsIs(U32 bank, U32 offset, std::span<const EntryRows> rows) {
  const U32 row = rowsPerTcamEntry * offset;
  const auto count = static_cast<U32>(rows.size() * rowsPerTcamEntry);
  // A two-bank key may lie in large banks only. The check is made for each half, so it also
  // catches a key whose second half would fall into the first small bank.
  if (keyBanks() > 1) ASSERT_AS("bank < 12", bank < firstSmallBank);
  if (bank < firstSmallBank) {
    shadow_->bankHwIs(fapId_, bank, row, rows.data(), count);
  } else {
    ASSERT(bank < ShadowFormat::banks);
    shadow_->smallBankHwIs(fapId_, bank - firstSmallBank, row, rows.data(), count);
  }
}

template <class Layout>
void TcamRuns<Layout>::flush() {
  // Makes a second flush harmless, such as the destructor's after an explicit one.
  if (run_.size == 0) return;
  for (U32 part = 0; part < parts_; ++part) {
    Layout::store(images_, run_, part, items_[part]);
    items_[part].clear();
  }
  // A run of size 0 is continued by no entry, so the next add starts a new one.
  run_.size = 0;
}

// The header declares these instances extern and flush is defined only here, so other files link
// against these two lines.
template class TcamRuns<KeyRunParts>;
template class TcamRuns<ActionRunParts>;

// The rows are encoded during the call, so the key may be changed or dropped afterwards even
// though the run is still unwritten.
void TcamKeyRuns::keyIs(Entry entry, const TcamHwEntry& key) {
  add(entry, [&](U32 half) { return images_.rowsOf(key, half); });
}

// An erased entry can continue a run of written keys, and the other way round, as both are just
// rows to the run.
void TcamKeyRuns::keyDel(Entry entry) {
  add(entry, [&](U32 half) { return images_.invalidRowsOf(half); });
}

// Words beyond actionBanks are ignored, so a caller with a 160-bit database need not clear them.
bool TcamImages::holdsAction(Entry entry, const ActionWords& words) const {
  const ActionWords held = storedAction(entry);
  for (U32 i = 0; i < actionBanks(); ++i) {
    if (held[i] != words[i]) return false;
  }
  return true;
}

TcamImages::ActionWords TcamImages::storedAction(Entry entry) const {
  ActionWords held{};
  for (U32 i = 0; i < actionBanks(); ++i) {
    // The count runs on into the next bank: with two action banks a bank, a 320-bit entry in bank
    // 3 has action banks 6 to 9, of which 8 and 9 belong to bank 4.
    const U32 actionBank = actionBanksPerBank * entry.bankNo + i;
    held[i] =
        actionBank < firstSmallActionBank
            ? *shadow_->actionBankHwPtr(fapId_, actionBank, entry.offset)
            : shadow_->smallActionBankHw(fapId_, actionBank - firstSmallActionBank, entry.offset);
  }
  return held;
}

void TcamImages::actionIs(Entry entry, const ActionWords& words) {
  for (U32 i = 0; i < actionBanks(); ++i) {
    actionWordsIs(entry.bankNo, entry.offset, i, {&words[i], 1});
  }
}

void TcamImages::actionWordsIs(U32 bank, U32 offset, U32 i, std::span<const U32> words) {
  ASSERT(bank < ShadowFormat::banks);
  // The action side of the rule in rowsIs: entries with two key banks have no place in small
  // banks.
  if (bank >= firstSmallBank) ASSERT_AS("!twoBanksDb", keyBanks() == 1);
  const U32 actionBank = actionBanksPerBank * bank + i;
  if (actionBank < firstSmallActionBank) {
    shadow_->actionBankHwIs(fapId_, actionBank, offset, words.data(),
                            static_cast<U32>(words.size()));
    return;
  }
  // A small action bank takes one word a store.
  for (const U32 word : words) {
    shadow_->smallActionBankHwIs(fapId_, actionBank - firstSmallActionBank, offset++, word);
  }
}

void TcamImages::actionDel(Entry entry) {
  ActionWords words;
  words.fill(ShadowFormat::invalidIngressAction);
  actionIs(entry, words);
}

void TcamActionRuns::actionIs(Entry entry, const TcamImages::ActionWords& words) {
  add(entry, [&](U32 i) { return words[i]; });
}

void TcamActionRuns::actionDel(Entry entry) {
  add(entry, [](U32) { return ShadowFormat::invalidIngressAction; });
}

TcamCopier::TcamCopier(const AradAclCommonData& aacd, FapId fapId, AradTcam::Database db,
                       Mox::Ptr<Mox::PtrInterface> owner)
    : aacd_(aacd),
      fapId_(fapId),
      owner_(std::move(owner)),
      tcam_(VornAclTcamIface::tcamIface()->getFapTcamByDbType(fapId, db)),
      keyBanks_(keySizeOf(aacd, fapId, db) == DbKeySize::bits320 ? 2 : 1) {
  // A copier can be made only for a FAP that has a TCAM for the database, so the methods below use
  // it unchecked.
  ASSERT(tcam_);
}

// The shadow address and the length count rows, the chip offset counts entries: 16 entries at
// offset 32 are read from row 64 on, 32 rows long, and go to offset 32.
void TcamCopier::copyKeys(const EntryBlock& block) const {
  const auto batch = Mox::make<TcamBulkCmds>();
  for (U32 half = 0; half < keyBanks_; ++half) {
    const U8 bank = block.bankNo() + half;
    const U8* rows = tcam_->shadowTcamEntryPtr(bank, rowsPerTcamEntry * block.offset());
    tcam_->writeToHwTcamEntry(batch, owner_, aacd_.sharedHwShadow()->getDmaAddress(rows), bank,
                              block.offset(), rowsPerTcamEntry * block.nofEntries());
  }
  enqueue(batch);
}

// Leaves the shadow untouched; a caller that wants it to agree with the chip erases the entries
// there too. Both banks of a 320-bit key are filled from the same source.
void TcamCopier::eraseKeys(const EntryBlock& block) const {
  const HwShadow& shadow = *aacd_.hwShadow();
  const InvalidKeyImage image = invalidKeyImage(aacd_.hwVornStatus()->fapType(fapId_));
  const U32 source = shadow.getDmaAddress(shadow.invalidTcamEntryPtr(image, 0));

  const auto batch = Mox::make<TcamBulkCmds>();
  for (U32 half = 0; half < keyBanks_; ++half) {
    tcam_->writeToHwTcamEntry(batch, owner_, source, block.bankNo() + half, block.offset(),
                              rowsPerTcamEntry * block.nofEntries());
  }
  enqueue(batch);
}

void TcamCopier::copyActions(const EntryBlock& block, bool last, bool lowFirst) const {
  const auto batch = Mox::make<TcamBulkCmds>();
  const U32 actionBanks = keyBanks_ * actionBanksPerBank;
  for (U32 n = 0; n < actionBanks; ++n) {
    // For a 320-bit key the default order is 3, 2, 1, 0.
    const U32 i = lowFirst ? n : actionBanks - 1 - n;
    const U8 actionBank = actionBanksPerBank * block.bankNo() + i;
    const U32* words = tcam_->shadowTcamActionPtr(actionBank, block.offset());
    // The end of the work is tied to n and not to i, so it falls on the record queued last in
    // either order.
    tcam_->writeToHwTcamAction(batch, owner_, aacd_.sharedHwShadow()->getDmaAddress(words),
                               actionBank, block.offset(), block.nofEntries(),
                               last && n + 1 == actionBanks,
                               /*valid=*/true);
  }
  enqueue(batch);
}

void TcamCopier::eraseActions(const EntryBlock& block, const InvalidActionPair& images,
                              bool last) const {
  const HwShadow& shadow = *aacd_.hwShadow();
  const U32 actionBanks = keyBanks_ * actionBanksPerBank;

  const auto batch = Mox::make<TcamBulkCmds>();
  for (U32 i = 0; i < actionBanks; ++i) {
    // The pair repeats for the second bank of a 320-bit key: action banks 0 to 3 take images 0, 1,
    // 0, 1.
    const U32* words = shadow.invalidActionBankPtr(images[i % actionBanksPerBank], 0);
    tcam_->writeToHwTcamAction(batch, owner_, shadow.getDmaAddress(words),
                               actionBanksPerBank * block.bankNo() + i, block.offset(),
                               block.nofEntries(), last && i + 1 == actionBanks, /*valid=*/false);
  }
  enqueue(batch);
}

// Called once the records of all banks are gathered, so that a block goes to the ring as one
// batch.
void TcamCopier::enqueue(const Mox::Ptr<SchanAccel::SchanCmds>& batch) const {
  const auto ring = aacd_.cmdRingConfig();
  TRACE(8, " Enqueuing entry commands");
  cmdBatchEnqHelper(ring, batch);
  TRACE(8, " Num cmds batch enq ", ring->cmdBatchs());
  TRACE(8, " Enq version num ", ring->enqueueVersion());
}

}  // namespace Hardware::Vorn::AradAcl
