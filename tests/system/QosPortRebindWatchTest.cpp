// A port, or a port-channel whose members lie on both chips, that selects its QoS map by number and
// is bound to another map while its old map is edited, watched from inside (`watch`,
// docs/host.md): each probe in by it goes from the old map's marking and policer, by way of the old
// map's new version at most, to the new map's; it is never unmarked where both maps mark, and never
// meets a policer that neither has. The ports that stay on the old map go straight to its new
// version. The switch then reads as a fresh start of its configuration, through a plain restart.

#include "system/CaseNames.h"
#include "system/FreshSwitch.h"
#include "system/QosTest.h"

namespace {

using WatchedPacket = SwitchTest::WatchedPacket;

/// Where the second change comes: a tenth of the steps that the first takes alone, or with the
/// agent down, both made before the warm start.
constexpr U32 whileDown = QosTest::lastTenth + 1;

/// The interface that goes over; whether the old map's edit comes before the rebind; and when the
/// second change comes.
using Row = std::tuple<const char*, bool, U32>;

/// Two chips, a Jericho (Ethernet1..8) and an Arad (Ethernet9..16). The map "m" on the ports
/// Ethernet1 and Ethernet9, which may go over to the map "n", on Ethernet2 and Ethernet10, which
/// stay, and on Port-Channel1 of Ethernet5 and Ethernet13; and a map "x", whose entries lie after
/// those of "m", on Ethernet3 and Ethernet11.
class QosPortRebindTest : public QosTest {
 public:
  static constexpr const char* movers[] = {"Ethernet1", "Ethernet9", "Port-Channel1"};
  static constexpr const char* stayers[] = {"Ethernet2", "Ethernet10"};

  static std::vector<Json> classes() {
    return {marking("ipv4", "web", 10, 1000), marking("ipv6", "web", 12, 2000)};
  }
  static std::vector<Json> edited() {
    return {marking("ipv4", "web", 30, 5000), marking("ipv6", "web", 31)};
  }
  static std::vector<Json> other() {
    return {marking("ipv4", "web", 40, 7000), marking("ipv6", "web", 42, 3000)};
  }

  /// With `newMapElsewhere` the map "n" is on Ethernet4 and Ethernet12 too, so that its entries
  /// are on both chips before any port goes over to it.
  void begin(bool newMapElsewhere = false) {
    start({"jericho", "arad"});
    must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet5","Ethernet13"]})");
    policy("m", classes());
    policy("n", other());
    for (const char* intf : movers) apply(intf, "m");
    for (const char* intf : stayers) apply(intf, "m");
    policy("x", {marking("ipv4", "web", 50, 9000), marking("ipv6", "web", 52, 4000)});
    for (const char* intf : {"Ethernet3", "Ethernet11"}) apply(intf, "x");
    for (const char* intf : {"Ethernet4", "Ethernet12"}) {
      if (newMapElsewhere) apply(intf, "n");
    }
  }

  /// The port that stays on the old map on the chip of `port`.
  static std::string stayerBeside(const std::string& port) {
    return std::stoi(port.substr(std::strlen("Ethernet"))) <= 8 ? stayers[0] : stayers[1];
  }

  /// Every packet in by every interface, the port-channel by each of its members.
  static std::vector<WatchedPacket> probes() {
    std::vector<Json> packets;
    for (const char* packet : {web4, dns4, web6, dns6, nonIp}) {
      packets.push_back(Json::parse(packet));
    }
    std::vector<WatchedPacket> all;
    for (const Json& packet : packets) {
      for (const char* intf : {"Ethernet1", "Ethernet9", "Ethernet2", "Ethernet10"}) {
        all.push_back({intf, packet, "", {{"inPort", intf}}});
      }
      for (const char* member : {"Ethernet5", "Ethernet13"}) {
        all.push_back({"Port-Channel1", packet, "", {{"inPort", member}}});
      }
    }
    return all;
  }

  /// The probe of `all` at `i` as the port that stays on the old map beside it has it.
  static size_t besideOf(const std::vector<WatchedPacket>& all, size_t i) {
    const std::string beside = stayerBeside(all[i].more["inPort"]);
    return std::ranges::find_if(all,
                                [&](const WatchedPacket& q) {
                                  return q.in == beside && q.packet == all[i].packet;
                                }) -
           all.begin();
  }

