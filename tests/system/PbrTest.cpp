/*
 * The tests drive a simulated switch through JSON requests and check how policy-based routing
 * steers packets. A policy is an ordered list of classes, each with a next hop, a next-hop group
 * or a drop, and it is bound to interfaces. The fixture sets up two policies that the tests share,
 * looks packets up in the simulated chips, and folds the answers into one name per interface. To
 * fix the order of events, several tests hold a simulated peer (the ring, the tunnel agent or the
 * bank allocator), make changes, then release it and let the system settle. Ethernet names, chip
 * indexes and the shared policies are tied together by the setup, so a change there moves the
 * expectations of many tests.
 */
#include <random>

#include "acl/AradAclSm.h"
#include "common/AradAclCommonData.h"
#include "config/Nexthop.h"
#include "entrymgr/EntryRequest.h"
#include "pbr/PbrHelper.h"
#include "system/Leaks.h"
#include "system/SwitchTest.h"

namespace {

using namespace Hardware::Vorn::AradTcam;
using testing::HasSubstr;
using Wevin::IntfId;

// What `steering` answers in place of a FEC.
constexpr int missed = -1, dropped = -2, leftAlone = -3;

constexpr auto web4 = R"({"dst":"10.1.0.1","proto":6,"dstPort":80})";
constexpr auto other4 = R"({"dst":"10.2.0.1","proto":17})";
constexpr auto stranger4 = R"({"dst":"192.0.2.1"})";
constexpr auto web6 = R"({"dst":"2001:db8:1::1","proto":6,"dstPort":80})";
constexpr auto other6 = R"({"dst":"2001:db8:2::1","proto":17})";
constexpr auto labelled = R"({"mplsLabel":100})";

class PbrTest : public SwitchTest {
 protected:
  static Json classRequest(const std::string& name, const std::string& match) {
    return {{"op", "pbrClass"}, {"name", name}, {"match", Json::parse(match)}};
  }
  // The classes are JSON text, so the text "null" becomes a JSON null, which is how the tests
  // delete a policy.
  static Json policyRequest(const std::string& name, const std::string& classes) {
    return {{"op", "pbrPolicy"}, {"name", name}, {"classes", Json::parse(classes)}};
  }
  // An empty policy name is sent as null, which takes the binding off the interface.
  static Json applyRequest(const std::string& intf, const std::string& policy) {
    return {{"op", "pbrBind"}, {"intf", intf}, {"policy", policy.empty() ? Json() : Json(policy)}};
  }
  // This returns even when the policy is still pending, as the tests that hold a peer rely on. A
  // binding that is expected to fail goes through refusal or submit instead.
  void apply(const std::string& intf, const std::string& policy) {
    must(applyRequest(intf, policy));
  }
  void route(const std::string& intf, bool routed = true) {
    must({{"op", "routedPort"}, {"intf", intf}, {"routed", routed}});
  }
  void subIntf(const std::string& intf) { must({{"op", "subIntf"}, {"intf", intf}}); }
  void lag(const std::vector<std::string>& members) {
    must({{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", members}});
  }
  // The FEC is a Json and not a number so that a test can pass nullptr, which makes the next hop
  // unresolved.
  void nexthop(const std::string& address, const Json& fec) {
    must({{"op", "nexthop"}, {"address", address}, {"fec", fec}});
  }
  void group(const std::string& name, U32 fec) {
    must({{"op", "nexthopGroup"}, {"name", name}, {"fec", fec}});
  }
  void chip(U32 index, bool present) {
    must({{"op", "chip"}, {"index", index}, {"present", present}});
  }

  /// The policy "p" sends web traffic to FEC 101, drops the rest of two networks, and sends MPLS to
  /// FEC 131071. The policy "q" sends all IPv4 and IPv6 to FEC 202.
  void start(const std::vector<const char*>& chips = {"jericho", "arad"}, U32 ports = 8) {
    // The port count is per chip. With the default of 8, Ethernet1 to Ethernet8 are on chip 0 and
    // Ethernet9 to Ethernet16 on chip 1, and the tests pick their ports by this.
    boot(chips, ports);
    nexthop("10.9.0.1", 101);
    nexthop("10.9.0.2", 202);
    group("core", 131071);
    // The IPv4 half of class "web" refers to this ACL by name, so a test can change the rules of
    // "p" by editing the ACL alone. The IPv6 half has its rule inline.
    acl("ipv4", "web", R"([{"action":"permit","dst":"10.0.0.0/8","proto":6,"dstPort":80}])");
    must(classRequest("web", R"([{"type":"ipv4","acl":"web"},
        {"type":"ipv6","rules":[{"action":"permit","proto":6,"dstPort":80}]}])"));
    must(classRequest("rest", R"([{"type":"ipv4","rules":[{"action":"permit","dst":"10.0.0.0/8"}]},
        {"type":"ipv6","rules":[{"action":"permit","dst":"2001:db8::/32"}]}])"));
    must(classRequest("labelled", R"([{"type":"mpls"}])"));
    must(classRequest("any4", R"([{"type":"ipv4","rules":[{"action":"permit"}]}])"));
    must(classRequest("any6", R"([{"type":"ipv6","rules":[{"action":"permit"}]}])"));
    must(policyRequest("p", R"([{"class":"web","nexthop":"10.9.0.1"},{"class":"rest","drop":true},
        {"class":"labelled","nexthopGroup":"core"}])"));
    // There is no MPLS class here, so a labelled packet misses "q". An MPLS entry of "p" left
    // behind on the interface would therefore show.
    must(policyRequest("q", R"([{"class":"any4","nexthop":"10.9.0.2"},
        {"class":"any6","nexthop":"10.9.0.2"}])"));
  }

  /// Looks the packet up, and so counts it.
  int steering(const std::string& in, const std::string& packet, const std::string& inPort = "") {
    Json request = {{"op", "lookup"}, {"in", in}, {"packets", Json::array({Json::parse(packet)})}};
    // A VLAN or a port-channel may have ports on both chips, and the ingress port then selects the
    // chip whose entries are tested.
    if (!inPort.empty()) request["inPort"] = inPort;
    const Json result = must(request)["results"][0];
    // The order of the checks gives each answer one meaning: first a drop, then a FEC, and only
    // without either is it asked whether a policy entry matched at all.
    if (result["verdict"] == "deny") return dropped;
    if (result.contains("nexthop")) return result["nexthop"];
    // A hit in a PBR database with neither a drop nor a next hop means that an entry matched and
    // lets the packet be forwarded as usual. That differs from a miss, where no policy entry
    // matched.
    for (const Json& hit : result["hits"]) {
      const auto db = hit["db"].get<Database>();
      if (db == dbIpPbr || db == dbIp6Pbr || db == dbMplsPbr) return leftAlone;
    }
    return missed;
  }

  /// The policy that the interface behaves like: "p", "q", "" for none, or what it does instead.
  std::string policyAt(const std::string& in, const std::string& inPort = "") {
    // The answers are kept in the order of the packets below, and the expected vectors depend on
    // that order. Each call makes six lookups, which also add to the policy's counters.
    std::vector<int> seen;
    for (const char* packet : {web4, other4, stranger4, web6, other6, labelled}) {
      seen.push_back(steering(in, packet, inPort));
    }
    if (seen == std::vector{101, dropped, missed, 101, dropped, 131071}) return "p";
    if (seen == std::vector{202, 202, 202, 202, 202, missed}) return "q";
    // The parentheses make six copies of the miss value, where braces would make a vector of two
    // numbers. A mixture of answers is returned as printed text, so that a failed comparison shows
    // all six.
    return seen == std::vector(6, missed) ? "" : testing::PrintToString(seen);
  }

  // A policy without a row gives an empty value, whose state equals none of the expected strings.
  Json statusOf(const std::string& policy) {
    const Json all = status();
    for (const Json& row : all.at("pbr")) {
      if (row["policy"] == policy) return row;
    }
    return {};
  }
  Json counts(const std::string& policy) {
    return must({{"op", "pbrCounters"}, {"policy", policy}})["packets"];
  }
  // This reads the port's profile from the simulated chip itself, not from what the agent reports,
  // so it also shows a bit that the agent has forgotten about.
  bool profileBit(const std::string& port) {
    const auto [fapId, fapPortId] = sim().port(IntfId(port));
    return sim().chip(fapId).pmfProfile(fapPortId) & 2;
  }
  // The requests are counted per interface and chip: a VLAN with ports on two chips accounts for
  // two of them, a single port for one.
  U32 sharingRequests() { return aacd().tcamSharingConfig()->requests(); }

  /// The valid entries of a chip's large banks.
  U32 entries(U16 fap) {
    // The count includes entries that are there before any policy is bound. Tests take a baseline
    // after start() and compare against that.
    const Sim::Chip& chip = sim().chip(fap);
    U32 count = 0;
    for (U32 bank = 0; bank < Sim::Chip::largeBanks; ++bank) {
      for (U32 offset = 0; offset < chip.bankSize(bank); ++offset) {
        count += chip.entryValid(bank, offset);
      }
    }
    return count;
  }

  /// Applies `policy` to `intf` while `peer` keeps its answer, and lets chip `index` leave before
  /// the peer answers: the policy then waits for nothing.
  void applyWhileAChipLeaves(Mox::Task& peer, const std::string& intf, const std::string& policy,
                             U32 index) {
    // The peer must be held before the policy is applied, or the binding could complete at once.
    // The check for "pending" proves that the policy really waits when the chip goes, and the last
    // check that the departure alone was enough to finish it.
    peer.heldIs(true);
    apply(intf, policy);
    EXPECT_EQ(statusOf(policy)["state"], "pending");
    chip(index, false);
    peer.heldIs(false);
    settle();
    EXPECT_EQ(statusOf(policy)["state"], "programmed");
  }

  /// With the second chip away, binds "big", whose one class the second chip cannot hold, to
  /// Vlan10, and "q" to Vlan20; both VLANs span both chips.
  void bindAPolicyTooBigForTheSecondChip() {
    // The chip has to be away before the binding, since "big" would otherwise be refused for lack
    // of room and never be bound at all.
    chip(1, false);
    Json rules = Json::array();
    // The rules are identical, yet each takes an entry of its own: 6 * 1024 + 1 = 6145, the number
    // that the allocation error names.
    for (int n = 0; n < 6 * 1024 + 1; ++n) rules.push_back({{"action", "permit"}, {"proto", 17}});
    must(classRequest("huge", Json::array({{{"type", "ipv6"}, {"rules", rules}}}).dump()));
    must(policyRequest("big", R"([{"class":"huge","drop":true}])"));
    vlan(10, {"Ethernet1", "Ethernet9"});
    vlan(20, {"Ethernet1", "Ethernet9"});
    apply("Vlan10", "big");
    apply("Vlan20", "q");
  }

  // Call this only after every binding has been removed, as a policy still in use keeps entries
  // and ids.
  void expectNothingLeft() {
    expectEverythingFree(*this);
    // What a restore would take for the ids of the policies' SVIs.
    EXPECT_EQ(aacd().intfToPolicyIdMaps(), 0u);
    verify();
  }
};

TEST_F(PbrTest, SteersEveryKindOfInterface) {
  for (const char* family : families) {
    SCOPED_TRACE(family);
    // One fixture serves all the families, so what the previous round left must go before the next
    // boot.
    wipe();
    start({family, "jericho"});
    const U32 builtIn = entries(0);
    // The port-channel has members on both chips, as does Vlan10 with Ethernet5 and Ethernet11.
    // The lookups through Ethernet10 and Ethernet11 below cover the second chip.
    lag({"Ethernet2", "Ethernet3", "Ethernet10"});
    for (const char* link : {"Ethernet1", "Ethernet4", "Port-Channel1"}) route(link);
    subIntf("Ethernet4.10");
    subIntf("Port-Channel1.10");
    vlan(10, {"Ethernet5", "Ethernet11"});
    vlan(20, {"Ethernet5"});
    const std::vector bound{"Ethernet1", "Port-Channel1", "Ethernet4.10", "Vlan10"};
    // The four bindings share one set of entries on a chip. The first chip gains 2 + 2 * 2 + 1 = 7
    // rows below, not seven for each interface.
    for (const char* intf : bound) apply(intf, "p");

    for (const char* intf : bound) EXPECT_EQ(policyAt(intf), "p") << intf;
    EXPECT_EQ(policyAt("Port-Channel1", "Ethernet10"), "p");
    EXPECT_EQ(policyAt("Vlan10", "Ethernet11"), "p");
    // A binding covers exactly the interface it names: not the parent of a subinterface, not a
    // subinterface of a bound port-channel, and not another VLAN on the same port.
    for (const char* intf : {"Ethernet4", "Port-Channel1.10", "Vlan20", "Ethernet5"}) {
      EXPECT_EQ(policyAt(intf), "") << intf;
    }
    EXPECT_EQ(statusOf("p")["state"], "programmed");
    EXPECT_EQ(statusOf("q")["state"], "inactive");
    // Two IPv4 entries, two IPv6 entries of two banks each, and one for MPLS.
    EXPECT_EQ(entries(0) - builtIn, 7u);
    const Json capacity = status()["capacity"];
    for (const Json& row : capacity) {
      // The comparison works both ways: the PBR rows must show use, and the rows of every other
      // feature must show none.
      EXPECT_EQ(row["used"] > 0, row["feature"] == "PBR") << row;
    }
    verify();

    for (const char* intf : bound) apply(intf, "");
    EXPECT_EQ(entries(0), builtIn);
    for (int port = 1; port <= 16; ++port) EXPECT_FALSE(profileBit(Mox::concat("Ethernet", port)));
    expectNothingLeft();
  }
}

TEST_F(PbrTest, TheTightKeysStillHoldTheirConditions) {
  start();
  route("Ethernet1");
  must(classRequest("c", R"([
      {"type":"ipv4","rules":[{"action":"permit","dscp":46},{"action":"permit","fragments":true},
          {"action":"permit","proto":6,"established":true},
          {"action":"permit","proto":17,"src":"10.0.0.1","srcPort":[2000,3000]}]},
      {"type":"ipv6","rules":[
          {"action":"permit","proto":17,"src":"2001:db8::1","srcPort":[2000,3000]}]}])"));
  must(policyRequest("c", R"([{"class":"c","nexthop":"10.9.0.1"}])"));
  apply("Ethernet1", "c");

  // The cases sit on the edges of the rules. ECN bits must not disturb a DSCP match; flags 16
  // (ACK) and 4 (RST) count as established, but 42 = 32 + 8 + 2 (URG, PSH and SYN) has neither.
  // Source port 3000 is still in the range and 3001 is not, and the last IPv6 source differs from
  // the rule only in its lowest bit.
  const std::pair<const char*, int> cases[] = {
      {R"({"dst":"10.0.0.9","dscp":46,"ecn":1})", 101},
      {R"({"dst":"10.0.0.9","dscp":47})", missed},
      {R"({"dst":"10.0.0.9","fragment":true})", 101},
      {R"({"dst":"10.0.0.9","proto":6,"tcpFlags":16})", 101},
      {R"({"dst":"10.0.0.9","proto":6,"tcpFlags":4})", 101},
      {R"({"dst":"10.0.0.9","proto":6,"tcpFlags":42})", missed},
      {R"({"src":"10.0.0.1","dst":"10.0.0.9","proto":17,"srcPort":3000})", 101},
      {R"({"src":"10.0.0.1","dst":"10.0.0.9","proto":17,"srcPort":3001})", missed},
      {R"({"src":"2001:db8::1","dst":"2001:db8::9","proto":17,"srcPort":2000})", 101},
      {R"({"src":"2001:db8::1","dst":"2001:db8::9","proto":17,"srcPort":1999})", missed},
      {R"({"src":"2001:db8::","dst":"2001:db8::9","proto":17,"srcPort":2000})", missed},
  };
  for (const auto& [packet, outcome] : cases) {
    EXPECT_EQ(steering("Ethernet1", packet), outcome) << packet;
  }
  // A condition left out of the key would make a rule match too much, so the log must not report a
  // field as unavailable either.
  EXPECT_EQ(log().count("ACE_FIELD_NOT_AVAILABLE"), 0u);
}

TEST_F(PbrTest, NextHopsAndGroupsChangeInPlaceAndCountsGoOn) {
  start();
  route("Ethernet1");
  group("edge", 7);
  must(classRequest("ranged", R"([{"type":"ipv6","rules":[
      {"action":"permit","proto":17,"dstPort":[1,6]}]}])"));
  // These rules match on the FEC that a packet already has. The FEC of group "edge" is thus part
  // of the key, while the FEC of a next hop belongs to the action, which decides below which table
  // a change may touch.
  must(classRequest("viaEdge",
                    R"([{"type":"ipv4","rules":[{"action":"permit","nexthopGroup":"edge"}]},
      {"type":"ipv6","rules":[{"action":"permit","nexthopGroup":"edge"}]}])"));
  must(policyRequest("r", R"([{"class":"web","nexthop":"10.9.0.2"},
      {"class":"ranged","nexthop":"10.9.0.1"},{"class":"viaEdge","nexthop":"10.9.0.2"},
      {"class":"labelled","nexthopGroup":"core"}])"));
  apply("Ethernet1", "r");
  const auto expectRanged = [this](int fec) {
    for (int port = 1; port <= 6; ++port) {
      const auto packet = Mox::concat(R"({"dst":"2001:db8::1","proto":17,"dstPort":)", port, "}");
      EXPECT_EQ(steering("Ethernet1", packet), fec);
    }
  };
  const auto expectViaEdge = [this](int fec, int outcome) {
    for (const char* dst : {"10.0.0.1", "2001:db8::1"}) {
      EXPECT_EQ(steering("Ethernet1", Json{{"dst", dst}, {"fec", fec}}.dump()), outcome) << dst;
    }
  };
  expectRanged(101);
  expectViaEdge(7, 202);

  // The range takes four entries, each with the FEC in its first action word.
  using Rows = std::map<Sim::Table, U32>;
  // Ports 1 to 6 split into the prefixes 1, 2-3, 4-5 and 6, hence four rows. The map must hold the
  // action table alone: a row of any other table would mean that the entries were written anew and
  // not changed in place.
  EXPECT_EQ(rowsChangedBy([&] { nexthop("10.9.0.1", 111); }), (Rows{{Sim::Table::action, 4}}));
  expectRanged(111);
  // Here the group's FEC is in the key, so only TCAM rows may change and the actions must stay.
  const Rows keys = rowsChangedBy([&] { group("edge", 8); });
  EXPECT_THAT(keys, testing::ElementsAre(testing::Pair(Sim::Table::tcam, testing::Le(4u))));
  expectViaEdge(7, missed);
  expectViaEdge(8, 202);
  // Group "core" is the target of the MPLS class and not a condition, so its change costs the one
  // action row of that class.
  EXPECT_EQ(rowsChangedBy([&] { group("core", 9); }), (Rows{{Sim::Table::action, 1}}));
  EXPECT_EQ(steering("Ethernet1", labelled), 9);

  // Each number belongs to a rule, not to an entry. The range was looked up with six ports before
  // and six after the change, which makes 12 over its four entries. Each "viaEdge" rule matched
  // once with FEC 7 and once with FEC 8, and the lookup that missed does not count.
  const Json expected =
      Json::parse(R"({"web":[0,0],"ranged":[12],"viaEdge":[2,2],"labelled":[1]})");
  EXPECT_EQ(counts("r"), expected);
  // A second reading must give the same numbers, so reading neither clears the counts nor adds to
  // them.
  EXPECT_EQ(counts("r"), expected);
  verify();
}

TEST_F(PbrTest, AnUpdateInPlaceCrossesFromOneBankToTheNext) {
  start({"arad"});
  route("Ethernet1");
  const auto portRules = [](int first, int count) {
    Json rules = Json::array();
    for (int port = first; port < first + count; ++port) {
      rules.push_back({{"action", "permit"}, {"proto", 17}, {"dstPort", port}});
    }
    return Json::array({{{"type", "ipv4"}, {"rules", rules}}}).dump();
  };
  // With 1020 rules ahead of them, the ten rules of "across" take places 1021 to 1030 and so lie
  // on both sides of the 1024th, and the update of their next hop has to go on in another bank.
  must(classRequest("low", portRules(1, 1020)));
  must(classRequest("across", portRules(1021, 10)));
  must(policyRequest("r", R"([{"class":"low","nexthop":"10.9.0.2"},
      {"class":"across","nexthop":"10.9.0.1"},{"class":"rest","drop":true}])"));
  apply("Ethernet1", "r");

  nexthop("10.9.0.1", 111);
  // The loop covers both neighbours of the updated rules: port 1020 is the last of "low" and keeps
  // FEC 202, 1021 to 1030 have the new FEC 111, and 1031 falls through to "rest" and is dropped.
  for (int port = 1020; port <= 1031; ++port) {
    const Json packet = {{"dst", "10.0.0.1"}, {"proto", 17}, {"dstPort", port}};
    const int expected = port < 1021 ? 202 : port < 1031 ? 111 : dropped;
    EXPECT_EQ(steering("Ethernet1", packet.dump()), expected) << port;
  }
}

TEST_F(PbrTest, AnUnresolvedClassHidesLaterOnesOrDrops) {
  start();
  route("Ethernet1");
  apply("Ethernet1", "p");
  const auto asked = entity<Kyt::NexthopConfig>("hardware/kyt/nexthop/config/vorn");
  // Only "p" is bound, but the next hop of "q" is asked for as well, so an address is resolved
  // before its policy is first used.
  EXPECT_THAT(asked->nexthop().keys(), testing::ElementsAre("10.9.0.1", "10.9.0.2"));

  nexthop("10.9.0.1", nullptr);
  // The packet also matches "rest", which would drop it. Being left alone shows that the
  // unresolved class keeps its entry and does not let the packet fall through to a later class.
  EXPECT_EQ(steering("Ethernet1", web4), leftAlone);
  must(R"({"op":"pbrOptions","dropUnresolved":true})");
  EXPECT_EQ(steering("Ethernet1", web6), dropped);
  nexthop("10.9.0.1", 101);
  EXPECT_EQ(policyAt("Ethernet1"), "p");
}

TEST_F(PbrTest, APolicyIsPendingUntilTheChipAndTheTunnelAgentHaveIt) {
  start();
  route("Ethernet1");
  route("Ethernet2");
  must(policyRequest("one", R"([{"class":"any4","drop":true}])"));
  // Both peers are set before the system settles, so no step runs with only one of them changed.
  const auto hold = [this](bool ring, bool tunnelAgent) {
    sim().ring().task().heldIs(ring);
    sim().tunnelAgent().task().heldIs(tunnelAgent);
    settle();
  };

  hold(true, true);
  apply("Ethernet1", "one");
  // The tunnel agent is asked only after the ring has written the rules, so nothing may have been
  // requested yet. Once the ring is free the request appears, but the policy stays pending until
  // the agent has answered.
  EXPECT_EQ(sharingRequests(), 0u);
  EXPECT_EQ(statusOf("one")["state"], "pending");
  hold(false, true);
  EXPECT_EQ(sharingRequests(), 1u);
  EXPECT_EQ(statusOf("one")["state"], "pending");
  hold(false, false);
  EXPECT_EQ(statusOf("one")["state"], "programmed");

  hold(false, true);
  apply("Ethernet2", "one");
  // The wait for the tunnel agent is bounded: after 9.5 seconds the policy is still pending, and
  // after 10.5 it counts as programmed without an answer.
  must(R"({"op":"advance","seconds":9.5})");
  EXPECT_EQ(statusOf("one")["state"], "pending");
  must(R"({"op":"advance","seconds":1})");
  EXPECT_EQ(statusOf("one")["state"], "programmed");

  // With a dead ring it is the engine that gives up.
  hold(true, false);
  apply("Ethernet1", "");
  // By now the engine has given up on the operation, as its limit for the ring lies within 31
  // seconds.
  must(R"({"op":"advance","seconds":31})");
  hold(false, false);
  // The retry must bring about the withdrawal for Ethernet1 too. One request then remains, that of
  // Ethernet2, which goes on dropping.
  must(R"({"op":"pbrRetry"})");
  // The withdrawal that waited for the ring is not lost with the operation.
  EXPECT_EQ(sharingRequests(), 1u);
  EXPECT_EQ(steering("Ethernet2", web4), dropped);
  EXPECT_EQ(steering("Ethernet1", web4), missed);
}

// The engine gives up on an operation whose ring never completes. What the operation had queued
// for the tunnel agent goes with it, so that it holds back no later result.
// An edit builds the policy's rules again but keeps its ids, on ports and SVIs alike: the tunnel
// agent has nothing to change, and the edit is done without it.
TEST_F(PbrTest, AnEditKeepsThePolicyIdsAndNeedsNoTunnelAgent) {
  start();
  // Of IPv4 alone, so that no other part of the policy holds its ids through the edit.
  must(classRequest("web4", R"([{"type":"ipv4","acl":"web"}])"));
  must(policyRequest("w", R"([{"class":"web4","nexthop":"10.9.0.1"}])"));
  route("Ethernet1");
  // The VLAN has a port on each chip, so with Ethernet1 there are three requests to compare.
  vlan(20, {"Ethernet2", "Ethernet9"});
  apply("Ethernet1", "w");
  apply("Vlan20", "w");
  settle();
  const auto words = [this] {
    std::map<std::string, U32> found;
    for (const auto& [request, word] : aacd().tcamSharingConfig()->request()) {
      found[Mox::concat(request.intfId, " ", request.fapId)] = word;
    }
    return found;
  };
  const auto before = words();
  ASSERT_EQ(before.size(), 3u);

  // With the agent held, an edit that needed an answer from it would stay pending, and the check
  // inside the loop would fail.
  sim().tunnelAgent().task().heldIs(true);
  constexpr auto web8080 = R"({"dst":"10.1.0.1","proto":6,"dstPort":8080})";
  for (int port : {8080, 80}) {
    acl("ipv4", "web",
        Json::array(
            {{{"action", "permit"}, {"dst", "10.0.0.0/8"}, {"proto", 6}, {"dstPort", port}}}));
    settle();
    EXPECT_EQ(statusOf("w")["state"], "programmed") << port;
    EXPECT_EQ(words(), before) << port;
    for (const auto& [in, inPort] :
         {std::pair("Ethernet1", ""), {"Vlan20", "Ethernet2"}, {"Vlan20", "Ethernet9"}}) {
      // Policy "w" has a single class, so a packet that the current rule does not cover misses.
      // This shows that the old rule is gone as well as that the new one works.
      EXPECT_EQ(steering(in, web8080, inPort), port == 8080 ? 101 : missed) << in << inPort;
      EXPECT_EQ(steering(in, web4, inPort), port == 80 ? 101 : missed) << in << inPort;
    }
  }
  sim().tunnelAgent().task().heldIs(false);
  settle();
  EXPECT_EQ(statusOf("w")["state"], "programmed");
  EXPECT_EQ(words(), before);

  // The requests stay as they are, but the edit is done only once the ring has written the rules.
  sim().ring().task().heldIs(true);
  acl("ipv4", "web", R"([{"action":"permit","dst":"10.0.0.0/8","proto":6,"dstPort":8080}])");
  // The edit now waits for the ring alone, which is why no request to the tunnel agent may be
  // outstanding while the policy is pending.
  EXPECT_EQ(statusOf("w")["state"], "pending");
  EXPECT_EQ(aacd().pbrTcamSharingRequests(), 0u);
  sim().ring().task().heldIs(false);
  settle();
  EXPECT_EQ(statusOf("w")["state"], "programmed");
  EXPECT_EQ(words(), before);
  EXPECT_EQ(steering("Vlan20", web8080, "Ethernet9"), 101);
}

// An edit that no longer fits one chip gives up the policy's id there, and fails once the tunnel
// agent has seen the id go. The other chip keeps its request throughout, and so does it when the
// ACL is edited back.
TEST_F(PbrTest, AnEditThatNoLongerFitsAChipGivesUpItsIdThere) {
  start();
  const Json oneRule = Json::parse(R"([{"action":"permit","proto":17}])");
  acl("ipv6", "grown", oneRule);
  must(classRequest("grow", R"([{"type":"ipv6","acl":"grown"}])"));
  must(policyRequest("g", R"([{"class":"grow","drop":true}])"));
  vlan(10, {"Ethernet1", "Ethernet9"});
  apply("Vlan10", "g");
  // Zero means that the chip has no request for Vlan10. Any other value is the word that must
  // survive the edits unchanged.
  const auto word = [this](U16 fap) {
    return aacd().tcamSharingConfig()->request({IntfId("Vlan10"), fap, {}});
  };
  const U32 onFirst = word(0);
  ASSERT_NE(word(1), 0u);

  Json rules = Json::array();
  for (int n = 0; n < 6 * 1024 + 1; ++n) rules.push_back({{"action", "permit"}, {"proto", 17}});
  sim().tunnelAgent().task().heldIs(true);
  acl("ipv6", "grown", rules);
  // The request on the second chip goes at once, while the failure is reported only after the
  // agent has answered. Until then the policy reads pending.
  EXPECT_EQ(word(1), 0u);
  EXPECT_EQ(word(0), onFirst);
  EXPECT_EQ(statusOf("g")["state"], "pending");
  sim().tunnelAgent().task().heldIs(false);
  settle();
  EXPECT_EQ(statusOf("g")["error"], "Failed to allocate 6145 entries for policy g");
  EXPECT_EQ(word(0), onFirst);
  EXPECT_EQ(steering("Vlan10", other6, "Ethernet1"), dropped);
  // The second chip keeps neither the new rules nor the old one, so the packet misses there while
  // the first chip drops it.
  EXPECT_EQ(steering("Vlan10", other6, "Ethernet9"), missed);

  acl("ipv6", "grown", oneRule);
  // Editing the ACL back is enough for the policy to recover on the second chip; no explicit retry
  // is needed.
  EXPECT_EQ(statusOf("g")["state"], "programmed");
  EXPECT_EQ(word(0), onFirst);
  EXPECT_NE(word(1), 0u);
  EXPECT_EQ(steering("Vlan10", other6, "Ethernet9"), dropped);
}

TEST_F(PbrTest, AnOperationThatTimedOutHoldsNoLaterResultBack) {
  start();
  route("Ethernet1");
  lag({"Ethernet2", "Ethernet3"});
  route("Port-Channel1");
  apply("Port-Channel1", "q");
  must(policyRequest("one", R"([{"class":"any4","drop":true}])"));

  sim().ring().task().heldIs(true);
  apply("Ethernet1", "one");
  EXPECT_EQ(statusOf("one")["state"], "pending");
  must(R"({"op":"advance","seconds":31})");
  EXPECT_EQ(statusOf("one")["error"], "Timed out programming policy one");
  // The ring is still held. The new member makes another result for "q", which has to come through
  // although the operation before it never finished.
  lag({"Ethernet2", "Ethernet3", "Ethernet4"});
  EXPECT_EQ(statusOf("q")["state"], "programmed");

  sim().ring().task().heldIs(false);
  settle();
  EXPECT_EQ(sharingRequests(), 1u) << "only the port-channel has its id";
  must(R"({"op":"pbrRetry"})");
  EXPECT_EQ(statusOf("one")["state"], "programmed");
  EXPECT_EQ(steering("Ethernet1", web4), dropped);
  EXPECT_EQ(policyAt("Port-Channel1", "Ethernet4"), "q");
}

// While the tunnel agent is busy, results wait for it, one at a time. The failure of a policy on a
// chip that came meanwhile must not be overwritten by the success of the next binding.
TEST_F(PbrTest, AHeldFailureIsPostedBeforeALaterSuccess) {
  start();
  bindAPolicyTooBigForTheSecondChip();
  vlan(30, {"Ethernet2"});

  sim().tunnelAgent().task().heldIs(true);
  // The returning chip has no room for "big", and that failure now waits behind the held agent.
  // The binding of Vlan30 adds a success behind it, and after the release both must be found in
  // the status.
  chip(1, true);
  apply("Vlan30", "q");
  EXPECT_EQ(statusOf("q")["state"], "pending");
  sim().tunnelAgent().task().heldIs(false);
  settle();
  EXPECT_EQ(statusOf("big")["error"], "Failed to allocate 6145 entries for policy big");
  EXPECT_EQ(statusOf("q")["state"], "programmed");
  EXPECT_EQ(policyAt("Vlan20", "Ethernet9"), "q");
  EXPECT_EQ(policyAt("Vlan30"), "q");
}

TEST_F(PbrTest, AFapHasIdsForThirtyOnePolicyMaps) {
  // With 40 ports per chip, Ethernet1 to Ethernet40 are on Jericho0 and Ethernet41 onwards on
  // Arad1. That leaves enough ports on one chip to use up its ids.
  start({"jericho", "arad"}, 40);
  route("Ethernet40");
  for (int n = 1; n <= 32; ++n) {
    route(Mox::concat("Ethernet", n));
    must(policyRequest(Mox::concat("p", n), R"([{"class":"any4","drop":true},
        {"class":"any6","drop":true},{"class":"labelled","drop":true}])"));
    // All 32 policies are configured but only the first 31 are bound, so an id is taken by a
    // binding and not by the configuration.
    if (n < 32) apply(Mox::concat("Ethernet", n), Mox::concat("p", n));
  }
  constexpr auto noId =
      "Policy Id allocation failed for policy p32: Jericho0 has no PBR policy id left";
  EXPECT_THAT(refusal(applyRequest("Ethernet32", "p32")), HasSubstr(noId));
  // Vlan10 also has a port on Arad1, which has ids left. One chip without an id is enough to
  // refuse the whole binding.
  vlan(10, {"Ethernet33", "Ethernet41"});
  EXPECT_THAT(refusal(applyRequest("Vlan10", "p32")), HasSubstr(noId));
  EXPECT_FALSE(profileBit("Ethernet32"));

  // Built with both at once, the good binding on the second FAP neither hides the failure nor
  // brings the rules to the first.
  route("Ethernet42");
  // Nothing settles between the two requests, or they would be handled one after the other and not
  // built together.
  submit(applyRequest("Ethernet32", "p32"));
  submit(applyRequest("Ethernet42", "p32"));
  settle();
  EXPECT_EQ(statusOf("p32")["error"], noId);
  // The chip without an id reads failed, and the one that routes by it does not.
  EXPECT_EQ(statusOf("p32")["faps"], Json::parse(R"({"Arad1":"programmed","Jericho0":"failed"})"));
  EXPECT_EQ(steering("Ethernet42", web4), dropped);
  EXPECT_EQ(policyAt("Ethernet40"), "");

  // Unbinding "p1" frees an id on the first chip, and the failed policy takes it up without being
  // asked to retry.
  apply("Ethernet1", "");
  EXPECT_EQ(statusOf("p32")["state"], "programmed");
  EXPECT_EQ(steering("Ethernet32", web4), dropped);
  EXPECT_EQ(policyAt("Ethernet1"), "");
}

TEST_F(PbrTest, ARefusedBankFailsThePolicyUntilItIsRetried) {
  start({"jericho", "arad"});
  Json filler = Json::array();
  // These 11 * 1024 = 11264 entries are bound on Ethernet16 and thus fill the second chip only. A
  // policy of one single entry then finds no room there, while the first chip still takes it.
  for (int n = 0; n < 11 * 1024; ++n) filler.push_back({{"action", "deny"}, {"proto", 1}});
  acl("ipv4", "filler", filler);
  bind("Ethernet16", "ipv4", "in", "filler");
  for (const char* port : {"Ethernet1", "Ethernet2", "Ethernet9", "Ethernet10"}) route(port);
  must(policyRequest("v4", R"([{"class":"any4","nexthop":"10.9.0.2"}])"));
  apply("Ethernet1", "v4");

  constexpr auto noRoom = "Failed to allocate 1 entries for policy v4";
  EXPECT_THAT(refusal(applyRequest("Ethernet9", "v4")), HasSubstr(noRoom));
  // The refused binding is not kept, so the policy reads programmed again. The bindings submitted
  // below do stay configured, and with them the error.
  EXPECT_EQ(statusOf("v4")["state"], "programmed");
  EXPECT_EQ(steering("Ethernet1", web4), 202);

  // Ethernet2 is on the chip that has room. Its success must not clear the error that Ethernet9
  // left on the policy.
  for (const char* port : {"Ethernet9", "Ethernet2", "Ethernet10"}) {
    submit(applyRequest(port, "v4"));
    settle();
    EXPECT_EQ(statusOf("v4")["error"], noRoom);
  }
  EXPECT_EQ(steering("Ethernet2", web4), 202);
  EXPECT_THAT(refusal(R"({"op":"pbrRetry"})"), HasSubstr(noRoom));
  expectNothingOrphaned(*this);

  unbind("Ethernet16", "ipv4", "in");
  must(R"({"op":"pbrRetry"})");
  for (const char* port : {"Ethernet1", "Ethernet2", "Ethernet9", "Ethernet10"}) {
    EXPECT_EQ(steering(port, web4), 202) << port;
  }
}

TEST_F(PbrTest, RulesThatCannotBeProgrammedAreRefusedAndTheOldOnesStay) {
  start();
  // The last case needs this profile, since it cannot match an IP length.
  must(R"({"op":"tcamProfile","name":"tc-counters"})");
  route("Ethernet1");
  apply("Ethernet1", "p");
  const std::pair<const char*, const char*> cases[] = {
      {R"([{"action":"deny"}])", "rule 1 of ACL web denies"},
      {R"([{"action":"permit"},{"action":"permit","ecn":1}])", "rule 2 of ACL web matches ECN"},
      {R"([{"action":"permit","ttl":3}])", "matches the TTL"},
      {R"([{"action":"permit","vlan":3}])", "matches a VLAN"},
      {R"([{"action":"permit","payload":[{"offset":0,"pattern":1}]}])", "matches the payload"},
      {R"([{"action":"permit","ipLen":[64,99]}])", "Error adding rule for ACL web on policy p"},
  };
  // Each edit reaches the bound policy through its ACL. A refusal must leave the earlier rules in
  // force as a whole, even when, as in the ECN case, the first rule would have been fine. Rules
  // are numbered from 1.
  for (const auto& [rules, error] : cases) {
    EXPECT_THAT(refusal(aclRequest("ipv4", "web", rules)), HasSubstr(error));
    EXPECT_EQ(policyAt("Ethernet1"), "p") << rules;
    EXPECT_EQ(statusOf("p")["state"], "programmed");
  }
  EXPECT_THAT(refusal(classRequest("web", R"([{"type":"mac","rules":[{"action":"permit"}]}])")),
              HasSubstr("class web has matchMacAccessGroup"));
  EXPECT_THAT(refusal(applyRequest("Ethernet2", "p")), HasSubstr("routedPort"));
}

TEST_F(PbrTest, APortKeepsItsProfileBitWhileAnyPolicyNeedsIt) {
  start();
  route("Ethernet1");
  // Both subinterfaces lie on Ethernet1 and share its profile bit, so the bit may go only with the
  // last of them.
  for (const char* intf : {"Ethernet1.10", "Ethernet1.20"}) {
    subIntf(intf);
    apply(intf, "p");
  }
  apply("Ethernet1.10", "");
  EXPECT_EQ(policyAt("Ethernet1.10"), "");
  EXPECT_EQ(policyAt("Ethernet1.20"), "p");

  vlan(10, {"Ethernet2"});
  // Vlan10 is bound before the last subinterface lets go, so that the bit passes from one user to
  // the next.
  apply("Vlan10", "q");
  apply("Ethernet1.20", "");
  // The VLAN has only Ethernet2 as a member, yet its policy needs the bit on all sixteen ports of
  // both chips.
  for (int port = 1; port <= 16; ++port) EXPECT_TRUE(profileBit(Mox::concat("Ethernet", port)));
  apply("Vlan10", "");
  EXPECT_FALSE(profileBit("Ethernet1"));
}

TEST_F(PbrTest, APortKeepsNoBitOfAPolicyThatLeftWhileItsChipOrTheAgentWasAway) {
  start();
  route("Ethernet9");
  apply("Ethernet9", "p");
  chip(1, false);
  // The binding goes while the chip is away, so the bit cannot be cleared there and then.
  apply("Ethernet9", "");
  chip(1, true);
  verify();
  vlan(10, {"Ethernet1"});
  // A policy on a VLAN sets and then gives up the bit on every port. If Ethernet9 were still
  // counted as a user of "p", its bit would outlive the departure of "q".
  apply("Vlan10", "q");
  apply("Vlan10", "");
  EXPECT_FALSE(profileBit("Ethernet9"));

  apply("Ethernet9", "p");
  killAgent();
  // No agent is running to act on this, so the restarted one has to find out that the bit is no
  // longer wanted.
  apply("Ethernet9", "");
  restart();
  EXPECT_FALSE(profileBit("Ethernet9"));
  verify();
}

TEST_F(PbrTest, PoliciesFollowChipsThatComeAndGo) {
  start();
  chip(1, false);
  // Both VLANs and Ethernet10 are set up while the second chip is absent, so everything for it has
  // to be programmed when it is inserted.
  vlan(10, {"Ethernet1", "Ethernet9"});
  vlan(20, {"Ethernet1", "Ethernet9"});
  route("Ethernet10");
  apply("Vlan10", "p");
  apply("Ethernet10", "p");
  chip(1, true);
  EXPECT_EQ(policyAt("Vlan10", "Ethernet9"), "p");
  EXPECT_EQ(policyAt("Ethernet10"), "p");

  // The id that "p" had on the chip goes to "q" when the chip is back.
  chip(1, false);
  // These bindings change while the chip is away. After its return Vlan10 and Ethernet10 must
  // behave as unbound, although "q" may use the id that "p" had.
  apply("Vlan10", "");
  apply("Ethernet10", "");
  apply("Vlan20", "q");
  chip(1, true);
  EXPECT_EQ(policyAt("Vlan20", "Ethernet9"), "q");
  EXPECT_EQ(policyAt("Vlan10", "Ethernet9"), "");
  EXPECT_EQ(policyAt("Ethernet10"), "");
}

// The chip is back, and its ports ask for the very ids that they had, before the tunnel agent has
// seen them go. It has nothing to change then, and so nothing to answer.
TEST_F(PbrTest, AChipThatReturnsBeforeTheTunnelAgentNoticesHoldsNothingUp) {
  start();
  // Both members are on the second chip, as is Ethernet9, so all the ids in this test leave and
  // return with that chip. The two requests counted at the end are one for Ethernet9 and one for
  // the port-channel.
  lag({"Ethernet10", "Ethernet11"});
  for (const char* link : {"Ethernet9", "Port-Channel1"}) {
    route(link);
    apply(link, "q");
  }
  sim().tunnelAgent().task().heldIs(true);
  chip(1, false);
  chip(1, true);
  sim().tunnelAgent().task().heldIs(false);
  settle();
  EXPECT_EQ(statusOf("q")["state"], "programmed");
  EXPECT_EQ(sharingRequests(), 2u);
  EXPECT_EQ(policyAt("Ethernet9"), "q");
  EXPECT_EQ(policyAt("Port-Channel1", "Ethernet11"), "q");
}

// The tunnel agent has not taken up the port-channel's request when the chip leaves, and the chip's
// withdrawal is written at once. The tunnel agent then has nothing to change, and nothing to
// answer.
TEST_F(PbrTest, AChipThatLeavesBeforeTheTunnelAgentAnswersHoldsNothingUp) {
  start({"arad", "jericho"});
  lag({"Ethernet2", "Ethernet10"});
  route("Port-Channel1");
  // On a VLAN as well, the policy gives up its ids on a chip as soon as the chip leaves.
  vlan(10, {"Ethernet1", "Ethernet9"});
  apply("Vlan10", "q");
  // Chip 0 leaves and takes Ethernet2 with it. The port-channel lives on through Ethernet10, where
  // the policy must still steer.
  applyWhileAChipLeaves(sim().tunnelAgent().task(), "Port-Channel1", "q", 0);
  EXPECT_EQ(aacd().pbrTcamSharingRequests(), 0u);
  EXPECT_EQ(policyAt("Port-Channel1", "Ethernet10"), "q");
}

// The policy has its entries on the first chip, and waits for a bank of the second when that one
// leaves.
TEST_F(PbrTest, AChipThatLeavesBeforeItsBanksAreGrantedHoldsNothingUp) {
  start();
  route("Ethernet2");
  // This gives the first chip banks for a policy before the allocator is held, while the second
  // chip has no policy yet and must ask for its first one.
  apply("Ethernet2", "q");
  vlan(10, {"Ethernet1", "Ethernet9"});
  applyWhileAChipLeaves(sim().allocator().task(), "Vlan10", "p", 1);
  EXPECT_EQ(policyAt("Vlan10", "Ethernet1"), "p");
}

TEST_F(PbrTest, AnSvisChipThatLeavesTakesItsRecordOfThePolicyId) {
  start();
  vlan(10, {"Ethernet1", "Ethernet9"});
  apply("Vlan10", "p");
  chip(1, false);
  // Vlan10 is still bound here, so only what belonged to the departed chip must be gone. The
  // complete check comes at the end, after the unbinding.
  expectNothingOrphaned(*this);
  chip(1, true);
  EXPECT_EQ(policyAt("Vlan10", "Ethernet9"), "p");
  apply("Vlan10", "");
  expectNothingLeft();
}

TEST_F(PbrTest, APolicyThatFindsNoRoomOnAnInsertedChipFailsAlone) {
  start();
  bindAPolicyTooBigForTheSecondChip();
  chip(1, true);
  EXPECT_EQ(statusOf("big")["error"], "Failed to allocate 6145 entries for policy big");
  EXPECT_EQ(statusOf("q")["state"], "programmed");
  // The failure concerns the second chip. On the first one the oversized policy goes on dropping.
  EXPECT_EQ(steering("Vlan10", other6, "Ethernet1"), dropped);
  EXPECT_EQ(policyAt("Vlan20", "Ethernet9"), "q");
  expectNothingOrphaned(*this);
}

TEST_F(PbrTest, ALineCardWithoutTheDropActionSaysSoAndForwards) {
  start();
  must(R"({"op":"pbrOptions","dropUnsupportedOn":["Arad1"]})");
  vlan(10, {"Ethernet1", "Ethernet9"});
  apply("Vlan10", "p");
  EXPECT_EQ(log().count("PBR_POLICY_DROP_ACTION_UNSUPPORTED"), 2u);
  EXPECT_EQ(steering("Vlan10", other4, "Ethernet1"), dropped);
  // The entry is there and matches but cannot drop, so the packet is left alone and does not count
  // as missed.
  EXPECT_EQ(steering("Vlan10", other4, "Ethernet9"), leftAlone);
}

TEST_F(PbrTest, APolicyDeletedWhileTheAgentIsDownIsGoneAfterTheRestart) {
  // Each policy plays both parts, so the MPLS entries of "p" are tested once as those to remove
  // and once as those to keep.
  for (const auto& [deleted, kept] : {std::pair("p", "q"), std::pair("q", "p")}) {
    SCOPED_TRACE(deleted);
    wipe();
    start();
    const U32 builtIn = entries(0);
    for (const char* port : {"Ethernet1", "Ethernet2", "Ethernet9"}) route(port);
    vlan(10, {"Ethernet3", "Ethernet10"});
    apply("Ethernet1", deleted);
    apply("Ethernet9", deleted);
    apply("Ethernet2", kept);
    apply("Vlan10", kept);

    killAgent();
    // The interfaces stay bound to a policy that no longer exists, and after the restart they must
    // behave as if they had none.
    must(policyRequest(deleted, "null"));
    restart();
    // Only a warm start takes over what the chips already hold, and without that the leftovers of
    // the deleted policy would not be put to the test.
    EXPECT_EQ(status()["start"], "warm");
    EXPECT_EQ(policyAt("Ethernet2"), kept);
    EXPECT_EQ(policyAt("Vlan10"), kept);
    EXPECT_EQ(policyAt("Vlan10", "Ethernet10"), kept);
    EXPECT_EQ(policyAt("Ethernet1"), "");
    EXPECT_EQ(policyAt("Ethernet9"), "");
    verify();

    // This time the agent is running, so the entries must go at once, before the second restart.
    must(policyRequest(kept, "null"));
    EXPECT_EQ(entries(0), builtIn);
    restart();
    expectNothingLeft();
  }
}

TEST_F(PbrTest, RowsOfADeletedPolicyDoNotReturnWithTheirBank) {
  start();
  route("Ethernet9");
  apply("Ethernet9", "p");
  killAgent();
  must(policyRequest("p", "null"));
  restart();
  // "q" needs a bank again after those of "p" were given up. An old row that came back with it
  // would show in the lookups, for instance a labelled packet going to FEC 131071 where "q"
  // misses.
  apply("Ethernet9", "q");
  EXPECT_EQ(policyAt("Ethernet9"), "q");
}

TEST_F(PbrTest, RandomChangesLeaveEveryInterfaceWithItsOwnPolicy) {
  start();
  const std::vector<std::string> ports{"Ethernet2", "Ethernet3", "Ethernet10", "Ethernet11"};
  std::vector<std::string> members{"Ethernet2"};
  lag(members);
  for (const char* link : {"Ethernet1", "Ethernet9", "Port-Channel1"}) route(link);
  for (const char* intf : {"Ethernet9.1", "Port-Channel1.1"}) subIntf(intf);
  vlan(10, {"Ethernet4", "Ethernet12"});
  const std::vector<std::string> intfs{"Ethernet1",     "Ethernet9",       "Ethernet9.1",
                                       "Port-Channel1", "Port-Channel1.1", "Vlan10"};
  // This is the model that the switch is compared with. An interface that was never bound reads as
  // the empty string, which is also what policyAt returns for no policy.
  std::map<std::string, std::string> applied;
  // The fixed seed gives the same sequence in every run, so a failing round can be repeated by its
  // number.
  std::mt19937 random(1);

  for (int round = 0; round < 150 && !HasFailure(); ++round) {
    SCOPED_TRACE(round);
    // Of twenty values, eleven change a binding, five the port-channel's members, two the rules,
    // one takes the second chip out and back, and one restarts the agent.
    const U32 kind = random() % 20;
    if (kind < 11) {
      const std::string& intf = intfs[random() % intfs.size()];
      applied[intf] = std::array{"", "p", "q"}[random() % 3];
      submit(applyRequest(intf, applied[intf]));
    } else if (kind < 16) {
      // One member is drawn first and each other port joins with an even chance, so the
      // port-channel is never empty and lists no port twice.
      members = {ports[random() % ports.size()]};
      for (const std::string& port : ports) {
        if (port != members.front() && random() % 2) members.push_back(port);
      }
      submit({{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", members}});
    } else if (kind < 18) {
      // One of the policy's three units goes and returns.
      acl("ipv4", "web", "[]");
      // The classes are emptied and filled again, and only the last request is submitted without
      // waiting, so that its work can still be under way when the next change comes.
      must(classRequest("any4", "[]"));
      acl("ipv4", "web", R"([{"action":"permit","dst":"10.0.0.0/8","proto":6,"dstPort":80}])");
      submit(classRequest("any4", R"([{"type":"ipv4","rules":[{"action":"permit"}]}])"));
    } else if (kind < 19) {
      chip(1, false);
      chip(1, true);
    } else {
      restart();
    }
    // The next change often overtakes this one.
    for (U32 steps = random() % 8; steps > 0; --steps) step();
    // About half of the rounds go on without settling, so that unfinished changes pile up before
    // the state is compared.
    if (random() % 2) continue;

    settle();
    for (const std::string& intf : intfs) {
      const bool onLag = intf.starts_with("Port-Channel");
      // Every current member of the port-channel must steer by the policy, whichever chip it is
      // on. The other interfaces are looked up once, without an ingress port.
      for (const std::string& port : onLag ? members : std::vector<std::string>{""}) {
        EXPECT_EQ(policyAt(intf, port), applied[intf]) << intf << " " << port;
      }
    }
  }
  for (const std::string& intf : intfs) apply(intf, "");
  expectNothingLeft();
}

}  // namespace

TEST_F(PbrTest, ARuleThatCannotBeProgrammedIsNamedWithItsCause) {
  start();
  must(R"({"op":"tcamProfile","name":"tc-counters"})");
  route("Ethernet1");
  // The cause reads the same whether the rule is inline in a class or comes from an ACL. Only the
  // text before it differs, naming the class in the one case and the ACL in the other.
  const auto cause = ": rule 1: an IP length, which the tc-counters profile cannot match";
  must(classRequest("len", R"([{"type":"ipv4","rules":[{"action":"permit","ipLen":[64,99]}]}])"));
  must(policyRequest("r", R"([{"class":"len","nexthop":"10.9.0.1"}])"));
  EXPECT_THAT(refusal(applyRequest("Ethernet1", "r")),
              HasSubstr(std::string("Error adding rule for class len on policy r") + cause));

  apply("Ethernet1", "p");
  EXPECT_THAT(refusal(aclRequest("ipv4", "web", R"([{"action":"permit","ipLen":100}])")),
              HasSubstr(std::string("Error adding rule for ACL web on policy p") + cause));
  // The refused edit has not touched the rules in force.
  EXPECT_EQ(policyAt("Ethernet1"), "p");
}
