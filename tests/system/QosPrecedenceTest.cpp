// A port that has a QoS map of its own is marked by it alone, though its VLAN interface has a map
// too, whichever of the two was bound first; the VLAN interface's map marks the VLAN's other ports.
// Each order is held against a fresh start, across a warm restart and two plain ones after it.

#include "system/FreshSwitch.h"
#include "system/QosTest.h"

namespace {

struct Order {
  const char* name;
  std::vector<Json> binds;
};

const Json vlanMap = QosTest::applyRequest("Vlan20", "pv");
const Json portMap = QosTest::applyRequest("Ethernet1", "pp");

const Order orders[] = {{"VlanFirst", {vlanMap, portMap}}, {"PortFirst", {portMap, vlanMap}}};

constexpr auto toA = R"({"dst":"10.2.0.1"})";
constexpr auto toB = R"({"dst":"10.4.0.1"})";
constexpr auto toA6 = R"({"dst":"2001:db8:2::1"})";
constexpr auto toB6 = R"({"dst":"2001:db8:4::1"})";
constexpr const char* packets[] = {toA, toB, toA6, toB6};

class QosPrecedenceTest : public QosTest, public testing::WithParamInterface<Order> {
 protected:
  /// What the VLAN's two ports give the packets, in the VLAN.
  std::vector<int> markings() {
    std::vector<int> seen;
    for (const char* port : {"Ethernet1", "Ethernet2"}) {
      for (const char* packet : packets) {
        const auto outcomes = probeRequest({{"op", "lookup"},
                                            {"in", "Vlan20"},
                                            {"inPort", port},
                                            {"packets", {Json::parse(packet)}}})
                                  .outcomes;
        seen.push_back(outcomes.contains("dscp") ? static_cast<int>(outcomes.at("dscp"))
                                                 : unmarked);
      }
    }
    return seen;
  }
};

TEST_P(QosPrecedenceTest, APortsOwnMapMarksItWhateverTheOrderAndTheRestarts) {
  History history(*this);
  boot({"arad"});
  acl("ipv4", "a", R"([{"action":"permit","dst":"10.2.0.0/16"}])");
  acl("ipv4", "b", R"([{"action":"permit","dst":"10.4.0.0/16"}])");
  acl("ipv6", "a", R"([{"action":"permit","dst":"2001:db8:2::/48"}])");
  acl("ipv6", "b", R"([{"action":"permit","dst":"2001:db8:4::/48"}])");
  vlan(20, {"Ethernet1", "Ethernet2"});
  const auto classOf = [](const char* type, const char* acl, U32 dscp) {
    return Json{{"name", Mox::concat(acl, type)}, {"type", type}, {"acl", acl}, {"dscp", dscp}};
  };
  policy("pv", {classOf("ipv4", "a", 14), classOf("ipv6", "a", 14)});
  policy("pp", {classOf("ipv4", "b", 32), classOf("ipv6", "b", 32)});
  for (const Json& bind : GetParam().binds) must(bind);

  std::vector<Probe> probes;
  for (const char* port : {"Ethernet1", "Ethernet2"}) {
    for (const char* packet : packets) {
      probes.push_back({.in = "Vlan20", .inPort = port, .packet = Json::parse(packet)});
    }
  }
  // Ethernet1 by its own map: 10.4 marked, 10.2 not; Ethernet2 by the VLAN's: 10.2 marked. IPv6
  // maps of VLAN interfaces have a database of their own, searched after the ports' maps: the
  // VLAN's marks what the port's leaves unmarked.
  const std::vector<int> expected = {unmarked, 32, 14, 32, 14, unmarked, 14, unmarked};
  EXPECT_EQ(markings(), expected);
  expectSameAsAfresh(*this, history, probes, Mox::concat("qos-precedence-", GetParam().name));
  for (const char* restart : {"warm", "second", "third"}) {
    SCOPED_TRACE(Mox::concat("after the ", restart, " restart"));
    this->restart();
    EXPECT_EQ(markings(), expected);
    EXPECT_EQ(stateOf("pv"), "installed");
    EXPECT_EQ(stateOf("pp"), "installed");
  }
  expectSameAsAfresh(*this, history, probes,
                     Mox::concat("qos-precedence-restarted-", GetParam().name));

  // Without its own map the port is the VLAN's again.
  apply("Ethernet1", "");
  EXPECT_EQ(markings(), (std::vector<int>{14, unmarked, 14, unmarked, 14, unmarked, 14, unmarked}));
  expectSameAsAfresh(*this, history, probes,
                     Mox::concat("qos-precedence-unbound-", GetParam().name));
  verify();
}

INSTANTIATE_TEST_SUITE_P(Binds, QosPrecedenceTest, testing::ValuesIn(orders),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
