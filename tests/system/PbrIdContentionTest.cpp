// Who gets the last PBR policy id of a chip that has fewer ids than policies. A cold start builds
// the policies in the order of their names, and refuses the last; a warm start, and the plain
// restarts after it, give the ids where a cold start gives them, whatever the order in which the
// bindings came and whether the agent was down for one of them. Every packet goes from its old
// result to its new once on the way.

#include <filesystem>

#include "system/FreshSwitch.h"
#include "system/NumberedPolicies.h"
#include "system/RequestFile.h"

namespace {

/// Policies o01 to o31 on one chip take all of its ids; o32 is one too many, and o33 two.
constexpr int idsPerChip = 31, users = idsPerChip + 1, twoTooMany = users + 1;
constexpr U32 portsPerChip = 32;
/// Policy n's VLAN interface is that of this VLAN plus n.
constexpr int firstVlan = 100;

std::string routedPort(int n) { return NumberedPolicyTest::port(n); }
/// Sub-interfaces of the last port of the short chip.
std::string subIntf(int n) { return Mox::concat("Ethernet", portsPerChip, ".", n); }
std::string vlanIntf(int n) { return Mox::concat("Vlan", firstVlan + n); }
std::string portChannel(int n) { return Mox::concat("Port-Channel", n); }
/// No port of its own: packets come in by the interface itself.
std::vector<std::string> itself(int) { return {""}; }
/// Port n of the short chip, and of the other.
std::vector<std::string> portOfEachChip(int n) {
  return {routedPort(n), routedPort(static_cast<int>(portsPerChip) + n)};
}

void makeRouted(SwitchTest& test, const std::string& intf) {
  test.must({{"op", "routedPort"}, {"intf", intf}, {"routed", true}});
}
void makeRoutedPort(SwitchTest& test, int n) { makeRouted(test, routedPort(n)); }
void makeSubIntf(SwitchTest& test, int n) { test.must({{"op", "subIntf"}, {"intf", subIntf(n)}}); }
void makeVlanIntf(SwitchTest& test, int n) {
  const std::vector<std::string> members = portOfEachChip(n);
  test.vlan(static_cast<U16>(firstVlan + n), {members[0].c_str(), members[1].c_str()});
}
void makePortChannel(SwitchTest& test, int n) {
  test.must({{"op", "portChannel"}, {"intf", portChannel(n)}, {"members", portOfEachChip(n)}});
  makeRouted(test, portChannel(n));
}

/// The kind of interface that the first and the last policy by name are bound to.
struct PbrIntfKind {
  const char* name;
  /// Where policy n is bound, for the first and the last; the others are on routed ports.
  std::string (*intf)(int n);
  /// The ports by which its packets come in.
  std::vector<std::string> (*inPorts)(int n);
  /// Makes that interface.
  void (*make)(SwitchTest& test, int n);
};

const PbrIntfKind kinds[] = {
    {"RoutedPort", routedPort, itself, makeRoutedPort},
    {"SubIntf", subIntf, itself, makeSubIntf},
    // A VLAN's policy is on every chip: both are short of ids.
    {"VlanIntf", vlanIntf, portOfEachChip, makeVlanIntf},
    // The other chip has ids for both.
    {"PortChannel", portChannel, portOfEachChip, makePortChannel},
};

void PrintTo(const PbrIntfKind& kind, std::ostream* out) { *out << kind.name; }

/// The policies that the agent learns of while it is down, bound in that order.
struct LateBindings {
  const char* name;
  std::vector<int> policies;
  /// Whether the first is bound to o33's sub-interface as well.
  bool firstOnTwoIntfs = false;
};

const LateBindings lateBindings[] = {
    // A cold start serves the first by name before the others, so it takes the id of the last.
    {"TheFirstByName", {1}},
    // A cold start refuses the last by name too.
    {"TheLastByName", {users}},
    // The first takes the id that nobody had.
    {"BothLastFirst", {users, 1}},
    // They take the ids of the last two, the first the last one's.
    {"TheFirstTwoByName", {1, 2}},
    // o33 is on a sub-interface of the same chip: the first takes the id of o32, and o33 reads its
    // own refusal, asked again while the id is taken off o32.
    {"TheFirstAndTwoTooMany", {1, twoTooMany}},
    // One id serves both interfaces of the first, and o31 keeps its.
    {"TheFirstOnTwoIntfs", {1}, true},
};

void PrintTo(const LateBindings& late, std::ostream* out) { *out << late.name; }

class PbrIdContentionTest
    : public NumberedPolicyTest,
      public testing::WithParamInterface<std::tuple<const char*, PbrIntfKind, LateBindings>> {
 protected:
  static const char* family() { return std::get<0>(GetParam()); }
  static const PbrIntfKind& kind() { return std::get<1>(GetParam()); }
  static const LateBindings& late() { return std::get<2>(GetParam()); }
  static std::string rowName() { return Mox::concat(family(), "-", kind().name); }

  /// The policies that the row makes.
  static int policies() {
    return std::ranges::count(late().policies, twoTooMany) ? twoTooMany : users;
  }
  /// The first and the last by name are on the kind under test.
  static bool ofTheKind(int n) { return n == 1 || n == users; }
  static std::string intf(int n) {
    if (n == twoTooMany) return Mox::concat(port(idsPerChip), ".", n);
    return ofTheKind(n) ? kind().intf(n) : port(n);
  }
  static std::vector<std::string> inPorts(int n) {
    return ofTheKind(n) ? kind().inPorts(n) : itself(n);
  }
  static Json bindRequest(int n, int policy) {
    return {{"op", "pbrBind"}, {"intf", intf(n)}, {"policy", name(policy)}};
  }

  /// The last policy by name drops its packets, so that what it drops is watched as it loses its
  /// id; the others route theirs to a next hop of their own.
  void define(int n) {
    if (n != users) return definePolicy("pbr", n);
    ownAcl(n);
    must(
        {{"op", "pbrClass"}, {"name", name(n)}, {"match", {{{"type", "ipv4"}, {"acl", name(n)}}}}});
    must({{"op", "pbrPolicy"},
          {"name", name(n)},
          {"classes", {{{"class", name(n)}, {"drop", true}}}}});
  }

  void makeIntf(int n) {
    if (n == twoTooMany) {
      must({{"op", "subIntf"}, {"intf", intf(n)}});
      return;
    }
    if (ofTheKind(n)) return kind().make(*this, n);
    makeRoutedPort(*this, n);
  }

  void bindTheLateOnesWhileDown() {
    boot({family(), "arad"}, portsPerChip);
    for (int n = 1; n <= policies(); ++n) {
      define(n);
      makeIntf(n);
    }
    if (late().firstOnTwoIntfs) makeIntf(twoTooMany);
    for (int n = 1; n <= policies(); ++n) {
      if (!std::ranges::count(late().policies, n)) must(bindRequest(n, n));
    }
    killAgent();
    for (int n : late().policies) must(bindRequest(n, n));
    if (late().firstOnTwoIntfs) must(bindRequest(twoTooMany, 1));
  }

  /// The own packet of the first two and the last two policies, and of o33, at their interfaces.
  static std::vector<int> watchedUsers() {
    std::vector<int> watched = {1, 2, users - 1, users};
    if (policies() == twoTooMany) watched.push_back(twoTooMany);
    return watched;
  }

  /// Policy m's packet in by policy n's interface, once by each of its ports.
  static std::vector<Probe> packetAt(int n, int m) {
    std::vector<Probe> all;
    for (const std::string& inPort : inPorts(n)) {
      all.push_back({.in = intf(n), .inPort = inPort, .packet = packet(m)});
    }
    return all;
  }

  static std::vector<WatchedPacket> watchedPackets() {
    std::vector<WatchedPacket> watched;
    for (int n : watchedUsers()) {
      for (const Probe& one : packetAt(n, n)) {
        Json more = Json::object();
        if (!one.inPort.empty()) more["inPort"] = one.inPort;
        watched.push_back({.in = one.in, .packet = one.packet, .more = more});
      }
    }
    if (late().firstOnTwoIntfs) watched.push_back({.in = intf(twoTooMany), .packet = packet(1)});
    return watched;
  }

  /// Also the first policy's packet at each watched interface.
  static std::vector<Probe> probes() {
    std::vector<Probe> all;
    for (int at : watchedUsers()) {
      for (int n : {1, at}) std::ranges::copy(packetAt(at, n), std::back_inserter(all));
    }
    if (late().firstOnTwoIntfs) all.push_back({.in = intf(twoTooMany), .packet = packet(1)});
    return all;
  }
};

// The first policy by name, bound while the agent was down, used to find every id kept for the
// policies that had one and be refused, while the last by name, which a cold start refuses, kept
// its id through every plain restart.
TEST_P(PbrIdContentionTest, TheIdGoesWhereAColdStartGivesIt) {
  History history(*this);
  bindTheLateOnesWhileDown();
  if (HasFatalFailure()) return;
  expectStraight(watchedPackets(), [&] { restart(); });
  ASSERT_EQ(status()["start"], "warm");
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, probes(),
                                         Mox::concat("pbr-ids-", rowName()));
  expectSameAsAfreshWithEntries(*this, history, probes(), Mox::concat("pbr-ids-", rowName()));
  verify();

