// The MLAG drop entries: into the shadow's image of their bank, and from there to the chip.

#include "chip/cmdring/Batches.h"
#include "chip/cmdring/CommonUtils.h"
#include "common/AradAclCommonData.h"
#include "compile/RuleInfo.h"
#include "compile/TcamHwAction.h"
#include "compile/TcamHwEntry.h"
#include "entries/IntfInfo.h"
#include "port/AradAclDataMlag.h"
#include "port/AradMlagStatusSm.h"
#include "shadow/HwShadow.h"
#include "shadow/TcamImages.h"
#include "trace/Trace.h"
#include "vorn/MlagEntries.h"
#include "vorn/SharedHwShadow.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

using CrpsCounters::egressMlagEntryIndex;
using SchanAccel::Fapmask;

constexpr U8 bank = AradAclDataMlag::mlagTcamBank;
constexpr U32 portsPerWord = 32;

/// Consecutive entries of one FAP's MLAG region.
struct Range {
  FapId fapId;
  // Counted from the start of the bank, not of the region: callers have already added
  // `mlagEntriesBase`.
  U16 first;
  U16 count;
};

// Positions are given in entries, but the key image is laid out in rows, so the start and the
// length are both scaled. If an entry took 2 rows, 3 entries from entry 10 would be 6 rows from
// row 20. The command still gets `first` in entries.
void copyKeys(const AradAclCommonData& aacd, const Fapmask& cmdmask, const Range& range,
              const Mox::Ptr<Mox::PtrInterface>& owner) {
  const U8* rows = aacd.hwShadow()->smallBankHwPtr(range.fapId, bank - firstSmallBank,
                                                   rowsPerTcamEntry * range.first);
  const auto batch = Mox::make<TcamBulkCmds>();
  batch->cmdEnq(Mox::make<TcamBulkEntriesCmd>(
      cmdmask, aacd.hwVornStatus(), owner, bank, range.first,
      aacd.sharedHwShadow()->getDmaAddress(rows), rowsPerTcamEntry * range.count));
  cmdBatchEnqHelper(aacd.cmdRingConfig(), batch);
}

// An entry's action is spread over several action banks, so there is one command for each, all in
// one batch. Unlike keys, actions need no scaling to rows.
void copyActions(const AradAclCommonData& aacd, const Fapmask& cmdmask, const Range& range,
                 const Mox::Ptr<Mox::PtrInterface>& owner, bool valid) {
  const auto batch = Mox::make<TcamBulkCmds>();
  for (U8 i = 0; i < actionBanksPerBank; ++i) {
    // Action banks are numbered on from bank to bank: with 2 per bank, bank 5 would own action
    // banks 10 and 11. The shadow's pointer lookup counts from the first small action bank
    // instead.
    const U8 actionBank = actionBanksPerBank * bank + i;
    const U32* words = aacd.hwShadow()->smallActionBankHwPtr(
        range.fapId, actionBank - firstSmallActionBank, range.first);
    batch->cmdEnq(Mox::make<TcamBulkActionsCmd>(cmdmask, aacd.hwVornStatus(), owner, actionBank,
                                                range.first,
                                                aacd.sharedHwShadow()->getDmaAddress(words),
                                                range.count, /*lastSetOfEntries=*/false, valid));
  }
  cmdBatchEnqHelper(aacd.cmdRingConfig(), batch);
}

}  // namespace

// The marks are packed 32 to a word: port 37 is bit 5 of word 1. A port past the last bit reads as
// unmarked, which matches `setFapPortBit` ignoring it.
bool AradAclDataMlag::fapPortBit(const FapPortInfo& fapPortInfo) const {
  const auto [fapId, port] = fapPortInfo;
  if (port >= fapPortsWithBit) return false;
  return hwShadow()->mlagFapPortId(fapId, port / portsPerWord) >> port % portsPerWord & 1;
}

void AradAclDataMlag::setFapPortBit(const FapPortInfo& fapPortInfo, bool set) {
  const auto [fapId, port] = fapPortInfo;
  if (port >= fapPortsWithBit) return;
  const U32 bit = 1u << port % portsPerWord;
  // The word is read back first because it also holds the marks of up to 31 other ports.
  const U32 word = hwShadow()->mlagFapPortId(fapId, port / portsPerWord);
  hwShadow()->mlagFapPortIdIs(fapId, port / portsPerWord, set ? word | bit : word & ~bit);
}

// Rebuilds the list from the shadow alone, ordered by FAP and then by port.
std::vector<FapPortInfo> AradAclDataMlag::markedPorts() const {
  std::vector<FapPortInfo> ports;
  for (U16 fap = 0; fap < hwShadow()->maxFapsInSystem(); ++fap) {
    for (FapPortId port = 0; port < fapPortsWithBit; ++port) {
      if (fapPortBit({fap, port})) ports.push_back({fap, port});
    }
  }
  return ports;
}

