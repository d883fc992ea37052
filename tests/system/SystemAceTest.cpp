/*
 * Checks the entries that the agent keeps in the system banks of each chip: which offsets are
 * valid, which one a packet hits, and what that hit traps, snoops or polices. A test boots a
 * switch, changes it by host requests or by direct writes to its state, and then compares sets of
 * valid offsets or probe results with the expected ones. Expected sets are often a baseline read
 * earlier from the same switch, with offsets added or removed. With eight ports to a chip,
 * Ethernet1 is on FAP 0 and Ethernet9 on FAP 1. A `systemAces` request states the whole setting: a
 * field left out goes back to its default, so a test repeats what is to stay off.
 */
#include <set>

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "common/AradAclCommonData.h"
#include "compile/TcamHwEntry.h"
#include "config/KytHwStatus.h"
#include "config/TapAgg.h"
#include "engines/KytCommonSmData.h"
#include "mox/Registry.h"
#include "shadow/ShadowWriters.h"
#include "sysace/FixedEntry.h"
#include "system/SwitchTest.h"
#include "trace/Trace.h"

namespace {

using namespace Hardware::Vorn;
using namespace Hardware::Vorn::AradAcl;
using AradTcam::TcamAction;
using testing::Contains;
using testing::IsEmpty;
using testing::IsSupersetOf;
using testing::Not;
using Entries = std::set<U32>;

// Negative because 0 is a real offset: a blocked port's IPv4 packets hit entry 0. This is also why
// `Case::entry` is signed while the other numbers are not.
constexpr int miss = -1;
constexpr U32 ingressBank = 12, egressBank = 13;

// The starts of packets, which a case completes.
const std::string v4 = R"("dst":"10.0.0.1",)";
// Each fragment ends in a comma, so that fragments chain by plain concatenation. `expect` drops a
// comma left at the very end and adds the braces.
const std::string v6 = R"("dst":"2001:db8::1",)";
// The two ways to the switch itself differ in `routed` as well as in the destination, and hit
// different entries: TCP to port 4432 with TTL 255 hits 12 or 11 this way and 13 or 14 by `toMac`,
// depending on the side of the port.
const std::string toCpu = R"("routed":true,"destination":"receive",)";
const std::string toMac = R"("destination":"receiveL2",)";

/// The entry of the ingress system bank that a packet is to hit, and what that does. 0 is nothing.
struct Case {
  // The fields of a JSON object without its braces; a trailing comma is allowed.
  std::string packet;
  // An offset in the ingress bank, or `miss`.
  int entry;
  U32 trap = 0;
  U32 snoop = 0;
  U32 policer = 0;
};

// Both ends are included: range(11, 14) is {11, 12, 13, 14}. The result is empty when `first` is
// above `last`. `last` must be below the largest U32, or the counter would wrap round and the loop
// would not end.
Entries range(U32 first, U32 last) {
  Entries entries;
  while (first <= last) entries.insert(first++);
  return entries;
}

// Takes the left set by value, so the caller's baseline stays as it was. Removing an offset that
// is not there does nothing, so a test that must prove a removal first checks that the offset was
// present.
Entries operator-(Entries entries, const Entries& removed) {
  for (U32 entry : removed) entries.erase(entry);
  return entries;
}

// The union; an offset in both sets counts once. Both operators have the same precedence and go
// from left to right, so `a - b + c` puts back the members of `c` that `b` took out.
Entries operator+(Entries entries, const Entries& added) {
  entries.insert(added.begin(), added.end());
  return entries;
}

class SystemAceTest : public SwitchTest {
 protected:
  // Reads the valid bits of offsets 0 to 127 from the chip itself, not from the agent's shadow, so
  // it tells what the ring has already written.
  Entries valid(FapId fap = 0, U32 bank = ingressBank) {
    Entries entries;
    for (U32 entry : range(0, 127)) {
      if (sim().chip(fap).entryValid(bank, entry)) entries.insert(entry);
    }
    // Tunnel termination has these places of the ingress bank.
    return bank == ingressBank ? entries - range(119, 125) : entries;
  }

  // Gives the offset of the first hit in that bank. Hits in other banks, such as those of an ACL,
  // are passed over.
  static int entryHit(const Sim::Result& result, U32 bank = ingressBank) {
    const auto hit = std::ranges::find(result.hits, bank, &Sim::Hit::bank);
    return hit == result.hits.end() ? miss : static_cast<int>(hit->offset);
  }

  // Probes each case in at `port` and compares all its numbers, so a field left out of a case
  // asserts that there is no trap, snoop or policer. It also requires that the packet is not
  // dropped, which makes it unfit for blocked ports. The cases are copied because the trailing
  // comma is cut off in place.
  void expect(const std::vector<Case>& cases, const std::string& port = "Ethernet1") {
    for (Case one : cases) {
      if (one.packet.ends_with(',')) one.packet.pop_back();
      SCOPED_TRACE(one.packet);
      Sim::Result result = probe(port, "{" + one.packet + "}");
      EXPECT_EQ(entryHit(result), one.entry);
      EXPECT_EQ(result.trap ? result.trap->code : 0, one.trap);
      EXPECT_EQ(result.snoop ? result.snoop->code : 0, one.snoop);
      EXPECT_EQ(result.outcomes["systemPolicer"], one.policer);
      EXPECT_FALSE(result.dropped);
    }
  }

  std::vector<std::string> active() { return status()["systemAces"]; }

  // Goes to the agent's ACL helper directly rather than through a host request, so nothing else
  // runs the loop: without `settle` the chip would not have the change yet.
  void block(const char* intf, bool blocked) {
    aclSm().aclHelper()->blockIntf(Wevin::IntfId::fromString(intf), blocked);
    settle();
  }

