#pragma once

// The text form of values. Numbers are decimal (hexadecimal is read too), bools are True and False,
// and strings and enumerators stand between single quotes, as does a type that has `stringValue()`
// and `fromString(text)`. A type with `MOX_FIELDS` is written as
//
//     Value('Name::Space::Type', ** {'field': 1, 'other': 'text'})
//
// A type with a form of its own defines `toText()` and `fromText(TextReader&)`.

#include <functional>
#include <string>
#include <string_view>
#include <typeinfo>

#include "mox/Enum.h"
#include "mox/Errors.h"
#include "mox/Format.h"

namespace Mox {

/// A position in a text. Every read skips the blanks before it, and throws a range error when the
/// text does not hold what is asked for.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  /// Whether only blanks are left.
  bool atEnd();
  bool accept(std::string_view token);
  void demand(std::string_view token);
  /// Throws unless the whole text has been read.
  void demandEnd() const;

  /// A run of letters, digits and underscores; it may be empty.
  std::string_view word();
  std::string quoted();
  bool boolean();
  U64 number(U64 max = std::numeric_limits<U64>::max());
  S64 signedNumber(S64 min = std::numeric_limits<S64>::min(),
                   S64 max = std::numeric_limits<S64>::max());
  double real();

 private:
  [[noreturn]] void fail(std::string_view expected) const;

  std::string_view text_;
  size_t at_ = 0;
};

template <class T>
std::string valueToStrep(const T& value);

/// Reads one value and leaves `in` behind it.
template <class T>
T readValue(TextReader& in);

/// The value that is the whole of `text`.
template <class T>
T strepToValue(std::string_view text) {
  TextReader in(text);
  T value = readValue<T>(in);
  in.demandEnd();
  return value;
}

/// The name of a type with its namespaces.
std::string typeName(const std::type_info& type);

namespace detail {

using FieldReader = std::function<void(TextReader&)>;

std::string quote(std::string_view text);
std::string realToText(double value);
std::string compositeToText(const std::type_info& type, std::string_view fieldNames,
                            std::initializer_list<std::string> fields);
void readComposite(TextReader& in, const std::type_info& type, std::string_view fieldNames,
                   std::initializer_list<FieldReader> fields);
/// Runs `read` and adds the attribute's name to any range error.
void readAttribute(TextReader& in, std::string_view name, const FieldReader& read);

template <class T>
FieldReader fieldReader(T& field) {
  return [&field](TextReader& in) { field = readValue<T>(in); };
}

}  // namespace detail

/// `readValue`, with the attribute's name added to any range error.
template <class T>
T readAttribute(TextReader& in, std::string_view name) {
  T value{};
  detail::readAttribute(in, name, detail::fieldReader(value));
  return value;
}

template <class T>
std::string valueToStrep(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "True" : "False";
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return detail::realToText(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return detail::quote(value);
  } else if constexpr (NamedEnum<T>) {
    return detail::quote(stringValue(value));
  } else if constexpr (std::is_enum_v<T>) {
    return std::to_string(number(value));
  } else if constexpr (requires { value.toText(); }) {
    return value.toText();
  } else if constexpr (requires { value.ptr()->toText(); }) {
    // A reference reads as what it refers to.
    return value ? value->toText() : "None";
  } else if constexpr (requires { T::moxFieldNames; }) {
    return value.moxFields([](const auto&... fields) {
      return detail::compositeToText(typeid(T), T::moxFieldNames, {valueToStrep(fields)...});
    });
  } else {
    return detail::quote(value.stringValue());
  }
}

template <class T>
T readValue(TextReader& in) {
  using Limits = std::numeric_limits<T>;
  if constexpr (std::is_same_v<T, bool>) {
    return in.boolean();
  } else if constexpr (std::is_floating_point_v<T>) {
    return in.real();
  } else if constexpr (std::is_unsigned_v<T>) {
    return static_cast<T>(in.number(Limits::max()));
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(in.signedNumber(Limits::min(), Limits::max()));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return in.quoted();
  } else if constexpr (NamedEnum<T>) {
    return enumInstance<T>(in.quoted());
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<T>(readValue<std::underlying_type_t<T>>(in));
  } else if constexpr (requires { T::fromText(in); }) {
    return T::fromText(in);
  } else if constexpr (requires { T::moxFieldNames; }) {
    T value{};
    value.moxFields([&in](auto&... fields) {
      detail::readComposite(in, typeid(T), T::moxFieldNames, {detail::fieldReader(fields)...});
    });
    return value;
  } else {
    return T::fromString(in.quoted());
  }
}

}  // namespace Mox
