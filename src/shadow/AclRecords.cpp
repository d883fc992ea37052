// The ACL's record in the shadow, from which a restarted agent rebuilds the ACL.

#include <algorithm>

#include "common/AradAclCommonData.h"
#include "common/Environment.h"
#include "compile/RuleInfo.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entrymgr/EntryRequest.h"
#include "shadow/HwShadow.h"
#include "shadow/TcamImages.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

using Acl::AclDirection;

// Written over a record when it is taken, given up or passed to another version, so that nothing
// of the former holder remains. Its uniqueId of 0 reads as no version recorded.
constexpr AclInfo freeRecord{};

// The map by id is keyed by the low 32 bits of the version: 0x100000005 gives 5. Set, look-up and
// delete must all come through here, or they would miss one another's keys.
Acl::UniqueId versionKey(U64 aclVersion) {
  return Acl::UniqueId::fromId(static_cast<U32>(aclVersion));
}

/// These are rebuilt after a restart. What their install writes lands in record 0, which nobody
/// reads back.
bool goesWithoutRecord(const AradAclData& acl) {
  return acl.feature() == featurePbr || acl.feature() == featureTapAgg ||
         acl.egressIp6SharedPacl() || (acl.feature() == featureQos && acl.isUsingPolicyId());
}

// Returns 0 for an ACL without a record, as record 0 is never handed out. An ACL with a QoS key is
// looked up by that alone, and mapIndex and unmapIndex have to make the same choice.
U16 mappedIndex(const AradAclData& acl) {
  // Its key is also that of a standard port ACL of the policy's name.
  if (acl.feature() == featureTapAgg) return 0;
  const AradAclQosKey* qosKey = acl.shadowQosKey();
  return qosKey ? acl.aacd()->shadowMappingByQosKey(*qosKey)
                : acl.aacd()->shadowMappingByKey(acl.key());
}

void mapIndex(const AradAclData& acl, U16 index) {
  acl.aacd()->shadowMappingByIdIs(versionKey(acl.aclVersion()), index);
  if (const AradAclQosKey* qosKey = acl.shadowQosKey()) {
    acl.aacd()->shadowMappingByQosKeyIs(*qosKey, index);
  } else {
    acl.aacd()->shadowMappingByKeyIs(acl.key(), index);
  }
}

void unmapIndex(const AradAclData& acl) {
  acl.aacd()->shadowMappingByIdDel(versionKey(acl.aclVersion()));
  if (const AradAclQosKey* qosKey = acl.shadowQosKey()) {
    acl.aacd()->shadowMappingByQosKeyDel(*qosKey);
  } else {
    acl.aacd()->shadowMappingByKeyDel(acl.key());
  }
}

/// The lowest free record, zeroed and counted; 0 when there is none.
U16 takeRecord(AradAclCommonData& aacd) {
  HwShadow& shadow = *aacd.hwShadow();
  U16 index = 0;
  if (const auto released = aacd.shadowFreeIndex().begin()) {
    index = released->key;
    aacd.shadowFreeIndexDel(index);
  } else {
    // Index 0 stands for no record, so a maxAclInfos of 8 would leave 1 to 7: with lastAcl at 6
    // this gives 7, with lastAcl at 7 it fails.
    if (shadow.lastAcl() + 1 >= ShadowFormat::maxAclInfos) return 0;
    index = static_cast<U16>(shadow.lastAcl() + 1);
    shadow.lastAclIs(index);
  }
  shadow.aclInfoIs(index, &freeRecord);
  shadow.numAclsIs(shadow.numAcls() + 1);
  return index;
}

/// A record of the ACL's present version that is on no FAP.
AclInfo newRecord(const AradAclData& acl) {
  ASSERT(acl.feature() != featureNone);
  const AradAclQosKey* qosKey = acl.shadowQosKey();

  AclInfo record{};
  record.uniqueId = acl.aclVersion();
  // One byte less than the field is copied, and since the record starts zeroed, a name that is cut
  // short still ends in a zero.
  acl.name().copy(record.name, sizeof record.name - 1);
  record.type = qosKey ? qosKey->type.value() : Mox::number(acl.type());
  record.feature = Mox::number(acl.feature());
  record.direction = Mox::number(acl.key().direction);
  record.standard = acl.standard();
  record.vlanId = acl.vlanId();
  record.numEntries = static_cast<U16>(acl.ruleInfos());
  return record;
}

