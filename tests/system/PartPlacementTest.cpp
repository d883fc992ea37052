// A policy's parts for each family take their banks on their own: every part that fits on a chip
// is placed and acts there, at the first attempt, at a retry and after a warm restart and a retry,
// whatever another part that does not fit took and gave back meanwhile.

#include "system/FreshSwitch.h"
#include "system/Leaks.h"
#include "system/SwitchTest.h"
#include "vorn/Tcam.h"

namespace {

using enum Hardware::Vorn::AradTcam::Database;
using Hardware::Vorn::AradTcam::Database;

constexpr auto ip4 = R"({"src":"10.1.1.1","dst":"10.0.0.5","proto":6,"dstPort":80})";
constexpr auto ip6 = R"({"src":"2001:db8::1","dst":"2001:db8::2","proto":6,"dstPort":80})";
constexpr auto frame = R"({"srcMac":"00:00:00:00:00:01","dstMac":"00:00:00:00:00:02",
                           "etherType":"0x88b5"})";
constexpr auto labelled = R"({"mplsLabel":100})";

/// An ACL of `count` permit rules of the type, each for its own TCP port, and a last one for
/// port 80.
Json manyRules(const std::string& type, int count) {
  Json rules = Json::array();
  for (int i = 0; i < count - 1; ++i) {
    rules.push_back({{"action", "permit"}, {"proto", 6}, {"dstPort", 1000 + i}});
  }
  rules.push_back(type == "mac" ? Json{{"action", "permit"}}
                                : Json{{"action", "permit"}, {"proto", 6}, {"dstPort", 80}});
  return SwitchTest::aclRequest(type, type + "Many", rules);
}

/// What a part is to do with a packet in by Ethernet1: the field that a lookup reports when it acts
/// and its value, the part's databases, one of which the packet then hits, and whether it fits. A
/// packet of a part that failed may still meet another part, as an IPv6 packet meets a MAC rule.
struct Expectation {
  const char* packet;
  const char* field;
  int value;
  std::vector<Database> dbs;
  bool fits;
};

/// A policy bound to Ethernet1 of an Arad that has `freeBanks` beside an ACL that fills the rest.
struct PlacementCase {
  const char* name;
  bool pdp = false;
  int freeBanks;
  std::vector<Json> setup;
  const char* bind;
  std::vector<Expectation> parts;
  /// What has the failed parts tried again.
  std::vector<const char*> retry;
};

void PrintTo(const PlacementCase& placementCase, std::ostream* out) { *out << placementCase.name; }

class PartPlacementTest : public SwitchTest, public testing::WithParamInterface<PlacementCase> {
 protected:
  /// Leaves that many of the large banks for the rest.
  void fill(int freeBanks) {
    Json rules = Json::array();
    for (int i = 0; i < (12 - freeBanks) * 1024 - 1; ++i) {
      rules.push_back(
          {{"action", "deny"}, {"src", Mox::format("172.16.%d.%d/32", i / 256, i % 256)}});
    }
    acl("ipv4", "fill", rules);
    bind("Ethernet3", "ipv4", "in", "fill");
  }

  void expectPartsThatFitToAct(bool afterRoomIsMade = false) {
    for (const Expectation& part : GetParam().parts) {
      const Json result = lookup("Ethernet1", Json::parse(part.packet));
      const bool hitsPart = std::ranges::any_of(result["hits"], [&](const Json& hit) {
        return std::ranges::count(part.dbs, hit["db"].get<Database>()) != 0;
      });
      const bool acts = hitsPart && result.value(part.field, Json()) == part.value;
      EXPECT_EQ(acts, part.fits || afterRoomIsMade) << part.packet << " " << result;
    }
  }
};

TEST_P(PartPlacementTest, EveryPartThatFitsActs) {
  const PlacementCase& placement = GetParam();
  History history(*this);
  must({{"op", "switch"}, {"chips", {{{"family", "arad"}, {"ports", 8}}}}, {"pdp", placement.pdp}});
  for (const Json& request : placement.setup) must(request);
  fill(placement.freeBanks);
  submit(Json::parse(placement.bind));
  settle();

  for (const char* phase : {"at once", "after a retry", "after a warm restart and a retry"}) {
    SCOPED_TRACE(phase);
    if (phase == std::string("after a warm restart and a retry")) restart();
    if (phase != std::string("at once")) {
      // A binding is submitted, so that the host does not put back what was there before. A retry
      // answers with the failure of the part that does not fit.
      for (const char* text : placement.retry) {
        const Json request = Json::parse(text);
        request["op"].get<std::string>().ends_with("Retry") ? void(ask(request)) : submit(request);
      }
      settle();
    }
    expectPartsThatFitToAct();
    verify();
    expectNothingOrphaned(*this);
  }

  // Nothing of the failure stays behind once there is room.
  unbind("Ethernet3", "ipv4", "in");
  for (const char* request : placement.retry) must(Json::parse(request));
  expectPartsThatFitToAct(true);
  std::vector<Probe> probes;
  for (const Expectation& part : placement.parts) {
    probes.push_back({.in = "Ethernet1", .packet = Json::parse(part.packet)});
  }
  expectSameAsAfresh(*this, history, probes, Mox::concat("placement-", placement.name));
}

