// A port range that finds every range checker held for a moment, by the old version of an edit or
// by the restore, is matched by prefix entries meanwhile. Once a checker is free the rule is to end
// as a fresh start gives it, a checker and one entry, and to get there as an edit does: written
// beside, switched over, then freed, with every probe keeping its result.

#include "system/FreshSwitch.h"
#include "system/SwitchTest.h"

namespace {

/// 21 rules, each with a port range of its own that takes a checker; with `edge`'s range the 22
/// checkers of IPv4 port ACLs are all in use.
Json otherRules() {
  Json rules = Json::array();
  for (int i = 0; i < 21; ++i) {
    rules.push_back({{"action", "permit"},
                     {"proto", 17},
                     {"dstPort", Json::array({1001 + 16 * i, 1014 + 16 * i})}});
  }
  return rules;
}

/// One ranged rule, counted. 8000-8080 and 8000-8040 each take three prefixes without a checker.
Json edgeRequest(int high) {
  return {{"op", "acl"},
          {"type", "ipv4"},
          {"name", "edge"},
          {"counters", true},
          {"rules", Json::array({{{"action", "permit"},
                                  {"proto", 6},
                                  {"dst", "10.0.0.0/24"},
                                  {"dstPort", Json::array({8000, high})}}})}};
}

const Json otherRequest = {
    {"op", "acl"}, {"type", "ipv4"}, {"name", "other"}, {"rules", otherRules()}};
const Json counted = Json::parse(R"({"op":"counters","type":"ipv4","name":"edge"})");

enum class Change {
  /// `edge`, bound with one range, is edited to another, while the old one holds its checker.
  edit,
  /// `edge`, bound to Ethernet3 beside `old`, which holds the checker, finds none; `old` goes.
  anotherGoes,
  /// `edge` is bound to Ethernet1 in place of `old`, which held the checker there; `old` goes.
  anotherReplaced,
};

struct Case {
  const char* name;
  Change change;
  /// The change is made while the agent is down, and a warm start follows.
  bool whileDown;
  /// `other` is bound after `edge`.
  bool otherLast;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case cases[] = {
    {"edited", Change::edit, false, false},
    {"editedOtherFirst", Change::edit, false, true},
    {"editedWhileDown", Change::edit, true, false},
    {"editedWhileDownOtherFirst", Change::edit, true, true},
    {"anotherGoes", Change::anotherGoes, false, false},
    {"anotherGoesWhileDown", Change::anotherGoes, true, false},
    {"boundWhileDownInPlaceOfAnother", Change::anotherReplaced, true, false},
};

class RangeCheckerWaitTest : public SwitchTest, public testing::WithParamInterface<Case> {
 protected:
  std::vector<WatchedPacket> probes() const {
    std::vector<WatchedPacket> all;
    for (int port : {7999, 8000, 8031, 8032, 8040, 8041, 8079, 8080, 8081}) {
      all.push_back({"Ethernet1", {{"dst", "10.0.0.5"}, {"proto", 6}, {"dstPort", port}}});
    }
    for (int port : {1000, 1001, 1014, 1015, 1337, 1334}) {
      all.push_back({"Ethernet9", {{"dst", "10.0.0.5"}, {"proto", 17}, {"dstPort", port}}});
    }
    return all;
  }

  static std::vector<Probe> freshProbes(const std::vector<WatchedPacket>& watched) {
    std::vector<Probe> fresh;
    for (const WatchedPacket& p : watched) fresh.push_back({.in = p.in, .packet = p.packet});
    return fresh;
  }

