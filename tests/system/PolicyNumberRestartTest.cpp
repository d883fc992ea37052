// The numbers by which PBR and tap-aggregation policies select their entries, on a chip whose pool
// is full, across a warm restart. The features are rebuilt after a warm start, in the order of
// their names, and the numbers go where a cold start gives them.

#include "system/FreshSwitch.h"

namespace {

constexpr U32 portsPerChip = 32;
constexpr auto web4 = R"({"src":"10.1.1.1","dst":"10.1.0.1","proto":6,"dstPort":80})";

/// A feature whose policies each take a number of a pool that every chip has.
struct NumberedFeature {
  const char* name;
  /// Numbers on each chip.
  int pool;
  const char* bindOp;
  /// Where `status` lists the policies.
  const char* statusList;
  /// What the policies need before they are made.
  std::vector<const char*> setup;
  /// Whether a port is to be routed before it is bound.
  bool routed;
  /// The classes of every policy.
  const char* classes;
  const char* policyOp;
  /// Whether a warm start gives the numbers of a full pool where a cold start gives them, rather
  /// than to the policies that held them.
  bool coldStartsWinner;
};

const NumberedFeature numbered[] = {
    {"Pbr",
     31,
     "pbrBind",
     "pbr",
     {R"({"op":"nexthop","address":"10.9.0.2","fec":202})",
      R"({"op":"pbrClass","name":"any4","match":[{"type":"ipv4","rules":[{"action":"permit"}]}]})"},
     true,
     R"([{"class":"any4","nexthop":"10.9.0.2"}])",
     "pbrPolicy",
     true},
    {"TapAggregation",
     29,
     "tapAggBind",
     "tapAgg",
     {R"({"op":"toolGroup","name":"tools","multicastId":100,"snoopProfile":2})",
      R"({"op":"acl","type":"ipv4","name":"any4","rules":[{"action":"permit"}]})",
      R"({"op":"tapAggClass","name":"any4","match":[{"type":"ipv4","acl":"any4"}]})"},
     false,
     R"([{"class":"any4","toolGroup":"tools"}])",
     "tapAggPolicy",
     true},
};

void PrintTo(const NumberedFeature& feature, std::ostream* out) { *out << feature.name; }

/// What happens while the agent is down.
enum class WhileDown {
  /// Nothing. A fresh start may choose another policy to fail: where the feature gives the
  /// numbers where a cold start does, the warm start is judged by a fresh start, else by the
  /// switch before the restart, which it is to leave as it was.
  nothing,
  /// The first policy leaves its port, and the one that failed on the full chip is bound to the
  /// port-channel only now: it is to take the number that was given back, as on a fresh start,
  /// which is the judge.
  boundInTheRoomOfTheUnbound,
  /// As that, but the policy is bound only to Ethernet32, on the full chip.
  boundAloneInTheRoomOfTheUnbound,
};

std::string port(int n) { return Mox::concat("Ethernet", n); }
std::string policyName(int n) { return Mox::concat("o", n); }

/// The members of Port-Channel1: the last port of the full chip, and the first of the other.
const std::string fullChipMember = port(portsPerChip), otherChipMember = port(portsPerChip + 1);
/// A port whose policy steers before the restart, and is rebuilt after the refused one.
constexpr int steeringPort = 9;

class PolicyNumberRestartTest
    : public SwitchTest,
      public testing::WithParamInterface<std::tuple<NumberedFeature, const char*, WhileDown>> {
 protected:
  const NumberedFeature& feature() const { return std::get<0>(GetParam()); }
  /// The policy that finds the full chip's pool empty.
  int last() const { return feature().pool + 1; }

  Json bindRequest(const std::string& intf, const Json& policy) const {
    return {{"op", feature().bindOp}, {"intf", intf}, {"policy", policy}};
  }

  void route(const std::string& intf) {
    if (feature().routed) must({{"op", "routedPort"}, {"intf", intf}, {"routed", true}});
  }

  /// Policies o1..oN on Ethernet1..N of the first chip fill its pool, and o(N+1) is made. With
  /// `lagged_`, Port-Channel1 has a member on each chip, and o(N+1) is bound to it if `bindLast`.
  void fill(const char* family, bool bindLast) {
    boot({family, family}, portsPerChip);
    for (const char* request : feature().setup) must(request);
    for (int n = 1; n <= last(); ++n) {
      must({{"op", feature().policyOp},
            {"name", policyName(n)},
            {"classes", Json::parse(feature().classes)}});
      if (n == last()) break;
      route(port(n));
      must(bindRequest(port(n), policyName(n)));
    }
    if (!lagged_) return;
    must({{"op", "portChannel"},
          {"intf", "Port-Channel1"},
          {"members", {fullChipMember, otherChipMember}}});
    route("Port-Channel1");
    if (bindLast) bindLastToThePortChannel();
  }

  /// It fails on the full chip, and acts on the other.
  void bindLastToThePortChannel() {
    submit(bindRequest("Port-Channel1", policyName(last())));
    settle();
  }
  void bindLastToThePortOfTheFullChip() {
    route(fullChipMember);
    submit(bindRequest(fullChipMember, policyName(last())));
    settle();
  }

  /// A packet at each port of o1..oN, then at each member.
  std::vector<Probe> probes() const {
    std::vector<Probe> all;
    for (int n = 1; n <= feature().pool; ++n)
      all.push_back({.in = port(n), .packet = Json::parse(web4)});
    for (const std::string& member : {fullChipMember, otherChipMember}) {
      if (lagged_) {
        all.push_back({.in = "Port-Channel1", .inPort = member, .packet = Json::parse(web4)});
      } else {
        all.push_back({.in = member, .packet = Json::parse(web4)});
      }
    }
    return all;
  }

  std::vector<Json> answers() {
    std::vector<Json> all;
    for (const Probe& probe : probes()) all.push_back(answerOf(probeRequest(probe.request())));
    return all;
  }

  /// Whether the last policy is bound to Port-Channel1, else to the full chip's member alone.
  bool lagged_ = true;

  /// Each policy's row: its state, its error and each chip's reading.
  std::map<std::string, Json> policies() {
    std::map<std::string, Json> rows;
    for (const Json& row : status().value(feature().statusList, Json::array())) {
      rows[row["policy"]] = row;
    }
    return rows;
  }

  /// A plain restart changes no policy's reading and no lookup.
  void expectAPlainRestartToChangeNothing(const char* family) {
    fill(family, true);
    const std::map<std::string, Json> before = policies();
    ASSERT_EQ(before.at(policyName(last()))["state"], "failed");
    const std::vector<Json> answered = answers();
    // In the order of `probes`.
    const Json &atSteeringPort = answered[steeringPort - 1],
               &atFullChipMember = answered[last() - 1];
    ASSERT_NE(atSteeringPort, atFullChipMember)
        << "o9 acts on Ethernet9, and nothing on the full chip's member";

    restart();
    ASSERT_EQ(status()["start"], "warm");
    EXPECT_EQ(policies(), before);
    const std::vector<Json> after = answers();
    for (size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i], answered[i]) << probes()[i].request();
    }
  }

  /// The policy that a cold start builds last takes no number on the full chip: where it had one,
  /// the warm start gives it to o(N+1), each packet going from its old result to its new once,
  /// and the plain restarts after it change nothing.
  void expectAWarmRestartToGiveTheNumberWhereAColdStartDoes(const char* family) {
    History history(*this);
    fill(family, true);
    const std::vector<WatchedPacket> watched = watchedOf(probes());
    expectStraight(watched, [&] { restart(); });
    ASSERT_EQ(status()["start"], "warm");
    expectAsAfreshNowAndAfterPlainRestarts(
        *this, history, probes(),
        Mox::concat("policy-numbers-plain-", feature().name, "-", family));
  }

  void expectAPlainRestartAsTheFeatureGivesNumbers(const char* family) {
    if (feature().coldStartsWinner)
      return expectAWarmRestartToGiveTheNumberWhereAColdStartDoes(family);
    expectAPlainRestartToChangeNothing(family);
  }

  /// While the agent is down o1 leaves its port and o(N+1) is bound: after the restart it takes
  /// o1's number, as on a fresh start.
  void expectTheNumberOfTheUnboundToBeTaken(const char* family) {
    History history(*this);
    fill(family, false);
    killAgent();
    must(bindRequest(port(1), nullptr));
    if (lagged_) {
      bindLastToThePortChannel();
    } else {
      bindLastToThePortOfTheFullChip();
    }
    restart();
    ASSERT_EQ(status()["start"], "warm");
    expectSameAsAfresh(*this, history, probes(),
                       Mox::concat("policy-numbers-", feature().name, "-", family));
    EXPECT_EQ(policies().at(policyName(last()))["state"], "programmed");
  }
};

