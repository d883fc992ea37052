// The numbers that a warm start keeps for the PBR and tap-aggregation policies that held them, on
// a chip whose pool is full: a policy that takes its number back shares it as before, gives it
// back when its last port leaves, and takes no other.

#include "acl/AradAclSm.h"
#include "agent/VornAclAgent.h"
#include "agent/VornAclAgentSm.h"
#include "system/FreshSwitch.h"
#include "tapagg/TapAggHelper.h"

namespace {

constexpr U32 ports = 40;
constexpr auto web4 = R"({"src":"10.1.1.1","dst":"10.1.0.1","proto":6,"dstPort":80})";
/// The FEC of the only next hop of every PBR policy.
constexpr int nexthopFec = 202;

class KeptNumberTest : public SwitchTest {
 protected:
  static std::string port(int n) { return Mox::concat("Ethernet", n); }
  /// Padded, so that the engines' order of names is that of the ports.
  static std::string policy(int n) { return Mox::format("o%02d", n); }

  /// A packet at each port.
  static std::vector<Probe> probesAt(const std::vector<int>& at) {
    std::vector<Probe> all;
    for (int n : at) all.push_back({.in = port(n), .packet = Json::parse(web4)});
    return all;
  }
  Json answerAt(int n) { return answerOf(probeRequest(probesAt({n}).front().request())); }
};

/// Whether PBR steers the packet, to the only next hop of every policy.
bool steers(const Json& answer) { return answer.value("nexthop", 0) == nexthopFec; }

// PBR has 31 ids a chip. o01 is on two ports of the full chip and takes its id back after the
// restart; the id stays while one of them keeps the policy, and goes back to the pool with the
// last, where o32, refused before, finds it.
TEST_F(KeptNumberTest, APbrIdTakenBackGoesToThePoolWithItsLastPort) {
  constexpr int ids = 31, refused = ids + 1, refusedPort = ids + 2;
  History history(*this);
  boot({"arad", "arad"}, ports);
  must({{"op", "nexthop"}, {"address", "10.9.0.2"}, {"fec", nexthopFec}});
  must(
      R"({"op":"pbrClass","name":"any4","match":[{"type":"ipv4","rules":[{"action":"permit"}]}]})");
  for (int n = 1; n <= refusedPort; ++n) {
    must({{"op", "routedPort"}, {"intf", port(n)}, {"routed", true}});
  }
  for (int n = 1; n <= refused; ++n) {
    must({{"op", "pbrPolicy"},
          {"name", policy(n)},
          {"classes", Json::parse(R"([{"class":"any4","nexthop":"10.9.0.2"}])")}});
  }
  // o01 on Ethernet1 and Ethernet2, o(n) on Ethernet(n+1): the pool is full.
  must({{"op", "pbrBind"}, {"intf", port(1)}, {"policy", policy(1)}});
  for (int n = 1; n <= ids; ++n) {
    must({{"op", "pbrBind"}, {"intf", port(n + 1)}, {"policy", policy(n)}});
  }
  const Json bindRefused = {
      {"op", "pbrBind"}, {"intf", port(refusedPort)}, {"policy", policy(refused)}};
  ASSERT_FALSE(refusal(bindRefused).empty()) << "the pool is full";

  restart();
  ASSERT_EQ(status()["start"], "warm");
  for (int n : {1, 2, refusedPort}) EXPECT_EQ(steers(answerAt(n)), n != refusedPort) << n;
  must({{"op", "pbrBind"}, {"intf", port(1)}, {"policy", nullptr}});
  EXPECT_FALSE(steers(answerAt(1)));
  EXPECT_TRUE(steers(answerAt(2))) << "o01 keeps its id while a port has it";
  must({{"op", "pbrBind"}, {"intf", port(2)}, {"policy", nullptr}});
  must(bindRefused);
  EXPECT_TRUE(steers(answerAt(refusedPort)));
  expectSameAsAfresh(*this, history, probesAt({1, 2, 3, refusedPort}), "pbr-id-taken-back");
  verify();
}

// Tap aggregation has 29 IPv4 numbers a chip. While the agent is down Ethernet2 leaves o02 for o01,
// and o30, refused before, is bound to Ethernet30. After the restart o01's copy on the chip takes
// one number back, for both of its ports; o02's, which nobody claims, goes back to the pool, and
// o30 takes it, as on a fresh start.
class KeptTapNumberTest : public KeptNumberTest {
 protected:
  static constexpr int numbers = 29, refused = numbers + 1;

