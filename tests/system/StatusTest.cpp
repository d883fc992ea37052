// What `status` says of bindings and policies, held against what the chips do with packets.

#include "system/FreshSwitch.h"
#include "system/Leaks.h"
#include "system/SwitchTest.h"

namespace {

using testing::HasSubstr;
using testing::Not;

constexpr auto fromTen1 = R"({"src":"10.1.0.1","dst":"10.2.0.1"})";
constexpr auto fromTen3 = R"({"src":"10.3.0.1","dst":"10.2.0.1"})";

std::string port(int n) { return "Ethernet" + std::to_string(n); }

class StatusTest : public SwitchTest {
 protected:
  /// Takes that many large banks of the port's chip, an Arad's, for the ACL "fill".
  void fill(const std::string& intf, int banks = 12) {
    Json rules = Json::array();
    for (int i = 0; i < banks * 1024 - 1; ++i) {
      rules.push_back(
          {{"action", "deny"}, {"src", Mox::format("172.16.%d.%d/32", i / 256, i % 256)}});
    }
    acl("ipv4", "fill", rules);
    bind(intf, "ipv4", "in", "fill");
  }

  /// The status row of the feature's policy; QoS policies, control-plane ones too, are rows of
  /// "qos" "policies" by their "name".
  Json policyAt(const std::string& feature, const std::string& name) {
    const Json answer = status();
    const bool qos = feature == "qos";
    for (const Json& row : qos ? answer["qos"]["policies"] : answer[feature]) {
      if (row.value(qos ? "name" : "policy", "") == name) return row;
    }
    return {};
  }

  /// The binding request, with "INTF" in it for the port.
  static Json bindRequest(std::string request, const std::string& intf) {
    request.replace(request.find("INTF"), 4, intf);
    return Json::parse(request);
  }

  /// Runs the checks at once, then again after a restart.
  void atOnceAndAfterARestart(const std::function<void()>& checks) {
    for (const bool restarted : {false, true}) {
      SCOPED_TRACE(restarted ? "after a restart" : "at once");
      if (restarted) restart();
      checks();
    }
  }

  int steered(const std::string& intf, const Json& packet) {
    return lookup(intf, packet).value("multicastId", -1);
  }

