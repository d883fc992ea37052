// How the cost of the agent's work grows with rules, chips and VLANs. docs/performance.md has the
// figures.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <iterator>
#include <memory>
#include <random>
#include <string_view>

#include "BenchSwitch.h"

namespace {

using benchmark::Counter;
using benchmark::State;
using Host::Json;
using namespace Bench;

constexpr int smallAclRules = 100;

/// Of the whole process: the agent, the host and the simulation.
double heapBytes() {
  const struct mallinfo2 heap = mallinfo2();
  return static_cast<double>(heap.uordblks + heap.hblkhd);
}

/// The allocator keeps some freed chunks per thread, and `mallinfo2` counts them as in use: a
/// few kilobytes that come and go with the order of the frees. The heap figures need that cache
/// off, which only the environment of the process can do.
bool heapIsCounted(State& state) {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables &&
      std::string_view(tunables).find("glibc.malloc.tcache_count=0") != std::string_view::npos) {
    return true;
  }
  state.SkipWithError("run with GLIBC_TUNABLES=glibc.malloc.tcache_count=0");
  return false;
}

void timeBinds(State& state, BenchSwitch& sw, const std::string& intf) {
  for (auto _ : state) {
    sw.must(bindRequest(intf));
    untimed(state, [&] { sw.must(unbindRequest(intf)); });
  }
}

void install(State& state) {
  BenchSwitch sw;
  sw.must(aclRequest(state.range()));
  timeBinds(state, sw, "Ethernet1");
  reportTimePer(state, "perRule");
}

void removal(State& state) {
  BenchSwitch sw;
  sw.must(aclRequest(state.range()));
  for (auto _ : state) {
    untimed(state, [&] { sw.must(bindRequest("Ethernet1")); });
    sw.must(unbindRequest("Ethernet1"));
  }
  reportTimePer(state, "perRule");
}

/// A switch with an ACL of `state.range()` rules bound to Ethernet1, and the two versions that an
/// edit goes between: as `aclRequest` gives it, and with every deny logging.
class AlternatingEdits {
 public:
  explicit AlternatingEdits(const State& state) {
    Json logging = Json::parse(aclRequest(state.range()));
    for (Json& rule : logging["rules"]) rule["log"] = true;
    editions_[0] = aclRequest(state.range());
    editions_[1] = logging.dump();
    sw.must(editions_[0]);
    sw.must(bindRequest("Ethernet1"));
  }

  /// The version that the bound one is not.
  const std::string& next() { return editions_[edition_ ^= 1]; }

  BenchSwitch sw;

 private:
  std::string editions_[2];
  int edition_ = 0;
};

/// An edit of a bound ACL that rewrites every rule's action: each deny comes to log, or stops. At
/// 4,000 rules the new version is written beside the old one; at 16,000 the two do not fit on a
/// Jericho together, and the old entries make way first.
void edit(State& state) {
  AlternatingEdits edits(state);
  for (auto _ : state) edits.sw.must(edits.next());
  reportTimePer(state, "perRule");
}

/// The same edit made while the agent is down, and the warm start that meets it, per rule: the
/// new version is written beside the restored one at 4,000 rules, and in its place at 16,000.
void editWhileDown(State& state) {
  AlternatingEdits edits(state);
  for (auto _ : state) {
    untimed(state, [&] {
      edits.sw.stopAgent();
      edits.sw.must(edits.next());
    });
    edits.sw.restart();
  }
  reportTimePer(state, "perRule");
}

/// A warm start of one ACL of `versusNftRules` on one port. The cost per rule leaves out what a
/// start of the switch without the ACL costs (`emptyStart`), which would hide its growth. It is
/// also given in two parts: the host's, which replays its stored configuration (parsing the rules'
/// JSON again) before the agent runs, and the agent's warm start that follows.
void restore(State& state) {
  constexpr int emptyStarts = 10;
  const Json rules = versusNftRules(static_cast<int>(state.range()));

  BenchSwitch sw;
  double emptyHost = 0;
  const double emptyBegin = cpuSeconds();
  for (int start = 0; start < emptyStarts; ++start) {
    sw.restart();
    emptyHost += sw.lastRestartHostSeconds();
  }
  const double emptyStart = (cpuSeconds() - emptyBegin) / emptyStarts;
  emptyHost /= emptyStarts;

  sw.must(Json{{"op", "acl"}, {"type", "ipv4"}, {"name", "a"}, {"rules", rules}}.dump());
  sw.must(bindRequest("Ethernet1"));
  double host = 0;
  const double begin = cpuSeconds();
  for (auto _ : state) {
    sw.restart();
    host += sw.lastRestartHostSeconds();
  }
  const auto iterations = static_cast<double>(state.iterations());
  const auto count = static_cast<double>(state.range());
  const double perRule = ((cpuSeconds() - begin) / iterations - emptyStart) / count;
  const double hostPerRule = (host / iterations - emptyHost) / count;
  state.counters["emptyStart"] = emptyStart;
  state.counters["perRule"] = perRule;
  state.counters["hostPerRule"] = hostPerRule;
  state.counters["agentPerRule"] = perRule - hostPerRule;
}

