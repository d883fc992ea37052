// Edits of PBR and tap-aggregation policies, watched from inside (`watch`, docs/host.md): every
// probe is judged from chip memory after every write that reaches it, and must go from its old
// result to its new one with nothing between and no way back (docs/architecture.md, "Editing a
// policy").

#include <algorithm>
#include <set>
#include <span>

#include "acl/AradAclSm.h"
#include "agent/VornAclAgent.h"
#include "agent/VornAclAgentSm.h"
#include "common/AradAclCommonData.h"
#include "common/WarmStartHolds.h"
#include "system/FreshSwitch.h"
#include "system/SwitchTest.h"
#include "tapagg/TapAggHelper.h"

namespace {

/// What a watched probe has seen that goes straight: its old result, and its new one where that
/// differs.
Json straightFrom(const Json& before, const Json& after) {
  return before == after ? Json::array({before}) : Json::array({before, after});
}

/// Every probe but those that `left` names went from its old result to its new one once.
template <typename Left>
void expectStraightBut(const std::vector<SwitchTest::WatchedPacket>& probes,
                       const std::vector<Json>& before, const std::vector<Json>& after,
                       const Json& seen, Left left) {
  for (size_t i = 0; i < probes.size(); ++i) {
    if (left(probes[i])) continue;
    EXPECT_EQ(seen[i], straightFrom(before[i], after[i]))
        << "probe " << i << ": " << probes[i].in << " " << probes[i].packet;
  }
}

struct PolicyEdit {
  const char* name;
  /// The requests of the edit.
  std::vector<Json> requests;
};

/// The edits but the one named `left`, which the table leaves out, saying why.
template <size_t n>
std::vector<PolicyEdit> editsBut(const PolicyEdit (&edits)[n], std::string_view left) {
  std::vector<PolicyEdit> kept;
  for (const PolicyEdit& edit : edits) {
    if (edit.name != left) kept.push_back(edit);
  }
  return kept;
}

void PrintTo(const PolicyEdit& edit, std::ostream* out) { *out << edit.name; }

/// The binding requests of `rebind` with `policy` in place of the one they bind to.
std::vector<Json> boundBackTo(const PolicyEdit& rebind, const char* policy) {
  std::vector<Json> back = rebind.requests;
  for (Json& request : back) request["policy"] = policy;
  return back;
}

/// The edit undone at each step of its writing, by the requests of `undo` (the set-up again, or
/// the bindings back), while the ring's records are still queued: each probe goes from its old
/// result to the edit's and back, or stays. The version in between leaves the shadow only once the
/// ring has copied it, or the chip would meet its keys without their actions, and an action
/// rewritten in place would lose both.
template <typename Configure>
void expectUndoneWhileWritten(SwitchTest& test, Configure configure, const PolicyEdit& edit,
                              std::span<const Json> undoing) {
  const std::vector<SwitchTest::WatchedPacket> probes = configure();
  test.expectUndoneAtEachStep(
      probes, [&] { configure(); },
      [&] {
        for (const Json& request : edit.requests) test.submit(request);
      },
      [&] {
        for (const Json& request : undoing) test.submit(request);
      });
}

// PBR. The policy "edge" drops 10.66.0.0/16 and sends web traffic to 192.0.2.1; "other" sends SSH
// and 10.66.0.0/16 to 192.0.2.2; "guard", bound nowhere at first, drops 10.66.0.0/16 too and sends
// SSH to 192.0.2.2.

Json pbrPolicy(const char* name, const char* classes) {
  return {{"op", "pbrPolicy"}, {"name", name}, {"classes", Json::parse(classes)}};
}

const Json pbrSetup[] = {
    Json::parse(R"({"op":"nexthop","address":"192.0.2.1","fec":101})"),
    Json::parse(R"({"op":"nexthop","address":"192.0.2.2","fec":102})"),
    Json::parse(R"({"op":"acl","type":"ipv4","name":"lab",
                    "rules":[{"action":"permit","dst":"10.66.0.0/16"}]})"),
    Json::parse(R"({"op":"acl","type":"ipv4","name":"web",
                    "rules":[{"action":"permit","proto":6,"dstPort":80}]})"),
    Json::parse(R"({"op":"pbrClass","name":"lab","match":[{"type":"ipv4","acl":"lab"}]})"),
    Json::parse(R"({"op":"pbrClass","name":"web","match":[{"type":"ipv4","acl":"web"},
                    {"type":"ipv6","rules":[{"action":"permit","proto":6,"dstPort":80}]}]})"),
    Json::parse(R"({"op":"pbrClass","name":"ssh",
                    "match":[{"type":"ipv4","rules":[{"action":"permit","proto":6,"dstPort":22}]}]})"),
    pbrPolicy("edge", R"([{"class":"lab","drop":true},{"class":"web","nexthop":"192.0.2.1"}])"),
    pbrPolicy("other", R"([{"class":"ssh","nexthop":"192.0.2.2"},
                           {"class":"lab","nexthop":"192.0.2.2"}])"),
    pbrPolicy("guard", R"([{"class":"lab","drop":true},{"class":"ssh","nexthop":"192.0.2.2"}])"),
};

/// Where "edge" is bound: a lookup's `in` and `inPort`, on both chips.
const std::pair<const char*, const char*> pbrPlaces[] = {
    {"Ethernet1", ""},        {"Ethernet9", ""},   {"Vlan10", "Ethernet2"},
    {"Vlan10", "Ethernet10"}, {"Ethernet3.1", ""}, {"Ethernet11.1", ""},
};

std::vector<Json> pbrPackets() {
  std::vector<Json> packets;
  for (const char* dst : {"10.66.1.1", "10.66.200.1", "10.77.0.1", "10.5.0.1"}) {
    for (const auto& [proto, port] :
         std::vector<std::pair<int, int>>{{6, 80}, {6, 81}, {6, 22}, {17, 53}}) {
      packets.push_back({{"src", "198.51.100.7"},
                         {"dst", dst},
                         {"proto", proto},
                         {"dstPort", port},
                         {"routed", true}});
    }
  }
  packets.push_back(Json::parse(
      R"({"src":"2001:db8:9::1","dst":"2001:db8::1","proto":6,"dstPort":80,"routed":true})"));
  return packets;
}

const PolicyEdit pbrEdits[] = {
    {"dropClassAclEdited", {Json::parse(R"({"op":"acl","type":"ipv4","name":"lab","rules":[
        {"action":"permit","dst":"10.66.0.0/17"},{"action":"permit","dst":"10.77.0.0/16"}]})")}},
    {"nexthopClassMatchEdited",
     {Json::parse(R"({"op":"pbrClass","name":"web","match":[{"type":"ipv4",
        "rules":[{"action":"permit","proto":6,"dstPort":[80,81]}]}]})")}},
    {"classAddedInFront",
     {pbrPolicy("edge", R"([{"class":"ssh","nexthop":"192.0.2.2"},{"class":"lab","drop":true},
                            {"class":"web","nexthop":"192.0.2.1"}])")}},
    {"dropClassRemoved", {pbrPolicy("edge", R"([{"class":"web","nexthop":"192.0.2.1"}])")}},
    {"classesReordered",
     {pbrPolicy("edge", R"([{"class":"web","nexthop":"192.0.2.1"},{"class":"lab","drop":true}])")}},
    {"nexthopChanged",
     {pbrPolicy("edge", R"([{"class":"lab","drop":true},{"class":"web","nexthop":"192.0.2.2"}])")}},
    {"dropMadeNexthop",
     {pbrPolicy(
         "edge",
         R"([{"class":"lab","nexthop":"192.0.2.2"},{"class":"web","nexthop":"192.0.2.1"}])")}},
    {"nexthopMadeDrop",
     {pbrPolicy("edge", R"([{"class":"lab","drop":true},{"class":"web","drop":true}])")}},
    {"nexthopResolvedAgain", {Json::parse(R"({"op":"nexthop","address":"192.0.2.1","fec":105})")}},
};

/// The drop class's ACL: 10.66.0.0/16 and then host routes of 172.16.0.0/16, in all more than half
/// of what the database holds on each chip, so that an edit of it finds no room beside it.
Json bigLab(const char* network) {
  Json rules = Json::array({{{"action", "permit"}, {"dst", network}}});
  for (int n = 0; n < 1300; ++n) {
    rules.push_back(
        {{"action", "permit"}, {"dst", Mox::concat("172.16.", n / 250, ".", n % 250 + 1, "/32")}});
  }
  return rules;
}

class PbrEditWatchTest : public SwitchTest, public testing::WithParamInterface<PolicyEdit> {
 protected:
  /// "edge" on a routed port, a sub-interface and an SVI with a member on each chip; "other" on
  /// the routed port Ethernet4. With `portChannel`, "edge" also on Port-Channel1, whose members
  /// Ethernet5 and Ethernet6 lie on the first chip and Ethernet13 on the second. With `fullLab`,
  /// the drop class's ACL takes more than half of each chip's database (`bigLab`), and "other",
  /// which would not fit beside it, is bound nowhere.
  std::vector<WatchedPacket> configure(bool portChannel = false, bool fullLab = false,
                                       bool aradIdsTaken = false) {
    boot({"jericho", "arad"}, 8);
    if (aradIdsTaken) takeEveryAradId();
    vlan(10, {"Ethernet2", "Ethernet10"});
    std::vector<std::pair<const char*, const char*>> places(std::begin(pbrPlaces),
                                                            std::end(pbrPlaces));
    std::vector<const char*> routed{"Ethernet1", "Ethernet9", "Ethernet3", "Ethernet11",
                                    "Ethernet4"};
    if (portChannel) {
      must(R"({"op":"portChannel","intf":"Port-Channel1",
               "members":["Ethernet5","Ethernet6","Ethernet13"]})");
      routed.push_back("Port-Channel1");
      for (const char* member : {"Ethernet5", "Ethernet6", "Ethernet13"})
        places.emplace_back("Port-Channel1", member);
    }
    for (const char* intf : routed) {
      must({{"op", "routedPort"}, {"intf", intf}, {"routed", true}});
    }
    for (const char* intf : {"Ethernet3.1", "Ethernet11.1"})
      must({{"op", "subIntf"}, {"intf", intf}});
    for (const Json& request : pbrSetup) must(request);
    if (fullLab) acl("ipv4", "lab", bigLab("10.66.0.0/16"));
    std::vector<WatchedPacket> probes;
    // Where the Arad has no id left, "edge" is refused there and stays bound, as a fresh start of
    // the configuration leaves it.
    const auto bindEdge = [&](const char* intf) {
      const Json request = {{"op", "pbrBind"}, {"intf", intf}, {"policy", "edge"}};
      if (!aradIdsTaken) {
        must(request);
        return;
      }
      submit(request);
      settle();
    };
    for (const auto& [in, inPort] : pbrPlaces) {
      if (std::string_view(inPort).empty()) bindEdge(in);
    }
    bindEdge("Vlan10");
    if (portChannel) must(R"({"op":"pbrBind","intf":"Port-Channel1","policy":"edge"})");
    if (!fullLab) must(R"({"op":"pbrBind","intf":"Ethernet4","policy":"other"})");
    for (const auto& [in, inPort] : places) {
      for (const Json& packet : pbrPackets()) {
        Json more = Json::object();
        if (!std::string_view(inPort).empty()) more["inPort"] = inPort;
        probes.push_back({in, packet, "", more});
      }
    }
    return probes;
  }

  /// `configure` with the port-channel and the full drop class's ACL, "edge" left only on the
  /// interfaces that the row's requests bind to another policy.
  std::vector<WatchedPacket> configureEdgeOnTheReboundAlone() {
    const std::vector<WatchedPacket> probes = configure(/*portChannel=*/true, /*fullLab=*/true);
    std::set<std::string> rebound;
    for (const Json& request : GetParam().requests) rebound.insert(request["intf"]);
    for (const char* intf :
         {"Ethernet1", "Ethernet9", "Vlan10", "Ethernet3.1", "Ethernet11.1", "Port-Channel1"}) {
      if (!rebound.contains(intf)) must({{"op", "pbrBind"}, {"intf", intf}, {"policy", nullptr}});
    }
    return probes;
  }

  /// "edge" on the routed ports Ethernet1 and Ethernet9 alone, its drop class's ACL taking more
  /// than half of each chip's database (`bigLab`), and probes of every PBR packet in by each.
  std::vector<WatchedPacket> configureFullLabOnTwoPorts() {
    boot({"jericho", "arad"}, 8);
    for (const char* port : twoPorts)
      must({{"op", "routedPort"}, {"intf", port}, {"routed", true}});
    for (const Json& request : pbrSetup) must(request);
    acl("ipv4", "lab", bigLab("10.66.0.0/16"));
    for (const char* port : twoPorts) must({{"op", "pbrBind"}, {"intf", port}, {"policy", "edge"}});
    std::vector<WatchedPacket> probes;
    for (const char* port : twoPorts) {
      for (const Json& packet : pbrPackets()) probes.push_back({port, packet});
    }
    return probes;
  }

  static constexpr const char* twoPorts[] = {"Ethernet1", "Ethernet9"};

  /// Policies "a1" to "a31" on sub-interfaces of the Arad's Ethernet16 take all of its PBR policy
  /// ids. By their names a fresh start gives them their ids before the others.
  void takeEveryAradId() {
    must(R"({"op":"routedPort","intf":"Ethernet16","routed":true})");
    must(R"({"op":"nexthop","address":"192.0.2.3","fec":103})");
    must(
        R"({"op":"pbrClass","name":"any","match":[{"type":"ipv4","rules":[{"action":"permit"}]}]})");
    for (int n = 1; n <= 31; ++n) {
      const std::string name = Mox::concat("a", n), intf = Mox::concat("Ethernet16.", n);
      must({{"op", "subIntf"}, {"intf", intf}});
      must(pbrPolicy(name.c_str(), R"([{"class":"any","nexthop":"192.0.2.3"}])"));
      must({{"op", "pbrBind"}, {"intf", intf}, {"policy", name}});
    }
  }
};

