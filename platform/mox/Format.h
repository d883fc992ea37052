#pragma once

#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include "mox/Types.h"

namespace Mox {

/// A borrowed reference to anything that can be printed. It lets traces, logs and `format` take
/// any arguments without a template being instantiated for each combination of them.
/// `U8` and `S8` print as numbers, as does an enumeration that has no names.
class Printable {
 public:
  Printable(const char* text);
  template <class T>
  Printable(const T& value) : value_(&value), print_(&printAs<T>), number_(&numberOf<T>) {}

  void print(std::ostream& out) const { print_(out, value_); }

  /// Stores the value as a number; false when it is not one.
  bool number(S64& result) const { return number_ && number_(value_, result); }

 private:
  template <class T>
  static void printAs(std::ostream& out, const void* value) {
    const T& typed = *static_cast<const T*>(value);
    if constexpr (std::is_same_v<T, U8> || std::is_same_v<T, S8>) {
      out << static_cast<int>(typed);
    } else if constexpr (std::is_enum_v<T> && !requires { out << typed; }) {
      out << static_cast<S64>(typed);
    } else {
      out << typed;
    }
  }

  template <class T>
  static bool numberOf([[maybe_unused]] const void* value, [[maybe_unused]] S64& result) {
    if constexpr (std::is_enum_v<T> || std::is_integral_v<T> || requires { typename T::Number; }) {
      result = static_cast<S64>(*static_cast<const T*>(value));
      return true;
    }
    return false;
  }

  const void* value_;
  void (*print_)(std::ostream&, const void*);
  bool (*number_)(const void*, S64&) = nullptr;
};

using Printables = std::initializer_list<Printable>;

std::string formatList(std::string_view pattern, Printables args);
std::string concatList(Printables args);

/// `printf` made safe: flags, width and precision work as usual, length modifiers are ignored, and
/// `%s` takes anything that can be printed.
template <class... Args>
std::string format(std::string_view pattern, const Args&... args) {
  return formatList(pattern, {args...});
}

/// The texts of all arguments, one after the other.
template <class... Args>
std::string concat(const Args&... args) {
  return concatList({args...});
}

/// Prints a number in hexadecimal, without a prefix.
struct Hex {
  U64 value;
};
std::ostream& operator<<(std::ostream& out, Hex hex);

/// "Class::function" out of the compiler's full description of a function.
std::string qualifiedName(std::string_view prettyFunction);

}  // namespace Mox
