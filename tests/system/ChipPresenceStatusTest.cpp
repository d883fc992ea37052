// A chip's leaving or coming back changes what a policy's status reads, for every policy with a
// part on that chip, as a cold start of the same configuration reads it.

#include <functional>

#include "system/FreshSwitch.h"
#include "system/SwitchTest.h"

namespace {

constexpr int aradPorts = 32, otherPorts = 8;
/// Where a setup request holds `bothFamilies`.
constexpr std::string_view bothMark = "BOTH";

/// A policy "e" with an IPv4 and an IPv6 part, bound where it has members on both chips, of which
/// one part finds no room on the Arad: a policy of the same feature named before it fills the Arad
/// with the ACL "fill", or the policy's own IPv4 part does, which fits on a Jericho's larger banks.
/// Each is so whatever the order in which the policies are built.
struct PresenceCase {
  const char* name;
  /// The status list of the feature, and the field that names a row.
  const char* list;
  const char* naming;
  std::vector<const char*> setup;
  /// The rules of the ACL "fill".
  int fillRules = 10 * 1024;
  /// The family of the second chip.
  const char* other = "qumranAx";
  /// The filling policy's binding, if any, made before the policy's own.
  const char* fillBind = nullptr;
  /// The op that binds the policy to `in`.
  const char* bindOp;
  const char* works;
  /// Where the policy is bound, and where the probes come in, by the port of each chip.
  const char* in;
};

void PrintTo(const PresenceCase& presenceCase, std::ostream* out) { *out << presenceCase.name; }

constexpr auto packet4 = R"({"src":"10.1.1.1","dst":"10.0.0.5","proto":6})";
constexpr auto packet6 = R"({"src":"2001:db8::1","dst":"2001:db8::2","proto":6})";
constexpr auto bothFamilies = R"([{"type":"ipv4","rules":[{"action":"permit","proto":6}]},
                                  {"type":"ipv6","rules":[{"action":"permit","proto":6}]}])";

/// The Arad's port and the other chip's port of the policy's interface.
const std::vector<std::string> ports = {"Ethernet5", "Ethernet33"};

class ChipPresenceTest : public SwitchTest {
 protected:
  void boot(const char* other) {
    must({{"op", "switch"},
          {"chips",
           {{{"family", "arad"}, {"ports", aradPorts}},
            {{"family", other}, {"ports", otherPorts}}}}});
  }

  /// Plain restarts change nothing: not what the status reads, nor what the probes give.
  void expectRestartsChangeNothing(const std::vector<Probe>& probes) {
    const std::map<std::string, Json> states = statesOf(status());
    std::vector<Json> answers;
    for (const Probe& probe : probes) answers.push_back(answerOf(probeRequest(probe.request())));
    for (const int round : {1, 2}) {
      SCOPED_TRACE(Mox::concat("plain restart ", round));
      restart();
      EXPECT_EQ(statesOf(status()), states);
      for (size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answerOf(probeRequest(probes[i].request())), answers[i]) << probes[i].request();
      }
    }
  }

  /// Chip 1 leaves and comes back; each time the switch reads as a cold start, and plain restarts
  /// change nothing.
  void expectLeavingAndComingBackAsAColdStart(const History& history,
                                              const std::vector<Probe>& probes,
                                              const std::string& name,
                                              const std::function<void(bool away)>& check) {
    for (const bool away : {true, false}) {
      SCOPED_TRACE(away ? "chip 1 away" : "chip 1 back");
      must({{"op", "chip"}, {"index", 1}, {"present", !away}});
      check(away);
      expectSameAsAfresh(*this, history, probes, Mox::concat(name, away ? "-away" : "-back"));
      expectRestartsChangeNothing(probes);
    }
  }
};

