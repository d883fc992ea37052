#pragma once

#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "mox/Types.h"

namespace Mox {

/// The hash of a key, the same in every run: a number is its own hash, a type with `hash()`
/// supplies it, and a composite value without one is hashed field by field.
template <class T>
U64 hashOf(const T& value);

/// Jenkins' one-at-a-time hash, fed with values.
class OneAtATime {
 public:
  /// Numbers give their bytes, the least significant first, and texts their characters. Anything
  /// else gives the bytes of its own hash.
  template <class T>
  void add(const T& value) {
    if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
      addBytes(static_cast<U64>(value), sizeof(T));
    } else if constexpr (std::is_same_v<T, std::string>) {
      addText(value);
    } else if constexpr (requires { value.hash(); }) {
      add(value.hash());
    } else {
      add(static_cast<U32>(hashOf(value)));
    }
  }

  U32 result() const;

 private:
  void addBytes(U64 value, size_t count);
  void addText(std::string_view text);

  U32 state_ = 0;
};

template <class... Values>
U32 oneAtATimeHash(const Values&... values) {
  OneAtATime hash;
  (hash.add(values), ...);
  return hash.result();
}

/// MurmurHash3 (x86, 32 bits) with seed 0.
U32 murmurHash3(std::span<const U8> bytes);

template <class T>
U64 hashOf(const T& value) {
  if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    return static_cast<U64>(value);
  } else if constexpr (requires { value.hash(); }) {
    return value.hash();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return oneAtATimeHash(value);
  } else {
    return value.moxFields([](const auto&... fields) { return oneAtATimeHash(fields...); });
  }
}

}  // namespace Mox
