// How the cost of moving mirroring filters, and of a warm restart with them, grows with the ports
// that have them. docs/performance.md has the figures.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "BenchSwitch.h"

namespace {

using namespace Bench;

/// Whole chips of 24 filtered ports, the 25th of each left for the sessions' destinations: 12
/// chips and all 48.
constexpr int filteredPortsPerChip = numberedPortsPerChip - 1;
constexpr int fewPorts = 12 * filteredPortsPerChip;
constexpr int manyPorts = numberedPortChips * filteredPortsPerChip;
/// The moves of every port between its two aggregates.
constexpr int moves = 10;

std::string ethernet(int n) { return "Ethernet" + std::to_string(n); }

/// The port of the n-th filter, from 1: the chips are filled one after another, so that at both
/// sizes each chip that has filters has as many.
int portOf(int n) {
  return (n - 1) / filteredPortsPerChip * numberedPortsPerChip + (n - 1) % filteredPortsPerChip + 1;
}

/// Session "m" with a filter of its own on each of the first `count` ports, and session "n" with
/// the filter `acl` on each: every port has an aggregate of its own, which takes a number of its
/// chip.
std::vector<std::string> sessions(int count, const char* acl) {
  Json own = Json::array(), shared = Json::array();
  for (int n = 1; n <= count; ++n) {
    own.push_back({{"intf", ethernet(portOf(n))},
                   {"type", "ipv4"},
                   {"acl", numbered("a", n)},
                   {"priority", 10}});
    shared.push_back(
        {{"intf", ethernet(portOf(n))}, {"type", "ipv4"}, {"acl", acl}, {"priority", 20}});
  }
  return {
      Json{{"op", "mirrorSession"}, {"name", "m"}, {"destination", "Ethernet25"}, {"sources", own}}
          .dump(),
      Json{{"op", "mirrorSession"},
           {"name", "n"},
           {"destination", "Ethernet50"},
           {"sources", shared}}
          .dump()};
}

std::vector<std::string> setUpOf(int count) {
  std::vector<std::string> setUp = {
      R"({"op":"acl","type":"ipv4","name":"ssh","rules":[{"action":"permit","proto":6,"dstPort":22}]})",
      R"({"op":"acl","type":"ipv4","name":"web","rules":[{"action":"permit","proto":6,"dstPort":80}]})"};
  for (int n = 1; n <= count; ++n) {
    const std::string dst =
        "10." + std::to_string(n / 256) + "." + std::to_string(n % 256) + ".0/24";
    setUp.push_back(Json{{"op", "acl"},
                         {"type", "ipv4"},
                         {"name", numbered("a", n)},
                         {"rules", {{{"action", "permit"}, {"dst", dst}}}}}
                        .dump());
  }
  for (const std::string& request : sessions(count, "ssh")) setUp.push_back(request);
  return setUp;
}

/// N ports, 24 on each chip, each with two filters of its own aggregate; then session n's
/// filter moved from ssh to web and back on all of them at once, five times over. Each chip has
/// fewer numbers than its aggregates old and new, so most ports go over under the number of the
/// aggregate that they leave. The time is per port and move.
void mirroringPortsMoved(State& state) {
  const int count = static_cast<int>(state.range());
  std::vector<std::string> requests;
  for (int move = 1; move <= moves; ++move) {
    requests.push_back(sessions(count, move % 2 ? "web" : "ssh").back());
  }
  timeOnFreshSwitch(state, numberedPortChips, setUpOf(count), requests, numberedPortsPerChip);
  state.counters["perMove"] = Counter(static_cast<double>(count * moves),
                                      Counter::kIsIterationInvariantRate | Counter::kInvert);
}

/// The same ports and filters; then a warm restart, timed on its own. The time is per port.
void mirroringPortsRestarted(State& state) {
  const int count = static_cast<int>(state.range());
  state.counters["perPortRestart"] = restartSecondsPer(state, setUpOf(count), count);
}

}  // namespace

BENCHMARK(mirroringPortsMoved)
    ->Arg(fewPorts)
    ->Arg(manyPorts)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(mirroringPortsRestarted)
    ->Arg(fewPorts)
    ->Arg(manyPorts)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