  // Each `must` lets the switch settle, so the agent has dealt with the chip's leaving before it
  // comes back and has to fill it anew.
  void replug(U32 chip) {
    must({{"op", "chip"}, {"index", chip}, {"present", false}});
    must({{"op", "chip"}, {"index", chip}, {"present", true}});
  }
};

// A fragment that sets a lookup qualifier directly: given("snoopCode", 9) yields
// "given":{"snoopCode":9} and a comma. A packet can take one such fragment, since a second would
// repeat the JSON key; `mpls` therefore puts its two qualifiers into one object.
std::string given(const char* qualifier, U32 value) {
  return Mox::format(R"("given":{"%s":%d},)", qualifier, value);
}

// Has no trailing comma, unlike the other fragments, so it must come last in a packet.
std::string mpls(U32 eei, U32 parserCode) {
  return Mox::format(R"("mplsLabel":100,"given":{"eei":%d,"parserFwdCode":%d})", eei, parserCode);
}

// Pairs packets that belong to a family with close neighbours that do not. TCP to port 179 for the
// switch itself hits entry 9 with trap 238; the same port over UDP falls through to the general
// entry 25 with trap 255; and TCP to 179 that is not for the switch misses.
TEST_F(SystemAceTest, EachFamilyTakesItsPacketsAndNotTheirNeighbours) {
  const std::string multicast = R"("dst":"239.1.1.1","routed":true,"multicast":true,)";
  const std::vector<Case> cases = {
      {v4, miss},
      {v6, miss},
      {v4 + toCpu, 25, 255},
      {v6 + toCpu, 106, 255},
      {toMac + R"("etherType":"0x0806")", 35, 224},
      {v6 + toMac, 108, 224},
      // BGP
      {v4 + toCpu + R"("proto":6,"dstPort":179)", 9, 238},
      {v4 + toCpu + R"("proto":6,"srcPort":179)", 10, 238},
      {v6 + toCpu + R"("proto":6,"dstPort":179)", 101, 238},
      {v6 + toCpu + R"("proto":6,"srcPort":179)", 102, 238},
      {v4 + toCpu + R"("proto":17,"dstPort":179)", 25, 255},
      {v4 + R"("proto":6,"dstPort":179)", miss},
      // MLAG
      {v4 + toCpu + R"("proto":17,"dstPort":4432,"ttl":255)", 11, 237},
      {v4 + toCpu + R"("proto":6,"srcPort":4432,"ttl":255)", 12, 237},
      {v4 + toMac + R"("proto":6,"dstPort":4432,"ttl":255)", 13, 237},
      {v4 + toMac + R"("proto":6,"srcPort":4432,"ttl":255)", 14, 237},
      {v4 + toMac + R"("proto":6,"dstPort":4432,"ttl":254)", 35, 224},
      // BFD
      {v4 + toCpu + R"("proto":17,"dstPort":3785,"ttl":255)", 15, 235},
      {v6 + toCpu + R"("proto":17,"dstPort":3784,"ttl":255)", 103, 235},
      {v4 + toCpu + R"("proto":17,"dstPort":3786,"ttl":255)", 25, 255},
      {v6 + toCpu + R"("proto":17,"dstPort":3784)", 106, 255},
      // OSPF, and IS-IS over GRE
      {R"("dst":"224.0.0.5","proto":89)", 5, 253, 31, 10},
      {v4 + toCpu + R"("proto":89)", 6, 236},
      {R"("dst":"ff02::5","proto":89)", 94, 253, 31, 10},
      {v6 + toCpu + R"("proto":89)", 95, 236},
      {R"("dst":"ff02::5","proto":51)", 96, 253, 31, 10},
      {v6 + toCpu + R"("proto":51)", 97, 236},
      {R"("dst":"ff02::5","proto":50)", 98, 253, 31, 10},
      {v6 + toCpu + R"("proto":50)", 99, 236},
      {v4 + R"("proto":89)", miss},
      {v4 + toCpu + R"("proto":47)", 24, 236},
      {v4 + R"("proto":47)", miss},
      // Link-local multicast, IGMP and PIM
      {R"("dst":"224.0.0.251")", 8, 253, 253, 5},
      {R"("dst":"224.0.1.1")", miss},
      {R"("dst":"ff02::fb")", 100, 253, 253, 5},
      {R"("dst":"ff05::fb")", miss},
      {R"("dst":"239.1.1.1","proto":2)", 3, 20},
      {R"("dst":"224.0.0.13")", 4, 253, 254, 6},
      // TTL 1 and options, which only matter to a router
      {v4 + R"("routed":true,"ttl":1)", 27, 110},
      {v6 + R"("routed":true,"ttl":1)", 107, 116},
      {multicast + R"("ttl":1)", 26, 0, 246, 9},
      {v4 + R"("routed":true,"ttl":2)", miss},
      {v4 + R"("ttl":1)", miss},
      {v4 + R"("routed":true,"ipOptions":true)", 30, 109},
      {multicast + R"("ipOptions":true)", 29, 253, 246, 9},
      {v4 + R"("ipOptions":true)", miss},
      // What earlier stages have classified
      {given("cpuTrapCode", 31), 31, 0, 0, 10},
      {given("cpuTrapCode", 40), 32, 0, 0, 10},
      {given("cpuTrapCode", 24), 33},
      {given("cpuTrapCode", 32), miss},
      {given("cpuTrapCode", 39), 34},
      {v6 + given("cpuTrapCode", 38), 109},
      {given("cpuTrapCode", 155), 7},
      {given("cpuTrapCode", 156), miss},
      {given("snoopCode", 9), 36, 0, 0, 11},
      {R"("destination":"broadcast","vlan":4000)", 37, 0, 0, 4},
      {given("destination", 0x40000 | 12288), miss},
      {given("cpuTrapCode", 215), 38, 0, 0, 3},
      {given("cpuTrapCode", 246), 39, 0, 0, 2},
      // MPLS
      {R"("mplsLabel":100,"mplsTtl":1)", 113, 225},
      {R"("mplsLabel":100,"mplsTtl":2)", miss},
      {mpls(0x812345, 0x15), 114, 227},
      {mpls(0x812345, 0x1D), 115, 228},
      {mpls(0x812345, 0x16), 116, 229},
      {mpls(0x912345, 0x15), miss},
  };
  // Each chip family gets a switch of its own, hence the `wipe` before `boot`.
  for (const char* family : families) {
    SCOPED_TRACE(family);
    wipe();
    boot({family});
    // Entry 4 may be valid only while this setting is on, as
    // VerifyFindsAnEntryOfAFamilyThatIsSwitchedOff shows, so its case depends on the request.
    must(R"({"op":"systemAces","igmp":true})");
    expect(cases);
    const auto bgp = probe("Ethernet1", "{" + v6 + toCpu + R"("proto":6,"dstPort":179})");
    // An action field that `expect` does not look at, so it is checked on the hit itself.
    EXPECT_EQ(bgp.hit(AradTcam::dbIp6System)->field(TcamAction::vsiOverride), 1u);
    // A pop declares what lies under the label, when it knows.
    for (const auto& [parserCode, encap] : {std::pair(0x15, 3u), {0x1D, 1u}, {0x16, 0u}}) {
      const auto pop = probe("Ethernet1", "{" + mpls(0x812345, parserCode) + "}");
      // Stops the test here, because the next line dereferences the hit.
      ASSERT_NE(pop.hit(AradTcam::dbMplsSystem), nullptr);
      EXPECT_EQ(pop.hit(AradTcam::dbMplsSystem)->field(TcamAction::fwdHdrEncap), encap);
    }

    // A FAP that attaches is served by other code than the one that is there at the start.
    const Entries ingress = valid(), egress = valid(0, egressBank);
    // Both banks were read before the chip leaves, so that what it gets on its return can be
    // compared with what the start gave it.
    replug(0);
    EXPECT_EQ(valid(), ingress);
    EXPECT_EQ(valid(0, egressBank), egress);
    // Equal valid bits do not prove equal keys and actions, so the packets are sent once more.
    expect(cases);
    verify();
  }
  // The chip never sees the ninth bit of a trap code, so a lookup cannot be told one.
  EXPECT_THAT(
      refusal(R"({"op":"lookup","in":"Ethernet1","packets":[{"given":{"cpuTrapCode":287}}]})"),
      testing::HasSubstr("from 0 to 255"));
}

TEST_F(SystemAceTest, ASwitchChangesOnlyItsFamilyAndItsFlagFollowsTheRing) {
  // `field` is the name in the request, `entries` what it switches, and `flag` the name in the
  // status, null where the family has none.
  struct Family {
    const char* field;
    Entries entries;
    const char* flag;
  };
  boot({"arad", "jericho"});
  // Read from chip 0 but compared with chip 1 too: the two chip families are to hold the same
  // offsets.
  const Entries all = valid();
  for (const auto& [field, entries, flag] : std::vector<Family>{
           {"ttl1", {26, 27, 107}, "ttl1AceActive"},
           {"linkLocalMulticast", {8}, "llMcastCaptureAceActive"},
           {"ipv6Multicast", {100}, "ip6McastAceActive"},
           {"ospf", range(94, 99) + Entries{5, 6}, "ospfCaptureAceActive"},
           {"bgp", {9, 10, 101, 102}, "bgpCoPPAceActive"},
           {"mlag", range(11, 14), "mlagCoPPAceActive"},
           {"bfd", {15, 103}, "bfdCoPPAceActive"},
           {"ipOptions", {29, 30}, "ipOptionsAceActive"},
           {"cpuVsi", range(31, 39) + Entries{7, 25, 106, 108, 109}, "cpuVsiAcesActive"},
           {"greIsis", {24}, nullptr}}) {
    SCOPED_TRACE(field);
    // Without this check an offset that was never valid would go unnoticed: taking it out of `all`
    // changes nothing, and the comparisons below would still hold.
    EXPECT_THAT(all, IsSupersetOf(entries));
    must({{"op", "systemAces"}, {field, false}});
    EXPECT_EQ(valid(0), all - entries);
    EXPECT_EQ(valid(1), all - entries);
    // A family without a flag has nothing to report, so it is judged by its entries alone.
    if (!flag) continue;

    // With the ring held, the request is applied and the switch settles, but the records stay
    // unwritten. That is the moment at which a flag raised too early would show.
    sim().ring().task().heldIs(true);
    // Names no field, so the family goes back to its default, which is on: in the end the chip
    // holds `all` again.
    must({{"op", "systemAces"}});
    EXPECT_THAT(active(), Not(Contains(flag)));
    sim().ring().task().heldIs(false);
    settle();
    EXPECT_THAT(active(), Contains(flag));
    EXPECT_EQ(valid(), all);
  }
}

TEST_F(SystemAceTest, AReturningChipGetsWhatAStartWouldGiveIt) {
  // Each family switched off, and all of them together.
  const std::vector<Json> requests = {{{"cpuVsi", false}},
                                      {{"ttl1", false}},
                                      {{"linkLocalMulticast", false}},
                                      {{"ipv6Multicast", false}},
                                      {{"ospf", false}},
                                      {{"bgp", false}},
                                      {{"mlag", false}},
                                      {{"bfd", false}},
                                      {{"ipOptions", false}},
                                      {{"greIsis", false}},
                                      {{"cpuVsi", false},
                                       {"ttl1", false},
                                       {"ospf", false},
                                       {"bgp", false},
                                       {"mlag", false},
                                       {"bfd", false},
                                       {"ipOptions", false},
                                       {"greIsis", false},
                                       {"linkLocalMulticast", false},
                                       {"ipv6Multicast", false},
                                       {"igmp", true}}};
  // The chip leaves while the agent works, and comes back with it working or while it is down.
  for (const bool down : {false, true}) {
    // A copy, because "op" is added to it below.
    for (Json request : requests) {
      SCOPED_TRACE(Mox::concat(request.dump(), down ? ", back while the agent is down" : ""));
      wipe();
      boot({"jericho", "arad"});
      request["op"] = "systemAces";
      must(request);
      // What chip 1 holds while the setting is in force and before it leaves. Chip 0 never leaves,
      // and is to match the same set at the end.
      const Entries started = valid(1);
      const std::vector<std::string> reported = active();
      must({{"op", "chip"}, {"index", 1}, {"present", false}});
      // The agent sees the chip go and is killed before the chip returns, so it first meets the
      // returned chip in its own start. In the other round the attach reaches a running agent.
      if (down) killAgent();
      must({{"op", "chip"}, {"index", 1}, {"present", true}});
      if (down) restart();
      EXPECT_EQ(valid(1), started);
      EXPECT_EQ(valid(0), started);
      EXPECT_EQ(active(), reported);
      verify();
    }
  }
  // What the returning chip does with packets for the switch itself, without the CPU VSI group.
  expect({{v4 + toCpu, miss}, {v6 + toCpu, miss}}, "Ethernet9");
  // This check and the one before it look at the switch that the last round left: all the families
  // of the list off but for igmp, and the agent restarted after the chip came back.
  EXPECT_THAT(active(), Not(Contains("cpuVsiAcesActive")));
}

// Makes the shadow of one FAP disagree with the configuration, and expects `verify` to name the
// entry, the FAP and the flag.
TEST_F(SystemAceTest, VerifyFindsAnEntryOfAFamilyThatIsSwitchedOff) {
  boot({"jericho", "arad"});
  must(R"({"op":"systemAces","cpuVsi":false,"igmp":false})");
  // The switch must pass before it is tampered with, so that the refusals below can come only from
  // the write.
  verify();
  const auto aacd = aclSm().aacd();
  const FapId arad{1};
  const auto key = Mox::make<TcamHwEntry>(aacd->getDbInfo(AradTcam::dbIpSystem, arad));
  // One entry for each of two flags; both are in the IPv4 database, so one key serves for both.
  for (U16 entry : {25, 4}) {
    SCOPED_TRACE(entry);
    const std::string flag = entry == 25 ? "cpuVsiAcesEnabled" : "igmpTrappingEnabled";
    // Writes straight to the shadow of FAP 1, past the code that applies the configuration. The
    // last argument makes the entry valid.
    doWriteToSmallBankHwShadow(aacd, key, actionWith(AradTcam::dbIpSystem, {}), ingressBank, entry,
                               SchanAccel::Fapmask::of(arad), true);
    EXPECT_THAT(refusal(R"({"op":"verify"})"),
                testing::HasSubstr(Mox::concat("system ACE ", entry,
                                               " of FAP 1 is valid in the "
                                               "shadow while ",
                                               flag, " is off")));
    // Makes the entry invalid again, so that the second round finds entry 4 alone and not entry 25
    // as well.
    doWriteToSmallBankHwShadow(aacd, key, actionWith(AradTcam::dbIpSystem, {}), ingressBank, entry,
                               SchanAccel::Fapmask::of(arad), false);
  }
}

// Switches one family off and on again with the trace on. Entry 26 belongs to that family, so it
// must show up once as disabled and once as enabled.
TEST_F(SystemAceTest, TheFastTraceTellsEachEntryTheRingHasWritten) {
  boot({"arad"});
  std::string text;
  Trace::settingIs("Fleetlog/8");
  Trace::sinkIs([&](const std::string& line) { text += line + "\n"; });
  must({{"op", "systemAces"}, {"ttl1", false}});
  must({{"op", "systemAces"}, {"ttl1", true}});
  // The sink refers to the local `text`, so it has to be taken off before the test returns.
  Trace::sinkIs({});
  Trace::settingIs("");
  EXPECT_THAT(text, testing::HasSubstr(" System Ace 26Disabled fapmask="));
  EXPECT_THAT(text, testing::HasSubstr(" System Ace 26Enabled fapmask="));
}

// A warm start leaves the families that a flag of the host switches as the chips hold them, also
// those whose entries depend on more where nothing else has changed, and reports them at once.
TEST_F(SystemAceTest, AStartReportsTheFamiliesOnlyOnceTheRingHasWrittenThem) {
  boot({"arad"});
  for (const bool cold : {true, false}) {
    SCOPED_TRACE(cold ? "cold" : "warm");
    // Must be set before the restart, so that the start sees it; null unsets it again for the warm
    // round.
    environmentIs("RESETVORNACLSHADOW", cold ? "1" : nullptr);
    // The order matters: a full `restart` would let the ring write everything before it could be
    // held, and a hold made before the restart would be released by it.
    beginRestart();
    sim().ring().task().heldIs(true);
    settle();
    const std::vector<std::string> kept = {"ospfCaptureAceActive", "bfdCoPPAceActive",
                                           "bgpCoPPAceActive", "cpuVsiAcesActive"};
    if (cold) {
      // A cold start has to write everything anew, and with the ring held nothing has reached the
      // chip.
      EXPECT_THAT(active(), IsEmpty());
    } else {
      EXPECT_THAT(active(), IsSupersetOf(kept));
    }
    // Holds for both rounds: unlike the four families in `kept`, this one waits for the ring even
    // when the start is warm.
    EXPECT_THAT(active(), Not(Contains("ttl1AceActive")));
    sim().ring().task().heldIs(false);
    settle();
    EXPECT_THAT(active(), IsSupersetOf({"bgpCoPPAceActive", "ospfCaptureAceActive", "ttl1AceActive",
                                        "cpuVsiAcesActive", "bfdCoPPAceActive"}));
  }
}

// A FAP that aggregates taps has its system bank cleared at every start. The families that a warm
// start leaves as the chips hold them are reported once those writes are through, and stay.
TEST_F(SystemAceTest, AWarmStartReportsWhatItLeavesAfterTheTapFapsAreCleared) {
  boot({"jericho", "arad"});
  must(R"({"op":"tapAggMode","mode":"mixed","faps":["Arad1"]})");
  const std::vector<std::string> before = active();
  // Makes sure that there is something to keep, since two empty lists would compare equal as well.
  EXPECT_THAT(before, IsSupersetOf({"ospfCaptureAceActive", "bgpCoPPAceActive"}));
  restart();
  EXPECT_EQ(status()["start"], "warm");
  EXPECT_EQ(active(), before);
  verify();
}

// Changes the setting while the agent is down and walks through its start one step at a time. The
// change must arrive, and a trap that is in both settings must not lapse on the way.
TEST_F(SystemAceTest, ARestartKeepsTheTrapsAndFollowsWhatChangedMeanwhile) {
  boot({"arad", "jericho"});
  must(R"({"op":"systemAces","ospf":false})");
  const Entries before = valid(1);
  killAgent();
  // "ospf" is repeated because leaving it out would switch it on again; then `before` would lack
  // its entries and the comparison at the end would fail.
  must(R"({"op":"systemAces","ospf":false,"ttl1":false})");
  beginRestart();
  do {
    // Checked before the first step and after each one that did something. Ethernet9 is on FAP 1,
    // the chip whose valid entries are compared below.
    ASSERT_EQ(entryHit(probe("Ethernet9", "{" + v4 + toCpu + R"("proto":6,"dstPort":179})")), 9);
  } while (step());
  settle();
  EXPECT_EQ(status()["start"], "warm");
  // Exactly the three entries of "ttl1" have gone; those of "ospf" were already missing from
  // `before`.
  EXPECT_EQ(valid(1), (before - Entries{26, 27, 107}));
  verify();
}

// The same entries as otherwise, 9 and 102, are still hit, but with no trap: the cases give none,
// where the first test expects 238.
TEST_F(SystemAceTest, BgpIsLeftToPoliciesThatMayRedirectIt) {
  boot();
  must(R"({"op":"systemAces","bgpPbrRedirect":true})");
  expect({{v4 + toCpu + R"("proto":6,"dstPort":179)", 9},
          {v6 + toCpu + R"("proto":6,"srcPort":179)", 102}});
}

// Blocks are counted: after two blocks and one unblock the port still drops, and only the second
// unblock frees it.
TEST_F(SystemAceTest, ABlockedPortDropsBothWaysUntilItsLastUnblock) {
  const Json ipv4 = {{"dst", "10.0.0.1"}}, ipv6 = {{"dst", "2001:db8::1"}};
  const Json arp = {{"etherType", 0x0806}};
  for (const char* family : families) {
    SCOPED_TRACE(family);
    wipe();
    boot({family});
    block("Ethernet1", true);
    block("Ethernet1", true);
    block("Ethernet1", false);
    // ARP shares entry 0 with IPv4, while IPv6 has its own, 91.
    for (const auto& [packet, entry] : {std::pair(ipv4, 0), {arp, 0}, {ipv6, 91}}) {
      const Sim::Result in = probe("Ethernet1", packet), out = probe("", packet, "Ethernet1");
      // An assertion rather than an expectation, since `hits.back()` below needs at least one hit.
      ASSERT_EQ(entryHit(in), entry);
      // Compares the low eight bits of the trap code, the part that the chip sees.
      EXPECT_EQ(in.hits.back().value(TcamAction::trap).value() & 0xFF, 232u);
      EXPECT_EQ(entryHit(out, egressBank), 78);
      EXPECT_TRUE(in.dropped && out.dropped);
      // The neighbouring ports hit nothing at all, so the block is tied to its port and not to the
      // packet.
      EXPECT_THAT(probe("Ethernet2", packet, "Ethernet3").hits, IsEmpty());
    }
    block("Ethernet1", false);
    EXPECT_THAT(probe("Ethernet1", ipv4, "Ethernet1").hits, IsEmpty());
  }
}

TEST_F(SystemAceTest, ALinecardWithoutAclsGetsAllButTheBlockEntries) {
  // Set before `boot`, so that the very first download already finds the linecard without ACLs.
  Mox::singletonIs<Kyt::KytEpochStatus>()->aclUnsupportedIs("Linecard1", true);
  boot({"arad", "jericho"});
  // FAP 0 is not affected and serves as the reference for FAP 1.
  const Entries ingress = valid(0);
  ASSERT_THAT(ingress, IsSupersetOf({0, 1, 25, 91, 92}));
  // The bank holds the port filters too.
  const auto egressAces = [this] {
    // Looks at four offsets only, so that other entries of the egress bank do not disturb the
    // comparison.
    Entries aces;
    for (U32 entry : {78, 79, 80, 83}) {
      if (valid(1, egressBank).contains(entry)) aces.insert(entry);
    }
    return aces;
  };
  // Once from the start, and once from the download to a FAP that attaches.
  for (int attach = 0; attach < 2; ++attach) {
    SCOPED_TRACE(attach);
    if (attach) replug(1);
    // The four offsets taken out are those that block ports (0 and 91) and VLANs (1 and 92). At
    // egress the missing one is 78, which a blocked port hits.
    EXPECT_EQ(valid(1), (ingress - Entries{0, 1, 91, 92}));
    EXPECT_EQ(egressAces(), (Entries{79, 80, 83}));
    EXPECT_EQ(valid(0), ingress);
    expect({{v4 + toCpu, 25, 255}}, "Ethernet9");
  }
}

TEST_F(SystemAceTest, ABlockedVlanDropsWhatIsRoutedOnEveryFap) {
  boot({"arad", "jericho"});
  // One member on each chip, so that the block has to reach both FAPs.
  vlan(10, {"Ethernet1", "Ethernet9"});
  vlan(20, {"Ethernet2"});
  const Json ipv4 = {{"dst", "10.0.0.1"}, {"routed", true}};
  const Json ipv6 = {{"dst", "2001:db8::1"}, {"routed", true}};
  block("Vlan10", true);
  for (const char* port : {"Ethernet1", "Ethernet9"}) {
    EXPECT_EQ(entryHit(probe(port, ipv4)), 1);
    EXPECT_EQ(entryHit(probe(port, ipv6)), 92);
    EXPECT_FALSE(permits(port, ipv4) || permits(port, ipv6));
    // The same packet without "routed" stays within the VLAN, and the block lets it pass.
    EXPECT_TRUE(permits(port, {{"dst", "10.0.0.1"}}));
  }
  EXPECT_TRUE(permits("Vlan20", ipv4) && permits("Vlan20", ipv6));
  block("Vlan10", false);
  EXPECT_TRUE(permits("Ethernet1", ipv4) && permits("Ethernet9", ipv6));
}

TEST_F(SystemAceTest, NothingThatBothVersionsDenyPassesWhileAnAclIsEdited) {
  // TCP to port 23 is permitted neither by the old rules (TCP to port 80) nor by the new ones
  // (protocol 17), so there is no step at which it may pass.
  const Json denied = {{"dst", "10.0.0.1"}, {"proto", 6}, {"dstPort", 23}};
  // A VLAN's block acts at ingress only.
  for (const auto& [intf, in] :
       {std::pair("Ethernet1", true), {"Ethernet1", false}, {"Vlan10", true}}) {
    SCOPED_TRACE(Mox::concat(intf, in ? " in" : " out"));
    wipe();
    boot({"arad"});
    vlan(10, {"Ethernet1"});
    acl("ipv4", "a", R"([{"action":"permit","proto":6,"dstPort":80}])");
    bind(intf, "ipv4", in ? "in" : "out", "a");
    // Submitted without running the loop, so the first check below comes before the first write
    // and each later one after a single step.
    submit(aclRequest("ipv4", "a", R"([{"action":"permit","proto":17}])"));
    do {
      ASSERT_FALSE(in ? permits(intf, denied) : permitsOut(intf, denied));
    } while (step());
  }
}

TEST_F(SystemAceTest, TheEgressBankHandlesErspanAndExpiredMulticast) {
  for (bool pdp : {false, true}) {
    wipe();
    // Sends the request itself, because `boot` has no way to set "pdp".
    must({{"op", "switch"},
          {"chips", {{{"family", pdp ? "jericho" : "arad"}, {"ports", 2}}}},
          {"pdp", pdp}});
    // Looks a packet up on its way out. `fields` has to end in a comma, as the destination follows
    // it.
    const auto leave = [this](const std::string& fields) {
      return probe("", "{" + fields + R"("dst":"239.1.1.1"})", "Ethernet1");
    };
    // The two precedences trade places with "pdp": without it 14 is dropped and 10 gets egress
    // traffic class 8, and with it 10 is dropped and 14 gets the class.
    const Sim::Result excess = leave(given("dropPrecedence", pdp ? 10 : 14));
    EXPECT_EQ(entryHit(excess, egressBank), 79);
    EXPECT_TRUE(excess.dropped);

    Sim::Result copy = leave(given("dropPrecedence", pdp ? 14 : 10));
    EXPECT_EQ(copy.outcomes["egressTc"], 8u);
    EXPECT_FALSE(copy.dropped);
    EXPECT_THAT(leave(given("dropPrecedence", 3)).hits, IsEmpty());

    const std::string expired = given("egressActionProfile", 11);
    // The profile alone is not enough: the packet must be routed multicast too, and the next line
    // shows that it misses otherwise.
    EXPECT_EQ(entryHit(leave(expired + R"("routed":true,"multicast":true,)"), egressBank), 83);
    EXPECT_THAT(leave(expired).hits, IsEmpty());
  }
}

TEST_F(SystemAceTest, IngressSummarisesEveryIpv4PacketForEgress) {
  boot({"arad"});
  // Indexed by the packet's ECN bits: 1 and 2 give the same state, 1, while 0 and 3 give
  // themselves.
  constexpr U32 ecnState[] = {0, 1, 1, 3};
  for (U32 ecn = 0; ecn < 4; ++ecn) {
    // Completes a copy of the packet with the common fields. A missing hit and a missing user
    // header both read as summary 0.
    const auto expectSummary = [&](Json packet, U32 summary) {
      packet.update({{"dst", "10.0.0.1"}, {"proto", 6}, {"ecn", ecn}, {"dscp", 46}});
      Sim::Result result = probe("Ethernet1", packet);
      const Sim::Hit* hit = result.hit(AradTcam::dbIpSystem);
      EXPECT_EQ(hit ? hit->value(TcamAction::userHeader).value_or(0) : 0, summary) << packet;
      EXPECT_EQ(result.outcomes["ecnState"], ecnState[ecn]) << packet;
    };
    // A fragment is summarised by its own bit alone, with none of the port or flag bits.
    expectSummary({{"fragment", true}}, 0x40);
    for (U32 high = 0; high < 4; ++high) {
      for (U32 flags : {Sim::TcpFlag::syn, Sim::TcpFlag::ack, Sim::TcpFlag::rst}) {
        // Bit 0 tells a source port above 1023, bit 1 a destination port above 1023, and bit 7
        // that the flags are not a bare SYN. With `high` 2 and ACK the ports are 1023 and 1024,
        // and the summary is 0x82.
        expectSummary(
            {{"srcPort", 1023 + high % 2}, {"dstPort", 1023 + high / 2}, {"tcpFlags", flags}},
            high | (flags == Sim::TcpFlag::syn ? 0 : 0x80));
      }
    }
    Sim::Result ipv6 = probe("Ethernet1", {{"dst", "2001:db8::1"}, {"ecn", ecn}, {"dscp", 46}});
    EXPECT_EQ(ipv6.outcomes["ecnState"], ecnState[ecn]);
  }
}

TEST_F(SystemAceTest, TheFirstAradRevisionKeepsOnlyTheEcnEntries) {
  boot({"arad"});
  const Entries all = valid();
  // Shows that the whole range is there beforehand, so that the removal below means something.
  ASSERT_THAT(all, IsSupersetOf(range(40, 90)));
  sim().status()->fapRevisionIs(0, {FapRevMajor::arad, 1});
  // Comes after the new revision, so that whatever follows this change already finds it.
  sim().status()->portMapVersionNumberInc();
  settle();
  // Evaluated from the left: 40 to 90 go, then 52, 65 and 78 come back. The other way round would
  // lose those three.
  EXPECT_EQ(valid(), (all - range(40, 90) + Entries{52, 65, 78}));
}

TEST_F(SystemAceTest, DifferingTtl1SettingsAreReportedOnlyBesideTheOlderGeneration) {
  const auto advance = [this](int seconds) { must({{"op", "advance"}, {"seconds", seconds}}); };
  const auto warnings = [this] { return log().count("VORNACL_TTL1_CONFIG_INCONSISTENT"); };
  // "petraATtl1" is off while "ttl1" keeps its default, on. Where "petraATtl1" is left out, the
  // two count as agreeing.
  const Json differing = {{"op", "systemAces"}, {"petraATtl1", false}, {"igmp", true}};
  boot({"arad"});
  must(differing);
  // A long wait without the older generation; the count of 0 further down covers this time too.
  advance(60);

  sim().status()->useFapRevisionIs(true);
  sim().status()->fapRevMajorForTypeIs(FapType::firstGeneration, FapRevMajor::arad);
  sim().status()->oldestFapInSystemIs(FapType::firstGeneration);
  advance(9);
  // Beside the older generation PIM gets trap 22 and no snoop, where the first test expects 253
  // with a snoop.
  expect({{R"("dst":"224.0.0.13")", 4, 22}});
  // Agreeing again ends the wait for the warning, so the 9 seconds spent so far must not count
  // towards the next one.
  must({{"op", "systemAces"}});
  advance(60);
  must(differing);
  // The settings have differed for 9 seconds since the last request, which is too short for a
  // warning; 2 more make 11, and it comes.
  advance(9);
  EXPECT_EQ(warnings(), 0u);
  advance(2);
  EXPECT_EQ(warnings(), 1u);
  advance(60);
  const auto agreements = [this] { return log().count("VORNACL_TTL1_CONFIG_CONSISTENT"); };
  // The agreement above was silent: it is reported only after a warning has been given.
  EXPECT_EQ(agreements(), 0u);
  // Without the older generation the settings no longer conflict, although they still differ.
  sim().status()->oldestFapInSystemIs(FapType::arad);
  settle();
  EXPECT_EQ(agreements(), 1u);
  sim().status()->oldestFapInSystemIs(FapType::firstGeneration);
  // The wait starts over when the older generation returns, and the long time after the first
  // warning added none: the count goes from 1 to 2.
  advance(11);
  EXPECT_EQ(warnings(), 2u);
  must({{"op", "systemAces"}, {"ttl1", false}});
  EXPECT_EQ(agreements(), 2u);
  EXPECT_EQ(warnings(), 2u);
}

TEST_F(SystemAceTest, MicroBfdFollowsItsLinksAndAddressOntoALateFap) {
  const std::string session = R"("proto":17,"dstPort":6784,"ttl":255)";
  boot({"jericho", "arad"});
  const Entries without = valid();
  // The second chip is away while links and address are configured, so it has to get all of it
  // when it attaches.
  must(R"({"op":"chip","index":1,"present":false})");
  must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet2"]})");
  must(R"({"op":"bfdPerLink","intf":"Port-Channel1","mode":"legacy"})");
  // The legacy mode adds no entries; the difference comes with the mode set next.
  EXPECT_EQ(valid(), without);
  must(R"({"op":"bfdPerLink","intf":"Port-Channel1","mode":"microBfd"})");
  // Entries 17 and 88 are not there yet; the packets that hit them come after the local address is
  // set.
  EXPECT_EQ(valid(), (without + Entries{16, 104, 105}));
  must(R"({"op":"bfd","localAddress":"10.0.0.1"})");
  must(R"({"op":"chip","index":1,"present":true})");

