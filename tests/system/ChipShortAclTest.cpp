// An ACL of routed ports that one chip has no room for is refused there alone: its ports there
// read failed and filter nothing, as at a fresh start, and those of the other chips filter and read
// installed. A warm start builds the egress IPv6 ACLs of such ports anew over what the chips hold
// of them, and writes an ACL edited while the agent was down beside its restored version; either
// way it has to end as a fresh start, moving no probe but from the old version to the new.

#include "system/CaseNames.h"
#include "system/FreshSwitch.h"
#include "vorn/Tcam.h"

namespace {

/// The routed ports, one on each chip, or the members of a routed port-channel.
constexpr auto aradPort = "Ethernet5", jerichoPort = "Ethernet13";
constexpr auto portChannel = "Port-Channel1";
/// Where the probes out come in.
constexpr auto inPort = "Ethernet2";
constexpr auto aclName = "six";
/// The routed port of each chip whose own ACL a start serves before the others, and that ACL.
constexpr auto aradFirstPort = "Ethernet3", jerichoFirstPort = "Ethernet11";
constexpr auto firstAcl = "first";

/// An IPv6 entry takes a line in each of two banks: a chip has half its banks' lines for them.
/// The first ACL leaves fewer of those free than the other has rules.
constexpr U32 pairsOfBanks = Hardware::Vorn::AradTcam::Constants::numLargeTcamBanks / 2;
constexpr U32 aradLines = pairsOfBanks * 1024, jerichoLines = pairsOfBanks * 2048;
constexpr U32 linesLeft = 8;

enum class Place { portChannel, routedPorts };
enum class WhileDown { nothing, edited };

struct ShortCase : NamedCase {
  const char* dir;
  Place place;
  WhileDown whileDown;
  /// Whether the Jericho is the chip without room, rather than the Arad.
  bool jerichoShort = false;
};

/// The row of the port's IPv6 ACL in that direction among the bindings of `state`; null if none.
Json ipv6BindingOf(const Json& state, const std::string& port, const std::string& dir) {
  for (const Json& row : state["bindings"]) {
    if (row["intf"] == port && row["type"] == "ipv6" && row["dir"] == dir) return row;
  }
  return nullptr;
}

const ShortCase shortCases[] = {
    {"outPortChannelRestarted", "out", Place::portChannel, WhileDown::nothing},
    {"outPortChannelEditedWhileDown", "out", Place::portChannel, WhileDown::edited},
    {"outRoutedPortsRestarted", "out", Place::routedPorts, WhileDown::nothing},
    {"outRoutedPortsEditedWhileDown", "out", Place::routedPorts, WhileDown::edited},
    {"inPortChannelRestarted", "in", Place::portChannel, WhileDown::nothing},
    {"inPortChannelEditedWhileDown", "in", Place::portChannel, WhileDown::edited},
    {"inRoutedPortsRestarted", "in", Place::routedPorts, WhileDown::nothing},
    {"inRoutedPortsEditedWhileDown", "in", Place::routedPorts, WhileDown::edited},
    {"outPortChannelEditedWhileDownJerichoShort", "out", Place::portChannel, WhileDown::edited,
     true},
    {"inPortChannelEditedWhileDownJerichoShort", "in", Place::portChannel, WhileDown::edited, true},
};

class ChipShortAclTest : public SwitchTest, public testing::WithParamInterface<ShortCase> {
 public:
  static Json packetTo(U32 k) {
    return {{"src", "2001:db8:9::1"}, {"dst", Mox::format("2001:db8:%x::1", k)}, {"routed", true}};
  }

  /// Denies what goes to 2001:db8:k::/48, and from as many hosts, which no probe comes from.
  static Json rulesDenying(U32 k, U32 hosts = linesLeft) {
    Json rules = Json::array({{{"action", "deny"}, {"dst", Mox::format("2001:db8:%x::/48", k)}}});
    for (U32 i = 0; i < hosts; ++i) {
      rules.push_back({{"action", "deny"}, {"src", Mox::format("2001:db8:f:%x::%x/128", k, i)}});
    }
    rules.push_back({{"action", "permit"}});
    return rules;
  }

