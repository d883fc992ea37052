// How the cost of a next hop's or a next-hop group's change grows with the classes of the PBR
// policy that names it, and that of a shared tool group, policer or ACL with the classes that share
// it. docs/performance.md has the figures.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "BenchSwitch.h"

namespace {

using namespace Bench;

constexpr int fewClasses = 300;
constexpr int manyClasses = 1200;
/// For the rows that the issue measured at a quarter of those.
constexpr int fewerClasses = 100;
constexpr int moreClasses = 400;
/// The changes of the one next hop among the others.
constexpr int changesOfOne = 20;

/// The FECs of the first resolution and of the second.
constexpr int firstFec = 100;
constexpr int secondFec = 5000;

/// The n-th next hop, from 0: 198.18.0.1 and on, 250 to a /24.
std::string address(int n) {
  return "198.18." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
}

/// The n-th class's ACL: one rule on a /24 of its own.
std::string aclOf(const std::string& name, int n, int edition = 0) {
  const std::string dst = std::to_string(10 + edition) + "." + std::to_string(n / 256 % 256) + "." +
                          std::to_string(n % 256) + ".0/24";
  return Json{{"op", "acl"},
              {"type", "ipv4"},
              {"name", name},
              {"rules", {{{"action", "permit"}, {"proto", 6}, {"dst", dst}}}}}
      .dump();
}

/// What the classes of the policy steer to.
enum class Target { nexthop, group };

std::string resolution(Target target, int n, const Json& fec) {
  return target == Target::nexthop
             ? Json{{"op", "nexthop"}, {"address", address(n)}, {"fec", fec}}.dump()
             : Json{{"op", "nexthopGroup"}, {"name", numbered("g", n)}, {"fec", fec}}.dump();
}

/// One PBR policy of N classes on Ethernet1, or on none, the n-th class matching an ACL of its own
/// and steering to a next hop or group of its own, each resolved.
std::vector<std::string> policyOfClasses(int count, Target target, bool bound) {
  std::vector<std::string> setUp{R"({"op":"routedPort","intf":"Ethernet1","routed":true})"};
  Json classes = Json::array();
  for (int n = 0; n < count; ++n) {
    const std::string acl = numbered("a", n), cls = numbered("c", n);
    setUp.push_back(resolution(target, n, firstFec + n));
    setUp.push_back(aclOf(acl, n));
    setUp.push_back(
        Json{{"op", "pbrClass"}, {"name", cls}, {"match", {{{"type", "ipv4"}, {"acl", acl}}}}}
            .dump());
    classes.push_back(target == Target::nexthop
                          ? Json{{"class", cls}, {"nexthop", address(n)}}
                          : Json{{"class", cls}, {"nexthopGroup", numbered("g", n)}});
  }
  setUp.push_back(Json{{"op", "pbrPolicy"}, {"name", "p"}, {"classes", classes}}.dump());
  if (bound) setUp.push_back(R"({"op":"pbrBind","intf":"Ethernet1","policy":"p"})");
  return setUp;
}

/// Each next hop or group of the policy resolved to another FEC, or left unresolved, one after
/// another. The time is per change.
void timeEachChanged(State& state, Target target, bool bound, bool unresolved) {
  const int count = static_cast<int>(state.range());
  std::vector<std::string> changes;
  for (int n = 0; n < count; ++n) {
    changes.push_back(resolution(target, n, unresolved ? Json() : Json(secondFec + n)));
  }
  timePhasesOnFreshSwitch(state, 1, portsPerChip, policyOfClasses(count, target, bound),
                          {{"perChange", changes}}, count);
}

void nexthopsResolvedAgain(State& state) { timeEachChanged(state, Target::nexthop, true, false); }
void nexthopsUnresolved(State& state) { timeEachChanged(state, Target::nexthop, true, true); }
void nexthopsResolvedAgainUnbound(State& state) {
  timeEachChanged(state, Target::nexthop, false, false);
}
void nexthopGroupsResolvedAgain(State& state) {
  timeEachChanged(state, Target::group, true, false);
}

/// The next hop of the middle class of the bound policy resolved again 20 times, the others left
/// as they are. The time is per change.
void oneNexthopChanged(State& state) {
  const int count = static_cast<int>(state.range());
  std::vector<std::string> changes;
  for (int change = 1; change <= changesOfOne; ++change) {
    changes.push_back(resolution(Target::nexthop, count / 2, secondFec + change));
  }
  timePhasesOnFreshSwitch(state, 1, portsPerChip, policyOfClasses(count, Target::nexthop, true),
                          {{"perChange", changes}}, changesOfOne);
}

/// One bound PBR policy of N classes, the n-th class's ACL matching on a next-hop group of its own:
/// each group resolved again, per change.
void matchedGroupsResolvedAgain(State& state) {
  const int count = static_cast<int>(state.range());
  std::vector<std::string> setUp{R"({"op":"routedPort","intf":"Ethernet1","routed":true})"},
      changes;
  Json classes = Json::array();
  for (int n = 0; n < count; ++n) {
    const std::string acl = numbered("a", n), cls = numbered("c", n), group = numbered("m", n);
    setUp.push_back(resolution(Target::nexthop, n, firstFec + n));
    setUp.push_back(Json{{"op", "nexthopGroup"}, {"name", group}, {"fec", firstFec + n}}.dump());
    setUp.push_back(Json{{"op", "acl"},
                         {"type", "ipv4"},
                         {"name", acl},
                         {"rules", {{{"action", "permit"}, {"nexthopGroup", group}}}}}
                        .dump());
    setUp.push_back(
        Json{{"op", "pbrClass"}, {"name", cls}, {"match", {{{"type", "ipv4"}, {"acl", acl}}}}}
            .dump());
    classes.push_back({{"class", cls}, {"nexthop", address(n)}});
    changes.push_back(Json{{"op", "nexthopGroup"}, {"name", group}, {"fec", secondFec + n}}.dump());
  }
  setUp.push_back(Json{{"op", "pbrPolicy"}, {"name", "p"}, {"classes", classes}}.dump());
  setUp.push_back(R"({"op":"pbrBind","intf":"Ethernet1","policy":"p"})");
  timePhasesOnFreshSwitch(state, 1, portsPerChip, setUp, {{"perChange", changes}}, count);
}

/// One tap aggregation policy of N classes on Ethernet1, the n-th class matching an ACL of its own
/// and sending to a tool group of its own; then each group given other tool ports, per group.
void toolGroupsEdited(State& state) {
  const int count = static_cast<int>(state.range());
  std::vector<std::string> setUp, changes;
  Json classes = Json::array();
  for (int n = 0; n < count; ++n) {
    const std::string acl = numbered("a", n), cls = numbered("c", n), group = numbered("g", n);
    setUp.push_back(
        Json{{"op", "toolGroup"}, {"name", group}, {"multicastId", firstFec + n}}.dump());
    setUp.push_back(aclOf(acl, n));
    setUp.push_back(
        Json{{"op", "tapAggClass"}, {"name", cls}, {"match", {{{"type", "ipv4"}, {"acl", acl}}}}}
            .dump());
    classes.push_back({{"class", cls}, {"toolGroup", group}});
    changes.push_back(
        Json{{"op", "toolGroup"}, {"name", group}, {"multicastId", secondFec + n}}.dump());
  }
  setUp.push_back(Json{{"op", "tapAggPolicy"}, {"name", "p"}, {"classes", classes}}.dump());
  setUp.push_back(R"({"op":"tapAggBind","intf":"Ethernet1","policy":"p"})");
  timePhasesOnFreshSwitch(state, 1, portsPerChip, setUp, {{"perChange", changes}}, count);
}

/// One tap aggregation policy of N classes on Ethernet1, each matching an ACL of its own and all
/// sending to one tool group: the group given other tool ports ten times, per class and edit.
void sharedToolGroupEdited(State& state) {
  constexpr int edits = 10;
  const int count = static_cast<int>(state.range());
  std::vector<std::string> setUp{R"({"op":"toolGroup","name":"g","multicastId":100})"}, changes;
  Json classes = Json::array();
  for (int n = 0; n < count; ++n) {
    const std::string acl = numbered("a", n), cls = numbered("c", n);
    setUp.push_back(aclOf(acl, n));
    setUp.push_back(
        Json{{"op", "tapAggClass"}, {"name", cls}, {"match", {{{"type", "ipv4"}, {"acl", acl}}}}}
            .dump());
    classes.push_back({{"class", cls}, {"toolGroup", "g"}});
  }
  setUp.push_back(Json{{"op", "tapAggPolicy"}, {"name", "p"}, {"classes", classes}}.dump());
  setUp.push_back(R"({"op":"tapAggBind","intf":"Ethernet1","policy":"p"})");
  for (int edit = 1; edit <= edits; ++edit) {
    changes.push_back(
        Json{{"op", "toolGroup"}, {"name", "g"}, {"multicastId", edit % 2 ? secondFec : firstFec}}
            .dump());
  }
  timePhasesOnFreshSwitch(state, 1, portsPerChip, setUp, {{"perClass", changes}}, count * edits);
}

/// One QoS map of N classes on Ethernet1, all matching one ACL: the ACL edited ten times, per
/// class and edit.
void qosSharedAcl(State& state) {
  constexpr int edits = 10;
  const int count = static_cast<int>(state.range());
  Json classes = Json::array();
  for (int n = 0; n < count; ++n) {
    classes.push_back(
        {{"name", numbered("c", n)}, {"type", "ipv4"}, {"acl", "shared"}, {"dscp", 10}});
  }
  const std::vector<std::string> setUp{
      aclOf("shared", 0), Json{{"op", "qosPolicy"}, {"name", "p"}, {"classes", classes}}.dump(),
      R"({"op":"qosBind","intf":"Ethernet1","policy":"p"})"};
  std::vector<std::string> changes;
  for (int edit = 1; edit <= edits; ++edit) changes.push_back(aclOf("shared", 0, edit % 2));
  timePhasesOnFreshSwitch(state, 1, portsPerChip, setUp, {{"perClass", changes}}, count * edits);
}

/// One bound PBR policy of N classes, each matching an ACL of its own: each ACL edited in turn,
/// per edit.
void pbrClassAclsEdited(State& state) {
  const int count = static_cast<int>(state.range());
  std::vector<std::string> changes;
  for (int n = 0; n < count; ++n) changes.push_back(aclOf(numbered("a", n), n, 1));
  timePhasesOnFreshSwitch(state, 1, portsPerChip, policyOfClasses(count, Target::nexthop, true),
                          {{"perEdit", changes}}, count);
}

}  // namespace

#define NEXTHOP_BENCHMARK(name, few, many) \
  BENCHMARK(name)->Arg(few)->Arg(many)->Iterations(1)->Unit(benchmark::kMillisecond)

NEXTHOP_BENCHMARK(nexthopsResolvedAgain, fewClasses, manyClasses);
NEXTHOP_BENCHMARK(nexthopsUnresolved, fewClasses, manyClasses);
NEXTHOP_BENCHMARK(nexthopsResolvedAgainUnbound, fewerClasses, moreClasses);
NEXTHOP_BENCHMARK(nexthopGroupsResolvedAgain, fewerClasses, moreClasses);
NEXTHOP_BENCHMARK(oneNexthopChanged, fewClasses, manyClasses);
NEXTHOP_BENCHMARK(matchedGroupsResolvedAgain, fewerClasses, moreClasses);
NEXTHOP_BENCHMARK(toolGroupsEdited, fewClasses, manyClasses);
NEXTHOP_BENCHMARK(sharedToolGroupEdited, fewClasses, manyClasses);
NEXTHOP_BENCHMARK(qosSharedAcl, fewClasses, manyClasses);
NEXTHOP_BENCHMARK(pbrClassAclsEdited, fewClasses, manyClasses);
