/*
 * Binds QoS maps to ports, port channels, sub-interfaces and VLANs of a simulated switch and
 * checks what the chips then do to packets. Requests go in through must(), apply() or submit(),
 * the agent programs the chips, and probes read the mark, rate, policer or database hit. submit()
 * with a later settle() is used where a binding may stay unserved or has to wait. Holding the
 * allocator's task keeps maps waiting for banks, so that further requests can be made in that
 * state. Tests that use up a resource also look at what is given back.
 */
#include "system/QosTest.h"

#include "acl/AradAclSm.h"
#include "qos/AradQosClassAclData.h"
#include "qos/Policers.h"
#include "qos/QosHelperBase.h"
#include "system/Leaks.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using enum Hardware::Vorn::AradTcam::Database;

TEST_F(QosTest, TwoPortsShareAMapsNumberEntriesAndPolicers) {
  for (const char* family : families) {
    SCOPED_TRACE(family);
    wipe();
    start({family});
    must(R"({"op":"qosPolicy","name":"edge","classes":[
      {"name":"web","type":"ipv4","acl":"web","dscp":46,"trafficClass":5,
       "police":{"rate":1000,"burst":8192,"peakRate":3000,"peakBurst":16384}},
      {"name":"dns","type":"ipv6","acl":"dns","dscp":10,"trafficClass":0}],
      "default":{"dscp":0,"police":{"rate":64000,"burst":4096}}})");
    apply("Ethernet1", "edge");
    apply("Ethernet2", "edge");
    // IPv4 holds web and class-default, IPv6 holds dns and class-default, and an IPv6 entry counts
    // twice: 2 + 2 * 2 = 6. The second port adds none, since both ports have the same map number.
    EXPECT_EQ(validEntries(), 2u + 2 * 2);
    EXPECT_EQ(sim().chip(0).keyGenVar(1), sim().chip(0).keyGenVar(2));

    const Json web = lookup("Ethernet2", web4);
    EXPECT_EQ(web["dscp"], 46);
    EXPECT_EQ(web["trafficClass"], 5);
    EXPECT_GT(web["policer"], 32);
    EXPECT_GE(web["policerProfile"], 18);
    EXPECT_NEAR(web["cirKbps"].get<int>(), 1000, 20);
    // The excess rate is the peak rate less the committed one, 3000 - 1000 = 2000, while the peak
    // burst is taken as it is.
    EXPECT_NEAR(web["eirKbps"].get<int>(), 2000, 20);
    EXPECT_EQ(web["cbsBytes"], 8192);
    EXPECT_EQ(web["ebsBytes"], 16384);
    EXPECT_EQ(dscp("Ethernet1", dns6), 10);
    // Traffic class 0 is a configured value and must not read as unmarked.
    EXPECT_EQ(outcome("Ethernet1", dns6, "trafficClass"), 0);
    EXPECT_EQ(outcome("Ethernet1", dns6, "policer"), unmarked);
    // Class-default is in both databases, with one policer.
    EXPECT_EQ(dscp("Ethernet1", dns4), 0);
    EXPECT_NEAR(rate("Ethernet1", web6), 64000, 640);
    EXPECT_EQ(outcome("Ethernet1", dns4, "policer"), outcome("Ethernet1", web6, "policer"));
    EXPECT_EQ(dscp("Ethernet3", web4), unmarked);
    verify();

    apply("Ethernet1", "");
    EXPECT_EQ(dscp("Ethernet1", web4), unmarked);
    // The whole lookup is compared, policer index included: the departing port may not move or
    // renumber what the other still uses.
    EXPECT_EQ(lookup("Ethernet2", web4), web);
    EXPECT_FALSE(runsQos(1));
    EXPECT_TRUE(runsQos(2));
    apply("Ethernet2", "");
    expectClean();
  }
}

