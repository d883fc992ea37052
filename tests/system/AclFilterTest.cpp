// What installed ACLs do to packets, with the verdicts written out by hand.

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "chip/cmdring/Batches.h"
#include "chip/cmdring/CommonUtils.h"
#include "common/AradAclCommonData.h"
#include "compile/RuleInfo.h"
#include "compile/TcamHwAction.h"
#include "compile/TcamHwEntry.h"
#include "compile/TcamWriteCmds.h"
#include "entries/AradAclData.h"
#include "entrymgr/EntryRequest.h"
#include "system/SwitchTest.h"
#include "vorn/AclRoute.h"
#include "vorn/CmdRing.h"

namespace {

using namespace Hardware::Vorn;
using Sim::Table;

// One packet, written as JSON text, with the verdict it must get. The text is a string literal,
// which outlives the tables built from it, so a bare pointer is enough.
struct Fate {
  const char* packet;
  bool permitted;
};

// Runs each of its tests once per chip family, on a switch with a single chip. Ethernet3 is the
// control port of expectFates, so a test that calls it must leave Ethernet3 without an ACL.
class AclFilterTest : public SwitchTest, public testing::WithParamInterface<const char*> {
 protected:
  // Besides plain ports, the tests need a VLAN (Vlan10, through Ethernet5), a routed port
  // (Ethernet6) and a sub-interface (Ethernet7.1), because an ACL reaches each of these by a
  // different way through the chip.
  AclFilterTest() {
    boot({GetParam()});
    vlan(10, {"Ethernet5"});
    must({{"op", "routedPort"}, {"intf", "Ethernet6"}, {"routed", true}});
    must({{"op", "subIntf"}, {"intf", "Ethernet7.1"}});
  }

  /// Binds the ACL "it" to each interface in turn.
  void expectFates(const char* type, const std::string& dir, std::vector<const char*> intfs,
                   const std::vector<Fate>& fates) {
    // The caller installs the ACL "it" first. Each interface is unbound before the next one is
    // bound, so a verdict can come only from the binding under test and not from one left behind.
    for (const char* intf : intfs) {
      bind(intf, type, dir, "it");
      for (const auto& [packet, permitted] : fates) {
        const auto passes = [&, packet = packet](const char* at) {
          return dir == "in" ? permits(at, packet) : permitsOut(at, packet);
        };
        EXPECT_EQ(passes(intf), permitted) << intf << " " << dir << " " << packet;
        // The control packet is sent while the ACL is bound: an entry that matched too widely
        // would also drop it at Ethernet3, even though the verdicts at the bound interface were
        // right.
        EXPECT_TRUE(passes("Ethernet3")) << "a port without an ACL: " << packet;
      }
      unbind(intf, type, dir);
    }
  }

  /// The source ports of one of the chip's range checkers.
  std::pair<U64, U64> checkerSourcePorts(U32 row) {
    // A checker row holds the lowest source port in its bits 0 to 15 and the highest in bits 16 to
    // 31. A row that no rule uses reads 0 and 65535.
    return {sim().chip(0).field(Table::l4Ops, row, 0, 16),
            sim().chip(0).field(Table::l4Ops, row, 16, 16)};
  }

  static Json fromPort(int port) { return {{"dst", "10.0.0.1"}, {"proto", 17}, {"srcPort", port}}; }
  // Both bounds belong to the range: with 100 and 200, the ports 100 and 200 pass while 99 and 201
  // do not.
  static Json permitSourcePorts(int low, int high) {
    return {{"action", "permit"}, {"proto", 17}, {"srcPort", {low, high}}};
  }

