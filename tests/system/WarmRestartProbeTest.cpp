// A warm restart, watched: every probe keeps its result at every step of the start, for each
// feature that a warm start builds anew as for those that it restores.

#include "system/CaseNames.h"
#include "system/SwitchTest.h"

namespace {

// Runs a two-chip switch through restarts of its agent while a watch records the successive
// results of chosen packets, then checks how often each result changed. The table-driven cases
// pair configuration requests with probes whose recorded history must hold a single entry. The
// other tests alter a setting while the agent is down and expect the affected packets to go from
// the old result to the new without a detour. Each test boots, applies its requests, watches,
// restarts, reads the history and ends with `verify`. The request lists and probe lists are
// written for each other, so a changed address, port or rule in one needs a look at the other.
struct Probe {
  const char* in;
  const char* packet;
  const char* out = "";
};

// The requests are sent in the order listed, so each must follow those that define the names it
// refers to. Both vectors hold pointers to string literals, which live as long as the program, so
// copying a case is cheap and leaves nothing dangling.
struct Case {
  const char* name;
  std::vector<const char*> requests;
  std::vector<Probe> probes;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing parameter by its name.
// It has to stay in the namespace of `Case` for that.
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

// The braces deduce a `std::initializer_list<const char*>`, which converts to the vector in `Case`
// and can be joined with others. The next hop and the classes come before the policy that names
// them, and the policy before its bindings. Ethernet1 and Ethernet9 lie on different chips, so the
// policy is needed on both.
constexpr auto pbr = {
    R"({"op":"routedPort","intf":"Ethernet1","routed":true})",
    R"({"op":"routedPort","intf":"Ethernet9","routed":true})",
    R"({"op":"nexthop","address":"192.0.2.1","fec":100})",
    R"({"op":"pbrClass","name":"lab","match":[{"type":"ipv4","rules":[
         {"action":"permit","dst":"10.66.0.0/16"}]}]})",
    R"({"op":"pbrClass","name":"web","match":[{"type":"ipv4","rules":[
         {"action":"permit","proto":6,"dstPort":80}]}]})",
    R"({"op":"pbrPolicy","name":"edge","classes":[{"class":"lab","drop":true},
         {"class":"web","nexthop":"192.0.2.1"}]})",
    R"({"op":"pbrBind","intf":"Ethernet1","policy":"edge"})",
    R"({"op":"pbrBind","intf":"Ethernet9","policy":"edge"})",
};
constexpr auto egressIpv6 = {
    R"({"op":"routedPort","intf":"Ethernet4","routed":true})",
    R"({"op":"routedPort","intf":"Ethernet12","routed":true})",
    R"({"op":"acl","type":"ipv6","name":"v6","rules":[{"action":"deny","dst":"2001:db8::/32"},
         {"action":"permit"}]})",
    R"({"op":"bind","intf":"Ethernet4","type":"ipv6","dir":"out","acl":"v6"})",
    R"({"op":"bind","intf":"Ethernet12","type":"ipv6","dir":"out","acl":"v6"})",
};
// Ethernet2 is a source of both sessions, with one filter at priority 10 and another at 20, while
// Ethernet10 feeds just the first. That gives one port with two filters and one with a single
// filter.
constexpr auto mirroring = {
    R"({"op":"acl","type":"ipv4","name":"udp","rules":[{"action":"permit","proto":17}]})",
    R"({"op":"acl","type":"ipv4","name":"ssh","rules":[{"action":"permit","proto":6,"dstPort":22}]})",
    R"({"op":"mirrorSession","name":"m","destination":"Ethernet8","sources":[
         {"intf":"Ethernet2","type":"ipv4","acl":"udp","priority":10},
         {"intf":"Ethernet10","type":"ipv4","acl":"udp","priority":10}]})",
    R"({"op":"mirrorSession","name":"n","destination":"Ethernet7","sources":[
         {"intf":"Ethernet2","type":"ipv4","acl":"ssh","priority":20}]})",
};
constexpr auto tapAggregation = {
    R"({"op":"toolGroup","name":"ids","multicastId":100})",
    R"({"op":"tapAggClass","name":"t","match":[{"type":"ipv4","rules":[
         {"action":"permit","proto":6}]}]})",
    R"({"op":"tapAggPolicy","name":"taps","classes":[{"class":"t","toolGroup":"ids"}]})",
    R"({"op":"tapAggBind","intf":"Ethernet3","policy":"taps"})",
    R"({"op":"tapAggBind","intf":"Ethernet11","policy":"taps"})",
};
// Each part selects its copies by a field of its own in the port's variable, which each part's
// write carries whole.
constexpr auto tapAggregationOfEveryFamily = {
    R"({"op":"toolGroup","name":"ids","multicastId":100})",
    R"({"op":"tapAggClass","name":"t","match":[
         {"type":"ipv4","rules":[{"action":"permit","proto":6}]},
         {"type":"ipv6","rules":[{"action":"permit","dst":"2001:db8:7::/64"}]},
         {"type":"mac","rules":[{"action":"permit","srcMac":"02:00:00:00:00:07"}]}]})",
    R"({"op":"tapAggPolicy","name":"taps","classes":[{"class":"t","toolGroup":"ids"}]})",
    R"({"op":"tapAggBind","intf":"Ethernet3","policy":"taps"})",
    R"({"op":"tapAggBind","intf":"Ethernet11","policy":"taps"})",
};
// The test of a moved controller sends `*controller.begin()`, so the request with the ports must
// stay first here.
constexpr auto controller = {
    R"({"op":"controller","port":9979,"clientPort":50003,"heartbeatPort":50004})",
};
// Also sent alone, through `begin()`, by the test that switches a family on again, which relies on
// both flags being off.
constexpr auto switchedOff = {
    R"({"op":"systemAces","ospf":false,"bgp":false})",
};
// The ACL's EtherType 0x0806 is 2054 in decimal, the value in the snoop probes, so on Ethernet2
// those packets match a port ACL as well as being candidates for the snoop.
constexpr auto virtualMacSnoop = {
    R"({"op":"tcamProfile","vxlanRouting":true})",
    R"({"op":"virtualRouter","mac":"02:00:00:00:aa:01"})",
    R"({"op":"acl","type":"mac","name":"arp","rules":[{"action":"permit","etherType":"0x0806"}]})",
    R"({"op":"bind","intf":"Ethernet2","type":"mac","dir":"in","acl":"arp"})",
};
constexpr auto vxlan = {
    R"({"op":"vxlanTunnel","udpPort":8472})",
    R"({"op":"vxlan","remoteMacLearning":false})",
    R"({"op":"tcamProfile","vxlanRouting":true})",
};
// Both port channels take a low-numbered and a high-numbered member, so their filters are needed
// on both chips. A port channel is set up before the request that makes it the peer link or an
// MLAG interface.
constexpr auto portFilters = {
    R"({"op":"uniLink","intf":"Ethernet2","enabled":true})",
    R"({"op":"mtu","intf":"Ethernet4","mtu":1500})",
    R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet3","Ethernet11"]})",
    R"({"op":"portChannel","intf":"Port-Channel10","members":["Ethernet8","Ethernet16"]})",
    R"({"op":"peerLink","intf":"Port-Channel10"})",
    R"({"op":"mlagIntf","intf":"Port-Channel1","enabled":true})",
};
constexpr auto portAcl = {
    R"({"op":"acl","type":"ipv4","name":"edge","rules":[{"action":"deny","src":"192.0.2.0/24"},
         {"action":"permit","proto":6,"dst":"10.0.0.0/24","dstPort":[8000,8080]},
         {"action":"permit","proto":1,"dst":"10.0.0.0/24"}]})",
    R"({"op":"bind","intf":"Ethernet5","type":"ipv4","dir":"in","acl":"edge"})",
};

