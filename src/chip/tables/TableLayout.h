#pragma once

// The form in which a chip table is described.

#include <initializer_list>
#include <span>

#include "chip/tables/ChipTable.h"

namespace Hardware {

/// A set of chip types, by their numbers.
class ChipTypes {
 public:
  constexpr ChipTypes(std::initializer_list<U8> numbers = {}) {
    for (U8 number : numbers) bits_ |= 1u << number;
  }

  constexpr bool contains(U8 number) const { return number < 32 && (bits_ >> number & 1); }
  constexpr ChipTypes operator|(ChipTypes other) const {
    other.bits_ |= bits_;
    return other;
  }

 private:
  U32 bits_ = 0;
};

struct TableLayout {
  /// A run of variants whose tables lie `stride` apart.
  struct Variants {
    U8 first = 0;
    U8 last = 255;
    U32 stride = 0;
  };

  /// The table's size and place on some chip types.
  struct Memory {
    ChipTypes chips;
    U32 entries;
    U16 width;  ///< In 32-bit words.
    U32 base;
    U8 block;  ///< Of core 0; core 1 has the next.
    U8 cores = 1;
    U16 arrayElements = 1;
    Variants variants{};
  };

  /// A field's place on some chip types.
  struct Field {
    ChipField id;
    ChipTypes chips;
    U16 offset;
    U16 width;
  };

  /// What `setField64` does with the bits beyond the type of the field's setter.
  enum class ExcessBits { dropped, refused };

  std::span<const Memory> memories;
  std::span<const Field> fields;
  ChipTypes onlyVariant0{};
  ExcessBits excessBits = ExcessBits::dropped;
};

}  // namespace Hardware
