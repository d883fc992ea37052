// The agent's command-line callback.

#include <span>

#include "FuzzedSwitch.h"
#include "mox/Format.h"

extern "C" int LLVMFuzzerTestOneInput(const U8* data, size_t size) {
  std::string request = R"({"op":"command","text":")";
  for (U8 byte : std::span(data, size)) request += Mox::format("\\u%04x", byte);
  executeOnFuzzedSwitch(request + R"("})");
  return 0;
}