 protected:
  bool lag() const { return GetParam().place == Place::portChannel; }
  bool out() const { return std::string_view(GetParam().dir) == "out"; }
  bool jerichoShort() const { return GetParam().jerichoShort; }
  /// The port on the chip without room, and the one on the chip with it.
  const char* shortPort() const { return jerichoShort() ? jerichoPort : aradPort; }
  const char* roomyPort() const { return jerichoShort() ? aradPort : jerichoPort; }
  const char* firstPort() const { return jerichoShort() ? jerichoFirstPort : aradFirstPort; }

  /// The ports or the port-channel, routed, and the ACLs bound while the agent is down, so that
  /// it meets them at its start as a fresh switch does.
  void configure() {
    boot({"arad", "jericho"}, 8);
    for (const char* port : {inPort, firstPort()}) {
      must({{"op", "routedPort"}, {"intf", port}, {"routed", true}});
    }
    if (lag()) {
      must({{"op", "portChannel"}, {"intf", portChannel}, {"members", {aradPort, jerichoPort}}});
      must({{"op", "routedPort"}, {"intf", portChannel}, {"routed", true}});
    } else {
      for (const char* port : {aradPort, jerichoPort}) {
        must({{"op", "routedPort"}, {"intf", port}, {"routed", true}});
      }
    }
    killAgent();
    acl("ipv6", firstAcl, rulesDenying(4, (jerichoShort() ? jerichoLines : aradLines) - linesLeft));
    bind(firstPort(), "ipv6", GetParam().dir, firstAcl);
    acl("ipv6", aclName, rulesDenying(1));
    for (const char* intf : lag() ? std::vector{portChannel} : std::vector{aradPort, jerichoPort}) {
      bind(intf, "ipv6", GetParam().dir, aclName);
    }
    restart();
  }

  /// A packet by the port, in or out as the ACLs are bound.
  WatchedPacket by(const std::string& port, U32 k) const {
    const std::string intf = lag() && port != firstPort() ? portChannel : port;
    const Json chosen = intf == port ? Json::object() : Json{{out() ? "outPort" : "inPort", port}};
    if (out()) return {.in = inPort, .packet = packetTo(k), .out = intf, .more = chosen};
    return {.in = intf, .packet = packetTo(k), .more = chosen};
  }

  /// What the first ACL denies; what each version denies, and what both permit, by each chip's
  /// port.
  std::vector<WatchedPacket> probes() const {
    std::vector<WatchedPacket> all = {by(firstPort(), 4)};
    for (const char* port : {shortPort(), roomyPort()}) {
      for (const U32 k : {1, 2, 3}) all.push_back(by(port, k));
    }
    return all;
  }

  Json bindingOf(const std::string& port) { return ipv6BindingOf(status(), port, GetParam().dir); }
};

// A warm start took the refusal on the one chip for a refusal of the whole version: it kept what
// the other chips held, which read failed, and closed the ports of the chip without room.
TEST_P(ChipShortAclTest, AWarmStartEndsAsAFreshStart) {
  History history(*this);
  configure();
  const std::vector<WatchedPacket> all = probes();
  // The shape: refused on the one chip alone, its port there open, the other chip's filtering.
  ASSERT_EQ(bindingOf(shortPort()).value("state", ""), "failed");
  ASSERT_EQ(bindingOf(roomyPort()).value("state", ""), "installed");
  const std::vector<Json> before = results(all);
  // What the first ACL denies; the chip without room's first probe; the other chip's.
  ASSERT_EQ(before[0], Json({{"verdict", "deny"}}));
  ASSERT_EQ(before[1], Json({{"verdict", "permit"}}));
  ASSERT_EQ(before[4], Json({{"verdict", "deny"}}));

  if (GetParam().whileDown == WhileDown::edited) {
    killAgent();
    acl("ipv6", aclName, rulesDenying(2));
    expectStraight(all, [&] { restart(); });
  } else {
    expectStraight(
        all, [&] { restart(); }, before);
  }
  EXPECT_EQ(status()["start"], "warm");
  EXPECT_EQ(bindingOf(roomyPort()).value("state", ""), "installed") << bindingOf(roomyPort());
  expectAsAfreshThroughAPlainRestart(*this, history, all, GetParam().name, true);
}

INSTANTIATE_TEST_SUITE_P(, ChipShortAclTest, testing::ValuesIn(shortCases), byCaseName);

/// The ACL out on the routed ports of both chips, and in on the Jericho's: an edit while the agent
/// is down that the Arad has no room for, even in place of the version before, keeps that one out
/// on both, as a refused edit does, and the ports out read the refusal.
class KeptOutAclTest : public SwitchTest {
 protected:
  /// The Arad's lines that the first ACL leaves: room for the version before, not for the next
  /// even in its place.
  static constexpr U32 aradLinesLeft = 64;
  static constexpr U32 hostsBefore = 2, hostsNext = 2 * aradLinesLeft;

