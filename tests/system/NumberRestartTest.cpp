// A warm start on a chip whose pool of numbers is full. The restore holds the numbers of what it
// finds until the configuration has claimed them, so what was bound while the agent was down finds
// the pool empty at first. It is asked for again once the restore has let go of what was unbound
// meanwhile, and ends as on a fresh start; a restart with nothing changed leaves every number with
// its holder.

#include "common/AradAclCommonData.h"
#include "shadow/HwShadow.h"
#include "shadow/HwShadowFormat.h"
#include "system/FreshSwitch.h"
#include "system/NumberPools.h"

namespace {

const NumberPool pools[] = {
    {"AradIpv4In", "arad", "ipv4", "in", false, 29},
    {"AradIpv4Out", "arad", "ipv4", "out", false, 29},
    {"AradIpv6In", "arad", "ipv6", "in", false, 29},
    {"AradMacIn", "arad", "mac", "in", false, 29},
    {"AradQos", "arad", "qos", "in", false, 29},
    {"JerichoIpv4In", "jericho", "ipv4", "in", false, 29},
    {"JerichoIpv4Out", "jericho", "ipv4", "out", false, 29},
    {"JerichoIpv6In", "jericho", "ipv6", "in", false, 29},
    {"JerichoMacIn", "jericho", "mac", "in", false, 61},
    {"JerichoQos", "jericho", "qos", "in", false, 29},
    {"QumranAxIpv4In", "qumranAx", "ipv4", "in", false, 29},
    {"QumranAxIpv4Out", "qumranAx", "ipv4", "out", false, 29},
    {"QumranAxIpv6In", "qumranAx", "ipv6", "in", false, 29},
    {"QumranAxMacIn", "qumranAx", "mac", "in", false, 61},
    {"QumranAxQos", "qumranAx", "qos", "in", false, 29},
    {"AradIpv4SubIntf", "arad", "ipv4", "in", true, 31},
    {"AradIpv6SubIntf", "arad", "ipv6", "in", true, 27},
    {"JerichoIpv4SubIntf", "jericho", "ipv4", "in", true, 31},
    {"JerichoIpv6SubIntf", "jericho", "ipv6", "in", true, 27},
    {"QumranAxIpv4SubIntf", "qumranAx", "ipv4", "in", true, 31},
    {"QumranAxIpv6SubIntf", "qumranAx", "ipv6", "in", true, 27},
    {"AradQosSubIntf", "arad", "qos", "in", true, 31},
};

/// What happens while the agent is down.
enum class WhileDown {
  /// Interface 1 moves to the one more that the pool has no room for.
  rebound,
  /// Nothing: that one more stays bound to the next interface, and failed.
  nothing,
  /// The one more is bound to the next interface only now: it waits, finds the pool still full
  /// when it asks again, and is to read failed then. A fresh start may choose another user to
  /// fail, so the judge is the switch before, with that binding failed, but where the warm start
  /// gives the last number where a fresh start does (`followsAFreshStart`).
  boundToTheFullPool,
};

/// By `WhileDown`, for the names of cases.
constexpr const char* modeNames[] = {"Rebound", "Unchanged", "BoundWhileFull"};

class NumberRestartTest : public SwitchTest,
                          public testing::WithParamInterface<std::tuple<NumberPool, WhileDown>> {
 protected:
  static constexpr U32 ports = 64;

  const NumberPool& pool() const { return std::get<0>(GetParam()); }
  bool qos() const { return pool().qos(); }
  /// Whether a warm start gives the pool's last number where a fresh start gives it, whichever
  /// held it before: a fresh start serves sub-interfaces in the order of their VLANs, and the
  /// one more, made last, has the lowest.
  bool followsAFreshStart() const { return pool().subIntfs && !qos(); }
  bool egress() const { return pool().egress(); }
  std::string intf(int n) const { return pool().intf(n); }
  static std::string name(int n) { return Mox::concat("o", n); }

  /// ACL or map n denies, or marks, its own packet, and lets the others through.
  void define(int n) {
    for (const Json& request :
         pool().memberRequests(n, name(n), Mox::concat("10.", n, ".0.0/16"), Mox::concat("c", n),
                               {{"action", "deny"}}, Json::array({{{"action", "permit"}}}))) {
      must(request);
    }
  }

  Json bindRequest(int at, int n) const { return pool().bindRequest(at, name(n)); }

  Json packet(int n) const {
    return pool().ownPacket(
        n, {{"src", "192.0.2.1"}, {"dst", Mox::concat(n < 256 ? "10." : "11.", n, ".0.1")}});
  }

  /// The packets of the first two, the last that fits and the one more, at the first two
  /// interfaces, the last that holds one and the next.
  std::vector<Probe> probes() const {
    std::vector<Probe> all;
    const int room = pool().room;
    for (int at : {1, 2, room, room + 1}) {
      for (int n : {1, 2, room, room + 1}) {
        all.push_back(egress() ? Probe{.out = intf(at), .packet = packet(n)}
                               : Probe{.in = intf(at), .packet = packet(n)});
      }
    }
    return all;
  }

  /// The answers to `probes` here, each as `answerOf` gives it.
  std::vector<Json> answersTo(const std::vector<Probe>& probes) {
    std::vector<Json> answers;
    for (const Probe& probe : probes) answers.push_back(answerOf(probeRequest(probe.request())));
    return answers;
  }

  /// The lookups in full, with the entries that they hit.
  std::vector<Json> lookupsOf(const std::vector<Probe>& probes) {
    std::vector<Json> answers;
    for (const Probe& probe : probes) answers.push_back(must(probe.request())["results"]);
    return answers;
  }

  /// Every port's key-generation variables in the shadow: the numbers that select its ACLs and
  /// maps.
  std::vector<U64> portNumbers() {
    std::vector<U64> numbers;
    const auto& shadow = *aacd().hwShadow();
    for (U32 fapPort = 0; fapPort < Hardware::Vorn::AradAcl::ShadowFormat::fapPorts; ++fapPort) {
      numbers.push_back(shadow.ipkgv(0, fapPort));
      numbers.push_back(shadow.egressPmfData(0, fapPort));
    }
    return numbers;
  }

  /// Everything but what tells one start of the agent from another.
  static Json configured(Json status) {
    for (const char* field : {"pid", "starts", "start"}) status.erase(field);
    return status;
  }

  /// What the switch read before the restart, where that switch is the judge.
  struct Before {
    std::vector<Json> lookups;
    std::vector<U64> numbers;
    Json status;
  };

  /// Members 1 to N+1, and 1 to N bound to interfaces 1 to N: the pool refuses the one more.
  void fillThePool() {
    const int room = pool().room;
    boot({pool().family}, ports);
    for (int n = 1; n <= room + 1; ++n) {
      if (pool().subIntfs) must({{"op", "subIntf"}, {"intf", intf(n)}});
      define(n);
    }
    for (int n = 1; n <= room; ++n) must(bindRequest(n, n));
    // The pool is full.
    EXPECT_THAT(refusal(bindRequest(room + 1, room + 1)), testing::HasSubstr(" left"));
  }

  /// What `WhileDown` says, then a warm start. Reads into `before_` what the judge needs.
  void changeAndRestart(const std::vector<Probe>& probes) {
    const int room = pool().room;
    const WhileDown whileDown = std::get<1>(GetParam());
    if (whileDown == WhileDown::rebound) {
      killAgent();
      must(bindRequest(1, room + 1));
    } else if (whileDown == WhileDown::boundToTheFullPool) {
      before_.lookups = lookupsOf(probes);
      before_.status = configured(status());
      killAgent();
      must(bindRequest(room + 1, room + 1));
    } else {
      submit(bindRequest(room + 1, room + 1));
      settle();
      before_.lookups = lookupsOf(probes);
      before_.numbers = portNumbers();
      before_.status = configured(status());
    }
    restart();
    ASSERT_EQ(status()["start"], "warm");
  }

  /// Which of a full pool's users fails, a fresh start decides by its own order: the judge of a
  /// plain restart is the switch before it, with the binding that came while down failed.
  void expectTheSwitchBeforeWithTheNewcomerFailed(const Json& after,
                                                  const std::vector<Probe>& probes) {
    std::map<std::string, Json> states = statesOf(after);
    const std::map<std::string, Json> statesBefore = statesOf(before_.status);
    const auto added = std::ranges::find_if(
        states, [&](const auto& state) { return !statesBefore.contains(state.first); });
    ASSERT_NE(added, states.end()) << after.dump();
    EXPECT_EQ(added->second["state"], "failed") << added->first;
    states.erase(added);
    EXPECT_EQ(states, statesBefore);
    EXPECT_EQ(lookupsOf(probes), before_.lookups);
  }

  /// Nothing changed: the switch reads as before, to the numbers of its ports.
  void expectTheSwitchBefore(const Json& after, const std::vector<Probe>& probes) {
    EXPECT_EQ(after, before_.status);
    EXPECT_EQ(lookupsOf(probes), before_.lookups);
    EXPECT_EQ(portNumbers(), before_.numbers);
  }

  /// Compares the `answers` to `probes` and the configured status `after` with a fresh start of
  /// the present configuration, which must refuse nothing.
  void expectAsAfresh(const History& history, const std::vector<Probe>& probes,
                      const std::vector<Json>& answers, const Json& after) {
    const FreshStart fresh = startAfresh(*this, history.presentConfiguration(), probes);
    ASSERT_EQ(fresh.error, "");
    EXPECT_TRUE(fresh.refusals.empty());
    EXPECT_EQ(after, configured(fresh.status))
        << history.save(Mox::concat("numbers-", pool().name));
    ASSERT_EQ(fresh.answers.size(), probes.size());
    for (size_t i = 0; i < probes.size(); ++i) {
      EXPECT_EQ(answers[i], fresh.answers[i]) << probes[i].request();
    }
  }

  Before before_;
};

// Before the mend, the one more found the pool empty while the restore held the number of what
// had left interface 1, and failed for good: the interface that was filtered before the restart
// let everything through after it.
TEST_P(NumberRestartTest, AWarmStartEndsAsAFreshStart) {
  const WhileDown whileDown = std::get<1>(GetParam());
  History history(*this);
  fillThePool();
  const std::vector<Probe> probes = this->probes();
  changeAndRestart(probes);
  if (HasFatalFailure()) return;

  const std::vector<Json> answers = answersTo(probes);
  const Json after = configured(status());
  if (followsAFreshStart() || whileDown == WhileDown::rebound) {
    expectAsAfresh(history, probes, answers, after);
  } else if (whileDown == WhileDown::boundToTheFullPool) {
    expectTheSwitchBeforeWithTheNewcomerFailed(after, probes);
  } else {
    expectTheSwitchBefore(after, probes);
  }
  if (HasFatalFailure()) return;
  verify();
}

INSTANTIATE_TEST_SUITE_P(, NumberRestartTest,
                         testing::Combine(testing::ValuesIn(pools),
                                          testing::Values(WhileDown::rebound, WhileDown::nothing,
                                                          WhileDown::boundToTheFullPool)),
                         [](const auto& info) {
                           return Mox::concat(std::get<0>(info.param).name,
                                              modeNames[static_cast<int>(std::get<1>(info.param))]);
                         });

}  // namespace

