// How the cost of a policy's change on its ports grows with the policies that the switch already
// holds elsewhere. docs/performance.md has the figures.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "BenchSwitch.h"

namespace {

using namespace Bench;

/// The port of the n-th policy, from 1, on a switch that is the same at both sizes: the policies go
/// round the chips, so that at both sizes every chip holds some.
int portOfPolicy(int n) {
  return (n - 1) % numberedPortChips * numberedPortsPerChip + (n - 1) / numberedPortChips + 1;
}
constexpr int fewPortPolicies = 300;
constexpr int manyPortPolicies = 1200;

/// The edits of each policy's ACL, back and forth between two rules.
constexpr int editsPerPolicy = 5;

/// The policies that stand beside the one that is bound and unbound.
constexpr int fewStanding = 2000;
constexpr int manyStanding = 8000;
/// The bindings and unbindings of that one policy, each timed.
constexpr int rebinds = 200;

std::string ethernet(int n) { return "Ethernet" + std::to_string(n); }

/// The n-th ACL's one rule matches a /24 of its own in 10/8; `edition` moves it to another of
/// 11/8.
std::string aclOf(int n, int edition = 0) {
  const std::string dst = std::to_string(10 + edition) + "." + std::to_string(n / 256 % 256) + "." +
                          std::to_string(n % 256) + ".0/24";
  return Json{{"op", "acl"},
              {"type", "ipv4"},
              {"name", numbered("a", n)},
              {"rules", {{{"action", "permit"}, {"proto", 6}, {"dst", dst}}}}}
      .dump();
}

/// What the policies of one feature need, and how one is made and bound.
struct PortPolicyFeature {
  std::vector<std::string> setUp;
  const char* classOp;
  const char* policyOp;
  const char* bindOp;
  /// What a class of the policy does.
  Json action;
  /// Whether a port takes a policy only once it is routed.
  bool routedPorts;
};

const PortPolicyFeature pbr{{R"({"op":"nexthop","address":"192.0.2.1","fec":100})"},
                            "pbrClass",
                            "pbrPolicy",
                            "pbrBind",
                            {{"nexthop", "192.0.2.1"}},
                            true};

const PortPolicyFeature tapAgg{{R"({"op":"toolGroup","name":"g","multicastId":100})"},
                               "tapAggClass",
                               "tapAggPolicy",
                               "tapAggBind",
                               {{"toolGroup", "g"}},
                               false};

/// The n-th policy with its class and ACL.
void addPolicy(std::vector<std::string>& requests, const PortPolicyFeature& feature, int n) {
  const std::string cls = numbered("c", n);
  requests.push_back(aclOf(n));
  requests.push_back(Json{{"op", feature.classOp},
                          {"name", cls},
                          {"match", {{{"type", "ipv4"}, {"acl", numbered("a", n)}}}}}
                         .dump());
  Json policyClass = feature.action;
  policyClass["class"] = cls;
  requests.push_back(Json{
      {"op", feature.policyOp}, {"name", numbered("p", n)}, {"classes", Json::array({policyClass})}}
                         .dump());
}

std::string bindOf(const PortPolicyFeature& feature, int port, const Json& policy) {
  return Json{{"op", feature.bindOp}, {"intf", ethernet(port)}, {"policy", policy}}.dump();
}

/// N PBR policies, each with its class and ACL of its own and bound to a routed port of its own,
/// spread over the 48 chips; then each policy's ACL edited in turn, five times over. The time is
/// per edit.
void pbrPortPoliciesEdited(State& state) {
  const int count = static_cast<int>(state.range());
  std::vector<std::string> setUp = pbr.setUp, requests;
  for (int n = 1; n <= count; ++n) {
    const int port = portOfPolicy(n);
    setUp.push_back(Json{{"op", "routedPort"}, {"intf", ethernet(port)}, {"routed", true}}.dump());
    addPolicy(setUp, pbr, n);
    setUp.push_back(bindOf(pbr, port, numbered("p", n)));
  }
  for (int edit = 1; edit <= editsPerPolicy; ++edit) {
    for (int n = 1; n <= count; ++n) requests.push_back(aclOf(n, edit % 2));
  }
  timeOnFreshSwitch(state, numberedPortChips, setUp, requests, numberedPortsPerChip);
  state.counters["perEdit"] = Counter(static_cast<double>(count * editsPerPolicy),
                                      Counter::kIsIterationInvariantRate | Counter::kInvert);
}

/// N ports, spread over the 48 chips as the policies of `pbrPortPoliciesEdited` are, all bound to
/// the policy "p1" of the feature; then each port bound to "p2" and back to "p1", one after
/// another, five times over. The time is per binding to the other policy.
void portsRebound(State& state, const PortPolicyFeature& feature) {
  const int count = static_cast<int>(state.range());
  std::vector<std::string> setUp = feature.setUp, requests;
  for (int n = 1; n <= 2; ++n) addPolicy(setUp, feature, n);
  for (int n = 1; n <= count; ++n) {
    const int port = portOfPolicy(n);
    if (feature.routedPorts) {
      setUp.push_back(
          Json{{"op", "routedPort"}, {"intf", ethernet(port)}, {"routed", true}}.dump());
    }
    setUp.push_back(bindOf(feature, port, numbered("p", 1)));
  }
  for (int round = 1; round <= editsPerPolicy; ++round) {
    for (int n = 1; n <= count; ++n) requests.push_back(bindOf(feature, portOfPolicy(n), "p2"));
    for (int n = 1; n <= count; ++n) requests.push_back(bindOf(feature, portOfPolicy(n), "p1"));
  }
  timeOnFreshSwitch(state, numberedPortChips, setUp, requests, numberedPortsPerChip);
  state.counters["perRebind"] = Counter(static_cast<double>(count * editsPerPolicy * 2),
                                        Counter::kIsIterationInvariantRate | Counter::kInvert);
}

void pbrPortsRebound(State& state) { portsRebound(state, pbr); }
void tapAggPortsRebound(State& state) { portsRebound(state, tapAgg); }

/// N policies of the feature configured, each with its class and ACL, and none bound; then one more
/// bound to Ethernet1 and unbound again, 200 times. The time is per binding and unbinding.
void boundAmongStanding(State& state, const PortPolicyFeature& feature) {
  const int count = static_cast<int>(state.range());
  BenchSwitch sw;
  for (const std::string& request : feature.setUp) sw.must(request);
  if (feature.routedPorts) sw.must(R"({"op":"routedPort","intf":"Ethernet1","routed":true})");
  std::vector<std::string> setUp;
  for (int n = 0; n <= count; ++n) addPolicy(setUp, feature, n);
  for (const std::string& request : setUp) sw.must(request);
  const std::string bind = bindOf(feature, 1, "p0"), unbind = bindOf(feature, 1, nullptr);
  double seconds = 0;
  for (auto _ : state) {
    const double begin = cpuSeconds();
    for (int time = 0; time < rebinds; ++time) {
      sw.must(bind);
      sw.must(unbind);
    }
    seconds += cpuSeconds() - begin;
  }
  state.counters["perRebind"] = seconds / rebinds / static_cast<double>(state.iterations());
}

void pbrBoundAmongStanding(State& state) { boundAmongStanding(state, pbr); }
void tapAggBoundAmongStanding(State& state) { boundAmongStanding(state, tapAgg); }

/// N policies of the feature, each with its class and ACL of its own and bound to a port of its
/// own, spread over the 48 chips as those of `pbrPortPoliciesEdited` are; then a warm restart,
/// timed on its own. The time is per policy.
void portPoliciesRestarted(State& state, const PortPolicyFeature& feature) {
  const int count = static_cast<int>(state.range());
  std::vector<std::string> setUp = feature.setUp;
  for (int n = 1; n <= count; ++n) {
    const int port = portOfPolicy(n);
    if (feature.routedPorts) {
      setUp.push_back(
          Json{{"op", "routedPort"}, {"intf", ethernet(port)}, {"routed", true}}.dump());
    }
    addPolicy(setUp, feature, n);
    setUp.push_back(bindOf(feature, port, numbered("p", n)));
  }
  state.counters["perPolicyRestart"] = restartSecondsPer(state, setUp, count);
}

void pbrPortPoliciesRestarted(State& state) { portPoliciesRestarted(state, pbr); }
void tapAggPortPoliciesRestarted(State& state) { portPoliciesRestarted(state, tapAgg); }

}  // namespace

BENCHMARK(pbrPortPoliciesEdited)
    ->Arg(fewPortPolicies)
    ->Arg(manyPortPolicies)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(pbrBoundAmongStanding)
    ->Arg(fewStanding)
    ->Arg(manyStanding)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(tapAggBoundAmongStanding)
    ->Arg(fewStanding)
    ->Arg(manyStanding)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(pbrPortsRebound)
    ->Arg(fewPortPolicies)
    ->Arg(manyPortPolicies)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(tapAggPortsRebound)
    ->Arg(fewPortPolicies)
    ->Arg(manyPortPolicies)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(pbrPortPoliciesRestarted)
    ->Arg(fewPortPolicies)
    ->Arg(manyPortPolicies)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(tapAggPortPoliciesRestarted)
    ->Arg(fewPortPolicies)
    ->Arg(manyPortPolicies)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