  bool isArad() { return sim().chip(0).isArad(); }
};

TEST_P(AclFilterTest, Ipv4RulesMatchInOrder) {
  acl("ipv4", "it", R"([
    {"action":"deny","src":"192.0.2.128/25"},
    {"action":"permit","proto":1,"icmpType":3,"icmpCode":4},
    {"action":"permit","proto":6,"established":true},
    {"action":"deny","dst":"10.9.0.0/16","fragments":true},
    {"action":"permit","proto":17,"dstPort":5300},
    {"action":"permit","src":"192.0.2.0/24","dscp":46}])");
  const std::vector<Fate> fates = {
      {R"({"src":"192.0.2.127","dscp":46})", true},
      {R"({"src":"192.0.2.128","dscp":46})", false},
      {R"({"src":"192.0.2.127","dscp":47})", false},
      {R"({"dst":"10.0.0.1","proto":1,"icmpType":3,"icmpCode":4})", true},
      {R"({"dst":"10.0.0.1","proto":1,"icmpType":3,"icmpCode":5})", false},
      {R"({"dst":"10.0.0.1","proto":1,"icmpType":4,"icmpCode":4})", false},
      {R"({"dst":"10.0.0.1","proto":6,"tcpFlags":16})", true},
      {R"({"dst":"10.0.0.1","proto":6,"tcpFlags":4})", true},
      {R"({"dst":"10.0.0.1","proto":6,"tcpFlags":2})", false},
      {R"({"dst":"10.9.0.1","proto":17,"dstPort":5300})", true},
      {R"({"dst":"10.9.0.1","proto":17,"dstPort":5301})", false},
      {R"({"dst":"10.9.0.1","proto":17,"fragment":true})", false},
      {R"({"dst":"10.8.0.1","proto":17,"fragment":true})", true},
      {R"({"dst":"2001:db8::1"})", true},
      {R"({"etherType":2054})", true}};
  for (const char* dir : {"in", "out"}) {
    expectFates("ipv4", dir, {"Ethernet1", "Vlan10", "Ethernet7.1"}, fates);
  }
}

TEST_P(AclFilterTest, Ipv6RulesMatchInOrder) {
  acl("ipv6", "it", R"([
    {"action":"deny","dst":"2001:db8:ff00::1/128"},
    {"action":"permit","dst":"2001:db8:ff00::/40"},
    {"action":"permit","proto":58,"icmpType":128},
    {"action":"permit","src":"2001:db8::5/128","proto":6,"established":true}])");
  // The /40 spans 2001:db8:ff00 to 2001:db8:ffff, so feff lies just outside it, and the host
  // ff00::1 is denied by the rule before. ICMPv6 type 135, a neighbour solicitation, passes
  // although no rule permits it, while type 129 falls to the final drop.
  const std::vector<Fate> fates = {{R"({"dst":"2001:db8:ff00::1"})", false},
                                   {R"({"dst":"2001:db8:ff00::2"})", true},
                                   {R"({"dst":"2001:db8:ffff:ffff::"})", true},
                                   {R"({"dst":"2001:db8:feff::"})", false},
                                   {R"({"dst":"2001::1","proto":58,"icmpType":128})", true},
                                   {R"({"dst":"2001::1","proto":58,"icmpType":129})", false},
                                   {R"({"dst":"2001::1","proto":58,"icmpType":135})", true},
                                   {R"({"src":"2001:db8::5","proto":6,"tcpFlags":16})", true},
                                   {R"({"src":"2001:db8::5","proto":6,"tcpFlags":2})", false},
                                   {R"({"src":"2001:db8::4","proto":6,"tcpFlags":16})", false},
                                   {R"({"dst":"10.0.0.1"})", true}};
  expectFates("ipv6", "in", {"Ethernet1", "Vlan10", "Ethernet7.1"}, fates);
  // Outbound, the routed Ethernet6 stands in for Ethernet1, because an egress IPv6 ACL takes
  // effect on a port only while the port is routed.
  expectFates("ipv6", "out", {"Ethernet6", "Vlan10", "Ethernet7.1"}, fates);
}

