// Two filters that clash on one port: two sessions that name one ACL there, or two filters of one
// type at one priority. The filter of the session whose name comes first is programmed and the
// other reads failed, as on a cold start of the same configuration, whatever the order of the
// requests and restarts that led there; and plain restarts after a warm one change nothing.

#include "system/FreshSwitch.h"

namespace {

enum class Clash {
  /// Session m2 filters Ethernet1 with g too, which m1 filters it with.
  sameAcl,
  /// Session m2 filters Ethernet1 with h at the priority of m1's filter g.
  samePriority,
};

/// How the switch comes to its configuration.
enum class Road {
  /// m1 and m2 come while the agent is down, in the order of their names or in the other, and a
  /// warm start meets them.
  whileDownInNameOrder,
  whileDownAgainstNameOrder,
  /// m2 is programmed before the agent goes away, and m1 comes while it is down.
  laterSessionFirst,
  /// After a warm start that gave Ethernet1 to m1, m1 asks for another filter there and one that
  /// clashes on Ethernet3. The request is refused, and m1 is given back its filter on Ethernet1,
  /// which m2 has held meanwhile.
  refusedChange,
  /// m1 filters Port-Channel1, which Ethernet1 joins once both sessions are programmed.
  portJoinsLater,
};

void PrintTo(Clash clash, std::ostream* out) {
  *out << (clash == Clash::sameAcl ? "sameAcl" : "samePriority");
}

class MirroringClashTest : public SwitchTest,
                           public testing::WithParamInterface<std::tuple<Clash, Road>> {
 protected:
  static Json source(const std::string& intf, const std::string& aclName, int priority) {
    return {{"intf", intf}, {"type", "mac"}, {"acl", aclName}, {"priority", priority}};
  }
  static Json session(const std::string& name, const Json& sources) {
    return {{"op", "mirrorSession"},
            {"name", name},
            {"destination", "Ethernet8"},
            {"sources", sources}};
  }
  /// A frame that only ACL `name` permits.
  static Json frameFor(char name) {
    return {{"srcMac", Mox::concat("02:00:00:00:01:0", name - 'f')},
            {"dstMac", "02:00:00:00:02:00"},
            {"etherType", 0x88b5}};
  }

  Clash clash() const { return std::get<0>(GetParam()); }

  Road road() const { return std::get<1>(GetParam()); }

  Json m1() const {
    const char* intf = road() == Road::portJoinsLater ? "Port-Channel1" : "Ethernet1";
    return session("m1", Json::array({source(intf, "g", 2)}));
  }
  static Json portChannel(const std::vector<const char*>& members) {
    return {{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", members}};
  }
  Json m2() const {
    const Json onEthernet1 =
        clash() == Clash::sameAcl ? source("Ethernet1", "g", 3) : source("Ethernet1", "h", 2);
    return session("m2", Json::array({onEthernet1, source("Ethernet3", "j", 3)}));
  }

  /// What a lookup of each probe answers on this switch, or `fresh`, with the session that gets
  /// the copy by its name: a session's number follows history (docs/host.md, "Mirroring"), and its
  /// policer lies at that number.
  std::vector<Json> namedAnswers(const std::vector<Probe>& probes, const FreshStart* fresh) {
    std::map<U32, std::string> names;
    const Json state = fresh ? fresh->status : status();
    for (const Json& one : state.value("mirrorSessions", Json::array())) {
      if (one["id"].is_number()) names[one["id"].get<U32>()] = one["name"];
    }
    std::vector<Json> answers;
    for (size_t i = 0; i < probes.size(); ++i) {
      Json answer = fresh ? fresh->answers.at(i) : answerOf(probeRequest(probes[i].request()));
      if (answer.contains("mirrorSession")) {
        answer["mirrorSession"] = names.at(answer["mirrorSession"].get<U32>());
        answer.erase("mirrorPolicer");
        answer.erase("mirrorPolicerProfile");
      }
      answers.push_back(answer);
    }
    return answers;
  }
};

// Before the mend the filter that was programmed already kept the port: the refused change left
// Ethernet1 to m2, and so did Ethernet1's joining the port-channel, where a cold start of the
// configuration gave it to m1, and a cold start itself gave it to m2 when the membership came
// after the sessions.
TEST_P(MirroringClashTest, TheSessionThatComesFirstByNameHasThePort) {
  History history(*this);
  boot();
  for (const char name : {'g', 'h', 'j', 'k'}) {
    acl("mac", std::string(1, name),
        Json::array({{{"action", "permit"}, {"srcMac", frameFor(name)["srcMac"]}}}));
  }

  if (road() == Road::portJoinsLater) {
    must(portChannel({"Ethernet5"}));
    must(m1());
    must(m2());
    must(portChannel({"Ethernet1", "Ethernet5"}));
  } else {
    if (road() == Road::laterSessionFirst) must(m2());
    killAgent();
    if (road() == Road::whileDownAgainstNameOrder) {
      must(m2());
      must(m1());
    } else if (road() == Road::laterSessionFirst) {
      must(m1());
    } else {
      must(m1());
      must(m2());
    }
    restart();
    ASSERT_EQ(status()["start"], "warm");
  }
  if (road() == Road::refusedChange) {
    EXPECT_NE(refusal(session(
                  "m1", Json::array({source("Ethernet1", "k", 5), source("Ethernet3", "k", 3)}))),
              "");
  }

  const std::vector<Probe> probes = {
      {.in = "Ethernet1", .packet = frameFor('g')},
      {.in = "Ethernet1", .packet = frameFor('h')},
      {.in = "Ethernet3", .packet = frameFor('j')},
  };
  const Json after = status();
  const std::vector<Json> answers = namedAnswers(probes, nullptr);
  expectSameAsAfresh(*this, history, {}, "mirroring-clash");
  const FreshStart fresh = startAfresh(*this, history.presentConfiguration(), probes);
  ASSERT_EQ(fresh.error, "");
  EXPECT_EQ(answers, namedAnswers(probes, &fresh));
  // The states leave errors out; these name no bank, and are to read as on a cold start.
  EXPECT_EQ(after["mirrorFilters"], fresh.status["mirrorFilters"]);

  EXPECT_EQ(answers[0].value("mirrorSession", Json()), "m1");
  EXPECT_FALSE(answers[1].contains("mirrorSession")) << answers[1];
  EXPECT_EQ(answers[2].value("mirrorSession", Json()), "m2");
  int refused = 0;
  for (const Json& row : after["mirrorFilters"]) {
    if (row["session"] != "m2" || row["intf"] != "Ethernet1") continue;
    ++refused;
    EXPECT_EQ(row["state"], "failed") << row;
    EXPECT_EQ(row.value("error", ""), clash() == Clash::sameAcl
                                          ? "the ACL serves session m1 there"
                                          : "session m1 has that priority there")
        << row;
  }
  EXPECT_EQ(refused, 1) << after["mirrorFilters"];
  verify();

  for (int again = 1; again <= 2; ++again) {
    restart();
    ASSERT_EQ(status()["start"], "warm");
    EXPECT_EQ(status()["mirrorFilters"], after["mirrorFilters"]) << "plain restart " << again;
    EXPECT_EQ(namedAnswers(probes, nullptr), answers) << "plain restart " << again;
    verify();
  }
}

std::string clashCase(const testing::TestParamInfo<MirroringClashTest::ParamType>& info) {
  const auto& [clash, road] = info.param;
  static constexpr const char* roads[] = {"WhileDownInNameOrder", "WhileDownAgainstNameOrder",
                                          "LaterSessionFirst", "RefusedChange", "PortJoinsLater"};
  return Mox::concat(clash == Clash::sameAcl ? "SameAcl" : "SamePriority",
                     roads[static_cast<int>(road)]);
}

INSTANTIATE_TEST_SUITE_P(
    , MirroringClashTest,
    testing::Combine(testing::Values(Clash::sameAcl, Clash::samePriority),
                     testing::Values(Road::whileDownInNameOrder, Road::whileDownAgainstNameOrder,
                                     Road::laterSessionFirst, Road::refusedChange,
                                     Road::portJoinsLater)),
    clashCase);

}  // namespace
