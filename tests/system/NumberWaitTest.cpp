// What a warm start does with an ACL that finds its chip's pool of numbers empty while the restore
// still holds the numbers of what it found: the binding waits, reads pending, and is asked again
// once the restore lets go of what nobody claimed. Here the restore is held open by the interface
// backlog, so that requests and readings can come while a port waits.

#include "acl/AradAclSm.h"
#include "acl/EthIntfCodef.h"
#include "agent/VornAclAgent.h"
#include "agent/VornAclAgentSm.h"
#include "common/AradAclCommonData.h"
#include "entries/AradAclData.h"
#include "system/FreshSwitch.h"
#include "system/NumberPools.h"

namespace {

const NumberPool aradIpv4In = {"AradIpv4In", "arad", "ipv4", "in", false, 29};

class NumberWaitTest : public SwitchTest {
 protected:
  static constexpr U32 ports = 40;
  /// A port of the second chip, whose pool has room.
  static constexpr int otherChipPort = ports + 1;
  const NumberPool& pool = aradIpv4In;
  int room() const { return pool.room; }
  static std::string name(int n) { return Mox::concat("o", n); }
  std::string intf(int n) const { return pool.intf(n); }

  /// ACL o(n), which denies its own packets, those to 10.n/16, and then has `others`.
  /// `classAcl` names the class ACL where the pool is of QoS maps.
  void define(int n, const Json& others, const std::string& classAcl = "") {
    for (const Json& request : pool.memberRequests(n, name(n), Mox::concat("10.", n, ".0.0/16"),
                                                   classAcl, {{"action", "deny"}}, others)) {
      must(request);
    }
  }

  /// ACLs o1..o(N+1), each denying its own packets; o1..oN on the first N ports fill the pool.
  void fill(const std::vector<const char*>& chips) {
    boot(chips, ports);
    for (int n = 1; n <= room() + 1; ++n) {
      define(n, Json::array({{{"action", "permit"}}}), Mox::concat("c", n));
    }
    for (int n = 1; n <= room(); ++n) must(pool.bindRequest(n, name(n)));
  }

  Json packet(int n) const {
    return pool.ownPacket(n, {{"src", "192.0.2.1"}, {"dst", Mox::concat("10.", n, ".0.1")}});
  }

  ~NumberWaitTest() override {
    Jub::CodefBase::defaultBacklogQuantumIs(Jub::CodefBase::standardQuantum);
  }

  /// The agent starts, warm, and restores what it finds. Once the interface backlog has
  /// announced `known`, it is held, so that the restore stays open for the restored ports that it
  /// has not reached.
  void startAndHoldTheRestore(const std::vector<int>& known) {
    Jub::CodefBase::defaultBacklogQuantumIs(0);
    beginRestart();
    while (!restoring()) ASSERT_TRUE(step());
    const auto announced = [&] {
      return std::ranges::none_of(known,
                                  [&](int n) { return stateAt(intf(n), true) == "inactive"; });
    };
    while (!announced()) ASSERT_TRUE(step());
    aclSm().ethIntfCodef()->hasNotificationActiveIs(false);
    settle();
    ASSERT_TRUE(restoring()) << "the restore ended without the backlog";
  }
  void releaseTheRestore() {
    aclSm().ethIntfCodef()->hasNotificationActiveIs(true);
    settle();
    ASSERT_FALSE(restoring());
  }

  bool restoring() {
    return agent().vornAclAgentSm() && agentSm().aradAclSm() &&
           aacd().aradAclDataBlockIntf()->restoringFromHwShadow();
  }

  /// The state of the binding at `at`, or empty. With `now`, read without letting the switch
  /// settle first.
  std::string stateAt(const std::string& at, bool now = false) {
    const Json read = now ? host().submit(R"({"op":"status"})") : status();
    for (const Json& row : read["bindings"]) {
      if (row["intf"].get<std::string>() == at && row["type"].get<std::string>() == pool.type &&
          row["dir"].get<std::string>() == pool.dir) {
        return row["state"].get<std::string>();
      }
    }
    return "";
  }

