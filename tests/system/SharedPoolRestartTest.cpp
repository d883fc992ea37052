// Pools that more than one feature draws on, across a warm restart. What the restore holds of a
// pool for one feature is given back to the pool as a whole, so whatever feature waited for it
// gets it, as on a fresh start; and a plain restart after that changes nothing.

#include "system/FreshSwitch.h"
#include "system/NumberPools.h"

namespace {

using testing::HasSubstr;

constexpr U32 ports = 40;
/// Each chip has 29 numbers for the IPv4 field of its ports and 29 for the MAC field, which
/// mirroring filters and tap-aggregation policies of that family share, on every family of chip
/// (docs/features.md, "Sizes"). Jericho's and QumranAx's 61 MAC ACL numbers are another pool.
constexpr int tapNumbers = 29;
constexpr int tapPorts = tapNumbers + 1;
/// The mirroring filter's port when it is not a tap port, and the session's destination.
constexpr int filterPort = tapPorts + 1, destination = ports;
constexpr U32 multicastBase = 100;

std::string port(int n) { return Mox::concat("Ethernet", n); }
std::string numbered(const char* stem, int n) { return Mox::format("%s%02d", stem, n); }

/// A family whose mirroring filters and tap policies select their ACLs by the same bits.
struct SharedType {
  const char* type;
  const char* name;

  bool mac() const { return std::string(type) == "mac"; }
  /// The one rule of tap class n, and the one rule of filter ACL n.
  Json tapRule(int n) const { return match(tapBlock, n); }
  Json filterRule(int n) const { return match(filterBlock, n); }
  Json tapPacket(int n) const { return packet(tapBlock, n); }
  Json filterPacket(int n) const { return packet(filterBlock, n); }

 private:
  static constexpr int frameType = 0x88b5;
  /// The first byte of the IPv4 addresses, or the fourth of the MACs, of the tap classes' packets
  /// and of the filters'.
  static constexpr int tapBlock = 13, filterBlock = 14;