  for (const char* port : {"Ethernet1", "Ethernet9"}) {
    expect({{v4 + toCpu + session, 16, 235},
            {v4 + session, 17, 235},
            {R"("dst":"10.0.0.2",)" + session, 88},
            {v6 + toCpu + session, 104, 235},
            {v6 + session, 105, 235},
            {v6 + R"("routed":true,)" + session, miss}},
           port);
  }
  EXPECT_THAT(active(), Contains("microBfdCoPPAceActive"));
  must(R"({"op":"portChannel","intf":"Port-Channel1","members":null})");
  EXPECT_EQ(valid(1), without);
}

TEST_F(SystemAceTest, ALinecardThatAggregatesTapsLosesTheProtocolTraps) {
  boot({"arad", "jericho"});
  const Entries all = valid();
  const auto tapAgg = entity<TapAgg::CliConfig>("tapagg/cliconfig");
  const auto engine = entity<Kyt::HwStatus>("hardware/kyt/status");
  tapAgg->modeIs(TapAgg::Mode::mixed);
  // The configured mode and the engine's operational mode are both set, along with the linecard,
  // before the loop runs, so that the agent sees them together.
  engine->operationalModeIs(Kyt::HwOperationalMode::tapAgg);
  tapAgg->linecardsInMixedModeIs(7, true);
  tapAgg->linecardsInMixedModeIs(1, true);
  settle();
  const Entries ownEntries = {126, 127};
  EXPECT_EQ(valid(0), all);
  // Of the usual entries FAP 1 keeps 31 to 39 and gains two of its own. FAP 0, whose linecard was
  // not named, is unchanged.
  EXPECT_EQ(valid(1), range(31, 39) + ownEntries);
  // Profiles 1 and 2 have an entry each. The last packet has MPLS TTL 1, which on an ordinary FAP
  // hits entry 113, and misses here.
  expect({{given("inLifProfile", 1) + R"("mplsLabel":1)", 126, 222},
          {given("inLifProfile", 2) + R"("mplsLabel":1)", 127, 223},
          {given("inLifProfile", 3) + R"("mplsLabel":1,"mplsTtl":1)", miss}},
         "Ethernet9");
  verify();

  // Back, it gets what a start gives it: neither the kept entries nor the receive entries.
  replug(1);
  EXPECT_EQ(valid(1), ownEntries);
  tapAgg->modeIs(TapAgg::Mode::exclusive);
  settle();
  // In exclusive mode FAP 0 changes over as well, and like FAP 1 before it keeps 31 to 39 because
  // it was running at the time.
  EXPECT_EQ(valid(0), range(31, 39) + ownEntries);
  engine->operationalModeIs(Kyt::HwOperationalMode::normal);
  settle();
  // Back in normal mode the protocol traps return, and the two entries for taps stay valid beside
  // them.
  EXPECT_EQ(valid(1), all + ownEntries);
}