TEST_F(QosTest, RulesAreSplitForEveryProfile) {
  const auto tcp = [](U32 dstPort, Json more = Json::object()) {
    more.update({{"dst", "10.0.0.1"}, {"proto", 6}, {"dstPort", dstPort}});
    return more;
  };
  for (const std::string profile : {"default", "qos", "tc-counters"}) {
    SCOPED_TRACE(profile);
    wipe();
    boot();
    must({{"op", "tcamProfile"}, {"name", profile}});
    // The deny of port 1005 comes before the range 1001 to 1011, yet the packet is expected to be
    // marked: in a class's ACL a deny does not keep a later permit from matching.
    Json rules = Json::parse(R"([{"action":"deny","proto":6,"dstPort":1005},
      {"action":"permit","proto":6,"dstPort":7,"established":true},
      {"action":"permit","proto":6,"dstPort":8,"ecn":3,"dscp":9,"ttl":5}])");
    // More ranges than the "qos" profile has checkers.
    for (U32 low = 1001; low < 9000; low += 1000) {
      rules.push_back({{"action", "permit"}, {"proto", 6}, {"dstPort", {low, low + 10}}});
    }
    // The length rule is added for this profile alone, because on the others it would log
    // ACE_FIELD_NOT_AVAILABLE, which must not occur here.
    if (profile == "tc-counters") {
      rules.push_back(
          Json::parse(R"({"action":"permit","proto":6,"dstPort":[21,26],"ipLen":[100,200]})"));
    }
    acl("ipv4", "mixed", rules);
    policy("p", {marking("ipv4", "mixed", 1)});
    apply("Ethernet1", "p");

    // Flag 0x10 is ACK, which an established rule matches, and 0x02 is SYN alone. For port 8, a
    // wrong ecn or an absent ttl is enough to miss.
    std::vector<std::pair<Json, bool>> cases = {
        {tcp(1001), true},
        {tcp(1005), true},
        {tcp(1012), false},
        {tcp(8011), true},
        {tcp(8000), false},
        {tcp(7, {{"tcpFlags", 0x10}}), true},
        {tcp(7, {{"tcpFlags", 0x02}}), false},
        {tcp(8, {{"ecn", 3}, {"dscp", 9}, {"ttl", 5}}), true},
        {tcp(8, {{"ecn", 1}, {"dscp", 9}, {"ttl", 5}}), false},
        {tcp(8, {{"ecn", 3}, {"dscp", 9}}), false}};
    if (profile == "tc-counters") {
      for (U32 length : {99, 100, 200, 201}) {
        cases.emplace_back(tcp(26, {{"ipLen", length}}), length == 100 || length == 200);
      }
    }
    for (const auto& [packet, hit] : cases)
      EXPECT_EQ(dscp("Ethernet1", packet) == 1, hit) << packet;
    EXPECT_EQ(log().count("ACE_FIELD_NOT_AVAILABLE"), 0u);
  }
}

TEST_F(QosTest, EditsReachTheChipAndABadOneIsPutBack) {
  start();
  policy("p", {marking("ipv4", "web", 1, 1000), marking("ipv6", "web", 2)});
  apply("Ethernet1", "p");

  acl("ipv4", "web", R"([{"action":"permit","proto":17}])");
  EXPECT_EQ(dscp("Ethernet1", web4), unmarked);
  EXPECT_EQ(dscp("Ethernet1", dns4), 1);

  EXPECT_THAT(refusal(aclRequest("ipv4", "web", R"([{"action":"permit","ttl":{"gt":3}}])")),
              HasSubstr("policy-map p: class webipv4: rule 1 of ACL web matches a TTL"));
  // The refused ACL is not kept: dns4 still gets the policer through the earlier edit that permits
  // protocol 17.
  EXPECT_NEAR(rate("Ethernet1", dns4), 1000, 20);

  policy("p", {marking("ipv4", "dns", 3)});
  EXPECT_EQ(dscp("Ethernet1", dns4), 3);
  EXPECT_EQ(validEntries(), 2u);
  must(R"({"op":"qosPolicy","name":"p","classes":null})");
  expectClean();
}

TEST_F(QosTest, APortChannelsMapFollowsItsMembersAndTheirChips) {
  start({"jericho", "arad"});
  policy("own", {marking("ipv4", "web", 1)});
  policy("lag", {marking("ipv4", "web", 2, 1000)});
  apply("Ethernet1", "own");
  must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet2"]})");
  apply("Port-Channel1", "lag");
  // Ethernet1 has a map of its own, but as a member it follows the channel's; its own comes back
  // when the channel is deleted. Ethernet2, no longer a member, loses the mark.
  must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet1","Ethernet9"]})");
  EXPECT_EQ(dscp("Ethernet1", web4), 2);
  EXPECT_EQ(dscp("Ethernet2", web4), unmarked);

  must(R"({"op":"chip","index":1,"present":false})");
  must(R"({"op":"chip","index":1,"present":true})");
  EXPECT_NEAR(rate("Ethernet9", web4), 1000, 20);
  verify();

  must(R"({"op":"portChannel","intf":"Port-Channel1","members":null})");
  EXPECT_EQ(dscp("Ethernet1", web4), 1);
  expectClean(1);
}

