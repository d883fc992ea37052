// A member of a port-channel has the port-channel's policies, and its own sleep. At a start the
// policy engines are told of a port's membership only when the port is announced to them, while
// PBR and tap aggregation bind a port as soon as its chip has it. So the own policy of a member
// was bound for a moment at every start, cold or warm: its entries took banks, and a number, and
// gave them back once the port was announced, after what came next had found none. Which user lost
// then depended on the timing of the start, and a warm start waits for the kept banks where a
// cold start fails at once: the same configuration read differently after each plain restart.

#include "system/FreshSwitch.h"

namespace {

std::string port(int n) { return Mox::concat("Ethernet", n); }

using MemberPolicyStartTest = SwitchTest;

/// The configuration of the history below, before the agent goes down.
const char* const tapHistoryBeforeTheWarmStart[] = {
    R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet27","Ethernet38"]})",
    R"({"op":"portChannel","intf":"Port-Channel2","members":["Ethernet35"]})",
    R"({"op":"acl","type":"ipv4","name":"ip3","rules":[{"action":"permit","src":"192.0.3.0/24"}]})",
    R"({"op":"acl","type":"ipv4","name":"ip4","rules":[
      {"action":"deny","dst":"10.5.0.0/16","proto":6,"dstPort":80},
      {"action":"permit","dst":"10.4.0.0/16","proto":6,"dstPort":80}]})",
    R"({"op":"acl","type":"ipv6","name":"ip3","rules":[
      {"action":"deny","dst":"2001:db8:4::/48","proto":6},
      {"action":"permit","dst":"2001:db8:3::/48","proto":6}]})",
    R"({"op":"acl","type":"ipv6","name":"ip4","rules":[
      {"action":"deny","dst":"2001:db8:5::/48"},{"action":"permit","dst":"2001:db8:4::/48"}]})",
    R"({"op":"acl","type":"mac","name":"ma1","rules":[{"action":"permit","etherType":1537}]})",
    R"({"op":"acl","type":"mac","name":"ma3","rules":[
      {"action":"deny","etherType":1540},{"action":"permit","etherType":1539}]})",
    R"({"op":"routedPort","intf":"Ethernet31","routed":true})",
    R"({"op":"nexthop","address":"192.0.2.3","fec":103})",
    R"({"op":"nexthopGroup","name":"nhg1","fec":200})",
    R"({"op":"toolGroup","name":"g3","multicastId":103})",
    R"({"op":"pbrClass","name":"k1","match":[{"type":"ipv6","rules":[
      {"action":"permit","dst":"2001:db8:5::/48"}]}]})",
    R"({"op":"tapAggClass","name":"u1","match":[{"type":"mac","acl":"ma3"},{"type":"ipv4","acl":"ip3"}]})",
    R"({"op":"pbrClass","name":"k3","match":[{"type":"ipv6","acl":"ip3"},{"type":"ipv4","rules":[
      {"action":"permit","dst":"10.5.0.0/16","proto":6,"dstPort":80}]}]})",
    R"({"op":"tapAggClass","name":"u3","match":[{"type":"ipv6","acl":"ip4"}]})",
    R"({"op":"qosPolicy","name":"qq1","classes":[
      {"name":"c0","type":"ipv4","acl":"ip4","dscp":11},
      {"name":"c1","type":"ipv6","acl":"ip3","dscp":26}]})",
    R"({"op":"pbrPolicy","name":"pp2","classes":[
      {"class":"k1","nexthop":"192.0.2.3"},{"class":"k3","nexthopGroup":"nhg1"}]})",
    R"({"op":"tapAggPolicy","name":"tt2","classes":[
      {"class":"u1","toolGroup":"g3"},{"class":"u3","toolGroup":"g3"}]})",
    R"({"op":"bind","intf":"Port-Channel2","type":"mac","dir":"in","acl":"ma1"})",
    R"({"op":"routedPort","intf":"Ethernet35","routed":true})",
    R"({"op":"pbrClass","name":"k3","match":[{"type":"ipv6","rules":[
      {"action":"permit","dst":"2001:db8:4::/48","proto":6}]}]})",
};