  /// A MAC filter sees only frames that are not IP, so the MAC rules match source MACs, and the
  /// MAC packets are frames of another type.
  static std::string sourceMac(int block, int n) {
    return Mox::format("02:00:00:%02x:00:%02x", block, n);
  }
  Json match(int block, int n) const {
    if (mac()) return {{"action", "permit"}, {"srcMac", sourceMac(block, n)}};
    return {{"action", "permit"}, {"dst", Mox::concat(block, ".", n, ".0.0/16")}};
  }
  Json packet(int block, int n) const {
    if (mac()) {
      return {{"srcMac", sourceMac(block, n)},
              {"dstMac", "02:00:00:00:01:00"},
              {"etherType", frameType}};
    }
    return {{"src", "192.0.2.1"}, {"dst", Mox::concat(block, ".", n, ".0.1")}};
  }
};

const SharedType sharedTypes[] = {{"ipv4", "IPv4"}, {"mac", "MAC"}};

void PrintTo(const SharedType& shared, std::ostream* out) { *out << shared.name; }

/// For the names of cases: `arad` as `Arad`.
std::string capitalized(std::string word) {
  if (!word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
  return word;
}

/// What comes while the agent is down, on a chip whose tap policies hold every number, or whose
/// filters do.
enum class WhileDown {
  /// The first tap port is unbound, and a filter comes on a port of its own: it is to take the
  /// number that the tap port gave back.
  tapPortUnbound,
  /// A filter comes on the first tap port, which keeps its tap policy: the two contend for the
  /// port.
  filterOnTapPort,
  /// Filters hold every number. The first filter's port leaves the session, and the tap policy
  /// that the chip refused comes on a port of its own: it is to take the number.
  filterPortUnbound,
};

class SharedNumbersRestartTest
    : public SwitchTest,
      public testing::WithParamInterface<std::tuple<const char*, SharedType, WhileDown>> {
 protected:
  const char* family() const { return std::get<0>(GetParam()); }
  const SharedType& shared() const { return std::get<1>(GetParam()); }
  WhileDown whileDown() const { return std::get<2>(GetParam()); }
  int mirroredPort() const { return whileDown() == WhileDown::tapPortUnbound ? filterPort : 1; }
  bool filtersFill() const { return whileDown() == WhileDown::filterPortUnbound; }
  /// The filter ACL of port n, where filters fill the pool; else the one filter's.
  std::string filterAcl(int n) const { return filtersFill() ? numbered("f", n) : "f1"; }

  static Json tapBind(int n, const Json& policy) {
    return {{"op", "tapAggBind"}, {"intf", port(n)}, {"policy", policy}};
  }

  /// Tool groups g01..g30, classes c01..c30 and policies t01..t30, each class steering its own
  /// packets to its group; the filter's ACL f1. t01..t29 take the chip's every number on
  /// Ethernet1..29, or filters of ACLs f01..f29 do, so the chip refuses t30 on Ethernet30.
  void fillThePool() {
    boot({family()}, ports);
    for (int n = 1; n <= tapPorts; ++n) {
      must({{"op", "toolGroup"}, {"name", numbered("g", n)}, {"multicastId", multicastBase + n}});
      must({{"op", "tapAggClass"},
            {"name", numbered("c", n)},
            {"match", {{{"type", shared().type}, {"rules", {shared().tapRule(n)}}}}}});
      must({{"op", "tapAggPolicy"},
            {"name", numbered("t", n)},
            {"classes", {{{"class", numbered("c", n)}, {"toolGroup", numbered("g", n)}}}}});
    }
    if (filtersFill()) {
      for (int n = 1; n < tapPorts; ++n) {
        acl(shared().type, filterAcl(n), Json::array({shared().filterRule(n)}));
      }
      must(sessionRequest(1));
    } else {
      acl(shared().type, "f1", Json::array({shared().filterRule(1)}));
      for (int n = 1; n < tapPorts; ++n) must(tapBind(n, numbered("t", n)));
    }
    const std::string fap = status()["chips"][0]["fap"];
    EXPECT_THAT(
        refusal(tapBind(tapPorts, numbered("t", tapPorts))),
        HasSubstr(Mox::concat(fap, " has no ", shared().name, " tap-aggregation number left")));
  }

  /// What `whileDown` says comes while the agent is down, then a warm start.
  void changeWhileDownAndRestart() {
    killAgent();
    if (whileDown() == WhileDown::tapPortUnbound) must(tapBind(1, nullptr));
    // Where filters fill the pool, the first leaves.
    must(sessionRequest(2));
    if (filtersFill()) must(tapBind(tapPorts, numbered("t", tapPorts)));
    restart();
    ASSERT_EQ(status()["start"], "warm");
  }

  /// The session m1: where filters fill the pool, one on each of the ports from `first` to 29;
  /// else the one filter.
  Json sessionRequest(int first) const {
    const auto source = [&](int at, const std::string& aclName) {
      return Json{{"intf", port(at)}, {"type", shared().type}, {"acl", aclName}, {"priority", 1}};
    };
    Json sources = Json::array();
    if (filtersFill()) {
      for (int n = first; n < tapPorts; ++n) sources.push_back(source(n, filterAcl(n)));
    } else {
      sources.push_back(source(mirroredPort(), "f1"));
    }
    return {{"op", "mirrorSession"},
            {"name", "m1"},
            {"destination", port(destination)},
            {"sources", sources}};
  }

  /// The filter's packet and t01's at the filter's port and at Ethernet1, and each other tap
  /// port's own packet there. Where filters fill the pool, each filter's packet at its port and
  /// t30's at Ethernet30.
  std::vector<Probe> probes() const {
    std::vector<Probe> all;
    if (filtersFill()) {
      for (int n = 1; n < tapPorts; ++n) {
        all.push_back({.in = port(n), .packet = shared().filterPacket(n)});
      }
      all.push_back({.in = port(tapPorts), .packet = shared().tapPacket(tapPorts)});
      return all;
    }
    for (int at : {mirroredPort(), 1}) {
      all.push_back({.in = port(at), .packet = shared().filterPacket(1)});
      all.push_back({.in = port(at), .packet = shared().tapPacket(1)});
      if (at == 1) break;
    }
    for (int n = 2; n <= tapPorts; ++n)
      all.push_back({.in = port(n), .packet = shared().tapPacket(n)});
    return all;
  }

  std::vector<Json> answersTo(const std::vector<Probe>& probes) {
    std::vector<Json> answers;
    for (const Probe& probe : probes) answers.push_back(answerOf(probeRequest(probe.request())));
    return answers;
  }

  /// The row of a tap policy, with its error.
  static Json tapRow(const Json& status, const std::string& policy) {
    for (const Json& row : status.value("tapAgg", Json::array())) {
      if (row["policy"] == policy) return row;
    }
    return {};
  }
};

// Before the mend, the restore withheld the tap ports' numbers and gave back what nobody claimed
// to tap aggregation alone: a filter refused meanwhile stayed failed, and its port copied nothing,
// until a plain restart installed it. A filter that came on a tap port lost the port to the tap
// policy, where a fresh start gives it to the filter. The tap policy that comes in the room of a
// filter held before the mend too.
TEST_P(SharedNumbersRestartTest, AWarmStartEndsAsAFreshStartAndAPlainRestartKeepsIt) {
  History history(*this);
  fillThePool();
  changeWhileDownAndRestart();
  if (HasFatalFailure()) return;

  const Json after = status();
  FreshStart fresh;
  expectSameAsAfresh(*this, history, probes(),
                     Mox::concat("shared-numbers-", family(), "-", shared().type), {}, &fresh);
  if (HasFatalFailure()) return;
  // The states leave errors out; these name no bank, and are to read as on a fresh start.
  EXPECT_EQ(after["mirrorFilters"], fresh.status["mirrorFilters"]);
  const std::string newcomer = numbered("t", filtersFill() ? tapPorts : 1);
  EXPECT_EQ(tapRow(after, newcomer), tapRow(fresh.status, newcomer));
  if (filtersFill()) {
    EXPECT_EQ(tapRow(after, newcomer)["state"], "programmed") << after["tapAgg"];
  }
  if (whileDown() == WhileDown::tapPortUnbound) {
    ASSERT_EQ(after["mirrorFilters"].size(), 1u) << after["mirrorFilters"];
    EXPECT_EQ(after["mirrorFilters"][0]["state"], "installed") << after["mirrorFilters"];
  }
  verify();

  const std::vector<Probe> probes = this->probes();
  const std::vector<Json> answersBefore = answersTo(probes);
  const Json statusBefore = status();
  restart();
  ASSERT_EQ(status()["start"], "warm");
  const Json statusAfter = status();
  EXPECT_EQ(statesOf(statusAfter), statesOf(statusBefore));
  EXPECT_EQ(statusAfter["mirrorFilters"], statusBefore["mirrorFilters"]);
  const std::vector<Json> answersAfter = answersTo(probes);
  for (size_t i = 0; i < probes.size(); ++i) {
    EXPECT_EQ(answersAfter[i], answersBefore[i]) << probes[i].request();
  }
  verify();
}

// The number that a filter took from a tap port at a warm start is the pools' again once the
// session ends: the tap policy that the chip refused takes it, or the one that lost its port to the
// filter, as on a fresh start. Before the mend the number stayed withheld from tap aggregation's
// pool until the next start.
class FilterTookANumberTest : public SharedNumbersRestartTest {};

TEST_P(FilterTookANumberTest, TheNumberGoesBackWithTheFilter) {
  History history(*this);
  fillThePool();
  changeWhileDownAndRestart();
  if (HasFatalFailure()) return;

  must({{"op", "mirrorSession"}, {"name", "m1"}, {"sources", nullptr}});
  if (whileDown() == WhileDown::tapPortUnbound) {
    must(tapBind(tapPorts, numbered("t", tapPorts)));
  } else {
    must({{"op", "tapAggRetry"}});
  }
  expectSameAsAfresh(*this, history, probes(),
                     Mox::concat("shared-numbers-back-", family(), "-", shared().type));
  verify();
}

std::string caseName(const testing::TestParamInfo<SharedNumbersRestartTest::ParamType>& info) {
  const auto& [family, shared, whileDown] = info.param;
  constexpr const char* forms[] = {"TapPortUnbound", "FilterOnTapPort", "FilterPortUnbound"};
  return Mox::concat(capitalized(family), capitalized(shared.type), forms[int(whileDown)]);
}

INSTANTIATE_TEST_SUITE_P(, SharedNumbersRestartTest,
                         testing::Combine(testing::ValuesIn(SwitchTest::families),
                                          testing::ValuesIn(sharedTypes),
                                          testing::Values(WhileDown::tapPortUnbound,
                                                          WhileDown::filterOnTapPort,
                                                          WhileDown::filterPortUnbound)),
                         caseName);
INSTANTIATE_TEST_SUITE_P(
    , FilterTookANumberTest,
    testing::Combine(testing::ValuesIn(SwitchTest::families), testing::ValuesIn(sharedTypes),
                     testing::Values(WhileDown::tapPortUnbound, WhileDown::filterOnTapPort)),
    caseName);

}  // namespace

namespace {

constexpr auto web = R"({"src":"192.0.2.1","dst":"10.0.0.5","proto":6,"dstPort":80})";
constexpr auto dns = R"({"src":"192.0.2.1","dst":"10.0.0.5","proto":17,"dstPort":53})";

Json stormControl(U32 rate, U32 burst) {
  return {{"op", "stormControl"}, {"police", {{"rate", rate}, {"burst", burst}}}};
}

/// A QoS map `name` whose classes police web and DNS traffic at these rates, in kbps.
Json policedMap(const std::string& name, U32 webRate, U32 dnsRate) {
  const auto policed = [](const char* className, U32 rate) {
    return Json{{"name", className},
                {"type", "ipv4"},
                {"acl", className},
                {"police", {{"rate", rate}, {"burst", 16000}}}};
  };
  return {{"op", "qosPolicy"},
          {"name", name},
          {"classes", {policed("web", webRate), policed("dns", dnsRate)}}};
}

/// The session s, which mirrors web traffic from Ethernet2 at most at `kbps`.
Json mirrorSession(U64 kbps) {
  return {{"op", "mirrorSession"},
          {"name", "s"},
          {"destination", "Ethernet8"},
          {"rateLimit", kbps * 1000},
          {"sources", {{{"intf", "Ethernet2"}, {"type", "ipv4"}, {"acl", "web"}}}}};
}

class MeterProfileRestartTest : public SwitchTest, public testing::WithParamInterface<const char*> {
 protected:
  /// The classes' rates. The DNS classes of maps a and b share a profile, and c's DNS class
  /// shares that of b's web class.
  static constexpr U32 aWebRate = 5000, dnsRate = 7000, bWebRate = 9000, cWebRate = 11000,
                       cDnsRate = bWebRate;
  /// What storm control and the session are given while the agent is down, in kbps.
  static constexpr U32 stormRateWhileDown = 3000, mirrorRateWhileDown = 40'000;