TEST_P(PbrEditWatchTest, EveryProbeGoesFromItsOldResultToItsNewOne) {
  const std::vector<WatchedPacket> probes = configure();
  expectStraight(probes, [&] {
    for (const Json& request : GetParam().requests) must(request);
  });
  verify();
}

TEST_P(PbrEditWatchTest, AnEditUndoneWhileItIsWrittenGoesOnlyBetweenTheTwo) {
  expectUndoneWhileWritten(
      *this, [&] { return configure(); }, GetParam(), pbrSetup);
}

INSTANTIATE_TEST_SUITE_P(, PbrEditWatchTest, testing::ValuesIn(pbrEdits),
                         [](const auto& info) { return std::string(info.param.name); });

Json pbrBinds(std::initializer_list<const char*> intfs, const char* policy) {
  Json requests = Json::array();
  for (const char* intf : intfs)
    requests.push_back({{"op", "pbrBind"}, {"intf", intf}, {"policy", policy}});
  return requests;
}

/// Interfaces bound to another policy: "other" is bound already on the first chip, "guard" is made
/// by the binding and drops what "edge" drops.
const PolicyEdit pbrRebinds[] = {
    {"routedPortsToOther", pbrBinds({"Ethernet1", "Ethernet9"}, "other")},
    {"sviToOther", pbrBinds({"Vlan10"}, "other")},
    {"subIntfsToOther", pbrBinds({"Ethernet3.1", "Ethernet11.1"}, "other")},
    {"portChannelToOther", pbrBinds({"Port-Channel1"}, "other")},
    {"routedPortsToGuard", pbrBinds({"Ethernet1", "Ethernet9"}, "guard")},
    {"sviToGuard", pbrBinds({"Vlan10"}, "guard")},
    {"subIntfsToGuard", pbrBinds({"Ethernet3.1", "Ethernet11.1"}, "guard")},
    {"portChannelToGuard", pbrBinds({"Port-Channel1"}, "guard")},
};

/// The switch reads as a fresh start, also entry for entry in each chip's databases, and so after
/// each of two plain restarts.
void expectFresh(SwitchTest& test, const History& history,
                 const std::vector<SwitchTest::WatchedPacket>& probes, const std::string& name) {
  expectAsAfreshWithEntriesThroughPlainRestarts(test, history, probesOf(probes), name);
}

/// Expects each watched probe to end at its result after the change, and one that both sides deny
/// never to have left it; returns whether some probe was dropped between its two results, as a
/// change without room drops.
bool expectWhatBothDenyKept(const Json& answer, const std::vector<Json>& before,
                            const std::vector<Json>& after,
                            const std::vector<SwitchTest::WatchedPacket>& probes) {
  bool closed = false;
  for (size_t i = 0; i < probes.size(); ++i) {
    const Json& seen = answer["seen"][i];
    EXPECT_EQ(seen.back(), after[i]) << "probe " << i;
    if (before[i]["verdict"] == "deny" && after[i]["verdict"] == "deny") {
      EXPECT_EQ(seen, Json::array({before[i]})) << "probe " << i << ": " << probes[i].packet;
    }
    closed = closed || seen.size() > 2;
  }
  return closed;
}

/// Makes the edit while the agent is down and watches the warm start: every probe goes from its
/// old result to its new one once, and the switch then reads as a fresh start, also after plain
/// restarts.
void expectEditWhileDownGoesStraight(SwitchTest& test, History& history,
                                     const std::vector<SwitchTest::WatchedPacket>& probes,
                                     const PolicyEdit& edit, const char* prefix) {
  test.killAgent();
  for (const Json& request : edit.requests) test.must(request);
  test.expectStraight(probes, [&] { test.restart(); });
  EXPECT_EQ(test.status()["start"], "warm");
  expectAsAfreshNowAndAfterPlainRestarts(test, history, probesOf(probes),
                                         Mox::concat(prefix, edit.name));
  test.verify();
}

/// Walks a warm start by `reach` to where the row's requests are to land, and makes them there:
/// every probe goes from its old result to its new one once, and the switch then reads as a fresh
/// start, also after plain restarts.
void expectRequestsDuringWarmStartGoStraight(SwitchTest& test, History& history,
                                             const std::vector<SwitchTest::WatchedPacket>& probes,
                                             const PolicyEdit& row,
                                             const std::function<void()>& reach,
                                             const char* prefix) {
  test.expectStraight(probes, [&] {
    reach();
    if (testing::Test::HasFatalFailure()) return;
    for (const Json& request : row.requests) test.submit(request);
    test.settle();
  });
  EXPECT_EQ(test.status()["start"], "warm");
  expectAsAfreshNowAndAfterPlainRestarts(test, history, probesOf(probes),
                                         Mox::concat(prefix, row.name));
  test.verify();
}

class PbrRebindWatchTest : public PbrEditWatchTest {};

// The new policy's entries are written beside the old one's, the interface goes over to them, and
// only then are the old ones erased. The switch then reads as a fresh start, also after restarts.
TEST_P(PbrRebindWatchTest, EveryProbeGoesFromTheOldPolicysResultToTheNewOnes) {
  History history(*this);
  const std::vector<WatchedPacket> probes = configure(/*portChannel=*/true);
  expectStraight(probes, [&] {
    for (const Json& request : GetParam().requests) must(request);
  });
  const std::vector<Probe> all = probesOf(probes);
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, all,
                                         Mox::concat("pbr-rebind-", GetParam().name));
  verify();
}

// The interfaces bound back to "edge" at each step of the rebind's writing. Left (README): for
// some steps of the writing every row routes some probes by neither policy for a moment, what both
// drop too.
TEST_P(PbrRebindWatchTest, DISABLED_ARebindUndoneWhileItIsWrittenGoesOnlyBetweenTheTwo) {
  expectUndoneWhileWritten(
      *this, [&] { return configure(/*portChannel=*/true); }, GetParam(),
      boundBackTo(GetParam(), "edge"));
}

INSTANTIATE_TEST_SUITE_P(, PbrRebindWatchTest, testing::ValuesIn(pbrRebinds),
                         [](const auto& info) { return std::string(info.param.name); });

/// Interfaces bound to "guard", which needs as many entries as "edge" and finds no room beside it.
const PolicyEdit pbrRebindsWithoutRoom[] = {
    {"routedPorts", pbrBinds({"Ethernet1", "Ethernet9"}, "guard")},
    {"svi", pbrBinds({"Vlan10"}, "guard")},
    {"subIntfs", pbrBinds({"Ethernet3.1", "Ethernet11.1"}, "guard")},
    {"portChannel", pbrBinds({"Port-Channel1"}, "guard")},
};

class PbrRebindWithoutRoomWatchTest : public PbrEditWatchTest {};

// Without room for both policies the old one's entries go first: "edge" is left on the interfaces
// that are rebound alone, and the allocator gives no bank meanwhile. Both drop 10.66.0.0/16, so the
// interface drops everything until the new one has it: what both drop never passes. The switch then
// reads as a fresh start, also after restarts.
TEST_P(PbrRebindWithoutRoomWatchTest, WhatBothPoliciesDropIsDroppedThroughout) {
  History history(*this);
  const std::vector<WatchedPacket> probes = configureEdgeOnTheReboundAlone();
  const std::vector<Json> before = results(probes);
  sim().allocator().refusingIs(true);
  watch(probes);
  for (const Json& request : GetParam().requests) must(request);
  settle();
  const Json answer = watched();
  unwatch();
  sim().allocator().refusingIs(false);
  // The rebind took the way without room: some probe was dropped between its results.
  EXPECT_TRUE(expectWhatBothDenyKept(answer, before, results(probes), probes));
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, probesOf(probes),
                                         Mox::concat("pbr-rebind-without-room-", GetParam().name));
  verify();
}

INSTANTIATE_TEST_SUITE_P(, PbrRebindWithoutRoomWatchTest, testing::ValuesIn(pbrRebindsWithoutRoom),
                         [](const auto& info) { return std::string(info.param.name); });

// A rebind without room that is changed again before the new policy has the interfaces: back to
// the old policy, or to none. No block stays behind: each ends as a fresh start of what it ends
// with.
TEST_F(PbrEditWatchTest, ARebindWithoutRoomThatIsChangedAgainEndsAsAFreshStart) {
  for (const Json& next : {Json("edge"), Json(nullptr)}) {
    SCOPED_TRACE(next.dump());
    wipe();
    History history(*this);
    const std::vector<WatchedPacket> probes = configure(/*portChannel=*/true, /*fullLab=*/true);
    for (const char* intf : {"Vlan10", "Ethernet3.1", "Ethernet11.1", "Port-Channel1"})
      must({{"op", "pbrBind"}, {"intf", intf}, {"policy", nullptr}});
    sim().allocator().refusingIs(true);
    // The second binding comes while the first is still being written.
    constexpr U32 stepsBetween = 4;
    for (const char* intf : {"Ethernet1", "Ethernet9"}) {
      submit({{"op", "pbrBind"}, {"intf", intf}, {"policy", "guard"}});
      stepUpTo(stepsBetween);
      submit({{"op", "pbrBind"}, {"intf", intf}, {"policy", next}});
    }
    settle();
    sim().allocator().refusingIs(false);
    expectSameAsAfresh(*this, history, probesOf(probes),
                       Mox::concat("pbr-rebind-without-room-again-", next.dump()));
    verify();
  }
}

