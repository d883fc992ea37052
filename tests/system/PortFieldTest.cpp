// Features that select their ACLs by the same bits of a port's key-generation variable.

#include "system/MirroringTest.h"

namespace {

using testing::HasSubstr;

constexpr int miss = -1;

struct Family;

class PortFieldTest : public MirroringTest {
 protected:
  void toolGroup(const std::string& name, U32 multicastId) {
    must({{"op", "toolGroup"}, {"name", name}, {"multicastId", multicastId}});
  }
  /// The policy `name`, whose one class steers what `rules` permit to a group of `multicastId`.
  void tapPolicy(const std::string& name, const std::string& type, const Json& rules,
                 U32 multicastId) {
    toolGroup(name, multicastId);
    acl(type, name, rules);
    must({{"op", "tapAggClass"},
          {"name", name},
          {"match", Json::array({{{"type", type}, {"acl", name}}})}});
    must({{"op", "tapAggPolicy"},
          {"name", name},
          {"classes", Json::array({{{"class", name}, {"toolGroup", name}}})}});
  }
  static Json tapRequest(const std::string& intf, const Json& policyName) {
    return {{"op", "tapAggBind"}, {"intf", intf}, {"policy", policyName}};
  }
  int steered(const std::string& intf, const Json& packet) {
    return lookup(intf, packet).value("multicastId", miss);
  }
  std::string tapState(const std::string& policyName) {
    const Json all = status();
    for (const Json& row : all["tapAgg"]) {
      if (row["policy"] == policyName) return row["state"];
    }
    return "";
  }
  std::vector<std::string> filterStates() {
    std::vector<std::string> states;
    const Json all = status();
    for (const Json& filter : all["mirrorFilters"]) states.push_back(filter["state"]);
    return states;
  }
  /// Runs `body` on a switch booted afresh for each family of `sharedFamilies`.
  void forEachSharedFamily(const std::function<void(const Family&)>& body);
  /// The texts of the conflicts logged since the last `take`, which it is.
  std::vector<std::string> conflictsLogged() {
    std::vector<std::string> texts;
    for (const Mox::LogRecord& record : log().take()) {
      if (record.id == "VORN_MIRRORING_TAPAGG_PORT_CONFLICT") texts.push_back(record.text);
    }
    return texts;
  }
};

/// A family on which mirroring and tap aggregation read the same field of the port.
struct Family {
  const char* type;
  const char* name;
  Json mirrorRules, mirrored, tapRules, steered;

