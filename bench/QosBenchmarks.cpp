// How the cost of a QoS map's change grows with the maps and the bound ports that the switch
// already holds. docs/performance.md has the figures.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "BenchSwitch.h"

namespace {

using namespace Bench;

/// The switch is the same at both sizes, so that only what it holds differs: the maps take one
/// port each of `numberedPortChips`; 36 chips of 100 ports hold 3,600 bound ports, and 900 are 25
/// on each chip.
constexpr int boundChips = 36;
constexpr int boundPortsPerChip = 100;

constexpr int fewMaps = 300;
constexpr int manyMaps = 1200;
constexpr int fewPorts = 900;
constexpr int manyPorts = 3600;
/// Of the 1,200 ports that `numberedPortChips` have.
constexpr int fewPdpPorts = 300;
constexpr int manyPdpPorts = 1200;
constexpr int fewSubIntfs = 500;
constexpr int manySubIntfs = 2000;

std::string ethernet(int chip, int port, int portsPerChip) {
  return "Ethernet" + std::to_string(chip * portsPerChip + port + 1);
}

/// The n-th of `count` items, spread evenly over the chips: the same share on each.
std::string spreadPort(int n, int chips, int portsPerChip) {
  return ethernet(n % chips, n / chips, portsPerChip);
}

/// One permit of its own /24 for the n-th ACL; `edition` moves it to another.
/// The n-th sub-interface, spread over the chips' numbered ports as `spreadPort` spreads ports,
/// each port's sub-interfaces numbered from 1.
std::string spreadSubIntf(int n) {
  constexpr int ports = numberedPortChips * numberedPortsPerChip;
  return spreadPort(n % ports, numberedPortChips, numberedPortsPerChip) + "." +
         std::to_string(n / ports + 1);
}

std::string oneRuleAcl(const std::string& name, int n, int edition = 0) {
  const std::string dst =
      "10." + std::to_string(edition * 16 + n / 256 % 16) + "." + std::to_string(n % 256) + ".0/24";
  return Json{{"op", "acl"},
              {"type", "ipv4"},
              {"name", name},
              {"rules", {{{"action", "permit"}, {"dst", dst}}}}}
      .dump();
}

/// A map of one class that matches the ACL, marks and polices.
std::string qosMap(const std::string& name, const std::string& acl, int rate = 1000) {
  const Json policed = {{"name", "c"},
                        {"type", "ipv4"},
                        {"acl", acl},
                        {"dscp", 10},
                        {"police", {{"rate", rate}, {"burst", 10000}}}};
  return Json{{"op", "qosPolicy"}, {"name", name}, {"classes", {policed}}}.dump();
}

std::string deleteMap(const std::string& name) {
  return Json{{"op", "qosPolicy"}, {"name", name}, {"classes", nullptr}}.dump();
}

std::string qosBind(const std::string& intf, const Json& policy) {
  return Json{{"op", "qosBind"}, {"intf", intf}, {"policy", policy}}.dump();
}

/// N maps with a policer, each bound to a port of its own: each map's ACL edited in turn, then
/// each map's rate, then each map deleted while it is bound. Each phase's seconds per map are a
/// counter.
void qosMapsOnPorts(State& state) {
  const int count = static_cast<int>(state.range());
  std::vector<std::string> setUp, editing, policing, deleting;
  for (int n = 0; n < count; ++n) {
    const std::string acl = "a" + std::to_string(n), map = "p" + std::to_string(n);
    setUp.push_back(oneRuleAcl(acl, n));
    setUp.push_back(qosMap(map, acl));
    setUp.push_back(qosBind(spreadPort(n, numberedPortChips, numberedPortsPerChip), map));
    editing.push_back(oneRuleAcl(acl, n, 1));
    policing.push_back(qosMap(map, acl, 2000));
    deleting.push_back(deleteMap(map));
  }
  timePhasesOnFreshSwitch(state, numberedPortChips, numberedPortsPerChip, setUp,
                          {{"aclEdited", editing}, {"rateEdited", policing}, {"deleted", deleting}},
                          count);
}

/// N maps as `qosMapsOnPorts` makes them, and a warm restart: plain, or after each map's rate was
/// edited while the agent was down, which writes each map beside its restored entries. The time is
/// per map.
void qosMapsOnPortsRestarted(State& state, bool edited) {
  const int count = static_cast<int>(state.range());
  std::vector<std::string> setUp, policing;
  for (int n = 0; n < count; ++n) {
    const std::string acl = "a" + std::to_string(n), map = "p" + std::to_string(n);
    setUp.push_back(oneRuleAcl(acl, n));
    setUp.push_back(qosMap(map, acl));
    setUp.push_back(qosBind(spreadPort(n, numberedPortChips, numberedPortsPerChip), map));
    if (edited) policing.push_back(qosMap(map, acl, 2000));
  }
  state.counters["perMapRestart"] = restartSecondsPer(state, setUp, count, policing);
}

void qosMapsRestarted(State& state) { qosMapsOnPortsRestarted(state, false); }
void qosMapsEditedWhileDown(State& state) { qosMapsOnPortsRestarted(state, true); }

/// How the ports are bound, rebound and unbound, for a QoS map or an ACL.
struct Binding {
  std::string (*bind)(const std::string& intf, const Json& what);
  std::vector<std::string> setUp;
};

std::string aclBind(const std::string& intf, const Json& acl) { return bindRequest(intf, acl); }

const Binding qosMaps{qosBind, {oneRuleAcl("a", 0), qosMap("p", "a"), qosMap("q", "a")}};
const Binding acls{aclBind, {oneRuleAcl("p", 0), oneRuleAcl("q", 1)}};

/// One map or ACL on N ports: each port rebound to another in turn, then each unbound.
void onManyPorts(State& state, const Binding& binding) {
  const int count = static_cast<int>(state.range());
  std::vector<std::string> setUp = binding.setUp, rebinding, unbinding;
  for (int n = 0; n < count; ++n) {
    const std::string port = spreadPort(n, boundChips, boundPortsPerChip);
    setUp.push_back(binding.bind(port, "p"));
    rebinding.push_back(binding.bind(port, "q"));
    unbinding.push_back(binding.bind(port, nullptr));
  }
  timePhasesOnFreshSwitch(state, boundChips, boundPortsPerChip, setUp,
                          {{"rebound", rebinding}, {"unbound", unbinding}}, count);
}

/// One map with a policer on N sub-interfaces, which select it by a policy id, and a warm restart,
/// which builds the map again in the entries that it held. The time is per sub-interface.
void qosMapOnManySubIntfs(State& state) {
  const int count = static_cast<int>(state.range());
  std::vector<std::string> setUp = {oneRuleAcl("a", 0), qosMap("p", "a")};
  for (int n = 0; n < count; ++n) {
    const std::string intf = spreadSubIntf(n);
    setUp.push_back(Json{{"op", "subIntf"}, {"intf", intf}}.dump());
    setUp.push_back(qosBind(intf, "p"));
  }
  state.counters["perSubIntfRestart"] = restartSecondsPer(state, setUp, count);
}

/// One map on N sub-interfaces, which select it by a policy id: each sub-interface rebound to
/// another map in turn, which takes it beside the old one, then each unbound.
void qosMapsRebindingSubIntfs(State& state) {
  const int count = static_cast<int>(state.range());
  std::vector<std::string> setUp = qosMaps.setUp, rebinding, unbinding;
  for (int n = 0; n < count; ++n) {
    const std::string intf = spreadSubIntf(n);
    setUp.push_back(Json{{"op", "subIntf"}, {"intf", intf}}.dump());
    setUp.push_back(qosBind(intf, "p"));
    rebinding.push_back(qosBind(intf, "q"));
    unbinding.push_back(qosBind(intf, nullptr));
  }
  timePhasesOnFreshSwitch(state, numberedPortChips, numberedPortsPerChip, setUp,
                          {{"rebound", rebinding}, {"unbound", unbinding}}, count);
}

/// The default control-plane map with a policed class-default, on N ports spread over the
/// chips; each edit changes that rate, and is written beside the old version on every chip. The
/// time is per edit and port.
void pdpMapEdited(State& state) {
  constexpr int edits = 10;
  const auto map = [](int rate) {
    return Json{{"op", "pdpPolicy"},
                {"name", "cp"},
                {"classes", "default"},
                {"default", {{"police", {{"rate", rate}, {"burst", 10000}}}}}}
        .dump();
  };
  const int count = static_cast<int>(state.range());
  std::vector<std::string> setUp = {map(1000)}, editing;
  for (int n = 0; n < count; ++n) {
    const std::string port = spreadPort(n, numberedPortChips, numberedPortsPerChip);
    setUp.push_back(Json{{"op", "pdpBind"}, {"intf", port}, {"policy", "cp"}}.dump());
  }
  for (int edit = 1; edit <= edits; ++edit) editing.push_back(map(1000 + 1000 * (edit % 2)));
  timePhasesOnFreshSwitch(state, numberedPortChips, numberedPortsPerChip, setUp,
                          {{"perEditAndPort", editing}}, count * edits, true);
}

void qosMapOnManyPorts(State& state) { onManyPorts(state, qosMaps); }
void aclOnManyPorts(State& state) { onManyPorts(state, acls); }

}  // namespace

BENCHMARK(qosMapsOnPorts)
    ->Arg(fewMaps)
    ->Arg(manyMaps)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(qosMapsRestarted)
    ->Arg(fewMaps)
    ->Arg(manyMaps)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(qosMapsEditedWhileDown)
    ->Arg(fewMaps)
    ->Arg(manyMaps)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(pdpMapEdited)
    ->Arg(fewPdpPorts)
    ->Arg(manyPdpPorts)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(qosMapOnManyPorts)
    ->Arg(fewPorts)
    ->Arg(manyPorts)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(qosMapsRebindingSubIntfs)
    ->Arg(fewSubIntfs)
    ->Arg(manySubIntfs)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(qosMapOnManySubIntfs)
    ->Arg(fewSubIntfs)
    ->Arg(manySubIntfs)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(aclOnManyPorts)
    ->Arg(fewPorts)
    ->Arg(manyPorts)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
