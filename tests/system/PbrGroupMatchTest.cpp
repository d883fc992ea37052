// Rules that match on a next-hop group follow the group's changes through the edits of their ACLs,
// classes and policies. Each history ends as a fresh start of its configuration.

#include "system/FreshSwitch.h"

namespace {

// Runs each case on one common PBR configuration in which ACL rules match packets by the FEC of a
// next-hop group. The fixture sets up groups, ACLs, classes, policies and bindings in that order;
// the test first sees that both address families steer, then submits the case's requests in
// sequence. The outcome is judged by probes at the three bound ports against a fresh start, so a
// case holds requests alone and no expected values.
struct GroupCase {
  const char* name;
  /// Requests made once the policies steer.
  std::vector<const char*> steps;
};

// FECs 11 to 13 are first values, 21 to 23 replace them and 31 is a second change of g1, so a
// leftover rule shows by the FEC it still matches. In AclEditedToAnotherGroup, m1 leaves g1 before
// g1 moves to 21: at Ethernet1 an IPv4 packet of FEC 21 must then go unsteered, while an IPv6 one
// steers through m6. A FEC new to the cases has to join groupFecs, or no probe carries it.
const GroupCase groupCases[] = {
    {"GroupResolved", {R"({"op":"nexthopGroup","name":"g3","fec":13})"}},
    {"GroupsChanged",
     {R"({"op":"nexthopGroup","name":"g1","fec":21})",
      R"({"op":"nexthopGroup","name":"g2","fec":22})"}},
    {"GroupRemoved", {R"({"op":"nexthopGroup","name":"g1","fec":null})"}},
    {"GroupRemovedAndResolvedAgain",
     {R"({"op":"nexthopGroup","name":"g1","fec":null})",
      R"({"op":"nexthopGroup","name":"g1","fec":31})"}},
    {"AclEditedToAnotherGroup",
     {R"({"op":"acl","type":"ipv4","name":"m1","rules":[{"action":"permit","nexthopGroup":"g3"}]})",
      R"({"op":"nexthopGroup","name":"g3","fec":23})",
      R"({"op":"nexthopGroup","name":"g1","fec":21})"}},
    {"AclEditedKeepingItsGroup",
     {R"({"op":"acl","type":"ipv4","name":"m1","rules":[
          {"action":"permit","dst":"10.0.0.0/8","nexthopGroup":"g1"},
          {"action":"permit","nexthopGroup":"g3"}]})",
      R"({"op":"nexthopGroup","name":"g1","fec":21})",
      R"({"op":"nexthopGroup","name":"g3","fec":23})"}},
    {"AclEditedToNoGroupAndBack",
     {R"({"op":"acl","type":"ipv4","name":"m1","rules":[{"action":"permit","dst":"10.0.0.0/8"}]})",
      R"({"op":"nexthopGroup","name":"g1","fec":21})",
      R"({"op":"acl","type":"ipv4","name":"m1","rules":[{"action":"permit","nexthopGroup":"g1"}]})",
      R"({"op":"nexthopGroup","name":"g1","fec":31})"}},
    {"ClassLostAMatchAndRegainedIt",
     {R"({"op":"pbrClass","name":"c1","match":[{"type":"ipv6","acl":"m6"}]})",
      R"({"op":"nexthopGroup","name":"g1","fec":21})",
      R"({"op":"pbrClass","name":"c1","match":[{"type":"ipv4","acl":"m1"},
          {"type":"ipv6","acl":"m6"}]})",
      R"({"op":"nexthopGroup","name":"g1","fec":31})"}},
    {"ClassEditedToAnotherAcl",
     {R"({"op":"pbrClass","name":"c1","match":[{"type":"ipv4","acl":"m2"}]})",
      R"({"op":"nexthopGroup","name":"g2","fec":22})",
      R"({"op":"nexthopGroup","name":"g3","fec":23})",
      R"({"op":"nexthopGroup","name":"g1","fec":21})"}},
    {"PolicyDeletedAndMadeAgain",
     {R"({"op":"pbrPolicy","name":"p1","classes":null})",
      R"({"op":"nexthopGroup","name":"g1","fec":21})",
      R"({"op":"pbrPolicy","name":"p1","classes":[{"class":"c1","nexthop":"192.0.2.1"}]})",
      R"({"op":"pbrBind","intf":"Ethernet1","policy":"p1"})",
      R"({"op":"nexthopGroup","name":"g1","fec":31})"}},
    {"PolicyMadeAgainWithAnotherClass",
     {R"({"op":"pbrPolicy","name":"p1","classes":null})",
      R"({"op":"pbrPolicy","name":"p1","classes":[{"class":"c2","nexthop":"192.0.2.1"}]})",
      R"({"op":"pbrBind","intf":"Ethernet1","policy":"p1"})",
      R"({"op":"nexthopGroup","name":"g3","fec":23})",
      R"({"op":"nexthopGroup","name":"g1","fec":21})"}},
};