const std::vector<Probe> pbrProbes = {
    {"Ethernet1", R"({"dst":"10.66.1.1","proto":17})"},
    {"Ethernet1", R"({"dst":"10.1.1.1","proto":6,"dstPort":80})"},
    {"Ethernet1", R"({"dst":"10.1.1.1","proto":17})"},
    {"Ethernet9", R"({"dst":"10.66.1.1","proto":17})"},
    {"Ethernet9", R"({"dst":"10.1.1.1","proto":6,"dstPort":80})"},
};
// The ACLs are bound outbound, so each probe names the port it leaves by. 2001:db8::1 lies in the
// denied 2001:db8::/32, while 2002::1 falls through to the permit. The source, 2001:db9::1, lies
// outside the denied prefix too.
const std::vector<Probe> egressIpv6Probes = {
    {"Ethernet6", R"({"src":"2001:db9::1","dst":"2001:db8::1"})", "Ethernet4"},
    {"Ethernet6", R"({"src":"2001:db9::1","dst":"2002::1"})", "Ethernet4"},
    {"Ethernet14", R"({"src":"2001:db9::1","dst":"2001:db8::1"})", "Ethernet12"},
};
// On Ethernet2 the packet to port 80 matches neither filter, the UDP one matches `udp`, and the
// one to port 22 matches `ssh`.
const std::vector<Probe> mirroringProbes = {
    {"Ethernet10", R"({"dst":"10.1.1.1","proto":17})"},
    {"Ethernet2", R"({"dst":"10.1.1.1","proto":6,"dstPort":80})"},
    {"Ethernet2", R"({"dst":"10.1.1.1","proto":17})"},
    {"Ethernet2", R"({"dst":"10.1.1.1","proto":6,"dstPort":22})"},
};
const std::vector<Probe> tapProbes = {
    {"Ethernet3", R"({"dst":"10.1.1.1","proto":6})"},
    {"Ethernet3", R"({"dst":"10.1.1.1","proto":17})"},
    {"Ethernet11", R"({"dst":"10.1.1.1","proto":6})"},
};
// EtherType 34997 is 0x88B5, neither IPv4 nor IPv6, so these frames reach the class through its
// MAC rule, by their source address. The other probes match by protocol 6 or by the prefix
// 2001:db8:7::/64.
const std::vector<Probe> everyFamilyTapProbes = {
    {"Ethernet3", R"({"dst":"10.1.1.1","proto":6})"},
    {"Ethernet3", R"({"src":"2001:db8::1","dst":"2001:db8:7::1"})"},
    {"Ethernet3",
     R"({"srcMac":"02:00:00:00:00:07","dstMac":"02:00:00:00:01:00","etherType":34997})"},
    {"Ethernet11", R"({"src":"2001:db8::1","dst":"2001:db8:7::1"})"},
    {"Ethernet11",
     R"({"srcMac":"02:00:00:00:00:07","dstMac":"02:00:00:00:01:00","etherType":34997})"},
};
const std::vector<Probe> portAclProbes = {
    {"Ethernet5", R"({"src":"192.0.2.5","dst":"10.0.0.1","proto":1})"},
    {"Ethernet5", R"({"src":"198.51.100.1","dst":"10.0.0.1","proto":6,"dstPort":8001})"},
    {"Ethernet5", R"({"src":"198.51.100.1","dst":"10.0.0.1","proto":6,"dstPort":9000})"},
    {"Ethernet5", R"({"src":"198.51.100.1","dst":"10.0.0.1","proto":1})"},
};