class ChipPresenceStatusTest : public ChipPresenceTest,
                               public testing::WithParamInterface<PresenceCase> {
 protected:
  void configure() {
    const PresenceCase& presenceCase = GetParam();
    boot(presenceCase.other);
    Json rules = Json::array();
    for (int i = 0; i < presenceCase.fillRules; ++i) {
      rules.push_back(
          {{"action", "permit"}, {"src", Mox::format("172.16.%d.%d/32", i / 256, i % 256)}});
    }
    acl("ipv4", "fill", rules);
    for (const char* request : presenceCase.setup) {
      std::string text = request;
      if (const auto at = text.find(bothMark); at != std::string::npos) {
        text.replace(at, bothMark.size(), bothFamilies);
      }
      must(Json::parse(text));
    }
    if (presenceCase.fillBind) {
      submit(Json::parse(presenceCase.fillBind));
      settle();
    }
    submit({{"op", presenceCase.bindOp}, {"intf", presenceCase.in}, {"policy", "e"}});
    settle();
  }

  Json row() {
    const Json answer = status();
    for (const Json& one : answer.value(Json::json_pointer(GetParam().list), Json::array())) {
      if (one.value(GetParam().naming, "") == "e") return one;
    }
    return {};
  }

  std::vector<Probe> probes() {
    std::vector<Probe> all;
    for (const std::string& port : ports) {
      for (const char* packet : {packet4, packet6}) {
        all.push_back({.in = GetParam().in, .inPort = port, .packet = Json::parse(packet)});
      }
    }
    return all;
  }
};

// The chip that leaves takes its reading out of the status, and the one that comes back brings it
// in again, in every policy with a part there.
TEST_P(ChipPresenceStatusTest, AChipThatLeavesOrComesBackReadsAsAColdStart) {
  const PresenceCase& presenceCase = GetParam();
  History history(*this);
  configure();
  const Json before = row();
  ASSERT_TRUE(before.value("faps", Json::object()).value("Arad0", Json()).is_object()) << before;
  ASSERT_EQ(before["faps"].value("Jericho1", Json()), presenceCase.works) << before;

  expectLeavingAndComingBackAsAColdStart(
      history, probes(), Mox::concat("presence-", presenceCase.name), [&](bool away) {
        if (away) {
          EXPECT_FALSE(row().contains("faps")) << row();
        } else {
          EXPECT_EQ(row().value("faps", Json()), before["faps"]) << row();
        }
      });
}

/// VLAN 20 and Port-Channel1, each of the policy's port on both chips.
constexpr auto vlan20 = R"({"op":"vlan","id":20,"members":["Ethernet5","Ethernet33"]})";
constexpr auto portChannel1 =
    R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet5","Ethernet33"]})";

/// PBR's "e" bound to `in`, which `making` makes; "a" on the routed Ethernet3 fills the Arad.
PresenceCase pbrCase(const char* name, const char* in, const std::vector<const char*>& making) {
  std::vector<const char*> setup = {R"({"op":"routedPort","intf":"Ethernet3","routed":true})"};
  setup.insert(setup.end(), making.begin(), making.end());
  setup.insert(
      setup.end(),
      {R"({"op":"nexthop","address":"192.0.2.1","fec":100})",
       R"({"op":"pbrClass","name":"f","match":[{"type":"ipv4","acl":"fill"}]})",
       R"({"op":"pbrPolicy","name":"a","classes":[{"class":"f","nexthop":"192.0.2.1"}]})",
       R"({"op":"pbrClass","name":"w","match":BOTH})",
       R"({"op":"pbrPolicy","name":"e","classes":[{"class":"w","nexthop":"192.0.2.1"}]})"});
  return {
      .name = name,
      .list = "/pbr",
      .naming = "policy",
      .setup = setup,
      .fillBind = R"({"op":"pbrBind","intf":"Ethernet3","policy":"a"})",
      .bindOp = "pbrBind",
      .works = "programmed",
      .in = in,
  };
}

