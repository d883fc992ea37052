#pragma once

#include "mox/Ptr.h"
#include "mox/Text.h"

namespace Mox {

/// For a mutator of `Owner` that takes the key from the object: throws a range error on null.
template <class Owner, class T>
void checkNotNull(std::string_view collection, const Ptr<T>& object) {
  if (object) return;
  throwRangeException(concat("null _", collection, " parameter to mutator for ",
                             typeName(typeid(Owner)), "::", collection, " not allowed\""));
}

}  // namespace Mox
