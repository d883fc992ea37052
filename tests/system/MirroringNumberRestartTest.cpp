// A chip's mirroring numbers across a warm start, where the restore holds the numbers of the
// aggregates that it found until it drops what the replay has not claimed. A port's filters are
// put on one after the other, so a port of two filters passes through an aggregate of the first
// alone, which the restore does not hold; and a filter that came while the agent was down may need
// the number of one that left. Tap-aggregation policies draw on the same IPv4 and MAC numbers. What
// the user reads at once after the start is what a cold start of the same configuration gives,
// whatever the order of the changes, and two plain restarts after it change nothing. Where the
// pool is asked for one number more than it has, the filter that a cold start refuses gives its
// number up, its copies going before the waiter's come; so does a tap-aggregation policy, which a
// cold start serves after every filter.

#include "acl/AradAclSm.h"
#include "acl/EthIntfCodef.h"
#include "agent/VornAclAgent.h"
#include "agent/VornAclAgentSm.h"
#include "common/AradAclCommonData.h"
#include "entries/AradAclData.h"
#include "system/FreshSwitch.h"
#include "system/RequestFile.h"

namespace {

namespace fs = std::filesystem;

std::string port(int n) { return Mox::concat("Ethernet", n); }

/// The ports of each chip of the switches that the tests boot.
constexpr U32 switchPorts = 32;
/// Filter n's MAC rule matches the EtherType base + n, its IP rules the prefix 10.(base + n) and
/// 2001:db8:(base + n)::.
constexpr int filterEtherTypeBase = 1576, filterPrefixBase = 100;
constexpr int tapEtherType = 1540;
constexpr int toolGroupMulticastId = 101;

/// The one rule of filter ACL n, of ACL x, and of the tap class, and a packet of each, that no
/// other of them matches. A MAC filter sees only frames that are not IP.
struct FilterType {
  const char* type;

  bool mac() const { return type == std::string("mac"); }
  bool ipv6() const { return type == std::string("ipv6"); }
  /// IPv6 filters have bits of their own, which tap aggregation does not share.
  bool sharedWithTapAggregation() const { return !ipv6(); }

  Json filterRule(int n) const {
    if (mac()) return {{"action", "permit"}, {"etherType", filterEtherTypeBase + n}};
    return permit("dst", Mox::concat("10.", filterPrefixBase + n, ".0.0/16"),
                  Mox::concat("2001:db8:", filterPrefixBase + n, "::/48"));
  }
  Json filterPacket(int n) const {
    if (mac()) return frame(filterEtherTypeBase + n, "02:00:00:00:09:09");
    return packet(Mox::concat("10.", filterPrefixBase + n, ".0.1"),
                  Mox::concat("2001:db8:", filterPrefixBase + n, "::1"));
  }
  Json xRule() const {
    if (mac()) return {{"action", "permit"}, {"srcMac", "02:00:00:00:01:01"}};
    return permit("src", "192.0.2.0/24", "2001:db8:fffe::/48");
  }
  Json xPacket() const {
    if (mac()) return frame(0x88b5, "02:00:00:00:01:01");
    if (ipv6()) return {{"src", "2001:db8:fffe::1"}, {"dst", "2001:db8:250::1"}};
    return {{"src", "192.0.2.1"}, {"dst", "10.250.0.1"}};
  }
  Json tapRule() const {
    if (mac()) return {{"action", "permit"}, {"etherType", tapEtherType}};
    return permit("dst", "13.1.0.0/16", "2001:db8:1300::/48");
  }
  Json tapPacket() const {
    if (mac()) return frame(tapEtherType, "02:00:00:00:09:09");
    return packet("13.1.0.1", "2001:db8:1300::1");
  }

 private:
  static Json frame(int etherType, const char* src) {
    return {{"srcMac", src}, {"dstMac", "02:00:00:00:02:00"}, {"etherType", etherType}};
  }
  Json permit(const char* field, const std::string& ipv4, const std::string& ipv6Prefix) const {
    return {{"action", "permit"}, {field, ipv6() ? ipv6Prefix : ipv4}};
  }
  /// From a source that no rule names.
  Json packet(const std::string& ipv4, const std::string& ipv6Address) const {
    if (ipv6()) return {{"src", "2001:db8:ffff::1"}, {"dst", ipv6Address}};
    return {{"src", "198.51.100.1"}, {"dst", ipv4}};
  }
};

/// The families whose filters share their numbers with tap aggregation.
const FilterType sharedTypes[] = {{"ipv4"}, {"mac"}};
const FilterType ipv6Type[] = {{"ipv6"}};

void PrintTo(const FilterType& filterType, std::ostream* out) { *out << filterType.type; }

class MirroringNumberRestartTest : public SwitchTest {
 protected:
  /// Every mirroring filter is installed but that on `intf`, which found no number.
  void expectFiltersInstalledButOn(const std::string& intf) {
    const Json rows = status()["mirrorFilters"];
    for (const Json& row : rows) {
      if (row["intf"] != intf) {
        EXPECT_EQ(row["state"], "installed") << row;
        continue;
      }
      EXPECT_EQ(row["state"], "failed") << row;
      EXPECT_THAT(row.value("error", ""), testing::HasSubstr("mirroring number left"));
    }
  }

  /// A second and a third plain restart after a warm one: each is warm, and leaves the named rows
  /// of `status` and every probe's answer as they were, and `verify` passes.
  void expectPlainRestartsKeep(const std::vector<Probe>& probes,
                               const std::vector<const char*>& rows) {
    const Json before = status();
    std::vector<Json> answersBefore;
    for (const Probe& probe : probes)
      answersBefore.push_back(answerOf(probeRequest(probe.request())));
    for (int again = 2; again <= 3; ++again) {
      restart();
      ASSERT_EQ(status()["start"], "warm");
      const Json now = status();
      for (const char* row : rows) {
        EXPECT_EQ(now.value(row, Json()), before.value(row, Json()))
            << row << ", plain restart " << again;
      }
      for (size_t i = 0; i < probes.size(); ++i) {
        EXPECT_EQ(answerOf(probeRequest(probes[i].request())), answersBefore[i])
            << "plain restart " << again << ": " << probes[i].request();
      }
      verify();
    }
  }
  /// The same for the filters' and the tap policies' rows.
  void expectPlainRestartsKeepFiltersAndTaps(const std::vector<Probe>& probes) {
    expectPlainRestartsKeep(probes, {"mirrorFilters", "tapAgg"});
  }

  static Json source(const std::string& intf, const FilterType& filterType,
                     const std::string& aclName, int priority) {
    return {{"intf", intf}, {"type", filterType.type}, {"acl", aclName}, {"priority", priority}};
  }
  static Json session(const std::string& name, int destination, const Json& sources) {
    return {{"op", "mirrorSession"},
            {"name", name},
            {"destination", port(destination)},
            {"sources", sources}};
  }
  /// Filter ACLs f`from`..f`to`, each on its port n at priority 1, as the sources of a session.
  Json filterSources(const FilterType& filterType, int from, int to) {
    Json sources = Json::array();
    for (int n = from; n <= to; ++n) {
      acl(filterType.type, Mox::concat("f", n), Json::array({filterType.filterRule(n)}));
      sources.push_back(source(port(n), filterType, Mox::concat("f", n), 1));
    }
    return sources;
  }
  static Json tapBind(int n, const Json& policy) {
    return {{"op", "tapAggBind"}, {"intf", port(n)}, {"policy", policy}};
  }

  /// Tool group g and tap class u, whose one rule steers the tap packet there by policy t.
  void tapPolicy(const FilterType& filterType) {
    must({{"op", "toolGroup"}, {"name", "g"}, {"multicastId", toolGroupMulticastId}});
    must({{"op", "tapAggClass"},
          {"name", "u"},
          {"match", {{{"type", filterType.type}, {"rules", {filterType.tapRule()}}}}}});
    must(R"({"op":"tapAggPolicy","name":"t","classes":[{"class":"u","toolGroup":"g"}]})");
  }

