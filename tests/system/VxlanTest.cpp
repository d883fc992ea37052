/*
 * Sends VXLAN packets through a simulated switch and checks which tunnel termination entry each
 * one hits, and whether it is then trapped, snooped, learnt from or stripped. The packets and
 * their expected results stand in two tables, one for bridging and one that applies only after
 * routeVxlan() has switched the profile. The fixture turns a table row into a packet, sends it and
 * compares the result, while valid() reads the entries straight from a chip. The tests replay the
 * tables across chip families, restarts, replugged chips and changed settings, so a new or
 * renumbered entry has to be reflected in the tables and in the two entry sets alike.
 */
#include <set>

#include "agent/VornAclAgentSm.h"
#include "sysace/AradVxlanSystemAceSm.h"
#include "system/FreshSwitch.h"
#include "system/SwitchTest.h"

namespace {

using namespace Hardware::Vorn;
using AradTcam::dbTunnelTermination;
using testing::IsEmpty;
using testing::SizeIs;
using Entries = std::set<U32>;
using Outcomes = std::map<std::string, U64>;

// Stands for no hit at all. Being negative, it can't equal an entry's offset, and it also falls
// below the `>= 120` tests for stripping.
constexpr int miss = -1;
// expect() reports this number for a dropped packet in place of a trap code, so a row's `trap`
// covers both.
constexpr U32 drop = 232;
const Entries bridging = {119, 120, 121, 122, 123, 124, 125};
const Entries routing = {113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125};
// The request whose grant the agent's VXLAN entries depend on; a test replaces the grant under
// this key to spoil it.
const AradTcam::TcamReqKey fixedRequest{FapId::allFaps, dbTunnelTermination};

/// A VXLAN packet, the entry that it is to hit, and what that does on a switch that strips nothing.
struct Case {
  // `inner` is the content of the packet's "vxlan" object, while `outer` follows that object's
  // closing brace and so must bring its own leading comma.
  std::string inner;
  std::string outer;
  int entry;
  U32 trap = 0;
  U32 snoop = 0;
  Outcomes outcomes = {};
};

const std::string unknownVtep = R"("vtepKnown":false)";
const std::string arp = R"("etherType":"0x0806")";
const std::string routed = R"(,"routed":true)";
const Outcomes learns = {{"hub", 1}, {"learn", 1}};
const Outcomes doesNotLearn = {{"hub", 1}, {"learn", 0}};
// An unknown VTEP is not learnt in hardware: its packet is policed instead, and the rows that
// expect this also expect snoop code 245.
const Outcomes learnsVtep = {{"hub", 1}, {"learn", 0}, {"tunnelPolicer", 1}};

/// The inner frame's offset, and whether its VSI learns.
std::string found(U32 offset, bool learning = true) {
  // The offset goes into the top byte: found(64) gives 64 << 24 = 1073741824. The two payloads are
  // each other's complement in 16 bits and differ in bit 13 too, so an entry that matched on other
  // payload bits would fail one of the rows.
  return Mox::concat(R"(,"given":{"fwdHdrOffsetValue0Base":)", offset << 24,
                     R"(,"ttLookup1Payload":)", learning ? 0xDFFF : 0x2000, "}");
}

// Rows that differ in one field pin what an entry matches on. An inner offset of 20 misses where
// 64 hits 125, and an unknown VNI is dropped by 119 only while the packet is not routed.
const std::vector<Case> bridgingCases = {
    {R"("vniKnown":false)", "", 119, drop, 0, {{"learn", 0}}},
    {R"("vniKnown":false)", routed, miss},
    {"", found(50, false), 120, 0, 0, doesNotLearn},
    {unknownVtep, found(64, false), 121, 0, 0, doesNotLearn},
    {unknownVtep, "", 122, 0, 245, learnsVtep},
    {unknownVtep, found(64), 123, 0, 245, learnsVtep},
    {"", "", 124, 0, 0, learns},
    {"", found(64), 125, 0, 0, learns},
    {"", found(20), miss},
};

// Some rows guard the edges of the new entries: a routed packet with TTL 1 misses where TTL 0 is
// trapped by 117, and TTL 0 without routing still falls to bridging entry 124.
const std::vector<Case> routingCases = {
    {arp, R"(,"given":{"inPort":0})", 113, 0, 0, doesNotLearn},
    {arp + "," + unknownVtep, "", 114, 209, 245, {{"learn", 0}}},
    {arp, "", 115, 209, 0, {{"learn", 1}}},
    {"", R"(,"given":{"inLifProfile":5})", 116, drop, 0, {{"learn", 0}}},
    {R"("dst":"10.1.1.1","ttl":0)", routed, 117, 110},
    {R"("dst":"10.1.1.1","ipOptions":true)", routed, 118, 109},
    {R"("dst":"10.1.1.1","ttl":1)", routed, miss},
    {R"("dst":"10.1.1.1","ttl":0)", "", 124, 0, 0, learns},
};

class VxlanTest : public SwitchTest {
 protected:
  U32 bank() { return agentSm().aradVxlanSystemAceSm()->tcamBankId(); }

