/*
 * Keeps a registry of TCAM objects, keyed by FAP and by internal or external, and copies ranges of
 * their shadow to the chips. The registry is filled from the chip revision, and until that is done
 * the lookups give null and the copies pass the FAP over. The update methods choose which banks
 * and ranges go, and in what order; `rewriteKeys` and `rewriteActions` then turn one range into
 * one batch and enqueue it on the command ring. The revision, the shadow and the ring
 * configuration come from the shared state behind `aacd()`, so `aacdPtr` must be set first.
 */
#include "chip/cmdring/VornAclTcamIface.h"

#include "chip/cmdring/Batches.h"
#include "chip/cmdring/CommonUtils.h"
#include "common/AradAclCommonData.h"
#include "entrymgr/BankMap.h"
#include "mox/NotNull.h"
#include "mox/Registry.h"
#include "trace/Trace.h"
#include "vorn/SharedHwShadow.h"
#include "vorn/TcamDbInfo.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAclTcamIface");

using SchanAccel::Fapmask;

Mox::Ptr<VornAclTcamIface> VornAclTcamIface::tcamIface() {
  return Mox::singletonIs<VornAclTcamIface>();
}

Mox::Ptr<AradAclCommonData> VornAclTcamIface::aacd() const { return dynamic_cast_aacd(aacdPtr_); }

void VornAclTcamIface::fapTcamIs(const Mox::Ptr<FapTcam>& tcam) {
  // The check must come before the next line, which reads the key through the pointer.
  Mox::checkNotNull<VornAclTcamIface>("fapTcam", tcam);
  fapTcamIs(tcam->key(), tcam);
}

// Can run again for a FAP whose revision has changed: a revision without an external TCAM also
// deletes the external entry, so that none is left from before. An unknown revision is only
// traced, and what was registered stays as it was.
void VornAclTcamIface::insertFapTcam(U16 fap) {
  TRACE(5, " fap:", fap);
  const FapTcamKey internal{fap, INTERNAL_BANK};
  const FapTcamKey external{fap, EXTERNAL_BANK};
  const FapRevision revision = aacd()->hwVornStatus()->fapRevision(fap);
  TRACE(5, " fap:", fap, " fapRev:", revision);
  switch (revision.major) {
    case FapRevMajor::arad:
    case FapRevMajor::aradPlus:
      fapTcamIs(Mox::make<AradInternalTcam>(internal));
      fapTcamDel(external);
      break;
    case FapRevMajor::jericho:
    case FapRevMajor::jerichoPlus:
      fapTcamIs(Mox::make<JerichoInternalTcam>(internal));
      fapTcamIs(Mox::make<Nl12kTcam>(external));
      break;
    case FapRevMajor::qumranAx:
      fapTcamIs(Mox::make<QumranAxInternalTcam>(internal));
      fapTcamDel(external);
      break;
    default:
      TRACE(0, " fap:", fap, " fapRev:", revision, " invalid!");
  }
}

void VornAclTcamIface::deleteFapTcam(U16 fap) {
  TRACE(5, " fap:", fap);
  fapTcamDel({fap, INTERNAL_BANK});
  fapTcamDel({fap, EXTERNAL_BANK});
}

// The bank number alone tells the side: banks below `minExtBank` are internal, the others
// external. The bank is not checked against the size of the TCAM; `hasBank` does that.
Mox::Ptr<FapTcam> VornAclTcamIface::getFapTcam(FapId fapId, U8 bank) const {
  return fapTcam({fapId, bank < VornAclBankMap::minExtBank ? INTERNAL_BANK : EXTERNAL_BANK});
}

Mox::Ptr<FapTcam> VornAclTcamIface::getFapTcamByTcamType(FapId fapId, TcamType tcamType) const {
  return fapTcam({fapId, tcamType});
}

Mox::Ptr<FapTcam> VornAclTcamIface::getFapTcamByDbType(FapId fapId, AradTcam::Database db) const {
  const auto dbInfo = aacd()->getDbInfo(db, fapId);
  if (!dbInfo) return nullptr;
  return fapTcam({fapId, dbInfo->external() ? EXTERNAL_BANK : INTERNAL_BANK});
}

U16 VornAclTcamIface::getBankSize(FapId fapId, U8 bank) const {
  const auto tcam = getFapTcam(fapId, bank);
  return tcam ? tcam->bankSize(bank) : 0;
}

bool VornAclTcamIface::hasBank(FapId fapId, U8 bank) const {
  const auto tcam = getFapTcam(fapId, bank);
  // `numBanks` is compared with a number counted from the first bank of that side, so bank
  // `minExtBank` counts as 0 of the external TCAM.
  const U8 first = bank < VornAclBankMap::minExtBank ? 0 : VornAclBankMap::minExtBank;
  return tcam && bank - first < tcam->numBanks();
}

void VornAclTcamIface::updateHwTcamEntries(const Fapmask& cmdmask,
                                           const Mox::Ptr<const VornAclBankMap>& bankmap) {
  TRACE(5, " cmdmask: ", cmdmask, *bankmap);
  rewriteLargeBanks(cmdmask, *bankmap, &VornAclTcamIface::rewriteKeys);
}

void VornAclTcamIface::updateHwTcamActionEntries(const Fapmask& cmdmask,
                                                 const Mox::Ptr<const VornAclBankMap>& bankmap) {
  TRACE(5, " cmdmask: ", cmdmask, *bankmap);
  rewriteLargeBanks(cmdmask, *bankmap, &VornAclTcamIface::rewriteActions);
}

