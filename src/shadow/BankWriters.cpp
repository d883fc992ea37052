// TCAM writes that belong to no ACL: the built-in entries, and a newly granted bank's actions.

#include <cstring>

#include "chip/cmdring/Batches.h"
#include "chip/cmdring/CommonUtils.h"
#include "chip/cmdring/TcamCmds.h"
#include "chip/cmdring/VornAclTcamIface.h"
#include "common/AradAclCommonData.h"
#include "compile/TcamHwAction.h"
#include "compile/TcamHwEntry.h"
#include "shadow/HwShadow.h"
#include "shadow/ShadowWriters.h"
#include "shadow/TcamImages.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

bool isBuiltInBank(U32 bank) {
  return bank == ShadowFormat::systemBank || bank == ShadowFormat::mlagBank;
}

}  // namespace

namespace {

/// What a built-in entry is to hold in a small bank of the shadow on one FAP.
struct SmallBankImage {
  // Counted from firstSmallBank, so that bank is 0 and the next one 1.
  U32 smallBank;
  // Points at rows that live only as long as the walk over the FAPs, so a visitor must not keep
  // it.
  const EntryRows* rows;
  TcamHwActionBank words;
};

/// Calls `visit` for each FAP of the mask that the shadow has, with what the entry is to hold
/// there, until it returns false. Returns whether it went through.
template <class Visit>
bool forEachSmallBankImage(const Mox::Ptr<AradAclCommonData>& commonData, const TcamHwEntry& key,
                           const TcamHwAction& action, U16 bank, const SchanAccel::Fapmask& fapmask,
                           bool enable, Visit visit) {
  ASSERT_AS("bank == 12 || bank == 13", isBuiltInBank(bank));
  const AradTcam::DbKeySize keySize = key.dbInfo()->keySize();
  // The rows depend on the chip type and not on the FAP, so both forms are encoded once ahead of
  // the loop. The action's words are built for each FAP.
  const EntryRows aradRows = encodeRows(key, 0, ChipType::arad, keySize, enable);
  const EntryRows jerichoRows = encodeRows(key, 0, ChipType::jericho, keySize, enable);
  const HwShadow& shadow = *commonData->hwShadow();
  for (FapId fapId : fapmask) {
    // The first FAP beyond the shadow ends the walk, even if others follow in the mask.
    // smallBankHwShadowHolds then answers false.
    if (fapId >= shadow.maxFapsInSystem()) return false;
    const bool jericho = commonData->hwVornStatus()->fapType(fapId) == FapType::jericho;
    const SmallBankImage image{U32{bank} - firstSmallBank, jericho ? &jerichoRows : &aradRows,
                               action.buildAction(commonData, fapId)};
    if (!visit(fapId, image)) return false;
  }
  return true;
}

}  // namespace

// Returns true if on some FAP a valid key with other rows than the new ones was overwritten. The
// shadow is written either way, and an empty mask gives false.
bool doWriteToSmallBankHwShadow(const Mox::Ptr<AradAclCommonData>& commonData,
                                const Mox::Ptr<TcamHwEntry>& key,
                                const Mox::Ptr<TcamHwAction>& action, U16 bank, U16 entry,
                                const SchanAccel::Fapmask& fapmask, bool enable) {
  TRACE(5, " bank ", bank, " entry ", entry, " fapmask ", fapmask, " enable ", enable);
  HwShadow& shadow = *commonData->hwShadow();
  bool anotherKey = false;
  forEachSmallBankImage(
      commonData, *key, *action, bank, fapmask, enable,
      [&](FapId fapId, const SmallBankImage& image) {
        // This points into the shadow itself, so the comparison has to come before the rows are
        // overwritten.
        const U8* held = shadow.smallBankHwPtr(fapId, image.smallBank, rowsPerTcamEntry * entry);
        const ChipType chipType = getChipTypeHelper(commonData->hwVornStatus(), fapId);
        anotherKey = anotherKey || (lineValid(reinterpret_cast<const U32*>(held), chipType) &&
                                    std::memcmp(held, image.rows, sizeof(EntryRows)) != 0);
        shadow.smallBankHwIs(fapId, image.smallBank, rowsPerTcamEntry * entry, image.rows,
                             rowsPerTcamEntry);
        // An entry that is switched off keeps its action (TcamWriteCmds.cpp).
        if (!enable) return true;
        // An action is split over two neighbouring action banks: with two of them per bank, small
        // bank 1 uses 2 and 3.
        const U32 actionBank = actionBanksPerBank * image.smallBank;
        shadow.smallActionBankHwIs(fapId, actionBank, entry, image.words.bank1);
        shadow.smallActionBankHwIs(fapId, actionBank + 1, entry, image.words.bank2);
        return true;
      });
  return anotherKey;
}

