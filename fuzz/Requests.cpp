// The host's requests.

#include <cstdint>

#include "FuzzedSwitch.h"

// The input is the request as it stands, whether valid JSON or not.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  executeOnFuzzedSwitch({reinterpret_cast<const char*>(data), size});
  return 0;
}
