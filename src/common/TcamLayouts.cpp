// Finding a database's layout on a FAP, and reading installed actions by it.

#include "chip/cmdring/CommonUtils.h"
#include "chip/cmdring/TcamGeometry.h"
#include "chip/cmdring/VornAclTcamIface.h"
#include "common/AradAclCommonData.h"
#include "entrymgr/EntryRequest.h"
#include "shadow/HwShadow.h"
#include "trace/Trace.h"
#include "vorn/BitBuffer.h"
#include "vorn/Status.h"
#include "vorn/TcamDbInfo.h"

namespace Hardware::Vorn::AradAcl {

// Looks up how a TCAM database is laid out on a FAP, and uses that layout to read an installed
// entry's actions from the hardware shadow. The lookup goes from the FAP's name to its linecard
// slice, the slice's status directory and the database's info; a missing step gives null. An
// action's value is read by joining the entry's action banks into one string of bits and cutting
// out the range that the layout names.
TRACE_FACILITY("VornAcl");

using namespace AradTcam;

namespace {

/// The word that the entry has in the `slice`th of its action banks.
U32 shadowActionWord(const HwShadow& shadow, FapId fapId, Entry entry, U32 slice) {
  // For a double-wide database the slices run on past the entry's own action banks into those of
  // the next bank: were there two per bank, slice 2 of an entry in bank 3 would read action bank
  // 8.
  const U32 bank = entry.bankNo * actionBanksPerBank + slice;
  if (entry.bankNo < firstSmallBank) return *shadow.actionBankHwPtr(fapId, bank, entry.offset);
  return *shadow.smallActionBankHwPtr(fapId, bank - firstSmallActionBank, entry.offset);
}

}  // namespace

Mox::Ptr<const TcamDbStatusDir> AradAclCommonData::getTcamDbStatus(FapId fapId) const {
  ASSERT_AS("fapId != FapId::null()", fapId != FapId::null);
  const Mox::Name* fapName = hwVornStatus()->fapName().find(fapId);
  if (!fapName || fapName->empty()) return nullptr;

  const Mox::Name sliceName = fapNameToLinecardName(*fapName);
  ASSERT(!sliceName.empty());
  TRACE(8, ", sliceName:", sliceName);
  const auto slice = pmfInfo()->entity<Mox::Dir>(sliceName);
  if (!slice) {
    TRACE(0, ", fapId:", fapId, ", slice: ", sliceName, " does not exist.");
    return nullptr;
  }
  return slice->entity<TcamDbStatusDir>("status");
}

Mox::Ptr<const TcamDbInfo> AradAclCommonData::getDbInfo(Database db, FapId fapId) const {
  TRACE(8, " db:", db, ", fapId:", fapId);
  const auto status = getTcamDbStatus(fapId);
  if (!status) return nullptr;
  const auto dbInfo = status->dbInfo(db);
  if (!dbInfo) TRACE(0, " db:", db, ", fapId: ", fapId, " dbInfo is null");
  return dbInfo;
}

// Gives null while fetches are traced: reuseDbInfo answers a null `known` with a lookup of its
// own, so each lookup then leaves its trace.
Mox::Ptr<const TcamDbInfo> AradAclCommonData::dbInfoForMany(Database db, FapId fapId) const {
  constexpr int fetchTraceLevel = 8;
  return traceFacility.enabled(fetchTraceLevel) ? nullptr : getDbInfo(db, fapId);
}

Mox::Ptr<const TcamDbInfo> AradAclCommonData::reuseDbInfo(
    Database db, FapId fapId, const Mox::Ptr<const TcamDbInfo>& known) const {
  // Null or another database's info leads to a fresh lookup. The FAP is not compared, so `known`
  // has to come from the same FAP.
  return known && known->db() == db ? known : getDbInfo(db, fapId);
}

Mox::Ptr<const TcamDbInfo> AradAclCommonData::getDbInfoForFapmask(
    Database db, const SchanAccel::Fapmask& fapmask) const {
  // The first FAP's layout stands for the whole mask, so the mask must hold a FAP, and its FAPs
  // must lay the database out alike.
  const FapId firstFapId = fapmask.nextFapId().value();
  TRACE(8, " fapmask ", fapmask, " firstFapId ", firstFapId);
  return getDbInfo(db, firstFapId);
}

U32 AradAclCommonData::numTcamEntries(FapId fapId, Entry startEntry, Entry endEntry) const {
  if (endEntry.bankNo < startEntry.bankNo) return 0;
  U32 entriesBeforeEndBank = 0;
  for (U8 bank = startEntry.bankNo; bank < endEntry.bankNo; ++bank) {
    entriesBeforeEndBank += VornAclTcamIface::tcamIface()->getBankSize(fapId, bank);
  }
  // Both ends are counted. From offset 10 of a 2048-entry bank to offset 5 of the next bank: 2048
  // + 5 - 10 + 1 = 2044. Within one bank the end must not lie before the start, as the sum is
  // unsigned.
  return entriesBeforeEndBank + endEntry.offset - startEntry.offset + 1;
}

bool AradAclCommonData::getTcamEntryAllActionBits(FapId fapId, Entry tcamEntry, Database dbType,
                                                  U8* actionBuf, U32 actionBufSize) const {
  const auto dbInfo = getDbInfo(dbType, fapId);
  if (!dbInfo) return false;

  U32 bankAction = 0;
  const U32 nofBitsInBank = getActionBankSize(hwVornStatus()->fapType(fapId));
  ASSERT(nofBitsInBank < (sizeof(bankAction) * 8));
  ASSERT(nofBitsInBank * 4 <= (actionBufSize * 8));
  TRACE(8, " bank ", tcamEntry.bankNo, " bankEntryOffset ", tcamEntry.offset);

  const U32 slices = actionBanksPerBank * (dbInfo->doubleWide() ? 2 : 1);
  for (U32 slice = 0; slice < slices; ++slice) {
    bankAction = shadowActionWord(*hwShadow(), fapId, tcamEntry, slice);
    bankAction &= (1u << nofBitsInBank) - 1;
    TRACE(8, " bank", slice + 1, "Action 0x", Mox::Hex{bankAction});
    // The banks are laid end to end without their unused high bits, which the mask has cleared:
    // with 20 bits per bank, slice 2 starts at bit 40.
    AsicUtils::setBuf(actionBuf, actionBufSize, &bankAction, sizeof bankAction, nofBitsInBank,
                      slice * nofBitsInBank);
  }
  return true;
}

S64 AradAclCommonData::getTcamEntryActionValue(FapId fapId, Entry tcamEntry, Database dbType,
                                               TcamAction action) const {
  constexpr S64 noSuchAction = -1;
  std::array<U8, 16> actionBits{};
  if (!getTcamEntryAllActionBits(fapId, tcamEntry, dbType, actionBits.data(), actionBits.size())) {
    return noSuchAction;
  }
  const ActionInfo actionInfo = getDbInfo(dbType, fapId)->action(action);
  // A default-made ActionInfo means that the database has no such action; -1 tells this apart from
  // an action whose value is 0.
  if (actionInfo == ActionInfo()) return noSuchAction;

  U64 actionValue = 0;
  ASSERT_AS("actionInfo.actionMsb() <= ( sizeof( actionValue ) * 8 )",
            actionInfo.actionMsb <= sizeof(actionValue) * 8);
  AsicUtils::getBuf(actionBits.data(), actionBits.size(), &actionValue, sizeof actionValue,
                    actionInfo.width(), actionInfo.actionLsb);
  TRACE(8, " bank ", tcamEntry.bankNo, " bankEntryOffset ", tcamEntry.offset, " action ", action,
        " actionValue 0x", Mox::Hex{actionValue});
  return static_cast<S64>(actionValue);
}

}  // namespace Hardware::Vorn::AradAcl