// The tunnel is configured for UDP port 8472, so the probe to 4789 stands for a packet on a port
// that is not the configured one. It shares its unknown VNI with the probe before it, which leaves
// the port as the one difference.
const std::vector<Probe> vxlanProbes = {
    {"Ethernet1", R"({"dst":"10.0.0.1","proto":17,"dstPort":8472,"vxlan":{}})"},
    {"Ethernet1", R"({"dst":"10.0.0.1","proto":17,"dstPort":8472,"vxlan":{"vtepKnown":false}})"},
    {"Ethernet1", R"({"dst":"10.0.0.1","proto":17,"dstPort":8472,"vxlan":{"vniKnown":false}})"},
    {"Ethernet1", R"({"dst":"10.0.0.1","proto":17,"dstPort":4789,"vxlan":{"vniKnown":false}})"},
    {"Ethernet9", R"({"dst":"10.0.0.1","proto":17,"dstPort":8472,"vxlan":{}})"},
    {"Ethernet9", R"({"dst":"10.0.0.1","proto":17,"dstPort":8472,"vxlan":{"etherType":"0x0806"}})"},
};

// The first two probes leave by the port they came in on, once with uni-link and once without. An
// IP length of 1500 is just at the MTU of Ethernet4 and 9000 is above it. Ethernet8 and Ethernet16
// belong to the peer link and send to the MLAG member of the other number range; the last probe
// goes to such a member from an ordinary port, for contrast.
const std::vector<Probe> portFilterProbes = {
    {"Ethernet2", R"({"dst":"10.0.0.5"})", "Ethernet2"},
    {"Ethernet10", R"({"dst":"10.0.0.5"})", "Ethernet10"},
    {"Ethernet1", R"({"dst":"10.0.0.5","routed":true,"ipLen":1500})", "Ethernet4"},
    {"Ethernet1", R"({"dst":"10.0.0.5","routed":true,"ipLen":9000})", "Ethernet4"},
    {"Ethernet1", R"({"dst":"239.1.1.1","routed":true,"multicast":true,"ipLen":9000})",
     "Ethernet4"},
    {"Ethernet8", R"({"dst":"10.0.0.5"})", "Ethernet11"},
    {"Ethernet16", R"({"dst":"10.0.0.5"})", "Ethernet3"},
    {"Ethernet1", R"({"dst":"10.0.0.5"})", "Ethernet11"},
};

