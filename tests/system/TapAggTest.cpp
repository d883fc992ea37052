/*
 * Each test boots a simulated switch, configures tap aggregation through JSON requests, and checks
 * where packets go by looking them up on a port. Requests sent with must are expected to succeed
 * and those sent with refusal to fail, while submit leaves work in flight until settle, so a test
 * can act in between. The fixture's helpers build tool groups, traffic classes, policies and port
 * bindings, in that order of dependence, and the tests then disturb them with removed chips, held
 * or refusing allocators, restarts and rebinding. Besides packet lookups, the tests read policy
 * status, packet counters and the helper's own bookkeeping, so leftovers show even when steering
 * looks right.
 */
#include "acl/AradAclSm.h"
#include "common/AradAclCommonData.h"
#include "config/TapAgg.h"
#include "engines/PolicyMapData.h"
#include "entrymgr/EntryRequest.h"
#include "shadow/HwShadow.h"
#include "system/Leaks.h"
#include "system/SwitchTest.h"
#include "tapagg/AradTapAggAclData.h"
#include "tapagg/TapAggHelper.h"
#include "tapagg/TapAggServicePolicySm.h"
#include "vorn/Rilk.h"
#include "vorn/Status.h"
#include "vorn/Udf.h"

namespace {

using namespace Hardware::Vorn::AradAcl;
using enum Hardware::Vorn::AradTcam::Database;
using testing::ElementsAre;
using testing::HasSubstr;

// The default handed to Json::value, so a lookup result that lacks the key reads as -1. For a
// multicast id it means that no tap-aggregation rule steered the packet.
constexpr int miss = -1;
// The multicast id of a packet that did hit a rule, but one with no usable destination, such as a
// deny rule or a class whose tool group is absent. Keep it apart from miss, where the result has
// no id at all.
constexpr int nowhere = 0xFFFF;

constexpr auto webRules = R"([{"action":"permit","proto":6,"dstPort":80}])";
constexpr auto web = R"({"dst":"10.0.0.1","proto":6,"dstPort":80})";
// The same packet as web behind a label. It hits the same class in the MPLS database, so with tool
// group 100 it reads 101 where web reads 100.
constexpr auto labelledWeb = R"({"mplsLabel":16,"dst":"10.0.0.1","proto":6,"dstPort":80})";

std::string port(int n) { return "Ethernet" + std::to_string(n); }

// Fixture for the tests below. Its helpers that use must expect success, while those that only
// build a request leave it to the test to send it with must, submit or refusal.
class TapAggTest : public SwitchTest {
 protected:
  /// Under MPLS labels the multicast id is one higher.
  void toolGroup(const std::string& name, U32 multicastId) {
    // Sending the same name again redefines the group, which is how tests move a group from 100 to
    // 200. The two profiles show up in lookups as snoop 138 and 255, that is 136 + 2 and 136 +
    // 119.
    must({{"op", "toolGroup"},
          {"name", name},
          {"multicastId", multicastId},
          {"mplsMulticastId", multicastId + 1},
          {"snoopProfile", 2},
          {"mplsSnoopProfile", 119}});
  }

  /// An ACL, and a class that matches it, of the same name.
  void trafficClass(const std::string& type, const std::string& name, const Json& rules) {
    // The ACL goes first because the class refers to it by name.
    acl(type, name, rules);
    must({{"op", "tapAggClass"},
          {"name", name},
          {"match", Json::array({{{"type", type}, {"acl", name}}})}});
  }

  void policy(const std::string& name, const char* classes) {
    // The classes are JSON text, so the string "null" parses to a JSON null, which deletes the
    // policy. Class order matters, since an earlier class wins when two match.
    must({{"op", "tapAggPolicy"}, {"name", name}, {"classes", Json::parse(classes)}});
  }

  /// The policy "p", which steers the class "web" to the multicast group 100.
  void webPolicy() {
    toolGroup("tools", 100);
    trafficClass("ipv4", "web", webRules);
    policy("p", R"([{"class":"web","toolGroup":"tools"}])");
  }

  // A null policyName unbinds the interface. The interface may be a port or a port channel.
  static Json tapRequest(const std::string& intf, const Json& policyName) {
    return {{"op", "tapAggBind"}, {"intf", intf}, {"policy", policyName}};
  }
  void tap(const std::string& intf, const Json& policyName) { must(tapRequest(intf, policyName)); }
  // Truncation is a property of the port, not of the policy, yet it decides whether the port can
  // share a programmed copy with other ports.
  static Json truncation(const std::string& intf, bool on) {
    return {{"op", "tapPort"}, {"intf", intf}, {"truncate", on}};
  }

  // Gives a multicast id, nowhere for a hit without a destination, or miss. The packet goes
  // through a counted lookup, so each call on an unlabelled packet adds to the numbers that counts
  // returns.
  int steered(const std::string& intf, const Json& packet) {
    return lookup(intf, packet).value("multicastId", miss);
  }
  Json counts(const std::string& policyName) {
    return must({{"op", "tapAggCounters"}, {"policy", policyName}})["packets"];
  }
  // Returns the policy's row, or an empty Json when there is none. The row has "error" after a
  // failure, and "faps" only when the chips differ in state.
  Json statusOf(const std::string& policyName) {
    // The local copy keeps the rows alive for the whole loop.
    const Json all = status();
    for (const Json& row : all["tapAgg"]) {
      if (row["policy"] == policyName) return row;
    }
    return {};
  }

  TapAggHelper& helper() { return *aclSm().tapAggHelper(); }
  // Reads the tap-aggregation number that the port puts in its lookup key, from bits 48 to 52 of
  // the chip's variable for that port. The shift binds tighter than the mask, so a variable of 3
  // << 48 gives 3. Ports with the same number on one chip share one copy of the policy.
  U32 numberOf(const std::string& intf) {
    const auto place = sim().port(Wevin::IntfId::fromString(intf));
    return sim().chip(place.fapId).keyGenVar(place.fapPortId) >> 48 & 31;
  }
  // Checks the three places where a removed or failed policy could linger: the helper's data sets,
  // the outstanding entry requests and the allocated UDFs. It fits only when no policy at all is
  // meant to be programmed.
  void expectNothingHeld() {
    EXPECT_EQ(helper().aradTapAggDatas(), 0u);
    EXPECT_EQ(aacd().tapAggRequests().size(), 0u);
    EXPECT_EQ(aacd().udfStatus()->udfStatus().size(), 0u);
  }

