/*
 * Parses the source text of an enumerator list once, in the constructor, into a table that the
 * lookups scan in order of declaration.
 */
#include "mox/Enum.h"

#include "mox/Errors.h"
#include "mox/Format.h"
#include "mox/Text.h"

namespace Mox {

EnumInfo::EnumInfo(std::string_view typeName, std::string_view enumeratorList)
    : typeName_(typeName) {
  TextReader list(enumeratorList);
  S64 value = 0;
  do {
    const std::string_view name = list.word();
    // A trailing comma ends here, with an empty word.
    if (name.empty()) break;
    // An explicit value restarts the count: `A, B = 5, C` gives 0, 5 and 6.
    if (list.accept("=")) value = list.signedNumber();
    enumerators_.push_back({std::string(name), value++});
  } while (list.accept(","));
  ASSERT(list.atEnd());
}

std::string EnumInfo::name(S64 value) const {
  for (const Enumerator& enumerator : enumerators_) {
    // Of enumerators that share a value, the first declared gives the name.
    if (enumerator.value == value) return enumerator.name;
  }
  return format("%s(%d)", typeName_, value);
}

S64 EnumInfo::instance(S64 value) const {
  for (const Enumerator& enumerator : enumerators_) {
    if (enumerator.value == value) return value;
  }
  throwRangeException(typeName_);
}

S64 EnumInfo::instance(std::string_view name) const {
  for (const Enumerator& enumerator : enumerators_) {
    if (enumerator.name == name) return enumerator.value;
  }
  throwRangeException(typeName_);
}

}  // namespace Mox
