// The control-plane policy: its built-in classes, their counters, and what they follow.

#include "acl/AradAclSm.h"
#include "qos/AradQosClassAclData.h"
#include "qos/QosHelperPdp.h"
#include "system/FreshSwitch.h"
#include "system/Leaks.h"
#include "system/QosTest.h"
#include "vorn/DestinationId.h"

namespace {

using namespace Hardware::Vorn;
using namespace Hardware::Vorn::AradAcl;
using testing::HasSubstr;

// The tests name special FECs by their distance from these totals: 28672 - 2 = 28670 is the FEC
// whose packets count as "selfIp" on an Arad, and the numbers from 28672 up to 28672 + 4095 count
// as "arpNeeded".
constexpr U32 aradFecs = 28672;
constexpr U32 jerichoFecs = 126976;
constexpr auto stp = R"({"dstMac":"01:80:c2:00:00:00"})";
constexpr auto ospf4 = R"({"dst":"10.0.0.1","proto":89})";
constexpr auto ospf6 = R"({"dst":"2001:db8::1","proto":89})";
constexpr auto fromVirtualRouter = R"({"srcMac":"00:1c:73:00:00:99"})";

// The packet is parsed afresh on each call, and only the destination is added under "given", so
// other values that the packet text already has there stay.
Json sentTo(const char* packet, U32 destination) {
  Json json = Json::parse(packet);
  json["given"]["destination"] = destination;
  return json;
}
// The OR acts as an addition only while the FEC number stays clear of the bits of the prefix.
Json viaFec(const char* packet, U32 fec) { return sentTo(packet, DestinationId::fecPrefix | fec); }
Json toGroup(const char* packet, U32 group) {
  return sentTo(packet, DestinationId::mcgPrefix | group);
}

// The outer packet is UDP to a fixed address. `inside` holds both the fields of the inner packet
// and what is known of the tunnel, such as "vtepKnown". 4789 is the standard VXLAN port; tests
// pass 4790 to miss or to follow the configured one.
Json vxlan(const char* inside, bool routed = false, U16 port = 4789) {
  return {{"dst", "10.0.0.1"},
          {"proto", 17},
          {"dstPort", port},
          {"routed", routed},
          {"vxlan", Json::parse(inside)}};
}
constexpr auto fromNewVtep = R"({"vtepKnown":false})";
constexpr auto innerArp = R"({"etherType":"0x806"})";
// This fits two rules at once, so the class that counts it tells which of them is in place: with
// the ARP rule it is "layer2Control", without it "vxlanVtepLearn".
constexpr auto innerArpFromNewVtep = R"({"etherType":"0x806","vtepKnown":false})";
constexpr auto innerTtl0 = R"({"dst":"10.1.0.1","ttl":0})";
constexpr auto innerOptions = R"({"dst":"10.1.0.1","ipOptions":true})";

class PdpTest : public QosTest {
 public:
  // With 8 ports a chip, Ethernet1 to Ethernet8 are on the first one, Ethernet9 starts the second
  // and Ethernet17 the third. Tests pick ports by this to reach a given chip.
  void bootPdp(const std::vector<const char*>& chipFamilies) {
    Json chips = Json::array();
    for (const char* family : chipFamilies) chips.push_back({{"family", family}, {"ports", 8}});
    must({{"op", "switch"}, {"chips", chips}, {"pdp", true}});
  }

  void offerVxlanRouting() { must(R"({"op":"tcamProfile","vxlanRouting":true})"); }

  // The name is fixed, so a second request replaces the classes of the same policy. `classes` is
  // "default" for the built-in map, an array of classes, or null to remove the policy.
  static Json pdpRequest(const Json& classes) {
    return {{"op", "pdpPolicy"}, {"name", "cp"}, {"classes", classes}};
  }
  // A null name takes the policy off the interface.
  static Json attachRequest(const std::string& intf, const Json& name = "cp") {
    return {{"op", "pdpBind"}, {"intf", intf}, {"policy", name}};
  }
  static Json policed(const char* builtIn, U32 rate) {
    return {{"builtIn", builtIn}, {"police", {{"rate", rate}, {"burst", 10000}}}};
  }
  // The policy is made before it is bound. Tests that need VXLAN routing or a virtual MAC from the
  // start set them before this call.
  void protect(const std::vector<const char*>& intfs = {"Ethernet1"}) {
    must(pdpRequest("default"));
    for (const char* intf : intfs) must(attachRequest(intf));
  }

  Json counts() { return must({{"op", "pdpCounters"}, {"name", "cp"}})["packets"]; }

  /// The classes that count the packet.
  std::string classOf(const Json& packet, const std::string& in = "Ethernet1") {
    // The class is found by the difference of two readings around one lookup. An empty answer
    // means that no class counted, as on a port without the policy; two classes counting the same
    // packet would give their names run together, which equals no expected name.
    const Json before = counts();
    lookup(in, packet);
    const Json after = counts();
    std::string names;
    for (const auto& [name, count] : after.items()) {
      // `before` is const, so a key missing from it must not be looked up. Both readings therefore
      // need the same classes: nothing may change the policy between them.
      if (count != before[name]) names += name;
    }
    return names;
  }
  // Unlike lookup(), this leaves the class counters as they were, so tests may ask for rates
  // between two readings. A packet that no policer takes gives `unmarked`.
  int pdpRate(const std::string& in, const Json& packet) {
    return outcome(in, packet, "pdpCirKbps");
  }

