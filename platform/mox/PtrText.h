#pragma once

// References in traces and error texts.

#include <ostream>

#include "mox/Attributes.h"

namespace Mox {

/// Prints the object's address, or 0.
template <class T>
std::ostream& operator<<(std::ostream& out, const Ptr<T>& object) {
  return out << static_cast<const void*>(object.ptr());
}

/// For `reinstantiate`: throws unless the argument refers to the same object as at construction.
template <class T>
void checkReinstantiation(std::string_view attribute, const Ptr<T>& given, const Ptr<T>& current) {
  if (given != current) checkReinstantiation(attribute, concat(given), concat(current));
}

}  // namespace Mox
