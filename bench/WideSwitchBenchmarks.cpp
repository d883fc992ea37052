// How the cost of a change grows on a switch of many chips, or with a port-channel of many
// members. docs/performance.md has the figures.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "BenchSwitch.h"

namespace {

using namespace Bench;

/// One port-channel of 64 or 256 members over four Jerichos of 124 ports, its members spread
/// evenly over the chips.
constexpr int fewMembers = 64;
constexpr int manyMembers = 256;
constexpr int memberChips = 4;
constexpr int memberPortsPerChip = 124;
/// The edits of its ACL, made one after another, and the rebindings.
constexpr int edits = 10;
constexpr int rebinds = 10;
/// The sources of the ACLs' rules (`oneSourceAcl`): "b" has one of its own, and the edits of "a"
/// go back and forth between two more.
constexpr int sourceOfB = 1;
constexpr int firstEditedSource = 2;

/// Port-Channel1 of `count` members, the n-th on chip n modulo the chips, bound to ACL `a`.
std::vector<std::string> widePortChannelOnA(int count) {
  Json members = Json::array();
  for (int n = 0; n < count; ++n) {
    const int chip = n % memberChips, index = n / memberChips + 1;
    members.push_back("Ethernet" + std::to_string(chip * memberPortsPerChip + index));
  }
  return {oneSourceAcl("a"), oneSourceAcl("b", sourceOfB),
          Json{{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", members}}.dump(),
          bindRequest("Port-Channel1")};
}

/// Times the requests on the wide port-channel of the benchmark's size, per member and request. The
/// timed requests run in `secondsPer`, for a profiler (`--toggle-collect='*secondsPer*'`).
void timeOnWidePortChannel(State& state, const std::vector<std::string>& requests) {
  const int count = static_cast<int>(state.range());
  timePhasesOnFreshSwitch(state, memberChips, memberPortsPerChip, widePortChannelOnA(count),
                          {{"perMember", requests}}, count * static_cast<int>(requests.size()));
}

/// The port-channel's ACL edited a few times.
void portChannelMembersAclEdited(State& state) {
  std::vector<std::string> requests;
  for (int edit = 1; edit <= edits; ++edit) {
    requests.push_back(oneSourceAcl("a", firstEditedSource + edit % 2));
  }
  timeOnWidePortChannel(state, requests);
}

/// The port-channel bound to the other ACL and back, a few times.
void portChannelMembersRebound(State& state) {
  std::vector<std::string> requests;
  for (int rebind = 1; rebind <= rebinds; ++rebind) {
    requests.push_back(bindRequest("Port-Channel1", rebind % 2 ? "b" : "a"));
  }
  timeOnWidePortChannel(state, requests);
}

/// 24 or 96 Jerichos of 8 ports, the first port of each bound to an ACL; chip 0 leaves and comes
/// back a few times.
constexpr int fewChips = 24;
constexpr int manyChips = 96;
constexpr int portsOfAChip = 8;
constexpr int returns = 5;

std::string chipZero(bool present) {
  return Json{{"op", "chip"}, {"index", 0}, {"present", present}}.dump();
}

/// The time of chip 0's return. A function of its own, so that a profiler can be told to count
/// only this (`valgrind --tool=callgrind --toggle-collect='*chipZeroReturns*'`).
[[gnu::noinline]] double chipZeroReturns(BenchSwitch& sw) {
  const double begin = cpuSeconds();
  sw.must(chipZero(true));
  return cpuSeconds() - begin;
}

/// Per return of chip 0; its leaving is not timed.
void chipZeroAmongMany(State& state) {
  const int chips = static_cast<int>(state.range());
  std::vector<std::string> setUp = {oneSourceAcl("a")};
  for (int chip = 0; chip < chips; ++chip) {
    setUp.push_back(bindRequest("Ethernet" + std::to_string(chip * portsOfAChip + 1)));
  }
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto sw = std::make_unique<BenchSwitch>(chips, portsOfAChip);
    for (const std::string& request : setUp) sw->must(request);
    for (int round = 0; round < returns; ++round) {
      sw->must(chipZero(false));
      seconds += chipZeroReturns(*sw);
    }
    sw.reset();
    state.ResumeTiming();
  }
  state.counters["perReturn"] = seconds / (returns * static_cast<double>(state.iterations()));
}

#define WIDE_SWITCH_BENCHMARK(name, few, many) \
  BENCHMARK(name)->Arg(few)->Arg(many)->Iterations(1)->Unit(benchmark::kMillisecond)

WIDE_SWITCH_BENCHMARK(portChannelMembersAclEdited, fewMembers, manyMembers);
WIDE_SWITCH_BENCHMARK(portChannelMembersRebound, fewMembers, manyMembers);
WIDE_SWITCH_BENCHMARK(chipZeroAmongMany, fewChips, manyChips);

}  // namespace