class PbrRebindDuringWarmStartWatchTest : public PbrEditWatchTest {
 protected:
  /// Restarts, and runs the warm start until the rebuilt "edge" holds `intf` again while the start
  /// still keeps ids that the policies had before it.
  void restartUntilEdgeIsRebuilt(const std::string& intf = "Ethernet1") {
    beginRestart();
    while (!keepsIds()) ASSERT_TRUE(step());
    while (keepsIds() && !aacd().intfPolicy(Wevin::IntfId::fromString(intf))) ASSERT_TRUE(step());
    ASSERT_TRUE(keepsIds());
  }

  bool keepsIds() {
    return agent().vornAclAgentSm() && agentSm().aradAclSm() && aacd().warmStartHolds()->keepsAny();
  }
};

// The host binds the interfaces to another policy during a warm start: each probe goes from the
// old policy's result to the new one's, as it does while the agent runs.
TEST_P(PbrRebindDuringWarmStartWatchTest, EveryProbeGoesFromTheOldPolicysResultToTheNewOnes) {
  History history(*this);
  const std::vector<WatchedPacket> probes = configure(/*portChannel=*/true);
  expectRequestsDuringWarmStartGoStraight(
      *this, history, probes, GetParam(), [&] { restartUntilEdgeIsRebuilt(); }, "pbr-rebind-warm-");
}

INSTANTIATE_TEST_SUITE_P(, PbrRebindDuringWarmStartWatchTest, testing::ValuesIn(pbrRebinds),
                         [](const auto& info) { return std::string(info.param.name); });

class PbrEditDuringWarmStartWatchTest : public PbrRebindDuringWarmStartWatchTest {};

// The host edits "edge" during a warm start, once the start has built it again and while it still
// keeps the ids that the policies had, with "other" not built again yet. The new entries go beside
// the old ones where no restored entry lies, so each probe goes from its old result to its new one
// once, "other" routes on by its restored entries, and the switch then reads as a fresh start.
TEST_P(PbrEditDuringWarmStartWatchTest, EveryProbeGoesFromItsOldResultToItsNewOne) {
  History history(*this);
  std::vector<WatchedPacket> probes = configure();
  for (const Json& packet : pbrPackets()) probes.push_back({"Ethernet4", packet});
  const auto reach = [&] {
    restartUntilEdgeIsRebuilt();
    // Its restored entries are what the chips route Ethernet4 by while the edit is written.
    ASSERT_TRUE(aacd().rebuiltPlaces());
    ASSERT_FALSE(aacd().intfPolicy(Wevin::IntfId::fromString("Ethernet4")));
  };
  expectRequestsDuringWarmStartGoStraight(*this, history, probes, GetParam(), reach,
                                          "pbr-edit-warm-");
}

INSTANTIATE_TEST_SUITE_P(, PbrEditDuringWarmStartWatchTest, testing::ValuesIn(pbrEdits),
                         [](const auto& info) { return std::string(info.param.name); });

// An edit of a drop class whose ACL takes more than half of each chip's database, with no bank to
// be had, while "small", built after "edge", still keeps its id: no room beside it lies outside the
// restored entries, so the policy is made anew and its interfaces drop everything until its new
// entries are in. What both versions drop never passes, and the switch then reads as a fresh start.
TEST_F(PbrEditDuringWarmStartWatchTest, WithoutRoomBesideItWhatBothVersionsDropNeverPasses) {
  History history(*this);
  std::vector<WatchedPacket> probes = configure(/*portChannel=*/false, /*fullLab=*/true);
  must(pbrPolicy("small", R"([{"class":"ssh","nexthop":"192.0.2.2"}])"));
  must(R"({"op":"pbrBind","intf":"Ethernet4","policy":"small"})");
  for (const Json& packet : pbrPackets()) probes.push_back({"Ethernet4", packet});
  const std::vector<Json> before = results(probes);
  watch(probes);
  restartUntilEdgeIsRebuilt();
  sim().allocator().refusingIs(true);
  submit(aclRequest("ipv4", "lab", bigLab("10.66.0.0/17")));
  settle();
  const Json answer = watched();
  unwatch();
  sim().allocator().refusingIs(false);
  EXPECT_EQ(status()["start"], "warm");
  // The edit took the way without room: some probe was dropped between its results. "small"
  // routes on by its restored entries.
  const std::vector<Json> after = results(probes);
  EXPECT_TRUE(expectWhatBothDenyKept(answer, before, after, probes));
  expectStraightBut(probes, before, after, answer["seen"],
                    [](const WatchedPacket& probe) { return probe.in != "Ethernet4"; });
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, probesOf(probes),
                                         "pbr-edit-warm-without-room");
  verify();
}

class PbrRebindWithoutRoomDuringWarmStartWatchTest : public PbrRebindDuringWarmStartWatchTest {
 protected:
  /// The rebind without room for both policies, sent during a warm start: before "edge" is built,
  /// or once it holds the interfaces again, while "small", built after it, still keeps its id.
  /// What both drop is dropped throughout, and the switch then reads as a fresh start, also after
  /// restarts.
  void expectWhatBothDropDroppedThroughout(bool onceEdgeIsRebuilt) {
    History history(*this);
    const std::vector<WatchedPacket> probes = configureEdgeOnTheReboundAlone();
    if (onceEdgeIsRebuilt) {
      must(pbrPolicy("small", R"([{"class":"ssh","nexthop":"192.0.2.2"}])"));
      must(R"({"op":"pbrBind","intf":"Ethernet4","policy":"small"})");
    }
    const std::vector<Json> before = results(probes);
    watch(probes);
    if (onceEdgeIsRebuilt) {
      restartUntilEdgeIsRebuilt(GetParam().requests[0]["intf"]);
    } else {
      beginRestart();
      while (!keepsIds()) ASSERT_TRUE(step());
    }
    sim().allocator().refusingIs(true);
    for (const Json& request : GetParam().requests) submit(request);
    settle();
    const Json answer = watched();
    unwatch();
    sim().allocator().refusingIs(false);
    EXPECT_EQ(status()["start"], "warm");
    // The rebind took the way without room: some probe was dropped between its results.
    EXPECT_TRUE(expectWhatBothDenyKept(answer, before, results(probes), probes));
    expectAsAfreshNowAndAfterPlainRestarts(
        *this, history, probesOf(probes),
        Mox::concat("pbr-rebind-without-room-warm-", GetParam().name, onceEdgeIsRebuilt));
    verify();
  }
};

TEST_P(PbrRebindWithoutRoomDuringWarmStartWatchTest, BeforeTheOldPolicyIsBuilt) {
  expectWhatBothDropDroppedThroughout(false);
}

INSTANTIATE_TEST_SUITE_P(, PbrRebindWithoutRoomDuringWarmStartWatchTest,
                         testing::ValuesIn(pbrRebindsWithoutRoom),
                         [](const auto& info) { return std::string(info.param.name); });

class PbrRebindWithoutRoomOnceRebuiltWatchTest
    : public PbrRebindWithoutRoomDuringWarmStartWatchTest {};

TEST_P(PbrRebindWithoutRoomOnceRebuiltWatchTest, OnceTheOldPolicyIsBuilt) {
  expectWhatBothDropDroppedThroughout(true);
}

// But `portChannel`: the engine has the members only once "small" has taken its id back, and
// nothing is kept then.
INSTANTIATE_TEST_SUITE_P(, PbrRebindWithoutRoomOnceRebuiltWatchTest,
                         testing::ValuesIn(editsBut(pbrRebindsWithoutRoom, "portChannel")),
                         [](const auto& info) { return std::string(info.param.name); });

/// Expects every probe to keep its result through a warm restart, and through one after the agent
/// was down a minute, and to be decided by the same entries: an unchanged policy takes its own
/// entries back.
void expectKeptThroughWarmRestarts(SwitchTest& test,
                                   const std::vector<SwitchTest::WatchedPacket>& probes) {
  for (const bool away : {false, true}) {
    SCOPED_TRACE(away ? "after a minute away" : "a plain warm restart");
    const std::vector<Json> hits = test.results(probes, /*withHits=*/true);
    if (away) {
      test.killAgent();
      test.must(R"({"op":"advance","seconds":60})");
    }
    test.expectStraight(
        probes, [&] { test.restart(); }, test.results(probes));
    EXPECT_EQ(test.status()["start"], "warm");
    EXPECT_EQ(test.results(probes, /*withHits=*/true), hits);
  }
}

/// A warm restart of the policies as configured, and once an interface was bound to another.
const PolicyEdit pbrRestarts[] = {
    {"asConfigured", {}},
    {"afterSviToOther", pbrBinds({"Vlan10"}, "other")},
    {"afterRoutedPortsToGuard", pbrBinds({"Ethernet1", "Ethernet9"}, "guard")},
    // Edited beside its entries, `edge` lies elsewhere than a fresh start puts it.
    {"afterEdgeEdited", {Json::parse(R"({"op":"acl","type":"ipv4","name":"lab",
                      "rules":[{"action":"permit","dst":"10.66.0.0/17"}]})")}},
};

class PbrWarmRestartWatchTest : public PbrEditWatchTest {};

// The policies are rebuilt in their places while the chips go on routing by the old entries and
// port profiles: on a Jericho a port's profile lies beside its key, so no write of the key may
// drop the profile bit that runs the IPv6 part.
TEST_P(PbrWarmRestartWatchTest, EveryProbeKeepsItsResultAndEndsAsAFreshStart) {
  History history(*this);
  const std::vector<WatchedPacket> probes = configure();
  for (const Json& request : GetParam().requests) must(request);
  expectKeptThroughWarmRestarts(*this, probes);
  const std::vector<Probe> all = probesOf(probes);
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, all,
                                         Mox::concat("pbr-restart-", GetParam().name));
  verify();
}

INSTANTIATE_TEST_SUITE_P(, PbrWarmRestartWatchTest, testing::ValuesIn(pbrRestarts),
                         [](const auto& info) { return std::string(info.param.name); });

class PbrEditWhileDownWatchTest : public PbrEditWatchTest {};

// An edit made while the agent is down goes from the old version to the new one at the warm
// start, on every interface of the edited policy and of the others, which the engine may build
// after it.
TEST_P(PbrEditWhileDownWatchTest, EveryProbeGoesFromItsOldResultToItsNewOneAtTheWarmStart) {
  History history(*this);
  std::vector<WatchedPacket> probes = configure();
  for (const Json& packet : pbrPackets()) probes.push_back({"Ethernet4", packet});
  expectEditWhileDownGoesStraight(*this, history, probes, GetParam(), "pbr-down-");
}

INSTANTIATE_TEST_SUITE_P(, PbrEditWhileDownWatchTest, testing::ValuesIn(pbrEdits),
                         [](const auto& info) { return std::string(info.param.name); });

// Without room for both versions the old entries make way first, and the interfaces drop
// everything meanwhile: no packet that both versions drop passes.
TEST_F(PbrEditWatchTest, WithoutRoomADropClassLetsNothingThroughThatBothVersionsDrop) {
  const std::vector<WatchedPacket> probes = configureFullLabOnTwoPorts();
  const std::vector<Json> before = results(probes);
  watch(probes);
  acl("ipv4", "lab", bigLab("10.66.0.0/17"));
  const Json answer = watched();
  unwatch();
  // The edit took the way without room: some probe was dropped between its results.
  EXPECT_TRUE(expectWhatBothDenyKept(answer, before, results(probes), probes));
  EXPECT_EQ(lookup("Ethernet1", pbrPackets()[4])["verdict"], "permit");
  verify();
}