  /// Compares with a cold start at once, the counts of tap policy t over the probes included where
  /// there is one, and the entries of every database, then restarts plainly twice: each restart
  /// must give what the switch read before it.
  void expectAsAfreshAndKept(const History& history, const std::vector<Probe>& probes,
                             const std::string& name) {
    const Json after = status();
    std::vector<Json> counts;
    if (after.contains("tapAgg")) counts.push_back(R"({"op":"tapAggCounters","policy":"t"})"_json);
    FreshStart fresh;
    expectSameAsAfresh(*this, history, probes, name, counts, &fresh);
    if (HasFatalFailure()) return;
    // The states leave errors out; these name no bank, and are to read as on a cold start.
    EXPECT_EQ(after["mirrorFilters"], fresh.status["mirrorFilters"]);
    EXPECT_EQ(after.value("tapAgg", Json()), fresh.status.value("tapAgg", Json()));
    EXPECT_EQ(tcamEntries(*this), fresh.entries);
    verify();
    for (int again = 1; again <= 2; ++again) {
      std::vector<Json> answersBefore;
      for (const Probe& probe : probes) {
        answersBefore.push_back(answerOf(probeRequest(probe.request())));
      }
      const Json before = status();
      restart();
      ASSERT_EQ(status()["start"], "warm");
      const Json now = status();
      EXPECT_EQ(now["mirrorFilters"], before["mirrorFilters"]) << "plain restart " << again;
      EXPECT_EQ(now.value("tapAgg", Json()), before.value("tapAgg", Json()))
          << "plain restart " << again;
      for (size_t i = 0; i < probes.size(); ++i) {
        EXPECT_EQ(answerOf(probeRequest(probes[i].request())), answersBefore[i])
            << "plain restart " << again << ": " << probes[i].request();
      }
      verify();
    }
  }
};

/// What comes while the agent is down on a port of two filters.
enum class OnThePort {
  /// The filters are there, and tap policy t comes.
  tapPolicyWhileDown,
  /// Tap policy t is there, with the pool's last number, and the filters come.
  filtersWhileDown,
};

class TwoFiltersOnAPortRestartTest
    : public MirroringNumberRestartTest,
      public testing::WithParamInterface<std::tuple<const char*, FilterType, OnThePort>> {
 protected:
  static constexpr int filters = 29, shared = 27, destination = 32;

  const FilterType& filterType() const { return std::get<1>(GetParam()); }
  bool filtersWhileDown() const { return std::get<2>(GetParam()) == OnThePort::filtersWhileDown; }

  /// Session m has filter fn on Ethernet n, for n to 29, and m1 filter x on Ethernet27; but for
  /// `withShared` false, Ethernet27 has none, and there is no m1.
  void filtersOn(bool withShared) {
    Json sources = Json::array();
    for (int n = 1; n <= filters; ++n) {
      if (n != shared || withShared) {
        sources.push_back(source(port(n), filterType(), Mox::concat("f", n), 1));
      }
    }
    must(session("m", destination, sources));
    if (withShared) {
      must(session("m1", destination, Json::array({source(port(shared), filterType(), "x", 2)})));
    }
  }
};

// The 29 numbers of the filters' family on the chip are taken, one for each port of filters, and
// Ethernet27 has two filters, of sessions m and m1, or a tap policy. A cold start gives the port to
// the filters, and refuses the policy for their key bits. Before the mend, the port's first filter
// alone found no number at a warm start while the restore held that of the port's aggregate of
// both, and the tap policy took it when the restore let it go: with the policy bound while the
// agent was down, the first restart gave the port to the policy, a second plain one to the filters
// and a third to the policy again; with the filters coming while it was down, the plain restart
// after the warm one gave it to the policy.
TEST_P(TwoFiltersOnAPortRestartTest, ThePortGoesToTheFiltersAsOnAColdStart) {
  History history(*this);
  boot({std::get<0>(GetParam())}, switchPorts);
  for (int n = 1; n <= filters; ++n) {
    acl(filterType().type, Mox::concat("f", n), Json::array({filterType().filterRule(n)}));
  }
  acl(filterType().type, "x", Json::array({filterType().xRule()}));
  tapPolicy(filterType());
  filtersOn(!filtersWhileDown());
  if (filtersWhileDown()) {
    must(tapBind(shared, "t"));
    ASSERT_EQ(status()["tapAgg"][0]["state"], "programmed") << status()["tapAgg"];
  }

  killAgent();
  if (filtersWhileDown()) {
    filtersOn(true);
  } else {
    must(tapBind(shared, "t"));
  }
  restart();
  ASSERT_EQ(status()["start"], "warm");

  const std::vector<Probe> probes = {
      {.in = port(shared), .packet = filterType().filterPacket(shared)},
      {.in = port(shared), .packet = filterType().xPacket()},
      {.in = port(shared), .packet = filterType().tapPacket()},
      {.in = port(1), .packet = filterType().filterPacket(1)},
  };
  expectAsAfreshAndKept(history, probes, Mox::concat("two-filters-", filterType().type));
  EXPECT_EQ(status()["tapAgg"][0]["state"], "failed") << status()["tapAgg"];
}

std::string capitalized(std::string word) {
  if (!word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
  return word;
}

std::string twoFiltersCase(
    const testing::TestParamInfo<TwoFiltersOnAPortRestartTest::ParamType>& info) {
  const auto& [family, filterType, onThePort] = info.param;
  return Mox::concat(
      capitalized(family), capitalized(filterType.type),
      onThePort == OnThePort::filtersWhileDown ? "FiltersWhileDown" : "TapPolicyWhileDown");
}

INSTANTIATE_TEST_SUITE_P(
    , TwoFiltersOnAPortRestartTest,
    testing::Combine(testing::ValuesIn(SwitchTest::families), testing::ValuesIn(sharedTypes),
                     testing::Values(OnThePort::tapPolicyWhileDown, OnThePort::filtersWhileDown)),
    twoFiltersCase);

class OverFullPoolRestartTest
    : public MirroringNumberRestartTest,
      public testing::WithParamInterface<std::tuple<const char*, FilterType>> {};

// Filters of session m on Ethernet2..30 take the chip's 29 numbers of their family, Ethernet27 has
// a second filter, of m1, and a filter comes on Ethernet1 while the agent is down: one more than
// the pool holds. A cold start serves the ports in their order and refuses the last, Ethernet30;
// so does the warm start (the pool's rule, src/common/WarmStartHolds.h): Ethernet30 lets its
// number go to Ethernet1 once the replay is through, each packet going from its old copy to its
// new one once. Ethernet27 puts its filters on one after the other, and the first alone finds no
// number: before that mend the newcomer took the number of Ethernet27's restored aggregate once
// the restore let it go, and Ethernet27 lost both its filters.
TEST_P(OverFullPoolRestartTest, APortOfTwoFiltersKeepsItsNumber) {
  constexpr int newcomer = 1, last = 30, shared = 27, destination = 32;
  const FilterType& type = std::get<1>(GetParam());
  History history(*this);
  boot({std::get<0>(GetParam())}, switchPorts);
  const auto sessionFrom = [&](int from) {
    return session("m", destination, filterSources(type, from, last));
  };
  must(sessionFrom(newcomer + 1));
  acl(type.type, "x", Json::array({type.xRule()}));
  must(session("m1", destination, Json::array({source(port(shared), type, "x", 2)})));

  killAgent();
  must(sessionFrom(newcomer));
  const std::vector<Probe> probes = {{.in = port(newcomer), .packet = type.filterPacket(newcomer)},
                                     {.in = port(last), .packet = type.filterPacket(last)},
                                     {.in = port(shared), .packet = type.xPacket()},
                                     {.in = port(shared), .packet = type.filterPacket(shared)}};
  std::vector<WatchedPacket> watched;
  for (const Probe& probe : probes) watched.push_back({probe.in, probe.packet});
  expectStraight(watched, [&] { restart(); });
  ASSERT_EQ(status()["start"], "warm");
  const Json rows = status()["mirrorFilters"];
  for (const Json& row : rows) {
    EXPECT_EQ(row["state"], row["intf"] == port(last) ? "failed" : "installed") << row;
  }
  EXPECT_EQ(lookup(port(shared), type.xPacket()).value("mirrorSession", -1), 1);
  EXPECT_EQ(lookup(port(shared), type.filterPacket(shared)).value("mirrorSession", -1), 0);
  EXPECT_EQ(lookup(port(newcomer), type.filterPacket(newcomer)).value("mirrorSession", -1), 0);
  expectAsAfreshAndKept(history, probes, Mox::concat("over-full-", type.type));
}

INSTANTIATE_TEST_SUITE_P(, OverFullPoolRestartTest,
                         testing::Combine(testing::ValuesIn(SwitchTest::families),
                                          testing::Values(FilterType{"ipv4"}, FilterType{"ipv6"},
                                                          FilterType{"mac"})),
                         [](const auto& info) {
                           return capitalized(std::get<0>(info.param)) +
                                  capitalized(std::get<1>(info.param).type);
                         });

/// Which port held the pool's last number before the agent went down: the one that the replay
/// reaches after the newcomer, or before it.
enum class Holder { afterTheNewcomer, beforeTheNewcomer };

class OverFullPoolWinnerTest : public MirroringNumberRestartTest,
                               public testing::WithParamInterface<Holder> {
 protected:
  /// As `lookup` gives them, each probe of `probes` in its port.
  static std::vector<WatchedPacket> watchedOf(const std::vector<Probe>& probes) {
    std::vector<WatchedPacket> watched;
    for (const Probe& probe : probes) watched.push_back({probe.in, probe.packet});
    return watched;
  }
};

// A QumranAx's 29 IPv4 mirroring numbers: 28 for session fill's filters on Ethernet1..28, the last
// for m1's filter ip1 on the newcomer port; m1 then moves to the holder port with ip3. While the
// agent is down m1 goes back to the newcomer with ip1, and m2 comes on the holder with ip5: one
// filter more than the pool holds. A cold start serves the ports in their order, so Ethernet30
// takes the last number and Ethernet31 is refused, whichever of them held it. The warm start gives
// it where the cold start does (the pool's rule, src/common/WarmStartHolds.h): where the holder is
// the later port, its restored aggregate lets its number go to Ethernet30 once the replay is
// through, and each packet goes from its old copy to its new one once. Second and third plain
// restarts change nothing.
TEST_P(OverFullPoolWinnerTest, ThePortThatAColdStartServesFirstTakesTheNumber) {
  constexpr int fillers = 28, destination = 40, winner = 30, loser = 31;
  const bool holderFirst = GetParam() == Holder::beforeTheNewcomer;
  const int holder = holderFirst ? winner : loser, newcomer = holderFirst ? loser : winner;
  const FilterType type{"ipv4"};
  History history(*this);
  boot({"qumranAx", "jericho"}, switchPorts);
  for (int n : {1, 3, 5}) {
    acl("ipv4", Mox::concat("ip", n),
        Json::array({{{"action", "permit"}, {"dst", Mox::concat("10.", n, ".0.0/16")}}}));
  }
  // Sessions are numbered as they come, and a cold start numbers them by name (docs/host.md).
  must(session("fill", destination, filterSources(type, 1, fillers)));
  const auto m1From = [&](int from, const char* aclName) {
    must(session("m1", destination, Json::array({source(port(from), type, aclName, 1)})));
  };
  m1From(newcomer, "ip1");
  m1From(holder, "ip3");
  killAgent();
  m1From(newcomer, "ip1");
  must(session("m2", destination, Json::array({source(port(holder), type, "ip5", 2)})));

  const Json toHolder = {{"src", "198.51.100.1"}, {"dst", "10.5.0.1"}};
  const Json toHolderBefore = {{"src", "198.51.100.1"}, {"dst", "10.3.0.1"}};
  const Json toNewcomer = {{"src", "198.51.100.1"}, {"dst", "10.1.0.1"}};
  const std::vector<Probe> probes = {{.in = port(holder), .packet = toHolder},
                                     {.in = port(holder), .packet = toHolderBefore},
                                     {.in = port(newcomer), .packet = toNewcomer},
                                     {.in = port(fillers), .packet = type.filterPacket(fillers)}};
  expectStraight(watchedOf(probes), [&] { restart(); });
  ASSERT_EQ(status()["start"], "warm");

  const Json filters = status()["mirrorFilters"];
  for (const Json& row : filters) {
    if (row["intf"] == port(winner)) {
      EXPECT_EQ(row["state"], "installed") << row;
    }
    if (row["intf"] != port(loser)) continue;
    EXPECT_EQ(row["state"], "failed") << row;
    EXPECT_THAT(row.value("error", ""), testing::HasSubstr("no IPv4 mirroring number left"));
  }
  EXPECT_EQ(lookup(port(winner), holderFirst ? toHolder : toNewcomer).value("mirrorSession", -1),
            holderFirst ? 2 : 1);
  EXPECT_EQ(lookup(port(loser), holderFirst ? toNewcomer : toHolder).value("mirrorSession", -1),
            -1);
  expectAsAfreshAndKept(history, probes, "over-full-winner");
}

INSTANTIATE_TEST_SUITE_P(, OverFullPoolWinnerTest,
                         testing::Values(Holder::afterTheNewcomer, Holder::beforeTheNewcomer),
                         [](const auto& info) {
                           return info.param == Holder::beforeTheNewcomer ? "HolderFirst"
                                                                          : "NewcomerFirst";
                         });

/// Who contends for the last number of an Arad's pool at a warm start, and who held it before.
enum class Contest {
  /// Filter h of m2 comes on Ethernet30 while the agent is down; tap policy t held the number on
  /// Ethernet31 (and is refused on Ethernet28, whose filter x of m1 has the port's bits).
  filterAgainstTap,
  /// Filter x comes on Ethernet28 while the agent is down, a port of the tap policy that shares
  /// its number with Ethernet31; the other tap policy held the last number on Ethernet30. The
  /// policy that shares is the first by name, or the last.
  filterAgainstSharedTapFirst,
  filterAgainstSharedTapLast,
  /// Tap policy p, before t by name, or w, after it, comes on Ethernet30 while the agent is down;
  /// t held the number on Ethernet31.
  earlierTapAgainstTap,
  laterTapAgainstTap,
  /// The same with p, and t on Port-Channel1, whose other member is on a second chip.
  earlierTapAgainstLaggedTap,
  /// The same with p, and t steering IPv6 packets too, whose numbers are not short.
  earlierTapAgainstTwoFamilyTap,
};

class TapNumberWinnerTest : public MirroringNumberRestartTest,
                            public testing::WithParamInterface<std::tuple<Contest, FilterType>> {
 protected:
  static constexpr int shared = 28, newcomer = 30, holder = 31, destination = 32;
  static constexpr int hFilter = 50;
  static constexpr FilterType ipv6{"ipv6"};

  Contest contest() const { return std::get<0>(GetParam()); }
  const FilterType& type() const { return std::get<1>(GetParam()); }
  bool lagged() const { return contest() == Contest::earlierTapAgainstLaggedTap; }
  bool twoFamilies() const { return contest() == Contest::earlierTapAgainstTwoFamilyTap; }
  bool tapAgainstTap() const {
    return contest() == Contest::earlierTapAgainstTap || contest() == Contest::laterTapAgainstTap ||
           lagged() || twoFamilies();
  }
  /// Where t is bound, and where its packet comes in.
  std::string holderIntf() const { return lagged() ? "Port-Channel1" : port(holder); }
  static std::string otherChipMember() { return port(switchPorts + 1); }

  void tapPolicyNamed(const char* name) {
    must({{"op", "tapAggPolicy"},
          {"name", name},
          {"classes", {{{"class", "u"}, {"toolGroup", "g"}}}}});
  }

  /// The chip's 29 numbers of the family, all taken, and the newcomer's configuration made while
  /// the agent is down.
  void contend() {
    if (lagged()) {
      boot({"arad", "jericho"}, switchPorts);
      must({{"op", "portChannel"},
            {"intf", holderIntf()},
            {"members", {port(holder), otherChipMember()}}});
    } else {
      boot({"arad"}, switchPorts);
    }
    const int fillers = tapAgainstTap() ? 28 : 27;
    must(session("fill", destination, filterSources(type(), 1, fillers)));
    acl(type().type, "x", Json::array({type().xRule()}));
    acl(type().type, "h", Json::array({type().filterRule(hFilter)}));
    tapPolicy(type());
    switch (contest()) {
      case Contest::filterAgainstTap:
        must(session("m1", destination, Json::array({source(port(shared), type(), "x", 1)})));
        killAgent();
        must(tapBind(holder, "t"));
        must(tapBind(shared, "t"));
        restart();
        ASSERT_THAT(status()["tapAgg"][0].value("error", ""),
                    testing::HasSubstr(port(shared) + " is refused: the port's"));
        killAgent();
        must(session("m2", destination, Json::array({source(port(newcomer), type(), "h", 2)})));
        return;
      case Contest::filterAgainstSharedTapFirst:
      case Contest::filterAgainstSharedTapLast: {
        const char* sharing = contest() == Contest::filterAgainstSharedTapFirst ? "t" : "w";
        const char* own = contest() == Contest::filterAgainstSharedTapFirst ? "w" : "t";
        tapPolicyNamed("w");
        must(tapBind(shared, sharing));
        must(tapBind(holder, sharing));
        must(tapBind(newcomer, own));
        killAgent();
        must(session("m2", destination, Json::array({source(port(shared), type(), "x", 2)})));
        return;
      }
      case Contest::earlierTapAgainstTap:
      case Contest::laterTapAgainstTap:
      case Contest::earlierTapAgainstLaggedTap:
      case Contest::earlierTapAgainstTwoFamilyTap: {
        const char* name = contest() == Contest::laterTapAgainstTap ? "w" : "p";
        tapPolicyNamed(name);
        if (twoFamilies()) {
          must({{"op", "tapAggClass"},
                {"name", "v"},
                {"match", {{{"type", "ipv6"}, {"rules", {ipv6.tapRule()}}}}}});
          must(R"({"op":"tapAggPolicy","name":"t","classes":[{"class":"u","toolGroup":"g"},)"
               R"({"class":"v","toolGroup":"g"}]})");
        }
        must({{"op", "tapAggBind"}, {"intf", holderIntf()}, {"policy", "t"}});
        killAgent();
        must(tapBind(newcomer, name));
        return;
      }
    }
  }

  std::vector<Probe> probes() const {
    std::vector<Probe> all = {
        {.in = holderIntf(), .inPort = lagged() ? port(holder) : "", .packet = type().tapPacket()},
        {.in = port(newcomer), .packet = type().tapPacket()},
        {.in = port(newcomer), .packet = type().filterPacket(hFilter)},
        {.in = port(shared), .packet = type().xPacket()},
        {.in = port(shared), .packet = type().tapPacket()},
        {.in = port(27), .packet = type().filterPacket(27)}};
    if (lagged()) {
      all.push_back(
          {.in = holderIntf(), .inPort = otherChipMember(), .packet = type().tapPacket()});
    }
    if (twoFamilies()) all.push_back({.in = port(holder), .packet = ipv6.tapPacket()});
    return all;
  }
  /// The probes whose answers agree with the policies' rows: a policy that shares its number and
  /// is refused on Ethernet28 reads failed, though it steers by Ethernet31 on either switch.
  std::vector<Probe> probesAsRead() const {
    std::vector<Probe> all = probes();
    if (contest() == Contest::filterAgainstSharedTapFirst) all.erase(all.begin());
    return all;
  }
};

// Mirroring filters and tap-aggregation policies draw on the same numbers of a chip, and a cold
// start gives them to every filter first, then to the policies in the order of their names: where
// the pool is one short, the last policy by name is refused on the chip. A warm start gives the
// number where the cold start gives it, whichever held it before: the policy that a cold start
// refuses lets its ports go as at an unbind, each packet going from its old steering or copy to
// its new one once, and reads the refusal (the pool's rule, src/common/WarmStartHolds.h). Two
// plain restarts change nothing, and a chip that leaves and comes back hands the numbers out in
// the same order.
TEST_P(TapNumberWinnerTest, TheNumberGoesWhereAColdStartGivesIt) {
  History history(*this);
  contend();
  if (HasFatalFailure()) return;
  const std::vector<WatchedPacket> watched = watchedOf(probes());
  expectStraight(watched, [&] { restart(); });
  ASSERT_EQ(status()["start"], "warm");
  // The part whose numbers are not short steers on where the other gives its number up.
  if (twoFamilies()) {
    EXPECT_EQ(lookup(port(holder), ipv6.tapPacket()).value("multicastId", -1),
              toolGroupMulticastId);
  }
  const std::string name = Mox::concat("tap-number-", type().type);
  const auto expectAnswersAsAfresh = [&](const char* when) {
    const FreshStart fresh = startAfresh(*this, history.presentConfiguration(), probes());
    ASSERT_EQ(fresh.error, "");
    EXPECT_EQ(tcamEntries(*this), fresh.entries) << when;
    for (size_t i = 0; i < probes().size(); ++i) {
      EXPECT_EQ(answerOf(probeRequest(probes()[i].request())), fresh.answers[i])
          << when << ": " << probes()[i].request();
    }
  };
  expectAnswersAsAfresh("after the warm start");
  expectAsAfreshAndKept(history, probesAsRead(), name);

  must({{"op", "chip"}, {"index", 0}, {"present", false}});
  must({{"op", "chip"}, {"index", 0}, {"present", true}});
  expectSameAsAfresh(*this, history, probesAsRead(), name + "-back");
  expectAnswersAsAfresh("once the chip is back");
  verify();
}

std::string contestCase(const testing::TestParamInfo<TapNumberWinnerTest::ParamType>& info) {
  constexpr const char* contests[] = {"FilterAgainstTap",
                                      "FilterAgainstSharedTapFirst",
                                      "FilterAgainstSharedTapLast",
                                      "EarlierTapAgainstTap",
                                      "LaterTapAgainstTap",
                                      "EarlierTapAgainstLaggedTap",
                                      "EarlierTapAgainstTwoFamilyTap"};
  return Mox::concat(contests[int(std::get<0>(info.param))],
                     capitalized(std::get<1>(info.param).type));
}

INSTANTIATE_TEST_SUITE_P(, TapNumberWinnerTest,
                         testing::Combine(testing::Values(Contest::filterAgainstTap,
                                                          Contest::filterAgainstSharedTapFirst,
                                                          Contest::filterAgainstSharedTapLast,
                                                          Contest::earlierTapAgainstTap,
                                                          Contest::laterTapAgainstTap,
                                                          Contest::earlierTapAgainstLaggedTap,
                                                          Contest::earlierTapAgainstTwoFamilyTap),
                                          testing::ValuesIn(sharedTypes)),
                         contestCase);

/// Who else wants the number that a filter gives up while the agent is down.
enum class Contender {
  none,
  /// Tap policy t on Ethernet31, bound while down before the filters move, or after.
  tapPolicyBefore,
  tapPolicyAfter,
  /// Tap policy t on Ethernet31, bound and refused before the agent goes down.
  tapPolicyRefused,
};

class FreedNumberRestartTest
    : public MirroringNumberRestartTest,
      public testing::WithParamInterface<std::tuple<FilterType, Contender>> {
 protected:
  const FilterType& filterType() const { return std::get<0>(GetParam()); }
  Contender contender() const { return std::get<1>(GetParam()); }
};

// A QumranAx's 29 numbers of the filters' family are taken: 28 by session m0's filters on
// Ethernet1..28, one by m1's filter h on Ethernet30. While the agent is down m1 leaves Ethernet30
// for Ethernet33, on a Jericho, and Port-Channel1, which has a member on each chip, and maybe a tap
// policy comes on Ethernet31. The number that Ethernet30's restored aggregate held is free only
// once the restore has dropped it. Before the mend Ethernet32, Port-Channel1's member on the
// QumranAx, read failed for want of a number, where a cold start installs it, and so did a further
// plain restart: nothing asked the filter again.
TEST_P(FreedNumberRestartTest, WhatWaitedForTheNumberGetsItAsOnAColdStart) {
  constexpr int fillers = 28, left = 30, tapPort = 31, member = 32, otherMember = 36, other = 33,
                destination = 40;
  // The filters of ACLs h and k, and the filter f27 of m0 that m1 takes to Port-Channel1.
  constexpr int hFilter = 50, kFilter = 51, movedFilter = 27;
  const FilterType& type = filterType();
  History history(*this);
  boot({"qumranAx", "jericho"}, switchPorts);
  must({{"op", "portChannel"},
        {"intf", "Port-Channel1"},
        {"members", {port(member), port(otherMember)}}});
  acl("ipv4", "out", R"([{"action":"permit"}])");
  bind("Port-Channel1", "ipv4", "out", "out");
  // Sessions are numbered as they come, and a cold start numbers them by name (docs/host.md).
  must(session("m0", destination, filterSources(type, 1, fillers)));
  acl(type.type, "h", Json::array({type.filterRule(hFilter)}));
  acl(type.type, "k", Json::array({type.filterRule(kFilter)}));
  must(session("m1", destination, Json::array({source(port(left), type, "h", 2)})));
  if (!type.sharedWithTapAggregation()) {
    ASSERT_EQ(contender(), Contender::none);
  } else if (contender() == Contender::tapPolicyRefused) {
    tapPolicy(type);
    submit(tapBind(tapPort, "t"));
    settle();
    EXPECT_EQ(status()["tapAgg"][0]["state"], "failed") << status()["tapAgg"];
  } else {
    tapPolicy(type);
    EXPECT_THAT(refusal(tapBind(tapPort, "t")), testing::HasSubstr("tap-aggregation number left"));
  }

  killAgent();
  if (contender() == Contender::tapPolicyBefore) must(tapBind(tapPort, "t"));
  must(session("m1", destination,
               Json::array({source(port(other), type, "k", 4),
                            source("Port-Channel1", type, Mox::concat("f", movedFilter), 1)})));
  if (contender() == Contender::tapPolicyAfter) must(tapBind(tapPort, "t"));
  restart();
  ASSERT_EQ(status()["start"], "warm");

  std::vector<Probe> probes = {
      {.in = port(member), .packet = type.filterPacket(movedFilter)},
      {.in = port(otherMember), .packet = type.filterPacket(movedFilter)},
      {.in = port(other), .packet = type.filterPacket(kFilter)},
      {.in = port(left), .packet = type.filterPacket(hFilter)},
      {.in = port(movedFilter), .packet = type.filterPacket(movedFilter)},
  };
  if (type.sharedWithTapAggregation()) {
    probes.push_back({.in = port(tapPort), .packet = type.tapPacket()});
  }
  expectAsAfreshAndKept(history, probes, Mox::concat("freed-number-", type.type));
}

std::string freedNumberCase(const testing::TestParamInfo<FreedNumberRestartTest::ParamType>& info) {
  const auto& [filterType, contender] = info.param;
  constexpr const char* contenders[] = {"Alone", "TapPolicyBefore", "TapPolicyAfter",
                                        "TapPolicyRefused"};
  return Mox::concat(capitalized(filterType.type), contenders[int(contender)]);
}

INSTANTIATE_TEST_SUITE_P(
    , FreedNumberRestartTest,
    testing::Combine(testing::ValuesIn(sharedTypes),
                     testing::Values(Contender::none, Contender::tapPolicyBefore,
                                     Contender::tapPolicyAfter, Contender::tapPolicyRefused)),
    freedNumberCase);
INSTANTIATE_TEST_SUITE_P(Ipv6, FreedNumberRestartTest,
                         testing::Combine(testing::ValuesIn(ipv6Type),
                                          testing::Values(Contender::none)),
                         freedNumberCase);

// Filters of session m on Ethernet2..30 take the chip's 29 numbers of their family. While the agent
// is down Ethernet30's filter leaves, and tap policy t is bound to Ethernet1 while the restore
// still holds the number of Ethernet30's restored aggregate: the policy waits for it as a filter
// would, and gets it once the restore ends, as on a cold start.
class RestoreHoldTest : public MirroringNumberRestartTest,
                        public testing::WithParamInterface<FilterType> {
 protected:
  ~RestoreHoldTest() override {
    Jub::CodefBase::defaultBacklogQuantumIs(Jub::CodefBase::standardQuantum);
  }

  bool restoring() {
    return agent().vornAclAgentSm() && agentSm().aradAclSm() &&
           aacd().aradAclDataBlockIntf()->restoringFromHwShadow();
  }
};

TEST_P(RestoreHoldTest, ATapPolicyBoundMeanwhileWaitsForTheNumbersOfTheRestoredFilters) {
  constexpr int tapPort = 1, first = 2, last = 30, destination = 32;
  const FilterType& type = GetParam();
  History history(*this);
  boot({"arad"}, switchPorts);
  const auto sessionUpTo = [&](int upTo) {
    return session("m", destination, filterSources(type, first, upTo));
  };
  must(sessionUpTo(last));
  tapPolicy(type);
  EXPECT_THAT(refusal(tapBind(tapPort, "t")), testing::HasSubstr("tap-aggregation number left"));

  killAgent();
  must(sessionUpTo(last - 1));
  Jub::CodefBase::defaultBacklogQuantumIs(0);
  beginRestart();
  while (!restoring()) ASSERT_TRUE(step());
  submit(tapBind(tapPort, "t"));
  // The premise: the agent takes the binding up before the restore ends.
  Json readWhileRestoring;
  while (restoring()) {
    readWhileRestoring = host().submit(R"({"op":"status"})").value("tapAgg", Json());
    ASSERT_TRUE(step());
  }
  ASSERT_FALSE(readWhileRestoring.empty()) << "t was taken up only after the restore";
  settle();
  ASSERT_EQ(status()["start"], "warm");

  const std::vector<Probe> probes = {
      {.in = port(tapPort), .packet = type.tapPacket()},
      {.in = port(last), .packet = type.filterPacket(last)},
      {.in = port(first), .packet = type.filterPacket(first)},
  };
  expectAsAfreshAndKept(history, probes, Mox::concat("restore-hold-", type.type));
}

INSTANTIATE_TEST_SUITE_P(, RestoreHoldTest, testing::ValuesIn(sharedTypes),
                         [](const auto& info) { return capitalized(info.param.type); });

/// Which comes first while the agent is down: the second filter on the moving port, or the tap
/// policy's binding.
enum class FirstWhileDown { filter, tapPolicy };

class MovedAggregateNumberTest
    : public MirroringNumberRestartTest,
      public testing::WithParamInterface<std::tuple<FilterType, FirstWhileDown>> {};

// Filters of session fill on Ethernet1..28 take 28 of an Arad's 29 numbers of their family. While
// the agent is down m2's filter x comes on Ethernet26, whose aggregate changes, and tap policy t is
// bound to Ethernet30. A cold start gives every port a number. The warm start writes Ethernet26's
// new aggregate beside the restored one, under the pool's last number, and lets the restored one go
// once the port has gone over; the policy is replayed in between. Before the mend it found the pool
// empty then, and was not asked again when the old aggregate's number came back.
TEST_P(MovedAggregateNumberTest, ATapPolicyGetsTheNumberThatTheOldAggregateGivesBack) {
  constexpr int fillers = 28, moving = 26, tapPort = 30, destination = 32;
  const auto& [type, first] = GetParam();
  History history(*this);
  boot({"arad"}, switchPorts);
  must(session("fill", destination, filterSources(type, 1, fillers)));
  acl(type.type, "x", Json::array({type.xRule()}));
  tapPolicy(type);

  killAgent();
  const Json secondFilter =
      session("m2", destination, Json::array({source(port(moving), type, "x", 2)}));
  if (first == FirstWhileDown::tapPolicy) must(tapBind(tapPort, "t"));
  must(secondFilter);
  if (first == FirstWhileDown::filter) must(tapBind(tapPort, "t"));
  restart();
  ASSERT_EQ(status()["start"], "warm");

  const std::vector<Probe> probes = {
      {.in = port(tapPort), .packet = type.tapPacket()},
      {.in = port(moving), .packet = type.xPacket()},
      {.in = port(moving), .packet = type.filterPacket(moving)},
      {.in = port(1), .packet = type.filterPacket(1)},
  };
  EXPECT_EQ(lookup(port(tapPort), type.tapPacket()).value("multicastId", -1), toolGroupMulticastId);
  expectAsAfreshAndKept(history, probes, Mox::concat("moved-aggregate-", type.type));
}

INSTANTIATE_TEST_SUITE_P(, MovedAggregateNumberTest,
                         testing::Combine(testing::ValuesIn(sharedTypes),
                                          testing::Values(FirstWhileDown::filter,
                                                          FirstWhileDown::tapPolicy)),
                         [](const auto& info) {
                           return capitalized(std::get<0>(info.param).type) +
                                  (std::get<1>(info.param) == FirstWhileDown::filter ? "FilterFirst"
                                                                                     : "TapFirst");
                         });

/// How the two ports of the shared aggregate are put on again, one filter after the other.
enum class PutOnAgain {
  /// By a warm start's replay, and again by that of each plain restart after it.
  byRestarts,
  /// By an edit of m1 that the engine refuses for clashes on both ports, and again as the host
  /// takes it back.
  byRefusedEdit,
};

class SharedAggregateTest : public MirroringNumberRestartTest,
                            public testing::WithParamInterface<PutOnAgain> {};

// The Arad's 29 MAC numbers are all taken, one by the aggregate of m2's x2 and m1's x3 that
// Ethernet27 and Ethernet28 share. The engine puts a port's filters on one after the other, so each
// port passes through an aggregate of x2 alone, for which no number is left, on its way back to
// the shared one. Before the mend that aggregate was refused: the replay left both ports on x3
// alone, and the first that was put on again took the number of the shared aggregate, which the
// restore gave back, so that the second lost x2 at a plain restart after a warm one, and the
// edit taken back left Ethernet27 without x2, where a fresh start installs both.
TEST_P(SharedAggregateTest, TwoPortsOfOneAggregateKeepItAsAFreshStartDoes) {
  const FilterType mac{"mac"};
  History history(*this);
  boot({"arad", "qumranAx"}, switchPorts);
  must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet31","Ethernet40"]})");
  // 25 of the Arad's 29 MAC numbers.
  must(session("fill", 32, filterSources(mac, 1, 25)));
  for (int n = 2; n <= 4; ++n)
    acl("mac", Mox::concat("x", n), Json::array({mac.filterRule(25 + n)}));
  // Sessions are numbered as they come, and a cold start numbers them by name.
  const auto first = [&](const char* onBoth) {
    return session("m1", 32,
                   {source(port(26), mac, "x4", 3), source(port(27), mac, onBoth, 3),
                    source(port(28), mac, onBoth, 3), source(port(30), mac, "x2", 3),
                    source("Port-Channel1", mac, "x3", 3)});
  };
  must(first("x3"));
  must(R"({"op":"chip","index":0,"present":false})");
  must(session("m2", 32, {source(port(27), mac, "x3", 2), source(port(28), mac, "x2", 2)}));
  must(R"({"op":"chip","index":0,"present":true})");
  must(session("m2", 32, {source(port(27), mac, "x2", 2), source(port(28), mac, "x2", 2)}));
  std::vector<Probe> probes;
  for (int n = 26; n <= 31; ++n) {
    for (int filter = 2; filter <= 4; ++filter) {
      probes.push_back({.in = port(n), .packet = mac.filterPacket(25 + filter)});
    }
  }
  // The warm start finds a number for every aggregate, as a fresh start does, and leaves the pool
  // full.
  restart();
  ASSERT_EQ(status()["start"], "warm");
  expectFiltersInstalledButOn("");
  if (GetParam() == PutOnAgain::byRefusedEdit) {
    // Both ports leave the shared aggregate for m1's x2 alone, which Ethernet30 has.
    EXPECT_THAT(refusal(first("x2")), testing::HasSubstr("the ACL serves session m1 there"));
    expectFiltersInstalledButOn("");
  }
  expectAsAfreshAndKept(history, probes, "shared-aggregate");
}

INSTANTIATE_TEST_SUITE_P(, SharedAggregateTest,
                         testing::Values(PutOnAgain::byRestarts, PutOnAgain::byRefusedEdit),
                         [](const auto& info) {
                           return info.param == PutOnAgain::byRestarts ? "ByRestarts"
                                                                       : "ByRefusedEdit";
                         });

// The Arad's 29 MAC numbers are all taken. One edit moves Ethernet29 from x4 to x3, and its new
// aggregate takes the number of the old one, which selects it alone; and Port-Channel1 comes to x4,
// whose number its member Ethernet31 would then select together with Ethernet29's new entries.
// No number is left for either to have one of its own, so the later user, Ethernet31, is refused,
// with the cause, as a fresh start of the edited configuration fails it, and the host takes the
// edit back. Before the mend the edit was answered ok, Ethernet29 read inactive and went on
// copying by x4, and the new x3 copied nothing.
TEST_F(MirroringNumberRestartTest, APortThatComesToANumberLentToAnotherAggregateIsRefused) {
  const FilterType mac{"mac"};
  History history(*this);
  boot({"arad", "qumranAx"}, switchPorts);
  must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet31","Ethernet40"]})");
  must(session("fill", 32, filterSources(mac, 1, 27)));
  for (int n = 3; n <= 4; ++n)
    acl("mac", Mox::concat("x", n), Json::array({mac.filterRule(25 + n)}));
  must(session("s1", 32, Json::array({source(port(28), mac, "x3", 2)})));
  must(session("s2", 32, Json::array({source(port(29), mac, "x4", 3)})));
  const Json edit =
      session("s2", 32, {source(port(29), mac, "x3", 3), source("Port-Channel1", mac, "x4", 3)});
  // A fresh start of the edited configuration finds no number for Ethernet31 either.
  std::vector<Json> edited = history.presentConfiguration();
  edited.push_back(edit);
  const FreshStart fresh = startAfresh(*this, edited, {});
  ASSERT_EQ(fresh.error, "");
  Json notInstalled = Json::array();
  for (const Json& row : fresh.status["mirrorFilters"]) {
    if (row["state"] != "installed") notInstalled.push_back(row);
  }
  ASSERT_EQ(notInstalled.size(), 1u) << notInstalled.dump();
  EXPECT_EQ(notInstalled[0]["intf"], port(31));
  constexpr const char* noNumber =
      "hardware resources are insufficient: Arad0 has no MAC mirroring number left";
  EXPECT_EQ(notInstalled[0]["error"], noNumber);
  EXPECT_THAT(refusal(edit), testing::HasSubstr(Mox::concat(port(31), ": ", noNumber)));
  expectFiltersInstalledButOn("");
  EXPECT_EQ(lookup(port(29), mac.filterPacket(29)).value("mirrorSession", -1), 2);
  EXPECT_FALSE(lookup(port(29), mac.filterPacket(28)).contains("mirrorSession"));
  const std::vector<Probe> probes = {
      {.in = port(29), .packet = mac.filterPacket(29)},
      {.in = port(29), .packet = mac.filterPacket(28)},
      {.in = port(31), .packet = mac.filterPacket(29)},
      {.in = port(28), .packet = mac.filterPacket(28)},
  };
  expectAsAfreshAndKept(history, probes, "lent-number");
}