  /// Takes all but two of the banks of the port's chip.
  void crowd(const std::string& intf) {
    // The loop makes 4 * 2048 + 1 = 8193 rules, one more than four times 2048. The ACL is bound as
    // an ordinary inbound IPv6 one, so unbinding it from the same port gives the room back.
    Json rules = Json::array();
    for (int i = 0; i < 4 * 2048 + 1; ++i) rules.push_back({{"action", "permit"}});
    acl("ipv6", "hog", rules);
    bind(intf, "ipv6", "in", "hog");
  }
};

TEST_F(TapAggTest, SteersEachKindOfPacketOnEveryFamily) {
  // One chip of each family. A chip has eight ports unless boot is told otherwise, so ports 1, 9
  // and 17 are the first port of each.
  boot({"arad", "jericho", "qumranAx"});
  // Both 0x1FFFE and the labelled 0x1FFFF need 17 bits, so an id cut down to 16 bits anywhere on
  // the way would fail the comparison.
  toolGroup("tools", 0x1FFFE);
  trafficClass("ipv4", "web", webRules);
  trafficClass("ipv6", "dns", R"([{"action":"permit","dst":"2001:db8::/32","dstPort":[50,60]}])");
  trafficClass("mac", "lldp", R"([{"action":"permit","etherType":"0x88cc"}])");
  policy("p", R"([{"class":"web","toolGroup":"tools","idTag":4094},
                  {"class":"dns","toolGroup":"tools","idTag":4094},
                  {"class":"lldp","toolGroup":"tools","idTag":4094}])");
  for (int first : {1, 9, 17}) tap(port(first), "p");

  // Pairs each packet with the database that must answer it. IPv4 and IPv6 have separate databases
  // for labelled packets, while MAC has one, which makes five in all.
  const struct {
    const char* packet;
    Sim::Database db;
    bool labelled;
  } cases[] = {
      {web, dbIpTapAgg, false},
      {labelledWeb, dbIpMplsTapAgg, true},
      {R"({"dst":"2001:db8::1","proto":17,"dstPort":53})", dbIp6TapAgg, false},
      {R"({"mplsLabel":16,"dst":"2001:db8::1","proto":17,"dstPort":53})", dbIp6MplsTapAgg, true},
      {R"({"etherType":"0x88cc"})", dbMacTapAgg, false}};
  for (int first : {1, 9, 17}) {
    for (const auto& [packet, db, labelled] : cases) {
      SCOPED_TRACE(port(first) + packet);
      EXPECT_TRUE(probe(port(first), packet).hit(db));
      const Json result = lookup(port(first), packet);
      EXPECT_EQ(result.value("multicastId", miss), labelled ? 0x1FFFF : 0x1FFFE);
      EXPECT_EQ(result.value("snoop", miss), labelled ? 255 : 138);
      EXPECT_EQ(result.value("snoopStrength", miss), 3);
      EXPECT_EQ(result.value("idTag", miss), 4094);
      // The neighbouring port is on the same chip but has no policy, so a hit here would mean that
      // entries are not tied to the port's number.
      EXPECT_EQ(steered(port(first + 1), packet), miss);
    }
    // Port 61 is just past the range 50 to 60, which catches a range expanded too far.
    EXPECT_EQ(steered(port(first), R"({"dst":"2001:db8::1","proto":17,"dstPort":61})"), miss);
  }
  // Each count is one unlabelled lookup on each of three chips. The labelled lookups add nothing
  // here, nor do the probes.
  EXPECT_EQ(counts("p"), Json::parse(R"({"web":[3],"dns":[3],"lldp":[3]})"));
  EXPECT_EQ(must({{"op", "tapAggShow"}, {"policy", "p"}, {"detail", true}})["text"],
            "\n\n=== Policy-map p type tapagg ===\n"
            "\n\n === Class-map web type tapagg ===\n  Match option:  ip\n  === ACL web ==="
            "\n\n === Class-map dns type tapagg ===\n  Match option:  ip\n  === ACL dns ==="
            "\n\n === Class-map lldp type tapagg ===\n  Match option:  ip\n  === ACL lldp ===");
  const std::string detail = command("ShowPlatformTcamDetail");
  for (const char* part : {"Interfaces: Et1\n", "Interfaces: Et9\n", "Interfaces: Et17\n"}) {
    EXPECT_THAT(detail, HasSubstr(part));
  }
  size_t copies = 0;
  // Counts the occurrences of the word. The step past each match keeps find from returning the
  // same position for ever, and npos ends the loop.
  for (size_t at = 0; (at = detail.find(" tapagg ", at)) != detail.npos; ++at) ++copies;
  // Three chips times five databases: every chip holds a copy in each.
  EXPECT_EQ(copies, 3u * 5);
  verify();

  // The policy goes while three ports are still bound to it, so the deletion itself has to clean
  // up behind them.
  policy("p", "null");
  EXPECT_EQ(steered(port(1), web), miss);
  expectNothingHeld();
}

TEST_F(TapAggTest, TheModeTakesTheControlPlaneTrapsOffItsChips) {
  boot({"jericho", "arad"});
  // Tells for the first port of each chip whether an OSPF packet hits the system database, where
  // the control-plane traps are.
  const auto trapping = [&] {
    const char* ospf = R"({"dst":"224.0.0.5","proto":89})";
    const auto claimed = [&](int n) { return probe(port(n), ospf).hit(dbIpSystem) != nullptr; };
    return std::pair(claimed(1), claimed(9));
  };
  // In mixed mode only the chips named lose their traps. The names end in the chip's index, so
  // Arad1 is the second chip and Jericho0, left out, keeps its own.
  must(R"({"op":"tapAggMode","mode":"mixed","faps":["Arad1"]})");
  EXPECT_EQ(trapping(), std::pair(true, false));
  must(R"({"op":"tapAggMode","mode":"exclusive"})");
  // The exclusive mode is read after a restart, whereas turning the mode off brings the traps back
  // without one.
  restart();
  EXPECT_EQ(trapping(), std::pair(false, false));
  must(R"({"op":"tapAggMode","mode":"off"})");
  EXPECT_EQ(trapping(), std::pair(true, true));
}