TEST_P(AclFilterTest, AHopLimitIsRefusedOrElseLoggedAndLeftOut) {
  acl("ipv6", "hops", R"([{"action":"permit","ttl":255}])");
  EXPECT_THAT(refusal(bindRequest("Ethernet1", "ipv6", "in", "hops")),
              testing::HasSubstr("hop limit"));

  // The back end gets such a rule only when the engine is bypassed.
  acl("ipv6", "it", R"([{"action":"permit","dst":"2001:db8::/32"}])");
  bind("Ethernet1", "ipv6", "in", "it");
  // Sets the hop limit straight into the compiled rule of the installed ACL, which skips the check
  // that refused "hops" at its binding. updateEntries must follow the change, and settle must run
  // before the log and the verdicts are read.
  for (const auto& [key, data] : aclSm().aclHelper()->aradAclData()) {
    if (data->name() != "it") continue;
    Acl::Ip6Filter& filter = data->ruleInfo(0)->ruleKeyInfo()->ipRule()->changeIpv6rule().filter;
    filter.ttlOper = Acl::CompareOper::eq;
    filter.ttlValue = 255;
    data->updateEntries();
  }
  settle();
  EXPECT_GT(log().count("ACE_FIELD_NOT_AVAILABLE"), 0u);
  // With the hop limit left out, the rule matches on its destination alone: a packet with 7 passes
  // although the rule asks for 255, and one with 255 to another prefix is still dropped.
  EXPECT_TRUE(permits("Ethernet1", R"({"dst":"2001:db8::1","ttl":7})"));
  EXPECT_FALSE(permits("Ethernet1", R"({"dst":"2001:db9::1","ttl":255})"));
}

TEST_P(AclFilterTest, AnIpLengthIsLoggedAndLeftOutAndFailsUnderTcCounters) {
  acl("ipv4", "it", R"([{"action":"permit","dst":"10.0.0.0/8","ipLen":[100,200]}])");
  acl("ipv6", "it6", R"([{"action":"permit","dst":"2001:db8::/32","ipLen":64}])");
  bind("Ethernet1", "ipv4", "in", "it");
  // The log keeps its messages from one binding to the next, so the count after the IPv4 ACL is
  // the mark that the IPv6 ACL's own message must exceed.
  const size_t ipv4Logs = log().count("ACE_FIELD_NOT_AVAILABLE");
  EXPECT_GT(ipv4Logs, 0u);
  bind("Ethernet1", "ipv6", "in", "it6");
  EXPECT_GT(log().count("ACE_FIELD_NOT_AVAILABLE"), ipv4Logs);
  // The lengths are picked to contradict the rules: 50 lies outside 100 to 200 and still passes,
  // 150 lies inside and is dropped for its destination. A length that was matched after all would
  // turn both around.
  EXPECT_TRUE(permits("Ethernet1", R"({"dst":"10.0.0.1","ipLen":50})"));
  EXPECT_FALSE(permits("Ethernet1", R"({"dst":"11.0.0.1","ipLen":150})"));
  EXPECT_TRUE(permits("Ethernet1", R"({"dst":"2001:db8::1","ipLen":1000})"));
  EXPECT_FALSE(permits("Ethernet1", R"({"dst":"2001:db9::1","ipLen":64})"));

  must(R"({"op":"tcamProfile","name":"tc-counters"})");
  EXPECT_THAT(refusal(bindRequest("Ethernet2", "ipv6", "in", "it6")),
              testing::HasSubstr("an IP length, which the tc-counters profile cannot match"));
}

TEST_P(AclFilterTest, MacRulesJudgeEveryFrame) {
  acl("mac", "it", R"([
    {"action":"deny","srcMac":"02:00:00:00:0a:01"},
    {"action":"permit","srcMac":"02:00:00:00:0a:00","srcMacMask":"ff:ff:ff:ff:ff:00"},
    {"action":"permit","dstMac":"06:00:00:00:00:01","etherType":36864}])");
  // The final drop of a MAC ACL takes IP frames as well: the source ending in 0b:00 matches no
  // rule, and its IPv4 packet is lost. The mask covers the sources 0a:00 to 0a:ff, of which 0a:01
  // is denied by the rule before.
  expectFates("mac", "in", {"Ethernet1"},
              {{R"({"srcMac":"02:00:00:00:0a:01"})", false},
               {R"({"srcMac":"02:00:00:00:0a:ff","dst":"10.0.0.1"})", true},
               {R"({"srcMac":"02:00:00:00:0b:00","dst":"10.0.0.1"})", false},
               {R"({"dstMac":"06:00:00:00:00:01","etherType":36864})", true},
               {R"({"dstMac":"06:00:00:00:00:01","etherType":36865})", false},
               {R"({"dstMac":"02:00:00:00:00:01","etherType":36864})", false}});
}