// In the history below the Arad's MAC numbers are over-full at the last warm start: Ethernet28's
// filter of m1 waits through the restore and is refused once it ends, and tap policy u3, bound to
// Ethernet28 as well, is refused there for the filter's bits, as on a fresh start, where the filter
// is installed, and as after a plain restart. Before the mend the filter, asked again once the
// kept numbers went back, was refused at once, and u3 read "Arad0 has no MAC tap-aggregation number
// left" after the warm start alone.
TEST_F(MirroringNumberRestartTest,
       ATapPolicyReadsAfterAWarmStartTheRefusalOfAPlainOneAndAFreshOne) {
  const std::vector<Json> requests =
      requestsOf(fs::path(VORNACL_HISTORIES) / "mirroring-filter-waits-beside-a-tap-policy.jsonl");
  ASSERT_GT(requests.size(), 300u);
  History history(*this);
  for (const Json& request : requests) ask(request);
  ASSERT_EQ(status()["start"], "warm");
  const auto frameFrom = [](const char* srcMac) {
    return Json{{"srcMac", srcMac}, {"dstMac", "02:00:00:00:01:00"}, {"etherType", 0x88b5}};
  };
  const std::vector<Probe> probes = {
      {.in = port(28), .packet = frameFrom("02:00:00:03:00:03")},
      {.in = port(28), .packet = frameFrom("02:00:00:02:00:01")},
  };
  const auto u3 = [](const Json& state) {
    for (const Json& row : state.value("tapAgg", Json::array())) {
      if (row["policy"] == "u3") return row;
    }
    return Json();
  };
  const FreshStart fresh = startAfresh(*this, history.presentConfiguration(), probes);
  ASSERT_EQ(fresh.error, "");
  EXPECT_THAT(u3(fresh.status).value("error", ""), testing::HasSubstr("uses the same key bits"));
  EXPECT_EQ(u3(status()), u3(fresh.status));
  expectPlainRestartsKeepFiltersAndTaps(probes);
}