TEST_F(TapAggTest, SuccessWaitsForTheLastGrant) {
  boot({"jericho", "arad"});
  webPolicy();
  // The first port has the policy built, and the second gets a set of the committed policy.
  for (const std::string& intf : {port(1), port(9)}) {
    submit(tapRequest(intf, "p"));
    const U64 postedBefore = helper().resultsPosted();
    // Holding the allocator's task keeps the grants from arriving, so settle comes to rest with
    // the requests open. The policy must read pending then, not programmed.
    sim().allocator().task().heldIs(true);
    settle();
    EXPECT_EQ(statusOf("p")["state"], "pending");
    sim().allocator().task().heldIs(false);
    settle();
    EXPECT_EQ(statusOf("p")["state"], "programmed");
    // The labelled packet needs the MPLS copy too, so 101 shows that the grants for both databases
    // were in before success was reported.
    EXPECT_EQ(steered(intf, labelledWeb), 101);
    if (intf == port(9)) {
      // One result, though the set was waiting on more than one database. Reporting once per grant
      // would raise the count further.
      EXPECT_EQ(helper().resultsPosted(), postedBefore + 1);
    }
  }

  // With the banks there already, each member is granted while it asks.
  const U64 postedBefore = helper().resultsPosted();
  tap(port(2), "p");
  must(truncation(port(2), true));
  // Binding and truncating together post exactly three results. The sum catches an answer that is
  // lost as well as one posted twice when grants come back at once.
  EXPECT_EQ(helper().resultsPosted(), postedBefore + 2 + 1);
}

TEST_F(TapAggTest, AToolGroupChangesOnlyTheActionsOfItsRules) {
  boot();
  // With deny unsupported, the deny rule in class "first" is skipped and gets no entry, but it
  // still has a place in the counters.
  must({{"op", "tapAggDenyAction"}, {"fap", "Jericho0"}, {"supported", false}});
  toolGroup("a", 100);
  toolGroup("b", 200);
  // The rules of "a" end in a skipped rule and in one that is empty under MPLS.
  trafficClass("ipv4", "first", R"([{"action":"permit","proto":6,"dstPort":{"eq":[80,8080]}},
                                    {"action":"deny","proto":1}])");
  trafficClass("ipv4", "other", R"([{"action":"permit","proto":17}])");
  trafficClass(
      "ipv4", "last",
      R"([{"action":"permit","proto":253,"payload":[{"offset":0,"pattern":"0xcafe0001"}]}])");
  policy("p", R"([{"class":"first","toolGroup":"a"},{"class":"other","toolGroup":"b"},
                  {"class":"last","toolGroup":"a"}])");
  tap(port(1), "p");

  // Looks up six packets in a fixed order: the two ports of the first rule, the first of them
  // labelled, "other" without and with a label, and the payload rule of "last". The expected lists
  // below follow this order.
  const auto steering = [&] {
    std::vector<int> ids;
    for (const char* packet :
         {web, R"({"dst":"10.0.0.1","proto":6,"dstPort":8080})", labelledWeb,
          R"({"dst":"10.0.0.1","proto":17})", R"({"mplsLabel":16,"dst":"10.0.0.1","proto":17})",
          R"({"dst":"10.0.0.1","proto":253,"payload":"cafe0001"})"}) {
      ids.push_back(steered(port(1), packet));
    }
    return ids;
  };
  EXPECT_THAT(steering(), ElementsAre(100, 100, 101, 200, 201, 100));
  // If this id is the same at the end, no new entries were requested, so every change in between
  // rewrote actions in place.
  const U32 lastRequest = aclSm().entryRequest()->lastRequestId();

  toolGroup("a", 300);
  EXPECT_THAT(steering(), ElementsAre(300, 300, 301, 200, 201, 300));
  // Taking the ids away leaves the rules in place: their packets still hit and read nowhere, not
  // miss. Class "other" uses group "b" and is untouched.
  must({{"op", "toolGroup"}, {"name", "a"}, {"multicastId", nullptr}});
  EXPECT_THAT(steering(), ElementsAre(nowhere, nowhere, nowhere, 200, 201, nowhere));
  // Here "first" changes groups, "other" loses its group and "last" stays with "a", which has no
  // ids at this moment. Giving "a" the id 400 afterwards must reach "last" alone.
  policy("p", R"([{"class":"first","toolGroup":"b","idTag":7},{"class":"other"},
                  {"class":"last","toolGroup":"a"}])");
  toolGroup("a", 400);
  EXPECT_THAT(steering(), ElementsAre(200, 200, 201, nowhere, nowhere, 400));

  // The steering list ran four times. Its two unlabelled packets for "first" make 8, and the
  // skipped deny rule stays at 0. Counts that survive all the changes also show that the entries
  // were never replaced.
  EXPECT_EQ(counts("p"), Json::parse(R"({"first":[8,0],"other":[4],"last":[4]})"));
  EXPECT_EQ(lookup(port(1), web).value("idTag", miss), 7);
  EXPECT_EQ(aclSm().entryRequest()->lastRequestId(), lastRequest);
  verify();
}