  Json bindingAt(const std::string& intf, const std::string& type = "ipv4",
                 const std::string& dir = "in") {
    const Json answer = status();
    for (const Json& row : answer["bindings"]) {
      if (row["intf"] == intf && row["type"] == type && row["dir"] == dir) return row;
    }
    return {};
  }
};

// The ACL of a port-channel that gains a member on a full chip still filters on the others.
TEST_F(StatusTest, EachMemberOfAPortChannelReadsWhatItsOwnChipHolds) {
  boot({"arad", "arad"});
  Json counting =
      aclRequest("ipv4", "pc", R"([{"action":"deny","src":"10.1.0.0/16"},{"action":"permit"}])");
  counting["counters"] = true;
  must(counting);
  must({{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", {port(1)}}});
  bind("Port-Channel1", "ipv4", "in", "pc");
  fill(port(16));
  must({{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", {port(1), port(9)}}});

  const auto expectStates = [&] {
    EXPECT_EQ(bindingAt(port(1))["state"], "installed");
    EXPECT_FALSE(permits(port(1), fromTen1));
    const Json full = bindingAt(port(9));
    EXPECT_EQ(full["state"], "failed");
    EXPECT_THAT(full.value("error", ""), HasSubstr(": Arad1"));
    EXPECT_THAT(full.value("error", ""), Not(HasSubstr("Arad0")));
    EXPECT_TRUE(permits(port(9), fromTen1));
    EXPECT_EQ(bindingAt("Port-Channel1")["state"], "failed");
    EXPECT_EQ(bindingAt("Port-Channel1")["error"], full["error"]);
  };
  expectStates();
  // What its chip holds counts too.
  lookup(port(1), fromTen1);
  lookup(port(1), fromTen3);
  EXPECT_EQ(must(R"({"op":"counters","type":"ipv4","name":"pc"})")["packets"],
            Json::parse("[1,1]"));
  restart();
  expectStates();

  unbind(port(16), "ipv4", "in");
  must({{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", {port(1)}}});
  must({{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", {port(1), port(9)}}});
  EXPECT_EQ(bindingAt(port(9))["state"], "installed");
  EXPECT_FALSE(permits(port(9), fromTen1));
  EXPECT_TRUE(permits(port(9), fromTen3));
  EXPECT_EQ(bindingAt("Port-Channel1")["state"], "installed");
}

// A tap set takes a database for plain and one for labelled packets. On a chip with room for one
// of them it steers neither, as it does on a chip with room for none.
TEST_F(StatusTest, ATapSetWithoutRoomForBothKindsOfPacketSteersNeither) {
  constexpr auto web = R"({"src":"10.1.1.1","dst":"10.0.0.5","proto":6})";
  constexpr auto labelledWeb = R"({"mplsLabel":16,"src":"10.1.1.1","dst":"10.0.0.5","proto":6})";
  boot({"arad"});
  must(R"({"op":"toolGroup","name":"tg","multicastId":100,"mplsMulticastId":101})");
  acl("ipv4", "w", R"([{"action":"permit","proto":6}])");
  must(R"({"op":"tapAggClass","name":"c","match":[{"type":"ipv4","acl":"w"}]})");
  must(R"({"op":"tapAggPolicy","name":"t","classes":[{"class":"c","toolGroup":"tg"}]})");
  fill(port(3), 10);
  submit(R"({"op":"tapAggBind","intf":"Ethernet1","policy":"t"})");
  settle();

  atOnceAndAfterARestart([&] {
    EXPECT_EQ(policyAt("tapAgg", "t")["state"], "failed");
    EXPECT_EQ(steered(port(1), web), -1);
    EXPECT_EQ(steered(port(1), labelledWeb), -1);
    verify();
    expectNothingOrphaned(*this);
  });

  unbind(port(3), "ipv4", "in");
  must(R"({"op":"tapAggRetry"})");
  EXPECT_EQ(policyAt("tapAgg", "t")["state"], "programmed");
  EXPECT_EQ(steered(port(1), web), 100);
  EXPECT_EQ(steered(port(1), labelledWeb), 101);
}

// The parts of a policy for each family fail on their own, and the status tells which steers.
TEST_F(StatusTest, APolicyThatFailsForOneFamilyTellsWhichPartSteers) {
  constexpr auto web = R"({"src":"10.1.1.1","dst":"10.0.0.5","proto":6})";
  constexpr auto web6 = R"({"src":"2001:db8::1","dst":"2001:db8::2","proto":6})";
  boot({"arad"});
  must(R"({"op":"toolGroup","name":"tg","multicastId":100})");
  for (const char* type : {"ipv4", "ipv6"}) {
    acl(type, Mox::concat("w", type), R"([{"action":"permit","proto":6}])");
    must({{"op", "tapAggClass"},
          {"name", Mox::concat("c", type)},
          {"match", {{{"type", type}, {"acl", Mox::concat("w", type)}}}}});
  }
  must(R"({"op":"tapAggPolicy","name":"t","classes":[{"class":"cipv4","toolGroup":"tg"},
                                                      {"class":"cipv6","toolGroup":"tg"}]})");
  fill(port(3), 8);
  submit(R"({"op":"tapAggBind","intf":"Ethernet1","policy":"t"})");
  settle();

  atOnceAndAfterARestart([&] {
    const Json row = policyAt("tapAgg", "t");
    EXPECT_EQ(row["state"], "failed");
    EXPECT_EQ(row.value("parts", Json()), Json::parse(R"({"ipv4":"programmed","ipv6":"failed"})"));
    EXPECT_EQ(steered(port(1), web), 100);
    EXPECT_EQ(steered(port(1), web6), -1);
  });

  unbind(port(3), "ipv4", "in");
  must(R"({"op":"tapAggRetry"})");
  EXPECT_EQ(policyAt("tapAgg", "t")["state"], "programmed");
  EXPECT_FALSE(policyAt("tapAgg", "t").contains("parts"));
  EXPECT_EQ(steered(port(1), web6), 100);
}

// A QoS map's class ACLs of each family fail on their own, and the status tells which marks.
TEST_F(StatusTest, AQosMapThatFailsForOneFamilyTellsWhichPartMarks) {
  constexpr auto web = R"({"src":"10.1.1.1","dst":"10.0.0.5","proto":6})";
  constexpr auto web6 = R"({"src":"2001:db8::1","dst":"2001:db8::2","proto":6})";
  boot({"arad"});
  acl("ipv4", "w4", R"([{"action":"permit","proto":6}])");
  acl("ipv6", "w6", R"([{"action":"permit","proto":6}])");
  must(R"({"op":"qosPolicy","name":"m","classes":[{"name":"c4","type":"ipv4","acl":"w4","dscp":12},
                                                  {"name":"c6","type":"ipv6","acl":"w6","dscp":14}]})");
  fill(port(3), 11);
  submit(R"({"op":"qosBind","intf":"Ethernet1","policy":"m"})");
  settle();

  atOnceAndAfterARestart([&] {
    const Json row = status()["qos"]["policies"][0];
    EXPECT_EQ(row["state"], "failed");
    EXPECT_EQ(row.value("parts", Json()), Json::parse(R"({"ipv4":"installed","ipv6":"failed"})"));
    EXPECT_EQ(lookup(port(1), web).value("dscp", -1), 12);
    EXPECT_EQ(lookup(port(1), web6).value("dscp", -1), -1);
  });

  unbind(port(3), "ipv4", "in");
  must(R"({"op":"qosBind","intf":"Ethernet1","policy":null})");
  must(R"({"op":"qosBind","intf":"Ethernet1","policy":"m"})");
  EXPECT_EQ(status()["qos"]["policies"][0]["state"], "installed");
  EXPECT_FALSE(status()["qos"]["policies"][0].contains("parts"));
  EXPECT_EQ(lookup(port(1), web6).value("dscp", -1), 14);
}

// A port moved while the agent is down to a map that marks by one family only takes that family's
// marks at the warm start, as the port that had the map before does, and as a fresh start gives.
TEST_F(StatusTest, APortMovedWhileDownToAMapThatFailsForOneFamilyMarksByTheOther) {
  constexpr auto toOld = R"({"src":"10.1.1.1","dst":"10.0.1.5","proto":6})";
  constexpr auto toNew = R"({"src":"10.1.1.1","dst":"10.0.2.5","proto":6})";
  boot({"arad"});
  for (const char* map : {"old", "new"}) {
    const std::string net = map == std::string("old") ? "1" : "2";
    acl("ipv4", std::string(map) + "4",
        R"([{"action":"permit","dst":"10.0.)" + net + R"(.0/24"}])");
    acl("ipv6", std::string(map) + "6",
        R"([{"action":"permit","dst":"2001:db8:)" + net + R"(::/64"}])");
  }
  must(
      R"({"op":"qosPolicy","name":"old","classes":[{"name":"c4","type":"ipv4","acl":"old4","dscp":12},
                                                    {"name":"c6","type":"ipv6","acl":"old6","dscp":12}]})");
  must(
      R"({"op":"qosPolicy","name":"new","classes":[{"name":"c4","type":"ipv4","acl":"new4","dscp":20},
                                                    {"name":"c6","type":"ipv6","acl":"new6","dscp":20}]})");
  fill(port(3), 11);
  submit(R"({"op":"qosBind","intf":"Ethernet1","policy":"old"})");
  submit(R"({"op":"qosBind","intf":"Ethernet2","policy":"new"})");
  settle();
  ASSERT_EQ(lookup(port(1), toOld).value("dscp", -1), 12);
  ASSERT_EQ(lookup(port(2), toNew).value("dscp", -1), 20);

  killAgent();
  submit(R"({"op":"qosBind","intf":"Ethernet1","policy":"new"})");
  // Through the start, each packet goes from the old map's mark to the new one's once.
  expectStraight({{port(1), Json::parse(toOld)}, {port(1), Json::parse(toNew)}},
                 [&] { restart(); });
  atOnceAndAfterARestart([&] {
    EXPECT_EQ(policyAt("qos", "new").value("parts", Json()),
              Json::parse(R"({"ipv4":"installed","ipv6":"failed"})"));
    EXPECT_EQ(lookup(port(1), toNew).value("dscp", -1), 20);
    EXPECT_EQ(lookup(port(1), toOld).value("dscp", -1), -1);
    EXPECT_EQ(lookup(port(2), toNew).value("dscp", -1), 20);
  });
}

/// A policy bound on two chips, of which the second has no room for it.
struct ChipCase {
  const char* name;
  std::vector<const char*> setup;
  const char* bindTo;  // with "INTF" for the port
  /// Where the policy's row is, and the state of the chip with room.
  const char* feature;
  const char* works;
  /// The name of the policy's row, and the switch's PDP.
  const char* policy;
  bool pdp = false;
  /// A packet in by the port, what a lookup reports when the policy acts on it, and the value
  /// (any, when 0).
  const char* packet = R"({"src":"10.1.1.1","dst":"10.0.0.5","proto":6})";
  const char* field;
  int value = 0;
  /// What has the policy built again once the chip has room.
  std::vector<const char*> retry;
};

void PrintTo(const ChipCase& chipCase, std::ostream* out) { *out << chipCase.name; }

class ChipStatusTest : public StatusTest, public testing::WithParamInterface<ChipCase> {
 protected:
  Json row() { return policyAt(GetParam().feature, GetParam().policy); }

  /// Whether the policy acts on the packet in by the port.
  bool acts(const std::string& intf) {
    const Json result = lookup(intf, GetParam().packet);
    if (!result.contains(GetParam().field)) return false;
    EXPECT_TRUE(!GetParam().value || result[GetParam().field] == GetParam().value) << result;
    return true;
  }

  /// Binds the policy on both Arads, of which the second is full.
  void bindOnBothChips() {
    const ChipCase& chipCase = GetParam();
    must({{"op", "switch"},
          {"chips", {{{"family", "arad"}, {"ports", 8}}, {{"family", "arad"}, {"ports", 8}}}},
          {"pdp", chipCase.pdp}});
    acl("ipv4", "w", R"([{"action":"permit","proto":6}])");
    for (const char* request : chipCase.setup) must(Json::parse(request));
    fill(port(16));
    for (const int intf : {1, 9}) submit(bindRequest(chipCase.bindTo, port(intf)));
    settle();
  }

  /// The policy acts on each present chip as its row reads there, and is not read acting on the
  /// absent one.
  void expectActingAsRead(int absent = -1) {
    const Json policy = row();
    for (const int chip : {0, 1}) {
      const std::string fap = Mox::concat("Arad", chip);
      if (chip == absent) {
        EXPECT_NE(policy.value("faps", Json::object()).value(fap, ""), GetParam().works) << policy;
        continue;
      }
      EXPECT_EQ(acts(port(1 + 8 * chip)), readingOf(policy, fap, "ipv4") != "failed")
          << fap << policy;
    }
  }
};

// A policy that found no room on one chip acts on the other, and its status says which chip does.
TEST_P(ChipStatusTest, APolicyThatFailsOnOneChipTellsWhichChipActs) {
  const ChipCase& chipCase = GetParam();
  History history(*this);
  bindOnBothChips();

  atOnceAndAfterARestart([&] {
    const Json policy = row();
    EXPECT_EQ(policy["state"], "failed");
    EXPECT_EQ(policy.value("faps", Json()), Json({{"Arad0", chipCase.works}, {"Arad1", "failed"}}));
    EXPECT_TRUE(acts(port(1)));
    EXPECT_FALSE(acts(port(9)));
  });

  unbind(port(16), "ipv4", "in");
  for (const char* request : chipCase.retry) must(Json::parse(request));
  EXPECT_EQ(row()["state"], chipCase.works);
  EXPECT_FALSE(row().contains("faps"));
  EXPECT_TRUE(acts(port(9)));
  // Nothing of the failure stays behind.
  expectSameAsAfresh(*this, history,
                     {{.in = port(1), .packet = Json::parse(chipCase.packet)},
                      {.in = port(9), .packet = Json::parse(chipCase.packet)}},
                     Mox::concat("chips-", chipCase.name));
}

// The reading of each chip follows a chip that leaves and comes back.
TEST_P(ChipStatusTest, APolicyReadsWhatEachChipDoesAcrossAChipsAbsence) {
  for (const int away : {1, 0}) {
    SCOPED_TRACE(away ? "the chip where it failed" : "the chip where it works");
    wipe();
    bindOnBothChips();
    must({{"op", "chip"}, {"index", away}, {"present", false}});
    expectActingAsRead(away);
    must({{"op", "chip"}, {"index", away}, {"present", true}});
    expectActingAsRead();
    restart();
    expectActingAsRead();
  }
}

// A chip that finds room for a later port holds the policy again, before any retry, and the
// policy reads what each chip does.
TEST_P(ChipStatusTest, AChipThatFindsRoomLaterReadsWhatItDoes) {
  bindOnBothChips();
  unbind(port(16), "ipv4", "in");
  if (std::string_view(GetParam().name) == "pbr") {
    must(R"({"op":"routedPort","intf":"Ethernet10","routed":true})");
  }
  submit(bindRequest(GetParam().bindTo, port(10)));
  settle();
  atOnceAndAfterARestart([&] {
    expectActingAsRead();
    const Json policy = row();
    EXPECT_EQ(acts(port(10)), readingOf(policy, "Arad1", "ipv4") != "failed") << policy;
  });
}

const ChipCase chipCases[] = {
    {.name = "tapAgg",
     .setup = {R"({"op":"toolGroup","name":"tg","multicastId":100})",
               R"({"op":"tapAggClass","name":"c","match":[{"type":"ipv4","acl":"w"}]})",
               R"({"op":"tapAggPolicy","name":"t","classes":[{"class":"c","toolGroup":"tg"}]})"},
     .bindTo = R"({"op":"tapAggBind","intf":"INTF","policy":"t"})",
     .feature = "tapAgg",
     .works = "programmed",
     .policy = "t",
     .field = "multicastId",
     .value = 100,
     .retry = {R"({"op":"tapAggRetry"})"}},
    {.name = "pbr",
     .setup = {R"({"op":"routedPort","intf":"Ethernet1","routed":true})",
               R"({"op":"routedPort","intf":"Ethernet9","routed":true})",
               R"({"op":"nexthop","address":"192.0.2.1","fec":100})",
               R"({"op":"pbrClass","name":"p","match":[{"type":"ipv4","acl":"w"}]})",
               R"({"op":"pbrPolicy","name":"pp","classes":[{"class":"p","nexthop":"192.0.2.1"}]})"},
     .bindTo = R"({"op":"pbrBind","intf":"INTF","policy":"pp"})",
     .feature = "pbr",
     .works = "programmed",
     .policy = "pp",
     .field = "nexthop",
     .value = 100,
     .retry = {R"({"op":"pbrRetry"})"}},
    {.name = "qos",
     .setup =
         {R"({"op":"qosPolicy","name":"m","classes":[{"name":"c","type":"ipv4","acl":"w","dscp":12}]})"},
     .bindTo = R"({"op":"qosBind","intf":"INTF","policy":"m"})",
     .feature = "qos",
     .works = "installed",
     .policy = "m",
     .field = "dscp",
     .value = 12,
     .retry = {R"({"op":"qosBind","intf":"Ethernet9","policy":null})",
               R"({"op":"qosBind","intf":"Ethernet9","policy":"m"})"}},
    {.name = "controlPlane",
     .setup = {R"({"op":"pdpPolicy","name":"cp","classes":[
                   {"builtIn":"ospf","police":{"rate":4000,"burst":10000}}]})"},
     .bindTo = R"({"op":"pdpBind","intf":"INTF","policy":"cp"})",
     .feature = "qos",
     .works = "installed",
     .policy = "cp",
     .pdp = true,
     .packet = R"({"dst":"10.0.0.1","proto":89})",
     .field = "pdpCirKbps",
     .retry = {R"({"op":"pdpBind","intf":"Ethernet9","policy":null})",
               R"({"op":"pdpBind","intf":"Ethernet9","policy":"cp"})"}},
};

INSTANTIATE_TEST_SUITE_P(, ChipStatusTest, testing::ValuesIn(chipCases),
                         [](const auto& info) { return std::string(info.param.name); });

/// A policy of several families bound on an Arad that has room for some of them only, and on a
/// Jericho that has room for all.
struct PartCase {
  const char* name;
  bool pdp = false;
  /// The banks that the Arad has free.
  int freeBanks;
  std::vector<const char*> setup;
  const char* bindTo;  // with "INTF" for the port
  const char* feature;
  const char* works;
  const char* policy;
  /// The families that act on the Arad, and those that fail there.
  std::vector<const char*> acting, failing;
  /// A packet of each family that the policy acts on, and what a lookup reports then.
  std::map<std::string, const char*> packets;
  const char* field;
  std::vector<const char*> retry;
};

void PrintTo(const PartCase& partCase, std::ostream* out) { *out << partCase.name; }

class ChipPartStatusTest : public StatusTest, public testing::WithParamInterface<PartCase> {
 protected:
  Json row() { return policyAt(GetParam().feature, GetParam().policy); }

  std::vector<Probe> probes() {
    std::vector<Probe> all;
    for (const int intf : {1, 9}) {
      for (const auto& [family, packet] : GetParam().packets) {
        all.push_back({.in = port(intf), .packet = Json::parse(packet)});
      }
    }
    return all;
  }

  /// Each family acts on each chip as the policy's row reads, by the same judge as the
  /// comparison with a fresh start.
  void expectActingAsRead(const History& history) {
    const Json policy = row(), answer = status();
    std::vector<Json> answers, hits;
    for (const Probe& probe : probes()) {
      const Sim::Result result = probeRequest(probe.request());
      answers.push_back(answerOf(result));
      hits.push_back(hitDatabasesOf(result));
      const std::string fap = probe.in == port(1) ? "Arad0" : "Jericho1";
      const std::string family =
          probe.packet.contains("src")
              ? (probe.packet["src"].get<std::string>().find(':') == std::string::npos ? "ipv4"
                                                                                       : "ipv6")
              : "mac";
      const std::string reading = readingOf(policy, fap, family);
      const std::string bindOp = Json::parse(GetParam().bindTo)["op"];
      EXPECT_EQ(partActs(bindOp, family, answers.back(), hits.back()), reading != "failed")
          << family << " on " << fap << " reads " << reading << ": " << answers.back()
          << " by the databases " << hits.back();
    }
    expectReadingsAgreeWithLookups(answer, history.presentConfiguration(), probes(), answers, hits,
                                   {}, {}, "the switch");
  }
};

// On a chip with room for some of its families, a policy acts on those, and its status says so
// for that chip; `parts`, which would hold for every chip, is left out.
TEST_P(ChipPartStatusTest, APolicyThatFitsInPartOnAChipTellsWhichFamiliesActThere) {
  const PartCase& partCase = GetParam();
  History history(*this);
  must({{"op", "switch"},
        {"chips", {{{"family", "arad"}, {"ports", 8}}, {{"family", "jericho"}, {"ports", 8}}}},
        {"pdp", partCase.pdp}});
  for (const char* request : partCase.setup) must(Json::parse(request));
  fill(port(2), 12 - partCase.freeBanks);
  for (const int intf : {1, 9}) submit(bindRequest(partCase.bindTo, port(intf)));
  settle();

  atOnceAndAfterARestart([&] {
    const Json policy = row();
    EXPECT_EQ(policy["state"], "failed");
    EXPECT_FALSE(policy.contains("parts")) << policy;
    const Json faps = policy.value("faps", Json::object());
    EXPECT_EQ(faps.value("Jericho1", Json()), partCase.works) << policy;
    EXPECT_TRUE(faps.value("Arad0", Json()).is_object()) << policy;
    for (const char* family : partCase.acting) {
      EXPECT_EQ(readingOf(policy, "Arad0", family), partCase.works) << family << policy;
    }
    for (const char* family : partCase.failing) {
      EXPECT_EQ(readingOf(policy, "Arad0", family), "failed") << family << policy;
    }
    expectActingAsRead(history);
  });

  unbind(port(2), "ipv4", "in");
  for (const char* request : partCase.retry) must(Json::parse(request));
  EXPECT_EQ(row()["state"], partCase.works);
  EXPECT_FALSE(row().contains("faps"));
  expectActingAsRead(history);
  expectSameAsAfresh(*this, history, probes(), Mox::concat("parts-", partCase.name));
}

constexpr auto packet4 = R"({"src":"10.1.1.1","dst":"10.0.0.5","proto":6})";
constexpr auto packet6 = R"({"src":"2001:db8::1","dst":"2001:db8::2","proto":6})";
constexpr auto frame = R"({"srcMac":"00:00:00:00:00:01","dstMac":"00:00:00:00:00:02"})";

const PartCase partCases[] = {
    {.name = "qos",
     .freeBanks = 1,
     .setup = {R"({"op":"acl","type":"ipv4","name":"q4","rules":[{"action":"permit"}]})",
               R"({"op":"acl","type":"ipv6","name":"q6","rules":[{"action":"permit"}]})",
               R"({"op":"qosPolicy","name":"m","classes":[
                   {"name":"c4","type":"ipv4","acl":"q4","dscp":10},
                   {"name":"c6","type":"ipv6","acl":"q6","dscp":12}]})"},
     .bindTo = R"({"op":"qosBind","intf":"INTF","policy":"m"})",
     .feature = "qos",
     .works = "installed",
     .policy = "m",
     .acting = {"ipv4"},
     .failing = {"ipv6"},
     .packets = {{"ipv4", packet4}, {"ipv6", packet6}},
     .field = "dscp",
     .retry = {R"({"op":"qosBind","intf":"Ethernet1","policy":null})",
               R"({"op":"qosBind","intf":"Ethernet1","policy":"m"})"}},
    {.name = "pbr",
     .freeBanks = 1,
     .setup = {R"({"op":"routedPort","intf":"Ethernet1","routed":true})",
               R"({"op":"routedPort","intf":"Ethernet9","routed":true})",
               R"({"op":"nexthop","address":"192.0.2.1","fec":100})",
               R"({"op":"pbrClass","name":"w","match":[
                   {"type":"ipv4","rules":[{"action":"permit","proto":6}]},
                   {"type":"ipv6","rules":[{"action":"permit","proto":6}]}]})",
               R"({"op":"pbrPolicy","name":"e","classes":[{"class":"w","nexthop":"192.0.2.1"}]})"},
     .bindTo = R"({"op":"pbrBind","intf":"INTF","policy":"e"})",
     .feature = "pbr",
     .works = "programmed",
     .policy = "e",
     .acting = {"ipv4"},
     .failing = {"ipv6"},
     .packets = {{"ipv4", packet4}, {"ipv6", packet6}},
     .field = "nexthop",
     .retry = {R"({"op":"pbrRetry"})"}},
    {.name = "tapAgg",
     .freeBanks = 6,
     .setup = {R"({"op":"toolGroup","name":"tg","multicastId":100})",
               R"({"op":"tapAggClass","name":"c","match":[
                   {"type":"ipv4","rules":[{"action":"permit"}]},
                   {"type":"ipv6","rules":[{"action":"permit"}]},
                   {"type":"mac","rules":[{"action":"permit"}]}]})",
               R"({"op":"tapAggPolicy","name":"t","classes":[{"class":"c","toolGroup":"tg",
                   "idTag":7}]})"},
     .bindTo = R"({"op":"tapAggBind","intf":"INTF","policy":"t"})",
     .feature = "tapAgg",
     .works = "programmed",
     .policy = "t",
     .acting = {"ipv4"},
     .failing = {"ipv6"},
     .packets = {{"ipv4", packet4}, {"ipv6", packet6}, {"mac", frame}},
     .field = "multicastId",
     .retry = {R"({"op":"tapAggRetry"})"}},
    {.name = "controlPlane",
     .pdp = true,
     .freeBanks = 4,
     .setup = {R"({"op":"pdpPolicy","name":"cp","classes":[
                   {"builtIn":"bgp","police":{"rate":4000,"burst":10000}},
                   {"builtIn":"arp","police":{"rate":4000,"burst":10000}},
                   {"builtIn":"selfIp","police":{"rate":4000,"burst":10000}}]})"},
     .bindTo = R"({"op":"pdpBind","intf":"INTF","policy":"cp"})",
     .feature = "qos",
     .works = "installed",
     .policy = "cp",
     .acting = {"mac"},
     .failing = {"tunnel"},
     .packets = {{"mac", R"({"etherType":"0x806"})"}},
     .field = "pdpCirKbps",
     .retry = {R"({"op":"pdpBind","intf":"Ethernet1","policy":null})",
               R"({"op":"pdpBind","intf":"Ethernet1","policy":"cp"})"}},
};

INSTANTIATE_TEST_SUITE_P(, ChipPartStatusTest, testing::ValuesIn(partCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
