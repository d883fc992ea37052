/*
 * Reports a fatal failure to the standard error, then to the hook, and ends the process; range
 * errors are thrown instead.
 */
#include "mox/Errors.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "mox/Format.h"

namespace Mox {
namespace {

void (*assertionHook)(const std::string&) = nullptr;

}  // namespace

void throwRangeException(const std::string& text) { throw RangeException(text); }

void assertionFailed(const char* text, const char* file, int line, const char* function) {
  const std::string report =
      format("%s:%d: %s: Assertion `%s' failed.", file, line, qualifiedName(function), text);
  std::fprintf(stderr, "%s\n", report.c_str());
  // The hook is taken out before it runs, so an assertion that fails inside it doesn't call it
  // again.
  if (auto hook = std::exchange(assertionHook, nullptr)) hook(report);
  std::abort();
}

void assertionHookIs(void (*hook)(const std::string&)) { assertionHook = hook; }

void stop(const std::string& report) {
  std::fprintf(stderr, "%s\n", report.c_str());
  if (auto hook = std::exchange(assertionHook, nullptr)) hook(report);
  // Runs no static destructors or `atexit` handlers.
  std::_Exit(EXIT_FAILURE);
}

}  // namespace Mox