  /// The web probes read the new map's marking where they come in by `intf`, else the old map's new
  /// version.
  static void expectFinalMarkings(const std::vector<WatchedPacket>& all,
                                  const std::vector<Json>& after, const std::string& intf) {
    for (size_t i = 0; i < all.size(); ++i) {
      const bool moved = all[i].in == intf;
      if (all[i].packet == Json::parse(web4)) {
        EXPECT_EQ(after[i].value("dscp", unmarked), moved ? 40 : 30) << describe(all[i], after[i]);
      } else if (all[i].packet == Json::parse(web6)) {
        EXPECT_EQ(after[i].value("dscp", unmarked), moved ? 42 : 31) << describe(all[i], after[i]);
      }
    }
  }

  void expectAsAfreshThroughAPlainRestart(const History& history,
                                          const std::vector<WatchedPacket>& all,
                                          const std::string& name) {
    ::expectAsAfreshThroughAPlainRestart(*this, history, all, name, true);
  }
};

class QosPortRebindWatchTest : public QosPortRebindTest, public testing::WithParamInterface<Row> {};

// The rebind and the old map's edit, in either order, the second while the first is on its way
// (from the same batch of requests to the last records of the first), or both while the agent is
// down. Where the rebind comes first the edit waits until the interface has left, so it goes
// straight; otherwise it may meet the old map's new version between, as a port that stays has it.
TEST_P(QosPortRebindWatchTest, AMemberGoesFromTheOldMapToTheNewOnly) {
  const auto& [intf, editFirst, when] = GetParam();
  const Json rebind = applyRequest(intf, "n");
  const Json edit = policyRequest("m", edited());
  const Json& first = editFirst ? edit : rebind;
  const Json& second = editFirst ? rebind : edit;
  const U32 steps = when == whileDown ? 0 : stepsOf([&] { begin(); }, first);
  ASSERT_TRUE(when == whileDown || steps > lastTenth);
  History history(*this);
  begin();
  const std::vector<WatchedPacket> all = probes();
  const std::vector<Json> before = results(all);
  watch(all);
  if (when == whileDown) {
    killAgent();
    submit(first);
    submit(second);
    restart();
    EXPECT_EQ(status()["start"], "warm");
  } else {
    submit(first);
    stepUpTo(stepsUntil(when, steps));
    submit(second);
  }
  const auto [seen, after] = endWatch(all);
  ASSERT_EQ(seen.size(), all.size());
  expectFinalMarkings(all, after, intf);
  const bool mayMeetEdit = editFirst || when == whileDown;
  for (size_t i = 0; i < all.size(); ++i) {
    const bool moves = all[i].in == intf;
    std::vector<Json> between;
    if (moves && mayMeetEdit) between.push_back(after[besideOf(all, i)]);
    expectStages(all[i], seen[i], before[i], between, after[i]);
  }
  expectAsAfreshThroughAPlainRestart(
      history, all, Mox::concat("qos-port-rebind-", testNameOf(intf), editFirst, "-", when));
}

INSTANTIATE_TEST_SUITE_P(Qos, QosPortRebindWatchTest,
                         testing::Combine(testing::ValuesIn(QosPortRebindTest::movers),
                                          testing::Bool(), testing::Range(0u, whileDown + 1)),
                         [](const auto& info) {
                           const U32 when = std::get<2>(info.param);
                           return Mox::concat(testNameOf(std::get<0>(info.param)),
                                              std::get<1>(info.param) ? "EditedFirst" : "",
                                              when == whileDown ? std::string("WhileDown")
                                                                : Mox::concat("At", when));
                         });

/// The interface that goes over, whether the old map's edit comes before the rebind, how many steps
/// before them the other map "x" was edited, and whether the new map marks other ports already.
using AfterAnother = std::tuple<const char*, bool, U32, bool>;

class QosPortRebindAfterAnotherWatchTest : public QosPortRebindTest,
                                           public testing::WithParamInterface<AfterAnother> {};