TEST_P(AclFilterTest, ADenyTrapsWithTheCodeOfItsPlace) {
  constexpr auto plain = R"({"dst":"10.0.0.1"})";
  constexpr auto logged = R"({"dst":"10.0.0.2"})";
  acl("ipv4", "it", R"([{"action":"deny","dst":"10.0.0.2/32","log":true}])");
  const std::pair<const char*, U32> loggedCodes[] = {
      {"Ethernet1", 0xEF}, {"Ethernet7.1", 0xEF}, {"Vlan10", 0xE9}};
  for (const auto& [intf, loggedCode] : loggedCodes) {
    bind(intf, "ipv4", "in", "it");
    const auto trapCode = [&, intf = intf](const char* packet) {
      return *probe(intf, packet).hits.at(0).value(AradTcam::TcamAction::trap) & 0xFF;
    };
    EXPECT_EQ(trapCode(plain), 0xF7u) << intf;
    EXPECT_EQ(trapCode(logged), loggedCode) << intf;
  }
  bind("Ethernet2", "ipv4", "out", "it");
  EXPECT_TRUE(probe("", plain, "Ethernet2").dropped && probe("", logged, "Ethernet2").dropped);
  EXPECT_FALSE(probe("", plain, "Ethernet2").logged);
  EXPECT_TRUE(probe("", logged, "Ethernet2").logged);
}

TEST_P(AclFilterTest, APortCarriesOneNumberPerType) {
  const auto keyGenVar = [this] { return sim().chip(0).keyGenVar(1); };
  for (const char* type : {"ipv4", "mac", "ipv6"}) {
    acl(type, "it", "[]");
    bind("Ethernet1", type, "in", "it");
  }
  // Each type has its own bits in the port's variable: IPv4 the lowest ones, MAC those from bit 6,
  // IPv6 those from bit 32. Taking the MAC ACL off must clear 0x40 and leave the numbers of the
  // other two standing.
  EXPECT_EQ(keyGenVar(), 0x1'0000'0041u);
  unbind("Ethernet1", "mac", "in");
  EXPECT_EQ(keyGenVar(), 0x1'0000'0001u);
}

TEST_P(AclFilterTest, ARangeTakesACheckerOrElseIsExpanded) {
  const auto expectEdges = [this](const char* port) {
    for (int source : {99, 100, 200, 201}) {
      EXPECT_EQ(permits(port, fromPort(source)), source == 100 || source == 200) << port << source;
    }
  };
  // A rule with ports also has an entry for later fragments; the final drop comes last.
  const auto finalDrop = [this](const char* port) {
    // A packet from port 7 lies in none of the ranges used here, so it falls through to the last
    // entry, whose offset tells how many entries come before it.
    return probe(port, fromPort(7)).hits.at(0).offset;
  };
  const Json range = Json::array({permitSourcePorts(100, 200)});
  acl("ipv4", "a", range);
  acl("ipv4", "b", range);
  bind("Ethernet1", "ipv4", "in", "a");
  bind("Ethernet2", "ipv4", "in", "b");
  EXPECT_EQ(finalDrop("Ethernet1"), 2u);
  unbind("Ethernet1", "ipv4", "in");
  // Both ACLs use one checker for their equal range: row 23 keeps 100 to 200 for "b" after "a" has
  // gone, and row 22 was never taken. Row 23 is given back only when "b" goes too.
  EXPECT_EQ(checkerSourcePorts(23), std::pair(U64{100}, U64{200}));
  EXPECT_EQ(checkerSourcePorts(22), std::pair(U64{0}, U64{65535}));
  expectEdges("Ethernet2");
  unbind("Ethernet2", "ipv4", "in");
  EXPECT_EQ(checkerSourcePorts(23), std::pair(U64{0}, U64{65535}));

  // Makes 23 different ranges, 1024 to 65535 and those from 301 through 322 up to 400. At two
  // entries for each rule the final drop lands at 46, which shows that none of them was expanded.
  Json others = Json::array({permitSourcePorts(1024, 65535)});
  for (int i = 0; i < 22; ++i) others.push_back(permitSourcePorts(301 + i, 400));
  acl("ipv4", "others", others);
  bind("Ethernet2", "ipv4", "in", "others");
  bind("Ethernet1", "ipv4", "in", "a");
  EXPECT_EQ(finalDrop("Ethernet2"), 46u);
  // No checker is left for 100 to 200, so it is split into six blocks that a mask can match:
  // 100-103, 104-111, 112-127, 128-191, 192-199 and 200. The entry for later fragments and the
  // final drop make eight, counted from the final drop of "others" just before them.
  EXPECT_EQ(finalDrop("Ethernet1") - finalDrop("Ethernet2"), 6u + 2u);
  expectEdges("Ethernet1");
}

