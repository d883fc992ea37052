// Histories whose end a switch set up at once with the same configuration must reproduce.

#include "system/FreshSwitch.h"

namespace {

constexpr auto tcp = R"({"dst":"10.0.0.1","proto":6,"dstPort":80})";

/// How the first port of a tap-aggregation set leaves it.
struct Departure {
  const char* name;
  const char* request;
};

const Departure departures[] = {
    {"Unbound", R"({"op":"tapAggBind","intf":"Ethernet1","policy":null})"},
    {"MovedToAnotherPolicy", R"({"op":"tapAggBind","intf":"Ethernet1","policy":"q"})"},
    {"Truncating", R"({"op":"tapPort","intf":"Ethernet1","truncate":true})"},
};

class FreshStartTest : public SwitchTest,
                       public testing::WithParamInterface<std::tuple<const char*, Departure>> {};

// Every port of a set reaches the tool group by the binding of the set's first port. When that
// port leaves, the rest follow the next one, as after a restart.
// A set that kept the departed port's binding would give Ethernet2 Ethernet1's multicast id 200,
// where a fresh start gives it the group's 100.
TEST_P(FreshStartTest, ATapSetFollowsItsFirstPortWhenThatLeaves) {
  const auto& [family, departure] = GetParam();
  History history(*this);
  boot({family});
  must(R"({"op":"toolGroup","name":"g","multicastId":100,
           "ports":[{"intf":"Ethernet1","multicastId":200}]})");
  acl("ipv4", "tcp", R"([{"action":"permit","proto":6}])");
  must(R"({"op":"tapAggClass","name":"c","match":[{"type":"ipv4","acl":"tcp"}]})");
  must(R"({"op":"tapAggPolicy","name":"p","classes":[{"class":"c","toolGroup":"g"}]})");
  must(R"({"op":"tapAggPolicy","name":"q","classes":[{"class":"c"}]})");
  must(R"({"op":"tapAggBind","intf":"Ethernet1","policy":"p"})");
  must(R"({"op":"tapAggBind","intf":"Ethernet2","policy":"p"})");
  EXPECT_EQ(lookup("Ethernet2", tcp)["multicastId"], 200);
  must(departure.request);
  expectSameAsAfresh(*this, history,
                     {{.in = "Ethernet1", .packet = Json::parse(tcp)},
                      {.in = "Ethernet2", .packet = Json::parse(tcp)}},
                     Mox::concat("tap-set-", family, "-", departure.name));
}

INSTANTIATE_TEST_SUITE_P(, FreshStartTest,
                         testing::Combine(testing::ValuesIn(SwitchTest::families),
                                          testing::ValuesIn(departures)),
                         [](const auto& info) {
                           return Mox::concat(std::get<0>(info.param),
                                              std::get<1>(info.param).name);
                         });

/// A history given as the host's requests, one a line, with the probes and counts that a fresh
/// start of its end must reproduce.
struct Replay {
  std::string name;
  std::vector<std::string> requests;
  std::vector<Probe> probes;
  std::vector<std::string> counterReads;
};

void PrintTo(const Replay& replay, std::ostream* out) { *out << replay.name; }

constexpr auto countingA = R"({"op":"acl","type":"ipv4","name":"a","counters":true,"rules":[
    {"action":"deny","src":"10.1.0.0/16"},{"action":"permit","proto":6}]})";
const Json deniedTcp = Json::parse(R"({"src":"10.1.0.1","dst":"10.2.0.1","proto":6})");
const Json permittedTcp = Json::parse(R"({"src":"10.3.0.1","dst":"10.2.0.1","proto":6})");
const Json permittedUdp = Json::parse(R"({"src":"10.3.0.1","dst":"10.2.0.1","proto":17})");