// A binding that is changed again before its new policy has it: back to the old policy, or on to a
// third. Each ends as a fresh start of what it ends with.
TEST_F(PbrEditWatchTest, ARebindThatIsChangedAgainAtOnceEndsAsAFreshStart) {
  for (const char* next : {"edge", "guard"}) {
    SCOPED_TRACE(next);
    wipe();
    History history(*this);
    const std::vector<WatchedPacket> probes = configure();
    for (const char* intf : {"Ethernet1", "Vlan10", "Ethernet3.1"}) {
      submit({{"op", "pbrBind"}, {"intf", intf}, {"policy", "other"}});
      submit({{"op", "pbrBind"}, {"intf", intf}, {"policy", next}});
    }
    settle();
    const std::vector<Probe> all = probesOf(probes);
    expectSameAsAfresh(*this, history, all, Mox::concat("pbr-rebind-again-", next));
    verify();
  }
}

// A port-channel that went over to another policy beside the old one, and then loses a member, or
// all but one: the members that stay keep the new policy, the one that left has none.
TEST_F(PbrEditWatchTest, APortChannelMovedBesideKeepsItsPolicyOnTheMembersThatStay) {
  for (const std::vector<std::string>& stays :
       {std::vector<std::string>{"Ethernet6", "Ethernet13"}, {"Ethernet6"}}) {
    SCOPED_TRACE(stays.size());
    wipe();
    History history(*this);
    configure(/*portChannel=*/true);
    must(R"({"op":"pbrBind","intf":"Port-Channel1","policy":"guard"})");
    must({{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", stays}});
    std::vector<Probe> probes;
    for (const Json& packet : pbrPackets()) {
      for (const std::string& member : stays)
        probes.push_back({.in = "Port-Channel1", .inPort = member, .packet = packet});
      probes.push_back({.in = "Ethernet5", .packet = packet});
    }
    expectSameAsAfresh(*this, history, probes, "pbr-rebind-member-leaves");
    verify();
  }
}

// The new policy finds no room beside the old one, which the allocator's banks would have given:
// once the old one has made way, the new one is tried again and finds it, as on a fresh start.
TEST_F(PbrEditWatchTest, ARebindThatFindsNoRoomBesideIsTriedAgainOnceTheOldPolicyHasGone) {
  History history(*this);
  const std::vector<WatchedPacket> probes = configureFullLabOnTwoPorts();
  sim().allocator().refusingIs(true);
  for (const char* port : twoPorts) must({{"op", "pbrBind"}, {"intf", port}, {"policy", "guard"}});
  settle();
  sim().allocator().refusingIs(false);
  for (const char* port : twoPorts) {
    EXPECT_EQ(lookup(port, pbrPackets()[2])["verdict"], "deny");
    EXPECT_EQ(lookup(port, pbrPackets()[2 + 4 * 2])["nexthop"], 102);
  }
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, probesOf(probes),
                                         "pbr-rebind-without-room");
  verify();
}

/// Whether a PBR probe comes in on the second chip, the Arad.
bool onTheArad(const SwitchTest::WatchedPacket& probe) {
  for (const char* intf : {"Ethernet9", "Ethernet10", "Ethernet11.1", "Ethernet13"}) {
    if (probe.in == intf || probe.more.value("inPort", "") == intf) return true;
  }
  return false;
}

/// The chip leaves and comes back while the allocator refuses every bank: what it held fails
/// there, and no request is put back, as it would be for an edit.
void returnWithoutRoom(SwitchTest& test, int index) {
  test.must({{"op", "chip"}, {"index", index}, {"present", false}});
  test.sim().allocator().refusingIs(true);
  test.must({{"op", "chip"}, {"index", index}, {"present", true}});
  test.settle();
  test.sim().allocator().refusingIs(false);
}

/// The policy's IPv4 part reads failed on the Arad that came back without room, and programmed on
/// the Jericho, in the rows of `list` in `readings`.
void expectFailedOnTheAradAlone(const Json& readings, const char* list, const char* policy) {
  const Json rows = readings.value(list, Json::array());
  const auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const Json& one) { return one["policy"] == policy; });
  ASSERT_NE(row, rows.end()) << readings;
  EXPECT_EQ(readingOf(*row, "Jericho0", "ipv4"), "programmed") << *row;
  EXPECT_EQ(readingOf(*row, "Arad1", "ipv4"), "failed") << *row;
}

class PbrFailedChipEditWatchTest : public PbrEditWatchTest {};

// A policy that failed on a chip holds nothing there to keep: its edit goes beside the old entries
// on the chips where it is installed, an SVI's copies there with them, and every probe there goes
// from its old result to its new one once, while the chip where it failed takes the new version as
// a fresh start would.
TEST_P(PbrFailedChipEditWatchTest, TheChipsThatHoldItGoStraight) {
  History history(*this);
  const std::vector<WatchedPacket> probes = configure();
  // IPv4 alone: the IPv6 part would stay failed through an edit that does not build it again.
  must(R"({"op":"pbrClass","name":"web","match":[{"type":"ipv4","acl":"web"}]})");
  const std::vector<Json> installed = results(probes);
  // The Jericho keeps the policy through the Arad's return, on the SVI's members there too.
  watch(probes);
  returnWithoutRoom(*this, 1);
  const Json returned = watched()["seen"];
  unwatch();
  const std::vector<Json> before = results(probes);
  bool failed = false;
  for (size_t i = 0; i < probes.size(); ++i) {
    if (onTheArad(probes[i])) {
      failed = failed || before[i] != installed[i];
    } else {
      EXPECT_EQ(returned[i], Json::array({installed[i]}))
          << "probe " << i << ": " << probes[i].in << " " << probes[i].more << " "
          << probes[i].packet;
    }
  }
  ASSERT_TRUE(failed) << "the policy did not fail on the Arad";
  expectFailedOnTheAradAlone(status(), "pbr", "edge");
  watch(probes);
  for (const Json& request : GetParam().requests) must(request);
  const auto [seen, after] = endWatch(probes);
  expectStraightBut(probes, before, after, seen, onTheArad);
  expectFresh(*this, history, probes, Mox::concat("pbr-failed-chip-", GetParam().name));
  verify();
}

// An edit of actions alone (a next hop, a drop, a next hop resolved anew) is built again as the
// others are: rewritten in place, the chip where the policy failed would stay failed.
INSTANTIATE_TEST_SUITE_P(, PbrFailedChipEditWatchTest, testing::ValuesIn(pbrEdits),
                         [](const auto& info) { return std::string(info.param.name); });

/// The state that `status` gives the policy in the feature's rows.
std::string stateOfPolicy(const Json& status, const char* feature, const char* policy) {
  for (const Json& row : status[feature]) {
    if (row["policy"] == policy) return row.value("state", "");
  }
  return "";
}

class PbrIdRefusedChipEditWatchTest : public PbrEditWatchTest {};

// A policy that found no policy id on the Arad holds nothing there: its edit goes beside the old
// entries on the Jericho, where every probe goes from its old result to its new one once, while
// the Arad's interfaces route as without a policy throughout, as a fresh start leaves them.
TEST_P(PbrIdRefusedChipEditWatchTest, TheChipThatHoldsItGoesStraight) {
  History history(*this);
  const std::vector<WatchedPacket> probes =
      configure(/*portChannel=*/false, /*fullLab=*/false, /*aradIdsTaken=*/true);
  ASSERT_EQ(stateOfPolicy(status(), "pbr", "edge"), "failed");
  const std::vector<Json> before = results(probes);
  watch(probes);
  for (const Json& request : GetParam().requests) submit(request);
  const auto [seen, after] = endWatch(probes);
  for (size_t i = 0; i < probes.size(); ++i) {
    EXPECT_EQ(seen[i], straightFrom(before[i], after[i]))
        << "probe " << i << ": " << probes[i].in << " " << probes[i].more << " "
        << probes[i].packet;
  }
  expectFresh(*this, history, probes, Mox::concat("pbr-id-refused-chip-", GetParam().name));
  verify();
}

// The same edit while the agent is down: at the warm start every probe goes from its old result to
// its new one once, the Arad's as without a policy throughout.
TEST_P(PbrIdRefusedChipEditWatchTest, MadeWhileTheAgentIsDownItGoesStraightAtTheWarmStart) {
  History history(*this);
  std::vector<WatchedPacket> probes =
      configure(/*portChannel=*/false, /*fullLab=*/false, /*aradIdsTaken=*/true);
  for (const Json& packet : pbrPackets()) probes.push_back({"Ethernet4", packet});
  expectEditWhileDownGoesStraight(*this, history, probes, GetParam(), "pbr-id-refused-chip-down-");
}

INSTANTIATE_TEST_SUITE_P(, PbrIdRefusedChipEditWatchTest, testing::ValuesIn(pbrEdits),
                         [](const auto& info) { return std::string(info.param.name); });

// As the host answers it: the edit fails for the Arad's want of an id, and the host puts the old
// version back. Each version goes beside the other on the Jericho, so what both drop never passes,
// and the switch ends as a fresh start of the old one.
TEST_F(PbrEditWatchTest, AnEditRefusedForTheAradsWantOfAnIdLetsNothingThroughThatBothDrop) {
  History history(*this);
  const std::vector<WatchedPacket> probes =
      configure(/*portChannel=*/false, /*fullLab=*/false, /*aradIdsTaken=*/true);
  const std::vector<Json> before = results(probes);
  watch(probes);
  EXPECT_EQ(refusal(pbrPolicy(
                "edge", R"([{"class":"lab","drop":true},{"class":"web","nexthop":"192.0.2.2"}])")),
            "Policy Id allocation failed for policy edge: Arad1 has no PBR policy id left");
  const Json seen = watched()["seen"];
  unwatch();
  EXPECT_EQ(results(probes), before);
  for (size_t i = 0; i < probes.size(); ++i) {
    // The drop class is in both versions; the web class only changes its next hop.
    if (before[i]["verdict"] == "deny") {
      EXPECT_EQ(seen[i], Json::array({before[i]})) << "probe " << i << ": " << probes[i].packet;
    }
    // Anything else goes to the new version and back at most.
    EXPECT_LE(seen[i].size(), 3u) << "probe " << i << ": " << probes[i].packet << " " << seen[i];
  }
  expectSameAsAfresh(*this, history, probesOf(probes), "pbr-id-refused-chip-put-back");
  verify();
}

// Without room for both versions on the Jericho, the policy is made anew there while the Arad still
// has no id for it: the Jericho's interfaces drop everything until the new entries are in, and
// nothing that both versions drop passes on either chip.
TEST_F(PbrEditWatchTest, WithoutRoomAndWithoutAnIdOnTheAradWhatBothDropNeverPasses) {
  History history(*this);
  const std::vector<WatchedPacket> probes =
      configure(/*portChannel=*/false, /*fullLab=*/true, /*aradIdsTaken=*/true);
  const std::vector<Json> before = results(probes);
  watch(probes);
  submit(aclRequest("ipv4", "lab", bigLab("10.66.0.0/17")));
  settle();
  const Json answer = watched();
  unwatch();
  // The edit took the way without room: some probe was dropped between its results.
  EXPECT_TRUE(expectWhatBothDenyKept(answer, before, results(probes), probes));
  expectSameAsAfresh(*this, history, probesOf(probes), "pbr-id-refused-chip-without-room");
  verify();
}