TEST_P(AclFilterTest, ALongAclKeepsItsOrderAcrossBanks) {
  Json rules = Json::array();
  for (int i = 0; i < 3000; ++i) {
    // Each rule would also match the packets of the one before it.
    rules.push_back({{"action", i % 2 ? "deny" : "permit"}, {"proto", 17}, {"dst", "10.0.0.0/8"}});
    rules.back()["src"] =
        Mox::format("10.0.%d.%d/%s", i / 256, i % 256, i % 2 ? "255.255.255.254" : "32");
  }
  const auto banks = [this] {
    return std::popcount(sim().chip(0).settings().banks[AradTcam::dbIpPacl]);
  };
  acl("ipv4", "long", rules);
  bind("Ethernet1", "ipv4", "in", "long");
  // The 3000 rules and the final drop make 3001 entries, which two banks of 2048 can hold; smaller
  // banks take three.
  EXPECT_EQ(banks(), sim().chip(0).largeBankSize() == 2048 ? 2 : 3);
  // Goes two packets beyond the last rule, so that the final drop is tried as well. The assertion
  // ends the test at the first wrong verdict instead of reporting thousands.
  for (int i = 0; i < 3002; ++i) {
    const Json packet = {
        {"src", Mox::format("10.0.%d.%d", i / 256, i % 256)}, {"dst", "10.1.1.1"}, {"proto", 17}};
    ASSERT_EQ(permits("Ethernet1", packet), i % 2 == 0 && i < 3000) << i;
  }
  unbind("Ethernet1", "ipv4", "in");
  EXPECT_EQ(banks(), 0);
}

TEST_P(AclFilterTest, SharedEgressAclsPublishTheirLabels) {
  must({{"op", "aclOptions"}, {"egressIpv4Sharing", true}});
  vlan(20, {"Ethernet4"});
  vlan(30, {"Ethernet3"});
  acl("ipv4", "none", "[]");
  acl("ipv4", "all", R"([{"action":"permit"}])");
  bind("Vlan10", "ipv4", "out", "none");
  bind("Vlan20", "ipv4", "out", "all");
  bind("Vlan30", "ipv4", "out", "none");
  const auto label = [this](U16 vlanId) {
    return aacd().aclRouteConfig()->ipv4EgAclLabel(vlanId).value();
  };
  // Vlan10 and Vlan30 have the same ACL and so the same label, while "all" gets the next one.
  // Label 0 stands for no ACL: Vlan10 returns to it below, and Vlan30 must go on filtering with
  // the label that it shared.
  EXPECT_THAT((std::vector{label(10), label(20), label(30)}), testing::ElementsAre(2, 3, 2));
  unbind("Vlan10", "ipv4", "out");
  EXPECT_EQ(label(10), 0);
  EXPECT_TRUE(permitsOut("Vlan10", R"({"dst":"10.0.0.1"})"));
  EXPECT_FALSE(permitsOut("Vlan30", R"({"dst":"10.0.0.1"})"));
}