  /// What the log and the error say of a refusal on Ethernet1.
  std::string conflict(const std::string& refused, const std::string& holder) const {
    return Mox::concat(name, " ", refused, " on Ethernet1 is refused: the port's ", name, " ",
                       holder, " uses the same key bits");
  }
};

std::vector<Family> sharedFamilies() {
  return {
      {"ipv4", "IPv4", Json::parse(R"([{"action":"permit","dst":"10.0.5.0/24"}])"),
       Json::parse(R"({"dst":"10.0.5.1"})"),
       Json::parse(R"([{"action":"permit","proto":6,"dstPort":80}])"),
       Json::parse(R"({"dst":"10.0.7.1","proto":6,"dstPort":80})")},
      {"mac", "MAC", Json::parse(R"([{"action":"permit","etherType":"0x88b5"}])"),
       Json::parse(R"({"etherType":"0x88b5"})"),
       Json::parse(R"([{"action":"permit","etherType":"0x88cc"}])"),
       Json::parse(R"({"etherType":"0x88cc"})")},
  };
}

void PortFieldTest::forEachSharedFamily(const std::function<void(const Family&)>& body) {
  for (const Family& family : sharedFamilies()) {
    SCOPED_TRACE(family.type);
    wipe();
    boot();
    body(family);
  }
}

// Ethernet2 has the first number of each feature, so Ethernet1 has the second of the one and the
// first of the other: a port that held both would send each lookup to another port's ACL.
TEST_F(PortFieldTest, TapAggregationIsRefusedOnAPortThatMirrorsTheSameFamily) {
  forEachSharedFamily([&](const Family& family) {
    acl(family.type, "m1", family.mirrorRules);
    acl(family.type, "m2", family.mirrorRules);
    session("s0", {source(port(2), "m2", 10, family.type)});
    session("s1", {source(port(1), "m1", 10, family.type)});
    tapPolicy("p", family.type, family.tapRules, 100);
    const Json before = status();
    log().take();

    const std::string conflict = family.conflict("tap-aggregation policy", "mirroring filter");
    EXPECT_THAT(refusal(tapRequest(port(1), "p")),
                HasSubstr("Error programming all rules. " + conflict + "."));
    EXPECT_THAT(conflictsLogged(), testing::ElementsAre(conflict));
    EXPECT_EQ(status(), before);
    EXPECT_EQ(mirrored(port(1), family.mirrored), 1);
    EXPECT_EQ(steered(port(1), family.steered), miss);
    EXPECT_EQ(tapState("p"), "inactive");
    EXPECT_EQ(filterStates(), (std::vector<std::string>{"installed", "installed"}));
    verify();

    restart();
    EXPECT_EQ(mirrored(port(1), family.mirrored), 1);
    EXPECT_EQ(steered(port(1), family.steered), miss);
    EXPECT_EQ(filterStates(), (std::vector<std::string>{"installed", "installed"}));
    verify();

    // Without the filter the port can have the policy.
    endSession("s1");
    must(tapRequest(port(1), nullptr));
    must(tapRequest(port(1), "p"));
    EXPECT_EQ(steered(port(1), family.steered), 100);
    EXPECT_EQ(mirrored(port(1), family.mirrored), notMirrored);
  });
}

TEST_F(PortFieldTest, AMirroringFilterIsRefusedOnAPortThatTapsTheSameFamily) {
  forEachSharedFamily([&](const Family& family) {
    tapPolicy("q", family.type, family.tapRules, 200);
    tapPolicy("p", family.type, family.tapRules, 100);
    must(tapRequest(port(2), "q"));
    must(tapRequest(port(1), "p"));
    acl(family.type, "m1", family.mirrorRules);
    const Json before = status();
    log().take();

    const std::string conflict = family.conflict("mirroring filter", "tap-aggregation policy");
    EXPECT_THAT(refusal(sessionRequest("s0", {source(port(1), "m1", 10, family.type)})),
                HasSubstr("hardware resources are insufficient: " + conflict));
    EXPECT_EQ(log().count(full), 1u);
    EXPECT_THAT(conflictsLogged(), testing::ElementsAre(conflict));
    EXPECT_EQ(status(), before);
    EXPECT_EQ(steered(port(1), family.steered), 100);
    EXPECT_EQ(mirrored(port(1), family.mirrored), notMirrored);
    EXPECT_EQ(tapState("p"), "programmed");
    verify();

    restart();
    EXPECT_EQ(steered(port(1), family.steered), 100);
    EXPECT_EQ(mirrored(port(1), family.mirrored), notMirrored);
    EXPECT_EQ(tapState("p"), "programmed");
    verify();
  });
}

// Configured while the agent is down, both reach it at the start; one of them keeps the port, and
// the other is not shown as working.
TEST_F(PortFieldTest, APortConfiguredWithBothWhileTheAgentIsDownKeepsOne) {
  forEachSharedFamily([&](const Family& family) {
    acl(family.type, "m1", family.mirrorRules);
    tapPolicy("p", family.type, family.tapRules, 100);
    killAgent();
    session("s0", {source(port(1), "m1", 10, family.type)});
    must(tapRequest(port(1), "p"));
    restart();

    const bool mirrors = filterStates() == std::vector<std::string>{"installed"};
    const bool steers = tapState("p") == "programmed";
    EXPECT_NE(mirrors, steers) << status();
    const Json all = status();
    const Json& loser = mirrors ? all["tapAgg"][0] : all["mirrorFilters"][0];
    EXPECT_THAT(loser.value("error", ""),
                HasSubstr(mirrors ? family.conflict("tap-aggregation policy", "mirroring filter")
                                  : family.conflict("mirroring filter", "tap-aggregation policy")))
        << loser;
    EXPECT_EQ(mirrored(port(1), family.mirrored), mirrors ? 0 : notMirrored);
    EXPECT_EQ(steered(port(1), family.steered), steers ? 100 : miss);
    verify();

    // Nothing tries the other again when the one leaves; a change of it does.
    if (mirrors) {
      endSession("s0");
      EXPECT_EQ(tapState("p"), "failed");
      must({{"op", "tapAggRetry"}});
      EXPECT_EQ(steered(port(1), family.steered), 100);
    } else {
      must(tapRequest(port(1), nullptr));
      EXPECT_EQ(filterStates(), (std::vector<std::string>{"failed"}));
      EXPECT_EQ(mirrored(port(1), family.mirrored), notMirrored);
      session("s0", {source(port(1), "m1", 20, family.type)});
      EXPECT_EQ(mirrored(port(1), family.mirrored), 0);
    }
    verify();
  });
}

// Each feature draws its numbers from a pool of its own on the FAP. A number that the one gives a
// port must not be the other's on another port, or the first port would meet the other's ACL.
TEST_F(PortFieldTest, APortOfOneFeatureDoesNotMeetTheOtherOnAnotherPort) {
  forEachSharedFamily([&](const Family& family) {
    acl(family.type, "m1", family.mirrorRules);
    session("s0", {source(port(1), "m1", 10, family.type)});
    tapPolicy("p", family.type, family.tapRules, 100);
    must(tapRequest(port(2), "p"));
    EXPECT_EQ(mirrored(port(1), family.mirrored), 0);
    EXPECT_EQ(steered(port(2), family.steered), 100);
    EXPECT_EQ(steered(port(1), family.steered), miss);
    EXPECT_EQ(mirrored(port(2), family.mirrored), notMirrored);
  });

  // So do mirroring's databases for packets in and out of a tunnel.
  wipe();
  boot();
  must(R"({"op":"tcamProfile","mplsOverGre":true})");
  netAcl("plain", 5);
  acl("ipv4", "in4", R"([{"action":"permit","innerDst":"172.16.0.0/16"}])");
  session("s0", {source(port(1), "plain")});
  session("s1", {source(port(2), "in4")});
  const Json tunnelled = {
      {"dst", "10.0.5.1"}, {"proto", 47}, {"mplsOverGre", {{"dst", "172.16.0.1"}}}};
  EXPECT_EQ(mirrored(port(1), toNet(5)), 0);
  EXPECT_EQ(mirrored(port(2), tunnelled), 1);
  EXPECT_EQ(mirrored(port(1), tunnelled), notMirrored);
  EXPECT_EQ(mirrored(port(2), toNet(5)), notMirrored);
  verify();
}

// IPv6 mirroring and IPv6 tap aggregation have fields of their own, and each has none in common
// with the other feature's IPv4 or MAC field.
TEST_F(PortFieldTest, FamiliesWithFieldsOfTheirOwnShareAPort) {
  boot();
  acl("ipv6", "m6", R"([{"action":"permit","dst":"2001:db8:5::/48"}])");
  acl("ipv6", "m6b", R"([{"action":"permit","dst":"2001:db8:5::/48"}])");
  session("s0", {source(port(2), "m6b", 10, "ipv6")});
  session("s1", {source(port(1), "m6", 10, "ipv6")});
  tapPolicy("p6", "ipv6", R"([{"action":"permit","dst":"2001:db8:7::/48"}])", 300);
  must(tapRequest(port(1), "p6"));
  must(tapRequest(port(3), "p6"));
  netAcl("m4b", 6);
  netAcl("m4", 5);
  session("s2", {source(port(4), "m4b"), source(port(3), "m4")});

  EXPECT_EQ(mirrored(port(1), R"({"dst":"2001:db8:5::1"})"), 1);
  EXPECT_EQ(steered(port(1), R"({"dst":"2001:db8:7::1"})"), 300);
  EXPECT_EQ(mirrored(port(3), toNet(5)), 2);
  EXPECT_EQ(steered(port(3), R"({"dst":"2001:db8:7::1"})"), 300);
  EXPECT_EQ(filterStates(), (std::vector<std::string>(4, "installed")));
  restart();
  EXPECT_EQ(mirrored(port(1), R"({"dst":"2001:db8:5::1"})"), 1);
  EXPECT_EQ(steered(port(1), R"({"dst":"2001:db8:7::1"})"), 300);
  EXPECT_EQ(mirrored(port(3), toNet(5)), 2);
  verify();
}

}  // namespace