  void configure() {
    boot({"arad", "jericho"}, 8);
    for (const char* port : {inPort, aradFirstPort, aradPort, jerichoPort}) {
      must({{"op", "routedPort"}, {"intf", port}, {"routed", true}});
    }
    acl("ipv6", firstAcl, ChipShortAclTest::rulesDenying(4, aradLines - aradLinesLeft));
    bind(aradFirstPort, "ipv6", "out", firstAcl);
    acl("ipv6", aclName, ChipShortAclTest::rulesDenying(1, hostsBefore));
    for (const char* port : {aradPort, jerichoPort}) bind(port, "ipv6", "out", aclName);
  }

  /// To 2001:db8:k:: for k of 1 to 3, out of each port and in on the Jericho's; and what each
  /// gives once the next version is bound in.
  std::vector<WatchedPacket> probes;
  std::vector<Json> afterTheEdit;

  void SetUp() override {
    for (const U32 k : {1, 2, 3}) {
      const Json packet = ChipShortAclTest::packetTo(k);
      for (const char* port : {aradPort, jerichoPort}) {
        probes.push_back({.in = inPort, .packet = packet, .out = port});
        afterTheEdit.push_back(k == 1 ? "deny" : "permit");
      }
      probes.push_back({.in = jerichoPort, .packet = packet});
      afterTheEdit.push_back(k == 2 ? "deny" : "permit");
    }
  }

  std::string stateOf(const std::string& port, const std::string& dir) {
    const Json row = ipv6BindingOf(status(), port, dir);
    return row.is_null() ? "" : row.value("state", "");
  }

  /// The ACL in reads and filters as at a fresh start; the ACL out reads the refusal on both
  /// chips; a plain restart moves nothing.
  void expectInAsAfreshAndOutRefused(const History& history) {
    EXPECT_EQ(status()["start"], "warm");
    std::vector<WatchedPacket> in;
    std::ranges::copy_if(probes, std::back_inserter(in),
                         [](const auto& probe) { return probe.out.empty(); });
    const FreshStart fresh = startAfresh(*this, history.presentConfiguration(), probesOf(in));
    ASSERT_EQ(fresh.error, "");
    EXPECT_EQ(ipv6BindingOf(status(), jerichoPort, "in"),
              ipv6BindingOf(fresh.status, jerichoPort, "in"));
    const std::vector<Json> now = results(in);
    for (size_t i = 0; i < in.size(); ++i) {
      EXPECT_EQ(now[i]["verdict"], fresh.answers.at(i)["verdict"]) << "probe in " << i;
    }
    for (const char* port : {aradPort, jerichoPort}) EXPECT_EQ(stateOf(port, "out"), "failed");
    expectStraight(
        probes, [&] { restart(); }, afterTheEdit);
    EXPECT_EQ(status()["start"], "warm");
    EXPECT_EQ(stateOf(jerichoPort, "in"), "installed");
  }
};

// The refusal of the version out was given to the ACL in of the same name, which a fresh start
// installs: the port let through what its ACL in denies.
TEST_F(KeptOutAclTest, TheRefusalOutIsNoneOfTheAclInBoundWhileDown) {
  History history(*this);
  configure();
  killAgent();
  acl("ipv6", aclName, ChipShortAclTest::rulesDenying(2, hostsNext));
  bind(jerichoPort, "ipv6", "in", aclName);
  expectStraight(
      probes, [&] { restart(); }, afterTheEdit);
  expectInAsAfreshAndOutRefused(history);
}

TEST_F(KeptOutAclTest, TheRefusalOutIsNoneOfTheAclInBoundAfterTheStart) {
  History history(*this);
  configure();
  killAgent();
  acl("ipv6", aclName, ChipShortAclTest::rulesDenying(2, hostsNext));
  restart();
  expectStraight(
      probes, [&] { bind(jerichoPort, "ipv6", "in", aclName); }, afterTheEdit);
  expectInAsAfreshAndOutRefused(history);
}

}  // namespace

