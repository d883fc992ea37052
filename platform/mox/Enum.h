#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "mox/Types.h"

/// Declares, at namespace scope, an `enum class` that knows its names: `stringValue(value)`,
/// `operator<<` and `Mox::enumInstance`. Explicit values must be plain number literals.
#define MOX_ENUM(Name, Underlying, ...)                                 \
  enum class Name : Underlying { __VA_ARGS__ };                         \
  inline const ::Mox::EnumInfo& moxEnumInfo(Name) {                     \
    static const auto* info = new ::Mox::EnumInfo(#Name, #__VA_ARGS__); \
    return *info;                                                       \
  }                                                                     \
  inline ::std::string stringValue(Name value) {                        \
    return moxEnumInfo(value).name(static_cast<S64>(value));            \
  }                                                                     \
  inline ::std::ostream& operator<<(::std::ostream& out, Name value) {  \
    return out << stringValue(value);                                   \
  }                                                                     \
  static_assert(true)

namespace Mox {

/// The names of one enumeration.
class EnumInfo {
 public:
  struct Enumerator {
    std::string name;
    S64 value;
  };

  EnumInfo(std::string_view typeName, std::string_view enumeratorList);

  const std::vector<Enumerator>& enumerators() const { return enumerators_; }

  /// The enumerator's name, or "Type(value)" when there is none.
  std::string name(S64 value) const;

  // Both throw a range error, whose text is the type's name, when there is no such enumerator.
  S64 instance(S64 value) const;
  S64 instance(std::string_view name) const;

 private:
  std::string typeName_;
  std::vector<Enumerator> enumerators_;
};

template <class T>
concept NamedEnum = requires(T value) {
  moxEnumInfo(value);
};

/// The enumerator with this number or name; throws a range error when there is none.
template <NamedEnum Enum, class NumberOrName>
Enum enumInstance(const NumberOrName& wanted) {
  return static_cast<Enum>(moxEnumInfo(Enum()).instance(wanted));
}

/// Every enumerator, in the order of declaration.
template <NamedEnum Enum>
std::vector<Enum> enumerators() {
  std::vector<Enum> all;
  for (const auto& one : moxEnumInfo(Enum()).enumerators()) {
    all.push_back(static_cast<Enum>(one.value));
  }
  return all;
}

}  // namespace Mox