class RangeCheckerRestartTest : public SwitchTest,
                                public testing::WithParamInterface<const char*> {};

// The restore holds the range checkers of what it found until the configuration has claimed them,
// and a rule that finds none matches its ports with more entries meanwhile. So the ACL bound while
// the agent was down filters as on a fresh start, and once the restore has let the checkers go it
// is built again with them (docs/architecture.md, "Editing an ACL").
TEST_P(RangeCheckerRestartTest, AnAclCompiledWhileTheRestoreHeldTheCheckersFiltersAsAfresh) {
  History history(*this);
  boot({GetParam()});
  constexpr U16 beforeBase = 1000, afterBase = 5000;
  constexpr int afterLast = afterBase + rangeSpacing * (rangeCheckers - 1);
  acl("ipv4", "before", rangeRules(beforeBase));
  acl("ipv4", "after", rangeRules(afterBase));
  bind("Ethernet1", "ipv4", "in", "before");
  killAgent();
  bind("Ethernet1", "ipv4", "in", "after");
  restart();
  ASSERT_EQ(status()["start"], "warm");
  // Inside and outside the first range of "before", at the edges of the first range of "after",
  // and inside and outside its last.
  std::vector<Probe> probes;
  for (U16 port : {beforeBase + 3, beforeBase + rangeWidth + 1, int(afterBase),
                   afterBase + rangeWidth, afterBase + rangeWidth + 1, afterLast + 3,
                   afterLast + rangeWidth, afterLast + rangeWidth + 1}) {
    probes.push_back({.in = "Ethernet1",
                      .packet = {{"src", "192.0.2.1"},
                                 {"dst", "10.0.0.1"},
                                 {"proto", 6},
                                 {"srcPort", 40000},
                                 {"dstPort", port}}});
  }
  expectSameAsAfresh(*this, history, probes, Mox::concat("range-checkers-", GetParam()));
  verify();

  // It takes as many entries as when it is bound anew, with the checkers free.
  const auto used = [this] {
    const Json capacity = status()["capacity"][0];
    EXPECT_EQ(capacity["feature"], "ACL");
    return capacity["used"].get<int>();
  };
  const int afterTheStart = used();
  unbind("Ethernet1", "ipv4", "in");
  bind("Ethernet1", "ipv4", "in", "after");
  EXPECT_EQ(used(), afterTheStart);
}