// Compares the shadow with the same images that doWriteToSmallBankHwShadow would write, and
// changes nothing. One differing FAP makes it false; an empty mask gives true.
bool smallBankHwShadowHolds(const Mox::Ptr<AradAclCommonData>& commonData,
                            const Mox::Ptr<TcamHwEntry>& key, const Mox::Ptr<TcamHwAction>& action,
                            U16 bank, U16 entry, const SchanAccel::Fapmask& fapmask, bool enable) {
  const HwShadow& shadow = *commonData->hwShadow();
  return forEachSmallBankImage(
      commonData, *key, *action, bank, fapmask, enable,
      [&](FapId fapId, const SmallBankImage& image) {
        const U8* rows = shadow.smallBankHwPtr(fapId, image.smallBank, rowsPerTcamEntry * entry);
        const U32 actionBank = actionBanksPerBank * image.smallBank;
        if (std::memcmp(rows, image.rows, sizeof(EntryRows)) != 0) return false;
        // What an entry that is off holds as its action is never written.
        if (!enable) return true;
        return shadow.smallActionBankHw(fapId, actionBank, entry) == image.words.bank1 &&
               shadow.smallActionBankHw(fapId, actionBank + 1, entry) == image.words.bank2;
      });
}

void AradAclCommonData::clearTcamActionBanks(U8 bank, U16 fapId, AradTcam::Database db) {
  TRACE(5, " fap ", fapId, " bank ", bank);
  ASSERT_AS("( bank < 12 ) || ( bank == ( 12 + 2 ) ) || ( bank == ( 12 + 3 ) )",
            bank < ShadowFormat::banks && !isBuiltInBank(bank));
  // The comparison relies on the order of FapMaskType: for types up to legacy neither the shadow
  // nor the hardware is cleared.
  if (getFapMaskType(hwVornStatus_, fapId) <= FapMaskType::legacy) return;
  hwShadow_->clearTcamActionBank(fapId, bank, db);
  clearHwTcamActionBank(fapId, bank, db);
}

void AradAclCommonData::clearHwTcamActionBank(U16 fapId, U8 bank, AradTcam::Database db) {
  TRACE(5, " fap ", fapId, " bank ", bank);
  const auto tcam = VornAclTcamIface::tcamIface()->getFapTcamByTcamType(fapId, INTERNAL_BANK);
  // Without a TCAM interface for the FAP only a trace is left, and what the caller cleared in the
  // shadow stays cleared.
  if (!tcam) {
    FAST_TRACE(0, " fap ", fapId, " bank 0x", Mox::Hex{bank});
    return;
  }
  const auto batch = Mox::make<TcamBulkCmds>();
  // Advances by one for each image of the pair: with two action banks per bank, bank 3 gets the
  // first image in 6 and the second in 7.
  U8 actionBank = actionBanksPerBank * bank;
  for (InvalidActionImage image : invalidActionPair(*this, fapId, db)) {
    // The source is the shadow's stock of invalid actions, not the bank that clearTcamActionBank
    // has just cleared.
    const U32 source = hwShadow_->getDmaAddress(hwShadow_->invalidActionBankPtr(image, 0));
    tcam->writeToHwTcamAction(batch, this, source, actionBank++, 0, tcam->bankSize(bank),
                              /*lastSetOfEntries=*/false, /*valid=*/false);
  }
  // The writes for both images are gathered in one batch, which is handed to the command ring only
  // here.
  cmdBatchEnqHelper(cmdRingConfig_, batch);
}

}  // namespace Hardware::Vorn::AradAcl