/// What changes while the agent is down beside the newcomers' filters, at the holders: f29 on
/// Ethernet29, f30 on Ethernet30 and f31 on Ethernet31, which the replay reaches after them.
enum class AtTheHolders {
  nothing,
  /// f31 gets a second rule.
  lastEdited,
  /// Ethernet31, or Ethernet30, gets a second filter, x of session m2.
  lastGetsASecondFilter,
  middleGetsASecondFilter,
  /// f31 is on a Jericho port too, from before.
  lastOnTwoChips,
  /// f31 is on Ethernet32 too, from before, and Ethernet32 gets x.
  lastOnTwoPortsOneMoves,
  /// Ethernet30 leaves.
  middleLeaves,
  /// f30 was on Ethernet32 too, and Ethernet32 leaves.
  middleOnTwoPortsOneLeaves,
};

/// When the change at the holders is made.
enum class ChangeMade {
  whileDown,
  /// Once the restore has ended and before the ring has run its copies, while the newcomers wait
  /// for them.
  beforeTheCopies,
  /// The same, the ring running nothing until the agent is through with the change.
  beforeTheCopiesRingHeld,
};

struct OverFullHoldersCase {
  const char* name;
  AtTheHolders atTheHolders;
  /// Ethernet27 and Ethernet28, or one of them, which a cold start serves before the holders; or
  /// Ethernet32, which it serves after them.
  std::vector<int> newcomers;
  ChangeMade changeMade = ChangeMade::whileDown;
};