INSTANTIATE_TEST_SUITE_P(, RangeCheckerRestartTest, testing::ValuesIn(SwitchTest::families),
                         [](const auto& info) { return std::string(info.param); });

namespace {

/// The egress IPv6 ACLs of VLAN interfaces draw on one pool of policy ids, which the restore holds
/// as it holds the ports' numbers.
class SviNumberRestartTest : public SwitchTest {
 protected:
  static constexpr int room = 1023;
  static std::string svi(int n) { return Mox::concat("Vlan", n); }
  static std::string acl(int n) { return Mox::concat("o", n); }
  static Json bindRequest(int at, int n) {
    return SwitchTest::bindRequest(svi(at), "ipv6", "out", acl(n));
  }
  /// ACL n drops what goes to its own prefix.
  void define(int n) {
    must({{"op", "vlan"}, {"id", n}, {"members", {"Ethernet1"}}});
    must(aclRequest("ipv6", acl(n),
                    Json::array({{{"action", "deny"}, {"dst", Mox::format("2001:db8:%x::/48", n)}},
                                 {{"action", "permit"}}})));
  }
};

// Two VLAN interfaces move to ACLs that had no policy id while the agent is down, and only one id
// comes free: both wait for the numbers that the restore holds, and the one that still finds none
// when asked again is to read failed, not pending.
TEST_F(SviNumberRestartTest, TheWaiterThatFindsNoNumberReadsFailed) {
  boot({"arad"}, 8);
  for (int n = 1; n <= room + 2; ++n) define(n);
  for (int n = 1; n <= room; ++n) must(bindRequest(n, n));
  EXPECT_THAT(refusal(bindRequest(room + 1, room + 1)), testing::HasSubstr(" left"));

  killAgent();
  must(bindRequest(1, room + 1));
  must(bindRequest(room + 1, room + 2));
  restart();
  ASSERT_EQ(status()["start"], "warm");

  std::map<std::string, std::string> states;
  const Json now = status();
  ASSERT_TRUE(now.contains("bindings")) << now.dump().substr(0, 400);
  for (const Json& row : now["bindings"]) {
    const std::string intf = row["intf"];
    if (intf == svi(1) || intf == svi(room + 1)) states[intf] = row["state"];
    EXPECT_NE(row["state"], "pending") << row.dump();
  }
  EXPECT_EQ(states,
            (std::map<std::string, std::string>{{svi(1), "installed"}, {svi(room + 1), "failed"}}));
  verify();
}

}  // namespace
