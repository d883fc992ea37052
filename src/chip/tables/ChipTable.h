#pragma once

// What all chip table layouts share. A use that the chip does not support stops the agent.

#include <type_traits>

#include "mox/Enum.h"
#include "vorn/AsicBase.h"
#include "vorn/BitBuffer.h"

namespace Hardware {

enum class ChipType : U8;
struct TableLayout;

/// The field identifiers. A name has the same number in every table that has the field.
MOX_ENUM(ChipField, U32, acceptableFrameTypeProfile, action, cbsExponent, cbsMant64, cirMant,
         cirMantExp, cirRevExp2, colorAware, counterCompensation, counterProfile, couplingFlag,
         data, daNotFoundDestination, destinationPortMax, destinationPortMin, disableFiltering,
         ebsExponent, ebsMant64, egressVsiFilteringEnable = 19, eirMant, eirMantExp, eirRevExp2,
         enableMulticastSameInterfaceFilters, enableSameInterfaceFiltersPorts, enableTmCounterPtr,
         enableUnicastSameInterfaceFilter, fidClass, globalSharing, hit, inPortKeyGenVar, keyGenVar,
         mappedPpPort, maxEirMant, maxEirMantExp, mtrProfileMapTo3, mtrProfileMapTo4, mtu,
         orientation, packetMode, parity, pmfData, pmfProfile, portIsPbp, profile, profile0,
         profile1, profile2, profile3, programSelectionProfile = 50, pvlanPortType, reserved,
         resetCir, resetEir, sharingFlag, sourcePortMax, sourcePortMin, tcamCpuCmdCmp, tcamCpuCmdDi,
         tcamCpuCmdRd, tcamCpuCmdReserved, tcamCpuCmdValid, tcamCpuCmdWr, unknownBcDaActionFilter,
         unknownMcDaActionFilter, unknownUcDaActionFilter);

/// One entry of any table, seen through the table's layout.
class ChipTable : public AsicUtils::BcmAsicBase {
 public:
  ChipTable(const TableLayout& layout, ChipType chipType, U8* buf, U16 len, U8 variant)
      : BcmAsicBase(Mox::number(chipType), buf, len, variant), layout_(&layout) {
    isTable_ = true;
  }

  U32 entries() const final;
  U16 width() const final;
  U32 index_min() const;
  U32 arrayElements() const;
  bool getSchanAddress(U32& schanAddr, U8& srcBlk, U8& dstBlk, U16 identifier, U32 tableEntry,
                       U16 arrayIndex) const final;

  // Each table overrides these four (`CHIP_TABLE`), so that traces and assertions name it.
  U16 fieldWidth(U32 fieldId) const override;
  U16 fieldOffset(U32 fieldId) const override;
  // These two do not serve the fields of more than 64 bits.
  U64 getField64(U32 fieldId) const override;
  void setField64(U32 fieldId, U64 value) override;

 protected:
  // `caller` is the accessor's signature, for traces and assertions.
  U16 widthById(const char* caller, U32 fieldId) const;
  U16 offsetById(const char* caller, U32 fieldId) const;
  U64 getById(const char* caller, U32 fieldId) const;
  void setById(const char* caller, U32 fieldId, U64 value);
  void read(const char* caller, ChipField id, void* value, U32 size) const;
  void write(const char* caller, ChipField id, const void* value, U32 size);
  U16 lengthOf(const char* caller, ChipField id) const;
  U16 offsetOf(const char* caller, ChipField id) const;
  void readAll(const char* caller, U32* words) const;

 private:
  struct Bits {
    U16 offset;
    U16 width;
  };

  void trace(int level, const char* caller, std::string_view detail = {}) const;
  void checkVariant(const char* caller) const;
  void checkLength(const char* caller, U32 bytes) const;
  Bits locate(const char* caller, ChipField id) const;

  const TableLayout* layout_;
};

/// The view of one particular table. `Entry` is the type that holds a whole entry.
template <const TableLayout& layout, class EntryType>
class TableView : public ChipTable {
 public:
  using Entry = EntryType;

  /// A view without a buffer answers for geometry and addresses.
  explicit TableView(ChipType chipType, U8* buf = nullptr, U16 len = 0, bool /*flag*/ = false,
                     U8 variant = 0)
      : ChipTable(layout, chipType, buf, len, variant) {}

  using ChipTable::arrayElements, ChipTable::entries, ChipTable::getSchanAddress,
      ChipTable::index_min, ChipTable::tableWidth, ChipTable::width;

  static U32 entries(ChipType chipType, U8 variant = 0) { return of(chipType, variant).entries(); }
  static U16 width(ChipType chipType, U8 variant = 0) { return of(chipType, variant).width(); }
  static U16 tableWidth(ChipType chipType, U8 variant = 0) { return width(chipType, variant); }
  static U32 index_min(ChipType chipType, U8 variant = 0) {
    return of(chipType, variant).index_min();
  }
  static U32 arrayElements(ChipType chipType, U8 variant = 0) {
    return of(chipType, variant).arrayElements();
  }
  static bool getSchanAddress(ChipType chipType, U8 variant, U32& schanAddr, U8& srcBlk, U8& dstBlk,
                              U16 identifier, U32 tableEntry, U16 arrayIndex) {
    return of(chipType, variant)
        .getSchanAddress(schanAddr, srcBlk, dstBlk, identifier, tableEntry, arrayIndex);
  }

 protected:
  // `getAllFields` of each table: the entry without the bits that belong to no field.
  Entry allFields(const char* caller) const {
    std::array<U32, sizeof(Entry) / sizeof(U32)> words{};
    readAll(caller, words.data());
    return std::bit_cast<Entry>(words);
  }

 private:
  static ChipTable of(ChipType chipType, U8 variant) {
    return {layout, chipType, nullptr, 0, variant};
  }
};

}  // namespace Hardware

/// The constructors of a table whose whole entry is a `WholeEntry`, and its operations on whole
/// fields and entries, which name the table in their traces and assertions.
#define CHIP_TABLE(WholeEntry)                                                                    \
  using TableView::TableView;                                                                     \
  U16 fieldWidth(U32 fieldId) const final { return widthById(__PRETTY_FUNCTION__, fieldId); }     \
  U16 fieldOffset(U32 fieldId) const final { return offsetById(__PRETTY_FUNCTION__, fieldId); }   \
  U64 getField64(U32 fieldId) const final { return getById(__PRETTY_FUNCTION__, fieldId); }       \
  void setField64(U32 fieldId, U64 value) final { setById(__PRETTY_FUNCTION__, fieldId, value); } \
  WholeEntry getAllFields() const { return allFields(__PRETTY_FUNCTION__); }                      \
  static_assert(std::is_same_v<WholeEntry, TableView::Entry>)

/// A field's accessors: `name()`, `nameIs(value)`, `nameLen()`, `isNameValid()`, `nameOffset()`.
#define CHIP_FIELD(Type, name, Name)                                                               \
  Type name() const {                                                                              \
    Type value{};                                                                                  \
    read(__PRETTY_FUNCTION__, ChipField::name, &value, sizeof value);                              \
    return value;                                                                                  \
  }                                                                                                \
  void name##Is(Type value) { write(__PRETTY_FUNCTION__, ChipField::name, &value, sizeof value); } \
  U16 name##Len() const { return lengthOf(__PRETTY_FUNCTION__, ChipField::name); }                 \
  bool is##Name##Valid() const { return lengthOf(__PRETTY_FUNCTION__, ChipField::name) != 0; }     \
  U16 name##Offset() const { return offsetOf(__PRETTY_FUNCTION__, ChipField::name); }              \
  static_assert(true)