  /// The system bank has entries of its own below 118.
  Entries valid(FapId fap, U32 inBank) {
    Entries entries;
    // Any other bank is read from 0, so a stray entry there shows up as well. Entries 113 to 117
    // can therefore only appear in a result when the bank is not 12.
    for (U32 entry = inBank == 12 ? 118 : 0; entry < 128; ++entry) {
      if (sim().chip(fap).entryValid(inBank, entry)) entries.insert(entry);
    }
    return entries;
  }
  Entries valid(FapId fap = 0) { return valid(fap, bank()); }

  static std::string packet(const Case& one, U16 udpPort = 4789) {
    return Mox::concat(R"({"dst":"10.0.0.1","proto":17,"dstPort":)", udpPort, R"(,"vxlan":{)",
                       one.inner, "}", one.outer, "}");
  }

  Sim::Result send(const Case& one, U16 udpPort = 4789, const char* port = "Ethernet1") {
    return probe(port, packet(one, udpPort));
  }

  void expect(const std::vector<Case>& cases, U16 udpPort = 4789, const char* port = "Ethernet1") {
    for (const Case& one : cases) {
      SCOPED_TRACE(one.inner + one.outer);
      Sim::Result result = send(one, udpPort, port);
      const Sim::Hit* hit = result.hit(dbTunnelTermination);
      EXPECT_EQ(hit ? static_cast<int>(hit->offset) : miss, one.entry);
      EXPECT_EQ(result.dropped ? drop : result.trap ? result.trap->code : 0, one.trap);
      EXPECT_EQ(result.snoop ? result.snoop->code : 0, one.snoop);
      // The stripped bytes depend on the chips in the switch, not on the row. Taking them out lets
      // the same tables serve every mix of chips; the stripping tests check them by themselves.
      result.outcomes.erase("strippedBytes");
      EXPECT_EQ(result.outcomes, one.outcomes);
    }
  }

  void routeVxlan(bool on = true) { must({{"op", "tcamProfile"}, {"vxlanRouting", on}}); }

