#pragma once

// A whole switch in the benchmarks' process, and the requests that they share.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/Switch.h"
#include "mox/Loop.h"
#include "mox/Registry.h"
#include "runtime/StateDirectory.h"

namespace Bench {

using benchmark::Counter;
using benchmark::State;
using Host::Json;

inline constexpr int portsPerChip = 4;

/// A switch of 1,200 ports that each hold a number of their own, a PBR policy's or a QoS map's: 48
/// Jerichos of 25 ports, within the 31 policy ids and the 29 port-map numbers of a chip.
inline constexpr int numberedPortChips = 48;
inline constexpr int numberedPortsPerChip = 25;

/// The CPU time of the process, as the benchmarks report their times.
inline double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/// A whole switch of Jerichos in this process. Requests are texts, so that they can be prepared
/// before the clock starts.
class BenchSwitch {
 public:
  /// With `pdp`, the chips have the control-plane policy.
  explicit BenchSwitch(int chips = 1, int ports = portsPerChip, bool pdp = false) {
    Mox::Loop::reset();
    Mox::resetSingletons();
    start();
    const Json chip = {{"family", "jericho"}, {"ports", ports}};
    Json request = {{"op", "switch"}, {"chips", std::vector<Json>(chips, chip)}};
    if (pdp) request["pdp"] = true;
    must(request.dump());
  }
  ~BenchSwitch() { switch_->abandon(); }

  /// The answer, whether it is ok or not.
  Json execute(const std::string& request) { return switch_->execute(request); }

  void must(const std::string& request) {
    const Json answer = switch_->execute(request);
    if (answer["ok"] != true) throw std::runtime_error(answer["error"].get<std::string>());
  }

  void restart() {
    const double begin = cpuSeconds();
    switch_->abandon();
    start();
    const double started = cpuSeconds();
    switch_->settle();
    lastRestartHostSeconds_ = started - begin;
  }

  /// Leaves the switch without its agent, as a kill does, until the next `restart`. Requests are
  /// stored meanwhile.
  void stopAgent() {
    switch_->abandon();
    switch_ = Mox::make<Host::Switch>();
    switch_->start(false);
  }

  /// Of the last `restart`, the time until the agent runs: the host bringing back the stored
  /// switch, its configuration replayed from the host's own store. What follows is the agent's
  /// start, with the simulated chips and peers that answer it.
  double lastRestartHostSeconds() const { return lastRestartHostSeconds_; }

 private:
  void start() {
    switch_ = Mox::make<Host::Switch>();
    switch_->start(true);
  }

  Runtime::StateDirectory state_;
  Mox::Ptr<Host::Switch> switch_;
  double lastRestartHostSeconds_ = 0;
};

/// The seeds of the rules' five-tuples and of the packets': packets of the other seed match none of
/// the rules.
inline constexpr U32 ruleSeed = 1;
inline constexpr U32 packetSeed = 2;

/// Random five-tuples, fit for rules and for packets.
inline Json fiveTuples(int count, U32 seed) {
  std::mt19937 random(seed);
  const auto number = [&](U32 highest) { return 1 + random() % highest; };
  const auto address = [&] {
    std::string text = "10";
    for (int byte = 1; byte < 4; ++byte) text += "." + std::to_string(number(254));
    return text;
  };
  Json tuples = Json::array();
  for (int i = 0; i < count; ++i) {
    tuples.push_back({{"src", address()},
                      {"dst", address()},
                      {"proto", i % 2 ? 6 : 17},
                      {"srcPort", number(65535)},
                      {"dstPort", number(65535)}});
  }
  return tuples;
}

/// IPv4 rules made as `versus-nft` makes them: half of them permit, the prefixes are random and of
/// 16, 24, 28 or 32 bits, and 15% have one of twelve destination port ranges, the others one port.
/// A permit with ports takes a second entry, for fragments.
inline Json versusNftRules(int count) {
  constexpr int portRanges = 12;
  constexpr U32 lowestRangeStart = 1100, rangeStarts = 58900;
  constexpr U32 shortestRange = 20, rangeLengths = 880;
  constexpr U32 rangedPercent = 15;
  constexpr U32 prefixLengths[] = {16, 24, 28, 32};
  // The first byte of an address is from 1 to 223: no multicast or reserved addresses.
  constexpr U32 firstByteTo = 224;

  std::mt19937 random(1);
  const auto below = [&](U32 bound) { return static_cast<U32>(random() % bound); };
  std::vector<Json> ranges;
  for (int range = 0; range < portRanges; ++range) {
    const U32 low = lowestRangeStart + below(rangeStarts);
    ranges.push_back({low, low + shortestRange + below(rangeLengths)});
  }
  const auto prefix = [&] {
    const U32 length = prefixLengths[below(static_cast<U32>(std::size(prefixLengths)))];
    const U32 mask = length == 32 ? ~0u : ~(~0u >> length);
    const U32 address = ((1u << 24) + below((firstByteTo - 1) << 24)) & mask;
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
      text += std::to_string(address >> shift & 0xff) + (shift ? "." : "/");
    }
    return text + std::to_string(length);
  };
  const auto dstPort = [&] {
    return below(100) < rangedPercent ? ranges[below(portRanges)] : Json(1 + below(65535));
  };
  Json rules = Json::array();
  for (int rule = 0; rule < count; ++rule) {
    rules.push_back({{"action", below(2) ? "permit" : "deny"},
                     {"proto", below(2) ? 6 : 17},
                     {"src", prefix()},
                     {"dst", prefix()},
                     {"dstPort", dstPort()}});
  }
  return rules;
}

