#pragma once

#include <string_view>

/// Gives a request to a running switch with a chip of each kind and a few ACLs. Any answer will do,
/// but an exception that the agent swallows stops the process. The switch keeps its state from one
/// request to the next, and is replaced now and then.
void executeOnFuzzedSwitch(std::string_view request);