/// The chip leaves and comes back blank while the allocator keeps its answers: the chip waits for
/// its banks, and what it held waits with it.
void returnWaitingForBanks(SwitchTest& test, int index) {
  test.must({{"op", "chip"}, {"index", index}, {"present", false}});
  test.sim().allocator().task().heldIs(true);
  test.must({{"op", "chip"}, {"index", index}, {"present", true}});
  test.settle();
}

/// Watches the probes through the row's requests, made while the chip of `returnWaitingForBanks`
/// waits, and through the allocator's answers after them.
SwitchTest::WatchEnd editWhileTheChipWaits(SwitchTest& test,
                                           const std::vector<SwitchTest::WatchedPacket>& probes,
                                           const PolicyEdit& row) {
  test.watch(probes);
  for (const Json& request : row.requests) test.submit(request);
  test.settle();
  test.sim().allocator().task().heldIs(false);
  return test.endWatch(probes);
}

class PbrWaitingChipEditWatchTest : public PbrEditWatchTest {};

// A policy that waits on a chip, for its banks and the interfaces that come back with them, has
// nothing there to keep: its edit goes beside the old entries on the chips where it is installed,
// and every probe there goes from its old result to its new one once, while the chip that waits
// takes the new version once the allocator answers, as a fresh start would.
TEST_P(PbrWaitingChipEditWatchTest, TheChipsThatHoldItGoStraight) {
  History history(*this);
  const std::vector<WatchedPacket> probes = configure();
  must(R"({"op":"pbrClass","name":"web","match":[{"type":"ipv4","acl":"web"}]})");
  const std::vector<Json> installed = results(probes);
  returnWaitingForBanks(*this, 1);
  ASSERT_EQ(stateOfPolicy(status(), "pbr", "edge"), "pending");
  const std::vector<Json> before = results(probes);
  const auto [seen, after] = editWhileTheChipWaits(*this, probes, GetParam());
  for (size_t i = 0; i < probes.size(); ++i) {
    SCOPED_TRACE(Mox::concat("probe ", i, ": ", probes[i].in, " ", probes[i].more.dump(), " ",
                             probes[i].packet.dump()));
    if (!onTheArad(probes[i])) {
      EXPECT_EQ(seen[i], straightFrom(before[i], after[i]));
    } else if (installed[i]["verdict"] == "deny" && after[i]["verdict"] == "deny") {
      // Where it waits, closed since the chip came back, what both versions drop is never let
      // through either.
      for (const Json& result : seen[i]) EXPECT_EQ(result["verdict"], "deny") << seen[i];
    }
  }
  expectFresh(*this, history, probes, Mox::concat("pbr-waiting-chip-", GetParam().name));
  verify();
}

INSTANTIATE_TEST_SUITE_P(, PbrWaitingChipEditWatchTest, testing::ValuesIn(pbrEdits),
                         [](const auto& info) { return std::string(info.param.name); });

// Tap aggregation. The policy "taps" steers web traffic and DNS to the tool group "tools"; "other"
// steers DNS to "spare"; "wide" steers both to "spare"; "early", bound nowhere at first and built
// before the others, steers DNS to "spare".

Json tapPolicy(const char* name, const char* classes) {
  return {{"op", "tapAggPolicy"}, {"name", name}, {"classes", Json::parse(classes)}};
}

const Json tapSetup[] = {
    Json::parse(R"({"op":"toolGroup","name":"tools","multicastId":100})"),
    Json::parse(R"({"op":"toolGroup","name":"spare","multicastId":200})"),
    Json::parse(R"({"op":"acl","type":"ipv4","name":"web",
                    "rules":[{"action":"permit","proto":6,"dstPort":80}]})"),
    Json::parse(R"({"op":"acl","type":"ipv4","name":"dns",
                    "rules":[{"action":"permit","proto":17,"dstPort":53}]})"),
    Json::parse(R"({"op":"tapAggClass","name":"web","match":[{"type":"ipv4","acl":"web"}]})"),
    Json::parse(R"({"op":"tapAggClass","name":"dns","match":[{"type":"ipv4","acl":"dns"}]})"),
    tapPolicy("taps",
              R"([{"class":"web","toolGroup":"tools"},{"class":"dns","toolGroup":"tools"}])"),
    tapPolicy("other", R"([{"class":"dns","toolGroup":"spare"}])"),
    tapPolicy("wide",
              R"([{"class":"web","toolGroup":"spare"},{"class":"dns","toolGroup":"spare"}])"),
    tapPolicy("early", R"([{"class":"dns","toolGroup":"spare"}])"),
};

const char* const tapPorts[] = {"Ethernet1", "Ethernet2", "Ethernet9"};

std::vector<Json> tapPackets() {
  std::vector<Json> packets;
  for (const auto& [proto, port] :
       std::vector<std::pair<int, int>>{{6, 80}, {6, 443}, {17, 53}, {17, 54}}) {
    packets.push_back({{"dst", "10.0.0.1"}, {"proto", proto}, {"dstPort", port}});
  }
  return packets;
}

const PolicyEdit tapEdits[] = {
    {"classAclEdited", {Json::parse(R"({"op":"acl","type":"ipv4","name":"web","rules":[
        {"action":"permit","proto":6,"dstPort":80},{"action":"permit","proto":6,"dstPort":443}]})")}},
    {"toolGroupChanged",
     {tapPolicy("taps",
                R"([{"class":"web","toolGroup":"spare"},{"class":"dns","toolGroup":"tools"}])")}},
    {"classRemoved", {tapPolicy("taps", R"([{"class":"dns","toolGroup":"tools"}])")}},
    {"classesReordered",
     {tapPolicy("taps",
                R"([{"class":"dns","toolGroup":"tools"},{"class":"web","toolGroup":"tools"}])")}},
};

class TapAggEditWatchTest : public SwitchTest, public testing::WithParamInterface<PolicyEdit> {
 protected:
  /// Both chips, `taps` on the tap ports, and probes of every tap packet on each of them.
  std::vector<WatchedPacket> configure() {
    boot({"jericho", "arad"}, 8);
    for (const Json& request : tapSetup) must(request);
    for (const char* port : tapPorts)
      must({{"op", "tapAggBind"}, {"intf", port}, {"policy", "taps"}});
    std::vector<WatchedPacket> probes;
    for (const char* port : tapPorts) {
      for (const Json& packet : tapPackets()) probes.push_back({port, packet});
    }
    return probes;
  }
};

TEST_P(TapAggEditWatchTest, EveryProbeGoesFromItsOldResultToItsNewOne) {
  const std::vector<WatchedPacket> probes = configure();
  expectStraight(probes, [&] {
    for (const Json& request : GetParam().requests) must(request);
  });
  verify();
}

TEST_P(TapAggEditWatchTest, AnEditUndoneWhileItIsWrittenGoesOnlyBetweenTheTwo) {
  expectUndoneWhileWritten(
      *this, [&] { return configure(); }, GetParam(), tapSetup);
}

INSTANTIATE_TEST_SUITE_P(, TapAggEditWatchTest, testing::ValuesIn(tapEdits),
                         [](const auto& info) { return std::string(info.param.name); });

class TapAggEditWhileDownWatchTest : public TapAggEditWatchTest {};

// A tap policy edited while the agent is down goes from the old steering to the new at the warm
// start; a class that keeps its match and changes its tool group too.
TEST_P(TapAggEditWhileDownWatchTest, EveryProbeGoesFromItsOldResultToItsNewOneAtTheWarmStart) {
  History history(*this);
  const std::vector<WatchedPacket> probes = configure();
  expectEditWhileDownGoesStraight(*this, history, probes, GetParam(), "tap-down-");
}

INSTANTIATE_TEST_SUITE_P(, TapAggEditWhileDownWatchTest, testing::ValuesIn(tapEdits),
                         [](const auto& info) { return std::string(info.param.name); });

class TapAggEditDuringWarmStartWatchTest : public TapAggEditWatchTest {
 protected:
  /// Whether the start has built the policy of that name again.
  bool builtAgain(std::string_view name) {
    for (const auto& [key, programmed] : aclSm().tapAggHelper()->programmedPolicy()) {
      if (key.policyKey.name == name) return true;
    }
    return false;
  }
};

// The host edits "taps" during a warm start, once the start has built it again, while the start
// still keeps the ids of the PBR policies on Ethernet7 and Ethernet15, and the chips still steer
// the ports of "wide", on Ethernet4 and Ethernet12 and edited while the agent was down, by its
// restored entries, which lie after those of "taps". The new entries of "taps" go beside its old
// ones where no restored entry lies, so each probe goes from its old steering to its new one once,
// "wide" too, and the switch then reads as a fresh start.
TEST_P(TapAggEditDuringWarmStartWatchTest, EveryProbeGoesFromItsOldResultToItsNewOne) {
  History history(*this);
  std::vector<WatchedPacket> probes = configure();
  for (const char* port : {"Ethernet4", "Ethernet12"}) {
    must({{"op", "tapAggBind"}, {"intf", port}, {"policy", "wide"}});
    for (const Json& packet : tapPackets()) probes.push_back({port, packet});
  }
  for (const Json& request : pbrSetup) must(request);
  for (const auto& [intf, policy] :
       {std::pair{"Ethernet7", "edge"}, std::pair{"Ethernet15", "other"}}) {
    must({{"op", "routedPort"}, {"intf", intf}, {"routed", true}});
    must({{"op", "pbrBind"}, {"intf", intf}, {"policy", policy}});
    for (const Json& packet : pbrPackets()) probes.push_back({intf, packet});
  }
  const auto reach = [&] {
    killAgent();
    must(tapPolicy("wide",
                   R"([{"class":"web","toolGroup":"tools"},{"class":"dns","toolGroup":"spare"}])"));
    beginRestart();
    while (!(agent().vornAclAgentSm() && agentSm().aradAclSm() && aacd().rebuiltPlaces() &&
             aacd().warmStartHolds()->keepsAny() && builtAgain("taps"))) {
      ASSERT_TRUE(step());
    }
  };
  expectRequestsDuringWarmStartGoStraight(*this, history, probes, GetParam(), reach,
                                          "tap-edit-warm-");
}

INSTANTIATE_TEST_SUITE_P(, TapAggEditDuringWarmStartWatchTest, testing::ValuesIn(tapEdits),
                         [](const auto& info) { return std::string(info.param.name); });

class TapAggFailedChipEditWatchTest : public TapAggEditWatchTest {};

// A policy whose set failed on a chip holds nothing there to keep: its edit goes beside the old
// entries on the chips where it is installed, and every probe there goes from its old result to
// its new one once, while the chip where it failed takes the new version as a fresh start would.
TEST_P(TapAggFailedChipEditWatchTest, TheChipsThatHoldItGoStraight) {
  History history(*this);
  const std::vector<WatchedPacket> probes = configure();
  const std::vector<Json> installed = results(probes);
  returnWithoutRoom(*this, 1);
  const std::vector<Json> before = results(probes);
  bool failed = false;
  for (size_t i = 0; i < probes.size(); ++i) {
    if (probes[i].in == "Ethernet9") failed = failed || before[i] != installed[i];
  }
  ASSERT_TRUE(failed) << "the policy did not fail on the Arad";
  expectFailedOnTheAradAlone(status(), "tapAgg", "taps");
  watch(probes);
  for (const Json& request : GetParam().requests) must(request);
  const auto [seen, after] = endWatch(probes);
  expectStraightBut(probes, before, after, seen,
                    [](const auto& probe) { return probe.in == "Ethernet9"; });
  expectFresh(*this, history, probes, Mox::concat("tap-failed-chip-", GetParam().name));
  verify();
}

