// An egress IPv6 ACL of routed ports that one chip has no room for is refused there alone: its
// ports there read failed and filter nothing, as at a fresh start, and those of the other chips
// filter and read installed. A warm start builds such ACLs anew over what the chips hold of them,
// and has to end the same way, moving no probe but from the old version to the new.

#include "system/FreshSwitch.h"
#include "vorn/Tcam.h"

namespace {

/// The routed ports, one on each chip, or the members of a routed port-channel.
constexpr auto aradPort = "Ethernet5", jerichoPort = "Ethernet13";
constexpr auto inPort = "Ethernet2";
constexpr auto portChannel = "Port-Channel1";
constexpr auto aclName = "six";
/// The routed port of the Arad whose own ACL a start serves before the others, and that ACL.
constexpr auto firstPort = "Ethernet3";
constexpr auto firstAcl = "first";

/// An IPv6 entry takes a line in each of two banks: the Arad has half its banks' lines for them.
/// The first ACL leaves fewer of those free than the other has rules.
constexpr U32 aradLines = Hardware::Vorn::AradTcam::Constants::numLargeTcamBanks / 2 * 1024;
constexpr U32 linesLeft = 8;

enum class Place { portChannel, routedPorts };
enum class WhileDown { nothing, edited };

struct ShortCase {
  const char* name;
  Place place;
  WhileDown whileDown;
};

void PrintTo(const ShortCase& row, std::ostream* out) { *out << row.name; }

const ShortCase shortCases[] = {
    {"portChannelRestarted", Place::portChannel, WhileDown::nothing},
    {"portChannelEditedWhileDown", Place::portChannel, WhileDown::edited},
    {"routedPortsRestarted", Place::routedPorts, WhileDown::nothing},
    {"routedPortsEditedWhileDown", Place::routedPorts, WhileDown::edited},
};

class ChipShortEgressIpv6Test : public SwitchTest, public testing::WithParamInterface<ShortCase> {
 protected:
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

  /// The ports or the port-channel, routed, and the ACLs bound while the agent is down, so that
  /// it meets them at its start as a fresh switch does.
  void configure() {
    boot({"arad", "jericho"}, 8);
    for (const char* port : {inPort, firstPort}) {
      must({{"op", "routedPort"}, {"intf", port}, {"routed", true}});
    }
    if (GetParam().place == Place::portChannel) {
      must({{"op", "portChannel"}, {"intf", portChannel}, {"members", {aradPort, jerichoPort}}});
      must({{"op", "routedPort"}, {"intf", portChannel}, {"routed", true}});
    } else {
      for (const char* port : {aradPort, jerichoPort}) {
        must({{"op", "routedPort"}, {"intf", port}, {"routed", true}});
      }
    }
    killAgent();
    acl("ipv6", firstAcl, rulesDenying(4, aradLines - linesLeft));
    bind(firstPort, "ipv6", "out", firstAcl);
    acl("ipv6", aclName, rulesDenying(1));
    for (const char* intf : places()) bind(intf, "ipv6", "out", aclName);
    restart();
  }

  std::vector<const char*> places() const {
    if (GetParam().place == Place::portChannel) return {portChannel};
    return {aradPort, jerichoPort};
  }

  /// What each version denies, and what both permit, out by each chip's port; and what the first
  /// ACL denies.
  std::vector<WatchedPacket> probes() const {
    std::vector<WatchedPacket> all = {{.in = inPort, .packet = packetTo(4), .out = firstPort}};
    const bool lag = GetParam().place == Place::portChannel;
    for (const char* port : {aradPort, jerichoPort}) {
      for (const U32 k : {1, 2, 3}) {
        all.push_back({.in = inPort,
                       .packet = packetTo(k),
                       .out = lag ? portChannel : port,
                       .more = lag ? Json{{"outPort", port}} : Json::object()});
      }
    }
    return all;
  }

  Json bindingOf(const std::string& port) {
    const Json state = status();
    for (const Json& row : state["bindings"]) {
      if (row["intf"] == port && row["type"] == "ipv6" && row["dir"] == "out") return row;
    }
    return nullptr;
  }
};

TEST_P(ChipShortEgressIpv6Test, AWarmStartEndsAsAFreshStart) {
  History history(*this);
  configure();
  const std::vector<WatchedPacket> all = probes();
  // The shape: refused on the Arad alone, its port there open, the Jericho's filtering.
  ASSERT_EQ(bindingOf(aradPort).value("state", ""), "failed");
  ASSERT_EQ(bindingOf(jerichoPort).value("state", ""), "installed");
  const std::vector<Json> before = results(all);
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
  EXPECT_EQ(bindingOf(jerichoPort).value("state", ""), "installed") << bindingOf(jerichoPort);
  expectAsAfreshThroughAPlainRestart(*this, history, all, GetParam().name, true);
}

INSTANTIATE_TEST_SUITE_P(, ChipShortEgressIpv6Test, testing::ValuesIn(shortCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
