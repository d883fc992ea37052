// A map edited while a chip that it serves is away: the old classes' policers are let go while
// the chip cannot be written, and the chip comes back blank. Once it is back, the shadow is to
// hold what the chips hold, and the switch is to read as a fresh start of its configuration.

#include "system/FreshSwitch.h"
#include "system/QosTest.h"

namespace {

struct Case {
  const char* name;
  /// Made before the chip leaves.
  std::vector<Json> setUp;
  /// Sent right after it has left.
  std::vector<Json> away;
  std::vector<std::string> probed;
};

Json json(const char* text) { return Json::parse(text); }

Json map1(const std::vector<Json>& classes) { return QosTest::policyRequest("1", classes); }

const Case cases[] = {
    {.name = "aPortsMapLosesItsPolicer",
     .setUp = {map1({QosTest::marking("ipv4", "dns", 47),
                     QosTest::marking("ipv6", "web", 54, 1000)}),
               QosTest::applyRequest("Ethernet10", "1")},
     .away = {map1({QosTest::marking("ipv6", "dns", 61)})},
     .probed = {"Ethernet10"}},
    {.name = "aVlanInterfacesMapTakesAnotherPolicedClass",
     .setUp = {json(R"({"op":"vlan","id":10,"members":["Ethernet4","Ethernet12"]})"),
               map1(
                   {QosTest::marking("ipv4", "dns", 0), QosTest::marking("ipv6", "dns", 48, 1000)}),
               QosTest::applyRequest("Vlan10", "1")},
     .away = {map1({QosTest::marking("ipv6", "web", 39, 2000)})},
     .probed = {"Vlan10"}},
    {.name = "aVlanInterfacesMapEditedThenUnbound",
     .setUp = {json(R"({"op":"vlan","id":10,"members":["Ethernet4","Ethernet12"]})"),
               map1({QosTest::marking("ipv4", "web", 28), QosTest::marking("ipv6", "web", 56, 1000),
                     QosTest::marking("ipv6", "dns", 61, 2000)}),
               QosTest::applyRequest("Vlan10", "1")},
     .away = {map1({QosTest::marking("ipv4", "web", 34, 1000),
                    QosTest::marking("ipv6", "web", 9, 2000),
                    QosTest::marking("ipv6", "dns", 39, 1000)}),
              QosTest::applyRequest("Vlan10", "")},
     .probed = {"Vlan10", "Ethernet4"}},
};

class QosChipAwayEditTest : public QosTest, public testing::WithParamInterface<Case> {};

TEST_P(QosChipAwayEditTest, TheChipComesBackAsTheShadowHoldsIt) {
  History history(*this);
  start({"jericho", "arad"});
  for (const Json& request : GetParam().setUp) must(request);
  // The edit comes before the agent has seen the chip go.
  submit(json(R"({"op":"chip","index":1,"present":false})"));
  for (const Json& request : GetParam().away) submit(request);
  settle();
  must(R"({"op":"chip","index":1,"present":true})");
  settle();
  verify();

  std::vector<Probe> probes;
  for (const std::string& in : GetParam().probed) {
    for (const char* packet : {web4, dns4, web6, dns6}) {
      probes.push_back({.in = in, .packet = Json::parse(packet)});
    }
  }
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, probes,
                                         Mox::concat("qos-chip-away-", GetParam().name));
  verify();
}

INSTANTIATE_TEST_SUITE_P(Edits, QosChipAwayEditTest, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