  /// The TCAM entries that the ACLs take on each chip.
  static Json aclEntries(const Json& status) {
    Json used = Json::object();
    for (const Json& row : status["capacity"]) {
      if (row["feature"] == "ACL") used[row["fap"].get<std::string>()] = row["used"];
    }
    return used;
  }
};

TEST_P(RangeCheckerWaitTest, TheRuleEndsAsAFreshStartGivesIt) {
  const Case& c = GetParam();
  History history(*this);
  boot({"jericho", "arad"});
  const auto bindOther = [&] {
    must(otherRequest);
    bind("Ethernet9", "ipv4", "in", "other");
  };
  Json old = edgeRequest(8080);
  old["name"] = "old";
  if (!c.otherLast) bindOther();
  if (c.change == Change::edit) {
    must(edgeRequest(8080));
    bind("Ethernet1", "ipv4", "in", "edge");
  } else {
    must(old);
    bind("Ethernet1", "ipv4", "in", "old");
  }
  if (c.change == Change::anotherGoes) {
    must(edgeRequest(8040));
    bind("Ethernet3", "ipv4", "in", "edge");
  }
  if (c.otherLast) bindOther();
  std::vector<WatchedPacket> watched = probes();
  if (c.change == Change::anotherGoes) {
    for (WatchedPacket& probe : watched) {
      if (probe.in == "Ethernet1") probe.in = "Ethernet3";
    }
  }
  // Built again without an edit while the agent works, edge keeps its counts: the watch counts
  // nothing. A warm start counts from 0, as a fresh one does.
  const bool keepsCounts = c.change == Change::anotherGoes && !c.whileDown;
  if (keepsCounts) {
    for (const WatchedPacket& probe : watched) lookup(probe.in, probe.packet);
  }

  Json counts;
  const auto change = [&] {
    if (keepsCounts) counts = must(counted)["packets"];
    if (c.whileDown) killAgent();
    if (c.change == Change::edit) must(edgeRequest(8040));
    if (c.change == Change::anotherGoes) {
      must(R"({"op":"bind","intf":"Ethernet1","type":"ipv4","dir":"in","acl":null})");
    }
    if (c.change == Change::anotherReplaced) {
      must(edgeRequest(8040));
      bind("Ethernet1", "ipv4", "in", "edge");
    }
    if (c.change != Change::edit) must(R"({"op":"acl","type":"ipv4","name":"old","rules":null})");
    if (c.whileDown) restart();
    if (keepsCounts) {
      EXPECT_EQ(must(counted)["packets"], counts);
    }
  };
  if (c.change == Change::anotherReplaced) {
    // The binding moves to another ACL while the agent is down, which is not hitless: only the end
    // is held to a fresh start's.
    change();
  } else {
    expectStraight(watched, change);
  }
  EXPECT_EQ(status()["start"], c.whileDown ? "warm" : "cold");

  FreshStart fresh;
  expectSameAsAfresh(*this, history, freshProbes(watched), c.name, {counted}, &fresh);
  EXPECT_EQ(aclEntries(status()), aclEntries(fresh.status));
  // A plain restart finds what a fresh start has, and changes nothing.
  const Json seen = expectStraight(watched, [&] { restart(); })["seen"];
  for (const Json& results : seen) EXPECT_EQ(results.size(), 1u) << results.dump();
  EXPECT_EQ(aclEntries(status()), aclEntries(fresh.status));
  expectSameAsAfresh(*this, history, freshProbes(watched), Mox::concat(c.name, "-again"),
                     {counted});
  verify();
}

INSTANTIATE_TEST_SUITE_P(Of, RangeCheckerWaitTest, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same for the rules of policies and mirroring filters: bound while an ACL holds every range
// checker, they match their ranges by prefixes until the ACL goes, then are written again beside
// themselves with a checker each, as a fresh start gives them.

enum class Feature { pbr, tapAgg, mirroring, qos };

struct FeatureCase {
  const char* name;
  Feature feature;
  bool whileDown;
};

void PrintTo(const FeatureCase& c, std::ostream* out) { *out << c.name; }

const FeatureCase featureCases[] = {
    {"pbr", Feature::pbr, false},
    {"pbrWhileDown", Feature::pbr, true},
    {"tapAgg", Feature::tapAgg, false},
    {"tapAggWhileDown", Feature::tapAgg, true},
    {"mirroring", Feature::mirroring, false},
    {"mirroringWhileDown", Feature::mirroring, true},
    {"qos", Feature::qos, false},
    {"qosWhileDown", Feature::qos, true},
};

/// 22 rules, each with a port range of its own: all the checkers of IPv4 port ACLs.
Json holderRules() {
  Json rules = otherRules();
  rules.push_back({{"action", "permit"}, {"proto", 17}, {"dstPort", Json::array({2001, 2014})}});
  return rules;
}

const Json rangedMatch = Json::parse(
    R"([{"type":"ipv4","rules":[{"action":"permit","proto":6,"dstPort":[8000,8080]}]}])");

/// The feature's setup, with its ranged rule bound to Ethernet1 and Ethernet9.
std::vector<Json> featureRequests(Feature feature) {
  switch (feature) {
    case Feature::pbr:
      return {Json::parse(R"({"op":"nexthop","address":"192.0.2.1","fec":101})"),
              Json::parse(R"({"op":"routedPort","intf":"Ethernet1","routed":true})"),
              Json::parse(R"({"op":"routedPort","intf":"Ethernet9","routed":true})"),
              {{"op", "pbrClass"}, {"name", "web"}, {"match", rangedMatch}},
              Json::parse(R"({"op":"pbrPolicy","name":"edge",
                              "classes":[{"class":"web","nexthop":"192.0.2.1"}]})"),
              Json::parse(R"({"op":"pbrBind","intf":"Ethernet1","policy":"edge"})"),
              Json::parse(R"({"op":"pbrBind","intf":"Ethernet9","policy":"edge"})")};
    case Feature::tapAgg:
      return {Json::parse(R"({"op":"toolGroup","name":"tools","multicastId":100})"),
              {{"op", "tapAggClass"}, {"name", "web"}, {"match", rangedMatch}},
              Json::parse(R"({"op":"tapAggPolicy","name":"taps",
                              "classes":[{"class":"web","toolGroup":"tools"}]})"),
              Json::parse(R"({"op":"tapAggBind","intf":"Ethernet1","policy":"taps"})"),
              Json::parse(R"({"op":"tapAggBind","intf":"Ethernet9","policy":"taps"})")};
    case Feature::mirroring:
      return {
          {{"op", "acl"}, {"type", "ipv4"}, {"name", "web"}, {"rules", rangedMatch[0]["rules"]}},
          Json::parse(R"({"op":"mirrorSession","name":"m","destination":"Ethernet8","sources":[
                  {"intf":"Ethernet1","type":"ipv4","acl":"web","priority":10},
                  {"intf":"Ethernet9","type":"ipv4","acl":"web","priority":10}]})")};
    case Feature::qos:
      return {
          {{"op", "acl"}, {"type", "ipv4"}, {"name", "web"}, {"rules", rangedMatch[0]["rules"]}},
          Json::parse(R"({"op":"qosPolicy","name":"m","classes":[{"name":"web","type":"ipv4",
                          "acl":"web","dscp":10,"police":{"rate":1000,"burst":10000}}]})"),
          Json::parse(R"({"op":"qosBind","intf":"Ethernet1","policy":"m"})"),
          Json::parse(R"({"op":"qosBind","intf":"Ethernet9","policy":"m"})")};
  }
  return {};
}