TEST_F(SystemAceTest, TheControllersPortsAreTrappedAndFollowed) {
  // `side` is "src" or "dst" and completes the field's name. The result has no trailing comma, so
  // it ends the packet.
  const auto tcp = [](const std::string& way, const char* side, U32 port) {
    return v4 + way + Mox::format(R"("proto":6,"%sPort":%d)", side, port);
  };
  boot({"arad", "jericho"});
  const Entries without = valid();
  must(R"({"op":"controller","port":9979,"clientPort":50003,"heartbeatPort":50004})");
  // Each port is trapped by source and by destination: 18 and 22 for the port, 19 and 23 for the
  // client port, 20 and 21 for the heartbeat port. The last two cases are neighbours, which fall
  // to the general entries 25 and 35.
  const std::vector<Case> cases = {
      {tcp(toCpu, "src", 9979), 18, 231},  {tcp(toCpu, "dst", 9979), 22, 231},
      {tcp(toCpu, "src", 50003), 19, 231}, {tcp(toCpu, "dst", 50003), 23, 231},
      {tcp(toCpu, "src", 50004), 20, 230}, {tcp(toCpu, "dst", 50004), 21, 230},
      {tcp(toCpu, "dst", 9980), 25, 255},  {tcp(toMac, "dst", 9979), 35, 224}};
  expect(cases);
  restart();
  expect(cases, "Ethernet9");
  EXPECT_THAT(active(), IsSupersetOf({"nyqControllerAckCoppAceActive", "nyqClientCoppAceActive"}));

  // Without a client port one heartbeat entry is left: source 50005 still hits 20, while
  // destination 50005 falls through to 25. The old port 9979 is let go too.
  must(R"({"op":"controller","port":9980,"heartbeatPort":50005})");
  replug(1);
  for (const char* port : {"Ethernet1", "Ethernet9"}) {
    expect({{tcp(toCpu, "src", 9980), 18, 231},
            {tcp(toCpu, "dst", 9980), 22, 231},
            {tcp(toCpu, "src", 50005), 20, 230},
            {tcp(toCpu, "dst", 50005), 25, 255},
            {tcp(toCpu, "dst", 9979), 25, 255}},
           port);
  }
  must(R"({"op":"routing","ipv4":false})");
  // With IPv4 routing off the same entry follows the other way to the switch: it now takes the
  // `toMac` packet, and the `toCpu` one falls to 25.
  expect({{tcp(toMac, "dst", 9980), 22, 231}, {tcp(toCpu, "dst", 9980), 25, 255}});
  must(R"({"op":"routing","ipv4":true})");

  // The two heartbeat entries share a port, which the side that goes on keeps.
  must(R"({"op":"controller","port":9980,"clientPort":50003,"heartbeatPort":50005})");
  // Now the client side is the one that goes on, so heartbeat entry 21 is kept, with the new port,
  // and 20 goes.
  must(R"({"op":"controller","clientPort":50003,"heartbeatPort":50006})");
  replug(1);
  for (const char* port : {"Ethernet1", "Ethernet9"}) {
    expect({{tcp(toCpu, "dst", 50006), 21, 230},
            {tcp(toCpu, "src", 50006), 25, 255},
            {tcp(toCpu, "src", 9980), 25, 255}},
           port);
  }
  EXPECT_THAT(refusal(R"({"op":"controller","heartbeatPort":1})"),
              testing::HasSubstr("needs port"));
  // Naming no port removes the entries, and the chip is back at the baseline taken before the
  // first request.
  must(R"({"op":"controller"})");
  EXPECT_EQ(valid(), without);
}

}  // namespace
