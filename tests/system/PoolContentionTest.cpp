// Who gets the last number of a pool that has fewer numbers than users. The switch is a function
// of its configuration: whichever order the bindings came in, and whether the agent was down for
// one of them, a warm start and the plain restarts after it give the number where a cold start
// gives it, and every packet goes from its old result to its new once on the way.

#include "system/FreshSwitch.h"
#include "system/NumberPools.h"

namespace {

// Each user n of a pool has an ACL or map "o<n>" of its own for its packet to 10.n.0.1.

std::string userName(int n) { return Mox::concat("o", n); }

Json userPacket(int n) { return {{"src", "192.0.2.1"}, {"dst", Mox::concat("10.", n, ".0.1")}}; }

/// User n's ACL denies its own packet and lets the others through; its map marks its own packet.
void defineUser(SwitchTest& test, const NumberPool& pool, int n) {
  for (const Json& request :
       pool.memberRequests(n, userName(n), Mox::concat("10.", n, ".0.0/16"), "c",
                           {{"action", "deny"}}, Json::array({{{"action", "permit"}}}))) {
    test.must(request);
  }
}

Json bindPortChannel(const NumberPool& pool, const std::string& name) {
  if (pool.qos()) return {{"op", "qosBind"}, {"intf", "Port-Channel1"}, {"policy", name}};
  return SwitchTest::bindRequest("Port-Channel1", pool.type, pool.dir, name);
}

void takeChipAwayAndBack(SwitchTest& test, int index) {
  test.must({{"op", "chip"}, {"index", index}, {"present", false}});
  test.must({{"op", "chip"}, {"index", index}, {"present", true}});
}

/// The probes watched by their interface alone, as they are looked up.
std::vector<SwitchTest::WatchedPacket> watchedInOf(const std::vector<Probe>& probes) {
  std::vector<SwitchTest::WatchedPacket> watched;
  for (const Probe& probe : probes) watched.push_back({.in = probe.in, .packet = probe.packet});
  return watched;
}

const NumberPool pools[] = {
    {"AradIpv4In", "arad", "ipv4", "in", false, 29},
    {"AradIpv6In", "arad", "ipv6", "in", false, 29},
    {"JerichoIpv4Out", "jericho", "ipv4", "out", false, 29},
    {"QumranAxMacIn", "qumranAx", "mac", "in", false, 61},
    {"AradQos", "arad", "qos", "in", false, 29},
    {"AradQosPoliced", "arad", "qos", "in", false, 29, true},
    {"AradIpv4SubIntf", "arad", "ipv4", "in", true, 31},
    {"JerichoIpv6SubIntf", "jericho", "ipv6", "in", true, 27},
    // Its ACLs take a number on the chip of each member.
    {"PortChannelIpv4SubIntf",
     "jericho",
     "ipv4",
     "in",
     true,
     31,
     false,
     "Port-Channel1",
     {"Ethernet2", "Ethernet66"}},
    {"AradQosSubIntf", "arad", "qos", "in", true, 31},
};

/// Which user the agent learns of while it is down, and so finds no number at the warm start.
enum class Late {
  /// The first port: a cold start serves it before the others, so it takes the number from the
  /// last of them.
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
  /// User n's interface. A cold start serves sub-interfaces in the order of their internal VLANs,
  /// which they take from the highest down as they are made, so the last made comes first: the
  /// users' order is then not that of their names, by which the agent replays them.
  int place(int n) const { return pool().subIntfs ? users() + 1 - n : n; }
  std::string intf(int n) const { return pool().intf(place(n)); }
  Json bindRequest(int n) const { return pool().bindRequest(place(n), userName(n)); }

  Json packet(int n) const { return pool().ownPacket(n, userPacket(n)); }

  /// The own packet of each ACL at its interface, for the users that matter: the first two, the
  /// last two that fit and the one more.
  std::vector<int> watchedUsers() const { return {1, 2, users() - 2, users() - 1, users()}; }

  /// The ports by which packets come in: each member of a port-channel, so that each chip is
  /// looked at.
  std::vector<std::string> inPorts() const {
    std::vector<std::string> ports = {""};
    if (!pool().parentMembers.empty())
      ports.assign(pool().parentMembers.begin(), pool().parentMembers.end());
    return ports;
  }

  std::vector<WatchedPacket> watchedPackets() const {
    std::vector<WatchedPacket> watched;
    for (int n : watchedUsers()) {
      for (const std::string& port : inPorts()) {
        if (pool().egress()) {
          watched.push_back({.in = "", .packet = packet(n), .out = intf(n)});
        } else if (port.empty()) {
          watched.push_back({.in = intf(n), .packet = packet(n)});
        } else {
          watched.push_back({.in = intf(n), .packet = packet(n), .more = {{"inPort", port}}});
        }
      }
    }
    return watched;
  }