// An Arad of 32 ports and a QumranAx of 8. Tap policy tt2 on Port-Channel1 (Ethernet27 and
// Ethernet38) fills the QumranAx's banks with the MAC ACL of Port-Channel2 (Ethernet35), but for
// one bank; Ethernet35 is routed and has PBR policy pp2 of its own, which sleeps. At every start
// pp2 was bound to Ethernet35 for a moment, and its IPv6 entries took the QumranAx's last pair of
// banks while tt2's MAC part asked for it: at a cold start the MAC part failed there, and after a
// warm one each plain restart turned it from programmed to failed and back ("Failed to allocate
// 2 entries for policy tt2"), with the MAC tap banks 10 and 11 coming and going.
TEST_F(MemberPolicyStartTest, ATapPolicyReadsTheSameAfterEveryPlainRestart) {
  History history(*this);
  must({{"op", "switch"},
        {"chips", {{{"family", "arad"}, {"ports", 32}}, {{"family", "qumranAx"}, {"ports", 8}}}}});
  for (const char* request : tapHistoryBeforeTheWarmStart) must(Json::parse(request));
  killAgent();
  must(R"({"op":"qosBind","intf":"Ethernet24","policy":"qq1"})"_json);
  must(R"({"op":"pbrBind","intf":"Ethernet31","policy":"pp2"})"_json);
  must(R"({"op":"tapAggBind","intf":"Port-Channel1","policy":"tt2"})"_json);
  restart();
  ASSERT_EQ(status()["start"], "warm");
  must(R"({"op":"pbrBind","intf":"Ethernet35","policy":"pp2"})"_json);

  const Json mac = {
      {"srcMac", "02:00:00:00:09:09"}, {"dstMac", "02:00:00:00:02:00"}, {"etherType", 1539}};
  const Json ipv4 = {{"src", "192.0.3.1"}, {"dst", "198.51.100.1"}};
  const Json ipv6 = {{"src", "2001:db8:ffff::1"}, {"dst", "2001:db8:4::1"}};
  const Json pbrIpv6 = {{"src", "2001:db8:ffff::1"}, {"dst", "2001:db8:5::1"}};
  const Json pbrTcp = {{"src", "2001:db8:ffff::1"}, {"dst", "2001:db8:4::1"}, {"proto", 6}};
  const Json qos = {{"src", "198.51.100.1"}, {"dst", "10.4.0.1"}, {"proto", 6}, {"dstPort", 80}};
  std::vector<Probe> probes;
  for (int member : {27, 38}) {
    for (const Json& packet : {mac, ipv4, ipv6})
      probes.push_back({.in = port(member), .packet = packet});
  }
  probes.push_back({.in = port(31), .packet = pbrIpv6});
  probes.push_back({.in = port(35), .packet = pbrTcp});
  probes.push_back({.in = port(35), .packet = pbrIpv6});
  probes.push_back({.in = port(24), .packet = qos});

  expectSameAsAfresh(*this, history, probes, "member-policy-tap",
                     {R"({"op":"tapAggCounters","policy":"tt2"})"_json});
  EXPECT_EQ(readingOf(status()["tapAgg"][0], "Jericho1", "mac"), "programmed")
      << status()["tapAgg"];
  expectPlainRestartsChangeNothing(*this, probes);

  // The member's own policy comes back when it leaves the port-channel, here with room for it.
  EXPECT_EQ(lookup(port(35), pbrIpv6).value("nexthop", 0), 0);
  must(R"({"op":"tapAggBind","intf":"Port-Channel1","policy":null})"_json);
  must(R"({"op":"portChannel","intf":"Port-Channel2","members":[]})"_json);
  EXPECT_EQ(lookup(port(35), pbrIpv6).value("nexthop", 0), 103) << status()["pbr"];
}

}  // namespace
