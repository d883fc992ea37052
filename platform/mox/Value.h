#pragma once

#include <compare>
#include <concepts>
#include <utility>

#include "mox/Hash.h"
#include "mox/Text.h"

/// Names, in declared order, all the fields of a plain struct. Equality, order, hash, printing and
/// parsing follow from that. A type overrides one by defining `operator<`, `hash()` or `toText()`.
#define MOX_FIELDS(Type, ...)                                                                    \
  static constexpr const char* moxFieldNames = #__VA_ARGS__;                                     \
  template <class Visit>                                                                         \
  auto moxFields(Visit visit) const {                                                            \
    return visit(__VA_ARGS__);                                                                   \
  }                                                                                              \
  template <class Visit>                                                                         \
  auto moxFields(Visit visit) {                                                                  \
    return visit(__VA_ARGS__);                                                                   \
  }                                                                                              \
  template <class Traits>                                                                        \
  friend ::std::basic_ostream<char, Traits>& operator<<(::std::basic_ostream<char, Traits>& out, \
                                                        const Type& moxValue) {                  \
    return out << ::Mox::valueToStrep(moxValue);                                                 \
  }                                                                                              \
  friend bool operator==(const Type&, const Type&) = default;                                    \
  friend auto operator<=>(const Type&, const Type&) = default

namespace Mox {

/// A number that is checked whenever it is built, and otherwise behaves like a `T`. `Self` derives
/// from it, inherits the constructors and defines `rangeError`, the text of the exception.
template <class Self, std::unsigned_integral T, T lowest, T highest, T initial = lowest>
class Ranged {
 public:
  using Number = T;

  constexpr Ranged() = default;
  template <std::integral Integer>
  constexpr Ranged(Integer number) : value_(static_cast<T>(number)) {
    if (std::cmp_less(+number, lowest) || std::cmp_greater(+number, highest)) {
      throwRangeException(Self::rangeError);
    }
  }

  constexpr T value() const { return value_; }
  constexpr operator T() const { return value_; }
  constexpr T hash() const { return value_; }

  std::string toText() const { return std::to_string(value_); }
  static Self fromText(TextReader& in) { return Self(readAttribute<T>(in, "value")); }
  friend std::ostream& operator<<(std::ostream& out, const Self& self) {
    return out << +self.value();
  }

 private:
  T value_ = initial;
};

/// Base of a type that is only a scope for constants. All its values are equal and print as
/// nothing.
template <class Self>
struct ConstantSet {
  std::string toText() const { return {}; }
  static Self fromText(TextReader& in) {
    detail::readComposite(in, typeid(Self), "", {});
    return {};
  }
  friend bool operator==(const Self&, const Self&) { return true; }
  friend std::ostream& operator<<(std::ostream& out, const Self&) { return out; }
};

}  // namespace Mox
