// Random changes of maps, bindings, interfaces and chips, judged by what the configuration means.
// VORNACL_QOS_SEED (the first, 1) and VORNACL_QOS_SEEDS (how many, 8) choose the runs.
//
// On d07220c the seeds 49 to 88, each in a process of its own, find nothing.

#include <random>

#include "system/QosTest.h"

namespace {

U32 fromEnvironment(const char* name, U32 otherwise) {
  const char* text = std::getenv(name);
  return text ? std::stoul(text) : otherwise;
}

// The class keeps a model beside the switch: editMap() and rebind() update treatments_ and bound_
// along with the request they send, and expectAsConfigured() compares the model with the chips.
// VLAN, port channel, routing and sharing changes leave the model alone.
class QosRandomTest : public QosTest, public testing::WithParamInterface<U32> {
 protected:
  static constexpr U32 maps = 3;
  static constexpr const char* packets[] = {web4, dns4, web6, dns6};
  static constexpr const char* intfs[] = {
      "Ethernet1",   "Ethernet2",    "Ethernet9",     "Ethernet10", "Ethernet3.1",
      "Ethernet3.2", "Ethernet11.1", "Port-Channel1", "Vlan10",     "Vlan20"};

  /// What a map does to one of the packets.
  struct Treatment {
    int dscp = unmarked;
    U32 rate = 0;
  };

  U32 below(size_t bound) { return random_() % bound; }

  void editMap(U32 map) {
    std::vector<Json> classes;
    for (U32 n = 0; n < std::size(packets); ++n) {
      // The old treatment is cleared before the draw, so a packet whose class is left out is
      // expected unmarked.
      Treatment& treatment = treatments_[map][n] = {};
      if (below(2)) continue;
      treatment = {static_cast<int>(below(64)), below(3) * 1000};
      // The index names the class: below 2 is IPv4 and odd is dns, so n = 3 gives ipv6 and dns, as
      // in packets.
      classes.push_back(
          marking(n < 2 ? "ipv4" : "ipv6", n % 2 ? "dns" : "web", treatment.dscp, treatment.rate));
    }
    change(policyRequest(std::to_string(map), classes));
  }

  void rebind() {
    const char* intf = intfs[below(std::size(intfs))];
    // Draws 0 to 3. Map 0 unbinds, and treatments_[0] keeps its defaults because editMap() gets 1
    // to 3.
    const U32 map = bound_[intf] = below(maps + 1);
    change(applyRequest(intf, map ? std::to_string(map) : ""));
  }

  /// One of the two ports, or both.
  Json someOf(const char* first, const char* second) {
    const U32 choice = below(3);
    return choice == 2 ? Json{first, second} : Json::array({choice ? first : second});
  }

  void changeSomething() {
    // Of ten draws, two edit a map, four change the topology or options, and 6 to 9 rebind an
    // interface.
    switch (below(10)) {
      case 0:
      case 1:
        return editMap(1 + below(maps));
      case 2:
        return change({{"op", "vlan"},
                       {"id", 10 + 10 * below(2)},
                       {"members", someOf("Ethernet4", "Ethernet12")}});
      case 3:
        return change({{"op", "portChannel"},
                       {"intf", "Port-Channel1"},
                       {"members", someOf("Ethernet5", "Ethernet13")}});
      case 4:
        return change({{"op", "routedPort"},
                       {"intf", below(2) ? "Ethernet1" : "Port-Channel1"},
                       {"routed", below(2) == 0}});
      case 5:
        return change({{"op", "qosOptions"}, {"routedPortSharing", below(2) == 0}});
      default:
        return rebind();
    }
  }

  /// Changes overlap: the switch gets only a few steps before the next one.
  void change(const Json& request) {
    submit(request);
    for (U32 steps = below(6); steps > 0; --steps) step();
  }

  void expectAsConfigured() {
    for (const char* intf : intfs) {
      for (U32 n = 0; n < std::size(packets); ++n) {
        const Treatment& expected = treatments_[bound_[intf]][n];
        EXPECT_EQ(dscp(intf, packets[n]), expected.dscp) << intf << packets[n];
        EXPECT_NEAR(rate(intf, packets[n]), expected.rate, 40) << intf << packets[n];
      }
    }
    // Ethernet2 and Ethernet9 are in no VLAN, port channel or routing change, so their own binding
    // alone decides whether they run the QoS program.
    EXPECT_EQ(runsQos(2), bound_["Ethernet2"] != 0);
    EXPECT_EQ(runsQos(1, 1), bound_["Ethernet9"] != 0);
    verify();
  }

  std::mt19937 random_{GetParam()};
  /// Map 0 stands for none.
  Treatment treatments_[maps + 1][std::size(packets)];
  std::map<std::string, U32> bound_;
};

TEST_P(QosRandomTest, TheChipsDoWhatIsConfigured) {
  start({"jericho", "arad"});
  // Odd seeds run on the qos profile.
  if (GetParam() % 2) must(R"({"op":"tcamProfile","name":"qos"})");
  for (const char* intf : {"Ethernet3.1", "Ethernet3.2", "Ethernet11.1"}) {
    must({{"op", "subIntf"}, {"intf", intf}});
  }
  must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet5"]})");
  vlan(10, {"Ethernet4"});
  vlan(20, {"Ethernet12"});
  for (U32 map = 1; map <= maps; ++map) editMap(map);

  for (U32 round = 0; round < 25 && !HasFailure(); ++round) {
    SCOPED_TRACE(round);
    // 0 kills the agent before the changes and restarts it after them; 1 takes the second chip
    // away; 2 begins a restart that the changes run into; 3 restarts without settling first; 4 and
    // 5 disturb nothing.
    const U32 upset = below(6);
    if (upset == 0) killAgent();
    if (upset == 1) change(Json::parse(R"({"op":"chip","index":1,"present":false})"));
    if (upset == 2) beginRestart();
    for (U32 n = 0; n < 4; ++n) changeSomething();
    if (upset == 0 || upset == 3) restart();
    settle();
    // The chip comes back after the switch has settled without it, so it has to catch up with
    // changes it missed, and before the check, which probes ports on it.
    if (upset == 1) must(R"({"op":"chip","index":1,"present":true})");
    expectAsConfigured();
  }

  for (const char* intf : intfs) apply(intf, "");
  for (U16 fap : {0, 1}) {
    SCOPED_TRACE(fap);
    expectClean(fap);
  }
}

// The end of Range is exclusive: with the defaults the seeds are 1 to 8.
INSTANTIATE_TEST_SUITE_P(Seeds, QosRandomTest,
                         testing::Range(fromEnvironment("VORNACL_QOS_SEED", 1),
                                        fromEnvironment("VORNACL_QOS_SEED", 1) +
                                            fromEnvironment("VORNACL_QOS_SEEDS", 8)));

}  // namespace
