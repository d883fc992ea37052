// How the cost of a PBR policy's change on VLAN interfaces grows with the VLAN interfaces that it
// is bound to, on a switch of many chips. docs/performance.md has the figures.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "BenchSwitch.h"

namespace {

using namespace Bench;

constexpr int fewVlans = 80;
constexpr int manyVlans = 320;
/// The edits of the policy's ACL, back and forth between two rules, at the larger size; the smaller
/// makes as many more as it has fewer VLAN interfaces, so that both time about the same work in all
/// and the smaller is not left to the noise of a few milliseconds.
constexpr int editsOfMany = 16;
constexpr int editsOf(int vlans) { return editsOfMany * manyVlans / vlans; }
/// The next hop that the policy's one class steers to.
constexpr auto nexthop = "192.0.2.1";
constexpr int nexthopFec = 100;

/// The policy's one ACL; `edition` moves its rule to another /24.
std::string aclOf(int edition) {
  const std::string dst = "10." + std::to_string(edition) + ".0.0/24";
  return Json{{"op", "acl"},
              {"type", "ipv4"},
              {"name", "a"},
              {"rules", {{{"action", "permit"}, {"proto", 6}, {"dst", dst}}}}}
      .dump();
}

/// The n-th VLAN, from 1, has a member on every chip: the chips' ports take turns, so that every
/// port is in some VLAN at both sizes.
std::string vlanOnEveryChip(int n) {
  Json members = Json::array();
  for (int chip = 0; chip < numberedPortChips; ++chip) {
    const int port = chip * numberedPortsPerChip + (n - 1) % numberedPortsPerChip + 1;
    members.push_back("Ethernet" + std::to_string(port));
  }
  return Json{{"op", "vlan"}, {"id", n}, {"members", members}}.dump();
}

/// The policy "p", of one class that matches the ACL "a", bound to the VLAN interfaces from 1 to
/// `count`.
std::vector<std::string> policyOnSvis(int count) {
  std::vector<std::string> requests = {
      Json{{"op", "nexthop"}, {"address", nexthop}, {"fec", nexthopFec}}.dump(), aclOf(0),
      R"({"op":"pbrClass","name":"c","match":[{"type":"ipv4","acl":"a"}]})",
      Json{
          {"op", "pbrPolicy"}, {"name", "p"}, {"classes", {{{"class", "c"}, {"nexthop", nexthop}}}}}
          .dump()};
  for (int n = 1; n <= count; ++n) {
    requests.push_back(vlanOnEveryChip(n));
    requests.push_back(Json{{"op", "pbrBind"}, {"intf", svi(n)}, {"policy", "p"}}.dump());
  }
  return requests;
}

/// The restart of the whole switch, timed on its own. A function of its own, so that a profiler
/// can be told to count only it.
[[gnu::noinline]] double restarted(BenchSwitch& sw) {
  const double begin = cpuSeconds();
  sw.restart();
  return cpuSeconds() - begin;
}

/// One PBR policy of one class bound to N VLAN interfaces, each VLAN with a member on each of the
/// 48 chips; the policy's ACL edited 16 times at 320 interfaces and 64 times at 80, and then a
/// warm restart. The times are per VLAN interface: of one edit, and of the restart.
void pbrOnSvisOfManyChips(State& state) {
  const int count = static_cast<int>(state.range());
  const std::vector<std::string> setUp = policyOnSvis(count);
  const int edits = editsOf(count);
  std::vector<std::string> editing;
  for (int edit = 1; edit <= edits; ++edit) editing.push_back(aclOf(edit % 2));
  double edited = 0, restart = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto sw = std::make_unique<BenchSwitch>(numberedPortChips, numberedPortsPerChip);
    for (const std::string& request : setUp) sw->must(request);
    edited += secondsPer(*sw, editing, edits * count);
    restart += restarted(*sw) / count;
    sw.reset();
    state.ResumeTiming();
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["perVlanEdited"] = edited / iterations;
  state.counters["perVlanRestart"] = restart / iterations;
}

}  // namespace

BENCHMARK(pbrOnSvisOfManyChips)
    ->Arg(fewVlans)
    ->Arg(manyVlans)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