namespace {

/// A rule of two port ranges, which IPv6 port ACLs keep their one range checker for; rules of
/// other ranges cannot share it.
Json twoRanges(U32 high) {
  return {{"action", "deny"},
          {"proto", 6},
          {"srcPort", Json::array({1001, high})},
          {"dstPort", Json::array({1001, high})}};
}

enum class NewPortOut { beforeTheRebuild, afterTheRebuild };

struct RebuildCase : NamedCase {
  NewPortOut newPort;
};

/// The ACL out keeps its version of before the start, as above, and its key in on the Jericho is
/// built without the range checker that another ACL holds, and again beside itself once that one
/// has gone. A routed port of the Arad bound out to the ACL, before or after that rebuild, is
/// refused as the other ports out read, and stays open.
class KeptOutRebuildTest : public KeptOutAclTest, public testing::WithParamInterface<RebuildCase> {
 protected:
  static constexpr auto newPort = "Ethernet6", holderPort = "Ethernet14";
  static constexpr auto holderAcl = "ranges";

  /// The valid entries of the Jericho's IPv6 port ACLs.
  U32 jerichoEntriesIn() {
    const Json entries = tcamEntries(*this);
    return entries["1"].value(Mox::concat(Hardware::Vorn::AradTcam::dbIp6Pacl), 0u);
  }

  void bindTheNewPortOut() {
    EXPECT_EQ(refusal({{"op", "bind"},
                       {"intf", newPort},
                       {"type", "ipv6"},
                       {"dir", "out"},
                       {"acl", aclName}}),
              "ACL six on Ethernet6: insufficient hardware resources: Arad0");
  }
};

// Building the key in again erased the refusal that the ACL out keeps its version by: the new port
// took the kept version, its bind read success and the port "pending", until a plain restart read
// it failed.
TEST_P(KeptOutRebuildTest, ANewPortOutReadsTheRefusalAfterAnotherKeyIsRebuilt) {
  History history(*this);
  configure();
  must({{"op", "routedPort"}, {"intf", newPort}, {"routed", true}});
  killAgent();
  Json next = ChipShortAclTest::rulesDenying(2, hostsNext);
  next.insert(next.begin(), twoRanges(2000));
  acl("ipv6", aclName, next);
  restart();
  acl("ipv6", holderAcl, Json::array({twoRanges(2001), {{"action", "permit"}}}));
  bind(holderPort, "ipv6", "in", holderAcl);
  bind(jerichoPort, "ipv6", "in", aclName);
  for (const U32 k : {1, 2, 3}) {
    probes.push_back({.in = inPort, .packet = ChipShortAclTest::packetTo(k), .out = newPort});
    afterTheEdit.push_back("permit");
  }

  if (GetParam().newPort == NewPortOut::beforeTheRebuild) bindTheNewPortOut();
  const U32 withoutTheChecker = jerichoEntriesIn();
  expectStraight(
      probes, [&] { unbind(holderPort, "ipv6", "in"); }, afterTheEdit);
  // The shape: the key in took the checker, in fewer entries than the prefixes took.
  ASSERT_LT(jerichoEntriesIn() + 50, withoutTheChecker);
  if (GetParam().newPort == NewPortOut::afterTheRebuild) bindTheNewPortOut();
  EXPECT_EQ(stateOf(newPort, "out"), "");
  expectInAsAfreshAndOutRefused(history);
  EXPECT_EQ(stateOf(newPort, "out"), "");
}

const RebuildCase rebuildCases[] = {
    {"newPortBeforeTheRebuild", NewPortOut::beforeTheRebuild},
    {"newPortAfterTheRebuild", NewPortOut::afterTheRebuild},
};

INSTANTIATE_TEST_SUITE_P(, KeptOutRebuildTest, testing::ValuesIn(rebuildCases), byCaseName);

}  // namespace