TEST_F(TapAggTest, AGroupIdThatChangesItsToolGroupLeavesTheOldOneBehind) {
  boot();
  toolGroup("a", 100);
  trafficClass("ipv4", "web", webRules);
  trafficClass("ipv4", "udp", R"([{"action":"permit","proto":17}])");
  // Class "udp" names a group that does not exist yet. The policy is accepted all the same, and
  // the packet reads nowhere until a tool group "b" appears.
  policy("p", R"([{"class":"web","toolGroup":"a"},{"class":"udp","toolGroup":"b"}])");
  tap(port(1), "p");
  const char* udp = R"({"dst":"10.0.0.1","proto":17})";
  const auto steering = [&] { return std::pair(steered(port(1), web), steered(port(1), udp)); };
  EXPECT_EQ(steering(), std::pair(100, nowhere));

  namespace Rilk = Hardware::Vorn::Rilk;
  const auto status = entity<Rilk::MirroringStatus>("hardware/vorn/rilk");
  // Writes a group straight into the mirroring status, under an id the test picks. The port
  // binding is set before the group is published, so a reader never sees the group without its
  // destination.
  const auto groupIs = [&](Rilk::GroupId groupId, const char* name, Rilk::RilkGroupType type) {
    const auto group = Mox::make<Rilk::Destination>(groupId, name, type);
    const auto systemPort =
        aacd().hwVornStatus()->systemPhyPortId(Wevin::IntfId::fromString(port(1)));
    group->portBindingIs(systemPort, {.destination = {300}, .mplsMcastId = 301});
    run([&] { status->destinationIs(groupId, group); });
    settle();
  };
  // A mirroring group of that name is no tool group.
  groupIs(1, "b", Rilk::RilkGroupType::mirror);
  EXPECT_EQ(steering(), std::pair(100, nowhere));
  // Id 0 belonged to "a", so giving it to "b" must do two things at once: class "web" loses its
  // destination and class "udp" gets 300.
  groupIs(0, "b", Rilk::RilkGroupType::tool);
  EXPECT_EQ(steering(), std::pair(nowhere, 300));
  // The name and id stay, but the group is no longer a tool group, so "udp" loses its destination
  // as well. Nothing brings "a" back.
  groupIs(0, "b", Rilk::RilkGroupType::mirror);
  EXPECT_EQ(steering(), std::pair(nowhere, nowhere));
  verify();
}

TEST_F(TapAggTest, ADenyRuleDependsOnTheLinecard) {
  boot({"arad", "jericho"});
  must({{"op", "tapAggDenyAction"}, {"fap", "Arad0"}, {"supported", false}});
  toolGroup("tools", 100);
  trafficClass("mac", "c", R"([{"action":"deny","etherType":"0x88cc"},{"action":"permit"}])");
  policy("p", R"([{"class":"c","toolGroup":"tools"}])");
  const char* lldp = R"({"etherType":"0x88cc"})";

  // The chip that supports deny comes first, to show that no warning is logged on its account.
  tap(port(9), "p");
  EXPECT_EQ(steered(port(9), lldp), nowhere);
  // A denied packet has the bare 136, without the 2 that the group's snoop profile adds for a
  // permitted one.
  EXPECT_EQ(lookup(port(9), lldp)["snoop"], 136);
  EXPECT_EQ(log().count("TAPAGG_POLICY_DENY_RULE_UNSUPPORTED"), 0u);

  tap(port(1), "p");
  // On the first chip the deny rule is left out, so the packet falls through to the permit rule
  // and is steered. That rule sits at offset 0, so the skipped one leaves no gap.
  EXPECT_EQ(steered(port(1), lldp), 100);
  EXPECT_EQ(probe(port(1), lldp).hit(dbMacTapAgg)->offset, 0u);
  EXPECT_EQ(log().count("TAPAGG_POLICY_DENY_RULE_UNSUPPORTED"), 1u);
}

TEST_F(TapAggTest, ATruncatingMemberGetsACopyOfItsOwn) {
  boot();
  webPolicy();
  // Gives Ethernet2 a binding of its own in the group. It takes effect only when Ethernet2 does
  // not share a copy with Ethernet1, which makes 500 a sign of a separate copy.
  must(R"({"op":"toolGroup","name":"tools","multicastId":100,
           "ports":[{"intf":"Ethernet2","multicastId":500}]})");
  must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet1","Ethernet2"]})");
  tap("Port-Channel1", "p");
  // Both members share one copy, and that follows Ethernet1, so Ethernet2 reads the group's 100.
  EXPECT_EQ(steered(port(2), web), 100);

  must(truncation(port(2), true));
  EXPECT_EQ(steered(port(1), web), 100);
  EXPECT_EQ(steered(port(2), web), 500);
  EXPECT_NE(numberOf(port(1)), numberOf(port(2)));

  // Without truncation the member goes back to the shared copy, and its own must be released: one
  // data set is left.
  must(truncation(port(2), false));
  EXPECT_EQ(numberOf(port(1)), numberOf(port(2)));
  EXPECT_EQ(helper().aradTapAggDatas(), 1u);

  must(truncation(port(2), true));
  // The member leaves the channel while it has a copy of its own, so that copy has to go with it.
  // The unbinding that follows then finds only the shared one.
  must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet1"]})");
  EXPECT_EQ(steered(port(2), web), miss);
  tap("Port-Channel1", nullptr);
  expectNothingHeld();
}

TEST_F(TapAggTest, ATruncationWaitsForTheEngineToBindThePort) {
  boot();
  webPolicy();
  tap(port(1), "p");
  // The engine has yet to bind the port when its truncation changes.
  submit(tapRequest(port(2), "p"));
  submit(truncation(port(2), true));
  settle();
  EXPECT_EQ(statusOf("p")["state"], "programmed");
  EXPECT_EQ(steered(port(2), web), 100);
  EXPECT_NE(numberOf(port(1)), numberOf(port(2)));
  // A port that goes before the engine has bound it is never unbound either.
  submit(tapRequest(port(3), "p"));
  submit(truncation(port(3), true));
  submit(tapRequest(port(3), nullptr));
  settle();
  EXPECT_EQ(steered(port(3), web), miss);
  verify();
}

