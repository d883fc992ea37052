/*
 * Defines the platform's short names for fixed-width integers, strings and seconds, and turns an
 * enumerator into a number of its underlying type.
 */
#pragma once

#include <cstdint>
#include <limits>
#include <string>

using U8 = std::uint8_t;
using U16 = std::uint16_t;
using U32 = std::uint32_t;
using U64 = std::uint64_t;
using S8 = std::int8_t;
using S16 = std::int16_t;
using S32 = std::int32_t;
using S64 = std::int64_t;

namespace Mox {

using String = std::string;
using String8 = std::string;
using Name = std::string;
using Seconds = double;

// Infinity compares greater than every finite time.
inline constexpr Seconds endOfTime = std::numeric_limits<Seconds>::infinity();

/// The number of an enumerator.
template <class Enum>
constexpr auto number(Enum value) {
  return static_cast<std::underlying_type_t<Enum>>(value);
}

}  // namespace Mox