const Json toolGroup = Json::parse(R"({"op":"toolGroup","name":"tg","multicastId":100})");

Json tapClass(const std::vector<const char*>& types) {
  Json match = Json::array();
  for (const char* type : types) {
    match.push_back({{"type", type}, {"rules", {{{"action", "permit"}}}}});
  }
  return {{"op", "tapAggClass"}, {"name", "c"}, {"match", match}};
}

const Json tapPolicy = Json::parse(
    R"({"op":"tapAggPolicy","name":"t","classes":[{"class":"c","toolGroup":"tg","idTag":42}]})");

const PlacementCase placementCases[] = {
    // IPv4 takes four banks, IPv6 finds two of its four, and MAC fits in the two it gives back.
    {.name = "tapAggOfThreeFamilies",
     .freeBanks = 6,
     .setup = {toolGroup, tapClass({"ipv4", "ipv6", "mac"}), tapPolicy},
     .bind = R"({"op":"tapAggBind","intf":"Ethernet1","policy":"t"})",
     .parts = {{ip4, "multicastId", 100, {dbIpTapAgg}, true},
               {ip6, "multicastId", 100, {dbIp6TapAgg}, false},
               {frame, "multicastId", 100, {dbMacTapAgg}, true}},
     .retry = {R"({"op":"tapAggRetry"})"}},
    {.name = "tapAggOfIpv6AndMac",
     .freeBanks = 2,
     .setup = {toolGroup, tapClass({"ipv6", "mac"}), tapPolicy},
     .bind = R"({"op":"tapAggBind","intf":"Ethernet1","policy":"t"})",
     .parts = {{ip6, "multicastId", 100, {dbIp6TapAgg}, false},
               {frame, "multicastId", 100, {dbMacTapAgg}, true}},
     .retry = {R"({"op":"tapAggRetry"})"}},
    // The IPv6 part finds one pair of the two that it needs; the MPLS part fits in what it gives
    // back.
    {.name = "pbrOfIpv6AndMpls",
     .freeBanks = 2,
     .setup = {Json::parse(R"({"op":"routedPort","intf":"Ethernet1","routed":true})"),
               Json::parse(R"({"op":"nexthop","address":"192.0.2.1","fec":100})"),
               manyRules("ipv6", 1100),
               Json::parse(
                   R"({"op":"pbrClass","name":"c6","match":[{"type":"ipv6","acl":"ipv6Many"}]})"),
               Json::parse(R"({"op":"pbrClass","name":"cm","match":[{"type":"mpls"}]})"),
               Json::parse(R"({"op":"pbrPolicy","name":"p","classes":[
                   {"class":"c6","nexthop":"192.0.2.1"},{"class":"cm","nexthop":"192.0.2.1"}]})")},
     .bind = R"({"op":"pbrBind","intf":"Ethernet1","policy":"p"})",
     .parts = {{ip6, "nexthop", 100, {dbIp6Pbr, dbIp6Racl}, false},
               {labelled, "nexthop", 100, {dbMplsPbr, dbIpPbr}, true}},
     .retry = {R"({"op":"pbrRetry"})"}},
    // The IPv4 class ACL finds two of the three banks that it needs; the IPv6 one fits in them.
    {.name = "qosOfIpv4AndIpv6",
     .freeBanks = 2,
     .setup = {manyRules("ipv4", 2100), manyRules("ipv6", 1),
               Json::parse(R"({"op":"qosPolicy","name":"m","classes":[
                   {"name":"c4","type":"ipv4","acl":"ipv4Many","dscp":12},
                   {"name":"c6","type":"ipv6","acl":"ipv6Many","dscp":14}]})")},
     .bind = R"({"op":"qosBind","intf":"Ethernet1","policy":"m"})",
     .parts = {{ip4, "dscp", 12, {dbIpQos}, false},
               {ip6, "dscp", 14, {dbIp6Qos, dbIp6QosIsem}, true}},
     .retry = {R"({"op":"qosBind","intf":"Ethernet1","policy":null})",
               R"({"op":"qosBind","intf":"Ethernet1","policy":"m"})"}},
};

INSTANTIATE_TEST_SUITE_P(, PartPlacementTest, testing::ValuesIn(placementCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
