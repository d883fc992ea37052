// A policy that has failed for want of a number on its chip gets another try when another policy
// gives up its last binding there, as a fresh start of what is left would place it.

#include <gmock/gmock.h>

#include "system/FreshSwitch.h"
#include "system/NumberedPolicies.h"

namespace {

using testing::HasSubstr;

struct Feature {
  const char* name;
  const char* op;
  const char* bindOp;
  /// Policies per chip.
  int room;
  /// What a lookup reports when the policy acts.
  const char* outcome;
  const char* refusal;
};

/// The chip's ports: one for each policy that fills its numbers, and for each waiter.
constexpr U32 chipPorts = 40;
/// What a lookup reports of a policy that does not act on it.
constexpr int noOutcome = -1;

const Feature features[] = {
    {"Pbr", "pbr", "pbrBind", 31, "nexthop", "Policy Id allocation failed for policy "},
    {"TapAgg", "tapAgg", "tapAggBind", 29, "multicastId",
     "has no IPv4 tap-aggregation number left"},
};

class PolicyRetryTest;

/// What happens once the chip is full and the first waiters have failed.
struct Step {
  const char* name;
  void (*make)(PolicyRetryTest& test);
  /// The policies beyond the chip's room R that are refused at first: they wait on ports of their
  /// own.
  int waiters = 1;
  /// The first waiter that the step has o(R + taker) take a number.
  int taker = 1;
  /// Whether o01 is bound to a port-channel of Ethernet1 alone, not to the port.
  bool onPortChannel = false;
  /// Whether the waiters fail from the last to the first.
  bool lastWaiterFirst = false;
  /// Whether a plain restart follows, after which nothing may change.
  bool restartAfter = false;
};

class PolicyRetryTest : public NumberedPolicyTest,
                        public testing::WithParamInterface<std::tuple<Feature, Step>> {
 public:
  const Feature& feature() const { return std::get<0>(GetParam()); }
  bool pbr() const { return std::string(feature().name) == "Pbr"; }
  int room() const { return feature().room; }

  void define(int n) { definePolicy(feature().op, n); }
  Json bindRequest(const std::string& intf, const Json& policy) const {
    return {{"op", feature().bindOp}, {"intf", intf}, {"policy", policy}};
  }
  void bindPolicy(const std::string& intf, int n) {
    if (pbr()) must({{"op", "routedPort"}, {"intf", intf}, {"routed", true}});
    must(bindRequest(intf, name(n)));
  }
  void unbindPort(int n) { must(bindRequest(port(n), nullptr)); }
  /// Deletes policy n, and with it its binding to Ethernet n.
  void deletePolicy(int n) {
    must({{"op", std::string(feature().op) + "Policy"}, {"name", name(n)}, {"classes", nullptr}});
  }

  Json rowOf(int n) {
    const Json all = status();
    for (const Json& row : all[pbr() ? "pbr" : "tapAgg"]) {
      if (row["policy"] == name(n)) return row;
    }
    return Json::object();
  }
  int outcome(int n) {
    const Json request = {{"op", "lookup"}, {"in", port(n)}, {"packets", Json::array({packet(n)})}};
    return must(request)["results"][0].value(feature().outcome, noOutcome);
  }

  /// o01..oR on Ethernet1..R fill the chip's numbers; each waiter o(R+k) is bound to Ethernet(R+k),
  /// and fails.
  void fill(const Step& step) {
    boot({"jericho"}, chipPorts);
    for (int n = 1; n <= room() + step.waiters; ++n) define(n);
    if (step.onPortChannel) {
      must({{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", {port(1)}}});
    }
    bindPolicy(step.onPortChannel ? "Port-Channel1" : port(1), 1);
    for (int n = 2; n <= room(); ++n) bindPolicy(port(n), n);
    for (int k = 1; k <= step.waiters; ++k) {
      const int n = room() + (step.lastWaiterFirst ? step.waiters + 1 - k : k);
      if (pbr()) must({{"op", "routedPort"}, {"intf", port(n)}, {"routed", true}});
      submit(bindRequest(port(n), name(n)));
      settle();
      const Json row = rowOf(n);
      ASSERT_EQ(row.value("state", ""), "failed") << row;
      EXPECT_THAT(row.value("error", ""), HasSubstr(feature().refusal));
      ASSERT_EQ(outcome(n), noOutcome);
    }
  }
};

const Step steps[] = {
    {"LastBindingRemoved", [](PolicyRetryTest& test) { test.unbindPort(1); }},
    {"PolicyDeleted", [](PolicyRetryTest& test) { test.deletePolicy(1); }},
    // The first of two waiters by name takes the one number, and the second the next.
    {"TwoWaitersOneNumber", [](PolicyRetryTest& test) { test.unbindPort(2); }, 2},
    {"TwoWaitersOneNumberLastFailedFirst", [](PolicyRetryTest& test) { test.unbindPort(2); }, 2, 1,
     false, true},
    {"TwoWaitersTwoNumbers",
     [](PolicyRetryTest& test) {
       test.unbindPort(2);
       test.deletePolicy(3);
     },
     2},
    // A waiter that goes leaves nothing behind to be retried.
    {"AWaiterDeletedFirst",
     [](PolicyRetryTest& test) {
       test.deletePolicy(test.room() + 1);
       test.unbindPort(1);
     },
     2, 2},
    // The waiter fails again as the warm start builds the policies, and waits as before.
    {"AfterAWarmStart",
     [](PolicyRetryTest& test) {
       test.restart();
       test.unbindPort(1);
     },
     2, 1, false, false, true},
    // A policy whose port-channel loses its last member gives up its number too.
    {"PortChannelEmptied",
     [](PolicyRetryTest& test) {
       test.must({{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", Json::array()}});
     },
     1, 1, true},
};

// No request but the step's own follows it: the waiters' new tries come with the last binding's
// removal, and each ends as a fresh start of what is left.
TEST_P(PolicyRetryTest, TheLastBindingOfAPolicyGivesTheWaitersTheirTry) {
  const Step& step = std::get<1>(GetParam());
  History history(*this);
  fill(step);
  if (HasFatalFailure()) return;
  step.make(*this);
  const int taker = room() + step.taker;
  EXPECT_EQ(outcome(taker), firstOutcome + taker);
  verify();

  std::vector<Probe> probes;
  for (int n : {1, 2, 3, room(), room() + 1, room() + 2}) {
    probes.push_back({.in = port(n), .packet = packet(n)});
  }
  const std::string name = Mox::concat("policy-retry-", feature().name, "-", step.name);
  expectSameAsAfresh(*this, history, probes, name);
  if (!step.restartAfter) return;
  const auto before = statesOf(status());
  restart();
  EXPECT_EQ(statesOf(status()), before);
  expectSameAsAfresh(*this, history, probes, name + "-restarted");
}

INSTANTIATE_TEST_SUITE_P(, PolicyRetryTest,
                         testing::Combine(testing::ValuesIn(features), testing::ValuesIn(steps)),
                         [](const auto& info) {
                           return Mox::concat(std::get<0>(info.param).name,
                                              std::get<1>(info.param).name);
                         });

}  // namespace