/// A deny takes one entry: a permit with ports takes a second, for fragments.
inline std::string aclRequest(int ruleCount, bool permit = false) {
  Json rules = fiveTuples(ruleCount, ruleSeed);
  for (Json& rule : rules) rule["action"] = permit ? "permit" : "deny";
  return Json{{"op", "acl"}, {"type", "ipv4"}, {"name", "a"}, {"rules", rules}}.dump();
}

inline std::string bindRequest(const std::string& intf, const Json& acl = "a") {
  return Json{{"op", "bind"}, {"intf", intf}, {"type", "ipv4"}, {"dir", "in"}, {"acl", acl}}.dump();
}

inline std::string unbindRequest(const std::string& intf) { return bindRequest(intf, nullptr); }

/// A VLAN with one port on each of the first `chips` chips.
inline std::string vlanRequest(int id, int chips) {
  Json members = Json::array();
  for (int chip = 0; chip < chips; ++chip) {
    members.push_back("Ethernet" + std::to_string(chip * portsPerChip + 1));
  }
  return Json{{"op", "vlan"}, {"id", id}, {"members", members}}.dump();
}

/// The chips that the interface benchmarks' VLANs and port-channel span.
inline constexpr int spannedChips = 2;
/// The sizes that the interface benchmarks compare: VLANs or sub-interfaces.
inline constexpr int fewInterfaces = 500;
inline constexpr int manyInterfaces = 2000;
/// The rules of the ACL bound to each SVI, and to each sub-interface.
inline constexpr int sviRules = 3;
inline constexpr int subInterfaceRules = 20;

inline constexpr auto sharingOn = R"({"op":"aclOptions","egressIpv6Sharing":true})";
/// The egress IPv6 ACL that the SVIs or sub-interfaces share.
inline constexpr auto sharedIpv6Acl =
    R"({"op":"acl","type":"ipv6","name":"shared","rules":[{"action":"permit","proto":6}]})";

inline std::string sharedEgressBind(const std::string& intf, const Json& acl = "shared") {
  return Json{{"op", "bind"}, {"intf", intf}, {"type", "ipv6"}, {"dir", "out"}, {"acl", acl}}
      .dump();
}

/// An ACL of one rule that denies a source; `edition` moves the rule to another source.
inline std::string oneSourceAcl(const std::string& name, int edition = 0) {
  const std::string src = "10." + std::to_string(edition + 1) + ".0.0/16";
  return Json{{"op", "acl"},
              {"type", "ipv4"},
              {"name", name},
              {"rules", {{{"action", "deny"}, {"src", src}}, {{"action", "permit"}}}}}
      .dump();
}

inline std::string svi(int id) { return "Vlan" + std::to_string(id); }
inline std::string portChannelSubIntf(int id) { return "Port-Channel1." + std::to_string(id); }

