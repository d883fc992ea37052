#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/program/Program.h"

namespace {

/// A large ACL grows the agent's heap by megabytes, and in transparent huge pages that takes a
/// small part of the page faults. The allocator reads its settings only when a program starts, so
/// the host starts itself once more with the setting added. A 32-bit host may run under an
/// emulator, whose own program a new start would run.
void preferHugePages(char** argv) {
#if defined(__x86_64__)
  const std::string setting = "glibc.malloc.hugetlb=1";
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables && std::strstr(tunables, "glibc.malloc.hugetlb")) return;
  const std::string value = tunables && *tunables ? std::string(tunables) + ":" + setting : setting;
  // Should the new start fail, the host goes on as it is.
  if (setenv("GLIBC_TUNABLES", value.c_str(), 1) == 0) execv("/proc/self/exe", argv);
#else
  (void)argv;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  preferHugePages(argv);
  Host::Options options;
  CLI::App app("Runs the ACL agent on a simulated switch. See docs/host.md for the requests.");
  app.add_option("--state", options.stateDirectory,
                 "Keep the switch in this directory, or resume the one that is there")
      ->type_name("DIR");
  app.add_flag("--json", options.json, "Answer each request with one line of JSON");
  app.add_option("file", options.input, "The requests; - or none for the standard input");
  CLI11_PARSE(app, argc, argv);
  return Host::runProgram(options);
}
