// A QoS change is judged by what it touches: a port's binding among many of one map, a map that
// goes while it is bound, and the maps whose classes match an edited ACL. Each step is held against
// a fresh start; one made while the banks wait shows that what is still to come keeps its map
// pending and the configuration unacknowledged, whatever else changes meanwhile.

#include "system/FreshSwitch.h"
#include "system/QosTest.h"

namespace {

using testing::HasSubstr;

struct Step {
  std::string what;
  std::vector<Json> requests;
  /// Whether the banks wait while the requests are made: the maps read `waiting` and the
  /// configuration is not acknowledged until they come.
  bool held = false;
  std::map<std::string, std::string> waiting;
  /// A warm restart after the requests.
  bool restart = false;
};

struct Case {
  const char* name;
  std::vector<Json> setUp;
  std::vector<Step> steps;
  /// The ports whose marking is compared.
  std::vector<std::string> probed;
};

Json bindOf(const std::string& intf, const std::string& map) {
  return QosTest::applyRequest(intf, map);
}

Json deletionOf(const std::string& map) {
  return {{"op", "qosPolicy"}, {"name", map}, {"classes", nullptr}};
}

/// What the ACL `web` permits, marked with `dscp` and policed.
Json mapOf(const std::string& name, U32 dscp) {
  return QosTest::policyRequest(name, {QosTest::marking("ipv4", "web", dscp, 1000 * dscp)});
}

// Four chips of eight ports: Ethernet1 to 8, 9 to 16, 17 to 24 and 25 to 32. A step that waits for
// banks brings a map to a chip whose QoS database has none yet.
const Case cases[] = {
    {"ReboundOnAPortOfMany",
     {mapOf("many", 1), mapOf("other", 2), bindOf("Ethernet1", "many"), bindOf("Ethernet2", "many"),
      bindOf("Ethernet3", "many"), bindOf("Ethernet4", "many"), bindOf("Ethernet5", "many"),
      bindOf("Ethernet6", "many")},
     {{"Ethernet3 to the other map", {bindOf("Ethernet3", "other")}},
      {"Ethernet9 to the map while its banks wait, then Ethernet4 to the other",
       {bindOf("Ethernet9", "many"), bindOf("Ethernet4", "other")},
       true,
       {{"many", "pending"}, {"other", "installed"}}},
      {"Ethernet5 unbound, Ethernet3 back, and a restart",
       {bindOf("Ethernet5", ""), bindOf("Ethernet3", "many")},
       false,
       {},
       true},
      {"after the restart, Ethernet17 to the other map while its banks wait, then Ethernet1 too",
       {bindOf("Ethernet17", "other"), bindOf("Ethernet1", "other")},
       true,
       {{"many", "installed"}, {"other", "pending"}}},
      {"Ethernet9 rebound to the other map, Ethernet17 unbound",
       {bindOf("Ethernet9", "other"), bindOf("Ethernet17", "")}}},
     {"Ethernet1", "Ethernet2", "Ethernet3", "Ethernet4", "Ethernet5", "Ethernet6", "Ethernet9",
      "Ethernet17"}},
    {"DeletedWhileBound",
     {mapOf("m1", 1), mapOf("m2", 2), mapOf("m3", 3), mapOf("m4", 4), bindOf("Ethernet1", "m1"),
      bindOf("Ethernet2", "m2"), bindOf("Ethernet3", "m3"), bindOf("Ethernet9", "m4")},
     {{"m2 deleted", {deletionOf("m2")}},
      {"m5 on Ethernet17 while its banks wait, then m3 deleted",
       {mapOf("m5", 5), bindOf("Ethernet17", "m5"), deletionOf("m3")},
       true,
       {{"m1", "installed"}, {"m4", "installed"}, {"m5", "pending"}}},
      {"m3 made again on Ethernet3, and a restart",
       {mapOf("m3", 3), bindOf("Ethernet3", "m3")},
       false,
       {},
       true},
      {"after the restart, m6 on Ethernet25 while its banks wait, then m1 and m4 deleted",
       {mapOf("m6", 6), bindOf("Ethernet25", "m6"), deletionOf("m1"), deletionOf("m4")},
       true,
       {{"m3", "installed"}, {"m6", "pending"}}},
      {"m6 deleted", {deletionOf("m6")}}},
     {"Ethernet1", "Ethernet2", "Ethernet3", "Ethernet9", "Ethernet17", "Ethernet25"}},
};

class QosReachTest : public QosTest, public testing::WithParamInterface<Case> {
 protected:
  void take(const Step& step) {
    sim().allocator().task().heldIs(step.held);
    for (const Json& request : step.requests) step.held ? submit(request) : (void)must(request);
    settle();
    if (step.held) {
      for (const auto& [map, state] : step.waiting) EXPECT_EQ(stateOf(map), state) << map;
      EXPECT_EQ(status()["qos"]["acknowledged"], false);
      sim().allocator().task().heldIs(false);
      settle();
    }
    if (step.restart) restart();
    EXPECT_EQ(status()["qos"]["acknowledged"], true);
  }
};

TEST_P(QosReachTest, EachStepReadsAsAFreshStart) {
  History history(*this);
  start({"jericho", "jericho", "jericho", "jericho"});
  for (const Json& request : GetParam().setUp) must(request);
  std::vector<Probe> probes;
  for (const std::string& port : GetParam().probed) {
    probes.push_back({.in = port, .packet = Json::parse(web4)});
  }
  int n = 0;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE(step.what);
    take(step);
    expectSameAsAfresh(*this, history, probes,
                       Mox::concat("qos-reach-", GetParam().name, "-", ++n));
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, QosReachTest, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

/// An ACL edit is refused by the first map, by name, whose classes match the ACL and which has
/// failed: as the maps' classes change, and when a change of them is put back.
TEST_F(QosTest, AnAclEditIsAnsweredByTheFailedMapsThatMatchTheAcl) {
  History history(*this);
  start({"arad"}, 32);
  // The chip's 29 numbers for port maps go to maps of `dns`, and the two of `web` find none.
  for (U32 n = 1; n <= 29; ++n) {
    policy("d" + std::to_string(n), {marking("ipv4", "dns", 1)});
    apply(port(n), "d" + std::to_string(n));
  }
  policy("w1", {marking("ipv4", "web", 2)});
  policy("w2", {marking("ipv4", "web", 3)});
  policy("unused", {marking("ipv4", "web", 4)});
  submit(applyRequest("Ethernet31", "w2"));
  submit(applyRequest("Ethernet30", "w1"));
  settle();
  ASSERT_EQ(stateOf("w1"), "failed");
  ASSERT_EQ(stateOf("w2"), "failed");

  const Json web = R"([{"action":"permit","proto":6,"dstPort":8080}])"_json;
  const Json dns = R"([{"action":"permit","proto":17,"dstPort":5353}])"_json;
  const auto refusedBy = [&](const std::string& map) {
    return "policy-map " + map +
           ": insufficient hardware resources: Arad0 has no QoS port map "
           "number left";
  };
  EXPECT_THAT(refusal(aclRequest("ipv4", "web", web)), HasSubstr(refusedBy("w1")));
  must(aclRequest("ipv4", "dns", dns));

  // w1 now matches `dns`; a change back to `web` is refused, and put back.
  submit(policyRequest("w1", {marking("ipv4", "dns", 2)}));
  settle();
  EXPECT_THAT(refusal(aclRequest("ipv4", "web", web)), HasSubstr(refusedBy("w2")));
  EXPECT_THAT(refusal(aclRequest("ipv4", "dns", web)), HasSubstr(refusedBy("w1")));
  EXPECT_THAT(refusal(policyRequest("w1", {marking("ipv4", "web", 2)})),
              HasSubstr(refusedBy("w1")));
  EXPECT_THAT(refusal(aclRequest("ipv4", "dns", web)), HasSubstr(refusedBy("w1")));

  // Without failed maps of the ACL the edit is granted.
  must(deletionOf("w2"));
  must(aclRequest("ipv4", "web", web));
  must(deletionOf("w1"));
  must(aclRequest("ipv4", "dns", web));
  expectSameAsAfresh(
      *this, history,
      {{.in = "Ethernet1", .packet = R"({"dst":"10.0.0.1","proto":17,"dstPort":53})"_json}},
      "qos-acl-edit-answer");
}

}  // namespace