Mox::Ptr<TcamHwEntry> AradAclDataMlag::compileKey(const FapPortInfo& fapPortInfo) {
  const auto key = ruleInfo(0)->createKey(fapPortInfo.fapId, false);
  ASSERT(key);
  compileRuleKey(key, fapPortInfo.fapPortId, fapPortInfo.fapId);
  // Encoding has to follow `compileRuleKey`, which fills in the port and FAP that the key matches.
  key->encode();
  return key;
}

std::array<U32, 4> AradAclDataMlag::compileAction(const FapPortInfo& fapPortInfo) {
  const auto action = ruleInfo(0)->action();
  // The pointer uses the same index that places the entry in the region, so an entry and its
  // pointer stay in step. It must be set before the words are built.
  action->fieldIs(AradTcam::TcamAction::acePointer, egressMlagEntryIndex(fapPortInfo.fapPortId));
  return action->buildAction(aacd(), fapPortInfo.fapId).words();
}

U16 AradAclDataMlag::entryToWrite(const FapPortInfo& fapPortInfo, bool update) const {
  const FapPortId port = checkedFapPortId(fapPortInfo.fapPortId);
  // An update needs the port's mark, so `updateHwShadowAclInfo` has to run before the key and
  // action writers. A removal does not test the mark.
  if (update) ASSERT(fapPortBit(fapPortInfo));
  return mlagEntriesBase + egressMlagEntryIndex(port);
}

VornAclStatus AradAclDataMlag::updateHwShadowAclInfo(const Fapmask&,
                                                     const FapPortInfo& fapPortInfo) {
  ASSERT_AS("fapId.value() != FapId::null() && fapPortId.value() != FapPortId::null()",
            fapPortInfo.fapId != FapId::null && fapPortInfo.fapPortId != nullFapPortId);
  setFapPortBit(fapPortInfo, true);
  return success;
}

VornAclStatus AradAclDataMlag::updateHwShadowTcamEntries(const Fapmask&,
                                                         const FapPortInfo& fapPortInfo,
                                                         bool update,
                                                         const Mox::Ptr<Entries>& entriesToClear) {
  // Each port has one fixed entry, so an update overwrites it in place and there is no list of old
  // entries to clear.
  ASSERT(!entriesToClear);
  const Entry entry(bank, entryToWrite(fapPortInfo, update));
  TcamImages images(*aacd(), fapPortInfo.fapId, dbType());
  if (update) {
    images.keyIs(entry, *compileKey(fapPortInfo));
  } else {
    images.keyDel(entry);
  }
  return success;
}

VornAclStatus AradAclDataMlag::updateHwShadowTcamActionEntries(
    const Fapmask&, const FapPortInfo& fapPortInfo, bool update,
    const Mox::Ptr<Entries>& entriesToClear) {
  ASSERT(!entriesToClear);
  const Entry entry(bank, entryToWrite(fapPortInfo, update));
  // It is the key alone that makes an entry invalid.
  const auto words = update ? compileAction(fapPortInfo)
                            : ruleInfo(0)->action()->buildAction(aacd(), fapPortInfo.fapId).words();
  TRACE(7, " act1 ", words[0], " act2 ", words[1]);
  TcamImages(*aacd(), fapPortInfo.fapId, dbType()).actionIs(entry, words);
  return success;
}

VornAclStatus AradAclDataMlag::updateHwTcamEntries(const Fapmask& cmdmask,
                                                   const FapPortInfo& fapPortInfo, bool update) {
  // The mask picks the chips that receive the entry, while the source is the shadow of the port's
  // own FAP.
  copyKeys(*aacd(), cmdmask, {fapPortInfo.fapId, entryToWrite(fapPortInfo, update), 1}, this);
  return success;
}

VornAclStatus AradAclDataMlag::updateHwTcamActionEntries(const Fapmask& cmdmask,
                                                         const FapPortInfo& fapPortInfo,
                                                         bool update) {
  const Range entry{fapPortInfo.fapId, entryToWrite(fapPortInfo, update), 1};
  copyActions(*aacd(), cmdmask, entry, this, /*valid=*/update);
  // The mark is dropped after the copy is enqueued, so until then `markedPorts` still lists a port
  // whose removal has not got this far.
  if (!update) setFapPortBit(fapPortInfo, false);
  return success;
}

void AradMlagStatusSm::updateHwTcamEntries(const Fapmask& cmdmask) const {
  for (FapId fapId : cmdmask) {
    // The mask is split into single FAPs because a command carries one source address, and each
    // FAP has to be loaded from its own shadow. The whole region goes in one batch per FAP.
    copyKeys(*aacd_, Fapmask::of(fapId), {fapId, mlagEntriesBase, mlagMaxEntries(fapId)}, nullptr);
  }
}

void AradMlagStatusSm::updateHwTcamActionEntries(const Fapmask& cmdmask) const {
  for (FapId fapId : cmdmask) {
    const Range region{fapId, mlagEntriesBase, mlagMaxEntries(fapId)};
    // The whole region is copied as valid, including entries of unmarked ports; those are kept
    // from matching by their keys.
    copyActions(*aacd_, Fapmask::of(fapId), region, nullptr, /*valid=*/true);
  }
}

}  // namespace Hardware::Vorn::AradAcl