TEST_F(QosTest, AFapHasNumbersFor29PortMapsAndIdsFor31Others) {
  start({"jericho", "arad"}, 32);
  for (U32 n = 1; n <= 32; ++n) {
    policy(std::to_string(n), {marking("ipv4", "web", n), marking("ipv6", "web", n)});
    must({{"op", "subIntf"}, {"intf", "Ethernet32." + std::to_string(n)}});
    if (n <= 29) apply(port(n), std::to_string(n));
    if (n <= 31) apply("Ethernet32." + std::to_string(n), std::to_string(n));
  }
  EXPECT_THAT(refusal(applyRequest("Ethernet30", "30")), HasSubstr("insufficient hardware"));
  EXPECT_THAT(refusal(applyRequest("Ethernet32.32", "32")), HasSubstr("insufficient hardware"));
  // The refused binding was withdrawn, and the map still serves Ethernet32.30, so its state is
  // judged without the port that found no number.
  EXPECT_EQ(stateOf("30"), "installed");
  for (U32 n = 1; n <= 29; ++n) EXPECT_EQ(dscp(port(n), web6), int(n));
  for (U32 n = 1; n <= 31; ++n) EXPECT_EQ(dscp("Ethernet32." + std::to_string(n), web4), int(n));

  // The map stays failed while any of its ports is not served.
  submit(applyRequest("Ethernet30", "32"));
  submit(applyRequest("Ethernet31", "32"));
  apply("Ethernet30", "");
  EXPECT_EQ(stateOf("32"), "failed");
  // Ethernet1 frees a port map number, and Ethernet31 gets it when it is bound anew.
  apply("Ethernet1", "");
  apply("Ethernet31", "");
  apply("Ethernet31", "32");
  EXPECT_EQ(dscp("Ethernet31", web4), 32);

  // The same for its VLANs.
  for (U16 id : {10, 20}) {
    // Ethernet1's chip has used up its 31 policy ids, so both VLANs go unserved. Ethernet33 is the
    // first port of the second chip, where ids are free; the map is installed once both VLANs have
    // moved there.
    vlan(id, {"Ethernet1"});
    submit(applyRequest("Vlan" + std::to_string(id), "32"));
  }
  vlan(10, {"Ethernet33"});
  EXPECT_EQ(stateOf("32"), "failed");
  vlan(20, {"Ethernet33"});
  EXPECT_EQ(stateOf("32"), "installed");
  EXPECT_EQ(dscp("Vlan20", web4), 32);
  verify();
}

TEST_F(QosTest, APortThatFoundNoNumberIsNotForgotten) {
  start({"jericho", "arad"}, 32);
  for (U32 n = 1; n <= 30; ++n) {
    policy(std::to_string(n), {marking("ipv4", "web", n)});
    // These are the second chip's ports 1 to 29, so its port map numbers are gone before map 30
    // comes; the first chip has them all free.
    if (n <= 29) apply(port(32 + n), std::to_string(n));
  }
  must(R"({"op":"routedPort","intf":"Ethernet64","routed":true})");

  // The first chip's wait for a bank hides that the second has failed.
  sim().allocator().task().heldIs(true);
  for (U32 n : {1, 63, 64}) submit(applyRequest(port(n), "30"));
  // Unbinding Ethernet63 takes away one of two ports that found no number. Ethernet64 must still
  // be remembered as the other, or the map would read installed once the bank has come.
  submit(applyRequest("Ethernet63", ""));
  sim().allocator().task().heldIs(false);
  settle();
  EXPECT_EQ(stateOf("30"), "failed");

  // Sharing puts the routed port on a policy id, of which the chip has some left, so the failed
  // binding can be served without a number.
  must(R"({"op":"qosOptions","routedPortSharing":true})");
  EXPECT_EQ(stateOf("30"), "installed");
  EXPECT_EQ(dscp("Ethernet64", web4), 30);
}

