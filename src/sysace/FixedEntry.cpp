#include "sysace/FixedEntry.h"

#include <algorithm>
#include <tuple>

#include "chip/cmdring/Batches.h"
#include "chip/cmdring/BulkCmds.h"
#include "chip/cmdring/CommonUtils.h"
#include "chip/cmdring/TcamGeometry.h"
#include "common/AradAclCommonData.h"
#include "compile/TcamHwEntry.h"
#include "compile/TcamWriteCmds.h"
#include "shadow/HwShadow.h"
#include "shadow/ShadowWriters.h"
#include "vorn/SharedHwShadow.h"

namespace Hardware::Vorn::AradAcl {

Mox::Ptr<TcamHwAction> actionWith(AradTcam::Database db, std::initializer_list<FieldValue> fields) {
  auto action = Mox::make<TcamHwAction>(db);
  for (const auto& [field, value] : fields) action->fieldIs(field, value);
  return action;
}

namespace {

Mox::Ptr<TcamHwEntry> keyOf(const Mox::Ptr<AradAclCommonData>& aacd, const FixedEntry& entry,
                            const SchanAccel::Fapmask& fapmask) {
  const auto key = Mox::make<TcamHwEntry>(aacd->getDbInfoForFapmask(entry.db, fapmask));
  ASSERT(key->dbInfo() != nullptr);
  for (const auto& [qualifier, value, mask] : entry.key) doCompileKey(key, qualifier, value, mask);
  return key;
}

}  // namespace

U32 writeFixedEntry(const Mox::Ptr<AradAclCommonData>& aacd,
                    const Mox::Ptr<SchanAccel::CmdRingConfig>& ring, U16 bank, U16 entryNo,
                    const FixedEntry& entry, const SchanAccel::Fapmask& fapmask, bool valid) {
  if (fapmask.empty()) return 0;
  // The records encode the key in place and keep it, so no two writes can share one.
  return cmdBatchEnqHelper(
      ring, doCreateTcamWriteCmds(aacd, keyOf(aacd, entry, fapmask), entry.action, bank, entryNo,
                                  fapmask, valid));
}

void copyFixedEntries(const Mox::Ptr<AradAclCommonData>& aacd,
                      const Mox::Ptr<SchanAccel::CmdRingConfig>& ring,
                      std::vector<PlacedEntry> entries, const SchanAccel::Fapmask& fapmask) {
  if (fapmask.empty() || entries.empty()) return;
  for (const auto& [bank, entryNo, entry] : entries) {
    ASSERT(bank >= firstSmallBank);
    const auto key = keyOf(aacd, entry, fapmask);
    doSetPrefix(key, key->dbInfo());
    key->encode();
    key->validIs(true);
    doWriteToSmallBankHwShadow(aacd, key, entry.action, bank, entryNo, fapmask, true);
  }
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
      if (runBank == bank && first + count > entryNo) continue;
    }
    runs.emplace_back(static_cast<U8>(bank), entryNo, 1);
  }
  const HwShadow& shadow = *aacd->hwShadow();
  const auto& dma = *aacd->sharedHwShadow();
  for (FapId fapId : fapmask) {
    const auto fap = SchanAccel::Fapmask::of(fapId);
    const auto batch = Mox::make<TcamBulkCmds>();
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
      batch->cmdEnq(Mox::make<TcamBulkEntriesCmd>(fap, aacd->hwVornStatus(), nullptr, bank, first,
                                                  dma.getDmaAddress(rows),
                                                  rowsPerTcamEntry * count));
    }
    cmdBatchEnqHelper(ring, batch);
  }
}

bool fixedEntryHeld(const Mox::Ptr<AradAclCommonData>& aacd, U16 bank, U16 entryNo,
                    const FixedEntry& entry, const SchanAccel::Fapmask& fapmask, bool valid) {
  if (fapmask.empty()) return true;
  const auto key = keyOf(aacd, entry, fapmask);
  doSetPrefix(key, key->dbInfo());
  key->encode();
  key->validIs(valid);
  return smallBankHwShadowHolds(aacd, key, entry.action, bank, entryNo, fapmask, valid);
}

}  // namespace Hardware::Vorn::AradAcl