void VornAclTcamIface::updateHwTcamEntriesLastFirst(const Fapmask& cmdmask,
                                                    const Mox::Ptr<const VornAclBankMap>& bankmap) {
  TRACE(5, " cmdmask: ", cmdmask, *bankmap);
  // A record's limit is in rows and an entry takes two, a value and a mask, so half as many
  // entries fit.
  constexpr U16 perRecord = FapTcam::maxRowsPerRecord / rowsPerTcamEntry;
  for (FapId fapId : cmdmask) {
    const auto tcam = getFapTcamByTcamType(fapId, INTERNAL_BANK);
    if (!tcam) continue;
    // The test comes before the decrement, so the body sees `firstSmallBank - 1` down to 0. An
    // unsigned counter tested with `>= 0` would never stop.
    for (U8 bank = firstSmallBank; bank-- > 0;) {
      if (!bankmap->bankInUse(bank)) continue;
      for (U16 end = tcam->bankSize(bank); end > 0;) {
        // The comparison keeps the unsigned subtraction from wrapping, and leaves the short record
        // for the start of the bank. If a record held 100 entries, a bank of 1024 would go as 924
        // to 1024, 824 to 924 and so on, then 24 to 124 and last 0 to 24.
        const U16 first = end > perRecord ? end - perRecord : 0;
        rewriteKeys(*tcam, bank, first, end);
        end = first;
      }
    }
  }
}

void VornAclTcamIface::updateHwSmallBankTcamEntries(const Fapmask& cmdmask, const Places& leftOut) {
  TRACE(5, " cmdmask: ", cmdmask);
  rewriteSmallBanks(cmdmask, leftOut, &VornAclTcamIface::rewriteKeys);
}

void VornAclTcamIface::updateHwSmallBankTcamActionEntries(const Fapmask& cmdmask,
                                                          const Places& leftOut) {
  TRACE(5, " cmdmask: ", cmdmask);
  rewriteSmallBanks(cmdmask, leftOut, &VornAclTcamIface::rewriteActions);
}

void VornAclTcamIface::rewriteLargeBanks(const Fapmask& cmdmask, const VornAclBankMap& bankmap,
                                         BankWriter write) const {
  // An entry of a 320-bit key has the action banks of two banks: the actions go from the last bank
  // to the first, so that its first action word comes last.
  const bool lastFirst = write == &VornAclTcamIface::rewriteActions;
  for (FapId fapId : cmdmask) {
    const auto tcam = getFapTcamByTcamType(fapId, INTERNAL_BANK);
    if (!tcam) continue;
    for (U8 n = 0; n < firstSmallBank; ++n) {
      // For actions, `n` = 0 gives the last large bank and `n` = `firstSmallBank - 1` gives bank
      // 0.
      const U8 bank = lastFirst ? firstSmallBank - 1 - n : n;
      if (bankmap.bankInUse(bank)) (this->*write)(*tcam, bank, 0, tcam->bankSize(bank));
    }
  }
}

void VornAclTcamIface::rewriteSmallBanks(const Fapmask& cmdmask, const Places& leftOut,
                                         BankWriter write) const {
  for (FapId fapId : cmdmask) {
    const auto tcam = getFapTcamByTcamType(fapId, INTERNAL_BANK);
    if (!tcam) continue;
    for (U8 bank = firstSmallBank; bank < tcam->numBanks(); ++bank) {
      const U16 size = tcam->bankSize(bank);
      // An empty range leaves nothing out, which is what the default argument relies on: its bank
      // is 0, and its `first` and `end` are equal.
      if (bank != leftOut.bank || leftOut.first >= leftOut.end) {
        (this->*write)(*tcam, bank, 0, size);
        continue;
      }
      // Writes what lies on either side of the gap. With 32 to 40 left out of 128 entries, 0 to 32
      // and 40 to 128 are written; a gap that covers the whole bank writes nothing.
      if (leftOut.first > 0) (this->*write)(*tcam, bank, 0, leftOut.first);
      if (leftOut.end < size) (this->*write)(*tcam, bank, leftOut.end, size);
    }
  }
}

void VornAclTcamIface::rewriteKeys(const FapTcam& tcam, U8 bank, U16 first, U16 end) const {
  const auto batch = Mox::make<TcamBulkCmds>();
  // The shadow is addressed in rows, while the command takes its start in entries and its length
  // in rows. Entries 100 to 150 start at row 200 and take 100 rows.
  const U16 row = rowsPerTcamEntry * first;
  const U32 image = aacd()->sharedHwShadow()->getDmaAddress(tcam.shadowTcamEntryPtr(bank, row));
  tcam.writeToHwTcamEntry(batch, nullptr, image, bank, first, rowsPerTcamEntry * (end - first));
  cmdBatchEnqHelper(aacd()->cmdRingConfig(), batch);
}

void VornAclTcamIface::rewriteActions(const FapTcam& tcam, U8 bank, U16 first, U16 end) const {
  const auto batch = Mox::make<TcamBulkCmds>();
  // The last first, as an entry's own copy goes: the chip takes each action bank as it comes, and
  // an entry whose key is valid acts once its first action word is, which then finds the others.
  for (U8 half = actionBanksPerBank; half-- > 0;) {
    // Bank 3 gives action bank 7 and then 6. An action is one word per entry, so start and length
    // are both in entries here, unlike for keys.
    const U8 actionBank = actionBanksPerBank * bank + half;
    const U32 image =
        aacd()->sharedHwShadow()->getDmaAddress(tcam.shadowTcamActionPtr(actionBank, first));
    tcam.writeToHwTcamAction(batch, nullptr, image, actionBank, first, end - first,
                             /*lastSetOfEntries=*/false, /*valid=*/true);
  }
  // Both halves go in one batch, enqueued after the loop, so their order within the batch is the
  // order set above.
  cmdBatchEnqHelper(aacd()->cmdRingConfig(), batch);
}

}  // namespace Hardware::Vorn::AradAcl
