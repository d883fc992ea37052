// SVIs and sub-interfaces whose ACLs wait for the tunnel agent and the L3 agent, while they come
// and go: each binding reads installed exactly when the peers have done their share for it, also
// when a peer's change concerns another binding of the same interface or VLAN, and the switch ends
// as a fresh start of its configuration.

#include "system/FreshSwitch.h"
#include "system/SwitchTest.h"
#include "vorn/AclRoute.h"
#include "vorn/TcamSharing.h"

namespace {

using testing::Contains;

constexpr auto fromTen1 = R"({"src":"10.1.0.1","dst":"10.2.0.1"})";
constexpr auto tcpSix = R"({"src":"2001:db8::1","dst":"2001:db8::2","proto":6})";

/// One change, made while the tunnel agent is held.
struct Step {
  std::string what;
  std::vector<Json> requests;
  /// The interfaces whose bindings wait for the tunnel agent meanwhile.
  std::vector<std::string> waiting;
  /// Meanwhile a peer takes back what it answered for these, which share an ACL with the waiting
  /// ones: those then wait for it too, until it answers again.
  std::vector<std::string> takenBack = {};
  /// Whether a warm restart follows.
  bool restartAfter = false;
};

Json vlanOf(U16 id, const std::vector<const char*>& members) {
  return Json{{"op", "vlan"}, {"id", id}, {"members", members}};
}

std::vector<Step> steps() {
  return {
      {"bound",
       {SwitchTest::bindRequest("Vlan10", "ipv6", "out", "six"),
        SwitchTest::bindRequest("Vlan11", "ipv6", "out", "six"),
        SwitchTest::bindRequest("Vlan12", "ipv6", "out", "six"),
        SwitchTest::bindRequest("Port-Channel1.1", "ipv4", "in", "a"),
        SwitchTest::bindRequest("Port-Channel1.2", "ipv4", "in", "a"),
        SwitchTest::bindRequest("Ethernet4.1", "ipv4", "in", "a")},
       {"Vlan10", "Vlan11", "Vlan12", "Port-Channel1.1", "Port-Channel1.2", "Ethernet4.1"},
       {"Vlan11"}},
      {"a second ACL on a sub-interface",
       {SwitchTest::bindRequest("Port-Channel1.1", "ipv6", "in", "sixIn")},
       {"Port-Channel1.1"}},
      {"unbound and deleted",
       {SwitchTest::bindRequest("Vlan11", "ipv6", "out", ""),
        SwitchTest::bindRequest("Ethernet4.1", "ipv4", "in", ""),
        Json{{"op", "subIntf"}, {"intf", "Port-Channel1.2"}, {"present", false}}},
       {},
       {},
       true},
      {"VLAN members changed",
       {vlanOf(10, {"Ethernet2"}), vlanOf(12, {"Ethernet2", "Ethernet10"})},
       {}},
      {"a VLAN deleted under its binding, and another bound",
       {Json{{"op", "vlan"}, {"id", 10}, {"members", nullptr}},
        SwitchTest::bindRequest("Vlan11", "ipv6", "out", "six")},
       {"Vlan11"},
       {"Vlan12"}},
      {"a sub-interface made again and bound",
       {Json{{"op", "subIntf"}, {"intf", "Port-Channel1.2"}},
        SwitchTest::bindRequest("Port-Channel1.2", "ipv4", "in", "a"),
        SwitchTest::bindRequest("Ethernet4.1", "ipv4", "in", "a")},
       {"Port-Channel1.2", "Ethernet4.1"},
       {"Port-Channel1.1"}},
      // The peers answer anew for every VLAN and sub-interface on the chip, one after another.
      // Bindings that read installed stay so meanwhile, as when a peer takes back an answer.
      {"a chip left and came back",
       {Json::parse(R"({"op":"chip","index":1,"present":false})"),
        Json::parse(R"({"op":"chip","index":1,"present":true})")},
       {},
       {},
       true},
  };
}

class SviAnswerTest : public SwitchTest {
 protected:
  void SetUp() override {
    history.emplace(*this);
    boot({"jericho", "jericho"});
    must(R"({"op":"aclOptions","egressIpv6Sharing":true})");
    acl("ipv4", "a",
        Json::array({{{"action", "deny"}, {"src", "10.1.0.0/16"}}, {{"action", "permit"}}}));
    acl("ipv6", "six", R"([{"action":"deny","proto":6},{"action":"permit"}])");
    acl("ipv6", "sixIn", R"([{"action":"deny","proto":17},{"action":"permit"}])");
    vlan(10, {"Ethernet2", "Ethernet10"});
    vlan(11, {"Ethernet2", "Ethernet10"});
    vlan(12, {"Ethernet10"});
    must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet3","Ethernet11"]})");
    for (const char* routed : {"Port-Channel1", "Ethernet4"}) {
      must({{"op", "routedPort"}, {"intf", routed}, {"routed", true}});
    }
    for (const char* sub : {"Port-Channel1.1", "Port-Channel1.2", "Ethernet4.1"}) {
      must({{"op", "subIntf"}, {"intf", sub}});
    }
  }

