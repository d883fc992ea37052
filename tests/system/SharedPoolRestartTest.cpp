// Pools that more than one feature draws on, across a warm restart. What the restore holds of a
// pool for one feature is given back to the pool as a whole, so whatever feature waited for it
// gets it, as on a fresh start; and a plain restart after that changes nothing.

#include "system/FreshSwitch.h"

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
  /// The one rule of tap class n, and the one rule of the filter's ACL (net 1 of 14.x).
  Json tapRule(int n) const { return match(13, n); }
  Json filterRule() const { return match(14, 1); }
  Json tapPacket(int n) const { return packet(13, n); }
  Json filterPacket() const { return packet(14, 1); }

 private:
  static constexpr int frameType = 0x88b5;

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

/// What comes while the agent is down, on a chip whose tap policies hold every number.
enum class WhileDown {
  /// The first tap port is unbound, and a filter comes on a port of its own: it is to take the
  /// number that the tap port gave back.
  tapPortUnbound,
  /// A filter comes on the first tap port, which keeps its tap policy: the two contend for the
  /// port.
  filterOnTapPort,
};

class SharedNumbersRestartTest
    : public SwitchTest,
      public testing::WithParamInterface<std::tuple<const char*, SharedType, WhileDown>> {
 protected:
  const char* family() const { return std::get<0>(GetParam()); }
  const SharedType& shared() const { return std::get<1>(GetParam()); }
  WhileDown whileDown() const { return std::get<2>(GetParam()); }
  int mirroredPort() const { return whileDown() == WhileDown::tapPortUnbound ? filterPort : 1; }

  static Json tapBind(int n, const Json& policy) {
    return {{"op", "tapAggBind"}, {"intf", port(n)}, {"policy", policy}};
  }

  /// Tool groups g01..g30, classes c01..c30 and policies t01..t30, each class steering its own
  /// packets to its group; the filter's ACL f1. t01..t29 take the chip's every number on
  /// Ethernet1..29, so the chip refuses t30 on Ethernet30.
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
    acl(shared().type, "f1", Json::array({shared().filterRule()}));
    for (int n = 1; n < tapPorts; ++n) must(tapBind(n, numbered("t", n)));
    const std::string fap = status()["chips"][0]["fap"];
    EXPECT_THAT(
        refusal(tapBind(tapPorts, numbered("t", tapPorts))),
        HasSubstr(Mox::concat(fap, " has no ", shared().name, " tap-aggregation number left")));
  }

  Json sessionRequest() const {
    return {{"op", "mirrorSession"},
            {"name", "m1"},
            {"destination", port(destination)},
            {"sources",
             {{{"intf", port(mirroredPort())},
               {"type", shared().type},
               {"acl", "f1"},
               {"priority", 1}}}}};
  }

  /// The filter's packet and t01's at the filter's port and at Ethernet1, and each other tap
  /// port's own packet there.
  std::vector<Probe> probes() const {
    std::vector<Probe> all;
    for (int at : {mirroredPort(), 1}) {
      all.push_back({.in = port(at), .packet = shared().filterPacket()});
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
// policy, where a fresh start gives it to the filter.
TEST_P(SharedNumbersRestartTest, AWarmStartEndsAsAFreshStartAndAPlainRestartKeepsIt) {
  History history(*this);
  fillThePool();
  killAgent();
  if (whileDown() == WhileDown::tapPortUnbound) must(tapBind(1, nullptr));
  must(sessionRequest());
  restart();
  ASSERT_EQ(status()["start"], "warm");

  const Json after = status();
  FreshStart fresh;
  expectSameAsAfresh(*this, history, probes(),
                     Mox::concat("shared-numbers-", family(), "-", shared().type), {}, &fresh);
  if (HasFatalFailure()) return;
  // The states leave errors out; these name no bank, and are to read as on a fresh start.
  EXPECT_EQ(after["mirrorFilters"], fresh.status["mirrorFilters"]);
  EXPECT_EQ(tapRow(after, "t01"), tapRow(fresh.status, "t01"));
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

std::string caseName(const testing::TestParamInfo<SharedNumbersRestartTest::ParamType>& info) {
  const auto& [family, shared, whileDown] = info.param;
  return Mox::concat(capitalized(family), capitalized(shared.type),
                     whileDown == WhileDown::tapPortUnbound ? "TapPortUnbound" : "FilterOnTapPort");
}

INSTANTIATE_TEST_SUITE_P(
    , SharedNumbersRestartTest,
    testing::Combine(testing::ValuesIn(SwitchTest::families), testing::ValuesIn(sharedTypes),
                     testing::Values(WhileDown::tapPortUnbound, WhileDown::filterOnTapPort)),
    caseName);

}  // namespace
