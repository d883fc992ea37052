/*
 * Answers for the geometry, the addresses and the fields of one table entry by looking them up in
 * a `TableLayout`, whose memories and fields are listed per chip type. Access by field number
 * first finds the field on some chip, then joins the path of the typed accessors: `locate` finds
 * the bits on this chip, the buffer length is checked, and `AsicUtils` moves the bits. A use that
 * the chip does not support fails an assertion, with two exceptions that callers can probe:
 * `getSchanAddress` returns false when there is no memory, and a field's width is 0 when it is
 * absent.
 */
#include "chip/tables/ChipTable.h"

#include <algorithm>
#include <cstring>

#include "chip/tables/TableLayout.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAclMetaInfo");

/// An assertion in the name of `caller`, whose text is built only when it fails.
#define REQUIRE(condition, ...) \
  ((condition)                  \
       ? void()                 \
       : Mox::assertionFailed(Mox::concat(__VA_ARGS__).c_str(), __FILE__, __LINE__, caller))

namespace Hardware {
namespace {

using Memory = TableLayout::Memory;
using Field = TableLayout::Field;

// Rounds up to whole bytes: 32 bits give 4, and 33 give 5.
constexpr U32 bytesFor(U32 bits) { return (bits + 7) / 8; }

bool refusesVariant(const TableLayout& layout, U8 chipType, U8 variant) {
  return variant != 0 && layout.onlyVariant0.contains(chipType);
}

// The first memory that lists the chip type and whose variant range, both ends included, holds the
// variant is taken. Null means that this chip has no such table or variant.
const Memory* findMemory(const TableLayout& layout, U8 chipType, U8 variant) {
  if (refusesVariant(layout, chipType, variant)) return nullptr;
  for (const Memory& memory : layout.memories) {
    if (memory.chips.contains(chipType) && memory.variants.first <= variant &&
        variant <= memory.variants.last) {
      return &memory;
    }
  }
  return nullptr;
}

const Memory& memoryOf(const TableLayout& layout, U8 chipType, U8 variant) {
  // `findMemory` would refuse this variant too; testing it first gives the failure its own text.
  ASSERT_AS("variant == 0", !refusesVariant(layout, chipType, variant));
  const Memory* memory = findMemory(layout, chipType, variant);
  ASSERT_AS("0", memory);
  return *memory;
}

// One identifier may be listed several times, with another place or width for other chips, so both
// the identifier and the chip type have to match.
const Field* findField(const TableLayout& layout, U8 chipType, ChipField id) {
  for (const Field& field : layout.fields) {
    if (field.id == id && field.chips.contains(chipType)) return &field;
  }
  return nullptr;
}

/// The field as some chip type has it. That tells its value type, which is the same on all.
const Field& anyField(const TableLayout& layout, const char* caller, U32 fieldId) {
  // The chip type is not looked at, so the offset found here may belong to another chip. A number
  // that no chip's layout has fails here, even when just the width is asked for.
  const auto field = std::ranges::find(layout.fields, ChipField{fieldId}, &Field::id);
  REQUIRE(field != layout.fields.end(), "false");
  return *field;
}

}  // namespace

U32 ChipTable::entries() const { return memoryOf(*layout_, chipType_, variant_).entries; }

U16 ChipTable::width() const { return memoryOf(*layout_, chipType_, variant_).width; }

U32 ChipTable::index_min() const {
  // Called for its assertions: an unsupported variant must fail here rather than get 0.
  memoryOf(*layout_, chipType_, variant_);
  return 0;
}

U32 ChipTable::arrayElements() const {
  return memoryOf(*layout_, chipType_, variant_).arrayElements;
}

bool ChipTable::getSchanAddress(U32& schanAddr, U8& srcBlk, U8& dstBlk, U16 identifier,
                                U32 tableEntry, U16 arrayIndex) const {
  const Memory* memory = findMemory(*layout_, chipType_, variant_);
  // The outputs are left untouched in this case. Once a memory is found, an index out of range is
  // an assertion and no longer a false result.
  if (!memory) return false;

  // `REQUIRE` names its failures by a variable `caller` in scope, so this function has to supply
  // one.
  const char* caller = __PRETTY_FUNCTION__;
  REQUIRE(tableEntry < memory->entries, "tableEntry < ", memory->entries);
  if (memory->arrayElements == 1) ASSERT(arrayIndex == 0);
  REQUIRE(arrayIndex < memory->arrayElements, "arrayIndex < ", memory->arrayElements);
  REQUIRE(identifier < memory->cores, "identifier <= ", memory->cores - 1);

  // `findMemory` has made sure that the variant is not below `first`. With `first` 20 and a stride
  // of 0x1000, variant 22 adds 0x2000 to the base.
  const U32 base = memory->base + (variant_ - memory->variants.first) * memory->variants.stride;
  // The elements of an array lie one after another, each `entries` long: with 1024 entries,
  // element 3 and entry 5 give base + 3077.
  schanAddr = base + arrayIndex * memory->entries + tableEntry;
  srcBlk = 0;
  dstBlk = static_cast<U8>(memory->block + identifier);
  return true;
}

U16 ChipTable::fieldWidth(U32 fieldId) const { return widthById(__PRETTY_FUNCTION__, fieldId); }

U16 ChipTable::fieldOffset(U32 fieldId) const { return offsetById(__PRETTY_FUNCTION__, fieldId); }

U64 ChipTable::getField64(U32 fieldId) const { return getById(__PRETTY_FUNCTION__, fieldId); }

void ChipTable::setField64(U32 fieldId, U64 value) { setById(__PRETTY_FUNCTION__, fieldId, value); }

U16 ChipTable::widthById(const char* caller, U32 fieldId) const {
  // Gives 0 for a field that other chips have and this one lacks, whereas `offsetById` fails for
  // it.
  return lengthOf(caller, anyField(*layout_, caller, fieldId).id);
}

U16 ChipTable::offsetById(const char* caller, U32 fieldId) const {
  return offsetOf(caller, anyField(*layout_, caller, fieldId).id);
}

U64 ChipTable::getById(const char* caller, U32 fieldId) const {
  // The level is tested here so that the text is not built when the trace is off.
  if (traceFacility.enabled(8)) trace(8, caller, Mox::concat(" chipField: ", fieldId));
  const ChipField id = anyField(*layout_, caller, fieldId).id;
  // The result has room for 64 bits; wider fields need their typed accessor.
  REQUIRE(locate(caller, id).width <= 64, "false");
  U64 value = 0;
  read(caller, id, &value, sizeof value);
  return value;
}

void ChipTable::setById(const char* caller, U32 fieldId, U64 value) {
  trace(0, caller);
  const Field& field = anyField(*layout_, caller, fieldId);
  REQUIRE(field.width <= 64, "false");
  const bool narrowed = layout_->excessBits == TableLayout::ExcessBits::dropped;
  // Where the layout drops excess bits, just the bytes of the field's value type are passed: 20
  // bits need 3 bytes, rounded up to 4, so bits 32 and up never reach the check in `write`. Bits
  // 20 to 31 still do, and fail there. Otherwise all 8 bytes are passed and checked.
  write(caller, field.id, &value, narrowed ? std::bit_ceil(bytesFor(field.width)) : sizeof value);
}

void ChipTable::read(const char* caller, ChipField id, void* value, U32 size) const {
  trace(8, caller);
  const Bits bits = locate(caller, id);
  // The buffer must reach the field's last bit: offset 30 and width 5 need 5 bytes. A view without
  // a buffer has length 0 and stops here.
  checkLength(caller, bytesFor(bits.offset + bits.width));
  AsicUtils::getBuf(buf_, len_, value, size, bits.width, bits.offset);
}

void ChipTable::write(const char* caller, ChipField id, const void* value, U32 size) {
  trace(8, caller);
  const Bits bits = locate(caller, id);
  checkLength(caller, bytesFor(bits.offset + bits.width));
  // A shift by 64 would be undefined, and a field that wide has no excess bits to find in 64. For
  // a narrower field `size` must be at most 8, the room in `number`. A 20-bit field takes up to
  // 0xFFFFF; 0x100000 fails before the buffer is changed.
  if (bits.width < 64) {
    const U64 max = (U64{1} << bits.width) - 1;
    U64 number = 0;
    std::memcpy(&number, value, size);
    REQUIRE(number <= max, id, " <= 0x", Mox::Hex{max});
  }
  AsicUtils::setBuf(buf_, len_, value, size, bits.width, bits.offset);
}

U16 ChipTable::lengthOf(const char* caller, ChipField id) const {
  trace(8, caller);
  const Field* field = findField(*layout_, chipType_, id);
  // The typed `is...Valid` accessors rest on this 0, so a missing field or memory must not fail
  // here.
  return field && findMemory(*layout_, chipType_, variant_) ? field->width : 0;
}

U16 ChipTable::offsetOf(const char* caller, ChipField id) const {
  trace(8, caller);
  return locate(caller, id).offset;
}

void ChipTable::readAll(const char* caller, U32* words) const {
  trace(8, caller);
  checkVariant(caller);
  // The result has one type on all chips, so the widest entry decides what is read.
  const U32 count = std::ranges::max(layout_->memories, {}, &Memory::width).width;
  // The buffer must hold the widest entry even on a chip whose own entry is narrower, and `words`
  // needs room for `count` words.
  checkLength(caller, count * sizeof(U32));

  Raw256 ones;
  ones.fill(~U32{0});
  // Starts with no bit set, and the loop then sets the bits of each field that this chip has:
  // offset 4 and width 8 set bits 4 to 11. Bits left at 0 are cleared in the result.
  Raw256 mask{};
  for (const Field& field : layout_->fields) {
    if (!field.chips.contains(chipType_)) continue;
    AsicUtils::setBuf(reinterpret_cast<U8*>(mask.data()), sizeof mask, &ones, sizeof ones,
                      field.width, field.offset);
  }
  AsicUtils::maskBuf(buf_, count, words, count, mask.data(), count);
}

void ChipTable::trace(int level, const char* caller, std::string_view detail) const {
  TRACE(level, " ", caller, " chipType: ", static_cast<char>(chipType_),
        " variant: ", static_cast<char>(variant_), detail);
}

void ChipTable::checkVariant(const char* caller) const {
  // Has to come first, because `findMemory` also gives null for a refused variant and the failure
  // would then have the other text.
  REQUIRE(!refusesVariant(*layout_, chipType_, variant_), "variant_ == 0");
  REQUIRE(findMemory(*layout_, chipType_, variant_), "0");
}

void ChipTable::checkLength(const char* caller, U32 bytes) const {
  REQUIRE(len_ >= bytes, "len_ >= ", bytes);
}

ChipTable::Bits ChipTable::locate(const char* caller, ChipField id) const {
  const Field* field = findField(*layout_, chipType_, id);
  // A field that this chip lacks is reported before a bad variant is.
  REQUIRE(field, "0");
  checkVariant(caller);
  return {field->offset, field->width};
}

}  // namespace Hardware