  /// The rows of `bindings` at the interface, of one ACL or of all.
  std::vector<Json> rowsAt(const std::string& intf, const std::string& acl = "") {
    std::vector<Json> rows;
    const Json answer = status();
    for (const Json& row : answer["bindings"]) {
      if (row["intf"] == intf && (acl.empty() || row["acl"] == acl)) rows.push_back(row);
    }
    return rows;
  }
  std::vector<std::string> statesAt(const std::string& intf, const std::string& acl = "") {
    std::vector<std::string> states;
    for (const Json& row : rowsAt(intf, acl)) states.push_back(row["state"]);
    return states;
  }
  std::vector<std::string> aclsAt(const std::string& intf) {
    std::vector<std::string> acls;
    for (const Json& row : rowsAt(intf)) acls.push_back(row["acl"]);
    return acls;
  }

  Mox::Task& tunnelAgent() { return sim().tunnelAgent().task(); }

  /// The L3 agent's route for an SVI's VLAN, or the tunnel agent's responses for a sub-interface,
  /// go as when the peer restarts. Returns what gives them back.
  std::function<void()> takeBack(const std::string& intf) {
    const Wevin::IntfId id(intf);
    const auto responses =
        entity<Hardware::VornTunnel::TcamSharingStatus>("hardware/vorn/tunnel/tcamsharing/status");
    if (id.kind() == Wevin::IntfId::Kind::vlan) {
      const auto routes =
          entity<Hardware::VornL3Unicast::AclRoute::Status>("hardware/vorn/l3/acl/status");
      const Bridging::VlanIdOrNone vlan(id.number());
      EXPECT_TRUE(routes->ipv6EgrAclOnVlan(vlan)) << intf;
      run([&] { routes->ipv6EgrAclOnVlanDel(vlan); });
      return [this, routes, vlan] { run([&] { routes->ipv6EgrAclOnVlanIs(vlan, true); }); };
    }
    std::map<Hardware::VornTunnel::TcamSharingRequest, Hardware::VornTunnel::TcamSharingResponse>
        taken;
    for (const auto& [request, response] : responses->response()) {
      if (request.intfId == id) taken.emplace(request, response);
    }
    EXPECT_FALSE(taken.empty()) << intf;
    run([&] {
      for (const auto& [request, response] : taken) responses->responseDel(request);
    });
    return [this, responses, taken] {
      run([&] {
        for (const auto& [request, response] : taken) responses->responseIs(request, response);
      });
    };
  }

  /// Makes the step while the tunnel agent is held, and checks what waits meanwhile.
  void take(const Step& step) {
    tunnelAgent().heldIs(true);
    for (const Json& request : step.requests) submit(request);
    settle();
    for (const std::string& intf : step.waiting) {
      EXPECT_THAT(statesAt(intf), Contains("pending")) << intf << " while the tunnel agent is held";
    }
    std::set<std::string> sharing;
    std::vector<std::function<void()>> answersAgain;
    for (const std::string& intf : step.takenBack) {
      for (const std::string& acl : aclsAt(intf)) sharing.insert(acl);
      answersAgain.push_back(takeBack(intf));
    }
    tunnelAgent().heldIs(false);
    settle();
    for (const std::string& intf : step.waiting) {
      for (const std::string& acl : aclsAt(intf)) {
        if (sharing.contains(acl)) {
          EXPECT_THAT(statesAt(intf, acl), Contains("pending"))
              << intf << " while an answer for another binding of " << acl << " is taken back";
        }
      }
    }
    for (const auto& answerAgain : answersAgain) answerAgain();
    settle();
    const Json answer = status();
    for (const Json& row : answer["bindings"]) EXPECT_EQ(row["state"], "installed") << row;
    if (step.restartAfter) restart();
  }

  /// Traffic through each SVI and sub-interface that ends bound.
  static std::vector<Probe> probes() {
    std::vector<Probe> probes;
    for (const char* svi : {"Vlan11", "Vlan12"}) {
      for (const char* port : {"Ethernet2", "Ethernet10"}) {
        probes.push_back(
            {.in = "Ethernet5", .out = svi, .outPort = port, .packet = Json::parse(tcpSix)});
      }
    }
    for (const char* sub : {"Port-Channel1.1", "Port-Channel1.2"}) {
      for (const char* port : {"Ethernet3", "Ethernet11"}) {
        probes.push_back({.in = sub, .inPort = port, .packet = Json::parse(fromTen1)});
      }
    }
    probes.push_back({.in = "Ethernet4.1", .packet = Json::parse(fromTen1)});
    return probes;
  }

  std::optional<History> history;
};

// Each step is made while the tunnel agent is held: what it touches reads pending, and installed
// once the tunnel agent has answered, but not while a peer has taken back its answer for another
// binding of the same ACL. The history has SVIs and sub-interfaces bound, unbound and
// deleted, VLAN members that come and go, a chip that leaves and comes back and warm restarts, and
// ends as a fresh start.
TEST_F(SviAnswerTest, EachBindingIsInstalledOnceThePeersHaveAnsweredForIt) {
  for (const Step& step : steps()) {
    SCOPED_TRACE(step.what);
    take(step);
  }
  expectSameAsAfresh(*this, *history, probes(), "svi-answers");
}

}  // namespace