// A port ACL and most shared RACLs keep the low byte of their number for each FAP, so 300 is
// stored as 44. ipv4EgAclLabel is one uncut number for all FAPs. An unshared RACL records no
// number here, as its entries are owned by the VLAN.
void recordNumber(AclInfo& record, const AradAclData& acl, const FapInfo& fap) {
  const U8 lowByte = static_cast<U8>(fap.aclNum());
  if (!acl.isRacl()) {
    (acl.direction() == AclDirection::in ? record.ipkgv : record.opkgv)[fap.fapId()] = lowByte;
  } else if (acl.shared() && acl.egressIpRacl()) {
    ASSERT(fap.aclNum() == acl.ipv4EgAclLabel());
    record.ipv4EgAclLabel = fap.aclNum();
  } else if (acl.shared()) {
    record.raclLabel[fap.fapId()] = lowByte;
  }
}

U16 ownerValue(const AradAclData& acl, const FapInfo& fap) {
  if (acl.isUnsharedRacl()) return acl.vlanId();
  if (acl.egressIp6Pacl() || acl.egressIp6SharedPacl()) return ShadowFormat::egressIp6PaclOwner;
  // A policy id can equal the number of a port's map in the same bank, whose entries are restored.
  if (acl.feature() == featureQos && acl.isUsingPolicyId()) return ShadowFormat::qosPolicyIdOwner;
  return fap.aclNum();
}

// Looks only at the cells of FAPs that the system can hold. The removal of a RACL depends on
// aclinfo_init being the zero value, since cells are compared with a default one.
template <class Cell>
bool emptyColumn(const Cell* column, const HwShadow& shadow) {
  return std::all_of(column, column + shadow.maxFapsInSystem(),
                     [](Cell cell) { return cell == Cell{}; });
}

}  // namespace

// A repeated call finds the mapped index and takes no second record. An ACL that goes without a
// record also ends in success, with index 0; failure means that the records have run out.
VornAclStatus AradAclData::getHwShadowIndex() {
  U16 index = mappedIndex(*this);
  if (index == 0 && !goesWithoutRecord(*this)) {
    index = takeRecord(*aacd_);
    if (index == 0) {
      TRACE(0, " no free index for acl ", name());
      return failure;
    }
    TRACE(5, "   allocated new index for acl ", name(), " = ", index);
    mapIndex(*this, index);
  }
  aclInfoIndexIs(index);
  return success;
}

void AradAclData::releaseHwShadowIndex() {
  if (aclInfoIndex_ == 0) return;
  HwShadow& shadow = *hwShadow();
  const U64 recordedVersion = shadow.aclInfoPtr(aclInfoIndex_)->uniqueId;
  unmapIndex(*this);
  if (recordedVersion == 0) return;

  // In an edit the ACL can have its new version by now.
  if (aacd_->shadowMappingById(versionKey(recordedVersion)) == aclInfoIndex_) {
    // If an edit moves the ACL from version 7 to 8, unmapIndex has dropped key 8 while the record
    // still says 7. Key 7 goes only if it leads to this record, so another record's mapping is
    // left alone.
    aacd_->shadowMappingByIdDel(versionKey(recordedVersion));
  }
  shadow.numAclsIs(shadow.numAcls() - 1);
  shadow.aclInfoUniqueIdIs(aclInfoIndex_, 0);
  // Releasing 5 of records 1 to 5 lowers lastAcl to 4, while releasing 3 puts it on the free list.
  // takeRecord uses up that list before it goes past lastAcl, so an index in use is not given out
  // again.
  if (aclInfoIndex_ == shadow.lastAcl()) {
    shadow.lastAclIs(aclInfoIndex_ - 1);
  } else {
    aacd_->shadowFreeIndexIs(aclInfoIndex_, true);
  }
}