// The map after the old one in the banks was edited just before: its old entries, which the old
// map's edit finds free beside its own, still name their policers on the ring, so the old map's
// new entries wait for the ring to let those go. The rebind that comes meanwhile goes beside the
// edit being written. Where the new map's entries are in already, the port selects them at once,
// before the old map's new version is in, which must not take the port back then.
TEST_P(QosPortRebindAfterAnotherWatchTest, AMemberGoesBesideTheOldMapsEditWhileItWaits) {
  const auto& [intf, editFirst, before, newMapElsewhere] = GetParam();
  History history(*this);
  begin(newMapElsewhere);
  const std::vector<WatchedPacket> all = probes();
  const std::vector<Json> old = results(all);
  watch(all);
  submit(policyRequest("x", {marking("ipv4", "web", 51, 9500), marking("ipv6", "web", 53, 4500)}));
  stepUpTo(before);
  const Json rebind = applyRequest(intf, "n");
  // Both classes policed, so that each of the old map's class ACLs may wait for the ring.
  const Json edit =
      policyRequest("m", {marking("ipv4", "web", 30, 5000), marking("ipv6", "web", 31, 2500)});
  submitBoth(editFirst, edit, rebind);
  const auto [seen, after] = endWatch(all);
  ASSERT_EQ(seen.size(), all.size());
  expectFinalMarkings(all, after, intf);
  for (size_t i = 0; i < all.size(); ++i) {
    std::vector<Json> between;
    if (all[i].in == intf && editFirst) between.push_back(after[besideOf(all, i)]);
    expectStages(all[i], seen[i], old[i], between, after[i]);
  }
  expectAsAfreshThroughAPlainRestart(history, all,
                                     Mox::concat("qos-port-rebind-after-", testNameOf(intf),
                                                 editFirst, "-", before, newMapElsewhere));
}

INSTANTIATE_TEST_SUITE_P(Qos, QosPortRebindAfterAnotherWatchTest,
                         testing::Combine(testing::ValuesIn(QosPortRebindTest::movers),
                                          testing::Bool(), testing::Values(4u, 8u, 16u),
                                          testing::Bool()),
                         [](const auto& info) {
                           return Mox::concat(testNameOf(std::get<0>(info.param)),
                                              std::get<1>(info.param) ? "EditedFirst" : "",
                                              std::get<2>(info.param), "StepsAfterAnother",
                                              std::get<3>(info.param) ? "NewMapInAlready" : "");
                         });

/// The same rows, but for the third: the tenth of the steps of the Arad's return at which both
/// changes come, one right after the other.
class QosPortRebindReturnWatchTest : public QosPortRebindTest,
                                     public testing::WithParamInterface<Row> {};

// The Arad comes back blank while the interface goes over and the old map is edited. There its
// probes go from the chip's absence to unmarked, and then only forward: the old map's old version
// as it is written again, its new version (where the edit came first, or for a port that stays),
// then the new map; the Jericho's go as on a switch whose chips stay.
TEST_P(QosPortRebindReturnWatchTest, OnTheChipThatComesBackAMemberGoesForwardOnly) {
  const auto& [intf, editFirst, when] = GetParam();
  const Json rebind = applyRequest(intf, "n");
  const Json edit = policyRequest("m", edited());
  const Json back = Json::parse(R"({"op":"chip","index":1,"present":true})");
  const auto leave = [&] { must(R"({"op":"chip","index":1,"present":false})"); };
  const U32 steps = stepsOf(
      [&] {
        begin();
        leave();
      },
      back);
  ASSERT_GT(steps, lastTenth);
  History history(*this);
  begin();
  const std::vector<WatchedPacket> all = probes();
  const std::vector<Json> marked = results(all);
  leave();
  watch(all);
  submit(back);
  stepUpTo(stepsUntil(when, steps));
  submitBoth(editFirst, edit, rebind);
  const auto [seen, after] = endWatch(all);
  ASSERT_EQ(seen.size(), all.size());
  expectFinalMarkings(all, after, intf);
  for (size_t i = 0; i < all.size(); ++i) {
    const bool moves = all[i].in == intf;
    const bool returns = stayerBeside(all[i].more["inPort"]) == stayers[1];
    const Json away = {{"error", "the chip Arad1 is away"}};
    std::vector<Json> between;
    if (returns) between = {Json{{"verdict", "permit"}}, marked[i]};
    if (moves && editFirst) between.push_back(after[besideOf(all, i)]);
    expectStages(all[i], seen[i], returns ? away : marked[i], between, after[i]);
  }
  expectAsAfreshThroughAPlainRestart(
      history, all, Mox::concat("qos-port-rebind-back-", testNameOf(intf), editFirst, "-", when));
}

INSTANTIATE_TEST_SUITE_P(Qos, QosPortRebindReturnWatchTest,
                         testing::Combine(testing::ValuesIn(QosPortRebindTest::movers),
                                          testing::Bool(), testing::Values(0u, 3u, 6u, 9u)),
                         [](const auto& info) {
                           return Mox::concat(testNameOf(std::get<0>(info.param)),
                                              std::get<1>(info.param) ? "EditedFirst" : "", "At",
                                              std::get<2>(info.param));
                         });

