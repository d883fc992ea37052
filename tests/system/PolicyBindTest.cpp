// A policy's binding is answered for what that binding programs, on the chips of its interface: a
// policy that has failed on another chip, or earlier, does not fail it, and one that fails on its
// own chip does.

#include <gmock/gmock.h>

#include "system/FreshSwitch.h"
#include "system/MirroringTest.h"
#include "system/NumberedPolicies.h"

namespace {

using testing::HasSubstr;

/// A feature that binds policies, with the pool of numbers that each chip has for them.
struct Feature {
  const char* name;
  const char* bindOp;
  /// Policies per chip.
  int room;
  /// What a lookup reports when the policy acts.
  const char* outcome;
  /// The refusal of a chip without a number for a policy.
  std::string (*cause)(const std::string& fap, const std::string& policy);
};

const Feature features[] = {
    {"Qos", "qosBind", 29, "dscp",
     [](const std::string& fap, const std::string&) {
       return fap + " has no QoS port map number left";
     }},
    {"Pbr", "pbrBind", 31, "nexthop",
     [](const std::string& fap, const std::string& policy) {
       return "Policy Id allocation failed for policy " + policy + ": " + fap +
              " has no PBR policy id left";
     }},
    {"TapAgg", "tapAggBind", 29, "multicastId",
     [](const std::string& fap, const std::string&) {
       return fap + " has no IPv4 tap-aggregation number left";
     }},
};

constexpr U32 portsPerChip = 64;

class PolicyBindTest : public NumberedPolicyTest,
                       public testing::WithParamInterface<std::tuple<Feature, const char*>> {
 protected:
  const Feature& feature() const { return std::get<0>(GetParam()); }
  bool qos() const { return std::string(feature().name) == "Qos"; }
  bool pbr() const { return std::string(feature().name) == "Pbr"; }

  /// Policy n acts on packet n alone, each with an outcome of its own (its DSCP n, or
  /// `firstOutcome` + n).
  void define(int n) {
    if (!qos()) return definePolicy(pbr() ? "pbr" : "tapAgg", n);
    ownAcl(n);
    must({{"op", "qosPolicy"},
          {"name", name(n)},
          {"classes", {{{"name", "c"}, {"type", "ipv4"}, {"acl", name(n)}, {"dscp", n}}}}});
  }

  Json bindRequest(const std::string& intf, int n) const {
    return {{"op", feature().bindOp}, {"intf", intf}, {"policy", name(n)}};
  }
  void routed(const std::string& intf) {
    if (pbr()) must({{"op", "routedPort"}, {"intf", intf}, {"routed", true}});
  }

  /// The outcome of policy n on its packet at `intf`, or -1.
  int outcome(const std::string& intf, int n, const std::string& inPort = "") {
    Json request = {{"op", "lookup"}, {"in", intf}, {"packets", Json::array({packet(n)})}};
    if (!inPort.empty()) request["inPort"] = inPort;
    return must(request)["results"][0].value(feature().outcome, -1);
  }
  int acting(int n) const { return qos() ? n : firstOutcome + n; }

  Json rowOf(const std::string& policyName) {
    const Json all = status();
    const Json rows = qos() ? all["qos"]["policies"] : pbr() ? all["pbr"] : all["tapAgg"];
    for (const Json& row : rows) {
      if (row.value("name", row.value("policy", "")) == policyName) return row;
    }
    return {};
  }
};

// Chip 0's pool is full with o1..oN on Ethernet1..N. A port-channel of a port of each chip holds
// o(N+1), which fails on chip 0 only and stays configured. o(N+1) on another port of chip 1 then
// works and is answered so; on another port of chip 0 it fails, with chip 0's cause.
TEST_P(PolicyBindTest, ABindIsAnsweredByTheChipsOfItsInterface) {
  const int room = feature().room, refused = room + 1;
  const std::string full = port(refused), later = port(refused + 1);
  const std::string roomy = port(portsPerChip + 1), alsoRoomy = port(portsPerChip + 2);
  History history(*this);
  boot({std::get<1>(GetParam()), std::get<1>(GetParam())}, portsPerChip);
  const std::string fullFap = sim().status()->fapName(0), roomyFap = sim().status()->fapName(1);
  for (int n = 1; n <= refused; ++n) define(n);
  for (int n = 1; n <= room; ++n) {
    routed(port(n));
    must(bindRequest(port(n), n));
  }
  must({{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", {full, roomy}}});
  for (const std::string& intf : {std::string("Port-Channel1"), later, alsoRoomy}) routed(intf);
  submit(bindRequest("Port-Channel1", refused));
  settle();
  const Json failedRow = rowOf(name(refused));
  ASSERT_EQ(failedRow.value("state", ""), "failed") << failedRow;
  const std::string cause = feature().cause(fullFap, name(refused));
  EXPECT_THAT(failedRow.value("error", ""), HasSubstr(cause));
  EXPECT_EQ(failedRow["faps"][fullFap], "failed") << failedRow;
  EXPECT_EQ(outcome("Port-Channel1", refused, roomy), acting(refused));

  must(bindRequest(alsoRoomy, refused));
  EXPECT_EQ(outcome(alsoRoomy, refused), acting(refused));
  EXPECT_EQ(rowOf(name(refused))["faps"][roomyFap], qos() ? "installed" : "programmed");

  const Json before = status();
  EXPECT_THAT(refusal(bindRequest(later, refused)), HasSubstr(cause));
  EXPECT_EQ(status(), before);
  EXPECT_EQ(outcome(later, refused), -1);
  EXPECT_EQ(outcome(alsoRoomy, refused), acting(refused));
  verify();

  std::vector<Probe> probes;
  for (const std::string& intf : {port(1), port(room), alsoRoomy, later}) {
    for (int n : {1, room, refused}) probes.push_back({.in = intf, .packet = packet(n)});
  }
  for (const std::string& member : {full, roomy}) {
    probes.push_back({.in = "Port-Channel1", .inPort = member, .packet = packet(refused)});
  }
  expectSameAsAfresh(*this, history, probes,
                     Mox::concat("policy-bind-", feature().name, "-", std::get<1>(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(, PolicyBindTest,
                         testing::Combine(testing::ValuesIn(features),
                                          testing::ValuesIn(SwitchTest::families)),
                         [](const auto& info) {
                           return Mox::concat(std::get<0>(info.param).name,
                                              std::get<1>(info.param));
                         });

/// Fails the test unless a fresh start of the history's configuration gives every probe the same
/// answer, and the policy reads the same for each family on each FAP (`readingOf`). Its `state`
/// may differ: a failure stays there until the policy is built again, also once every FAP steers.
void expectSameReadingsAsAfresh(SwitchTest& test, const History& history,
                                const std::vector<Probe>& probes, const std::string& policy,
                                const std::vector<std::string>& families) {
  const FreshStart fresh = startAfresh(test, history.presentConfiguration(), probes);
  ASSERT_EQ(fresh.error, "");
  EXPECT_TRUE(fresh.refusals.empty());
  ASSERT_EQ(fresh.answers.size(), probes.size());
  for (size_t i = 0; i < probes.size(); ++i) {
    EXPECT_EQ(answerOf(test.probeRequest(probes[i].request())), fresh.answers[i])
        << probes[i].request();
  }
  const auto rowOf = [&](const Json& status) {
    for (const Json& row : status.value("tapAgg", Json::array())) {
      if (row["policy"] == policy) return row;
    }
    return Json();
  };
  const Json ours = rowOf(test.status()), theirs = rowOf(fresh.status);
  for (const auto& [id, fap] : test.sim().status()->fapName()) {
    for (const std::string& family : families) {
      EXPECT_EQ(readingOf(ours, fap, family), readingOf(theirs, fap, family))
          << fap << " " << family << ": " << ours << " at a fresh start " << theirs;
    }
  }
}

class TapBindTest : public MirroringTest {
 protected:
  /// The multicast ids of the tests' tool groups, as a lookup reports them.
  static constexpr int firstGroup = 100, secondGroup = 200, thirdGroup = 300;

  /// Binds to `intf` an IPv6 ACL whose entries take `banks` of a chip of `family`: each entry takes
  /// a line in two banks, and the last pair holds just one.
  void hogBanks(const std::string& family, const std::string& intf, U32 banks) {
    const U32 lines = family == "jericho" ? 2048 : 1024;
    Json hog = Json::array();
    for (U32 i = 0; i < (banks / 2 - 1) * lines + 1; ++i) hog.push_back({{"action", "permit"}});
    acl("ipv6", "hog", hog);
    bind(intf, "ipv6", "in", "hog");
  }
  void tapPolicy(const std::string& name, const Json& classes) {
    must({{"op", "tapAggPolicy"}, {"name", name}, {"classes", classes}});
  }
  /// A class of one match, of the same name as its ACL and its tool group.
  void tapClass(const std::string& type, const std::string& name, const Json& rules,
                U32 multicastId) {
    acl(type, name, rules);
    must({{"op", "toolGroup"}, {"name", name}, {"multicastId", multicastId}});
    must({{"op", "tapAggClass"},
          {"name", name},
          {"match", Json::array({{{"type", type}, {"acl", name}}})}});
  }
  static Json tapRequest(const std::string& intf, const std::string& policy) {
    return {{"op", "tapAggBind"}, {"intf", intf}, {"policy", policy}};
  }
  int steered(const std::string& in, const Json& packet, const std::string& inPort = "") {
    Json request = {{"op", "lookup"}, {"in", in}, {"packets", Json::array({packet})}};
    if (!inPort.empty()) request["inPort"] = inPort;
    return must(request)["results"][0].value("multicastId", notMirrored);
  }
  Json rowOf(const std::string& policy) {
    const Json all = status();
    for (const Json& row : all["tapAgg"]) {
      if (row["policy"] == policy) return row;
    }
    return {};
  }
};

class TapBanksTest : public TapBindTest, public testing::WithParamInterface<const char*> {};

// A tap policy of three families on a port-channel of a full chip, where one part found banks.
// Once the banks are free, one more port of that chip gets all three parts, and so does the
// port-channel: the binding works, and is answered so. Before, an edit of the part that found banks
// is answered for that part alone.
TEST_P(TapBanksTest, AnEditAndABindAreAnsweredForWhatTheyProgram) {
  const std::string family = GetParam();
  History history(*this);
  boot({GetParam()}, 8);
  // Ten of the twelve banks.
  hogBanks(family, port(5), 10);
  const Json v4 = {{"dst", "10.0.0.1"}, {"proto", 6}};
  const Json v6 = {{"src", "2001:db8::1"}, {"dst", "2001:db8::2"}, {"proto", 6}};
  const Json mac = {{"etherType", "0x88cc"}};
  tapClass("ipv4", "v4", R"([{"action":"permit","proto":6}])"_json, firstGroup);
  tapClass("ipv6", "v6", R"([{"action":"permit","proto":6}])"_json, secondGroup);
  tapClass("mac", "l2", R"([{"action":"permit","etherType":"0x88cc"}])"_json, thirdGroup);
  tapPolicy("t", R"([{"class":"v4","toolGroup":"v4"},{"class":"v6","toolGroup":"v6"},
                     {"class":"l2","toolGroup":"l2"}])"_json);
  must({{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", {port(1), port(2)}}});
  submit(tapRequest("Port-Channel1", "t"));
  settle();
  const std::string fap = sim().status()->fapName(0);
  const Json failed = rowOf("t");
  std::multiset<std::string> readings;
  for (const char* part : {"ipv4", "ipv6", "mac"}) readings.insert(readingOf(failed, fap, part));
  ASSERT_EQ(readings, (std::multiset<std::string>{"failed", "failed", "programmed"})) << failed;
  ASSERT_EQ(readingOf(failed, fap, "ipv6"), "failed") << failed;
  ASSERT_EQ(failed.value("error", ""), "Failed to allocate 1 entries for policy t");
  EXPECT_EQ(steered("Port-Channel1", v6, port(1)), notMirrored);

  // An edit of the part that steers is answered for that part, whatever the others' failure.
  struct Part {
    const char* type;
    const char* acl;
    Json rules, packet;
    int group;
  };
  const Part parts[] = {
      {"ipv4",
       "v4",
       R"([{"action":"permit","proto":6},{"action":"permit","proto":17}])"_json,
       {{"dst", "10.0.0.1"}, {"proto", 17}},
       firstGroup},
      {"ipv6",
       "v6",
       R"([{"action":"permit","proto":6},{"action":"permit","proto":17}])"_json,
       {{"src", "2001:db8::1"}, {"dst", "2001:db8::2"}, {"proto", 17}},
       secondGroup},
      {"mac",
       "l2",
       R"([{"action":"permit","etherType":"0x88cc"},{"action":"permit","etherType":"0x88cd"}])"_json,
       {{"etherType", "0x88cd"}},
       thirdGroup},
  };
  const auto steers = std::ranges::find_if(
      parts, [&](const Part& part) { return readingOf(failed, fap, part.type) == "programmed"; });
  acl(steers->type, steers->acl, steers->rules);
  EXPECT_EQ(steered("Port-Channel1", steers->packet, port(1)), steers->group);

  unbind(port(5), "ipv6", "in");
  must(tapRequest(port(3), "t"));
  for (const auto& [packet, group] :
       {std::pair(v4, firstGroup), std::pair(v6, secondGroup), std::pair(mac, thirdGroup)}) {
    EXPECT_EQ(steered(port(3), packet), group) << packet;
    EXPECT_EQ(steered("Port-Channel1", packet, port(2)), group) << packet;
  }
  verify();

  std::vector<Probe> probes;
  for (const Json& packet : {v4, v6, mac, steers->packet}) {
    probes.push_back({.in = port(3), .packet = packet});
    for (int member : {1, 2}) {
      probes.push_back({.in = "Port-Channel1", .inPort = port(member), .packet = packet});
    }
  }
  expectSameReadingsAsAfresh(*this, history, probes, "t", {"ipv4", "ipv6", "mac"});
}

INSTANTIATE_TEST_SUITE_P(, TapBanksTest, testing::ValuesIn(SwitchTest::families));

/// A family that mirroring and tap aggregation select by the same bits of a port.
struct SharedFamily {
  const char* type;
  const char* name;
  Json mirrorRules, mirrored, tapRules, steered;
};

const SharedFamily sharedFamilies[] = {
    {"ipv4", "IPv4", R"([{"action":"permit","dst":"10.0.5.0/24"}])"_json,
     R"({"dst":"10.0.5.1"})"_json, R"([{"action":"permit","proto":6,"dstPort":80}])"_json,
     R"({"dst":"10.0.7.1","proto":6,"dstPort":80})"_json},
    {"mac", "MAC", R"([{"action":"permit","etherType":"0x88b5"}])"_json,
     R"({"etherType":"0x88b5"})"_json, R"([{"action":"permit","etherType":"0x88cc"}])"_json,
     R"({"etherType":"0x88cc"})"_json},
};

class MirroredMemberTest
    : public TapBindTest,
      public testing::WithParamInterface<std::tuple<std::pair<const char*, const char*>, int>> {
 protected:
  const SharedFamily& family() const { return sharedFamilies[std::get<1>(GetParam())]; }
};

// A port-channel's member on chip 0 mirrors by a filter of the family, and so refuses the tap
// policy: chip 0 reads failed, chip 1 steers. A port of either chip takes the policy, and a change
// of its truncation, and is answered so; one of chip 0 with a filter of its own is refused, for
// itself. Once the member leaves, no chip reads failed.
TEST_P(MirroredMemberTest, TheRefusedChipReadsFailedUntilTheMemberLeaves) {
  const auto& [chips, index] = GetParam();
  const SharedFamily& shared = family();
  History history(*this);
  boot({chips.first, chips.second}, 8);
  const std::string refusing = sim().status()->fapName(0), steering = sim().status()->fapName(1);
  acl(shared.type, "m", shared.mirrorRules);
  session("s", {source(port(1), "m", 10, shared.type), source(port(3), "m", 10, shared.type)});
  tapClass(shared.type, "c", shared.tapRules, firstGroup);
  tapPolicy("p", R"([{"class":"c","toolGroup":"c"}])"_json);
  must({{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", {port(1), port(9)}}});
  submit(tapRequest("Port-Channel1", "p"));
  settle();

  const Json row = rowOf("p");
  EXPECT_THAT(row.value("error", ""),
              HasSubstr(Mox::concat("the port's ", shared.name,
                                    " mirroring filter uses the same key bits")));
  EXPECT_EQ(row.value("faps", Json()), Json(std::map<std::string, std::string>{
                                           {refusing, "failed"}, {steering, "programmed"}}))
      << row;
  EXPECT_EQ(steered("Port-Channel1", shared.steered, port(9)), firstGroup);
  EXPECT_EQ(steered("Port-Channel1", shared.steered, port(1)), notMirrored);

  must(tapRequest(port(10), "p"));
  EXPECT_EQ(steered(port(10), shared.steered), firstGroup);
  must(tapRequest(port(2), "p"));
  must({{"op", "tapPort"}, {"intf", port(2)}, {"truncate", true}});
  EXPECT_EQ(steered(port(2), shared.steered), firstGroup);
  const Json before = status();
  EXPECT_THAT(
      refusal(tapRequest(port(3), "p")),
      HasSubstr(Mox::concat(shared.name, " tap-aggregation policy on ", port(3), " is refused")));
  EXPECT_EQ(status(), before);
  EXPECT_EQ(steered(port(3), shared.steered), notMirrored);
  EXPECT_EQ(mirrored(port(3), shared.mirrored), 0);
  verify();

  must({{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", {port(9)}}});
  const Json left = rowOf("p");
  for (const std::string& fap : {refusing, steering}) {
    EXPECT_EQ(readingOf(left, fap, shared.type), "programmed") << fap << ": " << left;
  }
  EXPECT_EQ(mirrored(port(1), shared.mirrored), 0);
  verify();

  std::vector<Probe> probes;
  for (const std::string& in : {port(1), port(2), port(3), port(9), port(10)}) {
    probes.push_back({.in = in, .packet = shared.steered});
  }
  probes.push_back({.in = "Port-Channel1", .inPort = port(9), .packet = shared.steered});
  expectSameReadingsAsAfresh(*this, history, probes, "p", {shared.type});
}

class TapRefusalTest : public TapBindTest, public testing::WithParamInterface<const char*> {};

// Ethernet1 mirrors by an IPv4 filter and Ethernet2 by a MAC one, and so each refuses that part of
// a tap policy. While the chip has no banks for the policy's IPv4 part, a binding of another port
// fails; once it has, the binding works, although Ethernet1 is still refused. An edit is answered
// for what it programs: one that keeps the policy's parts works, one that gives it a part that a
// port refuses fails, for that port, and one whose rules the agent refuses fails for them.
TEST_P(TapRefusalTest, APortsRefusalFailsOnlyWhatItRefuses) {
  History history(*this);
  boot({GetParam()}, 8);
  // Eight of the twelve banks, and mirroring takes the rest.
  hogBanks(GetParam(), port(5), 8);
  acl("ipv4", "m", R"([{"action":"permit","dst":"10.0.5.0/24"}])"_json);
  acl("mac", "mm", R"([{"action":"permit","etherType":"0x88b5"}])"_json);
  session("s", {source(port(1), "m", 10, "ipv4"), source(port(2), "mm", 10, "mac")});
  const Json v4 = {{"dst", "10.0.7.1"}, {"proto", 6}}, udp = {{"dst", "10.0.7.1"}, {"proto", 17}};
  const Json mac = {{"etherType", "0x88cc"}};
  tapClass("ipv4", "v4", R"([{"action":"permit","proto":6}])"_json, firstGroup);
  tapClass("ipv4", "udp", R"([{"action":"permit","proto":17}])"_json, secondGroup);
  tapClass("mac", "l2", R"([{"action":"permit","etherType":"0x88cc"}])"_json, thirdGroup);
  tapPolicy("p", R"([{"class":"v4","toolGroup":"v4"}])"_json);
  must({{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", {port(1), port(2)}}});
  submit(tapRequest("Port-Channel1", "p"));
  settle();
  EXPECT_THAT(refusal(tapRequest(port(3), "p")), HasSubstr("Failed to allocate"));
  EXPECT_EQ(steered(port(3), v4), notMirrored);

  unbind(port(5), "ipv6", "in");
  must(tapRequest(port(3), "p"));
  EXPECT_EQ(steered(port(3), v4), firstGroup);
  EXPECT_EQ(steered("Port-Channel1", v4, port(2)), firstGroup);
  EXPECT_EQ(steered("Port-Channel1", v4, port(1)), notMirrored);

  tapPolicy("p", R"([{"class":"v4","toolGroup":"v4"},{"class":"udp","toolGroup":"udp"}])"_json);
  EXPECT_EQ(steered(port(3), udp), secondGroup);
  const Json before = status();
  const std::string macRefused =
      Mox::concat("MAC tap-aggregation policy on ", port(2), " is refused");
  const std::pair<Json, std::string> refused[] = {
      {{{"op", "tapAggPolicy"},
        {"name", "p"},
        {"classes", R"([{"class":"v4","toolGroup":"v4"},{"class":"udp","toolGroup":"udp"},
                        {"class":"l2","toolGroup":"l2"}])"_json}},
       macRefused},
      {{{"op", "tapAggClass"},
        {"name", "udp"},
        {"match", R"([{"type":"ipv4","acl":"udp"},{"type":"mac","acl":"l2"}])"_json}},
       macRefused},
      // Refused by the agent for its rules, whatever the ports.
      {aclRequest("ipv4", "udp", R"([{"action":"permit","proto":17,"ttl":3}])"_json),
       "Policy p cannot be programmed: rule 1 of ACL udp matches the TTL"},
  };
  for (const auto& [edit, error] : refused) {
    EXPECT_THAT(refusal(edit), HasSubstr(error)) << edit;
    EXPECT_EQ(status(), before) << edit;
    EXPECT_EQ(steered(port(3), mac), notMirrored) << edit;
    EXPECT_EQ(steered(port(3), udp), secondGroup) << edit;
  }
  verify();

  std::vector<Probe> probes;
  for (const Json& packet : {v4, udp, mac}) {
    probes.push_back({.in = port(3), .packet = packet});
    for (int member : {1, 2}) {
      probes.push_back({.in = "Port-Channel1", .inPort = port(member), .packet = packet});
    }
  }
  expectSameReadingsAsAfresh(*this, history, probes, "p", {"ipv4", "mac"});
}

/// A tap-aggregation class of one IPv4 match.
Json ipv4ClassRequest(const std::string& name, const std::string& aclName) {
  return Json{{"op", "tapAggClass"},
              {"name", name},
              {"match", Json::array({{{"type", "ipv4"}, {"acl", aclName}}})}};
}

/// The agent's refusal of a policy whose class's ACL matches the TTL in its first rule.
std::string ttlRefusal(const std::string& policy, const std::string& aclName) {
  return Mox::concat("Policy ", policy, " cannot be programmed: rule 1 of ACL ", aclName,
                     " matches the TTL");
}

/// An edit of what policies pa and pb share, made while those of `bound` are bound.
struct SharedEdit {
  std::set<std::string> bound;
  Json edit;
  /// Empty when the edit is taken.
  std::string error;
};

std::vector<SharedEdit> sharedEdits() {
  const Json ttlRules = R"([{"action":"permit","proto":6,"ttl":3}])"_json;
  return {
      // pa refuses, through both of its classes; pb is not built.
      {{"pa"}, SwitchTest::aclRequest("ipv4", "s", ttlRules), ttlRefusal("pa", "s")},
      // pb refuses, through the second policy of the second class.
      {{"pb"}, SwitchTest::aclRequest("ipv4", "s", ttlRules), ttlRefusal("pb", "s")},
      // Both refuse: c1 comes first, and it is pa's alone.
      {{"pa", "pb"}, SwitchTest::aclRequest("ipv4", "s", ttlRules), ttlRefusal("pa", "s")},
      {{"pa", "pb"}, ipv4ClassRequest("k", "ttl"), ttlRefusal("pb", "ttl")},
      {{"pa", "pb"}, ipv4ClassRequest("c2", "ttl"), ttlRefusal("pa", "ttl")},
      {{"pb"}, SwitchTest::aclRequest("ipv4", "k", ttlRules), ttlRefusal("pb", "k")},
      {{"pa", "pb"},
       SwitchTest::aclRequest("ipv4", "s", R"([{"action":"permit","proto":17}])"_json),
       ""},
      // k is pb's alone, and pb is not built.
      {{"pa"}, SwitchTest::aclRequest("ipv4", "k", ttlRules), ""},
      {{"pa"}, ipv4ClassRequest("k", "ttl"), ""},
  };
}

// ACL "s" is matched by classes c1 and c2 of policy pa and by c2 of pb, whose other class k has
// an ACL of its own. An edit of "s" or of a class is answered by the policies that use it and are
// bound: with the error of the first that refuses it, by the names of the class and then of the
// policy, and ok when every one of them takes it. A refused edit changes nothing.
TEST_F(TapBindTest, AnEditOfAnAclOrClassThatPoliciesShareIsAnsweredByThoseThatUseIt) {
  boot({"jericho"}, 8);
  const Json tcp = {{"dst", "10.0.7.1"}, {"proto", 6}}, udp = {{"dst", "10.0.7.1"}, {"proto", 17}};
  acl("ipv4", "s", R"([{"action":"permit","proto":6}])"_json);
  acl("ipv4", "k", R"([{"action":"permit","proto":1}])"_json);
  acl("ipv4", "ttl", R"([{"action":"permit","proto":17,"ttl":3}])"_json);
  must({{"op", "toolGroup"}, {"name", "g"}, {"multicastId", firstGroup}});
  for (const char* name : {"c1", "c2"}) must(ipv4ClassRequest(name, "s"));
  must(ipv4ClassRequest("k", "k"));
  tapPolicy("pa", R"([{"class":"c1","toolGroup":"g"},{"class":"c2","toolGroup":"g"}])"_json);
  tapPolicy("pb", R"([{"class":"k","toolGroup":"g"},{"class":"c2","toolGroup":"g"}])"_json);
  const std::map<std::string, std::string> portOf = {{"pa", port(1)}, {"pb", port(2)}};
  const auto bindOnly = [&](const std::set<std::string>& bound) {
    for (const auto& [policy, intf] : portOf) {
      must({{"op", "tapAggBind"},
            {"intf", intf},
            {"policy", bound.contains(policy) ? Json(policy) : Json(nullptr)}});
    }
  };

  for (const auto& [bound, edit, error] : sharedEdits()) {
    bindOnly(bound);
    if (error.empty()) {
      must(edit);
      continue;
    }
    const Json before = status();
    EXPECT_THAT(refusal(edit), HasSubstr(error)) << edit;
    EXPECT_EQ(status(), before) << edit;
    if (bound.contains("pa")) {
      EXPECT_EQ(steered(port(1), tcp), firstGroup) << edit;
    }
  }
  EXPECT_EQ(steered(port(1), udp), firstGroup);
  EXPECT_EQ(steered(port(1), tcp), notMirrored);
  verify();
}

INSTANTIATE_TEST_SUITE_P(, TapRefusalTest, testing::ValuesIn(SwitchTest::families));

INSTANTIATE_TEST_SUITE_P(, MirroredMemberTest,
                         testing::Combine(testing::Values(std::pair("jericho", "arad"),
                                                          std::pair("arad", "qumranAx"),
                                                          std::pair("qumranAx", "jericho")),
                                          testing::Values(0, 1)),
                         [](const auto& info) {
                           return Mox::concat(std::get<0>(info.param).first,
                                              std::get<0>(info.param).second,
                                              sharedFamilies[std::get<1>(info.param)].type);
                         });

}  // namespace
