// How the cost of a policy's change grows with the policies and classes that the switch already
// holds. docs/performance.md has the figures.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "BenchSwitch.h"

namespace {

using namespace Bench;

/// The requests of one feature's policies: the n-th policy has a class of its own, which matches an
/// ACL of its own of one rule.
struct PolicyFeature {
  /// What the policies' actions name, made first.
  std::vector<std::string> setUp;
  /// The class-map op, or null where the policy holds its classes itself.
  const char* classOp;
  const char* policyOp;
  const char* bindOp;
  /// A class of the policy, without its match where the class-map op has it.
  Json (*policyClass)(const std::string& className, const std::string& aclName);
};

const PolicyFeature tapAgg{{R"({"op":"toolGroup","name":"g","multicastId":100})"},
                           "tapAggClass",
                           "tapAggPolicy",
                           "tapAggBind",
                           [](const std::string& className, const std::string&) {
                             return Json{{"class", className}, {"toolGroup", "g"}};
                           }};

const PolicyFeature pbr{{R"({"op":"nexthop","address":"192.0.2.1","fec":100})",
                         R"({"op":"routedPort","intf":"Ethernet1","routed":true})"},
                        "pbrClass",
                        "pbrPolicy",
                        "pbrBind",
                        [](const std::string& className, const std::string&) {
                          return Json{{"class", className}, {"nexthop", "192.0.2.1"}};
                        }};

const PolicyFeature qos{
    {},
    nullptr,
    "qosPolicy",
    "qosBind",
    [](const std::string& className, const std::string& aclName) {
      return Json{{"name", className}, {"type", "ipv4"}, {"acl", aclName}, {"dscp", 10}};
    }};

/// The sizes that the benchmarks compare: policies, or the classes of one policy.
constexpr int fewPolicies = 300;
constexpr int manyPolicies = 1200;

/// The n-th ACL's rule matches 10.x.y.0/24, y the low byte of n and x its next bits: 16 × 256 ACLs
/// each on a /24 of its own, and each edition of them on 16 other values of x.
constexpr int secondBytesPerEdition = 16;
constexpr int thirdBytes = 256;

/// One rule on its own /24; `edition` moves it to another.
std::string oneRuleAcl(const std::string& name, int n, int edition = 0) {
  const int secondByte = edition * secondBytesPerEdition + n / thirdBytes % secondBytesPerEdition;
  const std::string dst =
      "10." + std::to_string(secondByte) + "." + std::to_string(n % thirdBytes) + ".0/24";
  return Json{{"op", "acl"},
              {"type", "ipv4"},
              {"name", name},
              {"rules", {{{"action", "permit"}, {"proto", 6}, {"dst", dst}}}}}
      .dump();
}

std::string classRequest(const PolicyFeature& feature, const std::string& name,
                         const Json& aclName) {
  const Json match =
      aclName.is_null() ? Json() : Json::array({{{"type", "ipv4"}, {"acl", aclName}}});
  return Json{{"op", feature.classOp}, {"name", name}, {"match", match}}.dump();
}

std::string policyRequest(const PolicyFeature& feature, const std::string& name,
                          const Json& classes) {
  return Json{{"op", feature.policyOp}, {"name", name}, {"classes", classes}}.dump();
}

/// N policies made one after another, each with its class and ACL; then each policy's ACL edited
/// in turn while all exist; then all deleted one by one, policy, class and ACL. Each phase's
/// seconds per policy are a counter.
void policies(State& state, const PolicyFeature& feature) {
  const int count = static_cast<int>(state.range());
  std::vector<std::string> making, editing, deleting;
  for (int n = 1; n <= count; ++n) {
    const std::string acl = numbered("a", n), cls = numbered("c", n), policy = numbered("p", n);
    making.push_back(oneRuleAcl(acl, n));
    if (feature.classOp) making.push_back(classRequest(feature, cls, acl));
    making.push_back(policyRequest(feature, policy, Json::array({feature.policyClass(cls, acl)})));
    editing.push_back(oneRuleAcl(acl, n, 1));
    deleting.push_back(policyRequest(feature, policy, nullptr));
    if (feature.classOp) deleting.push_back(classRequest(feature, cls, nullptr));
    deleting.push_back(
        Json{{"op", "acl"}, {"type", "ipv4"}, {"name", acl}, {"rules", nullptr}}.dump());
  }
  timePhasesOnFreshSwitch(state, 1, portsPerChip, feature.setUp,
                          {{"made", making}, {"edited", editing}, {"deleted", deleting}}, count);
}

void tapAggPolicies(State& state) { policies(state, tapAgg); }
void pbrPolicies(State& state) { policies(state, pbr); }
void qosPolicies(State& state) { policies(state, qos); }

/// One policy of K classes that all match one ACL, bound to a port: the ACL edited, per class.
void sharedAcl(State& state, const PolicyFeature& feature) {
  constexpr int edits = 10;
  const int count = static_cast<int>(state.range());
  BenchSwitch sw;
  for (const std::string& request : feature.setUp) sw.must(request);
  sw.must(oneRuleAcl("shared", 0));
  Json classes = Json::array();
  for (int n = 1; n <= count; ++n) {
    const std::string cls = numbered("c", n);
    sw.must(classRequest(feature, cls, "shared"));
    classes.push_back(feature.policyClass(cls, "shared"));
  }
  sw.must(policyRequest(feature, "p", classes));
  sw.must(Json{{"op", feature.bindOp}, {"intf", "Ethernet1"}, {"policy", "p"}}.dump());
  std::vector<std::string> editing;
  for (int edit = 1; edit <= edits; ++edit) editing.push_back(oneRuleAcl("shared", 0, edit % 2));
  double edited = 0;
  for (auto _ : state) edited += secondsPer(sw, editing, edits * count);
  state.counters["perClass"] = edited / static_cast<double>(state.iterations());
}

void tapAggSharedAcl(State& state) { sharedAcl(state, tapAgg); }
void pbrSharedAcl(State& state) { sharedAcl(state, pbr); }

}  // namespace

#define POLICY_BENCHMARK(name) \
  BENCHMARK(name)->Arg(fewPolicies)->Arg(manyPolicies)->Iterations(1)->Unit(benchmark::kMillisecond)

POLICY_BENCHMARK(tapAggPolicies);
POLICY_BENCHMARK(pbrPolicies);
POLICY_BENCHMARK(qosPolicies);
POLICY_BENCHMARK(tapAggSharedAcl);
POLICY_BENCHMARK(pbrSharedAcl);
