#pragma once

#include <string>
#include <string_view>

#include "host/Fields.h"

namespace Host {

/// JSON on one line, without the line end. Bytes that are not UTF-8 are replaced.
std::string toLine(const Json& json);

/// A request and its answer as aligned text for a person. Lists of objects become tables.
std::string toText(std::string_view request, const Json& answer);

}  // namespace Host