  /// Storm control, the session, and maps a on Ethernet1 and b on Ethernet3.
  void configure() {
    boot({GetParam()});
    acl("ipv4", "web", R"([{"action":"permit","proto":6,"dstPort":80}])");
    acl("ipv4", "dns", R"([{"action":"permit","proto":17,"dstPort":53}])");
    must(stormControl(1000, 10000));
    must(mirrorSession(10'000));
    must(policedMap("a", aWebRate, dnsRate));
    must(policedMap("b", bWebRate, dnsRate));
    must(R"({"op":"qosBind","intf":"Ethernet1","policy":"a"})");
    must(R"({"op":"qosBind","intf":"Ethernet3","policy":"b"})");
  }

  /// Map a gives way to c on Ethernet1, b comes on Ethernet4 too, and storm control and the
  /// session change their rates while the agent is down; then a warm start.
  void changeWhileDownAndRestart() {
    killAgent();
    must(R"({"op":"qosPolicy","name":"a","classes":null})");
    must(policedMap("c", cWebRate, cDnsRate));
    must(R"({"op":"qosBind","intf":"Ethernet1","policy":"c"})");
    must(R"({"op":"qosBind","intf":"Ethernet4","policy":"b"})");
    must(stormControl(stormRateWhileDown, 20000));
    must(mirrorSession(mirrorRateWhileDown));
    restart();
    ASSERT_EQ(status()["start"], "warm");
  }

  /// A web and a DNS packet at each of Ethernet1 to 4.
  static std::vector<Probe> probes() {
    std::vector<Probe> probes;
    for (const char* in : {"Ethernet1", "Ethernet2", "Ethernet3", "Ethernet4"}) {
      for (const char* packet : {web, dns})
        probes.push_back({.in = in, .packet = Json::parse(packet)});
    }
    return probes;
  }

  /// The premise: each reads the rates that it was given while the agent was down (the tables
  /// round them). `after` is the status after the start.
  void expectTheRatesGivenWhileDown(const Json& after) {
    EXPECT_NEAR(lookup("Ethernet1", web)["cirKbps"].get<double>(), cWebRate, 500);
    EXPECT_NEAR(lookup("Ethernet4", web)["cirKbps"].get<double>(), bWebRate, 500);
    EXPECT_NEAR(lookup("Ethernet2", web)["mirrorCirKbps"].get<double>(), mirrorRateWhileDown, 2000);
    EXPECT_NEAR(after["stormControl"][0]["cirKbps"].get<double>(), stormRateWhileDown, 150)
        << after;
  }

  /// A plain restart moves no policer and no profile.
  void expectAPlainRestartToChangeNothing(const std::vector<Probe>& probes) {
    std::vector<Json> lookupsBefore;
    for (const Probe& probe : probes) lookupsBefore.push_back(must(probe.request())["results"]);
    const Json statusBefore = status();
    restart();
    ASSERT_EQ(status()["start"], "warm");
    for (size_t i = 0; i < probes.size(); ++i) {
      EXPECT_EQ(must(probes[i].request())["results"], lookupsBefore[i]) << probes[i].request();
    }
    EXPECT_EQ(status()["stormControl"], statusBefore["stormControl"]);
    EXPECT_EQ(statesOf(status()), statesOf(statusBefore));
  }
};

// Storm control, the mirroring sessions and the policy-map classes take their meter profiles from
// the chip's one table. While the agent is down each of them changes its rates and a map gives way
// to another: what a lookup and `status` read of them at once after the warm start is what a
// fresh start reads, and a plain restart after that moves no policer and no profile. Storm control
// and the sessions have profiles of fixed places (1, and 2 on from a session's number), and the
// classes share the rest, so filling the table takes some thousand policers of distinct rates: the
// sharing is shown with a few.
TEST_P(MeterProfileRestartTest, EachUserReadsItsRatesAsAfresh) {
  History history(*this);
  configure();
  changeWhileDownAndRestart();
  if (HasFatalFailure()) return;

  const std::vector<Probe> probes = this->probes();
  const Json after = status();
  FreshStart fresh;
  expectSameAsAfresh(*this, history, probes, Mox::concat("meter-profiles-", GetParam()), {},
                     &fresh);
  if (HasFatalFailure()) return;
  EXPECT_EQ(after["stormControl"], fresh.status["stormControl"]);
  expectTheRatesGivenWhileDown(after);
  verify();

  expectAPlainRestartToChangeNothing(probes);
  if (HasFatalFailure()) return;
  verify();
}

INSTANTIATE_TEST_SUITE_P(, MeterProfileRestartTest, testing::ValuesIn(SwitchTest::families),
                         [](const auto& info) { return capitalized(info.param); });

/// Which feature holds every range checker before the restart; the other comes while the agent
/// is down, on another port, and the holder leaves.
enum class Holder { portAcl, tapPolicy };

class RangeCheckerSharingRestartTest
    : public SwitchTest,
      public testing::WithParamInterface<std::tuple<const char*, Holder>> {
 protected:
  static constexpr U16 holderBase = 1000, newcomerBase = 5000;

  static Json tcpTo(int dstPort) {
    return {{"src", "192.0.2.1"},
            {"dst", "10.0.0.1"},
            {"proto", 6},
            {"srcPort", 40000},
            {"dstPort", dstPort}};
  }

  static constexpr U16 newcomerLast = newcomerBase + rangeSpacing * (rangeCheckers - 1);
  static constexpr auto tapBound = R"({"op":"tapAggBind","intf":"Ethernet2","policy":"t"})";
  static constexpr auto tapUnbound = R"({"op":"tapAggBind","intf":"Ethernet2","policy":null})";

  const char* family() const { return std::get<0>(GetParam()); }
  bool aclHolds() const { return std::get<1>(GetParam()) == Holder::portAcl; }

  void tapPolicy(U16 base) {
    must({{"op", "tapAggClass"},
          {"name", "ranges"},
          {"match", {{{"type", "ipv4"}, {"rules", rangeRules(base)}}}}});
    must(R"({"op":"tapAggPolicy","name":"t","classes":[{"class":"ranges","toolGroup":"tg"}]})");
  }

  /// The ACL "ranges" and the tap policy t, each with ranges of its own, and the holder bound: the
  /// ACL on Ethernet1, or the policy on Ethernet2.
  void configure() {
    boot({family()});
    must(R"({"op":"toolGroup","name":"tg","multicastId":100})");
    acl("ipv4", "ranges", rangeRules(aclHolds() ? holderBase : newcomerBase));
    tapPolicy(aclHolds() ? newcomerBase : holderBase);
    if (aclHolds()) {
      bind("Ethernet1", "ipv4", "in", "ranges");
    } else {
      must(tapBound);
    }
  }

  /// The holder leaves its port and the newcomer comes on its own while the agent is down; then a
  /// warm start.
  void changeWhileDownAndRestart() {
    killAgent();
    if (aclHolds()) {
      unbind("Ethernet1", "ipv4", "in");
      must(tapBound);
    } else {
      must(tapUnbound);
      bind("Ethernet1", "ipv4", "in", "ranges");
    }
    restart();
    ASSERT_EQ(status()["start"], "warm");
  }

  /// Inside and outside the holder's first range, at the edges of the newcomer's first range, and
  /// inside and outside its last, at both ports.
  static std::vector<Probe> probes() {
    std::vector<Probe> probes;
    for (const char* in : {"Ethernet1", "Ethernet2"}) {
      for (int dstPort :
           {holderBase + 3, holderBase + rangeWidth + 1, int(newcomerBase),
            newcomerBase + rangeWidth, newcomerBase + rangeWidth + 1, newcomerLast + 3,
            newcomerLast + rangeWidth, newcomerLast + rangeWidth + 1}) {
        probes.push_back({.in = in, .packet = tcpTo(dstPort)});
      }
    }
    return probes;
  }

  /// Whether the newcomer acts on a packet to `dstPort` at its port.
  bool newcomerActs(U16 dstPort) {
    const Json answer = lookup(aclHolds() ? "Ethernet2" : "Ethernet1", tcpTo(dstPort));
    return aclHolds() ? answer.contains("multicastId") : answer["verdict"] == "permit";
  }
};

// IPv4 port ACLs and tap aggregation draw on the same 22 range checkers. A rule compiled while
// the restore still holds them all matches its ports by prefix entries instead: the newcomer is to
// act on every port of its ranges and on no other, as on a fresh start.
TEST_P(RangeCheckerSharingRestartTest, TheNewcomerMatchesItsRangesAsAfresh) {
  History history(*this);
  configure();
  changeWhileDownAndRestart();
  if (HasFatalFailure()) return;

  expectSameAsAfresh(*this, history, probes(),
                     Mox::concat("range-sharing-", family(), aclHolds() ? "-acl" : "-tap"));
  // The premise: the newcomer acts inside its ranges and not beside them.
  EXPECT_TRUE(newcomerActs(newcomerBase));
  EXPECT_TRUE(newcomerActs(newcomerLast + rangeWidth));
  EXPECT_FALSE(newcomerActs(newcomerBase + rangeWidth + 1));
  EXPECT_FALSE(newcomerActs(newcomerLast + rangeWidth + 1));
  verify();
}

INSTANTIATE_TEST_SUITE_P(, RangeCheckerSharingRestartTest,
                         testing::Combine(testing::ValuesIn(SwitchTest::families),
                                          testing::Values(Holder::portAcl, Holder::tapPolicy)),
                         [](const auto& info) {
                           return Mox::concat(capitalized(std::get<0>(info.param)),
                                              std::get<1>(info.param) == Holder::portAcl
                                                  ? "AclForTapPolicy"
                                                  : "TapPolicyForAcl");
                         });

}  // namespace