TEST_P(AclFilterTest, WithoutSharingASubInterfacesEgressAclLeavesOtherVlansAlone) {
  vlan(2, {"Ethernet4"});
  acl("ipv4", "none", "[]");
  // The empty ACL drops all IPv4 at its own place, so a packet lost on Vlan2 would show that its
  // entry matches other VLANs too.
  bind("Ethernet7.1", "ipv4", "out", "none");
  EXPECT_FALSE(permitsOut("Ethernet7.1", R"({"dst":"10.0.0.1"})"));
  EXPECT_TRUE(permitsOut("Vlan2", R"({"dst":"10.0.0.1"})"));
}

INSTANTIATE_TEST_SUITE_P(Families, AclFilterTest, testing::ValuesIn(SwitchTest::families));

TEST_F(SwitchTest, OneEntryWriteGivesTheSameVerdictOnBothChipTypes) {
  using namespace AradAcl;
  using namespace AradTcam;
  constexpr auto denied = R"({"dst":"10.0.0.1"})";
  constexpr auto other = R"({"dst":"10.0.0.2"})";
  const char* ports[] = {"Ethernet1", "Ethernet5"};

  // An ACL gets the egress database a bank, and its first entry is the one to overwrite.
  boot({"arad", "jericho"}, 4);
  acl("ipv4", "it", R"([{"action":"permit","dst":"10.0.0.1/32"},{"action":"permit"}])");
  for (const char* port : ports) bind(port, "ipv4", "out", "it");
  // Bank and offset are looked up on the first chip and used for both, so the ACL must be bound on
  // both ports alike before this point.
  const Sim::Hit place = *probe("", denied, ports[0]).hit(dbIpEgressAcl);

  // The two chips lay a logged drop out differently, and name its port differently.
  const auto action = Mox::make<TcamHwAction>(dbIpEgressAcl);
  action->fieldIs(TcamAction::egressActionValid, 0);
  action->fieldIs(TcamAction::egressActionIndex, 199);
  action->fieldIs(TcamAction::outTmPort, 130);

  // The first pass writes the entry as valid, and the packet is dropped and logged. The second
  // writes the same entry as invalid, and the packet falls through to the ACL's second rule, which
  // permits everything. Both chips get the write from one call, through the mask of active chips.
  for (bool enable : {true, false}) {
    const auto key = Mox::make<TcamHwEntry>(aacd().getDbInfo(dbIpEgressAcl, 0));
    doCompileKey(key, TcamQualifier::ipv4Dip, 0x0A000001, ~0u);
    doCompileKey(key, TcamQualifier::egressAclPmfData, 1, ~0u);
    cmdBatchEnqHelper(aacd().cmdRingConfig(),
                      doCreateTcamWriteCmds(&aacd(), key, action, place.bank, place.offset,
                                            aacd().activeFapMask(), enable));
    settle();
    for (const char* port : ports) {
      const Sim::Result result = probe("", denied, port);
      EXPECT_EQ(result.dropped, enable) << port;
      EXPECT_EQ(result.logged, enable) << port;
      EXPECT_TRUE(permitsOut(port, other)) << port;
    }
  }
}

// A range bit for which a key has no room is cut off silently, and the rule then matches any port.
TEST_F(SwitchTest, EveryKeyHoldsAllTheRangeBitsThatItsRulesMayTake) {
  using enum AradTcam::TcamQualifier;
  boot();
  for (const char* profile : {"default", "qos", "tc-counters"}) {
    must({{"op", "tcamProfile"}, {"name", profile}, {"mplsOverGre", true}});
    for (const auto& [db, lastRow] : aacd().maxL4BitsPerDbType()) {
      const auto layout = aacd().getDbInfo(db, 0);
      if (!layout || lastRow == 0) continue;
      U32 held = layout->qualifier().contains(l4Flags) ? 0x3 : 0;
      for (auto qualifier : {l4Ops, l4OpsLow, l4OpsQos, ipv6L4Ops}) {
        const auto* place = layout->qualifier().find(qualifier);
        // Sets the bits from lsb to msb: for 2 to 5 this is 64 - 4 = 0x3C.
        if (place) held |= (2u << place->msb) - (1u << place->lsb);
      }
      // Counts the held bits from bit 0 up to the first gap, so a hole between two qualifiers
      // fails as well. A last row of 5 needs bits 0 to 5, that is, a count of at least 6.
      EXPECT_GT(std::countr_one(held), lastRow) << profile << " " << db;
    }
  }
}