  // A chip that comes back hands out its ids in the order of a cold start too.
  expectAsAfreshAfterTheChipReturns(*this, 0, probes(), history,
                                    Mox::concat("pbr-ids-back-", rowName()));
}

std::string caseName(const testing::TestParamInfo<PbrIdContentionTest::ParamType>& info) {
  const auto& [family, kind, late] = info.param;
  return Mox::concat(family, kind.name, late.name);
}

INSTANTIATE_TEST_SUITE_P(, PbrIdContentionTest,
                         testing::Combine(testing::Values("arad", "jericho"),
                                          testing::ValuesIn(kinds),
                                          testing::ValuesIn(lateBindings)),
                         caseName);

using PbrReturnedIdTest = NumberedPolicyTest;

// The first policy's port is unbound while the agent is down, so that its id is kept for nobody,
// and the last by name is bound; the chip's other ids are all kept. The last takes the id that
// comes back, and the port that had it never steers by it: the last policy's packet there is
// routed as it was, at every moment, in either order of the two changes.
TEST_F(PbrReturnedIdTest, ThePortThatHadTheIdIsNeverSteeredByThePolicyThatTakesIt) {
  for (const bool boundFirst : {false, true}) {
    SCOPED_TRACE(boundFirst ? "bound first" : "unbound first");
    if (boundFirst) wipe();
    History history(*this);
    boot({"arad", "arad"}, portsPerChip);
    const auto bind = [&](int n, const Json& policy) {
      must({{"op", "pbrBind"}, {"intf", port(n)}, {"policy", policy}});
    };
    for (int n = 1; n <= users; ++n) {
      definePolicy("pbr", n);
      makeRoutedPort(*this, n);
    }
    for (int n = 1; n <= idsPerChip; ++n) bind(n, name(n));
    killAgent();
    if (boundFirst) bind(users, name(users));
    bind(1, nullptr);
    if (!boundFirst) bind(users, name(users));
    const std::vector<WatchedPacket> watched = {{.in = port(1), .packet = packet(users)},
                                                {.in = port(users), .packet = packet(users)}};
    expectStraight(watched, [&] { restart(); });
    ASSERT_EQ(status()["start"], "warm");
    std::vector<Probe> probes;
    for (int n : {1, 2, users}) probes.push_back({.in = port(n), .packet = packet(n)});
    probes.push_back({.in = port(1), .packet = packet(users)});
    expectAsAfreshNowAndAfterPlainRestarts(*this, history, probes, "pbr-returned-id");
  }
}