/// Bindings made while the agent was down, which a warm start restores beside what it had.
/// A counter taken twice, or not marked as the shadow's before a new owner drew it, counts for
/// the wrong ACL or not at all.
const Replay whileDown[] = {
    {"AnEgressCopyOnAnotherChip",
     {R"({"op":"switch","chips":[{"family":"jericho","ports":12},{"family":"jericho","ports":12}]})",
      countingA, R"({"op":"bind","intf":"Ethernet1","type":"ipv4","dir":"out","acl":"a"})",
      R"({"op":"bind","intf":"Ethernet23","type":"ipv4","dir":"in","acl":"a"})",
      R"({"op":"restart","agent":"down"})",
      R"({"op":"bind","intf":"Ethernet17","type":"ipv4","dir":"out","acl":"a"})",
      R"({"op":"restart"})"},
     {{.in = "Ethernet12", .out = "Ethernet1", .packet = deniedTcp},
      {.in = "Ethernet12", .out = "Ethernet1", .packet = permittedTcp},
      {.in = "Ethernet12", .out = "Ethernet17", .packet = permittedTcp}},
     {R"({"op":"counters","type":"ipv4","name":"a"})"}},
    {"AnSviAclBesideASubInterfaceAcl",
     {R"({"op":"switch","chips":[{"family":"qumranAx","ports":12},{"family":"qumranAx","ports":12}]})",
      countingA, R"({"op":"acl","type":"ipv4","name":"b","counters":true,"rules":[
          {"action":"permit","proto":6,"dstPort":5000},{"action":"permit","proto":6,"dstPort":5001},
          {"action":"permit","proto":6,"dstPort":5002}]})",
      R"({"op":"portChannel","intf":"Port-Channel4","members":["Ethernet10","Ethernet22"]})",
      R"({"op":"subIntf","intf":"Port-Channel4.300"})",
      R"({"op":"bind","intf":"Port-Channel4.300","type":"ipv4","dir":"out","acl":"b"})",
      R"({"op":"vlan","id":20,"members":["Ethernet19"]})", R"({"op":"restart","agent":"down"})",
      R"({"op":"bind","intf":"Vlan20","type":"ipv4","dir":"out","acl":"a"})",
      R"({"op":"restart"})"},
     {{.in = "Ethernet12", .out = "Vlan20", .outPort = "Ethernet19", .packet = deniedTcp},
      {.in = "Ethernet12", .out = "Vlan20", .outPort = "Ethernet19", .packet = permittedTcp},
      {.in = "Ethernet12", .out = "Vlan20", .outPort = "Ethernet19", .packet = permittedUdp}},
     {R"({"op":"counters","type":"ipv4","name":"a"})",
      R"({"op":"counters","type":"ipv4","name":"b"})"}},
};

class FreshReplayTest : public SwitchTest, public testing::WithParamInterface<Replay> {};

/// A policy's counts after a warm restart, beside an ACL that the restart restores. PBR is built
/// anew in the banks that it had, and its counts start at 0, also for rules that take the places
/// of others while the agent is down.
std::vector<Replay> pbrRestarts() {
  struct Type {
    const char* name;
    const char *source, *destination;
  };
  const Type types[] = {{"ipv4", "10.0.0.1", "10.0.0.2"}, {"ipv6", "2001:db8::1", "2001:db8::2"}};
  const auto rulesOf = [](const Type& type, int first, int second) {
    return Mox::concat(R"({"op":"pbrClass","name":"k","match":[{"type":")", type.name,
                       R"(","rules":[{"action":"permit","proto":)", first,
                       R"(},{"action":"permit","proto":)", second, "}]}]}");
  };
  const auto packet = [](const Type& type, int proto) {
    return Json{{"src", type.source}, {"dst", type.destination}, {"proto", proto}};
  };
  std::vector<Replay> replays;
  for (const char* family : SwitchTest::families) {
    for (const Type& type : types) {
      for (const bool edited : {false, true}) {
        Replay replay{
            .name = Mox::concat("Pbr", edited ? "EditedWhileDown" : "", family, type.name),
            .requests = {Mox::concat(R"({"op":"switch","chips":[{"family":")", family,
                                     R"(","ports":8}]})"),
                         R"({"op":"routedPort","intf":"Ethernet1","routed":true})",
                         R"({"op":"acl","type":"ipv4","name":"a","rules":[
                              {"action":"deny","src":"10.9.0.0/16"}]})",
                         R"({"op":"bind","intf":"Ethernet6","type":"ipv4","dir":"in","acl":"a"})",
                         R"({"op":"nexthop","address":"192.0.2.1","fec":100})",
                         rulesOf(type, 6, 17),
                         R"({"op":"pbrPolicy","name":"p","classes":[
                              {"class":"k","nexthop":"192.0.2.1"}]})",
                         R"({"op":"pbrBind","intf":"Ethernet1","policy":"p"})",
                         Json{{"op", "lookup"},
                              {"in", "Ethernet1"},
                              {"packets", {packet(type, 6), packet(type, 6), packet(type, 17)}}}
                             .dump()},
            .probes = {{.in = "Ethernet1", .packet = packet(type, 6)},
                       {.in = "Ethernet1", .packet = packet(type, 17)},
                       {.in = "Ethernet1", .packet = packet(type, 1)}},
            .counterReads = {R"({"op":"pbrCounters","policy":"p"})"}};
        if (edited) {
          replay.requests.push_back(R"({"op":"restart","agent":"down"})");
          replay.requests.push_back(rulesOf(type, 17, 1));
        }
        replay.requests.push_back(R"({"op":"restart"})");
        replays.push_back(std::move(replay));
      }
    }
  }
  return replays;
}

