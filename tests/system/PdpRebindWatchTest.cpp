// Ports bound to another control-plane map, watched from inside (`watch`, docs/host.md): each
// trapped probe in by them goes from its class and policer in the old map straight to those of the
// new one, on a Jericho and on an Arad, and never reaches the CPU unpoliced between. The switch
// then reads as a fresh start of its configuration, through a plain restart.

#include "system/CaseNames.h"
#include "system/FreshSwitch.h"
#include "system/QosTest.h"

namespace {

using WatchedPacket = SwitchTest::WatchedPacket;

constexpr auto ospf4 = R"({"dst":"10.0.0.1","proto":89})";
constexpr auto ospf6 = R"({"dst":"2001:db8::1","proto":89})";
constexpr auto stp = R"({"dstMac":"01:80:c2:00:00:00"})";

/// A control-plane map's committed rates, in kbps, by the class that it polices.
struct Rates {
  U32 ospf;
  U32 stp;
};
/// "cp" as it is bound first and as its edit makes it, and "cp2".
constexpr Rates cpRates{1000, 5000}, cpEditedRates{1500, 5500}, cp2Rates{3000, 6000};
/// How far a policer's rate, as the meter tables give it, may lie from its class's.
constexpr int ospfTolerance = 30, stpTolerance = 60;

/// The interfaces that go over; whether the new map is on other ports of both chips already;
/// whether the rebind is made while the agent is down, before a warm start; and whether the old map
/// is edited just before it.
using Row = std::tuple<std::vector<std::string>, bool, bool, bool>;

/// Two chips, a Jericho (Ethernet1..8) and an Arad (Ethernet9..16), with the control-plane map "cp"
/// on the movers and on Ethernet2 and Ethernet10, which stay, and the map "cp2" that the movers go
/// over to.
class PdpRebindTest : public QosTest {
 public:
  static constexpr U32 portsPerChip = 8;
  /// The members of Port-Channel1, one on each chip.
  static constexpr const char* pcMembers[] = {"Ethernet5", "Ethernet13"};
  static constexpr const char* stayers[] = {"Ethernet2", "Ethernet10"};
  static constexpr const char* watchedPorts[] = {"Ethernet1",  "Ethernet9", "Ethernet2",
                                                 "Ethernet10", "Ethernet5", "Ethernet13"};