// The three configured ports are probed as source or as destination port, split over the two
// chips. The last packet is not routed and has another destination kind than the rest.
const std::vector<Probe> controllerProbes = {
    {"Ethernet1",
     R"({"dst":"10.0.0.1","routed":true,"destination":"receive","proto":6,"srcPort":9979})"},
    {"Ethernet1",
     R"({"dst":"10.0.0.1","routed":true,"destination":"receive","proto":6,"dstPort":50003})"},
    {"Ethernet1",
     R"({"dst":"10.0.0.1","routed":true,"destination":"receive","proto":6,"srcPort":50004})"},
    {"Ethernet9",
     R"({"dst":"10.0.0.1","routed":true,"destination":"receive","proto":6,"dstPort":9979})"},
    {"Ethernet9",
     R"({"dst":"10.0.0.1","routed":true,"destination":"receive","proto":6,"dstPort":50004})"},
    {"Ethernet9", R"({"dst":"10.0.0.1","destination":"receiveL2","proto":6,"dstPort":9979})"},
};
// Protocol 89 is OSPF and TCP port 179 is BGP, the two families switched off. The UDP packet
// belongs to neither. The order matters: the test of a family switched on reads index 0 as OSPF
// and index 1 as BGP.
const std::vector<Probe> switchedOffProbes = {
    {"Ethernet1", R"({"dst":"224.0.0.5","proto":89})"},
    {"Ethernet9",
     R"({"dst":"10.0.0.1","routed":true,"destination":"receive","proto":6,"dstPort":179})"},
    {"Ethernet9", R"({"dst":"10.0.0.1","routed":true,"destination":"receive","proto":17})"},
};

// Compared with the second probe, the first lacks the port ACL, the third has a source other than
// the virtual MAC, and the fourth comes in on the other chip.
const std::vector<Probe> snoopProbes = {
    {"Ethernet1",
     R"({"srcMac":"02:00:00:00:aa:01","dstMac":"02:00:00:00:aa:02","etherType":2054})"},
    {"Ethernet2",
     R"({"srcMac":"02:00:00:00:aa:01","dstMac":"02:00:00:00:aa:02","etherType":2054})"},
    {"Ethernet2",
     R"({"srcMac":"02:00:00:00:aa:03","dstMac":"02:00:00:00:aa:02","etherType":2054})"},
    {"Ethernet9",
     R"({"srcMac":"02:00:00:00:aa:01","dstMac":"02:00:00:00:aa:02","etherType":2054})"},
};

