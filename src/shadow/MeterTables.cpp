/*
 * Translates between meter profile keys and chip records, and edits the shadow's copies of the
 * profile and selection tables. Changes go to the shadow first; a separate copy call then enqueues
 * the transfer to the chip, so a caller has to write before it copies. Several policers share one
 * selection entry, which is why selections are read, changed in one field and written back whole.
 */
#include "shadow/MeterTables.h"

#include "chip/cmdring/Batches.h"
#include "chip/cmdring/CommonUtils.h"
#include "chip/tables/Tables.h"
#include "common/AradAclCommonData.h"
#include "shadow/HwShadow.h"

namespace Hardware::Vorn::AradAcl {
namespace {

struct ProfileField {
  ChipField field;
  U32 PolicerProfileKey::*member;
};

// Encoding and decoding both walk this table, so a field listed here survives the round trip from
// key to record and back. A key member without a row would be lost in both directions.
constexpr ProfileField profileFields[] = {
    {ChipField::cbsMant64, &PolicerProfileKey::cbsMant},
    {ChipField::cbsExponent, &PolicerProfileKey::cbsExp},
    {ChipField::cirMant, &PolicerProfileKey::cirMant},
    {ChipField::cirMantExp, &PolicerProfileKey::cirExp},
    {ChipField::cirRevExp2, &PolicerProfileKey::cirRevExp},
    {ChipField::ebsMant64, &PolicerProfileKey::ebsMant},
    {ChipField::ebsExponent, &PolicerProfileKey::ebsExp},
    {ChipField::eirMant, &PolicerProfileKey::eirMant},
    {ChipField::eirMantExp, &PolicerProfileKey::eirExp},
    {ChipField::eirRevExp2, &PolicerProfileKey::eirRevExp},
    {ChipField::resetEir, &PolicerProfileKey::resetEir},
    {ChipField::maxEirMant, &PolicerProfileKey::maxEirMant},
    {ChipField::maxEirMantExp, &PolicerProfileKey::maxEirExp},
};

constexpr U8 jerichoProfileMapTo4 = 8;

// Policers are packed side by side into map entries. If an entry held 4 of them, policer 10 would
// be in group 2, at field `profile0` + 2.
U32 groupOf(PolicerIndex policer) { return policer / ShadowFormat::policersPerMapEntry; }

// Relies on the profile fields having consecutive numbers in `ChipField`, starting at `profile0`.
U32 fieldOf(PolicerIndex policer) {
  return Mox::number(ChipField::profile0) + policer % ShadowFormat::policersPerMapEntry;
}

}  // namespace

PolicerProfileShadow meterProfileRecord(const PolicerProfileKey& key, ChipType chipType,
                                        FapType fapType) {
  // Starting from zero matters: bits that no field covers stay 0, which lets `profileMatches`
  // compare whole records. The view writes straight into this storage.
  PolicerProfileShadow record{};
  IdrMcdaPrfcfgFormat1Table view(chipType, record.data(), record.size());
  for (const auto& [field, member] : profileFields) {
    view.setField64(Mox::number(field), key.*member);
  }
  // This field has no counterpart in the key, so `meterProfileKey` does not report it, yet it
  // takes part in the comparison of records.
  if (fapType == FapType::jericho) view.mtrProfileMapTo4Is(jerichoProfileMapTo4);
  return record;
}

PolicerProfileKey meterProfileKey(PolicerProfileShadow record, ChipType chipType) {
  const IdrMcdaPrfcfgFormat1Table view(chipType, record.data(), record.size());
  PolicerProfileKey key;
  for (const auto& [field, member] : profileFields) {
    key.*member = view.getField64(Mox::number(field));
  }
  return key;
}

// Keeps references to the common data and its shadow, so both must outlive this object.
MeterTables::MeterTables(const AradAclCommonData& aacd, FapId fapId)
    : aacd_(aacd),
      shadow_(*aacd.hwShadow()),
      fapId_(fapId),
      chipType_(getChipTypeHelper(aacd.hwVornStatus(), fapId)) {}

PolicerProfileIndex MeterTables::selection(PolicerIndex policer) const {
  PolicerProfileMap group = *shadow_.policerToProfileMapPtr(fapId_, groupOf(policer));
  return IdrMcdaPrfselTable(chipType_, group.data(), group.size()).getField64(fieldOf(policer));
}

// Looks at the whole entry, so the answer is the same for every policer of the group.
bool MeterTables::groupCleared(PolicerIndex policer) const {
  return *shadow_.policerToProfileMapPtr(fapId_, groupOf(policer)) == PolicerProfileMap{};
}

// Changes a local copy of the entry and stores it back whole, so the selections of the other
// policers in the group are kept.
void MeterTables::selectionIs(PolicerIndex policer, PolicerProfileIndex profile) {
  PolicerProfileMap group = *shadow_.policerToProfileMapPtr(fapId_, groupOf(policer));
  IdrMcdaPrfselTable(chipType_, group.data(), group.size()).setField64(fieldOf(policer), profile);
  shadow_.policerToProfileMapIs(fapId_, groupOf(policer), &group);
}

PolicerProfileShadow MeterTables::recordOf(const PolicerProfileKey& key) const {
  return meterProfileRecord(key, chipType_, aacd_.hwVornStatus()->fapType(fapId_));
}

PolicerProfileKey MeterTables::profile(PolicerProfileIndex profile) const {
  return meterProfileKey(*shadow_.profileInfoPtr(fapId_, profile), chipType_);
}

// Encodes the key and compares records instead of decoding the record, because decoding would hide
// bits outside the listed fields.
bool MeterTables::profileMatches(PolicerProfileIndex profile, const PolicerProfileKey& key) const {
  return *shadow_.profileInfoPtr(fapId_, profile) == recordOf(key);
}

void MeterTables::profileIs(PolicerProfileIndex profile, const PolicerProfileKey& key) {
  const PolicerProfileShadow record = recordOf(key);
  shadow_.profileInfoIs(fapId_, profile, &record);
}

// Writes plain zeros and does not go through `recordOf`, which on jericho also fills in the map
// field and would leave a record that `profileCleared` rejects.
void MeterTables::profileDel(PolicerProfileIndex profile) {
  const PolicerProfileShadow record{};
  shadow_.profileInfoIs(fapId_, profile, &record);
}

bool MeterTables::profileCleared(PolicerProfileIndex profile) const {
  return *shadow_.profileInfoPtr(fapId_, profile) == PolicerProfileShadow{};
}

U32 MeterTables::copySelection(PolicerIndex policer) const {
  const auto batch = Mox::make<TcamBulkCmds>();
  // The command takes the group's number, since one map entry is the unit of the copy; the
  // neighbours' selections travel with it.
  batch->cmdEnq(Mox::make<TcamBulkPolicerIndexCmd>(SchanAccel::Fapmask::of(fapId_),
                                                   aacd_.hwVornStatus(), groupOf(policer),
                                                   shadow_.policerDmaAddress(fapId_, policer), 1));
  return cmdBatchEnqHelper(aacd_.cmdRingConfig(), batch);
}

U32 MeterTables::copyProfile(PolicerProfileIndex profile,
                             const SchanAccel::Fapmask& fapmask) const {
  const auto batch = Mox::make<TcamBulkCmds>();
  // The source is this FAP's shadow even when the mask names other FAPs, hence the need for equal
  // records.
  const U32 source = shadow_.policerProfileDmaAddress(fapId_, profile);
  // Both commands carry the same record and differ only in `cfgCopy`; they share a batch, so there
  // is one enqueue and one result.
  for (bool cfgCopy : {false, true}) {
    batch->cmdEnq(Mox::make<TcamBulkPolicerProfileCmd>(fapmask, aacd_.hwVornStatus(), profile,
                                                       source, 1, cfgCopy));
  }
  return cmdBatchEnqHelper(aacd_.cmdRingConfig(), batch);
}

}  // namespace Hardware::Vorn::AradAcl
