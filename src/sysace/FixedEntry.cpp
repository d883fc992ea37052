#include "sysace/FixedEntry.h"

#include "chip/cmdring/Batches.h"
#include "chip/cmdring/CommonUtils.h"
#include "common/AradAclCommonData.h"
#include "compile/TcamHwEntry.h"
#include "compile/TcamWriteCmds.h"
#include "shadow/ShadowWriters.h"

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