// `T` is deduced when the parts are vectors, as with the probes. The request lists are initializer
// lists, which must first convert to vectors, so that call has to name `const char*` itself.
template <class T>
std::vector<T> joined(std::initializer_list<std::vector<T>> parts) {
  std::vector<T> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The probe vectors are built at run time, in the order of their definitions in this translation
// unit. This table copies them and must stay below them, or it would copy vectors not yet
// constructed. The first case can join five features because their bindings sit on different
// ports: 2 and 10, 1 and 9, 4 and 12, 3 and 11, and 5.
const Case cases[] = {
    {"every feature at once",
     joined<const char*>({mirroring, pbr, egressIpv6, tapAggregation, portAcl}),
     joined({mirroringProbes, pbrProbes, egressIpv6Probes, tapProbes, portAclProbes})},
    {"PBR, drop and next hop, on each chip", pbr, pbrProbes},
    {"egress IPv6 ACLs of routed ports on each chip", egressIpv6, egressIpv6Probes},
    {"mirroring, with two filters on a port", mirroring, mirroringProbes},
    {"tap aggregation alone", tapAggregation, tapProbes},
    {"tap aggregation of every family", tapAggregationOfEveryFamily, everyFamilyTapProbes},
    {"a port ACL", portAcl, portAclProbes},
    {"the controller's system ACEs on each chip", controller, controllerProbes},
    {"system ACEs switched off on each chip", switchedOff, switchedOffProbes},
    {"the virtual-MAC snoop on each chip", virtualMacSnoop, snoopProbes},
    {"VXLAN termination on another UDP port, routed, on each chip", vxlan, vxlanProbes},
    {"uni-link, MTU and MLAG port filters on each chip", portFilters, portFilterProbes},
};

// `SwitchTest` is already a GoogleTest fixture, so the parameter comes in through
// `WithParamInterface`; `TestWithParam` would bring in a second `testing::Test` base.
class WarmRestartProbeTest : public SwitchTest, public testing::WithParamInterface<Case> {
 protected:
  void configure() {
    boot({"jericho", "arad"});
    for (const char* request : GetParam().requests) must(request);
  }

  /// Watches the probes through a restart, and expects each to keep its result at every step.
  void expectEveryProbeKept() {
    std::vector<WatchedPacket> probes;
    for (const Probe& p : GetParam().probes) probes.push_back({p.in, Json::parse(p.packet), p.out});
    // The watch has to begin before the restart, since the history opens with the result that
    // holds at this moment.
    watch(probes);
    restart();
    // The history is read before `unwatch`, after which `watched` is refused because nothing is
    // watched.
    const Json seen = watched()["seen"];
    unwatch();
    // Unchanged results would say nothing about a warm start if the agent had started another way.
    EXPECT_EQ(status()["start"], "warm");
    // A fatal check, since the loop indexes `seen` by probe. It leaves just this function, and the
    // calling test goes on to its next line.
    ASSERT_EQ(seen.size(), probes.size());
    for (size_t i = 0; i < probes.size(); ++i) {
      const std::string what =
          Mox::concat(probes[i].in, " ", probes[i].packet.dump(), ": ", seen[i].dump());
      // The history gains an entry when the result changes, so one entry means it held throughout.
      // A packet that was denied, briefly permitted and denied again would have three, though its
      // first and last results agree.
      EXPECT_EQ(seen[i].size(), 1u) << what;
    }
  }
};

TEST_P(WarmRestartProbeTest, EveryProbeKeepsItsResult) {
  configure();
  expectEveryProbeKept();
  // A second start finds what the first left.
  expectEveryProbeKept();
  verify();
}

// The watch starts after the agent was killed and a minute has passed, so the history covers the
// start alone, measured against what the chips held without an agent.
TEST_P(WarmRestartProbeTest, EveryProbeKeepsItsResultAfterTheAgentWasAway) {
  configure();
  killAgent();
  must(R"({"op":"advance","seconds":60})");
  expectEveryProbeKept();
  verify();
}

// The ports that the controller moved to while the agent was down are trapped from the first entry
// that the start writes, and the old ones no longer.
using WarmRestartChangeTest = SwitchTest;

// The controller moves from ports 9979 and 50004 to 9980 and 50005, while client port 50003 stays
// and is therefore not probed.
TEST_F(WarmRestartChangeTest, AControllerThatMovedWhileTheAgentWasDownIsFollowedStraight) {
  boot({"jericho", "arad"});
  must(*controller.begin());
  std::vector<WatchedPacket> probes;
  for (const char* port : {"Ethernet1", "Ethernet9"}) {
    // One port that is given up and two that are new, each on both chips: six probes, and all of
    // them must change.
    for (const char* tcp : {R"("srcPort":9979)", R"("dstPort":9980)", R"("srcPort":50005)"}) {
      probes.push_back(
          {port, Json::parse(Mox::concat(R"({"dst":"10.0.0.1","routed":true,)",
                                         R"("destination":"receive","proto":6,)", tcp, "}"))});
    }
  }
  killAgent();
  must(R"({"op":"controller","port":9980,"clientPort":50003,"heartbeatPort":50005})");
  const Json seen = expectStraight(probes, [&] { restart(); })["seen"];
  // Two results are the old and the new. One would mean that the move never reached the packet,
  // three that it passed through something else.
  for (const Json& results : seen) EXPECT_EQ(results.size(), 2u) << results.dump();
  verify();
}

// The host sets these flags again only once the agent works: a family switched on meanwhile goes
// from off to on, one still off stays off.
TEST_F(WarmRestartChangeTest, AFamilySwitchedOnWhileTheAgentWasDownComesStraight) {
  boot({"jericho", "arad"});
  must(*switchedOff.begin());
  std::vector<WatchedPacket> probes;
  for (const Probe& p : switchedOffProbes) probes.push_back({p.in, Json::parse(p.packet)});
  killAgent();
  // `ospf` is left out and thereby returns to on, while `bgp` is repeated to keep it off. The
  // first probe must therefore change once and the second not at all.
  must(R"({"op":"systemAces","bgp":false})");
  const Json seen = expectStraight(probes, [&] { restart(); })["seen"];
  EXPECT_EQ(seen[0].size(), 2u) << seen[0].dump();
  EXPECT_EQ(seen[1].size(), 1u) << seen[1].dump();
  verify();
}

// A family whose entries depend on more than its flag, switched while the agent was down: each
// probe goes from the old state to the new once, at this start and at a plain one after it.
struct SwitchedCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  const char* before;
  const char* whileDown;
  /// What the BGP probes give meanwhile where the host sets its flags later than the agent's wait
  /// after the start: the old flag with the new redirect. Null where that is the old or the new.
  const char* bgpWithALateHost = nullptr;
};

