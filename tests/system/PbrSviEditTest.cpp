// An edit of a PBR policy that is bound to VLAN interfaces alone keeps the policy's copies on the
// chips and makes its rules and entries again; one that is also on a port, or whose chips came or
// went, is built again whole. Either way the switch ends as a fresh start of its configuration:
// each VLAN steers by the rules of the edit, on every chip, and the policy's counters count from 0.

#include <gmock/gmock.h>

#include "system/FreshSwitch.h"

namespace {

/// The ACL of policy `policy` steers TCP to 10.<policy>.<edition>.0/24.
Json rules(int policy, int edition) {
  return Json::array({{{"action", "permit"},
                       {"proto", 6},
                       {"dst", Mox::concat("10.", policy, ".", edition, ".0/24")}}});
}
Json packet(int policy, int edition) {
  return {{"src", "192.0.2.200"},
          {"dst", Mox::concat("10.", policy, ".", edition, ".1")},
          {"proto", 6}};
}
std::string name(int policy) { return Mox::concat("s", policy); }

constexpr int firstFec = 100;
constexpr int editions = 3;

/// Policy 1 is on Vlan10 and Vlan20 alone; policy 2 on Vlan30 and the routed port Ethernet8.
/// Each VLAN has a member on each of the three chips.
struct Place {
  int policy;
  std::string in, inPort;
};
const std::vector<Place> places = {
    {1, "Vlan10", "Ethernet1"}, {1, "Vlan10", "Ethernet9"},  {1, "Vlan10", "Ethernet17"},
    {1, "Vlan20", "Ethernet2"}, {1, "Vlan20", "Ethernet10"}, {1, "Vlan20", "Ethernet18"},
    {2, "Vlan30", "Ethernet3"}, {2, "Vlan30", "Ethernet11"}, {2, "Vlan30", "Ethernet19"},
    {2, "Ethernet8", ""},
};

class PbrSviEditTest : public SwitchTest {
 protected:
  void configure() {
    boot({"jericho", "jericho", "qumranAx"}, 8);
    vlan(10, {"Ethernet1", "Ethernet9", "Ethernet17"});
    vlan(20, {"Ethernet2", "Ethernet10", "Ethernet18"});
    vlan(30, {"Ethernet3", "Ethernet11", "Ethernet19"});
    must({{"op", "routedPort"}, {"intf", "Ethernet8"}, {"routed", true}});
    for (int policy = 1; policy <= 2; ++policy) {
      const std::string address = Mox::concat("192.0.2.", policy);
      must({{"op", "nexthop"}, {"address", address}, {"fec", firstFec + policy}});
      acl("ipv4", name(policy), rules(policy, 0));
      must({{"op", "pbrClass"},
            {"name", name(policy)},
            {"match", {{{"type", "ipv4"}, {"acl", name(policy)}}}}});
      must({{"op", "pbrPolicy"},
            {"name", name(policy)},
            {"classes", {{{"class", name(policy)}, {"nexthop", address}}}}});
    }
    for (const char* intf : {"Vlan10", "Vlan20"}) {
      must({{"op", "pbrBind"}, {"intf", intf}, {"policy", name(1)}});
    }
    for (const char* intf : {"Vlan30", "Ethernet8"}) {
      must({{"op", "pbrBind"}, {"intf", intf}, {"policy", name(2)}});
    }
  }

  int fecAt(const Place& place, const Json& sent) {
    Json request = {{"op", "lookup"}, {"in", place.in}, {"packets", Json::array({sent})}};
    if (!place.inPort.empty()) request["inPort"] = place.inPort;
    return must(request)["results"][0].value("nexthop", -1);
  }

  /// Every place steers its policy's packets of `edition` alone, and no other policy's.
  void expectSteersBy(int edition, const std::string& when) {
    for (const Place& place : places) {
      for (int policy = 1; policy <= 2; ++policy) {
        for (int e = 0; e < editions; ++e) {
          const int expected = policy == place.policy && e == edition ? firstFec + policy : -1;
          EXPECT_EQ(fecAt(place, packet(policy, e)), expected)
              << place.in << " " << place.inPort << " policy " << policy << " edition " << e << " "
              << when;
        }
      }
    }
    for (int policy = 1; policy <= 2; ++policy) {
      EXPECT_EQ(status()["pbr"][policy - 1]["state"], "programmed") << name(policy) << " " << when;
    }
  }

  void edit(int edition) {
    for (int policy = 1; policy <= 2; ++policy) acl("ipv4", name(policy), rules(policy, edition));
  }

  static std::vector<Probe> probes() {
    std::vector<Probe> probes;
    for (const Place& place : places) {
      for (int policy = 1; policy <= 2; ++policy) {
        for (int e = 0; e < editions; ++e) {
          probes.push_back({.in = place.in, .inPort = place.inPort, .packet = packet(policy, e)});
        }
      }
    }
    return probes;
  }
};

// The edits come plain, while the tunnel agent is held, across a warm start, while a chip is out
// and once it is back, and after a VLAN interface left the policy and came back; after each every
// place steers by the new rules. The switch then equals a fresh start, counters included.
TEST_F(PbrSviEditTest, AnEditOfAPolicyOnVlanInterfacesEndsAsAFreshStart) {
  History history(*this);
  configure();
  int edition = 0;
  const auto next = [&] { return edition = (edition + 1) % editions; };

  edit(next());
  expectSteersBy(edition, "after a plain edit");

  history.note("the tunnel agent is held");
  sim().tunnelAgent().task().heldIs(true);
  edit(next());
  sim().tunnelAgent().task().heldIs(false);
  settle();
  expectSteersBy(edition, "after an edit while the tunnel agent was held");

  restart();
  edit(next());
  expectSteersBy(edition, "after a warm start");

  must({{"op", "chip"}, {"index", 2}, {"present", false}});
  edit(next());
  must({{"op", "chip"}, {"index", 2}, {"present", true}});
  settle();
  expectSteersBy(edition, "after an edit while a chip was out");
  edit(next());
  expectSteersBy(edition, "after an edit once the chip was back");

  must({{"op", "pbrBind"}, {"intf", "Vlan20"}, {"policy", nullptr}});
  must({{"op", "pbrBind"}, {"intf", "Vlan20"}, {"policy", name(1)}});
  edit(next());
  expectSteersBy(edition, "after Vlan20 left and came back");

  restart();
  verify();
  std::vector<Json> counters;
  for (int policy = 1; policy <= 2; ++policy) {
    counters.push_back({{"op", "pbrCounters"}, {"policy", name(policy)}});
  }
  expectSameAsAfresh(*this, history, probes(), "pbr-svi-edit", counters);
}

}  // namespace
