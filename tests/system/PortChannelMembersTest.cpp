// A port-channel's ACL reaches the members that it has now, and its status sums up those members'
// alone, while members join and leave under an ACL that other port-channels and a port share, the
// port-channel is rebound, routed or deleted, and a chip goes away and comes back: each step is
// held against a fresh start. An edit that the agent refuses names the first place that uses the
// ACL, which a port-channel's first member is; a binding that it refuses names the port-channel.
// Over a random history, each port-channel's row is also held to a walk over its members' rows.

#include "system/AclModel.h"
#include "system/AclSteps.h"
#include "system/FreshSwitch.h"
#include "system/SwitchTest.h"

namespace {

constexpr auto fromTen1 = R"({"src":"10.1.0.1","dst":"10.2.0.1"})";
constexpr auto fromTen3 = R"({"src":"10.3.0.1","dst":"10.2.0.1"})";
constexpr auto anyIpv6 = R"({"src":"2001:db8::2","dst":"2001:db8::1"})";
const Json unsupported = R"([{"action":"permit","ecn":1}])"_json;

Step members(const std::string& lag, const std::vector<std::string>& ports) {
  Json request = {{"op", "portChannel"}, {"intf", lag}, {"members", ports}};
  return {request.dump(), request};
}

/// Deletes the port-channel, and with it what is bound to it and its routing.
Step deleted(const std::string& lag) {
  Json request = {{"op", "portChannel"}, {"intf", lag}, {"members", nullptr}};
  return {request.dump(), request};
}

Step bindingOf(const std::string& intf, const std::string& name, const std::string& refusedAt = "",
               const std::string& type = "ipv4", const std::string& dir = "in") {
  return {Mox::concat("bind ", intf, " ", type, " ", dir, " ", name),
          SwitchTest::bindRequest(intf, type, dir, name), refusedAt};
}

Step chip(int index, bool present) {
  Json request = {{"op", "chip"}, {"index", index}, {"present", present}};
  return {request.dump(), request};
}

Step routed(const std::string& intf, bool routed) {
  Json request = {{"op", "routedPort"}, {"intf", intf}, {"routed", routed}};
  return {request.dump(), request};
}

const Step restarted{"restart", nullptr};

Step subInterface(const std::string& intf) {
  Json request = {{"op", "subIntf"}, {"intf", intf}};
  return {request.dump(), request};
}

struct Case {
  const char* name;
  /// How the port-channels and bindings come to be.
  std::vector<Step> setUp;
  /// Each judged against a fresh start.
  std::vector<Step> steps;
};

/// Port-channels 1 and 2 and Ethernet3 share ACL a.
std::vector<Step> sharingA(const std::vector<std::string>& firstMembers) {
  return {members("Port-Channel1", firstMembers), members("Port-Channel2", {"Ethernet2"}),
          bindingOf("Port-Channel1", "a"), bindingOf("Port-Channel2", "a"),
          bindingOf("Ethernet3", "a")};
}

class PortChannelMembersTest : public SwitchTest, public testing::WithParamInterface<Case> {
 protected:
  void apply(const Step& step) { make(*this, step); }
};

TEST_P(PortChannelMembersTest, EachStepEndsAsAFreshStart) {
  History history(*this);
  boot({"jericho", "jericho"});
  acl("ipv4", "a", denying("10.1.0.0/16"));
  acl("ipv4", "b", denying("10.3.0.0/16"));
  acl("ipv4", "bad", unsupported);
  acl("ipv6", "six", R"([{"action":"deny","dst":"2001:db8::/64"},{"action":"permit"}])"_json);
  for (const Step& step : GetParam().setUp) apply(step);

  std::vector<Probe> probes;
  for (const char* intf : {"Ethernet1", "Ethernet2", "Ethernet3", "Ethernet9", "Ethernet10"}) {
    for (const char* packet : {fromTen1, fromTen3}) {
      probes.push_back({.in = intf, .packet = Json::parse(packet)});
    }
    probes.push_back({.in = "Ethernet4", .out = intf, .packet = Json::parse(anyIpv6)});
  }
  for (size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& step = GetParam().steps[i];
    apply(step);
    SCOPED_TRACE(step.what);
    expectSameAsAfresh(*this, history, probes, Mox::concat("lag-", GetParam().name, "-", i));
    verify();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PortChannelMembersTest,
    testing::Values(
        Case{"membersJoin",
             sharingA({"Ethernet1"}),
             {members("Port-Channel1", {"Ethernet1", "Ethernet9"}), bindingOf("Port-Channel1", "b"),
              members("Port-Channel1", {"Ethernet1", "Ethernet9", "Ethernet10"}),
              editOf("b", unsupported, "Ethernet1"),
              bindingOf("Port-Channel1", "bad", "Port-Channel1"), bindingOf("Port-Channel1", "a"),
              editOf("a", denying("10.3.0.0/16"))}},
        Case{"membersLeave",
             sharingA({"Ethernet1", "Ethernet9", "Ethernet10"}),
             {members("Port-Channel1", {"Ethernet9", "Ethernet10"}),
              bindingOf("Port-Channel1", "b"), members("Port-Channel1", {"Ethernet10"}),
              bindingOf("Ethernet9", "a"), editOf("b", unsupported, "Ethernet10"),
              bindingOf("Port-Channel1", "bad", "Port-Channel1"),
              editOf("a", denying("10.3.0.0/16"))}},
        Case{"moveBetweenPortChannels",
             sharingA({"Ethernet1", "Ethernet9"}),
             {bindingOf("Port-Channel2", "b"), members("Port-Channel1", {"Ethernet9"}),
              members("Port-Channel2", {"Ethernet1", "Ethernet2"}),
              bindingOf("Port-Channel2", "bad", "Port-Channel2"),
              editOf("a", unsupported, "Ethernet3"), editOf("b", denying("10.1.0.0/16"))}},
        Case{"chipAway",
             sharingA({"Ethernet1"}),
             {chip(1, false), members("Port-Channel1", {"Ethernet1", "Ethernet9"}),
              bindingOf("Port-Channel1", "b"), members("Port-Channel1", {"Ethernet1"}),
              bindingOf("Ethernet9", "a"), editOf("b", denying("10.1.0.0/16")),
              members("Port-Channel2", {"Ethernet2", "Ethernet9"}),
              members("Port-Channel2", {"Ethernet2"}),
              members("Port-Channel1", {"Ethernet1", "Ethernet9"}),
              editOf("a", denying("10.3.0.0/16")), chip(1, true),
              members("Port-Channel2", {"Ethernet2", "Ethernet10"})}},
        Case{"unbound",
             sharingA({"Ethernet1", "Ethernet9"}),
             {chip(1, false), bindingOf("Port-Channel1", ""),
              members("Port-Channel1", {"Ethernet1"}), bindingOf("Ethernet9", "a"),
              bindingOf("Port-Channel1", "b"), bindingOf("Port-Channel1", ""),
              members("Port-Channel1", {"Ethernet1", "Ethernet10"}),
              bindingOf("Port-Channel1", "a"), chip(1, true)}},
        Case{"routed",
             {members("Port-Channel1", {"Ethernet1"}),
              bindingOf("Port-Channel1", "six", "", "ipv6", "out")},
             {members("Port-Channel1", {"Ethernet1", "Ethernet9"}), routed("Port-Channel1", true),
              members("Port-Channel1", {"Ethernet1", "Ethernet9", "Ethernet10"}),
              routed("Port-Channel1", false), members("Port-Channel1", {"Ethernet9", "Ethernet10"}),
              routed("Port-Channel1", true), deleted("Port-Channel1"),
              members("Port-Channel1", {"Ethernet1", "Ethernet9"})}},
        // Ethernet9's own binding wakes as its port-channel goes.
        Case{"deleted",
             {members("Port-Channel1", {"Ethernet1", "Ethernet9"}),
              members("Port-Channel2", {"Ethernet2"}), bindingOf("Port-Channel1", "a"),
              bindingOf("Port-Channel2", "a"), bindingOf("Ethernet3", "a"),
              bindingOf("Ethernet9", "b")},
             {deleted("Port-Channel1"), editOf("a", denying("10.3.0.0/16")),
              members("Port-Channel1", {"Ethernet1", "Ethernet10"}),
              bindingOf("Port-Channel1", "a"), chip(1, false), deleted("Port-Channel1"),
              chip(1, true), deleted("Port-Channel2"), editOf("a", unsupported, "Ethernet3"),
              members("Port-Channel2", {"Ethernet2", "Ethernet10"}),
              bindingOf("Port-Channel2", "b"), restarted, deleted("Port-Channel2")}},
        Case{"restarted",
             sharingA({"Ethernet1", "Ethernet9"}),
             {restarted, members("Port-Channel1", {"Ethernet9"}),
              members("Port-Channel2", {"Ethernet1", "Ethernet2"}), bindingOf("Port-Channel2", "b"),
              editOf("b", unsupported, "Ethernet1"), chip(1, false), restarted,
              members("Port-Channel1", {"Ethernet9", "Ethernet10"}),
              bindingOf("Port-Channel1", "bad", "Port-Channel1"), chip(1, true)}},
        // The sub-interface's ACLs lie where its internal VLAN's members are, and so on the chips
        // of the port-channel's members, those of a chip that is away included.
        Case{"subInterfaceMemberAway",
             {members("Port-Channel1", {"Ethernet9"}), subInterface("Port-Channel1.9"),
              bindingOf("Port-Channel1.9", "six", "", "ipv6", "out"),
              bindingOf("Port-Channel1.9", "a")},
             {chip(0, false), members("Port-Channel1", {"Ethernet1", "Ethernet9"}), restarted,
              members("Port-Channel1", {"Ethernet9"}), chip(0, true), chip(1, false), chip(1, true),
              chip(0, false), members("Port-Channel1", {"Ethernet1", "Ethernet9"}), chip(1, false),
              chip(0, true), members("Port-Channel1", {"Ethernet9"}), chip(1, true)}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

/// What a port-channel's row is to read by a walk over the rows of its members in their order: the
/// state, code and error of the first member in the worst state. Null where no member counts, and
/// the port-channel's own binding decides (as it does where it is refused itself, which the test
/// below never asks for).
Json byAWalkOverTheMembers(const Json& bindings, const Json& lag) {
  constexpr const char* order[] = {"failed", "waitingForRouting", "waitingForChip", "pending",
                                   "installed"};
  const auto rank = [&](const Json& row) {
    return std::ranges::find(order, row["state"].get<std::string>()) - std::begin(order);
  };
  Json worst;
  for (const Json& row : bindings) {
    if (row.value("via", "") != lag["intf"] || row["type"] != lag["type"] ||
        row["dir"] != lag["dir"] || row["state"] == "inactive") {
      continue;
    }
    if (worst.is_null() || rank(row) < rank(worst)) worst = row;
  }
  if (worst.is_null()) return worst;
  Json reading = lag;
  for (const char* field : {"state", "code", "error"}) {
    reading.erase(field);
    if (worst.contains(field)) reading[field] = worst[field];
  }
  return reading;
}

/// Members join, leave and move between two port-channels, which are bound and rebound, ports bind
/// ACLs of their own, ACL b is edited, a chip goes and comes back, and the agent restarts warm now
/// and then: after every change each port-channel's row reads as the walk over its members' rows
/// finds, and now and then, and at the end, the switch is held against a fresh start.
TEST_F(SwitchTest, APortChannelsStatusIsAWalkOverItsMembersAfterRandomChanges) {
  constexpr U32 portsPerChip = 8;
  History history(*this);
  boot({"jericho", "jericho", "jericho"}, portsPerChip);
  const auto port = [&](U32 chip, U32 index) {
    return "Ethernet" + std::to_string(chip * portsPerChip + index);
  };
  acl("ipv4", "a", denying("10.1.0.0/16"));
  acl("ipv4", "b", denying("10.3.0.0/16"));
  std::vector<std::string> pool;
  for (U32 chip = 0; chip < 3; ++chip) {
    for (U32 index = 1; index <= 3; ++index) pool.push_back(port(chip, index));
  }
  std::vector<Probe> probes;
  for (const std::string& in : pool) {
    probes.push_back({.in = in, .packet = Json::parse(fromTen1)});
    probes.push_back({.in = in, .packet = Json::parse(fromTen3)});
  }

  AclModel::Random random(7);
  const std::vector<std::string> lags = {"Port-Channel1", "Port-Channel2"};
  std::map<std::string, std::set<std::string>> membersOf;
  const std::vector<std::string> acls = {"a", "b", ""};
  bool chipTwoAway = false;
  const auto change = [&]() -> Json {
    switch (random.below(10)) {
      case 0:
      case 1:
      case 2:
      case 3: {
        // A port of the other port-channel stays there.
        const std::string& lag = random.pick(lags);
        std::set<std::string> members;
        for (const std::string& candidate : pool) {
          const bool elsewhere = std::ranges::any_of(lags, [&](const std::string& other) {
            return other != lag && membersOf[other].contains(candidate);
          });
          if (!elsewhere && random.oneIn(3)) members.insert(candidate);
        }
        if (members.empty()) return {};
        return {{"op", "portChannel"}, {"intf", lag}, {"members", members}};
      }
      case 4:
      case 5:
        return bindRequest(random.pick(lags), "ipv4", "in", random.pick(acls));
      case 6:
        return bindRequest(random.pick(pool), "ipv4", "in", random.pick(acls));
      case 7:
        chipTwoAway = !chipTwoAway;
        return {{"op", "chip"}, {"index", 2}, {"present", !chipTwoAway}};
      default:
        return aclRequest("ipv4", "b", denying(Mox::concat("10.", 3 + random.below(3), ".0.0/16")));
    }
  };

  // The states that the walk was held to, to show that the history reaches them.
  std::set<std::string> walked;
  constexpr int steps = 300;
  for (int step = 1; step <= steps; ++step) {
    const Json request = random.oneIn(20) ? Json("restart") : change();
    if (request.is_null()) continue;
    const Json answer = request == "restart" ? (restart(), Json::object()) : ask(request);
    SCOPED_TRACE(Mox::concat("step ", step, ": ", request.dump(), " answered ", answer.dump()));
    if (answer.value("ok", false) && request.value("op", "") == "portChannel") {
      membersOf[request["intf"]] = request["members"].get<std::set<std::string>>();
    }
    const Json bindings = status()["bindings"];
    for (const Json& row : bindings) {
      if (!row["intf"].get<std::string>().starts_with("Port-Channel")) continue;
      const Json reading = byAWalkOverTheMembers(bindings, row);
      if (reading.is_null()) continue;
      ASSERT_EQ(row, reading);
      walked.insert(row["state"]);
    }
    if (step % 25 == 0) {
      expectSameAsAfresh(*this, history, probes, Mox::concat("lag-walk-", step));
      if (HasFailure()) return;
    }
  }
  EXPECT_THAT(walked, testing::IsSupersetOf({"installed", "waitingForChip"}));
}

}  // namespace