VornAclStatus AradAclData::updateHwShadowAclInfo(const SchanAccel::Fapmask& cmdmask,
                                                 const FapPortInfo& fapPortInfo) {
  TRACE(5, " cmdmask: ", cmdmask, " acl=", key_);
  if (const VornAclStatus status = getHwShadowIndex(); status != success) return status;
  if (egressIp6SharedPacl()) ASSERT(aclInfoIndex() == 0);

  const FapId fapId = *cmdmask.begin();
  const auto reply = replyFor(fapId, fapPortInfo.fapPortId);
  if (!reply || !reply->entries()) return failure;

  HwShadow& shadow = *hwShadow();
  AclInfo record = *shadow.aclInfoPtr(aclInfoIndex_);
  // The same version built again beside itself, as for a range checker that came free, has other
  // entries: the restore looks for as many as the record counts.
  const bool rebuilt = record.uniqueId == aclVersion_ && !restoringFromHwShadow_ &&
                       record.numEntries != static_cast<U16>(ruleInfos());
  // With 10 entries recorded and 12 rules now, the same version counts as rebuilt. During a
  // restore the rules can still be missing, so a differing count says nothing then.
  if (record.uniqueId != aclVersion_ || rebuilt) {
    // An edit beside the old version keeps the record, which takes the new version's name.
    if (record.uniqueId != 0 &&
        aacd_->shadowMappingById(versionKey(record.uniqueId)) == aclInfoIndex_) {
      aacd_->shadowMappingByIdDel(versionKey(record.uniqueId));
    }
    if (aclInfoIndex_ != 0) aacd_->shadowMappingByIdIs(versionKey(aclVersion_), aclInfoIndex_);
    shadow.aclInfoIs(aclInfoIndex_, &freeRecord);
    record = newRecord(*this);
  }
  const FapInfo& fap = *fapInfo(fapId);
  record.l4OpsBitMap = l4OpsUsed();
  record.aclState[fapId] = updating_aclinfo;
  recordNumber(record, *this, fap);

  const std::vector<Entry> entries = placeRules(*reply->entries(), 0, nofRules_);
  const U16 owner = ownerValue(*this, fap);
  entriesOwnerIs(fapId, entries, owner);
  if (!entries.empty()) {
    record.entryOffset[fapId] = ShadowFormat::entryOffset(entries[0].bankNo, entries[0].offset);
  }

  if (aclInfoIndex_ != 0 && Env::simulation()) aacd_->aclNotInShadowDel(key_);
  shadow.aclInfoIs(aclInfoIndex_, &record);
  return success;
}

// For a port ACL the owner is cut to one byte. For a RACL's entry in a small bank nothing is
// written.
void AradAclData::entryOwnerIs(FapId fapId, const Entry& entry, U16 owner) {
  ASSERT(entry.bankNo < ShadowFormat::banks);
  if (!isRacl()) {
    hwShadow()->paclEntriesIs(fapId, entry.bankNo, entry.offset, static_cast<U8>(owner));
  } else if (entry.bankNo < firstSmallBank) {
    hwShadow()->raclEntriesIs(fapId, entry.bankNo, entry.offset, owner);
  }
}

// Neighbouring entries go out in one write: offsets 4, 5 and 6 of a bank become start 4 and count
// 3. Bank and offset come from the run's first entry, so a run must stay within one bank.
void AradAclData::entriesOwnerIs(FapId fapId, std::span<const Entry> entries, U16 owner) {
  forEachRun(entries, [&](std::span<const Entry> run) {
    const Entry& start = run.front();
    const auto count = static_cast<U32>(run.size());
    ASSERT(start.bankNo < ShadowFormat::banks);
    if (count == 1) {
      entryOwnerIs(fapId, start, owner);
    } else if (!isRacl()) {
      hwShadow()->paclEntriesIs(fapId, start.bankNo, start.offset, count, static_cast<U8>(owner));
    } else if (start.bankNo < firstSmallBank) {
      hwShadow()->raclEntriesIs(fapId, start.bankNo, start.offset, count, owner);
    }
  });
}

