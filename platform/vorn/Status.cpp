/*
 * Answers questions about FAPs, linecards and LAG numbering from the published status and from
 * names alone. A FAP's mask type and that type's chip type come from one ordered table, so the two
 * lookups chain.
 */
#include "vorn/Status.h"

namespace Hardware::Vorn {
namespace {

struct MaskTypeChip {
  FapMaskType maskType;
  ChipType chipType;
};

/// The families come last, since they hold the FAPs of the narrower classes too.
constexpr MaskTypeChip maskTypeChips[] = {
    {FapMaskType::jericho, ChipType::jericho},
    {FapMaskType::qumranAx, ChipType::qumranAx},
    {FapMaskType::jerichoEarly, ChipType::jerichoEarly},
    {FapMaskType::arad, ChipType::arad},
    {FapMaskType::aradPlus, ChipType::aradPlus},
    {FapMaskType::legacy, ChipType::legacy},
    {FapMaskType::aradFamily, ChipType::arad},
    {FapMaskType::jerichoFamily, ChipType::jericho},
};

}  // namespace

FapType Status::slotFapType(const Mox::Name& linecardName) const {
  const SchanAccel::Fapmask faps = fapmaskForSlice(linecardName);
  // The first FAP speaks for the whole linecard; an empty mask has none to dereference.
  return faps.empty() ? FapType::unknown : fapType(*faps.begin());
}

FapMaskType getFapMaskType(const Mox::Ptr<const Status>& status, SchanAccel::FapId fapId) {
  for (const MaskTypeChip& row : maskTypeChips) {
    // The first match wins: a FAP in both jericho and jerichoFamily yields jericho.
    if (status->fapmaskForType(row.maskType).fapId(fapId)) return row.maskType;
  }
  return FapMaskType::none;
}

ChipType getChipTypeFromFapMaskType(FapMaskType maskType) {
  for (const MaskTypeChip& row : maskTypeChips) {
    if (row.maskType == maskType) return row.chipType;
  }
  return ChipType::unknown;
}

FapRevMajor maybeGetFapRevMajorFromFapType(const Mox::Ptr<const Status>& status, FapType fapType) {
  return status->fapRevMajorForType(fapType);
}

Mox::Name fapNameToLinecardName(const Mox::Name& fapName) {
  if (fapName.empty()) return {};
  const size_t slot = fapName.find_first_of("0123456789");
  if (slot == Mox::Name::npos) return fixedSystemSliceName;
  // For "Jericho3/1" the digit is at 7 and the slash at 8, so one character is taken. Without a
  // slash the count is huge and substr stops at the name's end.
  return "Linecard" + fapName.substr(slot, fapName.find('/', slot) - slot);
}

Mox::Name intfIdToLinecardName(Wevin::IntfId intfId) {
  // An Ethernet interface without a unit has no slot, so its number is not taken for a linecard.
  const bool hasSlot = intfId.kind() == Wevin::IntfId::Kind::ethernet && intfId.hasUnit();
  return hasSlot ? Mox::concat("Linecard", intfId.number()) : fixedSystemSliceName;
}

U8 lagIdBitsForMode(FapType, LagMode lagMode) {
  // Each further mode halves the number of LAGs.
  constexpr U8 bitsFor1024Lags = 10;
  return bitsFor1024Lags - Mox::number(lagMode);
}

U16 lagIdMaskForMode(FapType fapType, LagMode lagMode) {
  // For lags512x32 that is 10 - 1 = 9 bits, and the mask is 0x1FF.
  return (1u << lagIdBitsForMode(fapType, lagMode)) - 1;
}

}  // namespace Hardware::Vorn