  /// Two ports of the full chip move to o(N+1) while the agent is down, and the second leaves
  /// while both wait. With `onTheOtherChip`, o(N+1) is on a port of the other chip before.
  void expectTheLeaverToTakeNoNumber(bool onTheOtherChip);

  std::vector<Probe> probes() const {
    std::vector<Probe> all;
    for (int at : {1, 2, 3, room() + 1, otherChipPort}) {
      for (int n : {1, 2, 3, room() + 1}) all.push_back({.in = intf(at), .packet = packet(n)});
    }
    return all;
  }
};

// o(N+1) is on a port of the other chip, and two ports of the full chip move to it while the agent
// is down. One of the two leaves while both wait; the other gets a number once the restore
// lets go of what nobody claimed, and the one that left gets none.
TEST_F(NumberWaitTest, APortThatLeavesWhileItWaitsTakesNoNumberAndTheOtherWaiterGetsOne) {
  expectTheLeaverToTakeNoNumber(true);
}

// The same without the other chip: once the port leaves, o(N+1) has no chip's state left while its
// other port waits, and the end of the restore must not take it for an ACL that nobody uses.
TEST_F(NumberWaitTest, AWaiterKeepsItsAclWhenTheOtherWaiterLeaves) {
  expectTheLeaverToTakeNoNumber(false);
}

void NumberWaitTest::expectTheLeaverToTakeNoNumber(bool onTheOtherChip) {
  // o(N+1), for which the pool has no room.
  const int oneMore = room() + 1;
  History history(*this);
  fill({pool.family, pool.family});
  if (onTheOtherChip) must(pool.bindRequest(otherChipPort, name(oneMore)));
  killAgent();
  must(pool.bindRequest(1, name(oneMore)));
  must(pool.bindRequest(2, name(oneMore)));
  startAndHoldTheRestore({1, 2});
  if (HasFatalFailure()) return;
  // They wait: neither installed, as their chip does not filter by o(N+1) yet, nor failed.
  EXPECT_EQ(stateAt(intf(1)), "pending");
  EXPECT_EQ(stateAt(intf(2)), "pending");
  history.note("the restore held open by the interface backlog");
  must(pool.bindRequest(2, ""));
  // An edit compiles o(N+1) anew while its ports wait: its rules must not go under the number 0,
  // which selects the ports that have no ACL.
  define(oneMore,
         Json::array({{{"action", "deny"}, {"dst", "10.99.0.0/16"}}, {{"action", "permit"}}}));
  EXPECT_EQ(stateAt(intf(1)), "pending");
  for (int at : {2, oneMore}) EXPECT_TRUE(permits(intf(at), packet(oneMore))) << at;
  releaseTheRestore();
  if (HasFatalFailure()) return;
  EXPECT_EQ(stateAt(intf(1)), "installed");
  EXPECT_EQ(stateAt(intf(2)), "");
  expectSameAsAfresh(*this, history, probes(), "number-wait-leaves");
  verify();
}

// An ACL made while the agent is down is compiled during the start, after the port that it is
// bound to has begun to wait: its rules must not go under the number 0 meanwhile, which selects
// the ports that have no ACL, and once the restore lets go it is installed as on a fresh start.
TEST_F(NumberWaitTest, AnAclCompiledWhileItsPortWaitsFiltersNoOtherPort) {
  History history(*this);
  fill({pool.family, pool.family});
  killAgent();
  const int made = room() + 2;
  define(made, Json::array({{{"action", "permit"}}}));
  must(pool.bindRequest(1, name(made)));
  startAndHoldTheRestore({1});
  if (HasFatalFailure()) return;
  history.note("the restore held open by the interface backlog");
  EXPECT_EQ(stateAt(intf(1)), "pending");
  for (int at : {2, room() + 1}) EXPECT_TRUE(permits(intf(at), packet(made))) << at;
  releaseTheRestore();
  if (HasFatalFailure()) return;
  EXPECT_EQ(stateAt(intf(1)), "installed");
  EXPECT_FALSE(permits(intf(1), packet(made)));
  std::vector<Probe> all = probes();
  for (int at : {1, 2, room() + 1}) all.push_back({.in = intf(at), .packet = packet(made)});
  expectSameAsAfresh(*this, history, all, "number-wait-compiled");
  verify();
}

}  // namespace