/// A control-plane policy's counts go on across warm restarts, in each of its databases: here the
/// IPv4 one (OSPF and the default class), the non-IP and the tunnel one (the default class). The
/// tunnel database's entries are written again as the restore ends, before the counter engines are
/// offered.
std::vector<Replay> pdpRestarts() {
  const Json ospf = R"({"dst":"10.0.0.1","proto":89})"_json;
  const Json otherIp = R"({"dst":"10.0.0.1","proto":17,"ttl":255,"dstPort":3784})"_json;
  const Json nonIp = R"({"srcMac":"02:00:00:00:00:01","dstMac":"02:00:00:00:00:02",
                         "etherType":34000})"_json;
  const Json vxlan = R"({"dst":"10.0.0.1","proto":17,"dstPort":4789,"routed":false,
                         "vxlan":{"vtepKnown":true}})"_json;
  const Json packets = {ospf, otherIp, nonIp, vxlan, vxlan};
  const std::string lookup =
      Json{{"op", "lookup"}, {"in", "Ethernet1"}, {"packets", packets}}.dump();
  std::vector<Replay> replays;
  for (const char* family : SwitchTest::families) {
    Replay replay{.name = Mox::concat("Pdp", family),
                  .requests = {Mox::concat(R"({"op":"switch","pdp":true,"chips":[{"family":")",
                                           family, R"(","ports":8}]})"),
                               R"({"op":"pdpPolicy","name":"cp","classes":[
                          {"builtIn":"ospf","police":{"rate":2000,"burst":10000}}]})",
                               R"({"op":"pdpBind","intf":"Ethernet1","policy":"cp"})", lookup,
                               R"({"op":"restart"})", lookup, R"({"op":"restart"})"},
                  .counterReads = {R"({"op":"pdpCounters","name":"cp"})"}};
    for (const Json& packet : packets)
      replay.probes.push_back({.in = "Ethernet1", .packet = packet});
    replays.push_back(std::move(replay));
  }
  return replays;
}

// Right after each restart, before any packet, every count reads as on a fresh switch; then the
// same packets raise it by as much as there.
TEST_P(FreshReplayTest, CountsRiseAsAtAFreshStart) {
  const Replay& replay = GetParam();
  const std::string name = "counts-" + replay.name;
  History history(*this);
  std::vector<Json> reads;
  for (const std::string& read : replay.counterReads) reads.push_back(Json::parse(read));
  CountsAtRestart restarts(
      *this, [&] { return reads; }, &history);
  for (const std::string& text : replay.requests) {
    const Json request = Json::parse(text);
    if (request["op"] == "restart") {
      restarts.restart(request, name);
    } else {
      must(request);
    }
  }
  expectSameAsAfresh(*this, history, replay.probes, name, reads);
}

INSTANTIATE_TEST_SUITE_P(WhileTheAgentWasDown, FreshReplayTest, testing::ValuesIn(whileDown),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(BesideARestoredAcl, FreshReplayTest, testing::ValuesIn(pbrRestarts()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(ControlPlane, FreshReplayTest, testing::ValuesIn(pdpRestarts()),
                         [](const auto& info) { return info.param.name; });

/// The requests that fill the rest of an Arad's banks with an IPv4 ACL bound to Ethernet3.
std::vector<Json> fillAnArad(U32 rules) {
  Json acl = {{"op", "acl"}, {"type", "ipv4"}, {"name", "fill"}, {"rules", Json::array()}};
  for (U32 i = 0; i < rules; ++i) {
    acl["rules"].push_back(
        {{"action", "deny"}, {"src", Mox::concat("172.16.", i / 256, ".", i % 256, "/32")}});
  }
  return {acl, Json::parse(R"({"op":"bind","intf":"Ethernet3","type":"ipv4","dir":"in",
                               "acl":"fill"})")};
}

// On a full chip the placement decides what fits: a warm restart that rebuilt tap aggregation and
// PBR in another order than a cold start would find no pair of banks for the labelled tap set.
TEST_F(SwitchTest, AWarmRestartOnAFullChipEndsAsAColdStart) {
  History history(*this);
  boot({"arad"});
  must(R"({"op":"toolGroup","name":"tg","multicastId":100})");
  acl("ipv4", "w", R"([{"action":"permit","proto":6}])");
  must(R"({"op":"tapAggClass","name":"c","match":[{"type":"ipv4","acl":"w"}]})");
  must(R"({"op":"tapAggPolicy","name":"t","classes":[{"class":"c","toolGroup":"tg"}]})");
  must(R"({"op":"tapAggBind","intf":"Ethernet1","policy":"t"})");
  must(R"({"op":"routedPort","intf":"Ethernet2","routed":true})");
  must(R"({"op":"nexthop","address":"192.0.2.1","fec":100})");
  must(R"({"op":"pbrClass","name":"p","match":[{"type":"ipv4","acl":"w"}]})");
  must(R"({"op":"pbrPolicy","name":"pp","classes":[{"class":"p","nexthop":"192.0.2.1"}]})");
  must(R"({"op":"pbrBind","intf":"Ethernet2","policy":"pp"})");
  for (const Json& request : fillAnArad(7167)) must(request);
  must(R"({"op":"restart"})");
  const Json tcp = Json::parse(R"({"src":"10.1.1.1","dst":"10.0.0.5","proto":6})");
  Json labelled = tcp;
  labelled["mplsLabel"] = 16;
  expectSameAsAfresh(*this, history,
                     {{.in = "Ethernet1", .packet = tcp},
                      {.in = "Ethernet1", .packet = labelled},
                      {.in = "Ethernet2", .packet = tcp}},
                     "full-arad-restart",
                     {Json::parse(R"({"op":"tapAggCounters","policy":"t"})"),
                      Json::parse(R"({"op":"pbrCounters","policy":"pp"})")});
}

}  // namespace
