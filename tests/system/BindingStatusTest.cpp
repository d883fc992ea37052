// What `status` says of an ACL binding whose port sleeps in a port-channel, or whose chips are
// away, held against what the chips do with packets and against a fresh start.

#include "system/FreshSwitch.h"
#include "system/SwitchTest.h"

namespace {

constexpr auto fromTen1 = R"({"src":"10.1.0.1","dst":"10.2.0.1"})";
constexpr auto fromTen3 = R"({"src":"10.3.0.1","dst":"10.2.0.1"})";

class BindingStatusTest : public SwitchTest {
 protected:
  /// Each row of `bindings` at the place, as acl and state, with `via` where there is one.
  std::vector<std::string> rowsAt(const std::string& intf, const std::string& type = "ipv4",
                                  const std::string& dir = "in") {
    std::vector<std::string> rows;
    const Json answer = status();
    for (const Json& row : answer["bindings"]) {
      if (row["intf"] != intf || row["type"] != type || row["dir"] != dir) continue;
      std::string text = row["acl"].get<std::string>() + " " + row["state"].get<std::string>();
      if (row.contains("via")) text += " via " + row["via"].get<std::string>();
      rows.push_back(text);
    }
    return rows;
  }

  void portChannel(const std::string& name, const std::vector<std::string>& members) {
    must({{"op", "portChannel"}, {"intf", name}, {"members", members}});
  }

  void denyFrom(const std::string& name, const std::string& prefix) {
    acl("ipv4", name, Json::array({{{"action", "deny"}, {"src", prefix}}, {{"action", "permit"}}}));
  }
};

using Rows = std::vector<std::string>;

// The port-channel's ACLs judge the member's packets, and the port's own wait beside them.
TEST_F(BindingStatusTest, AMembersOwnBindingsWaitForItToLeaveThePortChannel) {
  History history(*this);
  boot({"arad", "jericho"});
  denyFrom("own", "10.1.0.0/16");
  denyFrom("pc", "10.3.0.0/16");
  bind("Ethernet1", "ipv4", "in", "own");
  bind("Ethernet1", "ipv4", "out", "own");
  portChannel("Port-Channel1", {"Ethernet1", "Ethernet9"});
  bind("Port-Channel1", "ipv4", "in", "pc");

  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "after a restart" : "at once");
    if (restarted) restart();
    EXPECT_EQ(rowsAt("Ethernet1"),
              (Rows{"pc installed via Port-Channel1", "own waitingForPortChannelExit"}));
    EXPECT_EQ(rowsAt("Ethernet1", "ipv4", "out"), Rows{"own waitingForPortChannelExit"});
    EXPECT_EQ(rowsAt("Port-Channel1"), Rows{"pc installed"});
    EXPECT_TRUE(permits("Ethernet1", fromTen1));
    EXPECT_FALSE(permits("Ethernet1", fromTen3));
    EXPECT_TRUE(permitsOut("Ethernet1", fromTen1));
  }
  expectSameAsAfresh(*this, history, {{.in = "Ethernet1", .packet = Json::parse(fromTen1)}},
                     "sleeping-member");

  portChannel("Port-Channel1", {"Ethernet9"});
  EXPECT_EQ(rowsAt("Ethernet1"), Rows{"own installed"});
  EXPECT_EQ(rowsAt("Ethernet1", "ipv4", "out"), Rows{"own installed"});
  EXPECT_FALSE(permits("Ethernet1", fromTen1));
  EXPECT_TRUE(permits("Ethernet1", fromTen3));
  EXPECT_FALSE(permitsOut("Ethernet1", fromTen1));

  // Unbound while it sleeps, it leaves no row.
  portChannel("Port-Channel1", {"Ethernet1", "Ethernet9"});
  unbind("Ethernet1", "ipv4", "out");
  EXPECT_EQ(rowsAt("Ethernet1", "ipv4", "out"), Rows{});
}