/// QoS's "e" bound to `in`, which `making` makes, on the Arad and a Jericho: its own IPv4 part
/// fills the Arad.
PresenceCase qosCase(const char* name, const char* in, const char* making) {
  return {
      .name = name,
      .list = "/qos/policies",
      .naming = "name",
      .setup = {making,
                R"({"op":"acl","type":"ipv6","name":"q6","rules":[{"action":"permit","proto":6}]})",
                R"({"op":"qosPolicy","name":"e","classes":[
                      {"name":"c4","type":"ipv4","acl":"fill","dscp":10},
                      {"name":"c6","type":"ipv6","acl":"q6","dscp":12}]})"},
      .fillRules = 11 * 1024 - 100,
      .other = "jericho",
      .bindOp = "qosBind",
      .works = "installed",
      .in = in,
  };
}

const PresenceCase presenceCases[] = {
    pbrCase("pbrOnAVlan", "Vlan20", {vlan20}),
    pbrCase("pbrOnAPortChannel", "Port-Channel1",
            {portChannel1, R"({"op":"routedPort","intf":"Port-Channel1","routed":true})"}),
    {
        .name = "tapAggOnAPortChannel",
        .list = "/tapAgg",
        .naming = "policy",
        .setup = {R"({"op":"toolGroup","name":"tg","multicastId":100})", portChannel1,
                  R"({"op":"tapAggClass","name":"f","match":[{"type":"ipv4","acl":"fill"}]})",
                  R"({"op":"tapAggPolicy","name":"a","classes":[{"class":"f","toolGroup":"tg"}]})",
                  R"({"op":"tapAggClass","name":"w","match":BOTH})",
                  R"({"op":"tapAggPolicy","name":"e","classes":[{"class":"w","toolGroup":"tg"}]})"},
        .fillRules = 2048,
        .fillBind = R"({"op":"tapAggBind","intf":"Ethernet3","policy":"a"})",
        .bindOp = "tapAggBind",
        .works = "programmed",
        .in = "Port-Channel1",
    },
    qosCase("qosOnAVlan", "Vlan20", vlan20),
    qosCase("qosOnAPortChannel", "Port-Channel1", portChannel1),
};

INSTANTIATE_TEST_SUITE_P(, ChipPresenceStatusTest, testing::ValuesIn(presenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A mirroring filter's row goes with its port's chip and comes back with it, on a port and on a
// port-channel's member.
TEST_F(ChipPresenceTest, AMirroringFilterOfAChipThatLeavesOrComesBackReadsAsAColdStart) {
  History history(*this);
  boot("qumranAx");
  acl("ipv4", "m4", R"([{"action":"permit","proto":6}])");
  must(portChannel1);
  must(R"({"op":"mirrorSession","name":"m","destination":"Ethernet8","sources":[
             {"intf":"Port-Channel1","type":"ipv4","acl":"m4","priority":1},
             {"intf":"Ethernet34","type":"ipv4","acl":"m4","priority":1},
             {"intf":"Ethernet6","type":"ipv4","acl":"m4","priority":1}]})");
  std::vector<Probe> probes = {{.in = "Ethernet6", .packet = Json::parse(packet4)},
                               {.in = "Ethernet34", .packet = Json::parse(packet4)}};
  for (const std::string& port : ports) {
    probes.push_back({.in = "Port-Channel1", .inPort = port, .packet = Json::parse(packet4)});
  }
  const auto rowsOn = [&](const std::string& port) {
    int rows = 0;
    for (const Json& row : status().value("mirrorFilters", Json::array())) {
      rows += row.value("intf", "") == port;
    }
    return rows;
  };
  ASSERT_EQ(rowsOn("Ethernet34"), 1) << status()["mirrorFilters"];
  expectLeavingAndComingBackAsAColdStart(history, probes, "presence-mirroring", [&](bool away) {
    EXPECT_EQ(rowsOn("Ethernet34"), away ? 0 : 1) << status()["mirrorFilters"];
  });
}

}  // namespace