void PrintTo(const OverFullHoldersCase& row, std::ostream* out) { *out << row.name; }

class OverFullHoldersTest : public MirroringNumberRestartTest,
                            public testing::WithParamInterface<OverFullHoldersCase> {};

// A QumranAx's 29 IPv4 mirroring numbers: 26 for session fill's filters on Ethernet1..26, the
// others for the holders f29, f30 and f31 of session m. While the agent is down one or two
// newcomers come to m, on ports that a cold start serves before the holders (or one after them),
// and something may change at the holders. A cold start refuses the last ports; the warm start
// gives the numbers where it does (the pool's rule, src/common/WarmStartHolds.h), with every probe
// going from its old copy to its new one once, two plain restarts change nothing, and the chip
// that leaves and comes back gives them out in the same way. A holder whose port gets a
// second filter goes over to an aggregate that finds no number, and the number of the one that
// it leaves comes back to the pool as it goes over. Before the mend the port that a cold start
// refuses was asked again at once and took that number, ahead of the newcomer that waited for
// one, and gave it up to the newcomer after: its copies went copy, none, copy, none. And a middle
// holder's new aggregate, which a cold start serves before the last holder, waited behind the one
// newcomer and let its old number go to it: its copies went copy, none, copy. The change at the
// holders may also come once the restore has ended, while the newcomer waits for the ring to run
// the restore's copies: the middle holder's port keeps its place in the replay's order, so the
// newcomer still takes the last holder's number (before, it took the middle one's and the last
// holder kept its own, where a fresh start refuses it), and a port that a cold start refuses is
// not put on again ahead of the newcomer to take the number that its move freed (before, it did,
// and gave the number up to the newcomer after: copy, none, copy, none). With the ring held until
// the agent is through with the change, the middle holder's new aggregate asks for its entries
// only once the ring has run the restore's copies, which read the shadow a table at a time
// (before, they brought the old entries' erasure and the new keys ahead of the new actions: copy,
// none, copy).
TEST_P(OverFullHoldersTest, TheNewcomersTakeTheNumbersOfTheLastHolders) {
  constexpr int fillers = 26, destination = 40, holders[] = {29, 30, 31};
  constexpr int twoPortsOther = 32, otherChipPort = 33;
  const AtTheHolders at = GetParam().atTheHolders;
  const std::vector<int>& newcomers = GetParam().newcomers;
  const FilterType type{"ipv4"};
  History history(*this);
  boot({"qumranAx", "jericho"}, switchPorts);
  must(session("fill", destination, filterSources(type, 1, fillers)));
  for (int n = 27; n <= 32; ++n) {
    acl("ipv4", Mox::concat("f", n), Json::array({type.filterRule(n)}));
  }
  acl("ipv4", "x", Json::array({type.xRule()}));
  const auto sessionM = [&](bool whileDown) {
    Json sources = Json::array();
    if (whileDown) {
      for (int n : newcomers) sources.push_back(source(port(n), type, Mox::concat("f", n), 1));
    }
    for (int n : holders) {
      if (!(whileDown && at == AtTheHolders::middleLeaves && n == 30)) {
        sources.push_back(source(port(n), type, Mox::concat("f", n), 1));
      }
    }
    if (at == AtTheHolders::lastOnTwoChips)
      sources.push_back(source(port(otherChipPort), type, "f31", 1));
    if (at == AtTheHolders::lastOnTwoPortsOneMoves) {
      sources.push_back(source(port(twoPortsOther), type, "f31", 1));
    }
    if (at == AtTheHolders::middleOnTwoPortsOneLeaves && !whileDown) {
      sources.push_back(source(port(twoPortsOther), type, "f30", 1));
    }
    must(session("m", destination, sources));
  };
  const ChangeMade when = GetParam().changeMade;
  const bool whileDown = when == ChangeMade::whileDown;
  const auto secondFilterOn = [&](int n) {
    const Json request = session("m2", destination, Json::array({source(port(n), type, "x", 2)}));
    if (!whileDown) return submit(request);
    must(request);
  };
  const auto changeAtTheHolders = [&] {
    switch (at) {
      case AtTheHolders::lastEdited:
        acl("ipv4", "f31", Json::array({type.filterRule(31), type.filterRule(60)}));
        break;
      case AtTheHolders::lastGetsASecondFilter:
        secondFilterOn(31);
        break;
      case AtTheHolders::middleGetsASecondFilter:
        secondFilterOn(30);
        break;
      case AtTheHolders::lastOnTwoPortsOneMoves:
        secondFilterOn(twoPortsOther);
        break;
      default:
        break;
    }
  };
  sessionM(false);
  killAgent();
  sessionM(true);
  if (whileDown) changeAtTheHolders();

  std::vector<Probe> probes;
  for (int n = 27; n <= 32; ++n) probes.push_back({.in = port(n), .packet = type.filterPacket(n)});
  for (int n : {30, 31, twoPortsOther}) probes.push_back({.in = port(n), .packet = type.xPacket()});
  for (int n : {30, 31})
    probes.push_back({.in = port(twoPortsOther), .packet = type.filterPacket(n)});
  probes.push_back({.in = port(otherChipPort), .packet = type.filterPacket(31)});
  std::vector<WatchedPacket> watched;
  for (const Probe& probe : probes) watched.push_back({probe.in, probe.packet});
  expectStraight(watched, [&] {
    if (whileDown) return restart();
    beginRestart();
    while (!agent().vornAclAgentSm() || !agentSm().aradAclSm() ||
           aacd().restoreCopiesVersion() == 0) {
      ASSERT_TRUE(step());
    }
    const bool ringHeld = when == ChangeMade::beforeTheCopiesRingHeld;
    sim().ring().task().heldIs(ringHeld);
    changeAtTheHolders();
    if (ringHeld) {
      settle();
      ASSERT_NE(aacd().restoreCopiesVersion(), 0u) << "the copies ran before the change";
      sim().ring().task().heldIs(false);
    }
    settle();
  });
  ASSERT_EQ(status()["start"], "warm");
  const std::string name = Mox::concat("over-full-holders-", GetParam().name);
  expectAsAfreshAndKept(history, probes, name);
  if (HasFatalFailure()) return;
  // Given out again from nothing, the numbers go in a cold start's order.
  expectAsAfreshAfterTheChipReturns(*this, 0, probes, history, name + "-back");
}

