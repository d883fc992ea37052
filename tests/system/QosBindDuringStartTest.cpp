// A map edited while the agent is down or starting, and bound meanwhile to an interface that it
// did not have: the interface takes its use of the new policers with its own entries, and the
// warm start must not count it a second time, or the policers outlive their last user.

#include "system/FreshSwitch.h"
#include "system/QosTest.h"

namespace {

struct Case {
  const char* name;
  std::vector<Json> setUp;
  /// Whether the agent is down for the changes, or starting.
  bool down;
  std::vector<Json> changes;
  /// The chip that the port newly bound is on leaves and comes back after the start.
  bool chipLeaves = false;
  std::vector<std::string> probed;
};

Json map(const std::vector<Json>& classes) { return QosTest::policyRequest("3", classes); }

const std::vector<Json> policedOnEthernet10 = {
    map({QosTest::marking("ipv4", "dns", 3, 1000), QosTest::marking("ipv6", "web", 31, 1000)}),
    QosTest::applyRequest("Ethernet10", "3")};
const Json edited =
    map({QosTest::marking("ipv4", "web", 34), QosTest::marking("ipv6", "dns", 43, 2000)});

const Case cases[] = {
    {.name = "boundOnTheOtherChipWhileStarting",
     .setUp = policedOnEthernet10,
     .down = false,
     .changes = {edited, QosTest::applyRequest("Ethernet2", "3")},
     .probed = {"Ethernet2", "Ethernet10"}},
    {.name = "boundOnTheSameChipWhileStarting",
     .setUp = policedOnEthernet10,
     .down = false,
     .changes = {edited, QosTest::applyRequest("Ethernet9", "3")},
     .chipLeaves = true,
     .probed = {"Ethernet9", "Ethernet10"}},
    {.name = "boundOnTheSameChipWhileDown",
     .setUp = policedOnEthernet10,
     .down = true,
     .changes = {edited, QosTest::applyRequest("Ethernet9", "3")},
     .chipLeaves = true,
     .probed = {"Ethernet9", "Ethernet10"}},
};

class QosBindDuringStartTest : public QosTest, public testing::WithParamInterface<Case> {};

TEST_P(QosBindDuringStartTest, ThePolicersGoWithTheirLastUse) {
  const Case& c = GetParam();
  History history(*this);
  start({"jericho", "arad"});
  for (const Json& request : c.setUp) must(request);
  c.down ? killAgent() : beginRestart();
  for (const Json& request : c.changes) submit(request);
  if (c.down) restart();
  settle();
  if (c.chipLeaves) {
    must(R"({"op":"chip","index":1,"present":false})");
    must(R"({"op":"chip","index":1,"present":true})");
  }
  verify();

  std::vector<Probe> probes;
  for (const std::string& in : c.probed) {
    for (const char* packet : {web4, dns4, web6, dns6}) {
      probes.push_back({.in = in, .packet = Json::parse(packet)});
    }
  }
  expectSameAsAfresh(*this, history, probes, Mox::concat("qos-bind-during-start-", c.name));
  // Before any plain restart, which counts the uses again from what the chips hold.
  for (const std::string& in : c.probed) apply(in, "");
  for (U16 fap : {0, 1}) {
    SCOPED_TRACE(fap);
    expectClean(fap);
  }
}

INSTANTIATE_TEST_SUITE_P(Edits, QosBindDuringStartTest, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