// Chip 1 (Ethernet9-16) goes away. A reading must say what the chips do: a port on the chip that is
// away, and a VLAN or sub-interface whose every chip is, waits for it, and so does a port-channel
// with such a member. A port whose reading is installed filters, and one that waits does not.
TEST_F(BindingStatusTest, BindingsWhoseChipsAreAwayWaitForThem) {
  struct Case {
    std::string intf;
    /// The port-channel whose ACL a member has, or empty for an interface bound itself.
    std::string via;
    /// A port of the interface to look up at: while the chip is away, and after it returns.
    std::string inPort, inPortBack;
    std::string away;
  };
  const std::vector<Case> cases = {
      {"Port-Channel1", "", "", "", "waitingForChip"},
      {"Ethernet1", "Port-Channel1", "Ethernet1", "Ethernet1", "installed"},
      {"Ethernet9", "Port-Channel1", "Ethernet9", "Ethernet9", "waitingForChip"},
      {"Port-Channel2", "", "", "", "waitingForChip"},
      {"Ethernet10", "Port-Channel2", "Ethernet10", "Ethernet10", "waitingForChip"},
      {"Port-Channel3", "", "", "", "inactive"},
      {"Vlan10", "", "Ethernet11", "Ethernet11", "waitingForChip"},
      {"Vlan20", "", "Ethernet2", "Ethernet12", "installed"},
      {"Ethernet13", "", "Ethernet13", "Ethernet13", "waitingForChip"},
      {"Ethernet14.10", "", "Ethernet14", "Ethernet14", "waitingForChip"},
      {"Port-Channel4.10", "", "Ethernet15", "Ethernet15", "waitingForChip"},
  };
  History history(*this);
  boot({"arad", "arad"});
  denyFrom("a", "10.1.0.0/16");
  portChannel("Port-Channel1", {"Ethernet1", "Ethernet9"});
  portChannel("Port-Channel2", {"Ethernet10"});
  portChannel("Port-Channel3", {});
  portChannel("Port-Channel4", {"Ethernet15"});
  vlan(10, {"Ethernet11"});
  vlan(20, {"Ethernet2", "Ethernet12"});
  for (const char* routed : {"Ethernet13", "Ethernet14", "Port-Channel4"}) {
    must({{"op", "routedPort"}, {"intf", routed}, {"routed", true}});
  }
  for (const char* sub : {"Ethernet14.10", "Port-Channel4.10"}) {
    must({{"op", "subIntf"}, {"intf", sub}});
  }
  for (const Case& one : cases) {
    if (one.via.empty()) bind(one.intf, "ipv4", "in", "a");
  }

  const auto judge = [&](bool away) {
    for (const Case& one : cases) {
      SCOPED_TRACE(one.intf);
      const std::string expected =
          away || one.away == "inactive" ? one.away : std::string("installed");
      EXPECT_EQ(rowsAt(one.intf),
                Rows{"a " + expected + (one.via.empty() ? "" : " via " + one.via)});
      const std::string inPort = away ? one.inPort : one.inPortBack;
      if (inPort.empty()) continue;
      const Json request = {{"op", "lookup"},
                            {"in", one.via.empty() ? one.intf : one.via},
                            {"inPort", inPort},
                            {"packets", {Json::parse(fromTen1)}}};
      EXPECT_EQ(probeRequest(request).dropped, expected == "installed") << inPort;
    }
  };
  must(R"({"op":"chip","index":1,"present":false})");
  judge(true);
  // A port that its chip takes along is gone, not refused by its hardware.
  EXPECT_EQ(log().count("ACL_UNSUPPORTED_HARDWARE"), 0u);
  // What the chips do while one is away, lookups and readings, is what a switch started without it
  // does.
  std::vector<Probe> probes;
  for (const Case& one : cases) {
    if (!one.inPort.empty())
      probes.push_back({.in = one.via.empty() ? one.intf : one.via,
                        .inPort = one.inPort,
                        .packet = Json::parse(fromTen1)});
  }
  expectSameAsAfresh(*this, history, probes, "chip-away");
  restart();
  judge(true);

  // An interface whose VLAN gains a member on a present chip is installed there, and waits again
  // without it. Nothing else moves.
  const struct {
    std::string intf, inPort;
    std::function<void(bool)> widen;
  } moves[] = {
      {"Vlan10", "Ethernet3",
       [&](bool wide) {
         vlan(10, wide ? std::vector<const char*>{"Ethernet3", "Ethernet11"}
                       : std::vector<const char*>{"Ethernet11"});
       }},
      {"Port-Channel4.10", "Ethernet4",
       [&](bool wide) {
         portChannel("Port-Channel4", wide ? std::vector<std::string>{"Ethernet4", "Ethernet15"}
                                           : std::vector<std::string>{"Ethernet15"});
       }},
  };
  for (const auto& move : moves) {
    SCOPED_TRACE(move.intf);
    move.widen(true);
    EXPECT_EQ(rowsAt(move.intf), Rows{"a installed"});
    const Json request = {{"op", "lookup"},
                          {"in", move.intf},
                          {"inPort", move.inPort},
                          {"packets", {Json::parse(fromTen1)}}};
    EXPECT_TRUE(probeRequest(request).dropped);
    move.widen(false);
    judge(true);
  }

  must(R"({"op":"chip","index":1,"present":true})");
  judge(false);
  verify();
}