AclInfoState AradAclData::shadowState(FapId fapId) const {
  return hwShadow()->aclInfoPtr(aclInfoIndex_)->aclState[fapId];
}

void AradAclData::aclEntriesInstalled(const SchanAccel::Fapmask& cmdmask) {
  TRACE(5, " cmdmask: ", cmdmask, " acl=", key_);
  ASSERT(cmdmask.fapIds() == 1);
  // This comes before the early return, so that port ACLs with unshared entries release their
  // retired ranges too.
  if (retiredL4Rows_) releaseRetiredRanges();
  if (!isFapEntriesShared()) {
    TRACE(5, " Returning for non-shared PACL case. ", key_);
    return;
  }
  // The ACL may have left the FAP while the ring was at work.
  const FapId fapId = *cmdmask.begin();
  // Index 0 means that the record was given up, and aclinfo_init that a RACL was taken off this
  // FAP. Going on would record as installed an ACL that is gone.
  if (aclInfoIndex_ == 0 || shadowState(fapId) == aclinfo_init) return;
  hwShadow()->aclInfoAclStateIs(fapId, aclInfoIndex_, acl_installed);
}

// Must not be called: a removal is closed by updateHwTcamEntries, which calls
// removeFromHwShadowAclInfo itself.
void AradAclData::aclEntriesUninstalled(const SchanAccel::Fapmask& cmdmask) {
  TRACE(5, " cmdmask: ", cmdmask, " acl=", key_);
  ASSERT(false);
}

void AradAclData::removeFromHwShadowAclInfo(FapId fapId) {
  TRACE(5, " fap ", fapId, " acl=", key_);
  if (!isFapEntriesShared()) return;

  HwShadow& shadow = *hwShadow();
  // A reference and not a copy, so that emptyColumn sees the cell that was cleared just before it.
  const AclInfo& record = *shadow.aclInfoPtr(aclInfoIndex_);
  if (isRacl()) {
    shadow.aclInfoAclStateIs(fapId, aclInfoIndex_, aclinfo_init);
    if (emptyColumn(record.aclState, shadow)) deleteHwShadowAclInfo();
    return;
  }

  // For a port ACL it is the number, not the state, that says whether a FAP has it.
  if (keyEgress()) {
    shadow.aclInfoOpkgvIs(fapId, aclInfoIndex_, 0);
  } else {
    shadow.aclInfoIpkgvIs(fapId, aclInfoIndex_, 0);
  }
  shadow.aclInfoEntryOffsetIs(fapId, aclInfoIndex_, ShadowFormat::noEntryOffset);
  if (emptyColumn(keyEgress() ? record.opkgv : record.ipkgv, shadow)) deleteHwShadowAclInfo();
}

void AradAclData::deleteHwShadowAclInfo() {
  TRACE(5, " shadow index ", aclInfoIndex_, " acl=", key_);
  if (aclInfoIndex_ == 0) return;
  // The release reads the version from the record and the index from aclInfoIndex_, so the record
  // is blanked after it and the index reset last.
  releaseHwShadowIndex();
  hwShadow()->aclInfoIs(aclInfoIndex_, &freeRecord);
  if (Env::simulation() && !restoringFromHwShadow_) aacd_->aclNotInShadowIs(key_, true);
  aclInfoIndexIs(0);
}

// A bit is set if at least one rule uses that row: bitmaps 0b0001 and 0b0110 give 0b0111.
U32 AradAclData::l4OpsUsed() const {
  U32 rows = 0;
  for (const auto& [ruleId, rule] : ruleInfo()) rows |= rule->l4Bitmap();
  return rows;
}

U32 AradAclData::l4OpsUsedFromHwShadow() const {
  return hwShadow()->aclInfoPtr(aclInfoIndex_)->l4OpsBitMap;
}

}  // namespace Hardware::Vorn::AradAcl
