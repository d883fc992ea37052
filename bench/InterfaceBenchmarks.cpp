// How the cost of tearing down sub-interfaces, SVIs and their bindings, and of a chip that leaves
// and comes back under them, grows with how many the switch holds. docs/performance.md has the
// figures.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "BenchSwitch.h"

namespace {

using namespace Bench;

using RequestOf = std::function<std::string(int)>;

std::string bindOfSubInterface(int id) { return bindRequest(portChannelSubIntf(id)); }

std::string deleteSubInterface(int id) {
  return Json{{"op", "subIntf"}, {"intf", portChannelSubIntf(id)}, {"present", false}}.dump();
}

/// Sub-interfaces 1 to `count` of the port-channel, each made and then bound by `bind`.
void addSubInterfaces(std::vector<std::string>& setUp, int count, const RequestOf& bind) {
  for (int id = 1; id <= count; ++id) {
    setUp.push_back(Json{{"op", "subIntf"}, {"intf", portChannelSubIntf(id)}}.dump());
    setUp.push_back(bind(id));
  }
}

/// After `setUp`, sub-interfaces made and bound by `bind`; then `teardown` of each, one by one.
void timeSubInterfaceTeardown(State& state, std::vector<std::string> setUp, const RequestOf& bind,
                              const RequestOf& teardown) {
  std::vector<std::string> requests;
  addSubInterfaces(setUp, static_cast<int>(state.range()), bind);
  for (int id = 1; id <= state.range(); ++id) requests.push_back(teardown(id));
  timeOnFreshSwitch(state, spannedChips, setUp, requests);
  reportTimePer(state, "perSubInterface");
}

std::string bindOfSvi(int id) { return bindRequest(svi(id)); }
std::string sharedBindOfSvi(int id) { return sharedEgressBind(svi(id)); }
std::string deleteVlan(int id) {
  return Json{{"op", "vlan"}, {"id", id}, {"members", nullptr}}.dump();
}

/// After `setUp`, VLANs across two chips, each bound by `bind`; then `teardown` of each, one by
/// one.
void timeSviTeardown(State& state, std::vector<std::string> setUp, const RequestOf& bind,
                     const RequestOf& teardown) {
  std::vector<std::string> requests;
  for (int id = 1; id <= state.range(); ++id) {
    setUp.push_back(vlanRequest(id, spannedChips));
    setUp.push_back(bind(id));
    requests.push_back(teardown(id));
  }
  timeOnFreshSwitch(state, spannedChips, setUp, requests);
  reportTimePer(state, "perVlan");
}

/// Sub-interfaces of a port-channel across two chips, each made and bound to one 20-rule ACL as
/// `subInterfaces` does, then deleted one by one.
void subInterfacesDeleted(State& state) {
  timeSubInterfaceTeardown(state, portChannelOfTwoChips(), bindOfSubInterface, deleteSubInterface);
}

/// The same sub-interfaces, unbound one by one.
void subInterfacesUnbound(State& state) {
  timeSubInterfaceTeardown(state, portChannelOfTwoChips(), bindOfSubInterface,
                           [](int id) { return unbindRequest(portChannelSubIntf(id)); });
}

void sharedSvisUnbound(State& state) {
  timeSviTeardown(state, {sharingOn, sharedIpv6Acl}, sharedBindOfSvi,
                  [](int id) { return sharedEgressBind(svi(id), nullptr); });
}

void sharedVlansDeleted(State& state) {
  timeSviTeardown(state, {sharingOn, sharedIpv6Acl}, sharedBindOfSvi, deleteVlan);
}

/// The same sub-interfaces, each bound to an egress IPv6 ACL that all of them share, then deleted
/// one by one.
void sharedSubInterfacesDeleted(State& state) {
  std::vector<std::string> setUp = portChannelOfTwoChips();
  setUp.insert(setUp.begin(), sharingOn);
  setUp.push_back(sharedIpv6Acl);
  timeSubInterfaceTeardown(
      state, setUp, [](int id) { return sharedEgressBind(portChannelSubIntf(id)); },
      deleteSubInterface);
}

/// Routed ports, each bound to the ACL of `subInterfacesDeleted`'s sub-interfaces, switched again
/// one by one beside that many sub-interfaces. The time is per port; what is to stay flat is how it
/// grows with the sub-interfaces that stand.
void routedPortsUnrouted(State& state) {
  std::vector<std::string> setUp = portChannelOfTwoChips(), requests;
  addSubInterfaces(setUp, static_cast<int>(state.range()), bindOfSubInterface);
  int ports = 0;
  for (int port = 1; port <= spannedChips * portsPerChip; ++port) {
    if (port == 1 || port == portsPerChip + 1) continue;  // In the port-channel.
    const std::string intf = "Ethernet" + std::to_string(port);
    setUp.push_back(Json{{"op", "routedPort"}, {"intf", intf}, {"routed", true}}.dump());
    setUp.push_back(bindRequest(intf));
    requests.push_back(Json{{"op", "routedPort"}, {"intf", intf}, {"routed", false}}.dump());
    ++ports;
  }
  timeOnFreshSwitch(state, spannedChips, setUp, requests);
  state.counters["perPort"] = Counter(ports, Counter::kIsIterationInvariantRate | Counter::kInvert);
}

void svisUnbound(State& state) {
  timeSviTeardown(state, {aclRequest(sviRules)}, bindOfSvi,
                  [](int id) { return unbindRequest(svi(id)); });
}

void vlansDeleted(State& state) {
  timeSviTeardown(state, {aclRequest(sviRules)}, bindOfSvi, deleteVlan);
}

/// Each VLAN loses its member on the second chip, so its SVI's ACL leaves that chip.
void vlanMembersRemoved(State& state) {
  timeSviTeardown(state, {aclRequest(sviRules)}, bindOfSvi,
                  [](int id) { return vlanRequest(id, 1); });
}

/// The sizes of the chip benchmarks: VLAN interfaces or sub-interfaces on the chip that leaves.
constexpr int fewOnAChip = 800;
constexpr int manyOnAChip = 3200;

std::string chipPresence(bool present) {
  return Json{{"op", "chip"}, {"index", 1}, {"present", present}}.dump();
}

/// The time that the second chip takes to leave, or to come back. Functions of their own, so that
/// a profiler can be told to count only these (`valgrind --tool=callgrind
/// --toggle-collect='*chipLeaves*' --toggle-collect='*chipComesBack*'`).
[[gnu::noinline]] double chipLeaves(BenchSwitch& sw) {
  const double begin = cpuSeconds();
  sw.must(chipPresence(false));
  return cpuSeconds() - begin;
}
[[gnu::noinline]] double chipComesBack(BenchSwitch& sw) {
  const double begin = cpuSeconds();
  sw.must(chipPresence(true));
  return cpuSeconds() - begin;
}

/// After `setUp`, the second chip leaves and comes back; each is timed on its own, per interface.
void timeChipLeavingAndComingBack(State& state, const std::vector<std::string>& setUp,
                                  const char* unit) {
  double leaving = 0, comingBack = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto sw = std::make_unique<BenchSwitch>(spannedChips);
    for (const std::string& request : setUp) sw->must(request);
    leaving += chipLeaves(*sw);
    comingBack += chipComesBack(*sw);
    sw.reset();
    state.ResumeTiming();
  }
  const double items = static_cast<double>(state.range()) * static_cast<double>(state.iterations());
  state.counters[std::string(unit) + "Leaving"] = leaving / items;
  state.counters[std::string(unit) + "ComingBack"] = comingBack / items;
}