  /// The lines and action words of every valid entry of the policy, by its place.
  using Entries = std::map<std::pair<U32, U32>, std::vector<U32>>;
  // Only the first chip is read. The key is the bank and offset, so an entry that moves shows up
  // as a change even if its words stay the same.
  Entries entries() {
    const Sim::Chip& chip = sim().chip(0);
    Entries all;
    for (const auto& [db, banks] : chip.settings().banks) {
      // The range test takes the control-plane databases to be numbered without a gap from dbPdpIp
      // to dbPdpTunnel.
      if (db < AradTcam::dbPdpIp || db > AradTcam::dbPdpTunnel) continue;
      // `banks` is a bit mask, and each turn clears its lowest set bit: 0b10100 gives bank 2, then
      // bank 4, then ends.
      for (U32 rest = banks; rest != 0; rest &= rest - 1) {
        const U32 bank = std::countr_zero(rest);
        for (U32 offset = 0; offset < chip.bankSize(bank); ++offset) {
          if (!chip.entryValid(bank, offset)) continue;
          std::vector<U32>& words = all[{bank, offset}];
          // An entry has two halves, on successive value lines, with an action word for each. The
          // action tables go in pairs by bank: bank 3 uses tables 6 and 7.
          for (U32 half : {0, 1}) {
            const auto line = chip.entry(Sim::Table::tcam, chip.valueLine(bank, offset) + half);
            words.insert(words.end(), line.begin(), line.end());
            words.push_back(chip.actionWord(2 * bank + half, offset));
          }
        }
      }
    }
    return all;
  }
  U32 changedSince(const Entries& before) {
    Entries now = entries();
    U32 changed = 0;
    // `now[place]` adds an empty value for a place that is gone, which differs from the old words
    // and so counts as a change. It also makes `now` the union of old and new places, on which the
    // next line relies.
    for (const auto& [place, words] : before) changed += now[place] != words;
    // What the union has beyond `before` are the new places. With 10 entries before, of which 1
    // vanished and 2 came, the union has 12: 1 + 12 - 10 = 3 changes.
    return changed + now.size() - before.size();
  }

