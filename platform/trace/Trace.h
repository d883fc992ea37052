#pragma once

// Traces go to standard error. The environment variable TRACE switches them on, as a
// comma-separated list of facility patterns with optional levels: "VornAclEM/0-5,Arad*/8,Fleetlog".

#include <functional>
#include <string>
#include <string_view>

#include "mox/Format.h"

/// Names the facility of a source file's traces. Once per file, at namespace scope.
#define TRACE_FACILITY(name) [[maybe_unused]] static const ::Trace::Facility traceFacility(name)

/// Writes "Class::function" and the arguments, which are evaluated only while the level is on.
#define TRACE(level, ...) TRACE_TO(traceFacility, level, __VA_ARGS__)

#define TRACE_TO(facility, level, ...)                             \
  do {                                                             \
    if (__builtin_expect((facility).enabled(level), 0)) {          \
      (facility).write(level, __PRETTY_FUNCTION__, {__VA_ARGS__}); \
    }                                                              \
  } while (false)

/// A trace for hot paths, kept under the facility "Fleetlog".
#define FAST_TRACE(level, ...) TRACE_TO(::Fleetlog::facility(), level, __VA_ARGS__)

namespace Trace {

/// A named source of traces, with levels 0 to 9. Facilities of one name share their levels.
class Facility {
 public:
  explicit Facility(const char* name);

  bool enabled(int level) const { return (*levels_ >> level) & 1; }
  void write(int level, const char* function, Mox::Printables args) const;

 private:
  const char* name_;
  const U16* levels_;
};

/// Replaces the setting that TRACE gave.
void settingIs(std::string_view setting);

/// Sends the lines to `sink`; an empty function restores standard error.
void sinkIs(std::function<void(const std::string& line)> sink);

}  // namespace Trace

namespace Fleetlog {

const Trace::Facility& facility();

/// Starts fast tracing: from now on its lines carry `fileName`, the name of the process's trace.
void initialize(std::string_view fileName);

/// The name given to `initialize`; empty before.
const std::string& fileName();

}  // namespace Fleetlog
