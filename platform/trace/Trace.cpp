/*
 * Turns the TRACE setting into a mask of levels for each facility name, and writes the lines that
 * pass it. Each facility points at the mask of its name in a shared map, so `settingIs` switches
 * existing facilities by rewriting the masks in place. Lines go to the sink, or to standard error
 * without one.
 */
#include "trace/Trace.h"

#include <fnmatch.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

namespace Trace {
namespace {

constexpr U16 allLevels = 0x3ff;

struct State {
  std::string setting = std::getenv("TRACE") ? std::getenv("TRACE") : "";
  // Must keep its nodes in place, as a `std::map` does: facilities hold pointers to the masks
  // while more names are added.
  std::map<std::string, U16> levels;
  std::function<void(const std::string&)> sink;
  std::string fastTraceFile;
};

State& state() {
  // Made on first use, since facilities at namespace scope in other files may be constructed
  // before this one is initialised.
  static auto* instance = new State;
  return *instance;
}

/// The mask of a list of digits and ranges, such as "0-38".
U16 parseLevels(std::string_view text) {
  U16 mask = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '*') return allLevels;
    if (!std::isdigit(static_cast<unsigned char>(text[at]))) continue;
    // For "0-38" the range ends at '3' and sets bits 0 to 3; the scan then passes '-', sets bit 3
    // again and adds bit 8, which gives 0x10f.
    const char last = at + 2 < text.size() && text[at + 1] == '-' ? text[at + 2] : text[at];
    for (char digit = text[at]; digit <= last && digit <= '9'; ++digit) mask |= 1 << (digit - '0');
  }
  return mask;
}

U16 levelsOf(const std::string& facility) {
  U16 mask = 0;
  std::istringstream items(state().setting);
  for (std::string item; std::getline(items, item, ',');) {
    const size_t slash = item.find('/');
    if (fnmatch(item.substr(0, slash).c_str(), facility.c_str(), 0) != 0) continue;
    mask |= slash == item.npos ? allLevels : parseLevels(item.substr(slash + 1));
  }
  return mask;
}

}  // namespace

Facility::Facility(const char* name)
    : name_(name), levels_(&state().levels.try_emplace(name, levelsOf(name)).first->second) {}

void Facility::write(int level, const char* function, Mox::Printables args) const {
  const bool toFile = this == &Fleetlog::facility() && !Fleetlog::fileName().empty();
  const std::string line = Mox::concat(toFile ? Fleetlog::fileName().c_str() : name_, " ", level,
                                       " ", Mox::qualifiedName(function), Mox::concatList(args));
  if (state().sink) {
    state().sink(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

void settingIs(std::string_view setting) {
  state().setting = setting;
  // Reads the setting through `levelsOf`, so the new text has to be stored first.
  for (auto& [facility, levels] : state().levels) levels = levelsOf(facility);
}

void sinkIs(std::function<void(const std::string&)> sink) { state().sink = std::move(sink); }

}  // namespace Trace

namespace Fleetlog {

const Trace::Facility& facility() {
  static const Trace::Facility instance("Fleetlog");
  return instance;
}

void initialize(std::string_view fileName) { Trace::state().fastTraceFile = fileName; }

const std::string& fileName() { return Trace::state().fastTraceFile; }

}  // namespace Fleetlog