TEST_F(QosTest, APortTurnedAwayForWantOfANumberIsRegroupedWhenItIsRouted) {
  start({"jericho", "arad"}, 32);
  must(R"({"op":"qosOptions","routedPortSharing":true})");
  for (U32 n = 1; n <= 30; ++n) {
    policy(std::to_string(n), {marking("ipv4", "web", n)});
    if (n <= 29) apply(port(32 + n), std::to_string(n));
  }
  // Submitted, so that the host does not put the binding back when it fails.
  submit(applyRequest("Ethernet64", "30"));
  settle();
  ASSERT_EQ(stateOf("30"), "failed");

  // With sharing already on, becoming routed is what moves the port from numbers to policy ids.
  must(R"({"op":"routedPort","intf":"Ethernet64","routed":true})");
  EXPECT_EQ(stateOf("30"), "installed");
  EXPECT_EQ(dscp("Ethernet64", web4), 30);
  verify();
}

TEST_F(QosTest, AFapHas1006ProfilesWhichEqualPolicersShare) {
  start();
  const auto policed = [](U32 n) {
    Json one = marking("ipv4", "web", 1, 1000);
    one["name"] = std::to_string(n);
    // Gives a different burst for each n: 64 to 127 for the first 64 classes, then steps twice as
    // wide, so n = 63 gives 127, n = 64 gives 128 and n = 65 gives 130. Equal bursts would share a
    // profile and leave the table short of full.
    one["police"]["burst"] = (64 + n % 64) << n / 64;
    return one;
  };
  std::vector<Json> classes;
  for (U32 n = 0; n < 1006; ++n) classes.push_back(policed(n));
  policy("many", classes);
  apply("Ethernet1", "many");
  policy("equal", {policed(0)});
  apply("Ethernet2", "equal");
  EXPECT_EQ(outcome("Ethernet2", web4, "policerProfile"),
            outcome("Ethernet1", web4, "policerProfile"));
  EXPECT_NE(outcome("Ethernet2", web4, "policer"), outcome("Ethernet1", web4, "policer"));

  const auto before = meterWords();
  // policed(0) can share a profile, and policed(1006) needs the 1007th. The refusal must also undo
  // what the first class had taken, hence the comparison of the meter words.
  policy("extra", {policed(0), policed(1006)});
  EXPECT_THAT(refusal(applyRequest("Ethernet3", "extra")), HasSubstr("insufficient hardware"));
  EXPECT_EQ(log().count("QOS_POLICY_POLICER_RESOURCE_FULL"), 1u);
  EXPECT_EQ(meterWords(), before);

  apply("Ethernet1", "");
  EXPECT_EQ(outcome("Ethernet2", web4, "cbsBytes"), 64);
  apply("Ethernet2", "");
  expectClean();
}

TEST_F(QosTest, AProfileGoesWithItsLastUserAlsoWhileThatOneWaitsForABank) {
  start();
  policy("four", {marking("ipv4", "web", 1, 1000)});
  policy("six", {marking("ipv6", "web", 2, 1000)});
  apply("Ethernet1", "four");
  // The IPv6 map needs a bank of its own, and shares the IPv4 map's profile meanwhile.
  sim().allocator().task().heldIs(true);
  submit(applyRequest("Ethernet2", "six"));
  settle();
  ASSERT_EQ(stateOf("six"), "pending");
  // The IPv4 map leaves first, so the waiting map is the profile's last user when it is unbound in
  // turn. Releasing the bank afterwards must not bring anything back.
  submit(applyRequest("Ethernet1", ""));
  submit(applyRequest("Ethernet2", ""));
  settle();
  sim().allocator().task().heldIs(false);
  settle();
  expectClean();
}

