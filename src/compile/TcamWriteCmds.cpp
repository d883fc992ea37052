#include "compile/TcamWriteCmds.h"

#include "chip/cmdring/Batches.h"
#include "chip/cmdring/TcamCmds.h"
#include "common/AradAclCommonData.h"
#include "compile/TcamHwAction.h"
#include "compile/TcamHwEntry.h"
#include "shadow/ShadowWriters.h"
#include "trace/Trace.h"
#include "vorn/Status.h"
#include "vorn/Tcam.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAclTypes");

Mox::Ptr<TcamSystemCmds> doCreateTcamWriteCmds(const Mox::Ptr<AradAclCommonData>& commonData,
                                               const Mox::Ptr<TcamHwEntry>& key,
                                               const Mox::Ptr<TcamHwAction>& action, U16 bank,
                                               U16 entryNo, const SchanAccel::Fapmask& fapmask,
                                               bool enable) {
  TRACE(8, " key=", key.ptr(), " actions=", action.ptr(), " bank=", bank, " entryNo=", entryNo,
        " fapmask=", fapmask, " enable=", enable);
  auto cmds = Mox::make<TcamSystemCmds>(static_cast<U8>(entryNo), enable);
  doSetPrefix(key, key->dbInfo());
  key->encode();
  key->validIs(enable);
  // A system ACE whose key follows a port or an address is rewritten in its place. Its two lines
  // each hold a half of what the key demands (ones in the value line, zeroes in the mask line), so
  // between their records it would match what neither key matches: it goes off first. The keys of
  // that bank are exact, and no packet matches both.
  Mox::Ptr<TcamHwEntry> off;
  if (bank >= firstSmallBank &&
      doWriteToSmallBankHwShadow(commonData, key, action, bank, entryNo, fapmask, enable) &&
      enable && bank == AradTcam::Constants::systemBank) {
    off = Mox::make<TcamHwEntry>(key->dbInfo());
    off->copy(*key);
    off->validIs(false);
  }

  const auto& status = commonData->hwVornStatus();
  for (const auto& [revision, revisionFaps] : status->fapmaskForRevision()) {
    const SchanAccel::Fapmask faps = revisionFaps & fapmask;
    if (faps.empty()) continue;
    TRACE(9, " fapRev: ", revision, " fapRevFapmask:", faps, " fapId:", faps.nextFapId());
    const TcamHwActionBank words = action->buildAction(commonData, faps.nextFapId());
    const auto writeLine = [&](const Mox::Ptr<TcamHwEntry>& lines, bool maskLine) {
      cmds->cmdEnq(Mox::make<TcamEntryCmd>(faps, status, static_cast<U8>(bank), entryNo, lines,
                                           maskLine, writeWriteCmd));
    };
    // The value line holds the valid bit: it comes last when the entry is switched on, and first
    // when it is switched off, so that the entry is never valid with one line of each key.
    const auto writeKey = [&] {
      for (bool maskLine : {enable, !enable}) writeLine(key, maskLine);
    };
    const auto writeAction = [&] {
      auto actionBank = static_cast<U8>(bank * actionBanksPerBank);
      for (U32 word : {words.bank1, words.bank2}) {
        cmds->cmdEnq(Mox::make<TcamActionCmd>(faps, status, actionBank++, entryNo, word, false,
                                              words.width));
      }
    };
    // The chip takes each record as it comes. An entry that is switched on gets its action before
    // its key, so that no packet meets the new key with the old action. One that is switched off
    // loses its key first and, in a built-in bank, keeps its action: the copies of those banks
    // write the actions before the keys, and must not give a key that is still valid another one.
    if (off) writeLine(off, false);
    if (enable) {
      writeAction();
      writeKey();
    } else {
      writeKey();
      if (bank < firstSmallBank) writeAction();
    }
  }
  return cmds;
}

}  // namespace Hardware::Vorn::AradAcl
