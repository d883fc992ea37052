// The last QoS policy id of a chip, which a VLAN interface's map and a sub-interface's map both
// want, goes where a fresh start gives it, whatever the history: the maps bound while the agent
// runs or while it is down, a warm restart and two plain ones after it, and the chip leaving and
// coming back. The maps of VLAN interfaces take their ids before those of sub-interfaces, at every
// start as when a chip returns, since the VLANs' chips are known before the interfaces come. A map
// that marks a port of one chip and found no id there for a sub-interface, and whose port on the
// other chip moved to another map while the agent was down, names only the chip where it still is
// after the warm start.

#include "system/FreshSwitch.h"
#include "system/Markings.h"
#include "system/QosTest.h"

namespace {

constexpr int unmarked = QosTest::unmarked;
/// Of the QumranAx's 31 policy ids the fillers take all but one.
constexpr int fillers = 30;
/// The dscp of the fillers' maps, which no probe's packet matches.
constexpr int fillerDscp = 9;

/// A QoS switch whose chips' policy ids can be taken up by filler maps.
class FilledQosTest : public QosTest {
 protected:
  /// Takes `count` policy ids of the port's chip, each with a map on a sub-interface of the port.
  void fill(const std::string& port, int count) {
    for (int i = 1; i <= count; ++i) {
      const std::string name = Mox::concat("f", i), intf = Mox::concat(port, ".", i);
      must(Json{{"op", "subIntf"}, {"intf", intf}});
      acl("ipv4", name,
          Json::array({{{"action", "permit"}, {"dst", Mox::concat("10.5.", i, ".0/24")}}}));
      policy(name, {marking("ipv4", name, fillerDscp)});
      apply(intf, name);
    }
  }
};

struct Case {
  const char* name;
  bool whileDown;
  /// Whether the maps are bound while the chip is away, which then comes back.
  bool chipAway;
};

const Case cases[] = {{"Live", false, false},
                      {"WhileTheAgentIsDown", true, false},
                      {"WhileTheChipIsAway", false, true}};

class QosPolicyIdOrderTest : public FilledQosTest, public testing::WithParamInterface<Case> {
 protected:
  static std::vector<Probe> probes() {
    const Json packet = Json::parse(R"({"src":"192.0.2.9","dst":"10.4.2.1"})");
    return {{.in = "Vlan21", .inPort = "Ethernet40", .packet = packet},
            {.in = "Ethernet34.2", .packet = packet}};
  }

  std::vector<int> markings() { return markingsOf(*this, probes()); }
};

TEST_P(QosPolicyIdOrderTest, TheLastIdGoesWhereAFreshStartGivesIt) {
  const Case& one = GetParam();
  History history(*this);
  // The Arad stays, so that the switch keeps a chip while the QumranAx is away.
  boot({"arad", "qumranAx"}, 32);
  vlan(21, {"Ethernet39", "Ethernet40"});
  fill("Ethernet33", fillers);
  must(Json{{"op", "subIntf"}, {"intf", "Ethernet34.2"}});
  acl("ipv4", "c", R"([{"action":"permit","dst":"10.4.2.0/24"}])");
  policy("s", {marking("ipv4", "c", 3)});
  policy("v", {marking("ipv4", "c", 4)});
  if (one.whileDown) killAgent();
  if (one.chipAway) must({{"op", "chip"}, {"index", 1}, {"present", false}});
  apply("Ethernet34.2", "s");
  // A bind that the agent refuses is taken back: this one may find no id.
  if (one.whileDown) {
    apply("Vlan21", "v");
    restart();
  } else {
    ask(applyRequest("Vlan21", "v"));
  }
  if (one.chipAway) must({{"op", "chip"}, {"index", 1}, {"present", true}});

  expectSameAsAfresh(*this, history, probes(), Mox::concat("qos-policy-id-order-", one.name));
  const std::vector<int> before = markings();
  for (const char* restart : {"warm", "second", "third"}) {
    SCOPED_TRACE(Mox::concat("after the ", restart, " restart"));
    this->restart();
    EXPECT_EQ(markings(), before);
  }
  expectSameAsAfresh(*this, history, probes(),
                     Mox::concat("qos-policy-id-order-restarted-", one.name));
  verify();
}

class QosPolicyIdRefusalTest : public FilledQosTest {};

TEST_F(QosPolicyIdRefusalTest, AChipThatAMapLeftWhileTheAgentWasDownLeavesItsStatus) {
  History history(*this);
  boot({"arad", "qumranAx"}, 32);
  // The Arad's policy ids are all taken.
  fill("Ethernet1", fillers + 1);
  must(Json{{"op", "subIntf"}, {"intf", "Ethernet2.2"}});
  acl("ipv4", "c", R"([{"action":"permit","dst":"10.4.2.0/24"}])");
  policy("q", {marking("ipv4", "c", 3)});
  policy("r", {marking("ipv4", "c", 4)});
  apply("Ethernet30", "q");
  apply("Ethernet33", "q");
  killAgent();
  apply("Ethernet2.2", "q");
  restart();
  const Json packet = Json::parse(R"({"src":"192.0.2.9","dst":"10.4.2.1"})");
  // Not of Ethernet30: its chip reads failed for the map's sub-interface.
  const std::vector<Probe> probes = {{.in = "Ethernet33", .packet = packet},
                                     {.in = "Ethernet2.2", .packet = packet}};
  expectSameAsAfresh(*this, history, probes, "qos-policy-id-refused");

  killAgent();
  apply("Ethernet33", "r");
  restart();
  expectSameAsAfresh(*this, history, probes, "qos-policy-id-refused-moved");
  restart();
  expectSameAsAfresh(*this, history, probes, "qos-policy-id-refused-moved-restarted");
  verify();
}

INSTANTIATE_TEST_SUITE_P(Qos, QosPolicyIdOrderTest, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