TEST_F(QosTest, AFullTcamFailsOneMapWhichKeepsItsPolicyId) {
  start({"arad"});
  // This takes eleven of the twelve banks, and IPv6 needs two.
  Json rules = Json::array();
  // 1024 rules with ten destination ports each come to 10240 entries. The source port n + 1 keeps
  // the rules distinct.
  for (U32 n = 0; n < 1024; ++n) {
    const Json tenPorts = {1, 3, 5, 7, 9, 11, 13, 15, 17, 19};
    rules.push_back(
        {{"action", "permit"}, {"proto", 6}, {"srcPort", n + 1}, {"dstPort", {{"eq", tenPorts}}}});
  }
  acl("ipv4", "huge", rules);
  policy("huge", {marking("ipv4", "huge", 1)});
  apply("Ethernet1", "huge");
  policy("both", {marking("ipv4", "web", 2, 1000), marking("ipv6", "web", 2, 1000)});
  policy("small", {marking("ipv4", "dns", 3)});
  for (const char* intf : {"Ethernet2.1", "Ethernet2.2"}) must({{"op", "subIntf"}, {"intf", intf}});

  submit(applyRequest("Ethernet2.1", "both"));
  settle();
  EXPECT_EQ(stateOf("both"), "failed");
  ASSERT_EQ(log().count("QOS_POLICY_HW_RESOURCE_FULL"), 1u);
  EXPECT_EQ(log().records().back().text,
            "Insufficient hardware resources to program the input policy-map both.");
  expectNothingOrphaned(*this);

  // Once round the queue of free ids.
  for (U32 n = 0; n < 32; ++n) {
    apply("Ethernet2.2", "small");
    ASSERT_EQ(dscp("Ethernet2.2", web4), unmarked);
    ASSERT_EQ(dscp("Ethernet2.2", dns4), 3);
    apply("Ethernet2.2", "");
  }
  EXPECT_EQ(dscp("Ethernet1", R"({"dst":"10.0.0.1","proto":6,"srcPort":1024,"dstPort":19})"), 1);
  apply("Ethernet2.1", "");
  EXPECT_THAT(meterWords(), testing::IsEmpty());
}

TEST_F(QosTest, AnSvisMapFollowsTheFapsOfItsVlan) {
  start({"jericho", "arad"});
  policy("p", {marking("ipv4", "web", 1, 1000), marking("ipv6", "web", 2)});
  vlan(10, {"Ethernet1"});
  vlan(20, {"Ethernet2"});
  apply("Vlan10", "p");
  apply("Vlan20", "p");
  EXPECT_EQ(dscp("Vlan10", web6), 2);
  EXPECT_TRUE(probe("Vlan10", web6).hit(dbIp6QosIsem));
  EXPECT_EQ(validEntries(1), 0u);

  // VLAN 10 moves to the second chip while VLAN 20 keeps the same map on the first, so the map's
  // entries are needed on both until Vlan20 is unbound.
  vlan(10, {"Ethernet9"});
  EXPECT_NEAR(rate("Vlan10", web4), 1000, 20);
  EXPECT_NEAR(rate("Vlan20", web4), 1000, 20);
  apply("Vlan20", "");
  expectClean(0);

  must(R"({"op":"chip","index":1,"present":false})");
  must(R"({"op":"chip","index":1,"present":true})");
  EXPECT_NEAR(rate("Vlan10", web4), 1000, 20);
  EXPECT_EQ(stateOf("p"), "installed");
  // Deleting the VLAN releases the chip's share although Vlan10 is still bound to the map.
  must(R"({"op":"vlan","id":10,"members":null})");
  expectClean(1);
}

TEST_F(QosTest, SharingMovesRoutedPortsBetweenNumberAndPolicyId) {
  start();
  policy("p", {marking("ipv6", "web", 2, 1000)});
  must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet2","Ethernet3"]})");
  for (const char* intf : {"Ethernet1", "Port-Channel1"}) {
    must({{"op", "routedPort"}, {"intf", intf}, {"routed", true}});
    apply(intf, "p");
  }
  // Looks in both databases, so that a move which left the old entries behind would fail here.
  const auto expectIn = [&](Sim::Database db, const char* intf) {
    EXPECT_TRUE(probe(intf, web6).hit(db)) << intf;
    EXPECT_FALSE(probe(intf, web6).hit(db == dbIp6Qos ? dbIp6QosIsem : dbIp6Qos)) << intf;
    EXPECT_NEAR(rate(intf, web6), 1000, 20) << intf;
  };
  expectIn(dbIp6Qos, "Ethernet1");

  must(R"({"op":"qosOptions","routedPortSharing":true})");
  ASSERT_EQ(log().count("VORNACL_ROUTED_PORT_QOS_ACL_SHARING_MODE_CHANGE"), 1u);
  EXPECT_THAT(log().records().back().text, HasSubstr("share resources with subinterface ACLs"));
  expectIn(dbIp6QosIsem, "Ethernet1");
  expectIn(dbIp6QosIsem, "Port-Channel1");

  // Sharing applies to routed ports: Ethernet1 goes back to a number as a switch port, while the
  // port channel stays on its policy id.
  must(R"({"op":"routedPort","intf":"Ethernet1","routed":false})");
  expectIn(dbIp6Qos, "Ethernet1");
  expectIn(dbIp6QosIsem, "Port-Channel1");

  must(R"({"op":"qosOptions"})");
  EXPECT_THAT(log().records().back().text, HasSubstr("with switch port ACLs"));
  expectIn(dbIp6Qos, "Port-Channel1");
  // One IPv6 class of one rule takes four entries, and both interfaces share them again.
  EXPECT_EQ(validEntries(), 2u * 2);
}