const OverFullHoldersCase overFullHoldersCases[] = {
    {"TwoNewcomers", AtTheHolders::nothing, {27, 28}},
    {"LastEdited", AtTheHolders::lastEdited, {27, 28}},
    {"LastGetsASecondFilter", AtTheHolders::lastGetsASecondFilter, {27, 28}},
    {"LastGetsASecondFilterOneNewcomer", AtTheHolders::lastGetsASecondFilter, {28}},
    {"LastGetsASecondFilterNewcomerAfter", AtTheHolders::lastGetsASecondFilter, {32}},
    {"MiddleGetsASecondFilter", AtTheHolders::middleGetsASecondFilter, {27, 28}},
    {"MiddleGetsASecondFilterOneNewcomer", AtTheHolders::middleGetsASecondFilter, {28}},
    {"MiddleGetsASecondFilterNewcomerAfter", AtTheHolders::middleGetsASecondFilter, {32}},
    {"MiddleGetsASecondFilterBeforeTheCopies",
     AtTheHolders::middleGetsASecondFilter,
     {28},
     ChangeMade::beforeTheCopies},
    {"LastGetsASecondFilterBeforeTheCopies",
     AtTheHolders::lastGetsASecondFilter,
     {28},
     ChangeMade::beforeTheCopies},
    {"LastGetsASecondFilterBeforeTheCopiesRingHeld",
     AtTheHolders::lastGetsASecondFilter,
     {28},
     ChangeMade::beforeTheCopiesRingHeld},
    {"MiddleGetsASecondFilterBeforeTheCopiesRingHeld",
     AtTheHolders::middleGetsASecondFilter,
     {28},
     ChangeMade::beforeTheCopiesRingHeld},
    {"LastOnTwoChips", AtTheHolders::lastOnTwoChips, {27, 28}},
    {"LastOnTwoPortsOneMoves", AtTheHolders::lastOnTwoPortsOneMoves, {27, 28}},
    {"MiddleLeaves", AtTheHolders::middleLeaves, {27, 28}},
    {"MiddleOnTwoPortsOneLeaves", AtTheHolders::middleOnTwoPortsOneLeaves, {27, 28}},
};