/// A routed port-channel with a member on each of two chips, and the ACL of its sub-interfaces.
inline std::vector<std::string> portChannelOfTwoChips() {
  return {Json{{"op", "portChannel"},
               {"intf", "Port-Channel1"},
               {"members", {"Ethernet1", "Ethernet" + std::to_string(portsPerChip + 1)}}}
              .dump(),
          R"({"op":"routedPort","intf":"Port-Channel1","routed":true})",
          aclRequest(subInterfaceRules)};
}

/// Registers an interface benchmark at both sizes.
#define INTERFACE_BENCHMARK(name)  \
  BENCHMARK(name)                  \
      ->Arg(Bench::fewInterfaces)  \
      ->Arg(Bench::manyInterfaces) \
      ->Iterations(1)              \
      ->Unit(benchmark::kMillisecond)

/// Reports the time divided by the benchmark's argument.
inline void reportTimePer(State& state, const char* unit) {
  state.counters[unit] = Counter(static_cast<double>(state.range()),
                                 Counter::kIsIterationInvariantRate | Counter::kInvert);
}

inline void untimed(State& state, const std::function<void()>& work) {
  state.PauseTiming();
  work();
  state.ResumeTiming();
}

/// Times `requests` on a switch of `chips` with `ports` each that `setUp` has prepared, new for
/// every iteration.
inline void timeOnFreshSwitch(State& state, int chips, const std::vector<std::string>& setUp,
                              const std::vector<std::string>& requests, int ports = portsPerChip) {
  for (auto _ : state) {
    state.PauseTiming();
    auto sw = std::make_unique<BenchSwitch>(chips, ports);
    for (const std::string& request : setUp) sw->must(request);
    state.ResumeTiming();
    for (const std::string& request : requests) sw->must(request);
    untimed(state, [&] { sw.reset(); });
  }
}

/// The seconds that the requests take, per item. Kept out of line so that a profiler can count the
/// timed phases alone by its name (docs/performance.md).
[[gnu::noinline]] inline double secondsPer(BenchSwitch& sw,
                                           const std::vector<std::string>& requests, int items) {
  const double begin = cpuSeconds();
  for (const std::string& request : requests) sw.must(request);
  return (cpuSeconds() - begin) / items;
}

/// The CPU seconds of a warm restart of a switch of numbered ports that the requests configure,
/// per item and iteration, after `whileDown` has been made with the agent down; neither the
/// configuring nor those changes are timed.
inline double restartSecondsPer(State& state, const std::vector<std::string>& setUp, int items,
                                const std::vector<std::string>& whileDown = {}) {
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto sw = std::make_unique<BenchSwitch>(numberedPortChips, numberedPortsPerChip);
    for (const std::string& request : setUp) sw->must(request);
    if (!whileDown.empty()) sw->stopAgent();
    for (const std::string& request : whileDown) sw->must(request);
    const double begin = cpuSeconds();
    sw->restart();
    seconds += cpuSeconds() - begin;
    sw.reset();
    state.ResumeTiming();
  }
  return seconds / items / static_cast<double>(state.iterations());
}

/// Requests timed apart from the others, and the counter that reports them.
struct Phase {
  const char* counter;
  std::vector<std::string> requests;
};

/// Runs the phases one after another on a switch of `chips` with `ports` each that `setUp` has
/// prepared, new for every iteration, with the control-plane policy if `pdp`. Each phase's counter
/// is its seconds per item, on average over the iterations.
inline void timePhasesOnFreshSwitch(State& state, int chips, int ports,
                                    const std::vector<std::string>& setUp,
                                    const std::vector<Phase>& phases, int items, bool pdp = false) {
  std::vector<double> seconds(phases.size());
  for (auto _ : state) {
    state.PauseTiming();
    auto sw = std::make_unique<BenchSwitch>(chips, ports, pdp);
    for (const std::string& request : setUp) sw->must(request);
    state.ResumeTiming();
    for (size_t i = 0; i < phases.size(); ++i)
      seconds[i] += secondsPer(*sw, phases[i].requests, items);
    untimed(state, [&] { sw.reset(); });
  }
  const auto iterations = static_cast<double>(state.iterations());
  for (size_t i = 0; i < phases.size(); ++i)
    state.counters[phases[i].counter] = seconds[i] / iterations;
}

inline std::string numbered(const char* prefix, int n) { return prefix + std::to_string(n); }

}  // namespace Bench