// The cases are those of each family, feature and change while the agent is down.
TEST_P(PolicyNumberRestartTest, WhatHeldANumberHoldsItAfterAWarmStart) {
  const auto& [numberedFeature, family, whileDown] = GetParam();
  if (whileDown == WhileDown::nothing) return expectAPlainRestartAsTheFeatureGivesNumbers(family);
  lagged_ = whileDown == WhileDown::boundInTheRoomOfTheUnbound;
  expectTheNumberOfTheUnboundToBeTaken(family);
}

std::string caseName(const testing::TestParamInfo<PolicyNumberRestartTest::ParamType>& info) {
  constexpr const char* cases[] = {"PlainRestart", "BoundWhileDown", "BoundAloneWhileDown"};
  const auto& [feature, family, whileDown] = info.param;
  return Mox::concat(feature.name, "On", family, cases[int(whileDown)]);
}

INSTANTIATE_TEST_SUITE_P(
    , PolicyNumberRestartTest,
    testing::Combine(testing::ValuesIn(numbered), testing::ValuesIn(SwitchTest::families),
                     testing::Values(WhileDown::nothing, WhileDown::boundInTheRoomOfTheUnbound,
                                     WhileDown::boundAloneInTheRoomOfTheUnbound)),
    caseName);

/// With every FAP active from the start (docs/architecture.md, "Environment switches"), no FAP is
/// inserted, so the pools exist before anything has kept a number out of them: the first claim of a
/// FAP has to withhold what is kept there.
class EveryChipActiveFromTheStartTest : public PolicyNumberRestartTest {};

TEST_P(EveryChipActiveFromTheStartTest, TheFirstClaimOfAChipWithholdsWhatIsKept) {
  environmentIs("VORNACL_IGNORE_ACTIVEFAP", "1");
  expectAPlainRestartAsTheFeatureGivesNumbers(std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(, EveryChipActiveFromTheStartTest,
                         testing::Combine(testing::ValuesIn(numbered), testing::Values("arad"),
                                          testing::Values(WhileDown::nothing)),
                         caseName);

}  // namespace