// A VLAN whose members are all on the chip that is away: a change of them moves no entry and
// reports nothing, and only the VLAN's chips tell the reading. Without members it waits for no
// chip, as at a fresh start; with one on the chip that is away it waits again.
TEST_F(BindingStatusTest, AVlanOnAChipThatIsAwayReadsWhatItsMembersWaitFor) {
  History history(*this);
  boot({"arad", "arad"});
  denyFrom("a", "10.1.0.0/16");
  vlan(10, {"Ethernet11"});
  bind("Vlan10", "ipv4", "in", "a");
  must(R"({"op":"chip","index":1,"present":false})");
  EXPECT_EQ(rowsAt("Vlan10"), Rows{"a waitingForChip"});
  vlan(10, {});
  EXPECT_EQ(rowsAt("Vlan10"), Rows{"a installed"});
  expectSameAsAfresh(*this, history, {}, "vlan-emptied-while-away");
  vlan(10, {"Ethernet12"});
  EXPECT_EQ(rowsAt("Vlan10"), Rows{"a waitingForChip"});
  must(R"({"op":"chip","index":1,"present":true})");
  EXPECT_EQ(rowsAt("Vlan10"), Rows{"a installed"});
  const Json request = {{"op", "lookup"},
                        {"in", "Vlan10"},
                        {"inPort", "Ethernet12"},
                        {"packets", {Json::parse(fromTen1)}}};
  EXPECT_TRUE(probeRequest(request).dropped);
}

// Two VLAN interfaces on both chips share an egress IPv6 ACL; with one chip away and the agent
// down, one of them is bound to another ACL. The warm start looks at the shared ACL while the
// restored entries of the interface that left it still wait for the peers, and then drops them:
// the other interface must not wait for an answer that will never come.
TEST_F(BindingStatusTest, AVlanSharingAnEgressIpv6AclLeftByAnotherWhileDownIsInstalled) {
  History history(*this);
  boot({"arad", "qumranAx"});
  vlan(20, {"Ethernet5", "Ethernet10"});
  vlan(21, {"Ethernet4", "Ethernet9"});
  for (const char* name : {"o2", "o4"}) {
    acl("ipv6", name,
        Json::array({{{"action", "deny"}, {"dst", std::string("2001:db8:") + (name + 1) + "::/48"}},
                     {{"action", "permit"}}}));
  }
  bind("Vlan21", "ipv6", "out", "o4");
  bind("Vlan20", "ipv6", "out", "o4");
  must(R"({"op":"chip","index":1,"present":false})");
  must(R"({"op":"restart","agent":"down"})");
  bind("Vlan21", "ipv6", "out", "o2");
  must(R"({"op":"restart"})");
  EXPECT_EQ(rowsAt("Vlan20", "ipv6", "out"), Rows{"o4 installed"});
  expectSameAsAfresh(*this, history, {}, "svi-acl-left-while-down");
}

}  // namespace
