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

/// The kind of interface that the first and the last policy by name are bound to.
struct PbrIntfKind {
  const char* name;
  /// Where policy n is bound, for the first and the last; the others are on routed ports.
  std::string (*intf)(int n);
  /// The ports by which its packets come in, or none: the interface itself.
  std::vector<std::string> (*inPorts)(int n);
};

std::string routedPort(int n) { return NumberedPolicyTest::port(n); }
std::vector<std::string> itself(int) { return {""}; }
/// Sub-interfaces of the last port of the short chip.
std::string subIntf(int n) { return Mox::concat("Ethernet", portsPerChip, ".", n); }
std::string vlanIntf(int n) { return Mox::concat("Vlan", 100 + n); }
std::string portChannel(int n) { return Mox::concat("Port-Channel", n); }
/// Port n of the short chip, and of the other.
std::vector<std::string> portOfEachChip(int n) {
  return {routedPort(n), routedPort(static_cast<int>(portsPerChip) + n)};
}

const PbrIntfKind kinds[] = {
    {"RoutedPort", routedPort, itself},
    {"SubIntf", subIntf, itself},
    // A VLAN's policy is on every chip: both are short of ids.
    {"VlanIntf", vlanIntf, portOfEachChip},
    // The other chip has ids for both.
    {"PortChannel", portChannel, portOfEachChip},
};

void PrintTo(const PbrIntfKind& kind, std::ostream* out) { *out << kind.name; }

/// Which policy the agent learns of while it is down.
enum class Late {
  /// The first by name: a cold start serves it before the others, so it takes the id of the last.
  first,
  /// The last by name: a cold start refuses it too.
  last,
  /// Both, the last first: the first takes the id that nobody had.
  both,
  /// The first two: they take the ids of the last two, the first the last one's.
  firstTwo,
  /// The first, and o33, on a sub-interface of the same chip: the first takes the id of o32,
  /// and o33 reads its own refusal, asked again while the id is taken off o32.
  firstAndTwoTooMany,
  /// The first, on its interface and on that sub-interface: one id serves both, o31 keeps its.
  firstOnTwoIntfs,
};

constexpr const char* lateNames[] = {"TheFirstByName",        "TheLastByName",
                                     "BothLastFirst",         "TheFirstTwoByName",
                                     "TheFirstAndTwoTooMany", "TheFirstOnTwoIntfs"};