INSTANTIATE_TEST_SUITE_P(, OverFullHoldersTest, testing::ValuesIn(overFullHoldersCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The Arad's 29 IPv4 numbers: 28 for session fill's filters, the last for tap policy t on
// Ethernet31. While the agent is down t's class grows past what the chip can hold, and a newcomer
// comes on Ethernet30, in either order: filter h of m2, or tap policy p, earlier than t by name. A
// cold start serves the filter, and then the policies by name, first, and t is refused for want of
// a number. At the warm start t claims the number that it had, and is still asking for its banks
// when the newcomer is asked again once the replay is through: the filter waits for t's answer,
// the policy's bind for the engine to be through with t's build, and either takes the number that
// t, refused, gives up.
class TapHolderWithoutRoomTest : public MirroringNumberRestartTest,
                                 public testing::WithParamInterface<bool> {
 protected:
  static constexpr int fillers = 28, newcomer = 30, holder = 31, destination = 32;
  static constexpr FilterType type{"ipv4"};

  /// The switch as the agent comes back, `newcomerRequest` and t's growth made while it was down,
  /// and what the newcomer needs made by `configure` before.
  void contend(const std::function<void()>& configure, const Json& newcomerRequest) {
    const bool newcomerFirst = GetParam();
    constexpr int rulesBeyondTheChip = 13000;
    boot({"arad"}, switchPorts);
    must(session("fill", destination, filterSources(type, 1, fillers)));
    tapPolicy(type);
    must(tapBind(holder, "t"));
    configure();
    Json rules = Json::array();
    for (int n = 0; n < rulesBeyondTheChip; ++n) {
      rules.push_back(
          {{"action", "permit"}, {"dst", Mox::concat("13.", n / 250, ".", n % 250, ".0/24")}});
    }
    const Json grow = {
        {"op", "tapAggClass"}, {"name", "u"}, {"match", {{{"type", "ipv4"}, {"rules", rules}}}}};
    killAgent();
    must(newcomerFirst ? newcomerRequest : grow);
    must(newcomerFirst ? grow : newcomerRequest);
  }
};

TEST_P(TapHolderWithoutRoomTest, AFilterTakesTheNumberOfATapPolicyThatFindsNoRoom) {
  constexpr int hFilter = 50;
  History history(*this);
  contend([&] { acl("ipv4", "h", Json::array({type.filterRule(hFilter)})); },
          session("m2", destination, Json::array({source(port(newcomer), type, "h", 2)})));
  restart();
  ASSERT_EQ(status()["start"], "warm");
  EXPECT_EQ(lookup(port(newcomer), type.filterPacket(hFilter)).value("mirrorSession", -1), 1);
  const std::vector<Probe> probes = {{.in = port(newcomer), .packet = type.filterPacket(hFilter)},
                                     {.in = port(holder), .packet = type.tapPacket()}};
  expectAsAfreshAndKept(history, probes, "tap-holder-without-room");
  if (HasFatalFailure()) return;
  must({{"op", "chip"}, {"index", 0}, {"present", false}});
  must({{"op", "chip"}, {"index", 0}, {"present", true}});
  expectSameAsAfresh(*this, history, probes, "tap-holder-without-room-back");
}

// The same with tap policy p for the newcomer: p steers its packet from the warm start's end on,
// as on a cold start, and t's packet goes from steered to not once.
TEST_P(TapHolderWithoutRoomTest, AnEarlierTapPolicyTakesTheNumberOfATapPolicyThatFindsNoRoom) {
  const Json pPacket = {{"src", "198.51.100.1"}, {"dst", "14.1.0.1"}};
  History history(*this);
  const auto policyP = [&] {
    must({{"op", "tapAggClass"},
          {"name", "e"},
          {"match",
           {{{"type", "ipv4"}, {"rules", {{{"action", "permit"}, {"dst", "14.1.0.0/16"}}}}}}}});
    must(R"({"op":"tapAggPolicy","name":"p","classes":[{"class":"e","toolGroup":"g"}]})");
  };
  contend(policyP, tapBind(newcomer, "p"));
  const std::vector<Probe> probes = {{.in = port(newcomer), .packet = pPacket},
                                     {.in = port(holder), .packet = type.tapPacket()}};
  expectStraight(watchedOf(probes), [&] { restart(); });
  ASSERT_EQ(status()["start"], "warm");
  EXPECT_EQ(lookup(port(newcomer), pPacket).value("multicastId", -1), toolGroupMulticastId);
  expectAsAfreshAndKept(history, probes, "tap-holder-without-room-tap");
  if (HasFatalFailure()) return;
  must({{"op", "chip"}, {"index", 0}, {"present", false}});
  must({{"op", "chip"}, {"index", 0}, {"present", true}});
  expectSameAsAfresh(*this, history, probes, "tap-holder-without-room-tap-back");
}

INSTANTIATE_TEST_SUITE_P(Orders, TapHolderWithoutRoomTest, testing::Bool(), [](const auto& info) {
  return info.param ? "NewcomerFirst" : "GrowthFirst";
});

class LentMirroringNumberTest : public MirroringNumberRestartTest,
                                public testing::WithParamInterface<bool> {};

// The Arad's MAC numbers: 26 filters of session fill, x3 of m2 on Ethernet28, and tap policy t on
// Ethernet30, which leaves one free. While the agent is down Ethernet26 gets x3 of m1 and x2 of m2,
// and Ethernet30 x3 of m1, whose key bits a cold start gives it over t. The replay passes
// Ethernet26 through {x3}, which takes the free number, and its next aggregate {x3, x2} takes that
// number as well; Ethernet30 comes to {x3} and waits for a number. Asked again once t's number is
// back, it came to {x3} after {x3, x2} had asked for its entries under the shared number, and went
// on selecting both: before the mend it copied x2's packets to m2, which a fresh start does not.
TEST_P(LentMirroringNumberTest, APortThatComesToALentNumberSelectsItsOwnAggregateAlone) {
  constexpr int fillers = 27, twoFilters = 26, oneFilter = 28, joiner = 30, destination = 32;
  const FilterType mac{"mac"};
  History history(*this);
  boot({"arad"}, switchPorts);
  Json fill = filterSources(mac, 1, fillers);
  fill.erase(twoFilters - 1);
  must(session("fill", destination, fill));
  const auto fromSource = [](int n) {
    return Json{{"srcMac", Mox::concat("02:00:00:02:00:0", n)},
                {"dstMac", "02:00:00:00:01:00"},
                {"etherType", 0x88b5}};
  };
  for (int n = 2; n <= 3; ++n) {
    acl("mac", Mox::concat("x", n),
        Json::array({{{"action", "permit"}, {"srcMac", fromSource(n)["srcMac"]}}}));
  }
  tapPolicy(mac);
  must(tapBind(joiner, "t"));
  // m1 first, so that the sessions have the numbers of a fresh start.
  must(session("m1", destination, Json::array()));
  must(session("m2", destination, Json::array({source(port(oneFilter), mac, "x3", 3)})));
  killAgent();
  const Json m2 =
      session("m2", destination,
              {source(port(twoFilters), mac, "x2", 3), source(port(oneFilter), mac, "x3", 3)});
  const Json m1 =
      session("m1", destination,
              {source(port(twoFilters), mac, "x3", 2), source(port(joiner), mac, "x3", 2)});
  must(GetParam() ? m2 : m1);
  must(GetParam() ? m1 : m2);
  restart();
  ASSERT_EQ(status()["start"], "warm");
  EXPECT_FALSE(lookup(port(joiner), fromSource(2)).contains("mirrorSession"));
  const std::vector<Probe> probes = {
      {.in = port(joiner), .packet = fromSource(2)},
      {.in = port(joiner), .packet = fromSource(3)},
      {.in = port(twoFilters), .packet = fromSource(2)},
      {.in = port(twoFilters), .packet = fromSource(3)},
      {.in = port(oneFilter), .packet = fromSource(3)},
  };
  expectAsAfreshAndKept(history, probes, "lent-number-joiner");
}

INSTANTIATE_TEST_SUITE_P(Orders, LentMirroringNumberTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "M2First" : "M1First"; });

}  // namespace