TEST_F(TapAggTest, APortThatCannotBeBoundWaitsForItsChip) {
  boot({"jericho", "arad"});
  webPolicy();
  tap(port(1), "p");
  // The second chip is gone before port 9 is bound. The binding is still accepted, because the
  // port is only waiting.
  must(R"({"op":"chip","index":1,"present":false})");
  tap(port(9), "p");
  // The engine binds only ports that it can see, so these come as if it had seen them too late.
  const auto policyData = aclSm().tapAggSm()->commonData("p");
  const auto ipv4 = PolicyMap::matchIpAccessGroup;
  const auto unmapped = Wevin::IntfId::fromString("Ethernet99");
  const auto away = Wevin::IntfId::fromString(port(9));
  for (Wevin::IntfId intf : {unmapped, away}) {
    // An empty string means no error. Neither interface can be placed, one having no port on these
    // chips and the other an absent chip, so both are kept aside as invalid.
    EXPECT_EQ(helper().addIntfToPolicy(policyData, intf, {}, ipv4), "");
  }
  EXPECT_EQ(helper().invalidIntfs(), 2u);
  const U64 posted = helper().resultsPosted();
  EXPECT_EQ(helper().removeIntfFromPolicy(policyData, unmapped, {}, ipv4), "");
  // Removing an interface that was never programmed still posts a result, so whoever asked is not
  // left waiting.
  EXPECT_EQ(helper().resultsPosted(), posted + 1);
  EXPECT_EQ(helper().invalidIntfs(), 1u);

  must(R"({"op":"chip","index":1,"present":true})");
  // The returning chip empties the waiting list, and port 9 is programmed with no new request.
  EXPECT_EQ(helper().invalidIntfs(), 0u);
  EXPECT_EQ(steered(port(9), web), 100);
  EXPECT_EQ(steered(port(1), web), 100);
  verify();
}

TEST_F(TapAggTest, AChipHas29NumbersAndGetsEachBackOnce) {
  boot({"jericho"}, 32);
  webPolicy();
  // Binding, unbinding and binding again, then changing the ACL, makes the number go back and
  // forth before the count begins. A number lost or returned twice would spoil the 29 distinct
  // ones below.
  tap(port(1), "p");
  tap(port(1), nullptr);
  tap(port(1), "p");
  acl("ipv4", "web", R"([{"action":"permit","proto":6}])");

  std::set<U32> numbers{numberOf(port(1))};
  for (int n = 2; n <= 30; ++n) {
    // Each port gets a policy named after itself, so no two share a number. Port 1 and ports 2 to
    // 29 take all 29, and the policy for port 30 is made but not bound.
    policy(port(n), R"([{"class":"web","toolGroup":"tools"}])");
    if (n == 30) break;
    tap(port(n), port(n));
    numbers.insert(numberOf(port(n)));
  }
  EXPECT_EQ(numbers.size(), 29u);
  const std::string noneLeft =
      "Error programming all rules. Jericho0 has no IPv4 tap-aggregation number left.";
  Json before = status();
  EXPECT_THAT(refusal(tapRequest(port(30), port(30))), HasSubstr(noneLeft));
  EXPECT_EQ(steered(port(30), web), miss);
  // A refused binding must leave no trace, so the whole status is compared, not just the policy's
  // row.
  EXPECT_EQ(status(), before);

  // Port 31 joins "p" and shares its number, so it fits on a full chip. Truncation would need a
  // copy of its own, hence a number, and is refused with the port still steering.
  tap(port(31), "p");
  before = status();
  EXPECT_THAT(refusal(truncation(port(31), true)), HasSubstr(noneLeft));
  EXPECT_EQ(steered(port(31), web), 100);
  EXPECT_EQ(statusOf("p")["state"], "programmed");
  EXPECT_EQ(status(), before);

  // A truncating port that found no number does without; the policy's copy serves the others, and
  // takes one more.
  submit(truncation(port(31), true));
  settle();
  EXPECT_THAT(statusOf("p").value("error", ""), HasSubstr(noneLeft));
  tap(port(32), "p");
  EXPECT_EQ(steered(port(32), web), 100);
  EXPECT_EQ(steered(port(31), web), miss);
  must(truncation(port(31), false));
  EXPECT_EQ(steered(port(31), web), 100);
  EXPECT_EQ(statusOf("p")["state"], "programmed");

  // Port 2 was alone in its policy, so unbinding it frees a number, and the binding refused
  // earlier now goes through.
  tap(port(2), nullptr);
  tap(port(30), port(30));
  EXPECT_EQ(steered(port(30), web), 100);
}

// A chip without a number for the policy reads failed, and the chip that steers by it does not.
TEST_F(TapAggTest, AChipWithoutANumberReadsFailedAndTheOtherSteers) {
  // With 31 ports to a chip, port 32 is the first one of the second chip.
  boot({"jericho", "jericho"}, 31);
  webPolicy();
  tap(port(1), "p");
  for (int n = 2; n <= 30; ++n) {
    policy(port(n), R"([{"class":"web","toolGroup":"tools"}])");
    if (n < 30) tap(port(n), port(n));
  }
  submit(tapRequest(port(30), port(30)));
  // The same policy goes to a second chip where all numbers are free. Both requests are submitted
  // together, so the one failure must not take the other chip down.
  submit(tapRequest(port(32), port(30)));
  settle();
  const Json row = statusOf(port(30));
  EXPECT_THAT(row.value("error", ""), HasSubstr("Jericho0 has no IPv4 tap-aggregation number"));
  EXPECT_EQ(row.value("faps", Json()),
            Json::parse(R"({"Jericho0":"failed","Jericho1":"programmed"})"));
  EXPECT_EQ(steered(port(30), web), miss);
  EXPECT_EQ(steered(port(32), web), 100);

  // With a number free again, the retry places it, and the reading goes.
  tap(port(2), nullptr);
  must(R"({"op":"tapAggRetry"})");
  EXPECT_EQ(statusOf(port(30))["state"], "programmed");
  // The per-chip states are listed only while they differ, so they vanish once both chips are
  // programmed.
  EXPECT_FALSE(statusOf(port(30)).contains("faps"));
  EXPECT_EQ(steered(port(30), web), 100);
}