TEST_F(QosTest, AVlanClassMatchesAllTrafficOnTheQosProfileOnly) {
  start();
  vlan(10, {"Ethernet1"});
  const Json vlanClass = {{"name", "ten"}, {"vlan", 10}, {"dscp", 10}};
  const auto inVlan = [](const char* packet, U32 id) {
    Json tagged = Json::parse(packet);
    tagged["vlan"] = id;
    return tagged;
  };
  policy("p", {vlanClass});
  apply("Ethernet1", "p");
  EXPECT_GT(log().count("VORN_ACL_VLAN_MATCH_IGNORED"), 0u);
  EXPECT_EQ(dscp("Ethernet1", inVlan(web4, 10)), unmarked);

  must(R"({"op":"tcamProfile","name":"qos"})");
  const Json dns4Class = marking("ipv4", "dns", 4);
  const Json dns6Class = marking("ipv6", "dns", 6);
  // The VLAN class has to catch IPv4, IPv6 and non-IP packets whichever ACL classes precede it:
  // none, one family or both.
  for (const std::vector<Json>& classes :
       std::vector<std::vector<Json>>{{vlanClass},
                                      {dns4Class, vlanClass},
                                      {dns6Class, vlanClass},
                                      {dns4Class, dns6Class, vlanClass}}) {
    Json request = policyRequest("p", classes);
    request["default"] = {{"dscp", 1}};
    SCOPED_TRACE(request.dump());
    must(request);
    for (const char* packet : {web4, web6, nonIp}) {
      EXPECT_EQ(dscp("Ethernet1", inVlan(packet, 10)), 10) << packet;
      EXPECT_EQ(dscp("Ethernet1", inVlan(packet, 11)), 1) << packet;
    }
  }
  // In the last of the lists dns6 stands before the VLAN class, so its mark 6 wins over 10 even in
  // VLAN 10.
  EXPECT_EQ(dscp("Ethernet1", inVlan(dns6, 10)), 6);
  apply("Ethernet1", "");
  expectClean();

  // An SVI's classes see routed traffic only.
  apply("Vlan10", "p");
  EXPECT_EQ(dscp("Vlan10", dns4), 4);
  EXPECT_EQ(dscp("Vlan10", R"({"dst":"10.0.0.1","proto":17,"dstPort":53,"routed":false})"),
            unmarked);
}

TEST_F(QosTest, AVersionIsAcknowledgedOnceTheBankHasCome) {
  start();
  policy("p", {marking("ipv4", "web", 1)});
  sim().allocator().task().heldIs(true);
  submit(applyRequest("Ethernet1", "p"));
  submit(applyRequest("Ethernet2", "p"));
  settle();
  EXPECT_EQ(stateOf("p"), "pending");
  EXPECT_EQ(status()["qos"]["acknowledged"], false);

  sim().allocator().task().heldIs(false);
  settle();
  EXPECT_EQ(stateOf("p"), "installed");
  EXPECT_EQ(status()["qos"]["acknowledged"], true);
  EXPECT_EQ(dscp("Ethernet2", web4), 1);

  // The map is installed and its bank present, so nothing but this variable holds the
  // acknowledgement back.
  environmentIs("SIMULATION_PMAP_PENDING", "1");
  apply("Ethernet3", "p");
  EXPECT_EQ(status()["qos"]["acknowledged"], false);
}

