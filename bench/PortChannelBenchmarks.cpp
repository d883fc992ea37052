// How the cost of a change of port-channels' ACLs grows with how many port-channels and other
// bindings the switch holds. docs/performance.md has the figures.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "BenchSwitch.h"

namespace {

using namespace Bench;

/// The sizes that the port-channel benchmarks compare.
constexpr int fewPortChannels = 250;
constexpr int manyPortChannels = 1000;
/// A switch that has a port for each of the most port-channels, and the same at both sizes.
constexpr int lagChips = 10;
constexpr int lagPortsPerChip = 100;
/// The edits of the shared ACL, made one after another, and the rounds of rebinding.
constexpr int edits = 10;
constexpr int rounds = 2;

std::string portChannel(int n) { return "Port-Channel" + std::to_string(n); }

/// Port-channels 1 to `count`, each of one port, the n-th on chip n modulo the chips so that every
/// chip holds the ACL at both sizes, and each bound to ACL `a`.
std::vector<std::string> portChannelsOnA(int count) {
  std::vector<std::string> setUp = {oneSourceAcl("a"), oneSourceAcl("b", 1)};
  for (int n = 1; n <= count; ++n) {
    const int chip = (n - 1) % lagChips, index = (n - 1) / lagChips + 1;
    const std::string member = "Ethernet" + std::to_string(chip * lagPortsPerChip + index);
    setUp.push_back(
        Json{{"op", "portChannel"}, {"intf", portChannel(n)}, {"members", {member}}}.dump());
    setUp.push_back(bindRequest(portChannel(n)));
  }
  return setUp;
}

/// N port-channels bound to one ACL; the ACL edited a few times, per port-channel and edit.
void portChannelsSharedAclEdited(State& state) {
  const int count = static_cast<int>(state.range());
  std::vector<std::string> requests;
  for (int edit = 1; edit <= edits; ++edit) requests.push_back(oneSourceAcl("a", 2 + edit % 2));
  timeOnFreshSwitch(state, lagChips, portChannelsOnA(count), requests, lagPortsPerChip);
  state.counters["perPortChannel"] =
      Counter(count * edits, Counter::kIsIterationInvariantRate | Counter::kInvert);
}

/// N port-channels bound to one ACL, each rebound to another, one by one, and then back; per
/// port-channel and rebinding.
void portChannelsRebound(State& state) {
  const int count = static_cast<int>(state.range());
  std::vector<std::string> requests;
  for (int round = 1; round <= rounds; ++round) {
    for (int n = 1; n <= count; ++n) {
      requests.push_back(bindRequest(portChannel(n), round % 2 ? "b" : "a"));
    }
  }
  timeOnFreshSwitch(state, lagChips, portChannelsOnA(count), requests, lagPortsPerChip);
  state.counters["perPortChannel"] =
      Counter(count * rounds, Counter::kIsIterationInvariantRate | Counter::kInvert);
}

/// The SVIs that `portChannelReboundAmongSvis` compares.
constexpr int fewSvis = 800;
constexpr int manySvis = 3200;
constexpr int rebinds = 400;

/// One port-channel rebound between two ACLs again and again beside N SVIs across two chips, each
/// bound to an ACL of its own kind; per rebind.
void portChannelReboundAmongSvis(State& state) {
  std::vector<std::string> setUp = {aclRequest(sviRules), oneSourceAcl("b", 1),
                                    oneSourceAcl("c", 2)};
  for (int id = 1; id <= state.range(); ++id) {
    setUp.push_back(vlanRequest(id, spannedChips));
    setUp.push_back(bindRequest(svi(id)));
  }
  setUp.push_back(
      Json{{"op", "portChannel"}, {"intf", portChannel(1)}, {"members", {"Ethernet2"}}}.dump());
  setUp.push_back(bindRequest(portChannel(1), "b"));
  std::vector<std::string> requests;
  for (int rebind = 1; rebind <= rebinds; ++rebind) {
    requests.push_back(bindRequest(portChannel(1), rebind % 2 ? "c" : "b"));
  }
  timeOnFreshSwitch(state, spannedChips, setUp, requests);
  state.counters["perRebind"] =
      Counter(rebinds, Counter::kIsIterationInvariantRate | Counter::kInvert);
}

#define PORT_CHANNEL_BENCHMARK(name, few, many) \
  BENCHMARK(name)->Arg(few)->Arg(many)->Iterations(1)->Unit(benchmark::kMillisecond)

PORT_CHANNEL_BENCHMARK(portChannelsSharedAclEdited, fewPortChannels, manyPortChannels);
PORT_CHANNEL_BENCHMARK(portChannelsRebound, fewPortChannels, manyPortChannels);
PORT_CHANNEL_BENCHMARK(portChannelReboundAmongSvis, fewSvis, manySvis);

}  // namespace
