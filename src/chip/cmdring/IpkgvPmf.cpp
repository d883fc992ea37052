/*
 * Finds a port's entry in a table image in memory and reads or writes one field through a
 * temporary table view. The FAP type decides which table holds the key-generation variable, while
 * the profile methods use one table for both types. Nothing is kept between calls, so the caller
 * must pass the image that fits the method and the FAP type.
 */
#include "chip/cmdring/IpkgvPmf.h"

#include "chip/tables/Tables.h"
#include "vorn/ChipType.h"

namespace Hardware::Vorn::AradAcl {
namespace {

/// All chips of a FAP type share their layouts.
ChipType layoutChip(FapType fapType) {
  // The default type, unknown, fails here, so fapType must be set before a method is called.
  ASSERT_AS("0", fapType == FapType::arad || fapType == FapType::jericho);
  return fapType == FapType::arad ? ChipType::arad : ChipType::jericho;
}

/// A view of a constant image is only read.
template <class Table>
Table entryOf(const IpkgvPmf& port, const U8* image) {
  const ChipType chipType = layoutChip(port.fapType);
  // Widths count 32-bit words: with 2 words an entry, port 3 would start at byte 24.
  const U16 bytes = Table::width(chipType) * sizeof(U32);
  return Table(chipType, const_cast<U8*>(image) + port.index * bytes, bytes);
}

}  // namespace

U64 IpkgvPmf::ipkgv(const U8* image) const {
  if (fapType == FapType::jericho) return entryOf<IhbPinfoPmfTable>(*this, image).keyGenVar();
  return entryOf<IhbInPortKeyGenVarTable>(*this, image).inPortKeyGenVar();
}

void IpkgvPmf::ipkgvIs(U8* image, U64 value) const {
  if (fapType == FapType::jericho) {
    entryOf<IhbPinfoPmfTable>(*this, image).keyGenVarIs(value);
    return;
  }
  auto entry = entryOf<IhbInPortKeyGenVarTable>(*this, image);
  entry.inPortKeyGenVarIs(value);
  entry.parityIs(0);
}

U8 IpkgvPmf::pmfProfile(const U8* image) const {
  return entryOf<IhbPinfoPmfTable>(*this, image).programSelectionProfile();
}

void IpkgvPmf::pmfProfileIs(U8* image, U8 profile) const {
  entryOf<IhbPinfoPmfTable>(*this, image).programSelectionProfileIs(profile);
}

U32 IpkgvPmf::pmfTableWidth() const {
  return IhbPinfoPmfTable::width(layoutChip(fapType)) * sizeof(U32);
}

}  // namespace Hardware::Vorn::AradAcl