/// VLANs across two chips, each with its SVI bound to the 3-rule IPv4 ACL in and to an egress
/// IPv6 ACL that all share; the second chip leaves and comes back.
void chipUnderSvis(State& state) {
  std::vector<std::string> setUp = {sharingOn, aclRequest(sviRules), sharedIpv6Acl};
  for (int id = 1; id <= state.range(); ++id) {
    setUp.push_back(vlanRequest(id, spannedChips));
    setUp.push_back(bindOfSvi(id));
    setUp.push_back(sharedBindOfSvi(id));
  }
  timeChipLeavingAndComingBack(state, setUp, "perVlan");
}

/// Sub-interfaces of a port-channel across two chips, each bound to the 20-rule ACL in and to the
/// shared egress IPv6 ACL; the second chip leaves and comes back.
void chipUnderSubInterfaces(State& state) {
  std::vector<std::string> setUp = portChannelOfTwoChips();
  setUp.insert(setUp.begin(), sharingOn);
  setUp.push_back(sharedIpv6Acl);
  addSubInterfaces(setUp, static_cast<int>(state.range()), bindOfSubInterface);
  for (int id = 1; id <= state.range(); ++id) {
    setUp.push_back(sharedEgressBind(portChannelSubIntf(id)));
  }
  timeChipLeavingAndComingBack(state, setUp, "perSubInterface");
}