  void replug(U32 chip) {
    must({{"op", "chip"}, {"index", chip}, {"present", false}});
    must({{"op", "chip"}, {"index", chip}, {"present", true}});
  }
};

TEST_F(VxlanTest, TerminatesTunnelsOnEveryFamilyAndFollowsTheUdpPort) {
  boot({"jericho", "arad", "qumranAx"});
  EXPECT_EQ(valid(), bridging);
  EXPECT_THAT(status()["vxlanAces"], SizeIs(4));
  expect(bridgingCases);
  // Without routing, ARP has no entry of its own and is bridged by 124 like other packets.
  expect({{arp, "", 124, 0, 0, learns}});

  routeVxlan();
  replug(2);
  EXPECT_LT(bank(), 12u);
  for (const char* port : {"Ethernet1", "Ethernet9", "Ethernet17"}) {
    expect(bridgingCases, 4789, port);
    expect(routingCases, 4789, port);
  }

  must(R"({"op":"vxlanTunnel","udpPort":8472})");
  // The restart sits in the loop's increment: the first pass checks the live change, the second
  // the state after a restart.
  for (int start = 0; start < 2; ++start, restart()) {
    for (const auto& cases : {bridgingCases, routingCases}) {
      expect(cases, 8472);
      // The rows still use port 4789 here, which must no longer hit: the new UDP port replaces the
      // old one and is not added to it.
      for (const Case& one : cases) EXPECT_FALSE(send(one).hit(dbTunnelTermination));
    }
  }

  routeVxlan(false);
  EXPECT_EQ(bank(), 12u);
  expect(bridgingCases, 8472);
  verify();
}

TEST_F(VxlanTest, WritesNothingUntilAGoodGrant) {
  using AradTcam::GrantResult;
  boot();
  const auto grants = [this] {
    return entity<AradTcam::GrantStatus>("hardware/vorn/tcam/grantStatus");
  };
  const AradTcam::TcamGrant good = grants()->grant(fixedRequest);
  auto refused = good, unsupported = good, stale = good;
  refused.result = GrantResult::noRoom;
  unsupported.result = GrantResult::dbNotSupported;
  stale.tcamKeyVersion = sim().status()->tcamKeyVersion() + 1;

  for (const auto& bad : {AradTcam::TcamGrant(), refused, unsupported, stale}) {
    // The start is only begun, so that the bad grant is in place before settle() lets the agent
    // run on. The replug and the two changes of settings then each give it an occasion to write
    // too early.
    beginRestart();
    grants()->grantIs(fixedRequest, bad);
    settle();
    replug(0);
    must(R"({"op":"vxlan","mplsOverGre":true,"remoteMacLearning":false})");
    must(R"({"op":"vxlan"})");
    EXPECT_THAT(valid(0, 12), IsEmpty());
    EXPECT_THAT(status()["vxlanAces"], IsEmpty());

    grants()->grantIs(fixedRequest, good);
    settle();
    EXPECT_EQ(valid(0, 12), bridging);
  }
}

TEST_F(VxlanTest, MplsOverGreTakesThePlaceOfAllVxlanEntries) {
  boot({"jericho", "arad"});
  for (bool routes : {false, true}) {
    routeVxlan(routes);
    must(R"({"op":"vxlan","mplsOverGre":true})");
    // A change of the VXLAN settings neither revives those entries nor ends this one.
    must(R"({"op":"vxlan","mplsOverGre":true,"orientation":"spoke"})");
    // With routing on, the bank is read from entry 0, so this also shows that 113 to 117 are gone.
    EXPECT_EQ(valid(0), Entries{118});
    EXPECT_EQ(valid(1), Entries{118});
    Json packet = Json::parse(R"({"dst":"10.0.0.1","proto":47,"mplsOverGre":{"dst":"10.1.1.1"}})");
    EXPECT_FALSE(probe("Ethernet9", packet).trap);
    packet["given"] = {{"ttLookup1Found", 1}};
    EXPECT_EQ(lookup("Ethernet9", packet)["trap"], 242);

    must(R"({"op":"vxlan"})");
    EXPECT_EQ(valid(1), routes ? routing : bridging);
    expect(routes ? routingCases : bridgingCases);
  }
}

TEST_F(VxlanTest, StripsHeadersOnlyOnASwitchWithAnArad) {
  for (const char* second : {"arad", "qumranAx"}) {
    wipe();
    boot({"jericho", second});
    restart();
    for (const Case& one : bridgingCases) {
      // Ethernet1 is on the Jericho, yet an Arad elsewhere in the switch decides. Entry 119 drops
      // and a miss is -1, so neither strips. The std::string makes this a comparison of text, not
      // of pointers.
      const bool strips = one.entry >= 120 && second == std::string("arad");
      EXPECT_EQ(send(one).outcomes["strippedBytes"], strips ? 24u : 0u) << second << one.entry;
    }
  }
}

TEST_F(VxlanTest, FollowsRemoteMacLearningAndOrientation) {
  boot();
  EXPECT_EQ(status()["remoteMacLearning"], true);
  must(R"({"op":"vxlan","remoteMacLearning":false,"orientation":"spoke"})");
  const Outcomes spoke = {{"hub", 0}, {"learn", 0}};
  for (int start = 0; start < 2; ++start, restart()) {
    // The orientation shows only in the entries for unknown VTEPs, whose hub outcome becomes 0. A
    // known VTEP keeps hub 1 and merely stops learning.
    expect({{unknownVtep, "", 122, 0, 0, spoke},
            {unknownVtep, found(64), 123, 0, 0, spoke},
            {"", "", 124, 0, 0, doesNotLearn}});
    EXPECT_EQ(status()["remoteMacLearning"], false);
  }
  must(R"({"op":"vxlan"})");
  expect(bridgingCases);
}

// Learning switched on snoops and polices the packets of unknown VTEPs, and lets those of known
// ones learn; each packet of every family goes from the one to the other once, live and at the
// warm start after a switch while the agent was down.
TEST_F(VxlanTest, RemoteMacLearningSwitchedMovesEveryPacketOnce) {
  boot({"jericho", "arad"});
  for (bool routes : {false, true}) {
    SCOPED_TRACE(routes ? "routed" : "bridged");
    routeVxlan(routes);
    std::vector<WatchedPacket> probes;
    for (const char* port : {"Ethernet1", "Ethernet9"}) {
      for (const auto& cases : {bridgingCases, routes ? routingCases : std::vector<Case>{}}) {
        for (const Case& one : cases) probes.push_back({port, Json::parse(packet(one))});
      }
    }
    for (bool whileDown : {false, true}) {
      // Learning is on at first and after each round, so going through off and then on makes every
      // pass a real change.
      for (bool learning : {false, true}) {
        SCOPED_TRACE(Mox::concat(learning ? "switched on" : "switched off",
                                 whileDown ? " while the agent was down" : ""));
        const std::vector<Json> before = results(probes);
        if (whileDown) killAgent();
        expectStraight(probes, [&] {
          must({{"op", "vxlan"}, {"remoteMacLearning", learning}});
          if (whileDown) restart();
        });
        // Without a difference in the results, a switch that did nothing would pass as a straight
        // move.
        EXPECT_NE(results(probes), before);
      }
    }
    expect(bridgingCases);
    verify();
  }
}

// A chip of the first Arad revision is the one reason to strip the headers. Where the last one
// gives way to a later revision, or comes back, every VXLAN entry that decapsulates changes its
// action, and each packet goes from the old to the new once. On a Jericho the length and the bit
// that sets it lie in two action words.
TEST_F(VxlanTest, TheHeaderStrippingSwitchedMovesEveryPacketOnce) {
  History history(*this);
  boot({"jericho", "arad"});
  const FapRevision first = sim().status()->fapRevision(1);
  std::vector<WatchedPacket> probes;
  for (bool routes : {false, true}) {
    SCOPED_TRACE(routes ? "routed" : "bridged");
    routeVxlan(routes);
    // The probes are declared outside the loop because the comparison at the end uses those of the
    // last pass, which hold both the bridging and the routing rows.
    probes.clear();
    for (const char* port : {"Ethernet1", "Ethernet9"}) {
      for (const auto& cases : {bridgingCases, routes ? routingCases : std::vector<Case>{}}) {
        for (const Case& one : cases) probes.push_back({port, Json::parse(packet(one))});
      }
    }
    for (bool strips : {false, true}) {
      SCOPED_TRACE(strips ? "stripping" : "not stripping");
      const std::vector<Json> before = results(probes);
      expectStraight(probes, [&] {
        // Off comes first because the switch boots with a chip that calls for stripping. The saved
        // revision brings back exactly that chip.
        sim().status()->fapRevisionIs(1, strips ? first : FapRevision{FapRevMajor::aradPlus, 0});
        sim().status()->portMapVersionNumberInc();
        settle();
      });
      EXPECT_NE(results(probes), before);
      for (const Case& one : bridgingCases) {
        EXPECT_EQ(send(one).outcomes["strippedBytes"], strips && one.entry >= 120 ? 24u : 0u)
            << one.entry;
      }
    }
    verify();
  }
  // Stripping again, as the chips' revisions give it.
  std::vector<Probe> fresh;
  for (const WatchedPacket& p : probes) fresh.push_back({.in = p.in, .packet = p.packet});
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, fresh, "vxlan-stripping");
}

TEST_F(VxlanTest, GetsItsBankFromAclsThatHadFilledTheTcam) {
  boot({"arad"});
  Json rules = Json::array();
  // With its final drop, the ACL reaches into the twelfth bank.
  for (U32 n = 0; n < 11 * sim().chip(0).bankSize(0); ++n) {
    rules.push_back({{"action", "permit"}, {"dst", Mox::concat("10.0.", n / 256, ".", n % 256)}});
  }
  acl("ipv4", "huge", rules);
  bind("Ethernet1", "ipv4", "in", "huge");
  // The ACL goes and routing comes while the agent is down, so the start finds a TCAM still full
  // of the old ACL and has to free a bank before its own entries fit.
  killAgent();
  acl("ipv4", "huge", nullptr);
  routeVxlan();
  restart();
  EXPECT_EQ(valid(), routing);
}

}  // namespace