std::vector<Json> countReads(Feature feature) {
  if (feature == Feature::pbr) return {Json::parse(R"({"op":"pbrCounters","policy":"edge"})")};
  if (feature == Feature::tapAgg)
    return {Json::parse(R"({"op":"tapAggCounters","policy":"taps"})")};
  return {};
}

class FeatureRangeCheckerWaitTest : public SwitchTest,
                                    public testing::WithParamInterface<FeatureCase> {
 protected:
  std::vector<WatchedPacket> probes(Feature feature) const {
    std::vector<WatchedPacket> all;
    for (const char* in : {"Ethernet1", "Ethernet9"}) {
      for (int port : {7999, 8000, 8031, 8032, 8063, 8064, 8079, 8080, 8081}) {
        Json packet = {
            {"src", "198.51.100.7"}, {"dst", "10.0.0.5"}, {"proto", 6}, {"dstPort", port}};
        if (feature == Feature::pbr) packet["routed"] = true;
        all.push_back({in, packet});
      }
    }
    for (int port : {1000, 1001, 2014, 2015}) {
      all.push_back({"Ethernet2", {{"dst", "10.0.0.5"}, {"proto", 17}, {"dstPort", port}}});
    }
    return all;
  }
};

TEST_P(FeatureRangeCheckerWaitTest, TheRuleEndsAsAFreshStartGivesIt) {
  const FeatureCase& c = GetParam();
  History history(*this);
  boot({"jericho", "arad"});
  acl("ipv4", "holder", holderRules());
  bind("Ethernet2", "ipv4", "in", "holder");
  for (const Json& request : featureRequests(c.feature)) must(request);
  const Json prefixes = tcamEntries(*this);
  const std::vector<WatchedPacket> watched = probes(c.feature);
  const std::vector<Json> reads = countReads(c.feature);
  // Built again while the agent works, the rule keeps its counts.
  if (!c.whileDown) {
    for (const WatchedPacket& probe : watched) lookup(probe.in, probe.packet);
  }

  expectStraight(watched, [&] {
    const std::vector<Json> counts = readCounts(*this, reads);
    if (c.whileDown) killAgent();
    unbind("Ethernet2", "ipv4", "in");
    acl("ipv4", "holder", nullptr);
    if (c.whileDown) {
      restart();
    } else {
      EXPECT_EQ(readCounts(*this, reads), counts);
    }
  });
  EXPECT_EQ(status()["start"], c.whileDown ? "warm" : "cold");

  std::vector<Probe> fresh;
  for (const WatchedPacket& p : watched) fresh.push_back({.in = p.in, .packet = p.packet});
  FreshStart seen;
  expectSameAsAfresh(*this, history, fresh, c.name, reads, &seen);
  EXPECT_EQ(tcamEntries(*this), seen.entries) << "with prefixes " << prefixes;
  // A plain restart finds what a fresh start has, and changes nothing.
  const Json again = expectStraight(watched, [&] { restart(); })["seen"];
  for (const Json& results : again) EXPECT_EQ(results.size(), 1u) << results.dump();
  EXPECT_EQ(tcamEntries(*this), seen.entries);
  expectSameAsAfresh(*this, history, fresh, Mox::concat(c.name, "-again"), reads);
  verify();
}