TEST_F(TapAggTest, RefusedBanksOnOneChipFailThePolicyUntilARetry) {
  // Runs with the crowded chip first and then second, so the result cannot depend on which chip is
  // asked first.
  for (const auto& [full, roomy] : {std::pair(1, 9), std::pair(9, 1)}) {
    wipe();
    boot({"jericho", "jericho"});
    webPolicy();
    // The hog sits on the last port of the crowded chip, port 8 or 16, away from the ports under
    // test.
    crowd(port(full + 7));
    submit(tapRequest(port(full), "p"));
    submit(tapRequest(port(roomy), "p"));
    settle();
    const std::string failure = "Failed to allocate 1 entries for policy p";
    EXPECT_EQ(statusOf("p").value("error", ""), failure);
    EXPECT_EQ(helper().asyncOperationResult().error, failure);
    // The policy as a whole reads failed, yet the chip with room has its copy and steers by it.
    EXPECT_EQ(steered(port(roomy), labelledWeb), 101);

    // A later port on that chip is answered too.
    EXPECT_THAT(refusal(tapRequest(port(full + 1), "p")), HasSubstr(failure));
    // The banks are still taken, so a retry must report the same failure, not hang or claim
    // success.
    EXPECT_THAT(refusal(R"({"op":"tapAggRetry"})"), HasSubstr(failure));
    expectNothingOrphaned(*this);

    // Once the banks are free, the retry alone places the copy. The port is not bound again.
    unbind(port(full + 7), "ipv6", "in");
    must(R"({"op":"tapAggRetry"})");
    EXPECT_EQ(steered(port(full), web), 100);
    EXPECT_EQ(steered(port(full), labelledWeb), 101);
  }
}

TEST_F(TapAggTest, ALaterPortOfARefusedCopyIsAnswered) {
  boot();
  toolGroup("tools", 100);
  trafficClass("mac", "lldp", R"([{"action":"permit","etherType":"0x88cc"}])");
  policy("p", R"([{"class":"lldp","toolGroup":"tools"}])");
  const char* lldp = R"({"etherType":"0x88cc"})";
  sim().allocator().refusingIs(true);
  const std::string failure = "Failed to allocate 1 entries for policy p";
  submit(tapRequest(port(1), "p"));
  settle();
  EXPECT_EQ(statusOf("p").value("error", ""), failure);
  const U64 posted = helper().resultsPosted();
  // Straight to the engine: the host would first have the failed policy built again.
  entity<TapAgg::PmapConfig>("tapagg/pmapconfig")
      ->pmapType()
      ->intfPolicyIs(Wevin::IntfId::fromString(port(2)), "p");
  settle();
  // The copy for port 1 has already failed, so no grant will ever arrive for port 2 to wait on.
  // Its answer has to come at once, and exactly once.
  EXPECT_EQ(helper().resultsPosted(), posted + 1);
  EXPECT_EQ(helper().asyncOperationResult().error, failure);
  expectNothingOrphaned(*this);

  // Nor is the engine left waiting for it.
  sim().allocator().refusingIs(false);
  // A different policy on a new port gets through only if the engine has finished with the refused
  // one.
  policy("q", R"([{"class":"lldp","toolGroup":"tools"}])");
  tap(port(3), "q");
  EXPECT_EQ(steered(port(3), lldp), 100);
  must(R"({"op":"tapAggRetry"})");
  for (int n : {1, 2}) EXPECT_EQ(steered(port(n), lldp), 100) << n;
  verify();
}

// A copy on one chip is refused first and fails the policy; the copy on the other chip waits for
// the PBR engine to finish there before it asks for banks, and is refused after the engine has
// been told. Its chip reads failed from then on too, as it steers nothing.
TEST_F(TapAggTest, ACopyRefusedAfterThePolicyFailedReadsFailedOnItsChip) {
  boot({"jericho", "jericho"});
  webPolicy();
  // Port 6 is on the first chip and port 14 on the second, so one channel needs a copy on each.
  const std::vector<std::string> members = {port(6), port(14)};
  must({{"op", "portChannel"}, {"intf", "Port-Channel2"}, {"members", members}});
  must(R"({"op":"routedPort","intf":"Ethernet3","routed":true})");
  must(R"({"op":"nexthop","address":"192.0.2.1","fec":100})");
  must(R"({"op":"pbrClass","name":"web","match":[{"type":"ipv4","acl":"web"}]})");
  must(R"({"op":"pbrPolicy","name":"edge","classes":[{"class":"web","nexthop":"192.0.2.1"}]})");
  // The PBR engine has work on the first chip until the tunnel agent answers.
  sim().tunnelAgent().task().heldIs(true);
  submit(R"({"op":"pbrBind","intf":"Ethernet3","policy":"edge"})");
  settle();
  // Refusal is switched on before the binding and off only after the tunnel agent has been
  // released and all has settled. Both copies therefore ask while the allocator refuses, one early
  // and one late.
  sim().allocator().refusingIs(true);
  // Straight to the engine: the host would put the old binding back.
  entity<TapAgg::PmapConfig>("tapagg/pmapconfig")
      ->pmapType()
      ->intfPolicyIs(Wevin::IntfId::fromString("Port-Channel2"), "p");
  settle();
  sim().tunnelAgent().task().heldIs(false);
  settle();
  sim().allocator().refusingIs(false);

  const Json row = statusOf("p");
  EXPECT_EQ(row.value("error", ""), "Failed to allocate 1 entries for policy p");
  // Failed on every chip, so no chip is named.
  EXPECT_FALSE(row.contains("faps")) << row;
  // Looks the packet up on the channel but names the member it came in by, since each member is on
  // its own chip.
  const auto steeredIn = [&](const std::string& member) {
    return must({{"op", "lookup"},
                 {"in", "Port-Channel2"},
                 {"inPort", member},
                 {"packets", Json::array({Json::parse(web)})}})["results"][0]
        .value("multicastId", miss);
  };
  for (const std::string& member : members) EXPECT_EQ(steeredIn(member), miss) << member;

  must(R"({"op":"tapAggRetry"})");
  EXPECT_EQ(statusOf("p")["state"], "programmed");
  for (const std::string& member : members) EXPECT_EQ(steeredIn(member), 100) << member;
  verify();
}