/// The interface that goes over, and whether the rebind is made while the agent is down.
using FullRow = std::tuple<const char*, bool>;

/// Two chips of 32 ports, a Jericho (Ethernet1..32) and an Arad (Ethernet33..64), each with all of
/// its 29 port map numbers taken: the map "m" on the mover (Ethernet1, or Port-Channel1 of
/// Ethernet5 and Ethernet37), which alone selects it there, and 28 maps more on other ports of
/// both. The map "n" is on neither chip before the rebind.
class QosPortRebindFullChipWatchTest : public QosTest, public testing::WithParamInterface<FullRow> {
 public:
  static constexpr U32 fillers = 28;

  void begin(const std::string& mover) {
    start({"jericho", "arad"}, 32);
    must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet5","Ethernet37"]})");
    policy("m", {marking("ipv4", "web", 10, 1000), marking("ipv6", "web", 12, 2000)});
    policy("n", {marking("ipv4", "web", 40, 7000), marking("ipv6", "web", 42, 3000)});
    for (U32 n = 0; n < fillers; ++n) {
      const std::string name = Mox::concat("f", n);
      policy(name, {marking("ipv4", "dns", n + 1)});
      const U32 port = n < 3 ? n + 2 : n + 3;
      for (U32 offset : {0u, 32u}) apply(Mox::concat("Ethernet", port + offset), name);
    }
    apply(mover, "m");
  }
};

// A port's QoS map by number takes no number from the map that it leaves: on a chip without a
// free one, the mover leaves the old map first and is unmarked until the new map's entries are
// in, then reads as a fresh start, through a plain restart.
TEST_P(QosPortRebindFullChipWatchTest, AMoverLeavesTheOldMapFirstAndEndsAsAFreshStart) {
  const auto& [mover, whileDown] = GetParam();
  History history(*this);
  begin(mover);
  ASSERT_THAT(refusal(applyRequest("Ethernet32", "n")),
              testing::HasSubstr("has no QoS port map number left"));
  std::vector<WatchedPacket> all;
  const bool channel = std::string(mover) == "Port-Channel1";
  for (const char* packet : {web4, web6, dns4}) {
    for (const char* port : channel ? std::vector<const char*>{"Ethernet5", "Ethernet37"}
                                    : std::vector<const char*>{"Ethernet1"}) {
      all.push_back({mover, Json::parse(packet), "", {{"inPort", port}}});
    }
    all.push_back({"Ethernet2", Json::parse(packet), "", {{"inPort", "Ethernet2"}}});
  }
  const auto [before, seen, after] =
      watchThrough(all, whileDown, [&] { submit(applyRequest(mover, "n")); });
  ASSERT_EQ(seen.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].in != mover) {
      EXPECT_EQ(seen[i], Json::array({before[i]})) << describe(all[i], seen[i]);
      continue;
    }
    if (all[i].packet == Json::parse(web4)) {
      EXPECT_EQ(after[i].value("dscp", unmarked), 40) << describe(all[i], after[i]);
    }
    expectStages(all[i], seen[i], before[i], {Json{{"verdict", "permit"}}}, after[i]);
  }
  ::expectAsAfreshThroughAPlainRestart(
      *this, history, all,
      Mox::concat("qos-port-rebind-full-", testNameOf(mover), whileDown ? "-down" : ""), true);
}

INSTANTIATE_TEST_SUITE_P(Qos, QosPortRebindFullChipWatchTest,
                         testing::Combine(testing::Values("Ethernet1", "Port-Channel1"),
                                          testing::Bool()),
                         [](const auto& info) {
                           return Mox::concat(testNameOf(std::get<0>(info.param)),
                                              std::get<1>(info.param) ? "WhileDown" : "Live");
                         });

/// The same chips with "m" also on Ethernet32 and Ethernet64, so that its number serves another
/// port on each chip: the pool has a number for every map but "n".
class QosPortRebindSharedNumberWatchTest : public QosPortRebindFullChipWatchTest {};

