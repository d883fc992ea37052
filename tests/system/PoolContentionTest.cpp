// Who gets the last number of a pool that has fewer numbers than users. The switch is a function
// of its configuration: whichever order the bindings came in, and whether the agent was down for
// one of them, a warm start and the plain restarts after it give the number where a cold start
// gives it, and every packet goes from its old result to its new once on the way.

#include "system/FreshSwitch.h"
#include "system/NumberPools.h"

namespace {

const NumberPool pools[] = {
    {"AradIpv4In", "arad", "ipv4", "in", false, 29},
    {"AradIpv6In", "arad", "ipv6", "in", false, 29},
    {"JerichoIpv4Out", "jericho", "ipv4", "out", false, 29},
    {"QumranAxMacIn", "qumranAx", "mac", "in", false, 61},
    {"AradQos", "arad", "qos", "in", false, 29},
    {"AradQosPoliced", "arad", "qos", "in", false, 29, true},
    {"AradQosSubIntf", "arad", "qos", "in", true, 31},
};

/// Which user the agent learns of while it is down, and so finds no number at the warm start.
enum class Late {
  /// The first port: the replay, as a cold start, reaches it before the others, so it takes the
  /// number from the last of them.
  first,
  /// The port after the others: a cold start refuses it too.
  last,
  /// Both, the port after the others first.
  both,
};

constexpr const char* lateNames[] = {"TheFirstPort", "ThePortAfterTheOthers", "BothLastFirst"};

class PoolContentionTest : public SwitchTest,
                           public testing::WithParamInterface<std::tuple<NumberPool, Late>> {
 protected:
  static constexpr U32 ports = 64;

  const NumberPool& pool() const { return std::get<0>(GetParam()); }
  int users() const { return pool().room + 1; }
  /// Those bound while the agent is down, in that order.
  std::vector<int> late() const {
    switch (std::get<1>(GetParam())) {
      case Late::first:
        return {1};
      case Late::last:
        return {users()};
      case Late::both:
        break;
    }
    return {users(), 1};
  }
  static std::string name(int n) { return Mox::concat("o", n); }

  /// ACL n denies its own packet and lets the others through.
  void define(int n) {
    for (const Json& request :
         pool().memberRequests(n, name(n), Mox::concat("10.", n, ".0.0/16"), "c",
                               {{"action", "deny"}}, Json::array({{{"action", "permit"}}}))) {
      must(request);
    }
  }

  Json packet(int n) const {
    return pool().ownPacket(n, {{"src", "192.0.2.1"}, {"dst", Mox::concat("10.", n, ".0.1")}});
  }

  /// The own packet of each ACL at its interface, for the users that matter: the first two, the
  /// last two that fit and the one more.
  std::vector<int> watchedUsers() const { return {1, 2, users() - 2, users() - 1, users()}; }

  std::vector<WatchedPacket> watchedPackets() const {
    std::vector<WatchedPacket> watched;
    for (int n : watchedUsers()) {
      if (pool().egress()) {
        watched.push_back({.in = "", .packet = packet(n), .out = pool().intf(n)});
      } else {
        watched.push_back({.in = pool().intf(n), .packet = packet(n)});
      }
    }
    return watched;
  }

  std::vector<Probe> probes() const {
    std::vector<Probe> all;
    for (int at : watchedUsers()) {
      for (int n : {1, at}) {
        all.push_back(pool().egress() ? Probe{.out = pool().intf(at), .packet = packet(n)}
                                      : Probe{.in = pool().intf(at), .packet = packet(n)});
      }
    }
    return all;
  }

  /// Every user's ACL, and each bound but the `late` ones to its own port; then the late ones
  /// bound while the agent is down.
  void bindTheLateOnesWhileDown() {
    boot({pool().family, "arad"}, ports);
    for (int n = 1; n <= users(); ++n) {
      if (pool().subIntfs) must({{"op", "subIntf"}, {"intf", pool().intf(n)}});
      define(n);
    }
    const std::vector<int> late = this->late();
    for (int n = 1; n <= users(); ++n) {
      if (std::ranges::find(late, n) == late.end()) must(pool().bindRequest(n, name(n)));
    }
    // The running switch refuses a binding that finds the pool full.
    if (late.size() == 1) {
      EXPECT_THAT(refusal(pool().bindRequest(late[0], name(late[0]))), testing::HasSubstr(" left"));
    }
    killAgent();
    for (int n : late) must(pool().bindRequest(n, name(n)));
  }

  void expectTheChipsOfAFreshStart(const History& history) {
    const FreshStart fresh = startAfresh(*this, history.presentConfiguration(), {});
    ASSERT_EQ(fresh.error, "");
    EXPECT_EQ(tcamEntries(*this), fresh.entries);
  }
};

// The first port, bound while the agent was down, used to find the pool full at the warm start and
// fail for good, letting its ACL's packets through, while the last port kept the number through
// every plain restart after it; a cold start installs the first and refuses the last.
TEST_P(PoolContentionTest, TheNumberGoesWhereAColdStartGivesIt) {
  History history(*this);
  bindTheLateOnesWhileDown();
  if (HasFatalFailure()) return;
  const std::vector<WatchedPacket> watched = watchedPackets();
  expectStraight(watched, [&] { restart(); });
  ASSERT_EQ(status()["start"], "warm");

  expectAsAfreshNowAndAfterPlainRestarts(*this, history, probes(),
                                         Mox::concat("contention-", pool().name));
  expectTheChipsOfAFreshStart(history);
  verify();

  // A chip that comes back fills its pools in the order of a cold start too.
  must({{"op", "chip"}, {"index", 0}, {"present", false}});
  must({{"op", "chip"}, {"index", 0}, {"present", true}});
  expectSameAsAfresh(*this, history, probes(), Mox::concat("contention-back-", pool().name));
  expectTheChipsOfAFreshStart(history);
}

std::string caseName(const testing::TestParamInfo<std::tuple<NumberPool, Late>>& info) {
  return Mox::concat(std::get<0>(info.param).name,
                     lateNames[static_cast<int>(std::get<1>(info.param))]);
}

INSTANTIATE_TEST_SUITE_P(, PoolContentionTest,
                         testing::Combine(testing::ValuesIn(pools),
                                          testing::Values(Late::first, Late::last, Late::both)),
                         caseName);

}  // namespace