using PbrIdRefusalTest = SwitchTest;

// At the last warm start of this history r2 takes r4's id on Arad0, and r3, which a cold start
// refuses there too, is refused while the tunnel agent has still to take that id off r4's
// interface. Its refusal was held back with the results that wait for the tunnel agent, came
// only as r4 was bound again to read its own, and was taken for r4's: r4 read "Policy Id
// allocation failed for policy r3" until a plain restart.
TEST_F(PbrIdRefusalTest, APolicyRefusedWhileAnIdGoesOverReadsItsOwnRefusal) {
  const std::vector<Json> requests = requestsOf(std::filesystem::path(VORNACL_HISTORIES) /
                                                "pbr-refusal-while-an-id-goes-over.jsonl");
  ASSERT_GT(requests.size(), 500u);
  History history(*this);
  // Some bindings find no id, as they would at a fresh start; they are refused.
  for (const Json& request : requests) ask(request);
  ASSERT_EQ(status()["start"], "warm");
  const Json now = status()["pbr"];
  for (const Json& row : now) {
    const std::string error = row.value("error", "");
    const std::string own = Mox::concat("policy ", row["policy"].get<std::string>(), ":");
    if (error.empty()) continue;
    EXPECT_THAT(error, testing::HasSubstr(own)) << row;
  }
  std::vector<Probe> probes;
  for (const char* intf : {"Ethernet2.1", "Ethernet2.2"}) {
    for (int n = 1; n <= 4; ++n) {
      probes.push_back({.in = intf,
                        .inPort = "Ethernet2",
                        .packet = {{"src", "192.0.2.9"}, {"dst", Mox::concat("10.5.", n, ".1")}}});
    }
  }
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, probes,
                                         "pbr-refusal-while-an-id-goes-over");
}

}  // namespace