TEST_F(QosTest, TheMappingDumpNamesTheClassOfAnEntry) {
  start();
  policy("bankQos", {marking("ipv6", "web", 1), marking("ipv6", "dns", 2, 1000)});
  apply("Ethernet1", "bankQos");
  const auto show = [&](const std::string& options) {
    return command("ShowPlatformQosMapping " + options + " fapName:Jericho0");
  };

  const Sim::Hit hit = *probe("Ethernet1", dns6).hit(dbIp6Qos);
  // An IPv6 entry spans two adjacent banks at one offset, and a query for either half must name
  // the same class. The dump shows the mark shifted by two bits: 2 becomes 0x8.
  for (U32 bank : {hit.bank, hit.bank + 1}) {
    const std::string text = show(Mox::concat("bank ", bank, " entryOffset ", hit.offset));
    EXPECT_THAT(text, HasSubstr("\tclassMap             : dnsipv6\n"));
    EXPECT_THAT(text, HasSubstr("\t   dscp-exp          : 0x8\n"));
    EXPECT_THAT(text, HasSubstr(Mox::format("policer-index     : 0x%x\n",
                                            outcome("Ethernet1", dns6, "policer"))));
    EXPECT_THAT(text, Not(HasSubstr("Mismatch")));
  }
  EXPECT_THAT(show("bank 5 entryOffset 0"), HasSubstr("Qos feature does not own this entry\n"));
  EXPECT_EQ(show("bank 48 entryOffset 0"), "Jericho0\nInvalid bank entry \n");

  const std::string thick = std::string(76, '=') + "\n";
  const std::string thin = std::string(76, '-') + "\n";
  EXPECT_EQ(show("pmapName bankQos pmapRuleIndex 1"),
            "Jericho0\n" + thick + "Policy Map: bankQos, Policy Type: ipv6Type\n" +
                "DbType: dbIp6Qos, Key Type: keyTypePkgv, Applied to: 1 \n" +
                "Rule Index: 1, HW TCAM entry: 0/1 \n" + thin +
                "ClassMap                 | RuleRange       | TcamRange (BankNos/BankOffset)\n" +
                thin + "dnsipv6                  |     1 - 1       |  0,1/1    -  0,1/1  \n" +
                thick + thick);
  // An unknown map yields the frame without a body, and a missing name yields no output.
  EXPECT_EQ(show("pmapName other"), "Jericho0\n" + thick + thick);
  EXPECT_EQ(command("ShowPlatformQosMapping pmapName"), "");
}

// Without the debug switch a class records only its first and last entries; those between are
// counted from the first, on into the next bank.
TEST_F(QosTest, TheMappingDumpCountsAClassOnIntoItsNextBank) {
  start({"arad"});
  const auto toPort = [](int port) {
    return Json{{"dst", "10.0.0.1"}, {"proto", 17}, {"dstPort", port}};
  };
  Json rules = Json::array();
  // 1100 rules do not fit one bank, so the class runs on into the next, as the bank check below
  // confirms.
  for (int port = 1; port <= 1100; ++port) {
    rules.push_back({{"action", "permit"}, {"proto", 17}, {"dstPort", port}});
  }
  acl("ipv4", "many", rules);
  policy("p", {marking("ipv4", "many", 7)});
  apply("Ethernet1", "p");
  const auto show = [&](const std::string& options) {
    return command("ShowPlatformQosMapping " + options + " fapName:Arad0");
  };

  const Sim::Hit first = *probe("Ethernet1", toPort(1)).hit(dbIpQos);
  const Sim::Hit last = *probe("Ethernet1", toPort(1100)).hit(dbIpQos);
  ASSERT_EQ(last.bank, first.bank + 1);
  const std::string listing = show("pmapName p");
  EXPECT_THAT(listing, HasSubstr(Mox::format("| %2d/%-4d - %2d/%d  ", first.bank, first.offset,
                                             last.bank, last.offset)));
  EXPECT_THAT(listing, Not(HasSubstr("Non contiguous")));
  // None of the three is a recorded end. Port 2 follows the first entry, 1099 precedes the last,
  // and 1030 lies beyond the bank boundary.
  for (int port : {2, 1030, 1099}) {
    SCOPED_TRACE(port);
    const Sim::Hit hit = *probe("Ethernet1", toPort(port)).hit(dbIpQos);
    const std::string text = show(Mox::concat("bank ", hit.bank, " entryOffset ", hit.offset));
    EXPECT_THAT(text, HasSubstr("\tclassMap             : manyipv4\n"));
    EXPECT_THAT(text, Not(HasSubstr("Mismatch")));
  }
}