// The new map finds no number, and the mover's leaving would free none: live, the rebind is
// refused before the mover leaves the old map, so every probe keeps its marking throughout. While
// the agent is down, the warm start gives the number where a cold start gives it, the whole map at
// once: a probe goes from its old marking to its new one at most by way of none, and never meets
// a policer that has let its rate go. Either way the switch reads as a fresh start, through a
// plain restart.
TEST_P(QosPortRebindSharedNumberWatchTest, ARefusedRebindLeavesTheOldMapMarking) {
  const auto& [mover, whileDown] = GetParam();
  History history(*this);
  begin(mover);
  for (const char* sharer : {"Ethernet32", "Ethernet64"}) apply(sharer, "m");
  std::vector<WatchedPacket> all;
  const bool channel = std::string(mover) == "Port-Channel1";
  for (const char* packet : {web4, web6}) {
    for (const char* port : channel ? std::vector<const char*>{"Ethernet5", "Ethernet37"}
                                    : std::vector<const char*>{"Ethernet1"}) {
      all.push_back({mover, Json::parse(packet), "", {{"inPort", port}}});
    }
    for (const char* port : {"Ethernet32", "Ethernet64"}) {
      all.push_back({port, Json::parse(packet), "", {{"inPort", port}}});
    }
  }
  const std::vector<Json> before = results(all);
  watch(all);
  if (whileDown) {
    killAgent();
    must(applyRequest(mover, "n"));
    restart();
    EXPECT_EQ(status()["start"], "warm");
  } else {
    EXPECT_THAT(refusal(applyRequest(mover, "n")),
                testing::HasSubstr("has no QoS port map number left"));
  }
  const auto [seen, after] = endWatch(all);
  ASSERT_EQ(seen.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    if (!whileDown) {
      EXPECT_EQ(seen[i], Json::array({before[i]})) << describe(all[i], seen[i]);
      continue;
    }
    EXPECT_EQ(seen[i].front(), before[i]) << describe(all[i], seen[i]);
    EXPECT_EQ(seen[i].back(), after[i]) << describe(all[i], seen[i]);
    EXPECT_LE(seen[i].size(), all[i].in == mover ? 3u : 2u) << describe(all[i], seen[i]);
    for (const Json& result : seen[i]) {
      EXPECT_EQ(result.contains("policer"), result.contains("cirKbps"))
          << describe(all[i], seen[i]);
    }
  }
  ::expectAsAfreshThroughAPlainRestart(
      *this, history, all,
      Mox::concat("qos-port-rebind-shared-", testNameOf(mover), whileDown ? "-down" : ""), true);
}

INSTANTIATE_TEST_SUITE_P(Qos, QosPortRebindSharedNumberWatchTest,
                         testing::Combine(testing::Values("Ethernet1", "Port-Channel1"),
                                          testing::Bool()),
                         [](const auto& info) {
                           return Mox::concat(testNameOf(std::get<0>(info.param)),
                                              std::get<1>(info.param) ? "WhileDown" : "");
                         });

/// The member that leaves Port-Channel1 or joins it, its own map, whether it joins, and whether
/// that is while the agent is down.
using MemberRow = std::tuple<const char*, const char*, bool, bool>;