  static const char* stpPacket() { return stp; }
  static Json policed(const char* builtIn, U32 rate) {
    return {{"builtIn", builtIn}, {"police", {{"rate", rate}, {"burst", 10000}}}};
  }
  static Json classesRequest(const std::string& name, const Json& classes) {
    return {{"op", "pdpPolicy"}, {"name", name}, {"classes", classes}};
  }
  static Json mapRequest(const std::string& name, const Rates& rates) {
    return classesRequest(name, {policed("ospf", rates.ospf), policed("stp", rates.stp)});
  }
  static Json bindRequest(const std::string& intf, const Json& name) {
    return {{"op", "pdpBind"}, {"intf", intf}, {"policy", name}};
  }
  static Json membersRequest(const std::vector<std::string>& members) {
    return {{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", members}};
  }

  /// A Jericho and an Arad of `ports` each, with the control-plane policy, Port-Channel1 of
  /// `members`, the map `old` at "cp"'s rates and `next` at "cp2"'s, bound nowhere yet.
  void makeMaps(U32 ports, const std::vector<std::string>& members, const std::string& old = "cp",
                const std::string& next = "cp2") {
    Json chips = Json::array();
    for (const char* family : {"jericho", "arad"}) {
      chips.push_back({{"family", family}, {"ports", ports}});
    }
    must({{"op", "switch"}, {"chips", chips}, {"pdp", true}});
    must(membersRequest(members));
    must(mapRequest(old, cpRates));
    must(mapRequest(next, cp2Rates));
  }
  /// The two chips of eight ports, Port-Channel1 of `members`, and both maps, bound nowhere yet.
  void makeMaps(const std::vector<std::string>& members) { makeMaps(portsPerChip, members); }
  /// "cp" on the ports that stay, and "cp2" on other ports of both chips where `newMapElsewhere`.
  void bindTheOthers(bool newMapElsewhere) {
    for (const char* intf : stayers) must(bindRequest(intf, "cp"));
    for (const char* intf : {"Ethernet4", "Ethernet12"}) {
      if (newMapElsewhere) must(bindRequest(intf, "cp2"));
    }
  }

  void begin(const std::vector<std::string>& movers, bool newMapElsewhere) {
    makeMaps({std::begin(pcMembers), std::end(pcMembers)});
    for (const std::string& intf : movers) must(bindRequest(intf, "cp"));
    bindTheOthers(newMapElsewhere);
  }

  /// Every packet in by every port, the port-channel by each of its members.
  static std::vector<WatchedPacket> probes() {
    std::vector<WatchedPacket> all;
    for (const char* packet : {ospf4, ospf6, stp, web4}) {
      for (const char* port : watchedPorts) {
        const bool member = std::ranges::count(pcMembers, std::string(port)) > 0;
        all.push_back({.in = member ? "Port-Channel1" : port,
                       .packet = Json::parse(packet),
                       .more = {{"inPort", port}}});
      }
    }
    return all;
  }

  /// Whether the probe comes in by a port of the Arad.
  static bool onArad(const WatchedPacket& probe) {
    const std::string port = probe.more["inPort"];
    return U32(std::stoi(port.substr(std::strlen("Ethernet")))) > portsPerChip;
  }

  /// The probe of `all` at `i` as the port that stays on the old map on its chip has it.
  static size_t besideOf(const std::vector<WatchedPacket>& all, size_t i) {
    const std::string beside = stayers[onArad(all[i])];
    return std::ranges::find_if(all,
                                [&](const WatchedPacket& q) {
                                  return q.in == beside && q.packet == all[i].packet;
                                }) -
           all.begin();
  }

  static Json edit() { return mapRequest("cp", cpEditedRates); }

  static bool movesIn(const std::vector<std::string>& movers, const WatchedPacket& probe) {
    return std::ranges::count(movers, probe.in) > 0;
  }
  static bool staysIn(const WatchedPacket& probe) { return std::ranges::count(stayers, probe.in); }

  /// The rates of "cp2" where the probe's port went over to it, else of "cp", edited or not.
  static const Rates& ratesOf(bool toNewMap, bool edited) {
    return toNewMap ? cp2Rates : edited ? cpEditedRates : cpRates;
  }
  /// Expects the trapped probe's result to be policed at its class's rate in `rates`.
  static void expectPolicedAt(const WatchedPacket& probe, const Json& result, const Rates& rates) {
    const int rate = result.value("pdpCirKbps", unmarked);
    if (probe.packet == Json::parse(stp)) {
      EXPECT_NEAR(rate, rates.stp, stpTolerance) << describe(probe, result);
    } else {
      EXPECT_NEAR(rate, rates.ospf, ospfTolerance) << describe(probe, result);
    }
  }

  /// Expects no result seen to name a policer without a rate: one let go while entries still name
  /// it.
  static void expectNoPolicerWithoutRate(const WatchedPacket& probe, const Json& seen) {
    for (const Json& result : seen) {
      EXPECT_EQ(result.contains("pdpPolicer"), result.contains("pdpCirKbps"))
          << describe(probe, seen);
    }
  }

  /// The trapped probes read "cp2"'s rates where they come in by a mover, "cp"'s (edited or not)
  /// where they come in by a port that stays, and none elsewhere.
  static void expectFinalRates(const std::vector<WatchedPacket>& all,
                               const std::vector<Json>& after,
                               const std::vector<std::string>& movers, bool edited) {
    for (size_t i = 0; i < all.size(); ++i) {
      const bool moves = movesIn(movers, all[i]);
      if (all[i].packet == Json::parse(web4) || (!moves && !staysIn(all[i]))) {
        EXPECT_EQ(after[i].value("pdpCirKbps", unmarked), unmarked) << describe(all[i], after[i]);
      } else {
        expectPolicedAt(all[i], after[i], ratesOf(moves, edited));
      }
    }
  }

  static std::string nameOf(const std::vector<std::string>& movers) {
    std::string name;
    for (const std::string& intf : movers) name += testNameOf(intf);
    return name;
  }
};

class PdpRebindWatchTest : public PdpRebindTest, public testing::WithParamInterface<Row> {
 public:
  /// Expects each result seen to be one of `stages`, exactly or but for the policer's place, in
  /// their order.
  static void expectInStages(const WatchedPacket& probe, const Json& seen,
                             const std::vector<Json>& stages) {
    size_t stage = 0;
    for (const Json& result : seen) {
      while (stage < stages.size() && result != stages[stage] && meaning(result) != stages[stage]) {
        ++stage;
      }
      EXPECT_LT(stage, stages.size()) << describe(probe, seen);
    }
  }
};

// Each row binds the movers to "cp2" in one batch, live or while the agent is down; the trapped
// probes of the movers go from "cp"'s rate to "cp2"'s with nothing between, and those of the ports
// that stay keep "cp"'s throughout. Where "cp" is edited just before, its ports that stay go
// straight to its new version, and a mover may meet that on its way, but never goes back.
TEST_P(PdpRebindWatchTest, ATrappedPacketGoesFromTheOldMapsPolicerToTheNewOnly) {
  const auto& [movers, newMapElsewhere, whileDown, edited] = GetParam();
  History history(*this);
  begin(movers, newMapElsewhere);
  const std::vector<WatchedPacket> all = probes();
  const auto [before, seen, after] = watchThrough(all, whileDown, [&] {
    if (edited) submit(edit());
    for (const std::string& intf : movers) submit(bindRequest(intf, "cp2"));
  });
  ASSERT_EQ(seen.size(), all.size());
  expectFinalRates(all, after, movers, edited);
  for (size_t i = 0; i < all.size(); ++i) {
    const bool moves = movesIn(movers, all[i]);
    const bool stays = staysIn(all[i]);
    // The stages that the probe may pass, in their order; each once at most.
    std::vector<Json> stages = {before[i]};
    if (moves && edited) stages.push_back(meaning(after[besideOf(all, i)]));
    stages.push_back(after[i]);
    expectInStages(all[i], seen[i], stages);
    EXPECT_EQ(seen[i].front(), before[i]) << describe(all[i], seen[i]);
    EXPECT_EQ(seen[i].back(), after[i]) << describe(all[i], seen[i]);
    if (!moves && !(stays && edited)) {
      EXPECT_EQ(seen[i].size(), 1u) << describe(all[i], seen[i]);
    }
  }

  expectAsAfreshThroughAPlainRestart(
      *this, history, all,
      Mox::concat("pdp-rebind-", nameOf(movers), newMapElsewhere ? "-in" : "",
                  whileDown ? "-down" : "", edited ? "-edited" : ""));
}

const std::vector<std::string> moverSets[] = {
    {"Ethernet1", "Ethernet9"},
    {"Port-Channel1"},
};

INSTANTIATE_TEST_SUITE_P(Pdp, PdpRebindWatchTest,
                         testing::Combine(testing::ValuesIn(moverSets), testing::Bool(),
                                          testing::Bool(), testing::Bool()),
                         [](const auto& info) {
                           return Mox::concat(PdpRebindTest::nameOf(std::get<0>(info.param)),
                                              std::get<1>(info.param) ? "NewMapInAlready" : "",
                                              std::get<2>(info.param) ? "WhileDown" : "Live",
                                              std::get<3>(info.param) ? "AfterAnEdit" : "");
                         });

/// The movers, the names of the old map and the new one, and whether the rebind is made while the
/// agent is down.
using FullRow = std::tuple<std::vector<std::string>, std::pair<const char*, const char*>, bool>;

/// Two chips of 32 ports, a Jericho (Ethernet1..32) and an Arad (Ethernet33..64), each with all
/// of its 29 control-plane map numbers taken: the old map on the movers (Ethernet1 and Ethernet33,
/// or Port-Channel1 of Ethernet5 and Ethernet37), which alone select it there, and 28 maps more on
/// other ports of both. The new map is on neither chip before the rebind.
class PdpRebindFullChipTest : public PdpRebindTest {
 public:
  static constexpr U32 portsPerChip = 32;
  static constexpr U32 fillers = 28;

  /// The Jericho's ports of the maps that fill the numbers; the Arad's are these plus 32.
  static std::vector<U32> fillerPorts() {
    std::vector<U32> ports;
    for (U32 port = 2; ports.size() < fillers; ++port) {
      if (port != 5) ports.push_back(port);
    }
    return ports;
  }

  void begin(const std::vector<std::string>& movers, const std::string& old,
             const std::string& next) {
    makeMaps(portsPerChip, {"Ethernet5", "Ethernet37"}, old, next);
    for (U32 n = 0; n < fillers; ++n) {
      const std::string name = Mox::concat("f", n);
      must(mapRequest(name, {100 * (n + 1), 200 * (n + 1)}));
      for (U32 offset : {0u, portsPerChip}) {
        must(bindRequest(Mox::concat("Ethernet", fillerPorts()[n] + offset), name));
      }
    }
    for (const std::string& intf : movers) must(bindRequest(intf, old));
  }

  /// The trapped packets in by the movers' ports, and by a filler's port on each chip.
  static std::vector<WatchedPacket> probes(const std::vector<std::string>& movers) {
    const bool channel = movers.front() == "Port-Channel1";
    std::vector<WatchedPacket> all;
    for (const char* packet : {ospf4, ospf6, stp}) {
      for (const char* port : {"Ethernet1", "Ethernet33", "Ethernet5", "Ethernet37"}) {
        const bool member = std::string(port) == "Ethernet5" || std::string(port) == "Ethernet37";
        if (member != channel) continue;
        all.push_back(
            {member ? "Port-Channel1" : port, Json::parse(packet), "", {{"inPort", port}}});
      }
      for (const char* port : {"Ethernet2", "Ethernet34"}) {
        all.push_back({port, Json::parse(packet), "", {{"inPort", port}}});
      }
    }
    return all;
  }

  /// Expects each trapped probe in by a mover to go from the old map's rate straight to the new
  /// one's, and every other probe to keep its result.
  static void expectMovedStraight(const std::vector<WatchedPacket>& all,
                                  const std::vector<Json>& seen, const std::vector<Json>& before,
                                  const std::vector<Json>& after,
                                  const std::vector<std::string>& movers) {
    for (size_t i = 0; i < all.size(); ++i) {
      if (!movesIn(movers, all[i])) {
        EXPECT_EQ(seen[i], Json::array({before[i]})) << describe(all[i], seen[i]);
        continue;
      }
      const int rate = after[i].value("pdpCirKbps", unmarked);
      EXPECT_NEAR(rate, all[i].packet == Json::parse(stp) ? 6000 : 3000, 60)
          << describe(all[i], after[i]);
      expectStages(all[i], seen[i], before[i], {}, after[i]);
    }
  }

  /// Expects the switch to read as a fresh start of its history, through two plain restarts, and
  /// again once the Arad has left and come back.
  void expectAsAfreshAndOnceTheAradIsBack(const History& history, const std::vector<Probe>& fresh,
                                          const std::string& name) {
    expectAsAfreshNowAndAfterPlainRestarts(*this, history, fresh, name);
    must(R"({"op":"chip","index":1,"present":false})");
    must(R"({"op":"chip","index":1,"present":true})");
    expectSameAsAfresh(*this, history, fresh, name + "-back");
  }

  /// Expects the chips to have no number for another map while the movers hold the new map, and
  /// one once they are unbound, through a plain restart.
  void expectTheNumberGoesBackWithTheNewMap(const std::vector<std::string>& movers) {
    must(classesRequest("spare", Json::array({policed("ospf", 7000)})));
    const std::vector<std::string> spares = {"Ethernet31", "Ethernet63"};
    for (const std::string& spare : spares) {
      EXPECT_THAT(refusal(bindRequest(spare, "spare")), testing::HasSubstr("insufficient"));
    }
    for (const std::string& intf : movers) must(bindRequest(intf, nullptr));
    for (const std::string& spare : spares) {
      must(bindRequest(spare, "spare"));
      EXPECT_NEAR(lookup(spare, Json::parse(ospf4)).value("pdpCirKbps", unmarked), 7000, 70);
    }
    restart();
    for (const std::string& spare : spares) {
      EXPECT_NEAR(lookup(spare, Json::parse(ospf4)).value("pdpCirKbps", unmarked), 7000, 70);
    }
    verify();
  }
};

class PdpRebindFullChipWatchTest : public PdpRebindFullChipTest,
                                   public testing::WithParamInterface<FullRow> {};

// With no number free on either chip, the new map takes the number of the old one, which the
// movers alone select there: its entries go after the old map's, which hide them until they are
// erased. Each trapped probe in by a mover goes from the old map's policer to the new one's with
// nothing between; a filler's keep theirs. The switch then reads as a fresh start, through two
// plain restarts, and again once the Arad has left and come back.
TEST_P(PdpRebindFullChipWatchTest, ATrappedPacketGoesFromTheOldMapsPolicerToTheNewOnly) {
  const auto& [movers, names, whileDown] = GetParam();
  const auto& [old, next] = names;
  History history(*this);
  begin(movers, old, next);
  const std::vector<WatchedPacket> all = probes(movers);
  const auto [before, seen, after] = watchThrough(all, whileDown, [&] {
    for (const std::string& intf : movers) submit(bindRequest(intf, next));
  });
  ASSERT_EQ(seen.size(), all.size());
  expectMovedStraight(all, seen, before, after, movers);
  const std::vector<Probe> fresh = probesOf(all);
  expectAsAfreshAndOnceTheAradIsBack(
      history, fresh,
      Mox::concat("pdp-rebind-full-", nameOf(movers), old, next, whileDown ? "-down" : ""));
  EXPECT_EQ(tcamEntries(*this), startAfresh(*this, history.presentConfiguration(), fresh).entries);
}

// The number that the new map took goes back to the pool only with the last of the two maps: a
// map bound to a spare port of each chip after the rebind finds none, and takes the one that the
// new map leaves once the movers are unbound.
TEST_P(PdpRebindFullChipWatchTest, TheNumberGoesBackWithTheLastOfTheTwoMaps) {
  const auto& [movers, names, whileDown] = GetParam();
  const auto& [old, next] = names;
  begin(movers, old, next);
  if (whileDown) killAgent();
  for (const std::string& intf : movers) submit(bindRequest(intf, next));
  if (whileDown) restart();
  settle();
  expectTheNumberGoesBackWithTheNewMap(movers);
}

/// The old map's name and the new one's, the old first and the new first.
constexpr std::pair<const char*, const char*> namesInOrder[] = {{"cp", "cp2"}, {"cp2", "cp"}};

/// The rows of the full-chip tables: the movers, the two maps' names in both orders, and whether
/// the rebind comes live or while the agent is down.
auto fullChipRows() {
  return testing::Combine(testing::Values(std::vector<std::string>{"Ethernet1", "Ethernet33"},
                                          std::vector<std::string>{"Port-Channel1"}),
                          testing::Values(namesInOrder[0], namesInOrder[1]), testing::Bool());
}

const auto fullChipRowName = [](const auto& info) {
  const auto names = std::get<1>(info.param);
  return Mox::concat(PdpRebindTest::nameOf(std::get<0>(info.param)),
                     std::string(names.first) < names.second ? "OldNameFirst" : "NewNameFirst",
                     std::get<2>(info.param) ? "WhileDown" : "Live");
};

INSTANTIATE_TEST_SUITE_P(Pdp, PdpRebindFullChipWatchTest, fullChipRows(), fullChipRowName);

/// The full chips of `PdpRebindFullChipTest` with the old map also on Ethernet31 and Ethernet63,
/// so that its number serves another port on each chip: the pool has a number for every map but
/// the new one.
class PdpRebindOverFullWatchTest : public PdpRebindFullChipTest,
                                   public testing::WithParamInterface<FullRow> {
 public:
  static constexpr const char* sharers[] = {"Ethernet31", "Ethernet63"};

  void begin(const std::vector<std::string>& movers, const std::string& old,
             const std::string& next) {
    PdpRebindFullChipTest::begin(movers, old, next);
    for (const char* intf : sharers) must(bindRequest(intf, old));
  }

  static bool sharedBy(const WatchedPacket& probe) { return std::ranges::count(sharers, probe.in); }

  /// The probes of `PdpRebindFullChipTest`, and the trapped packets in by the sharers.
  static std::vector<WatchedPacket> probes(const std::vector<std::string>& movers) {
    std::vector<WatchedPacket> all = PdpRebindFullChipTest::probes(movers);
    for (const char* packet : {ospf4, ospf6, stp}) {
      for (const char* port : sharers) {
        all.push_back({port, Json::parse(packet), "", {{"inPort", port}}});
      }
    }
    return all;
  }
};

// Live, the new map finds no number: the old one keeps it for its other ports, and a running switch
// takes no number from its holder for a binding that asks later. The rebind is refused before the
// movers leave the old map, and every probe keeps its result throughout. While the agent is down,
// the warm start gives the number where a cold start gives it, the whole map at once: a port of
// the map that a cold start refuses goes from its policer to none once, never by a policer that
// has let its rate go; a mover reaches the CPU unpoliced between its two maps, once, from the
// restore's end until the new map's entries are in. Either way the switch then reads as a fresh
// start, through two plain restarts, and again once the Arad has come back.
TEST_P(PdpRebindOverFullWatchTest, NoProbeMeetsAPolicerOfNeitherMap) {
  const auto& [movers, names, whileDown] = GetParam();
  const auto& [old, next] = names;
  History history(*this);
  begin(movers, old, next);
  const std::vector<WatchedPacket> all = probes(movers);
  const Json unpoliced = {{"verdict", "permit"}};
  const auto [before, seen, after] = watchThrough(all, whileDown, [&] {
    for (const std::string& intf : movers) {
      if (whileDown) {
        must(bindRequest(intf, next));
      } else {
        EXPECT_THAT(refusal(bindRequest(intf, next)), testing::HasSubstr("insufficient"));
      }
    }
  });
  ASSERT_EQ(seen.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    if (!whileDown) {
      EXPECT_EQ(seen[i], Json::array({before[i]})) << describe(all[i], seen[i]);
    } else if (movesIn(movers, all[i])) {
      EXPECT_EQ(seen[i], Json::array({before[i], unpoliced, after[i]}))
          << describe(all[i], seen[i]);
      expectPolicedAt(all[i], after[i], ratesOf(true, false));
    } else if (sharedBy(all[i])) {
      EXPECT_EQ(seen[i], Json::array({before[i], unpoliced})) << describe(all[i], seen[i]);
    } else {
      EXPECT_EQ(seen[i], Json::array({before[i]})) << describe(all[i], seen[i]);
    }
  }
  expectAsAfreshAndOnceTheAradIsBack(
      history, probesOf(all),
      Mox::concat("pdp-rebind-over-full-", nameOf(movers), old, next, whileDown ? "-down" : ""));
}

INSTANTIATE_TEST_SUITE_P(Pdp, PdpRebindOverFullWatchTest, fullChipRows(), fullChipRowName);

/// The movers, the names of the old map and the new one, and the tenth of the rebind's steps at
/// which the agent is killed.
using KillRow = std::tuple<std::vector<std::string>, std::pair<const char*, const char*>, U32>;

class PdpRebindFullChipKillWatchTest : public PdpRebindFullChipTest,
                                       public testing::WithParamInterface<KillRow> {};

// The agent is killed while the movers go over under the old map's number, and starts warm on the
// chips and the shadow that it left, where both maps may have that number and the new map's entries
// may be in the shadow only. Each trapped probe in by a mover still goes from the old map's policer
// to the new one's with nothing between. The switch then reads as a fresh start, through two plain
// restarts, and the number goes back to the pool with the new map.
TEST_P(PdpRebindFullChipKillWatchTest, ATrappedPacketGoesFromTheOldMapsPolicerToTheNewOnly) {
  const auto& [movers, names, tenth] = GetParam();
  const auto& [old, next] = names;
  const auto rebind = [&] {
    for (const std::string& intf : movers) submit(bindRequest(intf, next));
  };
  begin(movers, old, next);
  rebind();
  const U32 steps = stepsToSettle();
  wipe();
  ASSERT_GT(steps, lastTenth);
  History history(*this);
  begin(movers, old, next);
  const std::vector<WatchedPacket> all = probes(movers);
  const std::vector<Json> before = results(all);
  watch(all);
  rebind();
  stepUpTo(stepsUntil(tenth, steps));
  restart();
  EXPECT_EQ(status()["start"], "warm");
  const auto [seen, after] = endWatch(all);
  ASSERT_EQ(seen.size(), all.size());
  expectMovedStraight(all, seen, before, after, movers);
  const std::vector<Probe> fresh = probesOf(all);
  expectAsAfreshNowAndAfterPlainRestarts(
      *this, history, fresh, Mox::concat("pdp-rebind-kill-", nameOf(movers), old, next, tenth));
  expectTheNumberGoesBackWithTheNewMap(movers);
}

INSTANTIATE_TEST_SUITE_P(
    Pdp, PdpRebindFullChipKillWatchTest,
    testing::Combine(testing::Values(std::vector<std::string>{"Ethernet1", "Ethernet33"},
                                     std::vector<std::string>{"Port-Channel1"}),
                     testing::Values(namesInOrder[0], namesInOrder[1]),
                     testing::Range(0u, QosTest::lastTenth + 1)),
    [](const auto& info) {
      const auto names = std::get<1>(info.param);
      return Mox::concat(PdpRebindTest::nameOf(std::get<0>(info.param)),
                         std::string(names.first) < names.second ? "OldNameFirst" : "NewNameFirst",
                         "At", std::get<2>(info.param));
    });

/// The movers, whether the new map is edited (else the old one), and the tenth of the rebind's
/// steps at which the edit comes.
using EditRow = std::tuple<std::vector<std::string>, bool, U32>;

class PdpRebindFullChipEditWatchTest : public PdpRebindFullChipTest,
                                       public testing::WithParamInterface<EditRow> {
 public:
  /// What the probes read once `change` is made on the switch that `begin` builds, which is then
  /// wiped.
  std::vector<Json> resultsAfter(const std::vector<std::string>& movers,
                                 const std::vector<Json>& change) {
    begin(movers, "cp", "cp2");
    for (const Json& request : change) submit(request);
    settle();
    const std::vector<Json> read = results(probes(movers));
    wipe();
    return read;
  }
};

// Either map is edited while the movers go over under the old map's number. An edit of the old map
// waits until they have left it; one of the new map is written beside its first version, after
// it. Each trapped probe in by a mover goes from the old map's policer to the new map's, by way of
// the new map's first version at most, and the switch then reads as a fresh start.
TEST_P(PdpRebindFullChipEditWatchTest, ATrappedPacketGoesFromTheOldMapsPolicerToTheNewOnly) {
  const auto& [movers, newEdited, tenth] = GetParam();
  std::vector<Json> rebind;
  for (const std::string& intf : movers) rebind.push_back(bindRequest(intf, "cp2"));
  const Json edit = newEdited ? mapRequest("cp2", {3500, 6500}) : mapRequest("cp", cpEditedRates);
  const std::vector<Json> firstVersion = resultsAfter(movers, rebind);
  begin(movers, "cp", "cp2");
  for (const Json& request : rebind) submit(request);
  const U32 steps = stepsToSettle();
  wipe();
  ASSERT_GT(steps, lastTenth);
  History history(*this);
  begin(movers, "cp", "cp2");
  const std::vector<WatchedPacket> all = probes(movers);
  const std::vector<Json> before = results(all);
  watch(all);
  for (const Json& request : rebind) submit(request);
  stepUpTo(stepsUntil(tenth, steps));
  submit(edit);
  const auto [seen, after] = endWatch(all);
  ASSERT_EQ(seen.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    if (!movesIn(movers, all[i])) {
      EXPECT_EQ(seen[i], Json::array({before[i]})) << describe(all[i], seen[i]);
      continue;
    }
    const int rate = after[i].value("pdpCirKbps", unmarked);
    const bool stp = all[i].packet == Json::parse(PdpRebindTest::stpPacket());
    EXPECT_NEAR(rate, newEdited ? (stp ? 6500 : 3500) : (stp ? 6000 : 3000), 70)
        << describe(all[i], after[i]);
    std::vector<Json> between;
    if (newEdited) between.push_back(firstVersion[i]);
    expectStages(all[i], seen[i], before[i], between, after[i]);
  }
  expectAsAfreshThroughAPlainRestart(
      *this, history, all,
      Mox::concat("pdp-rebind-full-edit-", nameOf(movers), newEdited ? "-new-" : "-old-", tenth));
}

INSTANTIATE_TEST_SUITE_P(
    Pdp, PdpRebindFullChipEditWatchTest,
    testing::Combine(testing::Values(std::vector<std::string>{"Ethernet1", "Ethernet33"},
                                     std::vector<std::string>{"Port-Channel1"}),
                     testing::Bool(), testing::Values(0u, 4u, 8u)),
    [](const auto& info) {
      return Mox::concat(PdpRebindTest::nameOf(std::get<0>(info.param)),
                         std::get<1>(info.param) ? "NewMapEdited" : "OldMapEdited", "At",
                         std::get<2>(info.param));
    });

/// Where the second change comes: a tenth of the steps that the first takes alone, or this, with
/// the agent down, both made before the warm start.
constexpr U32 bothWhileDown = QosTest::lastTenth + 1;

/// The interfaces that go over, whether "cp"'s edit comes before the rebind, and when the second
/// change comes.
using DuringRow = std::tuple<std::vector<std::string>, bool, U32>;

class PdpRebindDuringEditWatchTest : public PdpRebindTest,
                                     public testing::WithParamInterface<DuringRow> {
 public:
  /// Expects each probe to go from `before` to `after`, a mover's by way of the old map's new
  /// version at most where that may come first.
  static void expectForwardOnly(const std::vector<WatchedPacket>& all,
                                const std::vector<Json>& seen, const std::vector<Json>& before,
                                const std::vector<Json>& after,
                                const std::vector<std::string>& movers, bool mayMeetEdit) {
    for (size_t i = 0; i < all.size(); ++i) {
      std::vector<Json> between;
      if (movesIn(movers, all[i]) && mayMeetEdit) between.push_back(after[besideOf(all, i)]);
      expectStages(all[i], seen[i], before[i], between, after[i]);
    }
  }
};

// The rebind and "cp"'s edit, in either order, the second while the first is on its way (from the
// same batch of requests to the last records of the first), or both while the agent is down. Where
// the rebind comes first the edit waits until the movers have left, so they go straight; otherwise
// they may meet "cp"'s new version between, as a port that stays has it.
TEST_P(PdpRebindDuringEditWatchTest, ATrappedPacketGoesFromTheOldMapToTheNewOnly) {
  const auto& [movers, editFirst, when] = GetParam();
  const auto rebind = [&] {
    for (const std::string& intf : movers) submit(bindRequest(intf, "cp2"));
  };
  const auto change = [&](bool edits) { edits ? submit(edit()) : rebind(); };
  const U32 steps = when == bothWhileDown
                        ? 0
                        : stepsOf([&] { begin(movers, false); }, [&] { change(editFirst); });
  ASSERT_TRUE(when == bothWhileDown || steps > lastTenth);
  History history(*this);
  begin(movers, false);
  const std::vector<WatchedPacket> all = probes();
  const std::vector<Json> before = results(all);
  watch(all);
  if (when == bothWhileDown) killAgent();
  change(editFirst);
  if (when != bothWhileDown) stepUpTo(stepsUntil(when, steps));
  change(!editFirst);
  if (when == bothWhileDown) {
    restart();
    EXPECT_EQ(status()["start"], "warm");
  }
  const auto [seen, after] = endWatch(all);
  ASSERT_EQ(seen.size(), all.size());
  expectFinalRates(all, after, movers, true);
  expectForwardOnly(all, seen, before, after, movers, editFirst || when == bothWhileDown);
  expectAsAfreshThroughAPlainRestart(
      *this, history, all, Mox::concat("pdp-rebind-during-", nameOf(movers), editFirst, "-", when));
}

INSTANTIATE_TEST_SUITE_P(Pdp, PdpRebindDuringEditWatchTest,
                         testing::Combine(testing::ValuesIn(moverSets), testing::Bool(),
                                          testing::Range(0u, bothWhileDown + 1)),
                         [](const auto& info) {
                           const U32 when = std::get<2>(info.param);
                           return Mox::concat(PdpRebindTest::nameOf(std::get<0>(info.param)),
                                              std::get<1>(info.param) ? "EditedFirst" : "",
                                              when == bothWhileDown ? std::string("WhileDown")
                                                                    : Mox::concat("At", when));
                         });

/// The same rows, but for the third: the tenth of the steps of the Arad's return at which both
/// changes come, one right after the other.
class PdpRebindReturnWatchTest : public PdpRebindTest,
                                 public testing::WithParamInterface<DuringRow> {};

// The Arad comes back blank while the movers go over and "cp" is edited. There a trapped probe goes
// from the chip's absence to unpoliced, and then only forward: "cp" as it is written again, its new
// version (where the edit came first, or for a port that stays), then "cp2"; the Jericho's go as on
// a switch whose chips stay.
TEST_P(PdpRebindReturnWatchTest, OnTheChipThatComesBackATrappedPacketGoesForwardOnly) {
  const auto& [movers, editFirst, when] = GetParam();
  const Json back = Json::parse(R"({"op":"chip","index":1,"present":true})");
  const Json away = {{"error", "the chip Arad1 is away"}};
  const auto leave = [&] { must(R"({"op":"chip","index":1,"present":false})"); };
  const auto rebind = [&] {
    for (const std::string& intf : movers) submit(bindRequest(intf, "cp2"));
  };
  const U32 steps = stepsOf(
      [&] {
        begin(movers, false);
        leave();
      },
      back);
  ASSERT_GT(steps, lastTenth);
  History history(*this);
  begin(movers, false);
  const std::vector<WatchedPacket> all = probes();
  const std::vector<Json> policed = results(all);
  leave();
  watch(all);
  submit(back);
  stepUpTo(stepsUntil(when, steps));
  if (editFirst) submit(edit());
  rebind();
  if (!editFirst) submit(edit());
  const auto [seen, after] = endWatch(all);
  ASSERT_EQ(seen.size(), all.size());
  expectFinalRates(all, after, movers, true);
  for (size_t i = 0; i < all.size(); ++i) {
    const bool returns = onArad(all[i]);
    std::vector<Json> between;
    if (returns) between = {Json{{"verdict", "permit"}}, policed[i]};
    if (movesIn(movers, all[i]) && editFirst) between.push_back(after[besideOf(all, i)]);
    expectStages(all[i], seen[i], returns ? away : policed[i], between, after[i]);
  }
  expectAsAfreshThroughAPlainRestart(
      *this, history, all, Mox::concat("pdp-rebind-back-", nameOf(movers), editFirst, "-", when));
}

INSTANTIATE_TEST_SUITE_P(Pdp, PdpRebindReturnWatchTest,
                         testing::Combine(testing::ValuesIn(moverSets), testing::Bool(),
                                          testing::Values(0u, 3u, 6u, 9u)),
                         [](const auto& info) {
                           return Mox::concat(PdpRebindTest::nameOf(std::get<0>(info.param)),
                                              std::get<1>(info.param) ? "EditedFirst" : "", "At",
                                              std::get<2>(info.param));
                         });

/// When the member's move comes: alone, live or while the agent is down; or after "cp"'s edit,
/// while the agent is down or at a tenth of the edit's steps.
struct Moment {
  bool whileDown;
  std::optional<U32> editTenth;
};

/// The member that leaves Port-Channel1 or joins it, its own binding, whether it joins, whether
/// "cp2" is on other ports of both chips already, and when.
using MemberRow = std::tuple<const char*, const char*, bool, bool, Moment>;

class PdpMemberWatchTest : public PdpRebindTest, public testing::WithParamInterface<MemberRow> {
 public:
  /// Port-Channel1 of `members` bound to "cp", `member`'s own binding `own`, and the ports that
  /// stay on "cp".
  void begin(const std::vector<std::string>& members, const char* member, const char* own,
             bool newMapElsewhere) {
    makeMaps(members);
    must(bindRequest("Port-Channel1", "cp"));
    must(bindRequest(member, own));
    bindTheOthers(newMapElsewhere);
  }
};

// Port-Channel1 is bound to "cp" and the member's own binding is "cp2" or "cp" too: a port in a
// port-channel takes the port-channel's map, and its own once it leaves. Its trapped probes go from
// one map's policer to the other's, by way of "cp"'s new version at most where that comes first, or
// keep "cp"'s; the other member's and those of the ports that stay on "cp" keep theirs, or go
// straight to "cp"'s new version. The switch then reads as a fresh start.
TEST_P(PdpMemberWatchTest, ATrappedPacketGoesFromOneMapToTheOtherOnly) {
  const auto& [member, own, joins, newMapElsewhere, moment] = GetParam();
  const bool toOther = std::string(own) == "cp2";
  const std::string other = std::string(member) == pcMembers[0] ? pcMembers[1] : pcMembers[0];
  const std::vector<std::string> both = {std::begin(pcMembers), std::end(pcMembers)};
  const std::vector<std::string> before = joins ? std::vector<std::string>{other} : both;
  const std::vector<std::string> after = joins ? both : std::vector<std::string>{other};
  const bool edited = moment.editTenth.has_value();
  const bool editedLive = edited && !moment.whileDown;
  const U32 steps =
      editedLive ? stepsOf([&] { begin(before, member, own, newMapElsewhere); }, edit()) : 0;
  ASSERT_TRUE(!editedLive || steps > lastTenth);
  History history(*this);
  begin(before, member, own, newMapElsewhere);
  std::vector<WatchedPacket> all;
  for (const char* packet : {ospf4, ospf6, stp}) {
    for (const std::string& port :
         {std::string(member), other, std::string(stayers[0]), std::string(stayers[1])}) {
      all.push_back({.in = port, .packet = Json::parse(packet), .more = {{"inPort", port}}});
    }
  }
  const std::vector<Json> old = results(all);
  watch(all);
  if (moment.whileDown) killAgent();
  if (edited) {
    submit(edit());
    if (!moment.whileDown) stepUpTo(stepsUntil(*moment.editTenth, steps));
  }
  submit(membersRequest(after));
  if (moment.whileDown) {
    restart();
    EXPECT_EQ(status()["start"], "warm");
  }
  const auto [seen, now] = endWatch(all);
  ASSERT_EQ(seen.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    const bool moves = all[i].in == member && toOther;
    const bool toOwn = moves && !joins;
    expectPolicedAt(all[i], now[i], ratesOf(toOwn, edited));
    std::vector<Json> between;
    if (toOwn && edited) between.push_back(now[besideOf(all, i)]);
    if (moves || edited) {
      expectStages(all[i], seen[i], old[i], between, now[i]);
    } else {
      EXPECT_EQ(seen[i], Json::array({old[i]})) << describe(all[i], seen[i]);
    }
  }
  expectAsAfreshThroughAPlainRestart(
      *this, history, all,
      Mox::concat("pdp-member-", member, "-", own, joins ? "-joins" : "-leaves",
                  newMapElsewhere ? "-in" : "", moment.whileDown ? "-down" : "",
                  edited ? "-edited" : "", editedLive ? *moment.editTenth : 0));
}

const Moment moments[] = {{false, {}}, {true, {}},  {true, 0u},
                          {false, 0u}, {false, 4u}, {false, 8u}};

INSTANTIATE_TEST_SUITE_P(Pdp, PdpMemberWatchTest,
                         testing::Combine(testing::Values("Ethernet5", "Ethernet13"),
                                          testing::Values("cp2", "cp"), testing::Bool(),
                                          testing::Bool(), testing::ValuesIn(moments)),
                         [](const auto& info) {
                           const Moment& moment = std::get<4>(info.param);
                           const std::string edit =
                               !moment.editTenth ? ""
                               : moment.whileDown
                                   ? "AfterAnEdit"
                                   : Mox::concat("AtTenth", *moment.editTenth, "OfAnEdit");
                           return Mox::concat(std::get<0>(info.param), "Of",
                                              std::get<1>(info.param),
                                              std::get<2>(info.param) ? "Joins" : "Leaves",
                                              std::get<3>(info.param) ? "NewMapInAlready" : "",
                                              moment.whileDown ? "WhileDown" : "Live", edit);
                         });

/// A way for a chip's last port of "cp" to leave it, and the requests that make it.
struct LeaveRow {
  const char* name;
  std::vector<std::string> bound;
  std::vector<Json> requests;
};

const LeaveRow leaveRows[] = {
    {"Unbound",
     {"Ethernet1", "Ethernet9"},
     {PdpRebindTest::bindRequest("Ethernet1", nullptr),
      PdpRebindTest::bindRequest("Ethernet9", nullptr)}},
    {"MapDeleted", {"Ethernet1", "Ethernet9"}, {PdpRebindTest::classesRequest("cp", nullptr)}},
};

class PdpLeaveWatchTest : public PdpRebindTest, public testing::WithParamInterface<LeaveRow> {};

// The map's IPv4 and IPv6 class ACLs share each class's policer. As the last port of a chip leaves
// the map, each trapped probe goes from its policer straight to none: never to a policer that the
// other class ACL has let go while its entries still name it, which has no rate. The switch then
// reads as a fresh start, through a plain restart.
TEST_P(PdpLeaveWatchTest, ATrappedPacketGoesFromItsPolicerToNoneOnly) {
  const LeaveRow& row = GetParam();
  History history(*this);
  makeMaps({std::begin(pcMembers), std::end(pcMembers)});
  for (const std::string& intf : row.bound) must(bindRequest(intf, "cp"));
  const std::vector<WatchedPacket> all = probes();
  const std::vector<Json> before = results(all);
  watch(all);
  for (const Json& request : row.requests) must(request);
  const auto [seen, after] = endWatch(all);
  ASSERT_EQ(seen.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(seen[i].front(), before[i]) << describe(all[i], seen[i]);
    EXPECT_EQ(seen[i].back(), after[i]) << describe(all[i], seen[i]);
    EXPECT_LE(seen[i].size(), 2u) << describe(all[i], seen[i]);
    expectNoPolicerWithoutRate(all[i], seen[i]);
  }
  expectAsAfreshThroughAPlainRestart(*this, history, all,
                                     Mox::concat("pdp-leave-", testNameOf(row.name)));
}

INSTANTIATE_TEST_SUITE_P(Pdp, PdpLeaveWatchTest, testing::ValuesIn(leaveRows), byCaseName);

}  // namespace