namespace {

/// A port-channel's binding contends for the same pool through its member.
class PortChannelContentionTest : public SwitchTest,
                                  public testing::WithParamInterface<std::tuple<NumberPool, bool>> {
 protected:
  static const NumberPool& pool() { return std::get<0>(GetParam()); }
  static int users() { return pool().room + 1; }
  /// Whether the port-channel's member is the first port, which a cold start serves first.
  static bool memberFirst() { return std::get<1>(GetParam()); }
  static std::string name(int n) { return Mox::concat("o", n); }
  static Json bindPortChannel(const std::string& name) {
    if (pool().qos()) return {{"op", "qosBind"}, {"intf", "Port-Channel1"}, {"policy", name}};
    return bindRequest("Port-Channel1", pool().type, pool().dir, name);
  }
};

const NumberPool portChannelPools[] = {
    {"AradIpv4In", "arad", "ipv4", "in", false, 29},
    {"AradQosPoliced", "arad", "qos", "in", false, 29, true},
};

// The member is the last port: the port-channel used to keep the number through the warm start,
// and the first port, bound while the agent was down, failed.
TEST_P(PortChannelContentionTest, ItsBindingGivesUpTheNumberAsAPortsDoes) {
  History history(*this);
  boot({"arad", "jericho"}, 64);
  const int users = this->users();
  for (int n = 1; n <= users; ++n) {
    for (const Json& request :
         pool().memberRequests(n, name(n), Mox::concat("10.", n, ".0.0/16"), "c",
                               {{"action", "deny"}}, Json::array({{{"action", "permit"}}}))) {
      must(request);
    }
  }
  const int member = memberFirst() ? 1 : users, late = memberFirst() ? users : 1;
  must({{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", {pool().intf(member)}}});
  must(bindPortChannel(name(member)));
  for (int n = 2; n < users; ++n) must(pool().bindRequest(n, name(n)));
  killAgent();
  must(pool().bindRequest(late, name(late)));
  restart();
  ASSERT_EQ(status()["start"], "warm");

  std::vector<Probe> probes;
  for (int at : {1, 2, users - 1, users}) {
    for (int n : {1, users}) {
      probes.push_back({.in = pool().intf(at),
                        .packet = pool().ownPacket(
                            n, {{"src", "192.0.2.1"}, {"dst", Mox::concat("10.", n, ".0.1")}})});
    }
  }
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, probes,
                                         Mox::concat("contention-port-channel-", pool().name));
  verify();
}

INSTANTIATE_TEST_SUITE_P(, PortChannelContentionTest,
                         testing::Combine(testing::ValuesIn(portChannelPools), testing::Bool()),
                         [](const auto& info) {
                           return Mox::concat(std::get<0>(info.param).name, std::get<1>(info.param)
                                                                                ? "MemberFirst"
                                                                                : "MemberLast");
                         });

}  // namespace

namespace {

/// The policy ids of a chip for the QoS maps of sub-interfaces.
constexpr int qosPolicyIds = 31;

/// The QoS maps of sub-interfaces, each selected by a policy id of its own on the chip, each
/// marking its own packets alone: fewer than the chip's ids, or one more.
class QosPolicyIdRestartTest : public SwitchTest, public testing::WithParamInterface<int> {
 protected:
  static int users() { return GetParam(); }
  static std::string intf(int n) { return Mox::concat("Ethernet1.", n); }
  static std::string name(int n) { return Mox::concat("o", n); }
  static Json packet(int n) {
    return {{"src", "192.0.2.1"}, {"dst", Mox::concat("10.", n, ".0.1")}};
  }
  static Json bindRequest(int n) {
    return {{"op", "qosBind"}, {"intf", intf(n)}, {"policy", name(n)}};
  }
};

// Each map that had an id before the start takes it again, and the one bound while the agent was
// down to the first sub-interface takes a free one, or, where none is left, the id of the map that
// the replay reaches last, which a cold start refuses. It used to take the lowest, which the next
// sub-interface still selected, so that one marked the newcomer's packets by the newcomer's map
// and lost its own marking until its map, shifted to the id after, was applied; and so on along
// the sub-interfaces.
TEST_P(QosPolicyIdRestartTest, EachInterfaceMarksByItsOwnMapOrNoneThroughAWarmStart) {
  History history(*this);
  boot({"arad", "jericho"}, 64);
  for (int n = 1; n <= users(); ++n) {
    must({{"op", "subIntf"}, {"intf", intf(n)}});
    acl("ipv4", name(n),
        Json::array({{{"action", "permit"}, {"dst", Mox::concat("10.", n, ".0.0/16")}}}));
    must({{"op", "qosPolicy"},
          {"name", name(n)},
          {"classes", {{{"name", "c"}, {"type", "ipv4"}, {"acl", name(n)}, {"dscp", n}}}}});
  }
  for (int n = 2; n <= users(); ++n) must(bindRequest(n));
  killAgent();
  must(bindRequest(1));

  const std::vector<int> watchedUsers = {1, 2, users() - 1, users()};
  std::vector<WatchedPacket> watched;
  std::vector<Probe> probes;
  for (int at : watchedUsers) {
    for (int n : watchedUsers) {
      watched.push_back({.in = intf(at), .packet = packet(n)});
      probes.push_back({.in = intf(at), .packet = packet(n)});
    }
  }
  expectStraight(watched, [&] { restart(); });
  ASSERT_EQ(status()["start"], "warm");
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, probes,
                                         Mox::concat("qos-policy-ids-", users()));
  verify();

  // A chip that comes back takes its ids afresh.
  must({{"op", "chip"}, {"index", 0}, {"present", false}});
  must({{"op", "chip"}, {"index", 0}, {"present", true}});
  expectSameAsAfresh(*this, history, probes, Mox::concat("qos-policy-ids-back-", users()));
}

INSTANTIATE_TEST_SUITE_P(, QosPolicyIdRestartTest,
                         testing::Values(qosPolicyIds - 1, qosPolicyIds + 1), [](const auto& info) {
                           return std::string(info.param < qosPolicyIds ? "Room" : "OneTooMany");
                         });

}  // namespace