  QosHelperBase& helper() { return *aclSm().qosHelper(); }
  /// This one does not run the loop.
  void vxlanPortIs(U16 port) { submit({{"op", "vxlanTunnel"}, {"udpPort", port}}); }
  // The address is the plain 48-bit number with its first byte highest: 0x001c73000099 is the
  // source MAC in `fromVirtualRouter`.
  void virtualMacIs(U64 address) {
    must({{"op", "virtualRouter"}, {"mac", Wevin::EthAddr(address).stringValue()}});
  }
};

TEST_F(PdpTest, EveryBuiltInRuleTakesItsOwnTraffic) {
  bootPdp({"arad"});
  offerVxlanRouting();
  virtualMacIs(0x001c73000099);
  protect();

  // These are 28670 and 28668. The same IPv4 packet counts as "selfIp" through the first and as
  // "layer2Control" through the second, while the MLAG and ICMP packets keep their class through
  // both.
  constexpr U32 receive = aradFecs - 2, receiveL2 = aradFecs - 4;
  constexpr auto ip4 = R"({"dst":"10.0.0.1"})";
  constexpr auto ip6 = R"({"dst":"2001:db8::1"})";
  constexpr auto multicast = R"({"dst":"239.1.1.1","routed":true,"multicast":true})";
  constexpr auto mlagDst = R"({"dst":"10.0.0.1","proto":6,"ttl":255,"dstPort":4432})";
  constexpr auto mlagSrc = R"({"dst":"10.0.0.1","proto":17,"ttl":255,"srcPort":4432})";
  constexpr auto icmp4 = R"({"dst":"10.0.0.1","proto":1,"icmpType":8})";
  constexpr auto icmp6 = R"({"dst":"2001:db8::1","proto":58,"icmpType":128})";
  // Each row gives a class and packets that must count there and nowhere else. Many fit a later
  // row too, so the table also checks which rule wins: TCP port 179 through the receive FEC is
  // "bgp" though it is the switch's own traffic, and UDP port 179 falls to "selfIp". The last row
  // holds near misses, with one condition off: TTL 254 in place of 255, port 3786 after 3785,
  // group 12288 after 12287, or an ICMP packet without the receive FEC.
  const std::pair<const char*, std::vector<Json>> cases[] = {
      {"igmp", {R"({"dst":"224.0.0.13","proto":2})"}},
      {"pim", {R"({"dst":"224.0.0.13","proto":17})"}},
      {"ospf", {ospf4, ospf6, R"({"dst":"::1","proto":50})", R"({"dst":"::1","proto":51})"}},
      {"isis",
       {R"({"dst":"10.0.0.1","proto":47,"given":{"parsedNextProtocol":1}})",
        R"({"dstMac":"01:80:c2:00:00:14"})", R"({"dstMac":"01:80:c2:00:00:15"})",
        R"({"dstMac":"09:00:2b:00:00:05"})"}},
      {"linkLocalMulticast",
       {R"({"dst":"224.0.0.255"})", R"({"dst":"224.0.0.107","proto":17})", R"({"dst":"ff02::9"})"}},
      {"bgp",
       {viaFec(R"({"dst":"10.0.0.1","proto":6,"srcPort":179})", receive),
        viaFec(R"({"dst":"10.0.0.1","proto":6,"dstPort":179})", receive),
        viaFec(R"({"dst":"::1","proto":6,"srcPort":179})", receive),
        viaFec(R"({"dst":"::1","proto":6,"dstPort":179})", receive)}},
      {"mlagControl",
       {viaFec(mlagDst, receive), viaFec(mlagDst, receiveL2), viaFec(mlagSrc, receive),
        viaFec(mlagSrc, receiveL2)}},
      {"lacp", {R"({"dstMac":"01:80:c2:00:00:02"})", R"({"dstMac":"01:80:c2:00:00:03"})"}},
      {"mvrp", {R"({"dstMac":"01:80:c2:00:00:21"})"}},
      {"arp", {R"({"etherType":"0x806"})"}},
      {"selfIcmp",
       {viaFec(icmp4, receive), viaFec(icmp4, receiveL2), viaFec(icmp6, receive),
        viaFec(icmp6, receiveL2)}},
      {"bfd",
       {R"({"dst":"10.0.0.1","proto":17,"ttl":255,"dstPort":3784})",
        R"({"dst":"10.0.0.1","proto":17,"ttl":255,"dstPort":6784})",
        R"({"dst":"::1","proto":17,"ttl":255,"dstPort":3785})",
        R"({"dst":"::1","proto":17,"ttl":255,"dstPort":6784})",
        R"({"dstMac":"01:00:5e:90:00:01"})"}},
      {"ptp", {R"({"dst":"224.0.1.129","proto":17})", R"({"etherType":"0x88f7"})"}},
      {"selfIp",
       {viaFec(ip4, receive), viaFec(ip6, receive),
        viaFec(R"({"dst":"10.0.0.1","proto":17,"dstPort":179})", receive)}},
      {"ttlException",
       {R"({"mplsLabel":16,"mplsTtl":0})", R"({"mplsLabel":16,"mplsTtl":1})",
        R"({"dst":"10.0.0.1","ttl":1,"routed":true})", R"({"dst":"::1","ttl":1,"routed":true})",
        R"({"dst":"239.1.1.1","ttl":1,"routed":true,"multicast":true})", vxlan(innerTtl0, true)}},
      {"ipOptions",
       {R"({"dst":"10.0.0.1","ipOptions":true,"routed":true})",
        R"({"dst":"239.1.1.1","ipOptions":true,"routed":true,"multicast":true})",
        vxlan(innerOptions, true)}},
      {"stp", {stp, R"({"dstMac":"01:00:0c:cc:cc:cd"})"}},
      {"lldp", {R"({"dstMac":"01:80:c2:00:00:0e"})"}},
      {"layer2Control",
       {viaFec(nonIp, receiveL2), viaFec(ip4, receiveL2), viaFec(ip6, receiveL2),
        R"({"dstMac":"01:80:c2:00:00:0f"})", vxlan(innerArp), vxlan(innerArpFromNewVtep)}},
      {"vxlanVtepLearn",
       {vxlan(fromNewVtep),
        R"({"dst":"10.0.0.1","proto":17,"dstPort":4789,"vxlan":{"vtepKnown":false},
            "given":{"fwdHdrOffsetValue0Base":"0x46000000"}})"}},
      {"vxlanEncapsulation", {fromVirtualRouter}},
      {"mplsLabelMiss", {R"({"mplsLabel":16,"given":{"lemLookup2Found":0}})"}},
      {"arpNeeded", {viaFec(ip4, aradFecs), viaFec(ip6, aradFecs + 4095)}},
      {"l3LpmOverflow", {viaFec(ip4, aradFecs - 1), viaFec(ip6, aradFecs - 1)}},
      {"ipBroadcast", {viaFec(ip4, aradFecs - 5), viaFec(ip6, aradFecs - 5)}},
      {"layer2Broadcast", {toGroup(ip4, 8192), toGroup(ip6, 8200), toGroup(nonIp, 12287)}},
      {"ipmcMiss", {sentTo(multicast, 0x7ffff), toGroup(multicast, 16385)}},
      {"class-default",
       {ip4, ip6, nonIp, R"({"dstMac":"01:80:c2:00:00:10"})",
        R"({"dst":"10.0.0.1","proto":17,"ttl":254,"dstPort":3784})",
        R"({"dst":"10.0.0.1","proto":17,"ttl":255,"dstPort":3786})", R"({"dst":"224.0.1.0"})",
        R"({"mplsLabel":16,"mplsTtl":2})", R"({"dst":"10.0.0.1","ttl":1})", R"({"dst":"ff05::9"})",
        R"({"dst":"224.0.1.129","proto":6})", mlagDst, icmp4, sentTo(ip4, 0x7ffff),
        toGroup(ip4, 12288), vxlan("{}"), vxlan(fromNewVtep, false, 4790),
        vxlan(R"({"vtepKnown":false,"vniKnown":false})"), vxlan(innerTtl0)}},
  };

  // The policy must have as many classes as the table has rows, 28, so a new built-in class fails
  // here until it gets a row of its own.
  EXPECT_EQ(counts().size(), std::size(cases));
  for (const auto& [name, packets] : cases) {
    for (const Json& packet : packets) EXPECT_EQ(classOf(packet), name) << packet;
  }
  // A port without the policy counts nothing, not even in class-default.
  EXPECT_EQ(classOf(stp, "Ethernet2"), "");
  // The VXLAN routing profile was set before the policy, so no rule may ask for a field that the
  // chip lacks.
  EXPECT_EQ(log().count("ACE_FIELD_NOT_AVAILABLE"), 0u);
  verify();
}

// With a Jericho and an Arad together the expected FEC is the Arad's 28670, and the packets enter
// by Ethernet1, on the Jericho. The number thus belongs to the system and not to the chip that
// looks it up.
TEST_F(PdpTest, TheReceiveFecIsThatOfTheOldestChip) {
  const std::pair<std::vector<const char*>, U32> systems[] = {
      {{"arad"}, 28670}, {{"jericho"}, 126974}, {{"jericho", "arad"}, 28670}};
  for (const auto& [chips, receive] : systems) {
    wipe();
    bootPdp(chips);
    must(pdpRequest({policed("bgp", 1000), policed("selfIp", 2000)}));
    must(attachRequest("Ethernet1"));
    // The list has the receive FEC of both families and a neighbour of each, so in each system
    // exactly one of the four may match. The other family's number must fall to class-default like
    // any other.
    for (U32 fec : {aradFecs - 2, aradFecs - 3, jerichoFecs - 2, jerichoFecs - 1}) {
      EXPECT_EQ(classOf(viaFec(web6, fec)), fec == receive ? "selfIp" : "class-default");
      EXPECT_EQ(classOf(viaFec(R"({"dst":"10.0.0.1","proto":6,"dstPort":179})", fec)),
                fec == receive ? "bgp" : "class-default");
    }
  }
}

TEST_F(PdpTest, TheVxlanPortAndTheVirtualMacChangeOnlyTheirOwnRules) {
  bootPdp({"arad"});
  offerVxlanRouting();
  protect();

  // The policy stands before either value changes, so the differences counted below come from the
  // update alone and not from a first build.
  Entries before = entries();
  vxlanPortIs(4790);
  settle();
  // Exactly 6 entries depend on the UDP port. A larger number would mean that the update rewrote
  // or moved rules that do not match on it.
  EXPECT_EQ(changedSince(before), 6u);
  EXPECT_EQ(classOf(vxlan(fromNewVtep, false, 4790)), "vxlanVtepLearn");
  EXPECT_EQ(classOf(vxlan(fromNewVtep)), "class-default");

  before = entries();
  virtualMacIs(0x001c73000099);
  settle();
  EXPECT_EQ(changedSince(before), 1u);
  EXPECT_EQ(classOf(fromVirtualRouter), "vxlanEncapsulation");
  // The one packet sent to port 4790 above is still counted after the MAC update, so rewriting
  // entries does not start the counters again.
  EXPECT_EQ(counts()["vxlanVtepLearn"], 1);
  verify();
}

TEST_F(PdpTest, RulesThatAChipCannotUseAreInvalidInTheirPlaces) {
  // Each build starts from a wiped switch and sets the profile, the MPLS-over-GRE option and the
  // MAC before the policy, so entries of two builds can be compared place by place.
  const auto build = [this](const char* family, bool vxlanRouting, bool mplsOverGre) {
    wipe();
    bootPdp({family});
    // It takes the bank that the snoop ACL would, so that the policy gets the same in every build.
    must(R"({"op":"loopProtect","srcMac":"02:00:00:00:bb:01"})");
    if (vxlanRouting) offerVxlanRouting();
    must({{"op", "vxlan"}, {"mplsOverGre", mplsOverGre}});
    virtualMacIs(0x001c73000099);
    protect();
  };
  build("arad", true, false);
  // This is the full set for an Arad, and the builds below are measured against it.
  const Entries all = entries();

  build("arad", false, false);
  EXPECT_EQ(entries().size(), all.size() - 5);
  // Five entries fewer and five places changed together prove that the others kept their bank,
  // offset and words. Had later rules moved up to fill the gaps, more places would differ.
  EXPECT_EQ(changedSince(all), 5u);
  // The rule for inner ARP is among the five missing ones, so the packet falls to the next rule
  // that fits it, the one for an unknown VTEP.
  EXPECT_EQ(classOf(vxlan(innerArpFromNewVtep)), "vxlanVtepLearn");
  EXPECT_EQ(classOf(fromVirtualRouter), "class-default");
  verify();

  build("arad", true, true);
  EXPECT_EQ(entries().size(), all.size() - 6);
  EXPECT_EQ(changedSince(all), 6u);
  // With MPLS over GRE neither the ARP rule nor the VTEP rule takes this packet, while the virtual
  // MAC rule, which is not about a tunnel, still works.
  EXPECT_EQ(classOf(vxlan(innerArpFromNewVtep)), "class-default");
  EXPECT_EQ(classOf(fromVirtualRouter), "vxlanEncapsulation");

  build("jericho", true, false);
  EXPECT_EQ(entries().size(), all.size() - 1);
  // The Jericho lacks one entry. ARP from an unknown VTEP goes to the learning class here, but ARP
  // from a known one still finds its own rule.
  EXPECT_EQ(classOf(vxlan(innerArpFromNewVtep)), "vxlanVtepLearn");
  EXPECT_EQ(classOf(vxlan(innerArp)), "layer2Control");
}

TEST_F(PdpTest, AClassHasOnePolicerPerFapAndOneCountOverAll) {
  bootPdp({"arad", "jericho", "qumranAx"});
  must(pdpRequest({policed("ospf", 4000), policed("stp", 8000)}));
  // Ports 1 and 2 share the first chip, 9 is on the second and 17 on the third.
  for (U32 number : {1, 2, 9, 17}) must(attachRequest(port(number)));

  // A QoS map on the same port goes through the same helper, and has a policer of its own.
  acl("ipv4", "all", R"([{"action":"permit"}])");
  policy("mark", {marking("ipv4", "all", 10, 16000)});
  apply("Ethernet1", "mark");
  // The QoS map's rate of 16000 and the control-plane rate of 4000 below hold for the same packet
  // on the same port, so neither policer may take the place of the other.
  EXPECT_NEAR(rate("Ethernet1", ospf4), 16000, 160);

  for (U32 number : {1, 2, 9, 17}) {
    const Json result = lookup(port(number), ospf4);
    EXPECT_NEAR(result["pdpCirKbps"], 4000, 40);
    // IPv4 and IPv6 OSPF are matched by different rules but must share the one policer of their
    // class, or the class would let through twice its rate.
    EXPECT_EQ(lookup(port(number), ospf6)["pdpPolicer"], result["pdpPolicer"]);
    EXPECT_NEAR(pdpRate(port(number), stp), 8000, 80);
    EXPECT_EQ(pdpRate(port(number), web4), unmarked);
  }
  // Four ports with one IPv4 and one IPv6 lookup each make 8, summed over three chips. "stp" stays
  // 0 because the rate queries do not count.
  EXPECT_EQ(counts(), Json::parse(R"({"ospf":8,"stp":0,"class-default":0})"));
  EXPECT_TRUE(helper().verifyPolicerHwShadow());

  // The replaced map loses "ospf" with its counter and policer. The QoS map's policer came from
  // the same helper and must outlive both this and the restart.
  must(pdpRequest(Json::array({policed("stp", 2000)})));
  EXPECT_EQ(counts(), Json::parse(R"({"stp":0,"class-default":0})"));
  restart();
  EXPECT_NEAR(rate("Ethernet1", ospf4), 16000, 160);
  EXPECT_NEAR(pdpRate("Ethernet9", stp), 2000, 20);
  EXPECT_EQ(classOf(ospf4), "class-default");

  apply("Ethernet1", "");
  // The policy is removed while ports still name it, and that alone must free its entries and
  // policers on all three chips.
  must(pdpRequest(nullptr));
  for (U16 fap : {0, 1, 2}) expectClean(fap);
  EXPECT_TRUE(helper().verifyPolicerHwShadowCleared());
}

// A class counts over the chips that hold the policy: a chip that the policy leaves takes its
// share along, one that it joins starts from 0, and a warm restart keeps what the others counted.
// So a policy that loses every binding while the agent is down reads 0 after it, as it would
// without the restart.
TEST_F(PdpTest, ACountGoesOnWithTheChipsThatHoldThePolicy) {
  bootPdp({"arad", "jericho"});
  must(pdpRequest(Json::array({policed("ospf", 4000)})));
  for (const char* intf : {"Ethernet1", "Ethernet9"}) {
    must(attachRequest(intf));
    lookup(intf, ospf4);
  }
  lookup("Ethernet9", ospf4);
  EXPECT_EQ(counts()["ospf"], 3);
  // The first chip counted 1 packet and the second 2. Unbinding Ethernet1 takes the policy off the
  // first chip, which leaves 3 - 1 = 2.
  must(attachRequest("Ethernet1", nullptr));
  EXPECT_EQ(counts()["ospf"], 2);
  restart();
  EXPECT_EQ(counts()["ospf"], 2);

  killAgent();
  must(attachRequest("Ethernet9", nullptr));
  restart();
  EXPECT_EQ(counts()["ospf"], 0);
  // The first chip joins again from 0, so the packet it counted before it left must not come back:
  // the total after one lookup is 1.
  must(attachRequest("Ethernet1"));
  EXPECT_EQ(classOf(ospf4), "ospf");
  EXPECT_EQ(counts()["ospf"], 1);
}

TEST_F(PdpTest, CountersComeAndGoWithTheirEngine) {
  bootPdp({"jericho"});
  // Holding the allocator keeps the class without a counter. The binding is therefore submitted
  // without waiting for it to settle.
  sim().allocator().task().heldIs(true);
  must(pdpRequest("default"));
  submit(attachRequest("Ethernet1"));
  // The entry past the last counter is not a class's to read.
  sim().chip(0).counters(CrpsCounters::CrpsSourceType::ingressPdp)[CounterIndex::invalid] = 7;
  // The 7 planted at the invalid index would show up here if a class without a counter read its
  // index as if it were a real one.
  EXPECT_EQ(counts()["stp"], 0);
  sim().allocator().task().heldIs(false);
  settle();
  EXPECT_EQ(classOf(stp), "stp");

  // The order matters: the counter source is first taken from the Jericho and then given back, so
  // the loop ends with counting at work for the last check.
  for (bool allocated : {false, true}) {
    sim().counterEngines().sourceAllocatedIs(
        {CrpsCounters::CrpsSourceType::ingressPdp, FapType::jericho}, allocated);
    settle();
    const Sim::Result result = probe("Ethernet1", stp);
    // STP is not IP, so its hit is in the non-IP database. The entry itself must stay while the
    // source is away; only its counter field goes to 0.
    EXPECT_EQ(result.hit(AradTcam::dbPdpNonIp)->field(AradTcam::TcamAction::qosCounter) != 0,
              allocated);
  }
  EXPECT_EQ(classOf(stp), "stp");
}

TEST_F(PdpTest, ARestartLeavesEntriesAndMetersAsTheyAre) {
  bootPdp({"jericho", "arad"});
  protect({"Ethernet1", "Ethernet2", "Ethernet9"});
  const Entries before = entries();
  const auto meters = meterWords();

  // The restart runs step by step, with the STP rate asked after each step, so a moment without
  // the entry or its meter fails the test even if the end state is right.
  beginRestart();
  while (step()) ASSERT_NEAR(pdpRate("Ethernet2", stp), 10000, 100);
  EXPECT_EQ(changedSince(before), 0u);
  EXPECT_EQ(meterWords(), meters);
  EXPECT_TRUE(helper().verifyPolicerHwShadow());
  EXPECT_EQ(classOf(ospf6, "Ethernet9"), "ospf");
  verify();

  // The map and two bindings change while no agent runs, so the restart must find the differences
  // from what the hardware still holds. Ethernet1 stays bound and gets the new map, Ethernet2 must
  // lose it and Ethernet3 gain it.
  killAgent();
  must(pdpRequest(Json::array({policed("ospf", 4000)})));
  must(attachRequest("Ethernet2", nullptr));
  must(attachRequest("Ethernet3"));
  restart();
  EXPECT_EQ(classOf(stp), "class-default");
  EXPECT_EQ(classOf(ospf4, "Ethernet2"), "");
  EXPECT_NEAR(pdpRate("Ethernet3", ospf4), 4000, 40);
  EXPECT_EQ(validEntries(), 9u);

  killAgent();
  // With the policy gone from the configuration, the restart itself must clear what the last run
  // left on both chips.
  must(pdpRequest(nullptr));
  restart();
  for (U16 fap : {0, 1}) expectClean(fap);
}

TEST_F(PdpTest, AnUpdateDuringTheRestoreWaitsForItsEnd) {
  bootPdp({"jericho"});
  protect({"Ethernet1", "Ethernet2"});

  killAgent();
  beginRestart();
  while (!host().agentWorking()) ASSERT_TRUE(step());
  // This proves that the test is at the right moment: the agent works, but the helper has no rules
  // yet. An update that acted now would start from an empty map.
  ASSERT_EQ(helper().aradAclQosData().begin()->value->nofRules(), 0u);
  vxlanPortIs(4790);
  // The call is made directly, on top of the port change, so that an update surely falls into the
  // restore. Its effect is looked for only after settle().
  helper().updateAllPdpEntries();
  settle();
  EXPECT_EQ(classOf(vxlan(fromNewVtep, false, 4790)), "vxlanVtepLearn");
  verify();
}

TEST_F(PdpTest, AKillAtAnyStoreOfABindingIsMadeGood) {
  // The binding is cut at stores 1, 12, 23 and so on. The loop ends with the first run that
  // finishes before store n, when no kill happened, or at the first failure.
  for (U32 n = 1; !HasFailure(); n += 11) {
    SCOPED_TRACE(n);
    wipe();
    bootPdp({"jericho"});
    must(pdpRequest({policed("ospf", 4000), policed("vxlanVtepLearn", 8000)}));
    const bool killed = killAtStore(n, [&] {
      submit(attachRequest("Ethernet1"));
      settle();
    });
    restart();
    // The kill may have come before or after the request took hold, so it is sent again. Repeating
    // a binding that already stands must do no harm.
    must(attachRequest("Ethernet1"));
    for (const char* packet : {ospf4, ospf6}) EXPECT_NEAR(pdpRate("Ethernet1", packet), 4000, 40);
    EXPECT_NEAR(pdpRate("Ethernet1", vxlan(fromNewVtep)), 8000, 80);
    EXPECT_EQ(classOf(stp), "class-default");
    must(attachRequest("Ethernet1", nullptr));
    // Entries or policers that the cut run left and the restart did not adopt would remain after
    // the unbinding and show up here.
    expectClean();
    if (!killed) break;
  }
}

TEST_F(PdpTest, TheMapComesBackWithItsChip) {
  bootPdp({"jericho", "arad"});
  const auto chipPresent = [this](U32 index, bool present) {
    must({{"op", "chip"}, {"index", index}, {"present", present}});
  };
  protect({"Ethernet1", "Ethernet9"});
  chipPresent(0, false);
  EXPECT_EQ(classOf(stp, "Ethernet9"), "stp");
  chipPresent(1, false);
  // The restart happens with both chips away, so the map has to be built from the configuration
  // when they return.
  restart();
  for (U32 index : {0, 1}) chipPresent(index, true);
  for (const char* in : {"Ethernet1", "Ethernet9"}) {
    EXPECT_EQ(classOf(ospf6, in), "ospf");
    // An Arad is in the system, so 28670 is the receive FEC on the Jericho's port too, after the
    // chips come back as before.
    EXPECT_EQ(classOf(viaFec(web4, aradFecs - 2), in), "selfIp");
    EXPECT_NEAR(pdpRate(in, stp), 10000, 100);
  }
  verify();
}

TEST_F(PdpTest, AMapWithoutRoomIsRefused) {
  bootPdp({"jericho"});
  // Each of these takes a bank or two, until only some of the five databases find one.
  for (const char* type : {"ipv4", "ipv6", "mac"}) {
    acl(type, "one", R"([{"action":"permit"}])");
    bind("Ethernet2", type, "in", "one");
  }
  Json rules = Json::array();
  // The ports differ from rule to rule, so the list has 4200 distinct matches to take up room.
  for (U32 i = 0; i < 4200; ++i)
    rules.push_back({{"action", "permit"}, {"proto", 6}, {"dstPort", i}});
  acl("ipv6", "big", rules);
  bind("Ethernet3", "ipv6", "in", "big");
  // Taken after the ACLs are in and before the policy is tried: a refused binding must leave this
  // number as it was, with no entries of the databases that did find a bank.
  const U32 valid = validEntries();

  must(pdpRequest("default"));
  EXPECT_THAT(refusal(attachRequest("Ethernet1")), HasSubstr("policy-map cp"));
  EXPECT_GT(log().count("PDP_POLICY_HW_RESOURCE_FULL"), 0u);
  EXPECT_EQ(validEntries(), valid);
  EXPECT_THAT(meterWords(), testing::IsEmpty());
  expectNothingOrphaned(*this);

  // Dropping the large ACL frees its banks, and the request that was refused must now succeed, so
  // the failure left nothing that blocks it.
  unbind("Ethernet3", "ipv6", "in");
  must(attachRequest("Ethernet1"));
  EXPECT_EQ(classOf(stp), "stp");
  verify();
}

TEST_F(PdpTest, BadRequestsAreRefused) {
  // This switch is booted without the "pdp" option, for which the policy itself is refused.
  boot();
  EXPECT_THAT(refusal(pdpRequest("default")), HasSubstr("pdp"));
  wipe();
  bootPdp({"jericho"});
  EXPECT_THAT(refusal(pdpRequest(Json::array({policed("any", 100)}))), HasSubstr("unknown"));
  EXPECT_THAT(refusal(pdpRequest({policed("bgp", 100), policed("bgp", 200)})), HasSubstr("taken"));
  // The policy exists and is bound to a port first, so the refusal below is about the VLAN
  // interface and not about a missing policy.
  protect();
  vlan(10, {"Ethernet2"});
  EXPECT_THAT(refusal(attachRequest("Vlan10")), HasSubstr("intf"));
}

TEST_F(PdpTest, TheDefaultMapsBurstsHold200Milliseconds) {
  bootPdp({"jericho"});
  auto& pdpHelper = dynamic_cast<QosHelperPdp&>(helper());
  pdpHelper.createDefaultClassMap();
  // A burst of 0 is worked out from its rate: 1000 kbit/s for 200 ms is 200,000 bits, or 25,000
  // bytes. The peak rate of 4,000,000,000 kbit/s would need 100,000,000,000 bytes and is held to
  // 4,161,536.
  pdpHelper.createDefaultClassConfig(PdpClassMapPriority::pdpClassOspfPriority, "ospf", 1000, 0,
                                     4'000'000'000, 0);
  // A burst that is given, here 99, is kept as it is, and a peak rate of 0 leaves the peak burst
  // at 0.
  pdpHelper.createDefaultClassConfig(PdpClassMapPriority::pdpClassDefaultPriority, "rest", 1000, 99,
                                     0, 0);

  const auto published = helper().qosAclHwStatus()->defaultPdpPmapCfg();
  EXPECT_EQ(published->name(), "default-pdp-policy");
  EXPECT_EQ(published->classPrio(3).action.policer,
            (Qos::PolicerConfig{.cir = 1000, .bc = 25000, .pir = 4'000'000'000, .be = 4'161'536}));
  EXPECT_EQ(published->classPrio(28).action.policer, (Qos::PolicerConfig{.cir = 1000, .bc = 99}));
}

constexpr auto lldp = R"({"dstMac":"01:80:c2:00:00:0e"})";

struct PdpEdit {
  const char* name;
  /// The classes that replace those of `PdpWatchTest::before`.
  Json classes;
};

// GoogleTest prints a parameter through this, so a failure shows the name of the edit and not its
// bytes.
std::ostream& operator<<(std::ostream& out, const PdpEdit& e) { return out << e.name; }

// Starting from "ospf" at 4000 and "stp" at 8000, each edit keeps "stp" at 8000, which the test
// checks for all of them. The names become part of test names, so they must be distinct and made
// of letters and digits.
const PdpEdit pdpEdits[] = {
    {"ARateChanged", {PdpTest::policed("ospf", 2000), PdpTest::policed("stp", 8000)}},
    {"AClassAdded",
     {PdpTest::policed("ospf", 4000), PdpTest::policed("lldp", 3000),
      PdpTest::policed("stp", 8000)}},
    {"AClassRemoved", {PdpTest::policed("stp", 8000)}},
    {"ClassesReordered", {PdpTest::policed("stp", 8000), PdpTest::policed("ospf", 4000)}},
};

class PdpWatchTest : public PdpTest, public testing::WithParamInterface<std::tuple<PdpEdit, bool>> {
 public:
  static Json before() {
    return Json::array({PdpTest::policed("ospf", 4000), PdpTest::policed("stp", 8000)});
  }
  /// Packets trapped to the CPU by each class, and by none, in by a port of each chip.
  static std::vector<WatchedPacket> probes() {
    // Two ports by five packets give 10 probes. LLDP belongs to a class of its own only after the
    // edit that adds it; otherwise it falls to class-default like the web packet.
    std::vector<WatchedPacket> all;
    for (const char* in : {"Ethernet1", "Ethernet9"}) {
      for (const char* packet : {ospf4, ospf6, stp, lldp, web4}) {
        all.push_back({in, Json::parse(packet)});
      }
    }
    return all;
  }
  void configure() {
    bootPdp({"jericho", "arad"});
    must(pdpRequest(before()));
    for (const char* intf : {"Ethernet1", "Ethernet9"}) must(attachRequest(intf));
  }
};

// A control-plane map edited live or while the agent was down: every packet trapped to the CPU
// goes from its old class and policer to its new ones once, and the switch then reads as a fresh
// start of the edited configuration, by its lookups, its counts, its status and the TCAM entries of
// each chip and database. A plain restart after it keeps every result.
TEST_P(PdpWatchTest, AnEditGoesStraightFromOldToNew) {
  const auto& [edit, whileDown] = GetParam();
  History history(*this);
  configure();
  const auto all = probes();
  // The old results are taken before the agent is killed and before the watch starts, so they are
  // those of the settled first map.
  const std::vector<Json> old = results(all);
  if (whileDown) killAgent();
  watch(all);
  must(pdpRequest(edit.classes));
  if (whileDown) restart();
  const Json seen = watched()["seen"];
  unwatch();
  if (whileDown) {
    EXPECT_EQ(status()["start"], "warm");
  }
  const std::vector<Json> now = results(all);
  ASSERT_EQ(seen.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    // A probe that the edit leaves alone must show one result throughout, and one that it moves
    // exactly two. With "ospf" going from 4000 to 2000, a moment in which the packet met no class
    // would add a third result and fail.
    const Json straight = old[i] == now[i] ? Json::array({old[i]}) : Json::array({old[i], now[i]});
    EXPECT_EQ(seen[i], straight) << all[i].in << " " << all[i].packet.dump();
  }
  EXPECT_NEAR(pdpRate("Ethernet9", stp), 8000, 80);
  EXPECT_TRUE(helper().verifyPolicerHwShadow());
  verify();

  std::vector<Probe> fresh;
  for (const WatchedPacket& p : all) fresh.push_back({.in = p.in, .packet = p.packet});
  // The name differs for each parameter: "pdp-edit-ARateChanged" live,
  // "pdp-edit-down-ARateChanged" with the agent down.
  const std::string name = Mox::concat("pdp-edit-", whileDown ? "down-" : "", edit.name);
  const std::vector<Json> reads = {{{"op", "pdpCounters"}, {"name", "cp"}}};
  FreshStart afresh;
  expectSameAsAfresh(*this, history, fresh, name, reads, &afresh);
  // expectSameAsAfresh() fills `afresh`, so this comparison has to come after it.
  EXPECT_EQ(tcamEntries(*this), afresh.entries);

  const std::vector<Json> edited = results(all);
  watch(all);
  restart();
  const Json kept = watched()["seen"];
  unwatch();
  for (size_t i = 0; i < all.size(); ++i) {
    // No configuration changes here, so a list with more than one result means that the restart
    // disturbed the packet on its way to the same end.
    EXPECT_EQ(kept[i], Json::array({edited[i]})) << "through a plain restart: " << all[i].in << " "
                                                 << all[i].packet.dump() << ": " << kept[i].dump();
  }
  EXPECT_EQ(tcamEntries(*this), afresh.entries);
  verify();
}

INSTANTIATE_TEST_SUITE_P(Pdp, PdpWatchTest,
                         testing::Combine(testing::ValuesIn(pdpEdits), testing::Bool()),
                         [](const auto& info) {
                           return Mox::concat(std::get<0>(info.param).name,
                                              std::get<1>(info.param) ? "WhileDown" : "Live");
                         });

// Each edit writes the new version after the old one where there is room, and before it where
// there is not: the default map's 30 entries of the IPv4 database, edited again and again, reach
// the end of an Arad's bank of 1,024 lines within 35 edits, and a Jericho's of 2,048 later, and
// every trapped packet goes straight from its old policer to its new one on both chips. A bank of
// the control-plane database never lacks that room: it holds at most 29 maps of 30 entries.
TEST_F(PdpTest, AnEditAgainAndAgainGoesStraightOnEveryChip) {
  History history(*this);
  bootPdp({"arad", "jericho"});
  const auto edited = [](U32 i) {
    // The rate goes back and forth between 1000 for even and 2000 for odd numbers, so each edit
    // differs from the one before it and has something to write.
    Json request = pdpRequest("default");
    request["default"] = {{"police", {{"rate", 1000 + 1000 * (i % 2)}, {"burst", 10000}}}};
    return request;
  };
  must(edited(0));
  for (const char* intf : {"Ethernet1", "Ethernet9"}) must(attachRequest(intf));
  const auto all = PdpWatchTest::probes();
  // 40 edits after the first map make 41 versions, and 41 * 30 = 1,230 lines exceed the Arad's
  // 1,024 but not the Jericho's 2,048. So the Arad has to cope with a full bank while the Jericho
  // still has room.
  for (U32 i = 1; i <= 40 && !HasFailure(); ++i) {
    SCOPED_TRACE(Mox::concat("edit ", i));
    const Json answer = expectStraight(all, [&] { must(edited(i)); });
    size_t moved = 0;
    // A probe with more than one result was moved by the edit. Without this check, edits that
    // change nothing would pass as straight.
    for (const Json& seen : answer["seen"]) moved += seen.size() > 1;
    EXPECT_GT(moved, 0u) << "the edit moves no probe";
  }
  EXPECT_TRUE(helper().verifyPolicerHwShadow());
  verify();

  std::vector<Probe> fresh;
  for (const WatchedPacket& p : all) fresh.push_back({.in = p.in, .packet = p.packet});
  const std::vector<Json> reads = {{{"op", "pdpCounters"}, {"name", "cp"}}};
  FreshStart afresh;
  expectSameAsAfresh(*this, history, fresh, "pdp-edited-again", reads, &afresh);
  EXPECT_EQ(tcamEntries(*this), afresh.entries);
  expectStraight(all, [&] { restart(); });
  EXPECT_EQ(status()["start"], "warm");
  verify();
}

}  // namespace