INSTANTIATE_TEST_SUITE_P(Of, FeatureRangeCheckerWaitTest, testing::ValuesIn(featureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A policy built anew at a warm start writes its entries where its old ones are on the chips, which
// go on steering meanwhile and name the same range checker: it keeps its range until they are
// erased.
class RangeCheckerWarmStartTest : public FeatureRangeCheckerWaitTest {};

TEST_P(RangeCheckerWarmStartTest, ARuleWithAChecker) {
  boot({"jericho", "arad"});
  for (const Json& request : featureRequests(GetParam().feature)) must(request);
  std::vector<WatchedPacket> watched = probes(GetParam().feature);
  std::erase_if(watched, [](const WatchedPacket& probe) { return probe.in == "Ethernet2"; });
  for (const bool away : {false, true}) {
    if (away) killAgent();
    const Json seen = expectStraight(watched, [&] { restart(); })["seen"];
    for (const Json& results : seen) EXPECT_EQ(results.size(), 1u) << results.dump();
    EXPECT_EQ(status()["start"], "warm");
  }
  verify();
}

const FeatureCase restartCases[] = {
    {"pbr", Feature::pbr, false},
    {"tapAgg", Feature::tapAgg, false},
    {"mirroring", Feature::mirroring, false},
    {"qos", Feature::qos, false},
};

INSTANTIATE_TEST_SUITE_P(WarmStartKeeps, RangeCheckerWarmStartTest, testing::ValuesIn(restartCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused edit takes nothing of the checkers from the version that stays: its rules, built again
// over the entries that the chips hold, match the ranges as those entries do, even where a checker
// has come free meanwhile that the new version's rules took for a moment.
class RefusedEditRangeTest : public SwitchTest {};

TEST_F(RefusedEditRangeTest, TheOldRulesMatchTheirRangesAsTheChipsHoldThem) {
  SwitchTest& test = *this;
  test.boot({"arad"});
  test.must(R"({"op":"tcamProfile","name":"tc-counters"})");
  test.acl("ipv4", "holder", holderRules());
  test.bind("Ethernet2", "ipv4", "in", "holder");
  // With room for one version alone, edge is not built again when a checker comes free.
  const auto edge = [](bool refused) {
    Json rules = Json::array({{{"action", "deny"}, {"proto", 6}, {"dstPort", {8000, 8080}}}});
    if (refused) rules.push_back({{"action", "permit"}, {"ipLen", {0, 1500}}});
    for (int i = 0; i < 6000; ++i) {
      rules.push_back(
          {{"action", "deny"},
           {"src", Mox::concat("10.", 128 + (i >> 16), ".", (i >> 8) & 255, ".", i & 255, "/32")},
           {"proto", 17}});
    }
    rules.push_back({{"action", "permit"}});
    return rules;
  };
  test.acl("ipv4", "edge", edge(false));
  test.bind("Ethernet1", "ipv4", "in", "edge");
  Json fewer = holderRules();
  fewer.erase(fewer.size() - 1);
  test.acl("ipv4", "holder", fewer);
  const Json prefixes = tcamEntries(test);

  std::vector<SwitchTest::WatchedPacket> probes;
  for (int port : {7999, 8000, 8031, 8032, 8080, 8081}) {
    probes.push_back({"Ethernet1", {{"dst", "10.0.0.5"}, {"proto", 6}, {"dstPort", port}}});
  }
  const Json seen = test.expectStraight(probes, [&] {
    EXPECT_THAT(test.refusal(SwitchTest::aclRequest("ipv4", "edge", edge(true))),
                testing::HasSubstr("an IP length, which the tc-counters profile cannot match"));
  })["seen"];
  for (const Json& results : seen) EXPECT_EQ(results.size(), 1u) << results.dump();
  EXPECT_EQ(tcamEntries(test), prefixes);
  test.verify();
  // A plain restart finds the same.
  test.expectStraight(probes, [&] { test.restart(); });
  test.verify();
}

}  // namespace