/// The sub-interfaces of `chipUnderSubInterfaces`, each bound to a PBR policy with a drop class,
/// which closes them at a cold start, and on a chip that comes back, until the policy is in there.
std::vector<std::string> pbrSubInterfaces(int count) {
  std::vector<std::string> setUp = portChannelOfTwoChips();
  for (
      const char* request :
      {R"({"op":"nexthop","address":"192.0.2.1","fec":101})",
       R"({"op":"acl","type":"ipv4","name":"lab","rules":[{"action":"permit","dst":"10.66.0.0/16"}]})",
       R"({"op":"acl","type":"ipv4","name":"web","rules":[{"action":"permit","proto":6,"dstPort":80}]})",
       R"({"op":"pbrClass","name":"lab","match":[{"type":"ipv4","acl":"lab"}]})",
       R"({"op":"pbrClass","name":"web","match":[{"type":"ipv4","acl":"web"}]})",
       R"({"op":"pbrPolicy","name":"edge","classes":[{"class":"lab","drop":true},)"
       R"({"class":"web","nexthop":"192.0.2.1"}]})"}) {
    setUp.push_back(request);
  }
  addSubInterfaces(setUp, count, [](int id) {
    return Json{{"op", "pbrBind"}, {"intf", portChannelSubIntf(id)}, {"policy", "edge"}}.dump();
  });
  return setUp;
}

/// The second chip leaves and comes back under them.
void chipUnderPbrSubInterfaces(State& state) {
  timeChipLeavingAndComingBack(state, pbrSubInterfaces(static_cast<int>(state.range())),
                               "perSubInterface");
}

/// The agent starts cold under them, with a shadow that it is told to clear.
void coldStartUnderPbrSubInterfaces(State& state) {
  const std::vector<std::string> setUp = pbrSubInterfaces(static_cast<int>(state.range()));
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto sw = std::make_unique<BenchSwitch>(spannedChips);
    for (const std::string& request : setUp) sw->must(request);
    setenv("RESETVORNACLSHADOW", "1", 1);
    const double begin = cpuSeconds();
    sw->restart();
    seconds += cpuSeconds() - begin;
    unsetenv("RESETVORNACLSHADOW");
    sw.reset();
    state.ResumeTiming();
  }
  const double items = static_cast<double>(state.range()) * static_cast<double>(state.iterations());
  state.counters["perSubInterface"] = seconds / items;
}

#define CHIP_BENCHMARK(name) \
  BENCHMARK(name)->Arg(fewOnAChip)->Arg(manyOnAChip)->Iterations(1)->Unit(benchmark::kMillisecond)

CHIP_BENCHMARK(chipUnderSvis);
CHIP_BENCHMARK(chipUnderSubInterfaces);
CHIP_BENCHMARK(chipUnderPbrSubInterfaces);
CHIP_BENCHMARK(coldStartUnderPbrSubInterfaces);

INTERFACE_BENCHMARK(subInterfacesDeleted);
INTERFACE_BENCHMARK(subInterfacesUnbound);
INTERFACE_BENCHMARK(sharedSvisUnbound);
INTERFACE_BENCHMARK(sharedVlansDeleted);
INTERFACE_BENCHMARK(sharedSubInterfacesDeleted);
INTERFACE_BENCHMARK(svisUnbound);
INTERFACE_BENCHMARK(vlansDeleted);
INTERFACE_BENCHMARK(vlanMembersRemoved);
INTERFACE_BENCHMARK(routedPortsUnrouted);

}  // namespace