class QosMemberWatchTest : public QosPortRebindTest, public testing::WithParamInterface<MemberRow> {
 public:
  static Json membersRequest(const std::vector<std::string>& members) {
    return {{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", members}};
  }
};

// Port-Channel1 is on "m" and the member's own map is "n" or "m" too: a port in a port-channel
// takes the port-channel's map, and its own once it leaves. Its probes go from one map's marking
// straight to the other's, or keep "m"'s; the other member's and the ports that stay keep theirs.
TEST_P(QosMemberWatchTest, APacketGoesFromOneMapToTheOtherOnly) {
  const auto& [member, own, joins, whileDown] = GetParam();
  const std::string partner = std::string(member) == "Ethernet5" ? "Ethernet13" : "Ethernet5";
  const std::vector<std::string> both = {"Ethernet5", "Ethernet13"};
  History history(*this);
  start({"jericho", "arad"});
  must(membersRequest(joins ? std::vector<std::string>{partner} : both));
  policy("m", classes());
  policy("n", other());
  apply("Port-Channel1", "m");
  apply(member, own);
  for (const char* intf : stayers) apply(intf, "m");
  std::vector<WatchedPacket> all;
  for (const char* packet : {web4, web6, dns4}) {
    for (const std::string& port :
         {std::string(member), partner, std::string(stayers[0]), std::string(stayers[1])}) {
      all.push_back({port, Json::parse(packet), "", {{"inPort", port}}});
    }
  }
  const auto [before, seen, after] = watchThrough(all, whileDown, [&] {
    submit(membersRequest(joins ? both : std::vector<std::string>{partner}));
  });
  ASSERT_EQ(seen.size(), all.size());
  const bool toOther = std::string(own) == "n";
  for (size_t i = 0; i < all.size(); ++i) {
    const bool moves = all[i].in == member && toOther;
    const bool toOwn = moves && !joins;
    if (all[i].packet == Json::parse(web4)) {
      EXPECT_EQ(after[i].value("dscp", unmarked), toOwn ? 40 : 10) << describe(all[i], after[i]);
    } else if (all[i].packet == Json::parse(web6)) {
      EXPECT_EQ(after[i].value("dscp", unmarked), toOwn ? 42 : 12) << describe(all[i], after[i]);
    }
    if (moves) {
      expectStages(all[i], seen[i], before[i], {}, after[i]);
    } else {
      EXPECT_EQ(seen[i], Json::array({before[i]})) << describe(all[i], seen[i]);
    }
  }
  expectAsAfreshThroughAPlainRestart(
      history, all,
      Mox::concat("qos-member-", member, "-", own, joins ? "-joins" : "-leaves",
                  whileDown ? "-down" : ""));
}

INSTANTIATE_TEST_SUITE_P(Qos, QosMemberWatchTest,
                         testing::Combine(testing::Values("Ethernet5", "Ethernet13"),
                                          testing::Values("n", "m"), testing::Bool(),
                                          testing::Bool()),
                         [](const auto& info) {
                           return Mox::concat(std::get<0>(info.param), "Of",
                                              std::get<1>(info.param),
                                              std::get<2>(info.param) ? "Joins" : "Leaves",
                                              std::get<3>(info.param) ? "WhileDown" : "Live");
                         });

/// What comes right after a member leaves Port-Channel1 for its own binding of the port-channel's
/// map "m", or joins it from one.
enum class AfterMove { edited, unbound, editedWhileDown };
constexpr const char* afterMoveNames[] = {"ThenEdited", "ThenUnbound", "BothWhileDown"};

/// The member, whether it joins, and what comes after.
using OwnNameRow = std::tuple<const char*, bool, AfterMove>;

class QosMemberPolicerTest : public QosPortRebindTest,
                             public testing::WithParamInterface<OwnNameRow> {};

// The port holds both of its names on the map until the ring has run its new selection, and the
// policers count one use of it. An edit or unbind that comes at once, or an edit made with the
// move while the agent is down, takes and frees each use once: the switch reads as a fresh start,
// and once every binding is gone the meter tables are empty on both chips.
TEST_P(QosMemberPolicerTest, ThePolicersGoWithTheirLastUse) {
  const auto& [member, joins, after] = GetParam();
  const std::string partner = std::string(member) == "Ethernet5" ? "Ethernet13" : "Ethernet5";
  const std::vector<std::string> both = {"Ethernet5", "Ethernet13"};
  const auto members = [](const std::vector<std::string>& ports) {
    return QosMemberWatchTest::membersRequest(ports);
  };
  History history(*this);
  start({"jericho", "arad"});
  must(members(joins ? std::vector<std::string>{partner} : both));
  policy("m", classes());
  apply("Port-Channel1", "m");
  apply(member, "m");
  for (const char* intf : stayers) apply(intf, "m");
  if (after == AfterMove::editedWhileDown) killAgent();
  submit(members(joins ? both : std::vector<std::string>{partner}));
  submit(after == AfterMove::unbound ? applyRequest(member, "") : policyRequest("m", edited()));
  if (after == AfterMove::editedWhileDown) restart();
  settle();
  std::vector<WatchedPacket> all;
  for (const char* packet : {web4, web6}) {
    for (const std::string& port : {std::string(member), partner}) {
      all.push_back({port, Json::parse(packet), "", {{"inPort", port}}});
    }
  }
  expectAsAfreshThroughAPlainRestart(
      history, all,
      Mox::concat("qos-own-name-", member, joins ? "-joins" : "", afterMoveNames[int(after)]));
  for (const std::string& intf : {std::string("Port-Channel1"), std::string(member)}) {
    apply(intf, "");
  }
  for (const char* intf : stayers) apply(intf, "");
  for (U16 fap : {0, 1}) expectClean(fap);
}

INSTANTIATE_TEST_SUITE_P(Qos, QosMemberPolicerTest,
                         testing::Combine(testing::Values("Ethernet5", "Ethernet13"),
                                          testing::Bool(),
                                          testing::Values(AfterMove::edited, AfterMove::unbound,
                                                          AfterMove::editedWhileDown)),
                         [](const auto& info) {
                           return Mox::concat(std::get<0>(info.param),
                                              std::get<1>(info.param) ? "Joins" : "Leaves",
                                              afterMoveNames[int(std::get<2>(info.param))]);
                         });

}  // namespace