void PrintTo(const SwitchedCase& c, std::ostream* out) { *out << c.name; }

// A field left out takes its default: BGP and the CPU VSI on, the redirect off. The last string is
// given where the BGP flag goes off and the redirect changes too. For `bgpOffAndRedirected`, the
// old flag (on) with the new redirect gives a permit without a trap, which is neither the state
// before nor the state after.
const SwitchedCase switchedCases[] = {
    {"bgpOff", R"({"op":"systemAces"})", R"({"op":"systemAces","bgp":false})"},
    {"bgpOn", R"({"op":"systemAces","bgp":false})", R"({"op":"systemAces"})"},
    {"bgpRedirectedToPbr", R"({"op":"systemAces"})",
     R"({"op":"systemAces","bgpPbrRedirect":true})"},
    {"cpuVsiOff", R"({"op":"systemAces"})", R"({"op":"systemAces","cpuVsi":false})"},
    {"cpuVsiOn", R"({"op":"systemAces","cpuVsi":false})", R"({"op":"systemAces"})"},
    {"bothOff", R"({"op":"systemAces"})", R"({"op":"systemAces","bgp":false,"cpuVsi":false})"},
    {"bgpOffAndRedirected", R"({"op":"systemAces"})",
     R"({"op":"systemAces","bgp":false,"bgpPbrRedirect":true})", R"({"verdict":"permit"})"},
    {"bgpOnAndRedirected", R"({"op":"systemAces","bgp":false})",
     R"({"op":"systemAces","bgpPbrRedirect":true})"},
    {"bgpOffAndNoLongerRedirected", R"({"op":"systemAces","bgpPbrRedirect":true})",
     R"({"op":"systemAces","bgp":false})", R"({"verdict":"permit","trap":238})"},
    {"bgpOnAndNoLongerRedirected", R"({"op":"systemAces","bgp":false,"bgpPbrRedirect":true})",
     R"({"op":"systemAces"})"},
};

class FamilySwitchedWhileDownTest : public SwitchTest,
                                    public testing::WithParamInterface<SwitchedCase> {
 protected:
  /// The first three of each port's are BGP packets.
  static constexpr size_t bgpProbes = 3, probesPerPort = 6;

  // Lists six packets for Ethernet1, then the same six for Ethernet9, twelve in all. `bgpProbes`
  // and `probesPerPort` describe this layout and must change with it, because the late-host test
  // finds the BGP packets by index. Neighbouring literals with no comma between them form one
  // packet.
  static std::vector<WatchedPacket> familyProbes() {
    std::vector<WatchedPacket> probes;
    for (const char* port : {"Ethernet1", "Ethernet9"}) {
      for (const char* packet :
           {R"({"dst":"10.0.0.1","routed":true,"destination":"receive","proto":6,"dstPort":179})",
            R"({"dst":"10.0.0.1","routed":true,"destination":"receive","proto":6,"srcPort":179})",
            R"({"src":"2001:db8::1","dst":"2001:db8::2","routed":true,"destination":"receive",)"
            R"("proto":6,"dstPort":179})",
            R"({"dst":"10.0.0.1","routed":true,"destination":"receive","proto":17})",
            R"({"dst":"10.0.0.1","destination":"receiveL2","proto":17})",
            R"({"srcMac":"02:00:00:00:00:01","dstMac":"01:80:c2:00:00:14","etherType":"0x8870",)"
            R"("given":{"cpuTrapCode":31}})"}) {
        probes.push_back({port, Json::parse(packet)});
      }
    }
    return probes;
  }
};