namespace {

// Two ports of one new filter wait, on a full pool, for the number of the aggregate that they
// share. Each port that is asked again finds the aggregate's place on the chip without a number,
// held by the other port that waits: it takes for both the number of t113, which a cold start
// refuses, rather than waiting beside the other, and neither reads failed.
TEST_F(MirroringNumberRestartTest, TwoPortsOfANewAggregateTakeTheNumberOfTheLastTapPolicy) {
  const std::vector<Json> requests =
      requestsOf(fs::path(VORNACL_HISTORIES) / "mirroring-shared-aggregate-waits.jsonl");
  ASSERT_EQ(requests.back()["op"], "restart");
  const Json toF3 = {{"src", "192.0.2.9"}, {"dst", "10.2.3.1"}};
  const std::vector<Probe> probes = {
      {.in = "Ethernet28", .packet = toF3},
      {.in = "Port-Channel1", .inPort = "Ethernet31", .packet = toF3},
      {.in = "Ethernet13", .packet = {{"src", "192.0.2.9"}, {"dst", "10.3.113.1"}}}};
  History history(*this);
  for (size_t i = 0; i + 1 < requests.size(); ++i) must(requests[i]);
  std::vector<WatchedPacket> watched;
  for (const Probe& probe : probes) {
    watched.push_back(
        {.in = probe.in,
         .packet = probe.packet,
         .more = probe.inPort.empty() ? Json::object() : Json{{"inPort", probe.inPort}}});
  }
  expectStraight(watched, [&] { must(requests.back()); });
  ASSERT_EQ(status()["start"], "warm");
  expectAsAfreshAndKept(history, probes, "shared-aggregate-waits");
  if (HasFatalFailure()) return;
  expectAsAfreshAfterTheChipReturns(*this, 0, probes, history, "shared-aggregate-waits-back");
}

}  // namespace
