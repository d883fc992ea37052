// Finding an ACL's TCAM entries again. Its record has the first one and their number; the others
// are the next cells of the owner table that carry the same value.

#include "chip/cmdring/VornAclTcamIface.h"
#include "common/AradAclCommonData.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entrymgr/EntryRequest.h"
#include "mox/Registry.h"
#include "shadow/HwShadow.h"
#include "shadow/KestrumInfo.h"
#include "shadow/RestartTestSupport.h"
#include "trace/Trace.h"
#include "vorn/TcamDbInfo.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

using ShadowFormat::largeBanks;

/// The images were being written or erased, so they are neither the old ones nor the new.
bool imagesIncomplete(AclInfoState state) {
  return state == updating_aclinfo || state == updating_hw_shadow || state == deleting_hw_shadow;
}

/// One ACL's view of one FAP's owner table.
class OwnerTable {
 public:
  OwnerTable(const AradAclData& aad, FapId fapId)
      : aad_(aad),
        fapId_(fapId),
        shadow_(*aad.hwShadow()),
        record_(*shadow_.aclInfoPtr(aad.aclInfoIndex())),
        owner_(aad.isUnsharedRacl() ? aad.vlanId() : aad.recordedAclNum(fapId)) {}

  U16 owner() const { return owner_; }

  /// Null unless all the entries that the record counts are there.
  Mox::Ptr<Entries> findEntries() const {
    const auto tcam = VornAclTcamIface::tcamIface()->getFapTcamByTcamType(fapId_, INTERNAL_BANK);
    S32 bank = ShadowFormat::bankOf(record_.entryOffset[fapId_]);
    U16 offset = ShadowFormat::offsetOf(record_.entryOffset[fapId_]);
    if (!tcam || !owner_ || !owns(*tcam, bank, offset)) return nullptr;

    const auto entries = Mox::make<Entries>();
    U32 missing = record_.numEntries;
    for (; bank >= 0; bank = bankAfter(bank), offset = 0) {
      missing -= collect(*tcam, bank, offset, missing, *entries);
      if (!missing) return entries;
      TRACE(0, "bank: ", bank, " numEntries:", record_.numEntries - missing,
            " aclInfo->numEntries:", record_.numEntries, " dbType ", aad_.dbType(),
            " bankSize:", tcam->bankSize(bank));
    }
    return nullptr;
  }

 private:
  bool owns(const FapTcam& tcam, U8 bank, U16 offset) const {
    if (bank >= tcam.numBanks() || offset >= tcam.bankSize(bank)) return false;
    if (!aad_.isRacl()) return shadow_.paclEntries(fapId_, bank, offset) == owner_;
    return bank < largeBanks && shadow_.raclEntries(fapId_, bank, offset) == owner_;
  }

  /// Adds a block for each run of the ACL's entries from `offset` on; returns how many entries.
  U32 collect(const FapTcam& tcam, U8 bank, U16 offset, U32 wanted, Entries& entries) const {
    U32 found = 0;
    for (; offset < tcam.bankSize(bank) && found < wanted; ++offset) {
      const U16 first = offset;
      for (; found < wanted && owns(tcam, bank, offset); ++offset) ++found;
      if (offset > first) entries.extendBy(Mox::make<EntryBlock>(bank, first, offset - first));
    }
    return found;
  }

  /// The database's next large bank, or of a pair the first; -1 when there is none.
  S32 bankAfter(S32 bank) const {
    const auto dbBanks = aad_.aacd()->kestrumInfo()->bankMap(aad_.dbType());
    const auto banks = dbBanks ? dbBanks->perFapBankMap(fapId_) : nullptr;
    const auto dbInfo = aad_.aacd()->getDbInfo(aad_.dbType(), fapId_);
    if (!banks || !dbInfo) return -1;
    bank = banks->getNextBank(bank);
    if (dbInfo->doubleWide() && bank % 2 == 1) bank = banks->getNextBank(bank);
    return bank < S32{largeBanks} ? bank : -1;
  }

  const AradAclData& aad_;
  const FapId fapId_;
  const HwShadow& shadow_;
  const AclInfo& record_;
  const U16 owner_;
};

}  // namespace

U16 AradAclData::recordedAclNum(FapId fap) const {
  const AclInfo& record = *hwShadow()->aclInfoPtr(aclInfoIndex_);
  if (!isRacl()) return direction_ == Acl::AclDirection::in ? record.ipkgv[fap] : record.opkgv[fap];
  if (!shared_) return 0;
  if (egressIpRacl()) return record.ipv4EgAclLabel;

  // The record has only the low byte of a policy id. The first entry's owner cell has all of it.
  const U8 bank = ShadowFormat::bankOf(record.entryOffset[fap]);
  const U16 offset = ShadowFormat::offsetOf(record.entryOffset[fap]);
  if (bank >= largeBanks || offset >= ShadowFormat::largeBankEntries) return 0;
  const U16 owner = hwShadow()->raclEntries(fap, bank, offset);
  return static_cast<U8>(owner) == record.raclLabel[fap] ? owner : 0;
}

bool AradAclData::entriesRestorable(FapId fap) const {
  return !imagesIncomplete(hwShadow()->aclInfoPtr(aclInfoIndex_)->aclState[fap]) &&
         OwnerTable(*this, fap).findEntries();
}

namespace {

const Mox::OperationRegistration restoreEntriesOperation("restoreEntries",
                                                         &AradAclData::restoreEntries);

}  // namespace

VornAclStatus AradAclData::restoreEntries(FapId fap, bool informEntryMgr) {
  TRACE(5, " acl=", key_, " type=", type(), " fap=", fap, " informEntryMgr=", informEntryMgr);
  FAST_TRACE(5, " acl=", key_, " type=", type(), " fap=", fap, " informEntryMgr=", informEntryMgr);
  const AclInfo& record = *hwShadow()->aclInfoPtr(aclInfoIndex_);
  const AclInfoState state = record.aclState[fap];
  recordUnfinishedInstall(*aacd_, key_, fap, state);
  if (state == updating_aclinfo) return failure;

  const OwnerTable owners(*this, fap);
  const auto entries = owners.findEntries();
  if (!entries) return failure;
  // Erased entries too: the chip counts by them until the restore copies the shadow to it.
  holdRestoredCounters(fap, *entries, record.numEntries);

  if (informEntryMgr && !imagesIncomplete(state)) {
    fapInfo(fap)->reqIs(addRequest(fap, 0, record.numEntries, entries));
    return success;
  }
  const auto fapmask = SchanAccel::Fapmask::of(fap);
  const FapPortInfo fapPortInfo{fap, isRacl() ? nullFapPortId : owners.owner()};
  updateHwShadowTcamEntries(fapmask, fapPortInfo, false, entries);
  updateHwShadowTcamActionEntries(fapmask, fapPortInfo, false, entries);
  return failure;
}

}  // namespace Hardware::Vorn::AradAcl