// A tool group changed is built again as the other edits are: rewritten in place, the set that
// failed would stay failed.
INSTANTIATE_TEST_SUITE_P(, TapAggFailedChipEditWatchTest, testing::ValuesIn(tapEdits),
                         [](const auto& info) { return std::string(info.param.name); });

class TapAggWaitingChipEditWatchTest : public TapAggEditWatchTest {};

// A tap policy that waits on a chip has nothing there to keep either: the chips where it is
// installed go straight from the old steering to the new, and the chip that waits takes the new
// version once the allocator answers.
TEST_P(TapAggWaitingChipEditWatchTest, TheChipsThatHoldItGoStraight) {
  History history(*this);
  const std::vector<WatchedPacket> probes = configure();
  returnWaitingForBanks(*this, 1);
  ASSERT_EQ(stateOfPolicy(status(), "tapAgg", "taps"), "pending");
  const std::vector<Json> before = results(probes);
  const auto [seen, after] = editWhileTheChipWaits(*this, probes, GetParam());
  expectStraightBut(probes, before, after, seen,
                    [](const auto& probe) { return probe.in == "Ethernet9"; });
  expectFresh(*this, history, probes, Mox::concat("tap-waiting-chip-", GetParam().name));
  verify();
}

INSTANTIATE_TEST_SUITE_P(, TapAggWaitingChipEditWatchTest, testing::ValuesIn(tapEdits),
                         [](const auto& info) { return std::string(info.param.name); });

/// "web" steers TCP 80 and drops what goes to the host routes of 172.16.0.0/16 after it: 700
/// entries, which leave room for as many again after them in the banks that the Jericho gives the
/// policy, not in the Arad's. With `https`, TCP 443 is steered too, ahead of the drops; with
/// `steersOnly` the host routes are steered instead of dropped.
Json bigWeb(bool https, bool steersOnly = false) {
  Json rules = Json::array({{{"action", "permit"}, {"proto", 6}, {"dstPort", 80}}});
  if (https) rules.push_back({{"action", "permit"}, {"proto", 6}, {"dstPort", 443}});
  for (int n = 0; n < 699; ++n) {
    rules.push_back({{"action", steersOnly ? "permit" : "deny"},
                     {"dst", Mox::concat("172.16.", n / 250, ".", n % 250 + 1, "/32")}});
  }
  return {{"op", "acl"}, {"type", "ipv4"}, {"name", "web"}, {"rules", rules}};
}

/// Whether the chip lets the packet go nowhere: a tap rule's drop, or a port that drops everything.
bool goesNowhere(const Json& result) {
  return result["verdict"] == "deny" || result.value("multicastId", 0) == 0xffff;
}

// A tap policy's edit finds no room for both versions on the Arad, which the allocator cannot
// help: the Jericho's ports go from the old steering to the new once, each copy beside its old
// entries. On the Arad the old entries make way first, and its ports steer nothing meanwhile: a
// tap policy copies or redirects, it does not filter. But what both versions drop is never let
// through meanwhile: where both drop, the ports drop everything until the new entries are in.
TEST_F(TapAggEditWatchTest, WithoutRoomOnOneChipOnlyItsPortsPauseAndWhatBothDropGoesNowhere) {
  History history(*this);
  boot({"jericho", "arad"}, 8);
  for (const Json& request : tapSetup) must(request);
  must(bigWeb(false));
  for (const char* port : tapPorts)
    must({{"op", "tapAggBind"}, {"intf", port}, {"policy", "taps"}});
  std::vector<WatchedPacket> probes;
  for (const char* port : tapPorts) {
    for (const Json& packet : tapPackets()) probes.push_back({port, packet});
    probes.push_back({port, {{"dst", "172.16.0.1"}, {"proto", 6}, {"dstPort", 22}}});
  }
  const std::vector<Json> before = results(probes);
  ASSERT_TRUE(goesNowhere(before[4]));
  sim().allocator().refusingIs(true);
  watch(probes);
  must(bigWeb(true));
  settle();
  const Json answer = watched();
  unwatch();
  sim().allocator().refusingIs(false);
  const std::vector<Json> after = results(probes);
  bool paused = false;
  for (size_t i = 0; i < probes.size(); ++i) {
    const Json& seen = answer["seen"][i];
    EXPECT_EQ(seen.back(), after[i]) << "probe " << i;
    if (probes[i].in != "Ethernet9") {
      EXPECT_EQ(seen, straightFrom(before[i], after[i]))
          << "probe " << i << ": " << probes[i].in << " " << probes[i].packet;
      continue;
    }
    paused = paused || seen.size() > 2;
    if (goesNowhere(before[i]) && goesNowhere(after[i])) {
      for (const Json& result : seen)
        EXPECT_TRUE(goesNowhere(result)) << "probe " << i << ": " << result;
    }
  }
  // The edit took the way without room on the Arad.
  EXPECT_TRUE(paused);
  EXPECT_EQ(lookup("Ethernet9", tapPackets()[1]).value("multicastId", 0), 100);
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, probesOf(probes), "tap-edit-without-room");
  verify();
}

/// A PBR or tap policy edited while the agent is down, on chips whose databases have no room for
/// the new version after the restored entries: "lab" and "web" take more than half of them.
struct EditWithoutRoomWhileDown {
  const char* name;
  bool tap;
  std::vector<Json> requests;
  /// The part drops nothing, before and after: every probe must go from its old result to its new
  /// one once, with no moment between.
  bool dropsNothing = false;
};

void PrintTo(const EditWithoutRoomWhileDown& edit, std::ostream* out) { *out << edit.name; }

/// "lab" as `bigLab` of 10.66.0.0/17, with `network` in front: every entry after the first moves.
Json labWithInFront(const char* network) {
  Json rules = bigLab("10.66.0.0/17");
  rules.insert(rules.begin(), Json{{"action", "permit"}, {"dst", network}});
  return {{"op", "acl"}, {"type", "ipv4"}, {"name", "lab"}, {"rules", rules}};
}