/// Every FEC that a group has in the cases, before and after their steps.
constexpr int groupFecs[] = {11, 12, 13, 21, 22, 23, 31};

// The setup is the same for every case; the parameter is read in the test body alone.
class PbrGroupMatchTest : public SwitchTest, public testing::WithParamInterface<GroupCase> {
 protected:
  /// Groups g1 and g2 resolved; ACLs m1 and m6 match on g1, m2 on g2 and g3; policies p1 (c1),
  /// p2 (c2) and p3 (both) on Ethernet1 to 3.
  void configure() {
    boot({"jericho"}, 8);
    // The next hops' FECs, 101 and 102, lie outside groupFecs, so a lookup's result can't be
    // mistaken for the FEC that the packet came with.
    must(Json::parse(R"({"op":"nexthop","address":"192.0.2.1","fec":101})"));
    must(Json::parse(R"({"op":"nexthop","address":"192.0.2.2","fec":102})"));
    must(Json::parse(R"({"op":"nexthopGroup","name":"g1","fec":11})"));
    must(Json::parse(R"({"op":"nexthopGroup","name":"g2","fec":12})"));
    acl("ipv4", "m1", Json::parse(R"([{"action":"permit","nexthopGroup":"g1"}])"));
    acl("ipv6", "m6", Json::parse(R"([{"action":"permit","nexthopGroup":"g1"}])"));
    // g3 has no FEC at this point, so the second rule has nothing to match until a case's step
    // resolves the group.
    acl("ipv4", "m2", Json::parse(R"([{"action":"permit","nexthopGroup":"g2"},
        {"action":"permit","nexthopGroup":"g3"}])"));
    must(Json::parse(R"({"op":"pbrClass","name":"c1","match":[{"type":"ipv4","acl":"m1"},
        {"type":"ipv6","acl":"m6"}]})"));
    must(Json::parse(R"({"op":"pbrClass","name":"c2","match":[{"type":"ipv4","acl":"m2"}]})"));
    must(Json::parse(R"({"op":"pbrPolicy","name":"p1","classes":[
        {"class":"c1","nexthop":"192.0.2.1"}]})"));
    must(Json::parse(R"({"op":"pbrPolicy","name":"p2","classes":[
        {"class":"c2","nexthop":"192.0.2.2"}]})"));
    // p3 swaps the next hops of p1 and p2: a packet of FEC 11 gets 101 at Ethernet1 but 102 here,
    // which shows that a change of g1 reaches each policy that uses c1.
    must(Json::parse(R"({"op":"pbrPolicy","name":"p3","classes":[
        {"class":"c1","nexthop":"192.0.2.2"},{"class":"c2","nexthop":"192.0.2.1"}]})"));
    for (int n = 1; n <= 3; ++n) {
      const std::string port = Mox::concat("Ethernet", n);
      must({{"op", "routedPort"}, {"intf", port}, {"routed", true}});
      must({{"op", "pbrBind"}, {"intf", port}, {"policy", Mox::concat("p", n)}});
    }
  }

  /// Packets of each family and FEC at each bound port.
  static std::vector<Probe> probes() {
    std::vector<Probe> probes;
    for (const char* port : {"Ethernet1", "Ethernet2", "Ethernet3"}) {
      // Old FECs are probed along with new ones: once g1 goes from 11 to 21, a packet of FEC 11
      // must no longer steer by it. Three ports, seven FECs and two families make 42 probes.
      for (int fec : groupFecs) {
        for (const char* dst : {"10.0.0.1", "2001:db8::1"}) {
          probes.push_back({.in = port, .packet = {{"dst", dst}, {"fec", fec}}});
        }
      }
    }
    return probes;
  }
};

TEST_P(PbrGroupMatchTest, RulesFollowTheGroupsThatTheyMatchOn) {
  History history(*this);
  configure();
  // Gives the next hop's FEC at Ethernet1, or -1 where the lookup reports none.
  const auto steered = [&](const char* dst, int fec) {
    return must({{"op", "lookup"},
                 {"in", "Ethernet1"},
                 {"packets", {{{"dst", dst}, {"fec", fec}}}}})["results"][0]
        .value("nexthop", -1);
  };
  ASSERT_EQ(steered("10.0.0.1", 11), 101);
  ASSERT_EQ(steered("2001:db8::1", 11), 101);

  // No lookup comes between the steps, so only the state after the last one is compared.
  for (const char* step : GetParam().steps) must(Json::parse(step));

  expectSameAsAfresh(*this, history, probes(), Mox::concat("pbr-group-", GetParam().name));
  verify();
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(, PbrGroupMatchTest, testing::ValuesIn(groupCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