  static Json bind(int at, int n) {
    return Json{{"op", "tapAggBind"}, {"intf", port(at)}, {"policy", policy(n)}};
  }

  /// The policies o00 to o31, the first 29 of o01 to o29 each on its port; returns what a port of
  /// them reads.
  Json fillThePool() {
    boot({"arad"}, ports);
    must(R"({"op":"toolGroup","name":"tools","multicastId":100,"snoopProfile":2})");
    must(R"({"op":"acl","type":"ipv4","name":"any4","rules":[{"action":"permit"}]})");
    must(R"({"op":"tapAggClass","name":"any4","match":[{"type":"ipv4","acl":"any4"}]})");
    for (int n = 0; n <= refused + 1; ++n) {
      must({{"op", "tapAggPolicy"},
            {"name", policy(n)},
            {"classes", Json::parse(R"([{"class":"any4","toolGroup":"tools"}])")}});
    }
    for (int n = 1; n <= numbers; ++n) must(bind(n, n));
    EXPECT_FALSE(refusal(bind(refused, refused)).empty()) << "the pool is full";
    return answerAt(2);
  }

  /// Ethernet2 goes over to o01 and Ethernet30 is bound to o30 while the agent is down.
  void restartWithTheChanges() {
    killAgent();
    must(bind(2, 1));
    must(bind(refused, refused));
    restart();
    ASSERT_EQ(status()["start"], "warm");
  }
};

TEST_F(KeptTapNumberTest, ATapPortThatJoinsAPolicyWhileDownTakesNoSecondNumber) {
  History history(*this);
  const Json snooped = fillThePool();
  restartWithTheChanges();
  for (int n : {1, 2, refused}) EXPECT_EQ(answerAt(n), snooped) << n;
  expectSameAsAfresh(*this, history, probesAt({1, 2, 3, refused}), "tap-number-joined-while-down");
  verify();
}

// Ethernet30 waits at the warm start for a number, and is unbound once the number that o02 leaves
// has come back and the engine is asked to bind the port again, before it has. Later, with the pool
// full again, the running switch binds the port to o00, which a cold start serves first: as for any
// port, the bind is refused, and o31 on Ethernet31, which holds the last number, keeps steering.
TEST_F(KeptTapNumberTest, APortUnboundBeforeItIsBoundAgainTakesNoHoldersNumberLater) {
  const Json snooped = fillThePool();
  killAgent();
  must(bind(2, 1));
  must(bind(refused, refused));
  beginRestart();
  const Wevin::IntfId waiter(port(refused));
  const auto askedAgain = [&] {
    const auto sm = agent().vornAclAgentSm() ? agentSm().aradAclSm() : nullptr;
    return sm && sm->tapAggHelper() && sm->tapAggHelper()->numberAskedFor(waiter);
  };
  bool asked = false;
  while (!asked && step()) asked = askedAgain();
  ASSERT_TRUE(asked) << "the port was not asked again";
  submit({{"op", "tapAggBind"}, {"intf", port(refused)}, {"policy", nullptr}});
  settle();
  ASSERT_EQ(status()["start"], "warm");
  must(bind(refused + 1, refused + 1));
  ASSERT_EQ(answerAt(refused + 1), snooped);
  EXPECT_THAT(refusal(bind(refused, 0)), testing::HasSubstr("no IPv4 tap-aggregation number left"));
  EXPECT_EQ(answerAt(refused + 1), snooped) << "o31 lost its number to a live bind";
  verify();
}

}  // namespace