const EditWithoutRoomWhileDown editsWithoutRoomWhileDown[] = {
    {"pbrDropClassAclEdited",
     false,
     {{{"op", "acl"}, {"type", "ipv4"}, {"name", "lab"}, {"rules", bigLab("10.66.0.0/17")}}}},
    {"pbrClassAdded",
     false,
     {pbrPolicy("edge", R"([{"class":"ssh","nexthop":"192.0.2.2"},{"class":"lab","drop":true},
                            {"class":"web","nexthop":"192.0.2.1"}])")}},
    {"tapClassAclEdited", true, {bigWeb(true)}},
    {"pbrNexthopClassAclEdited", false, {labWithInFront("10.77.0.0/16")}, true},
    {"tapClassSteeringEdited", true, {bigWeb(true, true)}, true},
};

class WithoutRoomWhileDownWatchTest : public SwitchTest,
                                      public testing::WithParamInterface<EditWithoutRoomWhileDown> {
 protected:
  std::vector<WatchedPacket> configure() {
    boot({"jericho", "arad"}, 8);
    const char* const pbrPorts[] = {"Ethernet1", "Ethernet9"};
    std::vector<WatchedPacket> probes;
    if (GetParam().tap) {
      for (const Json& request : tapSetup) must(request);
      must(bigWeb(false, GetParam().dropsNothing));
      for (const char* port : tapPorts) {
        must({{"op", "tapAggBind"}, {"intf", port}, {"policy", "taps"}});
        for (const Json& packet : tapPackets()) probes.push_back({port, packet});
        probes.push_back({port, {{"dst", "172.16.0.1"}, {"proto", 6}, {"dstPort", 22}}});
      }
      return probes;
    }
    for (const char* port : pbrPorts)
      must({{"op", "routedPort"}, {"intf", port}, {"routed", true}});
    for (const Json& request : pbrSetup) must(request);
    acl("ipv4", "lab", bigLab("10.66.0.0/16"));
    // "hops" sends "lab" and SSH to two next hops, and drops nothing.
    must(pbrPolicy("hops", R"([{"class":"lab","nexthop":"192.0.2.1"},
                               {"class":"ssh","nexthop":"192.0.2.2"}])"));
    const char* policy = GetParam().dropsNothing ? "hops" : "edge";
    for (const char* port : pbrPorts) {
      must({{"op", "pbrBind"}, {"intf", port}, {"policy", policy}});
      for (const Json& packet : pbrPackets()) probes.push_back({port, packet});
    }
    return probes;
  }

  /// Whether the probe's port lets the packet go nowhere, as a closed port does.
  bool closed(const Json& result) const {
    return GetParam().tap ? goesNowhere(result) : result["verdict"] == "deny";
  }

  /// The banks that each database holds on each chip.
  Json banks() {
    Json all = Json::object();
    for (U16 fap = 0; fap < sim().spec().chips.size(); ++fap) {
      for (const auto& [db, held] : sim().chip(fap).settings().banks)
        all[Mox::concat(fap)][Mox::concat(db)] = held;
    }
    return all;
  }

  /// Edits while the agent is down and watches the warm start, with the allocator `refusing`
  /// every further bank meanwhile; returns what each probe saw.
  Json editAndRestart(const std::vector<WatchedPacket>& probes, bool refusing = false) {
    killAgent();
    for (const Json& request : GetParam().requests) must(request);
    watch(probes);
    beginRestart();
    sim().allocator().refusingIs(refusing);
    settle();
    sim().allocator().refusingIs(false);
    const Json seen = watched()["seen"];
    unwatch();
    EXPECT_EQ(status()["start"], "warm");
    return seen;
  }

  /// The switch reads as a fresh start, entry for entry, and a plain restart keeps every result.
  void expectFreshAndKept(History& history, const std::vector<WatchedPacket>& probes) {
    const std::vector<Json> after = results(probes);
    const std::vector<Probe> fresh = probesOf(probes);
    const std::string name = Mox::concat("without-room-down-", GetParam().name);
    FreshStart atFresh;
    expectSameAsAfresh(*this, history, fresh, name, {}, &atFresh);
    EXPECT_EQ(tcamEntries(*this), atFresh.entries);
    expectStraight(
        probes, [&] { restart(); }, after);
    expectSameAsAfresh(*this, history, fresh, name + "-again", {}, &atFresh);
    EXPECT_EQ(tcamEntries(*this), atFresh.entries);
    verify();
  }
};

// The restored entries decide until the end of the restore erases them, the last first. A part that
// finds no room after them in its database's banks takes entries apart from them, in a bank that
// the chip has free: written there actions first, every probe goes from its old result to its new
// one once, whether the part drops or not.
TEST_P(WithoutRoomWhileDownWatchTest, ABankThatIsFreeTakesTheNewVersionApart) {
  History history(*this);
  const std::vector<WatchedPacket> probes = configure();
  const std::vector<Json> before = results(probes);
  const Json banksBefore = banks();
  const Json seen = editAndRestart(probes);
  EXPECT_NE(banks(), banksBefore) << "every chip had room after the restored entries";
  const std::vector<Json> after = results(probes);
  expectStraightBut(probes, before, after, seen, [](const auto&) { return false; });
  expectFreshAndKept(history, probes);
}

INSTANTIATE_TEST_SUITE_P(, WithoutRoomWhileDownWatchTest,
                         testing::ValuesIn(editsWithoutRoomWhileDown),
                         [](const auto& info) { return std::string(info.param.name); });

class WithoutABankWhileDownWatchTest : public WithoutRoomWhileDownWatchTest {};

// Without a free bank either, the part is written among the restored entries while the chips read
// them; where it drops, its interfaces are closed from its first write until the end of the
// restore. Every probe goes from its old result to its new one, with at most a closed moment
// between (a tap port may steer nothing), and what both versions drop never passes.
TEST_P(WithoutABankWhileDownWatchTest, NothingThatBothVersionsDropPasses) {
  History history(*this);
  const std::vector<WatchedPacket> probes = configure();
  const std::vector<Json> before = results(probes);
  const Json seen = editAndRestart(probes, /*refusing=*/true);
  const std::vector<Json> after = results(probes);
  bool paused = false;
  for (size_t i = 0; i < probes.size(); ++i) {
    SCOPED_TRACE(Mox::concat("probe ", i, ": ", probes[i].in, " ", probes[i].packet.dump()));
    paused = paused || (!closed(before[i]) && !closed(after[i]) && seen[i].size() > 2);
    EXPECT_EQ(seen[i].front(), before[i]);
    EXPECT_EQ(seen[i].back(), after[i]);
    const bool bothDrop = closed(before[i]) && closed(after[i]);
    for (const Json& result : seen[i]) {
      if (bothDrop) {
        EXPECT_TRUE(closed(result)) << seen[i];
      } else if (result != before[i] && result != after[i]) {
        const bool steersNothing = GetParam().tap && result == Json{{"verdict", "permit"}};
        EXPECT_TRUE(closed(result) || steersNothing) << seen[i];
      }
    }
  }
  EXPECT_TRUE(paused) << "the edit found room after the restored entries";
  expectFreshAndKept(history, probes);
}

std::vector<EditWithoutRoomWhileDown> editsThatDrop() {
  std::vector<EditWithoutRoomWhileDown> kept;
  for (const auto& edit : editsWithoutRoomWhileDown) {
    if (!edit.dropsNothing) kept.push_back(edit);
  }
  return kept;
}

INSTANTIATE_TEST_SUITE_P(, WithoutABankWhileDownWatchTest, testing::ValuesIn(editsThatDrop()),
                         [](const auto& info) { return std::string(info.param.name); });

class WithoutABankWhileDownRoutingWatchTest : public WithoutRoomWhileDownWatchTest {};

// A part that drops nothing, without a free bank either: on that chip its restored entries go
// first, and then the new version is written. A packet is routed as without a policy, or copied
// without its tool group, between its old result and its new one, and never meets half of each.
TEST_P(WithoutABankWhileDownRoutingWatchTest,
       EveryProbeGoesFromItsOldResultToItsNewOneThroughNone) {
  History history(*this);
  const std::vector<WatchedPacket> probes = configure();
  const std::vector<Json> before = results(probes);
  const Json seen = editAndRestart(probes, /*refusing=*/true);
  const std::vector<Json> after = results(probes);
  const Json none = {{"verdict", "permit"}};
  const auto withoutRepeats = [](std::initializer_list<Json> results) {
    Json kept = Json::array();
    for (const Json& result : results) {
      if (kept.empty() || kept.back() != result) kept.push_back(result);
    }
    return kept;
  };
  bool paused = false;
  for (size_t i = 0; i < probes.size(); ++i) {
    SCOPED_TRACE(Mox::concat("probe ", i, ": ", probes[i].in, " ", probes[i].packet.dump()));
    const Json straight = withoutRepeats({before[i], after[i]});
    const Json throughNone = withoutRepeats({before[i], none, after[i]});
    paused = paused || (seen[i] != straight && seen[i] == throughNone);
    EXPECT_TRUE(seen[i] == straight || seen[i] == throughNone) << seen[i];
  }
  EXPECT_TRUE(paused) << "the edit found room after the restored entries";
  expectFreshAndKept(history, probes);
}

std::vector<EditWithoutRoomWhileDown> editsThatDropNothing() {
  std::vector<EditWithoutRoomWhileDown> kept;
  for (const auto& edit : editsWithoutRoomWhileDown) {
    if (edit.dropsNothing) kept.push_back(edit);
  }
  return kept;
}

INSTANTIATE_TEST_SUITE_P(, WithoutABankWhileDownRoutingWatchTest,
                         testing::ValuesIn(editsThatDropNothing()),
                         [](const auto& info) { return std::string(info.param.name); });

/// A tap class that matches the payload, before and after its edit: the words and their patterns.
struct TapPayloadEdit {
  const char* name;
  std::vector<std::pair<int, const char*>> before, after;
};

void PrintTo(const TapPayloadEdit& edit, std::ostream* out) { *out << edit.name; }

const TapPayloadEdit tapPayloadEdits[] = {
    {"toAnotherWord", {{0, "0x11111111"}}, {{1, "0x22222222"}}},
    {"toAnotherPatternOfTheWord", {{0, "0x11111111"}}, {{0, "0x22222222"}}},
    {"withASecondWord", {{0, "0x11111111"}}, {{0, "0x11111111"}, {1, "0x22222222"}}},
    {"withoutItsFirstWord", {{0, "0x11111111"}, {1, "0x22222222"}}, {{1, "0x22222222"}}},
};

class TapAggPayloadEditWatchTest : public SwitchTest,
                                   public testing::WithParamInterface<TapPayloadEdit> {
 protected:
  using Words = std::vector<std::pair<int, const char*>>;

  /// With `denies`, what goes to 172.16.0.1 is dropped ahead of the payload rule.
  void payloadAcl(const Words& words, bool denies = false) {
    acl("ipv4", "p", payloadRules(words, denies));
  }

  /// The words that the payload rule reads at first, and those that an edit moves it to.
  static inline const Words oldWords = {{0, "0x11111111"}, {1, "0x22222222"}, {2, "0x33333333"}};
  static inline const Words newWords = {{3, "0x44444444"}, {4, "0x55555555"}, {5, "0x66666666"}};

  /// Two chips with the tap policy "pt" of the class "p", the payload rule on `oldWords`, and of
  /// the class "web"; bound to no port yet.
  void configurePolicy(bool denies = false) {
    boot({"jericho", "arad"}, 8);
    for (const Json& request : {tapSetup[0], tapSetup[2], tapSetup[4]}) must(request);
    payloadAcl(oldWords, denies);
    must(R"({"op":"tapAggClass","name":"p","match":[{"type":"ipv4","acl":"p"}]})");
    must(tapPolicy("pt",
                   R"([{"class":"p","toolGroup":"tools"},{"class":"web","toolGroup":"tools"}])"));
  }

  static Json payloadRules(const Words& words, bool denies = false) {
    Json payload = Json::array();
    for (const auto& [offset, pattern] : words) {
      payload.push_back({{"offset", offset}, {"pattern", pattern}, {"mask", "0xffffffff"}});
    }
    Json rules = Json::array();
    if (denies) rules.push_back({{"action", "deny"}, {"dst", "172.16.0.1/32"}});
    rules.push_back({{"action", "permit"}, {"proto", 200}, {"payload", payload}});
    return rules;
  }
};

// A chip applies a payload engine's change at once, not through the ring: the new rules share the
// engines of the words that the old ones read too, take free ones for the others, and the old
// rules' engines go once the ring has erased the old entries. So every probe goes from the old
// steering to the new once, and the switch then reads as a fresh start.
TEST_P(TapAggPayloadEditWatchTest, EveryProbeGoesStraightFromOldToNew) {
  History history(*this);
  boot({"jericho", "arad"}, 8);
  must(tapSetup[0]);
  payloadAcl(GetParam().before);
  must(R"({"op":"tapAggClass","name":"p","match":[{"type":"ipv4","acl":"p"}]})");
  must(tapPolicy("pt", R"([{"class":"p","toolGroup":"tools"}])"));
  std::vector<WatchedPacket> probes;
  for (const char* port : {"Ethernet2", "Ethernet10"}) {
    must({{"op", "tapAggBind"}, {"intf", port}, {"policy", "pt"}});
    for (const char* payload : {"1111111100000000", "0000000022222222", "1111111122222222",
                                "0000000000000000", "2222222211111111"}) {
      probes.push_back({port, {{"dst", "10.0.0.1"}, {"proto", 200}, {"payload", payload}}});
    }
  }
  expectStraight(probes, [&] { payloadAcl(GetParam().after); });
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, probesOf(probes),
                                         Mox::concat("tap-payload-edit-", GetParam().name));
  verify();
}

// New words that find too few free engines while the old rules hold theirs: the payload rule makes
// way for a moment, steering nothing, while the policy's other class steers on; the switch ends as
// a fresh start of the new rules.
TEST_F(TapAggPayloadEditWatchTest, AnEditThatFindsTooFewFreeEnginesMakesWayForAMoment) {
  History history(*this);
  configurePolicy();
  must(R"({"op":"tapAggBind","intf":"Ethernet2","policy":"pt"})");
  const std::vector<WatchedPacket> probes = {
      {"Ethernet2", {{"dst", "10.0.0.1"}, {"proto", 200}, {"payload", "111111112222222233333333"}}},
      {"Ethernet2",
       {{"dst", "10.0.0.1"},
        {"proto", 200},
        {"payload", "000000000000000000000000444444445555555566666666"}}},
      // Neither version steers it: the old words at the new offsets.
      {"Ethernet2",
       {{"dst", "10.0.0.1"},
        {"proto", 200},
        {"payload", "000000000000000000000000111111112222222233333333"}}},
      // The other class steers it throughout.
      {"Ethernet2", {{"dst", "10.0.0.1"}, {"proto", 6}, {"dstPort", 80}}}};
  const std::vector<Json> before = results(probes);
  ASSERT_EQ(before[3].value("multicastId", 0), 100);
  watch(probes);
  payloadAcl(newWords);
  const Json answer = watched();
  unwatch();
  EXPECT_GT(answer["seen"][1].size(), 1u);
  EXPECT_EQ(answer["seen"][2].size(), 1u) << answer["seen"][2];
  EXPECT_EQ(answer["seen"][3], Json::array({before[3]})) << "the other class stopped steering";
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_LE(answer["seen"][i].size(), 3u) << answer["seen"][i];
  }
  EXPECT_EQ(lookup("Ethernet2", probes[1].packet).value("multicastId", 0), 100);
  EXPECT_FALSE(lookup("Ethernet2", probes[0].packet).contains("multicastId"));
  expectFresh(*this, history, probes, "tap-payload-edit-makes-way");
  verify();
}