TEST_F(TapAggTest, PayloadRulesMatchUntilTheUdfsRunOut) {
  // Each list of masks is the most that its type can hold: six words for IPv4, two of them matched
  // in full, and two words for MAC.
  const struct {
    const char* type;
    std::vector<U32> masks;
    const char* packet;
  } cases[] = {
      {"ipv4", {~0u, ~0u, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, R"({"dst":"10.0.0.1","proto":253})"},
      {"mac", {0xFFFF, 0xFFFF}, R"({"etherType":"0x9000"})"}};
  for (const auto& [type, masks, packet] : cases) {
    SCOPED_TRACE(type);
    wipe();
    boot();
    toolGroup("tools", 100);
    Json rules = Json::array();
    // The offset is taken from the number of rules so far, so rule 0 looks at word 0, rule 1 at
    // word 1, and so on. Every rule therefore needs a payload word that no other rule uses.
    const auto addRule = [&](U32 mask) {
      const Json word = {{"offset", rules.size()}, {"pattern", 0x1234}, {"mask", mask}};
      rules.push_back({{"action", "permit"}, {"payload", Json::array({word})}});
    };
    for (U32 mask : masks) addRule(mask);
    trafficClass(type, "c", rules);
    policy("p", R"([{"class":"c","toolGroup":"tools"}])");
    tap(port(1), "p");

    // A payload word is eight hex digits, so offset 2 gives sixteen zeros and then 00001234. Only
    // the rule for that word matches.
    const auto withWordAt = [&, packet = packet](size_t offset) {
      Json json = Json::parse(packet);
      json["payload"] = std::string(8 * offset, '0') + "00001234";
      return json;
    };
    // The last round goes one word past the rules and must miss, which shows that no rule matches
    // at the wrong offset.
    for (size_t offset = 0; offset <= masks.size(); ++offset) {
      EXPECT_EQ(steered(port(1), withWordAt(offset)), offset < masks.size() ? 100 : miss) << offset;
    }

    tap(port(1), nullptr);
    // One rule more than fits. The policy then fails as a whole: even word 0, which matched
    // before, misses, and the UDFs already taken are given back.
    addRule(0xFFFF);
    acl(type, "c", rules);
    submit(tapRequest(port(1), "p"));
    settle();
    EXPECT_EQ(statusOf("p").value("error", ""),
              "Insufficient resources to program payload match in access-list c");
    EXPECT_EQ(steered(port(1), withWordAt(0)), miss);
    expectNothingHeld();
  }
}

TEST_F(TapAggTest, ASetThatGetsNoUdfLeavesNothingBehind) {
  boot({"jericho", "jericho"});
  toolGroup("tools", 100);
  // The first chip skips the rule, so only a set on the second needs its three UDFs.
  must({{"op", "tapAggDenyAction"}, {"fap", "Jericho0"}, {"supported", false}});
  trafficClass("mac", "c", R"([{"action":"permit","etherType":"0x9000"},
      {"action":"deny","payload":[{"offset":0,"pattern":1},{"offset":1,"pattern":1}]}])");
  policy("p", R"([{"class":"c","toolGroup":"tools"}])");
  tap(port(1), "p");

  // Two ports are submitted together, so the second has to cope with a set that failed for the
  // first.
  submit(tapRequest(port(9), "p"));
  submit(tapRequest(port(10), "p"));
  settle();
  EXPECT_EQ(statusOf("p").value("error", ""),
            "Insufficient resources to program payload match in access-list.");
  // The first chip keeps steering by the copy it had, although the policy now carries an error.
  EXPECT_EQ(steered(port(1), R"({"etherType":"0x9000"})"), 100);
  EXPECT_EQ(steered(port(10), R"({"etherType":"0x9000"})"), miss);
  EXPECT_EQ(aacd().udfStatus()->udfStatus().size(), 0u);
}

TEST_F(TapAggTest, AChipThatReturnsIsProgrammedAgain) {
  boot({"jericho", "arad"});
  webPolicy();
  tap(port(1), "p");
  tap(port(9), "p");
  must(R"({"op":"chip","index":1,"present":false})");
  // Truncation and the tool group both change while the chip is away. When it returns it must be
  // programmed from the current configuration, so port 9 reads 200, not the old 100.
  must(truncation(port(9), true));
  toolGroup("tools", 200);
  must(R"({"op":"chip","index":1,"present":true})");
  EXPECT_EQ(steered(port(9), web), 200);
  EXPECT_EQ(steered(port(1), web), 200);
  verify();
}

TEST_F(TapAggTest, ARestartForgetsWhatWasRemovedWhileTheAgentWasDown) {
  boot({"jericho", "arad"});
  webPolicy();
  trafficClass("ipv4", "udp", R"([{"action":"permit","proto":17}])");
  policy("gone", R"([{"class":"udp","toolGroup":"tools"}])");
  const char* udp = R"({"dst":"10.0.0.1","proto":17})";
  tap(port(3), "gone");
  tap(port(9), "gone");
  tap(port(1), "p");
  tap(port(2), "p");
  EXPECT_EQ(aacd().hwShadow()->numAcls(), 0u);
  // An ordinary ACL binding beside the policies. The cleanup after the restart must leave it
  // working, with web still permitted and UDP still denied.
  bind(port(4), "ipv4", "in", "web");

  killAgent();
  // Both changes happen with the agent down, so it sees no removal and can only find out by
  // comparing the hardware with the configuration.
  tap(port(2), nullptr);
  policy("gone", "null");
  restart();

  EXPECT_EQ(status()["start"], "warm");
  EXPECT_EQ(steered(port(1), web), 100);
  EXPECT_TRUE(permits(port(4), web));
  EXPECT_FALSE(permits(port(4), udp));
  verify();
  // The second chip was left without any bank, and its old number is now given out again.
  tap(port(10), "p");
  for (const char* packet : {web, udp}) {
    // Port 9 is the telling one: if it kept its old number, it would now steer by the copy made
    // for port 10.
    for (int n : {2, 3, 9}) EXPECT_EQ(steered(port(n), packet), miss) << n << packet;
  }
  for (int n : {1, 10}) EXPECT_EQ(steered(port(n), udp), miss) << n;
}