  std::vector<Probe> probes() const {
    std::vector<Probe> all;
    for (int at : watchedUsers()) {
      for (int n : {1, at}) {
        for (const std::string& port : inPorts()) {
          all.push_back(pool().egress()
                            ? Probe{.out = intf(at), .packet = packet(n)}
                            : Probe{.in = intf(at), .inPort = port, .packet = packet(n)});
        }
      }
    }
    return all;
  }

  /// Every user's ACL, and each bound but the `late` ones to its own port; then the late ones
  /// bound while the agent is down.
  void bindTheLateOnesWhileDown() {
    boot({pool().family, "arad"}, ports);
    if (!pool().parentMembers.empty()) {
      must({{"op", "portChannel"}, {"intf", pool().parent}, {"members", pool().parentMembers}});
    }
    if (pool().subIntfs) {
      for (int n = 1; n <= users(); ++n) must({{"op", "subIntf"}, {"intf", pool().intf(n)}});
    }
    for (int n = 1; n <= users(); ++n) defineUser(*this, pool(), n);
    const std::vector<int> late = this->late();
    for (int n = 1; n <= users(); ++n) {
      if (std::ranges::find(late, n) == late.end()) must(bindRequest(n));
    }
    // The running switch refuses a binding that finds the pool full.
    if (late.size() == 1) {
      EXPECT_THAT(refusal(bindRequest(late[0])), testing::HasSubstr(" left"));
    }
    killAgent();
    for (int n : late) must(bindRequest(n));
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
  takeChipAwayAndBack(*this, 0);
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
  for (int n = 1; n <= users; ++n) defineUser(*this, pool(), n);
  const int member = memberFirst() ? 1 : users, late = memberFirst() ? users : 1;
  must({{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", {pool().intf(member)}}});
  must(bindPortChannel(pool(), userName(member)));
  for (int n = 2; n < users; ++n) must(pool().bindRequest(n, userName(n)));
  killAgent();
  must(pool().bindRequest(late, userName(late)));
  restart();
  ASSERT_EQ(status()["start"], "warm");

  std::vector<Probe> probes;
  for (int at : {1, 2, users - 1, users}) {
    for (int n : {1, users}) {
      probes.push_back({.in = pool().intf(at), .packet = pool().ownPacket(n, userPacket(n))});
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

/// Where the port that leaves its port-channel lies among the users of a full pool.
enum class Leaver {
  /// The pool has room once the port-channel's binding has left the chip.
  roomAfter,
  /// The first port, which a cold start serves first; the port-channel keeps another member.
  first,
  /// The port before the port-channel's other member, the last port that a cold start serves.
  beforeTheLast,
};

constexpr const char* leaverNames[] = {"RoomAfter", "TheFirstPort", "BeforeTheLastPort"};

/// A port that leaves its port-channel on a full pool wakes its own binding.
class PortChannelLeaveTest : public SwitchTest, public testing::WithParamInterface<Leaver> {
 protected:
  static constexpr int room = 29;

  static std::string port(int n) { return Mox::concat("Ethernet", n); }
  static Json acl(const std::string& name, int n) {
    return aclRequest("ipv4", name,
                      Json::array({{{"action", "deny"}, {"dst", Mox::concat("10.", n, ".0.0/16")}},
                                   {{"action", "permit"}}}));
  }
};

// The binding that wakes is refused where the pool is full, whichever a cold start of the new
// configuration would refuse; the next restart gives the number where a cold start gives it, in
// the order of the ports (a port-channel's binding at its member's), each packet going from its
// old result to its new once.
TEST_P(PortChannelLeaveTest, TheNextRestartGivesTheNumberWhereAColdStartDoes) {
  History history(*this);
  boot({"arad"}, 64);
  const Leaver leaver = GetParam();
  const int member = leaver == Leaver::beforeTheLast ? room + 2 : 1;
  std::vector<std::string> members = {port(member)};
  if (leaver == Leaver::first) members.push_back(port(2));
  if (leaver == Leaver::beforeTheLast) members.push_back(port(room + 3));
  for (int n = 1; n <= room + 2; ++n) must(acl(userName(n), n));
  must(acl("pc", 99));
  must(bindRequest(port(member), "ipv4", "in", userName(member)));
  must({{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", members}});
  must(bindRequest("Port-Channel1", "ipv4", "in", "pc"));
  // The port-channel's binding and room - 1 ports fill the pool.
  for (int n = 1, bound = 1; bound < room; ++n) {
    if (n == member || (leaver == Leaver::first && n == 2)) continue;
    must(bindRequest(port(n), "ipv4", "in", userName(n)));
    ++bound;
  }
  members.erase(members.begin());
  must({{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", members}});

  std::vector<Probe> probes;
  for (int at : {1, 2, 3, room, room + 1, room + 2, room + 3}) {
    for (int n : {at, 99}) probes.push_back({.in = port(at), .packet = userPacket(n)});
  }
  if (leaver == Leaver::roomAfter) {
    expectSameAsAfresh(*this, history, probes, "leave-room-after");
  } else {
    const Json bindings = status()["bindings"];
    const auto own = std::ranges::find_if(bindings, [&](const Json& row) {
      return row["intf"] == port(member) && !row.contains("via");
    });
    ASSERT_NE(own, bindings.end());
    EXPECT_EQ((*own)["state"], "failed");
  }
  expectStraight(watchedInOf(probes), [&] { restart(); });
  ASSERT_EQ(status()["start"], "warm");
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, probes,
                                         Mox::concat("leave-", leaverNames[int(leaver)]));
  verify();
}

INSTANTIATE_TEST_SUITE_P(, PortChannelLeaveTest,
                         testing::Values(Leaver::roomAfter, Leaver::first, Leaver::beforeTheLast),
                         [](const auto& info) { return leaverNames[int(info.param)]; });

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
  static Json bindRequest(int n) {
    return {{"op", "qosBind"}, {"intf", intf(n)}, {"policy", userName(n)}};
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
    acl("ipv4", userName(n),
        Json::array({{{"action", "permit"}, {"dst", Mox::concat("10.", n, ".0.0/16")}}}));
    must({{"op", "qosPolicy"},
          {"name", userName(n)},
          {"classes", {{{"name", "c"}, {"type", "ipv4"}, {"acl", userName(n)}, {"dscp", n}}}}});
  }
  for (int n = 2; n <= users(); ++n) must(bindRequest(n));
  killAgent();
  must(bindRequest(1));

  const std::vector<int> watchedUsers = {1, 2, users() - 1, users()};
  std::vector<Probe> probes;
  for (int at : watchedUsers) {
    for (int n : watchedUsers) probes.push_back({.in = intf(at), .packet = userPacket(n)});
  }
  expectStraight(watchedInOf(probes), [&] { restart(); });
  ASSERT_EQ(status()["start"], "warm");
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, probes,
                                         Mox::concat("qos-policy-ids-", users()));
  verify();

  // A chip that comes back takes its ids afresh.
  takeChipAwayAndBack(*this, 0);
  expectSameAsAfresh(*this, history, probes, Mox::concat("qos-policy-ids-back-", users()));
}

INSTANTIATE_TEST_SUITE_P(, QosPolicyIdRestartTest,
                         testing::Values(qosPolicyIds - 1, qosPolicyIds + 1), [](const auto& info) {
                           return std::string(info.param < qosPolicyIds ? "Room" : "OneTooMany");
                         });

/// The first port's ACL, or map, is bound while the agent is down to a port-channel too, whose
/// members come after every other port.
class MemberContentionTest : public SwitchTest, public testing::WithParamInterface<NumberPool> {
 protected:
  static const NumberPool& pool() { return GetParam(); }
};

const NumberPool memberPools[] = {
    {"AradIpv4In", "arad", "ipv4", "in", false, 29},
    {"AradIpv4Out", "arad", "ipv4", "out", false, 29},
    {"AradQosPoliced", "arad", "qos", "in", false, 29, true},
};

// A cold start gives the first port the number, and the members on its chip share it. They used
// to find the pool full once the restore had ended, while the first port waited to take the
// number from the last user, and the whole binding failed.
TEST_P(MemberContentionTest, AMemberSharesTheNumberThatItsAclsFirstPortTakes) {
  History history(*this);
  boot({"arad", "jericho"}, 64);
  const int users = pool().room + 1;
  for (int n = 1; n <= users; ++n) defineUser(*this, pool(), n);
  const std::vector<std::string> members = {pool().intf(users + 1), "Ethernet65"};
  must({{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", members}});
  for (int n = 2; n <= users; ++n) must(pool().bindRequest(n, userName(n)));
  killAgent();
  must(pool().bindRequest(1, userName(1)));
  must(bindPortChannel(pool(), userName(1)));
  restart();
  ASSERT_EQ(status()["start"], "warm");

  std::vector<Probe> probes;
  std::vector<std::string> ports = {pool().intf(1), pool().intf(users)};
  ports.insert(ports.end(), members.begin(), members.end());
  for (const std::string& at : ports) {
    for (int n : {1, users}) {
      const Json packet = pool().ownPacket(n, userPacket(n));
      probes.push_back(pool().egress() ? Probe{.out = at, .packet = packet}
                                       : Probe{.in = at, .packet = packet});
    }
  }
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, probes,
                                         Mox::concat("contention-member-", pool().name));
  verify();
}

INSTANTIATE_TEST_SUITE_P(, MemberContentionTest, testing::ValuesIn(memberPools),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

/// Which of the users that a pool over-full by some turns away the warm start's replay reaches
/// first.
enum class Reached { refusedFirst, servedFirst };

/// A pool of sub-interface ACL numbers, or of their QoS maps' policy ids, with `over` users more
/// than numbers. Before the restart
/// `over` numbers are free; while the agent is down as many users that a cold start serves, and
/// the `over` that it refuses, are bound.
class OverFullPoolTest : public SwitchTest,
                         public testing::WithParamInterface<std::tuple<NumberPool, int, Reached>> {
 protected:
  static const NumberPool& pool() { return std::get<0>(GetParam()); }
  static int over() { return std::get<1>(GetParam()); }
  static int users() { return pool().room + over(); }
  /// A cold start serves user n n-th: the sub-interfaces take their internal VLANs from the
  /// highest down as they are made, so the last made comes first.
  static std::string intf(int n) { return pool().intf(users() + 1 - n); }
  /// The agent replays the ACLs in the order of their names.
  static std::string name(int n) {
    const bool refusedFirst = std::get<2>(GetParam()) == Reached::refusedFirst;
    return Mox::format("o%02d", refusedFirst ? users() + 1 - n : n);
  }
  static bool late(int n) { return n <= over() || n > pool().room; }
  static Json packet(int n) {
    return pool().ownPacket(n, {{"src", "192.0.2.1"}, {"dst", Mox::concat("10.", n, ".0.1")}});
  }
};

// An ACL newcomer that the replay reached while the pool still had more than one free number took
// one and filtered, though a cold start refuses it; once the replay was done, a user that a cold
// start serves took the number from it, and its packets went permit, deny, permit. The QoS maps,
// which keep each interface's id and give the newcomers ids that no interface had, hold too.
TEST_P(OverFullPoolTest, ANewcomerThatAColdStartRefusesNeverFilters) {
  History history(*this);
  boot({pool().family, "arad"}, 64);
  for (int n = 1; n <= users(); ++n) {
    must({{"op", "subIntf"}, {"intf", pool().intf(n)}});
  }
  for (int n = 1; n <= users(); ++n) {
    for (const Json& request :
         pool().memberRequests(n, name(n), Mox::concat("10.", n, ".0.0/16"), "c",
                               {{"action", "deny"}}, Json::array({{{"action", "permit"}}}))) {
      must(request);
    }
  }
  const auto bind = [&](int n) { must(pool().bindRequest(users() + 1 - n, name(n))); };
  for (int n = 1; n <= users(); ++n) {
    if (!late(n)) bind(n);
  }
  killAgent();
  for (int n = 1; n <= users(); ++n) {
    if (late(n)) bind(n);
  }

  std::vector<WatchedPacket> watched;
  std::vector<Probe> probes;
  for (int n = 1; n <= users(); ++n) {
    if (!late(n) && n != pool().room) continue;
    watched.push_back({.in = intf(n), .packet = packet(n)});
    probes.push_back({.in = intf(n), .packet = packet(n)});
  }
  expectStraight(watched, [&] { restart(); });
  ASSERT_EQ(status()["start"], "warm");
  expectAsAfreshNowAndAfterPlainRestarts(
      *this, history, probes,
      Mox::concat("over-full-", pool().name, over(), int(std::get<2>(GetParam()))));
  verify();
}

const NumberPool overFullPools[] = {
    {"AradIpv4SubIntf", "arad", "ipv4", "in", true, 31},
    {"JerichoIpv6SubIntf", "jericho", "ipv6", "in", true, 27},
    {"AradQosSubIntf", "arad", "qos", "in", true, 31},
};

INSTANTIATE_TEST_SUITE_P(
    , OverFullPoolTest,
    testing::Combine(testing::ValuesIn(overFullPools), testing::Values(2, 3),
                     testing::Values(Reached::refusedFirst, Reached::servedFirst)),
    [](const auto& info) {
      const bool refusedFirst = std::get<2>(info.param) == Reached::refusedFirst;
      return Mox::concat(std::get<0>(info.param).name, "By", std::get<1>(info.param),
                         refusedFirst ? "RefusedFirst" : "ServedFirst");
    });

}  // namespace