TEST_F(QosTest, TheDebugSwitchRecordsTheEntryOfEveryRuleOfAClass) {
  using namespace Hardware::Vorn::AradAcl;
  for (const char* debug : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(debug ? "debug" : "plain");
    wipe();
    environmentIs("VORNACL_QOS_ENABLE_DEBUG", debug);
    start();
    acl("ipv4", "ports", R"([{"action":"permit","proto":6,"dstPort":80},
      {"action":"permit","proto":6,"dstPort":81},{"action":"permit","proto":6,"dstPort":82}])");
    policy("p", {marking("ipv4", "ports", 1, 1000)});
    apply("Ethernet1", "p");

    const AradQosClassAclData& aad = *aclSm().qosHelper()->aradAclQosData().begin()->value;
    Mox::Ptr<AradQosPolicerClassData> aqpc;
    // Rule ids at the front may belong to no class, so the search goes on to the first that has
    // one, within nofRules().
    for (U32 ruleId = 0; !aqpc && ruleId < aad.nofRules(); ++ruleId) aqpc = aad.classOfRule(ruleId);
    ASSERT_TRUE(aqpc);
    ASSERT_EQ(aqpc->endRuleId(), aqpc->startRuleId() + 2);
    std::vector<U32> recorded;
    for (const auto& [ruleId, entry] : aqpc->aqpcFapInfo(0)->tcamEntry()) {
      recorded.push_back(ruleId.value());
    }
    const U32 first = aqpc->startRuleId();
    // With three rules the end is first + 2. Plain runs record the two ends, debug runs the middle
    // rule as well; port 81 is that middle rule and must be marked either way.
    const std::vector<U32> wanted =
        debug ? std::vector<U32>{first, first + 1, first + 2} : std::vector<U32>{first, first + 2};
    EXPECT_EQ(recorded, wanted);
    EXPECT_EQ(dscp("Ethernet1", R"({"dst":"10.0.0.1","proto":6,"dstPort":81})"), 1);
  }
}

}  // namespace

TEST_F(QosTest, TheIpLengthIsMatchedInIpv4UnderTcCountersAndElseLoggedAndLeftOut) {
  const auto sized = [](const char* packet, U32 length) {
    Json sized = Json::parse(packet);
    sized["ipLen"] = length;
    return sized;
  };
  for (const std::string profile : {"default", "qos", "tc-counters"}) {
    SCOPED_TRACE(profile);
    wipe();
    start();
    must({{"op", "tcamProfile"}, {"name", profile}});
    for (const char* type : {"ipv4", "ipv6"}) {
      acl(type, "long", R"([{"action":"permit","proto":6,"dstPort":80,"ipLen":[100,200]}])");
    }
    policy("p", {marking("ipv4", "long", 4), marking("ipv6", "long", 6)});
    apply("Ethernet1", "p");
    // The field is missing for IPv6 on each of the three profiles, tc-counters included, so there
    // is something logged every time.
    EXPECT_GT(log().count("ACE_FIELD_NOT_AVAILABLE"), 0u);
    for (U32 length : {99, 100, 200, 201}) {
      const bool inRange = length >= 100 && length <= 200;
      // Where the length is not available the rule stays and loses just that condition, so 99 and
      // 201 match too. With tc-counters the range holds, ends included.
      EXPECT_EQ(dscp("Ethernet1", sized(web4, length)),
                inRange || profile != "tc-counters" ? 4 : unmarked)
          << length;
      EXPECT_EQ(dscp("Ethernet1", sized(web6, length)), 6) << length;
    }
  }
}

TEST_F(QosTest, OnTheQosProfileClassDefaultReachesOtherFamiliesFromAnIpv4Class) {
  start();
  must(R"({"op":"tcamProfile","name":"qos"})");
  const auto withDefault = [](const std::vector<Json>& classes) {
    Json request = policyRequest("p", classes);
    request["default"] = {{"dscp", 1}};
    return request;
  };
  must(withDefault({marking("ipv4", "dns", 4)}));
  apply("Ethernet1", "p");
  EXPECT_EQ(dscp("Ethernet1", dns4), 4);
  for (const char* packet : {web4, web6, nonIp}) EXPECT_EQ(dscp("Ethernet1", packet), 1) << packet;

  // A map whose classes are all IPv6 leaves the rest alone.
  must(withDefault({marking("ipv6", "dns", 6)}));
  EXPECT_EQ(dscp("Ethernet1", dns6), 6);
  EXPECT_EQ(dscp("Ethernet1", web6), 1);
  // web4 and dns4 must lose the marks 1 and 4 that the previous form of the map gave them, so the
  // edit has to remove its IPv4 part.
  for (const char* packet : {web4, dns4, nonIp}) {
    EXPECT_EQ(dscp("Ethernet1", packet), unmarked) << packet;
  }
}