TEST_F(TapAggTest, ASetFollowsItsFirstPort) {
  // While Ethernet1 is in a set, it is the set's first port, and it has a binding of its own.
  const char* ownBinding = R"({"op":"toolGroup","name":"g","multicastId":100,"mplsMulticastId":101,
      "snoopProfile":2,"ports":[{"intf":"Ethernet1","multicastId":200,"mplsMulticastId":201,
      "snoopProfile":7}]})";
  // Binds the first port before the second. The "joins last" case does it the other way round, to
  // show that the lowest port leads the set, not the earliest.
  const auto both = [&] {
    tap(port(1), "p");
    tap(port(2), "p");
  };
  // The history, and the multicast id that Ethernet2 gets after it.
  const struct {
    const char* name;
    std::function<void()> history;
    int mcastId;
  } cases[] = {
      {"leaves", [&] { both(), tap(port(1), nullptr); }, 100},
      {"moves to another policy", [&] { both(), tap(port(1), "q"); }, 100},
      {"starts truncating", [&] { both(), must(truncation(port(1), true)); }, 100},
      {"joins last",
       [&] {
         tap(port(2), "p");
         tap(port(1), "p");
       },
       200},
      {"stops truncating",
       [&] {
         must(truncation(port(1), true));
         both();
         must(truncation(port(1), false));
       },
       200},
  };
  for (const char* family : families) {
    for (const auto& [name, history, mcastId] : cases) {
      SCOPED_TRACE(std::string(family) + ", the first port " + name);
      wipe();
      boot({family});
      must(ownBinding);
      trafficClass("ipv4", "c", R"([{"action":"permit","proto":6}])");
      policy("p", R"([{"class":"c","toolGroup":"g"}])");
      policy("q", R"([{"class":"c","toolGroup":"g"}])");
      history();

      EXPECT_EQ(steered(port(2), web), mcastId);
      EXPECT_EQ(steered(port(2), labelledWeb), mcastId + 1);
      // The snoop value has to follow the same leader as the id: 136 + 2 = 138 from the group, 136
      // + 7 = 143 from Ethernet1's binding.
      EXPECT_EQ(lookup(port(2), web).value("snoop", miss), mcastId == 100 ? 138 : 143);
      verify();
      // A fresh start from the same configuration gives the same answers, if not the same entries.
      const auto answers = [&] {
        std::vector<Json> all;
        for (int n : {1, 2}) {
          for (const char* packet : {web, labelledWeb}) {
            all.push_back(lookup(port(n), packet));
            all.back().erase("hits");
          }
        }
        return all;
      };
      const std::vector<Json> before = answers();
      restart();
      EXPECT_EQ(answers(), before);
    }
  }
}

TEST_F(TapAggTest, APolicyWhoseLastPortLeftIsBuiltAnewForTheNext) {
  boot();
  webPolicy();
  trafficClass("ipv4", "udp", R"([{"action":"permit","proto":17}])");
  policy("p", R"([{"class":"web","toolGroup":"tools"},{"class":"udp","toolGroup":"tools"}])");
  tap(port(1), "p");
  tap(port(1), nullptr);
  // The last port took the policy out of the directory, so the engine's delete that followed was
  // refused, and the helper forgot all the same that the policy had been committed.
  EXPECT_EQ(helper().aclPolicyDir()->aclPolicys(), 0u);
  EXPECT_EQ(helper().programmedPolicys(), 0u);
  const auto policyData = aclSm().tapAggSm()->commonData("p");
  // Called directly, the delete shows the refusal as its return text, since the directory no
  // longer has the policy.
  EXPECT_EQ(helper().deletePolicy(policyData, PolicyMap::matchIpAccessGroup),
            "Failed to delete policy p");

  tap(port(2), "p");
  EXPECT_EQ(helper().aradTapAggDatas(), 1u);
  for (const auto& [key, dataSet] : helper().aradTapAggData()) {
    // Two classes of one rule each make two rules. A rebuild on top of what was left from the
    // first port would give more.
    for (const auto& [db, data] : dataSet->data()) EXPECT_EQ(data->nofRules(), 2u) << db;
  }
  EXPECT_EQ(steered(port(2), web), 100);
  EXPECT_EQ(steered(port(2), R"({"dst":"10.0.0.1","proto":17})"), 100);
  verify();
}

TEST_F(TapAggTest, AnIpv6PayloadRuleIsLeftOut) {
  const char* withPayload = R"({"dst":"2001:db8::1","proto":17,"payload":"00001234"})";
  // Differs from the other packet only in its payload. Were the rule installed without its payload
  // part, both packets would read 100, and were it matched properly, just the first would.
  const char* withAnother = R"({"dst":"2001:db8::1","proto":17,"payload":"00005678"})";
  for (const char* family : families) {
    SCOPED_TRACE(family);
    wipe();
    boot({family});
    toolGroup("a", 100);
    toolGroup("b", 200);
    trafficClass("ipv6", "payload",
                 R"([{"action":"permit","proto":17,"payload":[{"offset":0,"pattern":"0x1234"}]}])");
    trafficClass("ipv6", "udp", R"([{"action":"permit","proto":17}])");
    policy("p", R"([{"class":"payload","toolGroup":"a"},{"class":"udp","toolGroup":"b"}])");
    tap(port(1), "p");
    for (const char* packet : {withPayload, withAnother}) {
      Json labelled = Json::parse(packet);
      labelled["mplsLabel"] = 16;
      // Both fall to the second class, with 200 plain and 201 labelled. The rule left out is no
      // failure, so the policy still reads programmed.
      EXPECT_EQ(steered(port(1), packet), 200) << packet;
      EXPECT_EQ(steered(port(1), labelled), 201) << packet;
    }
    EXPECT_EQ(statusOf("p")["state"], "programmed");
    policy("p", "null");
    expectNothingHeld();
  }
}

}  // namespace