TEST_P(FamilySwitchedWhileDownTest, GoesFromOldToNewOnce) {
  boot({"jericho", "arad"});
  must(GetParam().before);
  const std::vector<WatchedPacket> probes = familyProbes();
  // Taken while the agent still runs, so that the later comparison shows whether the switch had an
  // effect.
  const std::vector<Json> before = results(probes);
  killAgent();
  must(GetParam().whileDown);
  // The number of results is not checked here, since a case may move some probes and leave others
  // as they were.
  expectStraight(probes, [&] { restart(); });
  EXPECT_EQ(status()["start"], "warm");
  // Guards against a case that changes nothing, for which a straight path would be trivially true.
  EXPECT_NE(results(probes), before) << "the change moves no probe";
  const std::vector<Json> after = results(probes);
  const Json active = status()["systemAces"];
  // Nothing was altered since the last start, so this one must leave one result per probe, and the
  // same results and active system ACEs as before it.
  const Json seen = expectStraight(probes, [&] { restart(); })["seen"];
  for (const Json& results : seen) EXPECT_EQ(results.size(), 1u) << results.dump();
  EXPECT_EQ(results(probes), after);
  EXPECT_EQ(status()["systemAces"], active);
  verify();
}

// A host that sets its flags again only after the agent's wait: the BGP entries stay as the chips
// hold them until then, and take the new redirect with the flag as the chips held it; only where
// both the flag went off and the redirect changed is that neither state, and then for the time the
// host takes. Flags that the host sets together, such as BGP's and the CPU VSI group's, are written
// together, each packet going from its old trap to its new one. It ends as a punctual host's start
// does.
TEST_P(FamilySwitchedWhileDownTest, WithAHostThatSetsTheFlagLate) {
  boot({"jericho", "arad"});
  must(GetParam().before);
  const std::vector<WatchedPacket> probes = familyProbes();
  const std::vector<Json> before = results(probes);
  killAgent();
  must(GetParam().whileDown);
  watch(probes);
  beginRestart();
  // The host must hold its attributes back before `settle` lets the start run on, and release them
  // after it. Otherwise the flags could arrive within the agent's wait and the late case would not
  // be tested.
  host().agentAttributesHeldIs(true);
  settle();
  host().agentAttributesHeldIs(false);
  const auto [seen, after] = endWatch(probes);
  EXPECT_NE(after, before) << "the change moves no probe";
  for (size_t i = 0; i < probes.size(); ++i) {
    // Builds the exact history: the old result, then the interim one for BGP packets in the cases
    // that have it, then the new one if it differs. For `bgpOffAndRedirected`, probe 6 is a BGP
    // packet (6 % 6 = 0, below 3) and expects the interim permit; probe 10 (10 % 6 = 4) does not.
    Json expected = Json::array({before[i]});
    const char* meanwhile = GetParam().bgpWithALateHost;
    if (meanwhile && i % probesPerPort < bgpProbes) expected.push_back(Json::parse(meanwhile));
    if (after[i] != before[i]) expected.push_back(after[i]);
    EXPECT_EQ(seen[i], expected) << "probe " << i;
  }
  // A further start, with the host no longer holding anything back, must leave the results where
  // the late one ended.
  restart();
  EXPECT_EQ(results(probes), after);
  verify();
}

// Runs both tests of the fixture for each switched case. The case name serves as it stands, so a
// test reads `Of/FamilySwitchedWhileDownTest.GoesFromOldToNewOnce/bgpOff`.
INSTANTIATE_TEST_SUITE_P(Of, FamilySwitchedWhileDownTest, testing::ValuesIn(switchedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Case names here hold spaces and commas, which GoogleTest does not accept in a test name, so they
// go through `byCaseName` instead of being used directly.
INSTANTIATE_TEST_SUITE_P(Features, WarmRestartProbeTest, testing::ValuesIn(cases), byCaseName);

}  // namespace