class PbrIdContentionTest
    : public NumberedPolicyTest,
      public testing::WithParamInterface<std::tuple<const char*, PbrIntfKind, Late>> {
 protected:
  const PbrIntfKind& kind() const { return std::get<1>(GetParam()); }
  std::vector<int> late() const {
    switch (std::get<2>(GetParam())) {
      case Late::first:
      case Late::firstOnTwoIntfs:
        return {1};
      case Late::last:
        return {users};
      case Late::both:
        return {users, 1};
      case Late::firstTwo:
        return {1, 2};
      case Late::firstAndTwoTooMany:
        break;
    }
    return {1, twoTooMany};
  }
  /// The policies that the row makes.
  int policies() const {
    return std::get<2>(GetParam()) == Late::firstAndTwoTooMany ? twoTooMany : users;
  }
  bool firstOnTwoIntfs() const { return std::get<2>(GetParam()) == Late::firstOnTwoIntfs; }
  /// The first and the last by name are on the kind under test.
  bool ofTheKind(int n) const { return n == 1 || n == users; }
  std::string intf(int n) const {
    if (n == twoTooMany) return Mox::concat(port(idsPerChip), ".", n);
    return ofTheKind(n) ? kind().intf(n) : port(n);
  }
  std::vector<std::string> inPorts(int n) const {
    return ofTheKind(n) ? kind().inPorts(n) : itself(n);
  }
  Json bindRequest(int n) const {
    return {{"op", "pbrBind"}, {"intf", intf(n)}, {"policy", name(n)}};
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
    if (n == twoTooMany || (kind().intf == subIntf && ofTheKind(n))) {
      must({{"op", "subIntf"}, {"intf", intf(n)}});
    } else if (kind().intf == vlanIntf && ofTheKind(n)) {
      const std::vector<std::string> members = inPorts(n);
      vlan(static_cast<U16>(100 + n), {members[0].c_str(), members[1].c_str()});
    } else if (kind().intf == portChannel && ofTheKind(n)) {
      must({{"op", "portChannel"}, {"intf", intf(n)}, {"members", inPorts(n)}});
      must({{"op", "routedPort"}, {"intf", intf(n)}, {"routed", true}});
    } else {
      must({{"op", "routedPort"}, {"intf", intf(n)}, {"routed", true}});
    }
  }

  void bindTheLateOnesWhileDown() {
    const char* family = std::get<0>(GetParam());
    boot({family, "arad"}, portsPerChip);
    for (int n = 1; n <= policies(); ++n) {
      define(n);
      makeIntf(n);
    }
    if (firstOnTwoIntfs()) makeIntf(twoTooMany);
    const std::vector<int> late = this->late();
    for (int n = 1; n <= policies(); ++n) {
      if (std::ranges::find(late, n) == late.end()) must(bindRequest(n));
    }
    killAgent();
    for (int n : late) must(bindRequest(n));
    if (firstOnTwoIntfs()) {
      must({{"op", "pbrBind"}, {"intf", intf(twoTooMany)}, {"policy", name(1)}});
    }
  }

  /// The own packet of the first two and the last two policies, and of o33, at their interfaces.
  std::vector<int> watchedUsers() const {
    std::vector<int> watched = {1, 2, users - 1, users};
    if (policies() == twoTooMany) watched.push_back(twoTooMany);
    return watched;
  }

  std::vector<WatchedPacket> watchedPackets() const {
    std::vector<WatchedPacket> watched;
    for (int n : watchedUsers()) {
      for (const std::string& inPort : inPorts(n)) {
        Json more = Json::object();
        if (!inPort.empty()) more["inPort"] = inPort;
        watched.push_back({.in = intf(n), .packet = packet(n), .more = more});
      }
    }
    if (firstOnTwoIntfs()) watched.push_back({.in = intf(twoTooMany), .packet = packet(1)});
    return watched;
  }

  std::vector<Probe> probes() const {
    std::vector<Probe> all;
    for (int at : watchedUsers()) {
      for (int n : {1, at}) {
        for (const std::string& inPort : inPorts(at)) {
          all.push_back({.in = intf(at), .inPort = inPort, .packet = packet(n)});
        }
      }
    }
    if (firstOnTwoIntfs()) all.push_back({.in = intf(twoTooMany), .packet = packet(1)});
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
  expectAsAfreshNowAndAfterPlainRestarts(
      *this, history, probes(), Mox::concat("pbr-ids-", std::get<0>(GetParam()), "-", kind().name));
  const FreshStart fresh = startAfresh(*this, history.presentConfiguration(), {});
  ASSERT_EQ(fresh.error, "");
  EXPECT_EQ(tcamEntries(*this), fresh.entries);
  verify();

  // A chip that comes back hands out its ids in the order of a cold start too.
  must({{"op", "chip"}, {"index", 0}, {"present", false}});
  must({{"op", "chip"}, {"index", 0}, {"present", true}});
  expectSameAsAfresh(*this, history, probes(),
                     Mox::concat("pbr-ids-back-", std::get<0>(GetParam()), "-", kind().name));
}

std::string caseName(const testing::TestParamInfo<PbrIdContentionTest::ParamType>& info) {
  const auto& [family, kind, late] = info.param;
  return Mox::concat(family, kind.name, lateNames[static_cast<int>(late)]);
}

INSTANTIATE_TEST_SUITE_P(, PbrIdContentionTest,
                         testing::Combine(testing::Values("arad", "jericho"),
                                          testing::ValuesIn(kinds),
                                          testing::Values(Late::first, Late::last, Late::both,
                                                          Late::firstTwo, Late::firstAndTwoTooMany,
                                                          Late::firstOnTwoIntfs)),
                         caseName);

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