// While the policy waits for the ring to free the engines that its old words held, it is edited
// again: back to the old words, or to a third set. The payload rule steers nothing until the last
// version is written, steers nothing that no version steers, and the policy's other class steers
// throughout; the switch ends as a fresh start of the last version.
TEST_F(TapAggPayloadEditWatchTest, AnEditWhileTheRulesWaitForEnginesEndsAsAFreshStart) {
  const Words third = {{6, "0x77777777"}, {7, "0x11111111"}, {8, "0x22222222"}};
  for (const bool back : {true, false}) {
    SCOPED_TRACE(back ? "back to the old words" : "a third set of words");
    wipe();
    History history(*this);
    configurePolicy();
    must(R"({"op":"tapAggBind","intf":"Ethernet2","policy":"pt"})");
    const auto steered = [](const char* payload) {
      return Json{{"dst", "10.0.0.1"}, {"proto", 200}, {"payload", payload}};
    };
    const std::vector<WatchedPacket> probes = {
        {"Ethernet2", steered("111111112222222233333333")},
        {"Ethernet2", steered("000000000000000000000000444444445555555566666666")},
        {"Ethernet2", steered("000000000000000000000000000000000000000000000000"
                              "777777771111111122222222")},
        // No version steers it.
        {"Ethernet2", steered("000000000000000000000000")},
        // The other class steers it throughout.
        {"Ethernet2", {{"dst", "10.0.0.1"}, {"proto", 6}, {"dstPort", 80}}}};
    const std::vector<Json> before = results(probes);
    ASSERT_EQ(before[0].value("multicastId", 0), 100);
    const Json unsteered = before[1];
    ASSERT_EQ(unsteered, Json({{"verdict", "permit"}}));
    watch(probes);
    submit(aclRequest("ipv4", "p", payloadRules(newWords)));
    // Until the payload rule makes way: its old words steer no more.
    for (int records = 0;
         records < 200 && lookup("Ethernet2", probes[0].packet).contains("multicastId");
         ++records) {
      ASSERT_TRUE(step());
    }
    ASSERT_FALSE(lookup("Ethernet2", probes[0].packet).contains("multicastId"));
    if (back) {
      payloadAcl(oldWords);
    } else {
      payloadAcl(third);
    }
    const auto [seen, after] = endWatch(probes);
    EXPECT_EQ(seen[3], Json::array({before[3]})) << "a probe that no version steers was steered";
    EXPECT_EQ(seen[4], Json::array({before[4]})) << "the other class stopped steering";
    for (size_t i = 0; i < 3; ++i) {
      // Each edit's rules that make way send what they steered nowhere for a moment; nothing is
      // dropped and nothing goes to another group.
      for (const Json& result : seen[i]) {
        EXPECT_TRUE(result == unsteered || result == before[0] ||
                    result.value("multicastId", 0) == 0xffff)
            << "probe " << i << ": " << seen[i];
      }
      EXPECT_EQ(seen[i].back(), after[i]);
    }
    EXPECT_EQ(after[back ? 0 : 2].value("multicastId", 0), 100);
    expectFresh(*this, history, probes, Mox::concat("tap-payload-edit-while-waiting-", back));
    verify();
  }
}

// The same where both versions drop something: what both drop is never let through, and what the
// old rules dropped is never steered meanwhile.
TEST_F(TapAggPayloadEditWatchTest, AnEditThatMakesWayLetsNothingThroughThatBothVersionsDrop) {
  History history(*this);
  configurePolicy(/*denies=*/true);
  std::vector<WatchedPacket> probes;
  for (const char* port : {"Ethernet2", "Ethernet10"}) {
    must({{"op", "tapAggBind"}, {"intf", port}, {"policy", "pt"}});
    probes.push_back({port, {{"dst", "172.16.0.1"}, {"proto", 6}, {"dstPort", 22}}});
    probes.push_back({port,
                      {{"dst", "10.0.0.1"},
                       {"proto", 200},
                       {"payload", "000000000000000000000000444444445555555566666666"}}});
    // The old version drops it, the new one steers it.
    probes.push_back({port,
                      {{"dst", "172.16.0.1"},
                       {"proto", 200},
                       {"payload", "000000000000000000000000444444445555555566666666"}}});
    // The other class steers it throughout.
    probes.push_back({port, {{"dst", "10.0.0.1"}, {"proto", 6}, {"dstPort", 80}}});
  }
  const std::vector<Json> before = results(probes);
  ASSERT_TRUE(goesNowhere(before[0]));
  ASSERT_TRUE(goesNowhere(before[2]));
  watch(probes);
  payloadAcl(newWords, true);
  const Json answer = watched();
  unwatch();
  const std::vector<Json> after = results(probes);
  for (size_t i = 0; i < probes.size(); ++i) {
    const Json& seen = answer["seen"][i];
    SCOPED_TRACE(Mox::concat("probe ", i, ": ", seen.dump()));
    EXPECT_EQ(seen.front(), before[i]);
    EXPECT_EQ(seen.back(), after[i]);
    switch (i % 4) {
      case 0:
        for (const Json& result : seen) EXPECT_TRUE(goesNowhere(result));
        break;
      case 2:
        for (size_t j = 0; j + 1 < seen.size(); ++j) EXPECT_TRUE(goesNowhere(seen[j]));
        break;
      case 3:
        EXPECT_EQ(seen.size(), 1u) << "the other class stopped steering";
        break;
    }
  }
  EXPECT_GT(answer["seen"][1].size(), 1u) << "the payload rule went straight to its new words";
  EXPECT_EQ(after[1].value("multicastId", 0), 100);
  expectFresh(*this, history, probes, "tap-payload-edit-makes-way-denies");
  verify();
}

INSTANTIATE_TEST_SUITE_P(, TapAggPayloadEditWatchTest, testing::ValuesIn(tapPayloadEdits),
                         [](const auto& info) { return std::string(info.param.name); });

Json tapBinds(std::initializer_list<const char*> ports, const char* policy) {
  Json requests = Json::array();
  for (const char* port : ports) {
    requests.push_back({{"op", "tapAggBind"}, {"intf", port}, {"policy", policy}});
  }
  return requests;
}

/// Ports bound to another policy: "other" is bound already to Ethernet3 and Ethernet11, "wide" and
/// "early" are made by the binding. "taps" is on Port-Channel1 too, whose members are Ethernet5 and
/// Ethernet6 on the first chip and Ethernet13 on the second.
const PolicyEdit tapRebinds[] = {
    {"portsToOther", tapBinds({"Ethernet1", "Ethernet9"}, "other")},
    {"portsToWide", tapBinds({"Ethernet1", "Ethernet9"}, "wide")},
    {"onePortOfTheSetToWide", tapBinds({"Ethernet2"}, "wide")},
    {"portChannelToOther", tapBinds({"Port-Channel1"}, "other")},
    {"portChannelToWide", tapBinds({"Port-Channel1"}, "wide")},
    {"portsToEarly", tapBinds({"Ethernet1", "Ethernet9"}, "early")},
    {"portChannelToEarly", tapBinds({"Port-Channel1"}, "early")},
};

class TapAggRebindWatchTest : public SwitchTest, public testing::WithParamInterface<PolicyEdit> {
 protected:
  /// "taps" on Ethernet1, Ethernet2, Ethernet9 and Port-Channel1, "other" on Ethernet3 and
  /// Ethernet11; the probes come in by the ports of "taps".
  std::vector<WatchedPacket> configure() {
    boot({"jericho", "arad"}, 8);
    for (const Json& request : tapSetup) must(request);
    must(R"({"op":"portChannel","intf":"Port-Channel1",
             "members":["Ethernet5","Ethernet6","Ethernet13"]})");
    for (const char* port : tapPorts)
      must({{"op", "tapAggBind"}, {"intf", port}, {"policy", "taps"}});
    must(R"({"op":"tapAggBind","intf":"Port-Channel1","policy":"taps"})");
    for (const char* port : {"Ethernet3", "Ethernet11"})
      must({{"op", "tapAggBind"}, {"intf", port}, {"policy", "other"}});
    std::vector<WatchedPacket> probes;
    for (const char* port :
         {"Ethernet1", "Ethernet2", "Ethernet9", "Ethernet5", "Ethernet6", "Ethernet13"}) {
      for (const Json& packet : tapPackets()) probes.push_back({port, packet});
    }
    return probes;
  }
};

TEST_P(TapAggRebindWatchTest, EveryProbeGoesFromTheOldPolicysResultToTheNewOnes) {
  History history(*this);
  const std::vector<WatchedPacket> probes = configure();
  expectStraight(probes, [&] {
    for (const Json& request : GetParam().requests) must(request);
  });
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, probesOf(probes),
                                         Mox::concat("tap-rebind-", GetParam().name));
  verify();
}

// The ports bound back to "taps" at each step of the rebind's writing. Left (README): bound back
// before the ring has run any of the rebind's records, they are steered by neither policy for a
// moment.
TEST_P(TapAggRebindWatchTest, DISABLED_ARebindUndoneWhileItIsWrittenGoesOnlyBetweenTheTwo) {
  expectUndoneWhileWritten(
      *this, [&] { return configure(); }, GetParam(), boundBackTo(GetParam(), "taps"));
}

INSTANTIATE_TEST_SUITE_P(, TapAggRebindWatchTest, testing::ValuesIn(tapRebinds),
                         [](const auto& info) { return std::string(info.param.name); });

class TapAggRebindDuringWarmStartWatchTest : public TapAggRebindWatchTest {};

// The host binds the ports to another policy during a warm start, while the start still keeps the
// numbers that the policies' ports had before it. "wide" is on Ethernet4 and Ethernet12 already.
// Each probe goes from the old policy's result to the new one's, and the ports that stay with
// "taps" keep its steering: a policy that takes a rebound port takes back its own number, not the
// one that the port shared with the ports it leaves. The switch then reads as a fresh start, also
// after restarts.
TEST_P(TapAggRebindDuringWarmStartWatchTest, EveryProbeGoesFromTheOldPolicysResultToTheNewOnes) {
  History history(*this);
  const std::vector<WatchedPacket> probes = configure();
  for (const char* port : {"Ethernet4", "Ethernet12"})
    must({{"op", "tapAggBind"}, {"intf", port}, {"policy", "wide"}});
  const auto reach = [&] {
    beginRestart();
    while (!(agent().vornAclAgentSm() && agentSm().aradAclSm() &&
             aacd().warmStartHolds()->keeps(Hardware::Vorn::AradAcl::featureTapAgg)))
      ASSERT_TRUE(step());
  };
  expectRequestsDuringWarmStartGoStraight(*this, history, probes, GetParam(), reach,
                                          "tap-rebind-warm-");
}

INSTANTIATE_TEST_SUITE_P(, TapAggRebindDuringWarmStartWatchTest, testing::ValuesIn(tapRebinds),
                         [](const auto& info) { return std::string(info.param.name); });

/// A warm restart of two tap policies on ports of both chips, as configured and once ports were
/// bound to a policy made after the others.
const PolicyEdit tapRestarts[] = {
    {"asConfigured", {}},
    {"afterPortsToWide", tapBinds({"Ethernet1", "Ethernet9"}, "wide")},
    {"afterOnePortOfTheSetToOther", tapBinds({"Ethernet2"}, "other")},
};

class TapAggWarmRestartWatchTest : public SwitchTest,
                                   public testing::WithParamInterface<PolicyEdit> {};

// The policies are built anew in the order of their names, not in the one in which they took
// their entries: each takes its own places again, and every port steers as before throughout.
TEST_P(TapAggWarmRestartWatchTest, EveryPortSteersAsBeforeAndEndsAsAFreshStart) {
  History history(*this);
  boot({"jericho", "arad"}, 8);
  for (const Json& request : tapSetup) must(request);
  for (const char* port : tapPorts)
    must({{"op", "tapAggBind"}, {"intf", port}, {"policy", "taps"}});
  for (const char* port : {"Ethernet3", "Ethernet11"})
    must({{"op", "tapAggBind"}, {"intf", port}, {"policy", "other"}});
  for (const Json& request : GetParam().requests) must(request);
  std::vector<WatchedPacket> probes;
  std::vector<Probe> all;
  for (const char* port : {"Ethernet1", "Ethernet2", "Ethernet9", "Ethernet3", "Ethernet11"}) {
    for (const Json& packet : tapPackets()) {
      probes.push_back({port, packet});
      all.push_back({.in = port, .packet = packet});
    }
  }
  expectKeptThroughWarmRestarts(*this, probes);
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, all,
                                         Mox::concat("tap-restart-", GetParam().name));
  verify();
}

INSTANTIATE_TEST_SUITE_P(, TapAggWarmRestartWatchTest, testing::ValuesIn(tapRestarts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