TEST_F(SwitchTest, RulesCountOnlyWhileTheirCounterEnginesAreOffered) {
  boot();
  const auto countAfterOneMore = countEveryPacketIn("Ethernet1");
  EXPECT_EQ(countAfterOneMore(), 1);
  sim().counterEngines().featureOfferedIs(FlexCounters::FeatureId::ingressAcl, false);
  // The packet sent while the feature is withdrawn is not counted, and it is not made up for
  // later: once the feature is offered again, the count goes on from 1 to 2.
  EXPECT_EQ(countAfterOneMore(), 1);
  sim().counterEngines().featureOfferedIs(FlexCounters::FeatureId::ingressAcl, true);
  EXPECT_EQ(countAfterOneMore(), 2);
}

TEST_F(SwitchTest, RuleCountersAddUpOverChipsAndPolls) {
  boot({"arad", "jericho"}, 4);
  const auto count = [this](const char* name) {
    return must({{"op", "counters"}, {"type", "ipv4"}, {"name", name}})["packets"];
  };
  for (const char* dir : {"in", "out"}) {
    Json request = aclRequest("ipv4", dir, R"([{"action":"permit","proto":6,"established":true},
                                               {"action":"deny","proto":17}])");
    request["counters"] = true;
    must(request);
    // The direction also serves as the ACL's name, so "in" and "out" are two ACLs with counters of
    // their own. Ethernet1 is on the Arad chip and Ethernet5 on the Jericho, at four ports a chip.
    for (const char* port : {"Ethernet1", "Ethernet5"}) bind(port, "ipv4", dir, dir);
  }
  for (const char* port : {"Ethernet1", "Ethernet5"}) {
    for (const char* packet :
         {R"({"dst":"10.0.0.1","proto":6,"tcpFlags":16})",
          R"({"dst":"10.0.0.1","proto":6,"tcpFlags":4})", R"({"dst":"10.0.0.1","proto":17})"}) {
      lookup(port, packet);
      lookup("", packet, port);
    }
  }
  // Inbound, two permitted packets and one denied on each of two ports give 4 and 2. Outbound, the
  // permits are those of the Jericho chip alone. The second poll must give the same sums, so
  // reading the counters again must not add them twice.
  for (int poll = 0; poll < 2; ++poll) {
    EXPECT_EQ(count("in"), Json({4, 2}));
    EXPECT_EQ(count("out"), Json({2, 2})) << "Arad counts no egress permits";
  }
}

}  // namespace

TEST_F(SwitchTest, TheLastRequestIdIsServedAndTheNextStartsAgainAt1) {
  boot({"jericho"});
  // The next request gets 0xffffffff, the highest id of 32 bits, and the one after it gets 1, so 0
  // is passed over. The ACLs on both sides of that step must then filter as usual.
  aclSm().entryRequest()->lastRequestIdIs(0xfffffffe);
  acl("ipv4", "it", R"([{"action":"deny","dst":"10.0.0.1/32"},{"action":"permit"}])");
  bind("Ethernet1", "ipv4", "in", "it");
  EXPECT_TRUE(aacd().aclRequests().contains(0xffffffff));
  acl("ipv6", "it6", R"([{"action":"deny","dst":"2001:db8::1/128"},{"action":"permit"}])");
  bind("Ethernet1", "ipv6", "in", "it6");
  EXPECT_TRUE(aacd().aclRequests().contains(1));

  EXPECT_FALSE(permits("Ethernet1", R"({"dst":"10.0.0.1"})"));
  EXPECT_TRUE(permits("Ethernet1", R"({"dst":"10.0.0.2"})"));
  EXPECT_FALSE(permits("Ethernet1", R"({"dst":"2001:db8::1"})"));
  EXPECT_TRUE(permits("Ethernet1", R"({"dst":"2001:db8::2"})"));
  verify();
}
