#pragma once

#include <string>

namespace Mox {

/// The text of the last exception that `reportNotificationException` reported; empty while there
/// has been none.
const std::string& lastNotificationException();

}  // namespace Mox