/// One SVI whose VLAN spans every chip.
void chips(State& state) {
  BenchSwitch sw(state.range());
  sw.must(aclRequest(smallAclRules));
  sw.must(vlanRequest(10, state.range()));
  timeBinds(state, sw, "Vlan10");
  reportTimePer(state, "perChip");
}

/// VLANs across two chips, each made and then bound at once to a small IPv4 ACL and to an egress
/// IPv6 ACL that all of them share.
void svis(State& state) {
  std::vector<std::string> requests;
  for (int id = 1; id <= state.range(); ++id) {
    requests.push_back(vlanRequest(id, spannedChips));
    requests.push_back(bindRequest(svi(id)));
    requests.push_back(sharedEgressBind(svi(id)));
  }
  timeOnFreshSwitch(state, spannedChips, {sharingOn, aclRequest(sviRules), sharedIpv6Acl},
                    requests);
  reportTimePer(state, "perVlan");
}

/// Sub-interfaces of a port-channel across two chips, each made and then bound at once to one
/// 20-rule ACL.
void subInterfaces(State& state) {
  std::vector<std::string> requests;
  for (int id = 1; id <= state.range(); ++id) {
    requests.push_back(Json{{"op", "subIntf"}, {"intf", portChannelSubIntf(id)}}.dump());
    requests.push_back(bindRequest(portChannelSubIntf(id)));
  }
  timeOnFreshSwitch(state, spannedChips, portChannelOfTwoChips(), requests);
  reportTimePer(state, "perSubInterface");
}

/// The VLANs of `svis` and a warm restart, which claims each restored SVI. The time is per VLAN.
void svisRestarted(State& state) {
  std::vector<std::string> setUp = {sharingOn, aclRequest(sviRules), sharedIpv6Acl};
  for (int id = 1; id <= state.range(); ++id) {
    setUp.push_back(vlanRequest(id, spannedChips));
    setUp.push_back(bindRequest(svi(id)));
    setUp.push_back(sharedEgressBind(svi(id)));
  }
  state.counters["perVlanRestart"] =
      restartSecondsPer(state, setUp, static_cast<int>(state.range()));
}

/// As many packets as entries. No packet matches a rule, so each is compared with all of them.
void lookup(State& state) {
  BenchSwitch sw;
  sw.must(aclRequest(state.range()));
  sw.must(bindRequest("Ethernet1"));
  const Json packets = fiveTuples(state.range(), packetSeed);
  const std::string request =
      Json{{"op", "lookup"}, {"in", "Ethernet1"}, {"packets", packets}}.dump();
  for (auto _ : state) sw.must(request);
  reportTimePer(state, "perPacket");
}

void heapPerRule(State& state) {
  if (!heapIsCounted(state)) return;
  BenchSwitch sw;
  const std::string request = aclRequest(state.range(0), state.range(1) != 0);
  for (auto _ : state) {
    const double empty = heapBytes();
    sw.must(request);
    const double configured = heapBytes();
    sw.must(bindRequest("Ethernet1"));
    state.counters["aclBytes"] = (configured - empty) / state.range(0);
    state.counters["bindBytes"] = (heapBytes() - configured) / state.range(0);
  }
}

void heapGrowth(State& state) {
  constexpr int warmUpCycles = 10;
  if (!heapIsCounted(state)) return;
  BenchSwitch sw;
  sw.must(aclRequest(smallAclRules));
  const auto heapAfter = [&](int cycles) {
    for (int cycle = 0; cycle < cycles; ++cycle) {
      sw.must(bindRequest("Ethernet1"));
      sw.must(unbindRequest("Ethernet1"));
    }
    return heapBytes();
  };
  for (auto _ : state) {
    const double early = heapAfter(warmUpCycles);
    const double late = heapAfter(state.range() - warmUpCycles);
    state.counters["grownBytes"] = late - early;
  }
}

BENCHMARK(install)->Arg(1000)->Arg(16000)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(removal)->Arg(1000)->Arg(16000)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(edit)->Arg(4000)->Arg(16000)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(editWhileDown)->Arg(4000)->Arg(16000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(restore)->Arg(4000)->Arg(16000)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(chips)->Arg(4)->Arg(96)->Iterations(10)->Unit(benchmark::kMillisecond);
INTERFACE_BENCHMARK(svis);
INTERFACE_BENCHMARK(subInterfaces);
INTERFACE_BENCHMARK(svisRestarted);
BENCHMARK(lookup)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(heapPerRule)
    ->ArgNames({"rules", "permit"})
    ->Args({8000, 0})
    ->Args({8000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(heapGrowth)->Arg(1000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
