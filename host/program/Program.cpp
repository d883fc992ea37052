#include "host/program/Program.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "host/Switch.h"
#include "host/program/Report.h"
#include "host/program/Script.h"
#include "host/program/Supervisor.h"
#include "mox/Format.h"
#include "runtime/Posix.h"
#include "runtime/StateDirectory.h"

namespace Host {
namespace {

volatile std::sig_atomic_t interrupted = 0;

/// The plug-in is loaded once, so that a restart costs only a fork.
void loadPlugIn() {
  const auto program = std::filesystem::read_symlink("/proc/self/exe");
  const auto plugIn = (program.parent_path() / VORNACL_PLUGIN_FROM_BINDIR).lexically_normal();
  if (!dlopen(plugIn.c_str(), RTLD_NOW | RTLD_LOCAL)) throw std::runtime_error(dlerror());
}

/// An interrupt ends the input, so that a temporary state directory is still removed.
void handleSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction action = {};
  action.sa_handler = [](int) {
    interrupted = 1;
    const int savedErrno = errno;
    dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
    errno = savedErrno;
  };
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool play(std::istream& input, bool json) {
  Supervisor supervisor;
  Script script(input, [json](const std::string& comment) {
    if (!json) std::cout << comment << '\n';
  });
  bool allSucceeded = true;
  while (const auto request = script.next()) {
    if (interrupted || !std::cout) break;
    Json answer =
        request->refusal.empty() ? supervisor.ask(request->text) : failure(request->refusal);
    if (answer["ok"] != true) {
      allSucceeded = false;
      answer["error"] =
          Mox::concat("line ", request->line, ": ", answer["error"].get<std::string>());
    }
    std::cout << (json ? toLine(answer) + '\n' : toText(request->text, answer)) << std::flush;
    supervisor.idle();
  }
  if (const std::string crash = supervisor.shutDown(); !crash.empty()) {
    throw std::runtime_error(crash);
  }
  return allSucceeded && !interrupted && !input.bad() && std::cout.flush();
}

}  // namespace

// A request can be large and is soon gone: its text, and the values that it is read into. The
// heap keeps such memory when it is freed, rather than giving it back, so that the agent's work
// that follows finds its pages ready, where the kernel would have to clear new ones.
void keepFreedMemory() {
  constexpr int mappedFrom = 16 << 20, keptUpTo = 256 << 20;
  mallopt(M_MMAP_THRESHOLD, mappedFrom);
  mallopt(M_TRIM_THRESHOLD, keptUpTo);
}

// A configuration of many rules takes tens of megabytes of heap, which the kernel would otherwise
// clear and map 4 KB at a time on first use: for 8,000 rules an `acl` and its `bind` took some
// 3,700 faults and a fifth more CPU than on 2 MB pages, with some 600. The 32-bit build, whose heap
// is smaller and which may run under an emulator that would not start itself again, does without.
void useLargePages([[maybe_unused]] char** argv) {
#ifdef __x86_64__
  constexpr std::string_view setting = "glibc.malloc.hugetlb";
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables && std::string_view(tunables).find(setting) != std::string_view::npos) return;
  const std::string value =
      Mox::concat(tunables ? tunables : "", tunables ? ":" : "", setting, "=1");
  if (setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
  execv("/proc/self/exe", argv);
#endif
}

int runProgram(const Options& options) {
  keepFreedMemory();
  std::ios::sync_with_stdio(false);
  unsetenv("SIMULATION_VMID");
  try {
    std::ifstream file;
    if (options.input != "-") {
      file.open(options.input);
      if (!file) Runtime::throwSystemError("cannot read " + options.input);
    }
    loadPlugIn();
    handleSignals();
    const Runtime::StateDirectory state(options.stateDirectory);
    return play(file.is_open() ? file : std::cin, options.json) ? EXIT_SUCCESS : EXIT_FAILURE;
  } catch (const std::exception& error) {
    std::cerr << "vornacl-host: " << error.what() << '\n';
    return EXIT_FAILURE;
  }
}

}  // namespace Host
