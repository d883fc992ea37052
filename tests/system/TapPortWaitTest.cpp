// A tap-aggregation policy whose port waits for a number across a warm start, while a mirroring
// filter keeps the same bits of another of its ports. The chip's pool is full before the restart,
// so the policy fails there; while the agent is down a holder leaves and the policy gets the
// filter's port too. After the start the filter's port is refused, the other port waits for the
// number that the holder had, and takes it when the kept numbers go back: as on a cold start, the
// policy steers at that port and reads failed for the refused one. A second and a third plain
// restart change nothing.

#include "system/FreshSwitch.h"

namespace {

constexpr U32 ports = 40;
/// The numbers of a family on a chip, shared by tap aggregation and mirroring.
constexpr int numbers = 29;

std::string port(int n) { return Mox::concat("Ethernet", n); }
std::string policy(int n) { return Mox::format("o%02d", n); }

struct Family {
  const char* type;
  /// Where the refused policy waits for a number, and where the filter keeps the bits.
  int waiting;
  int filtered;

  bool mac() const { return type == std::string("mac"); }
  Json tapRule() const {
    if (mac()) return {{"action", "permit"}, {"etherType", 1540}};
    return {{"action", "permit"}, {"dst", "13.1.0.0/16"}};
  }
  Json tapPacket() const {
    if (mac()) return {{"srcMac", "02:00:00:00:09:09"}, {"etherType", 1540}};
    return {{"src", "192.0.2.9"}, {"dst", "13.1.0.1"}};
  }
  Json filterRule() const {
    if (mac()) return {{"action", "permit"}, {"etherType", 1576}};
    return {{"action", "permit"}, {"dst", "10.100.0.0/16"}};
  }
};

void PrintTo(const Family& family, std::ostream* out) {
  *out << family.type << " waiting at " << family.waiting << ", filter at " << family.filtered;
}

class TapPortWaitTest : public SwitchTest, public testing::WithParamInterface<Family> {
 protected:
  Json bind(int at, int n) const {
    return {{"op", "tapAggBind"}, {"intf", port(at)}, {"policy", policy(n)}};
  }
  std::vector<Probe> probes() const {
    std::vector<Probe> all;
    for (int n : {1, 2, GetParam().waiting, GetParam().filtered}) {
      all.push_back({.in = port(n), .packet = GetParam().tapPacket()});
    }
    return all;
  }
  /// As `expectSameAsAfresh`, but for the readings check: the policy reads failed on the chip for
  /// its refused port while the chip's copy serves the other (docs/features.md, "Tap aggregation").
  void expectAsAfresh(const History& history, const std::string& name) {
    const FreshStart fresh = startAfresh(*this, history.presentConfiguration(), probes());
    ASSERT_EQ(fresh.error, "");
    EXPECT_TRUE(fresh.refusals.empty()) << history.save(name);
    ASSERT_EQ(fresh.answers.size(), probes().size());
    for (size_t i = 0; i < probes().size(); ++i) {
      EXPECT_EQ(answerOf(probeRequest(probes()[i].request())), fresh.answers[i])
          << probes()[i].request() << "\n"
          << history.save(name, {probes()[i].request()});
    }
    const Json ours = status();
    for (const char* list : {"tapAgg", "mirrorFilters"}) {
      EXPECT_EQ(ours[list], fresh.status[list]) << list << "\n" << history.save(name);
    }
  }
  Json answerAt(int n) {
    return answerOf(probeRequest(Probe{.in = port(n), .packet = GetParam().tapPacket()}.request()));
  }
};

// o01 to o28 hold 28 numbers on Ethernet1 to Ethernet28 and the filter one more, so o30 is refused
// at the waiting port. While the agent is down o01 leaves, and o30 is bound to the waiting port and
// to the filter's.
TEST_P(TapPortWaitTest, APortThatWaitsTakesTheNumberBesideAPortThatAFilterKeeps) {
  const Family& family = GetParam();
  constexpr int refused = numbers + 1;
  History history(*this);
  boot({"arad"}, ports);
  must(R"({"op":"toolGroup","name":"tools","multicastId":100,"snoopProfile":2})");
  must({{"op", "acl"}, {"type", family.type}, {"name", "tap"}, {"rules", {family.tapRule()}}});
  must({{"op", "tapAggClass"},
        {"name", "tap"},
        {"match", {{{"type", family.type}, {"acl", "tap"}}}}});
  for (int n = 1; n <= refused; ++n) {
    must({{"op", "tapAggPolicy"},
          {"name", policy(n)},
          {"classes", Json::parse(R"([{"class":"tap","toolGroup":"tools"}])")}});
  }
  must({{"op", "acl"}, {"type", family.type}, {"name", "f"}, {"rules", {family.filterRule()}}});
  must({{"op", "mirrorSession"},
        {"name", "m"},
        {"destination", port(ports)},
        {"sources",
         {{{"intf", port(family.filtered)},
           {"type", family.type},
           {"acl", "f"},
           {"priority", 1}}}}});
  for (int n = 1; n < numbers; ++n) must(bind(n, n));
  const Json steered = answerAt(2);
  ASSERT_FALSE(refusal(bind(family.waiting, refused)).empty()) << "the pool is full";
  ASSERT_TRUE(steered.contains("idTag") || steered.contains("multicastId")) << steered;

  killAgent();
  must({{"op", "tapAggBind"}, {"intf", port(1)}, {"policy", nullptr}});
  must(bind(family.waiting, refused));
  must(bind(family.filtered, refused));
  restart();
  ASSERT_EQ(status()["start"], "warm");
  EXPECT_EQ(answerAt(family.waiting), steered) << "the waiting port takes o01's number";
  expectAsAfresh(history, Mox::concat("tap-port-waits-", family.type));
  const std::vector<Json> before = {answerAt(family.waiting), answerAt(family.filtered)};
  for (int again = 0; again < 2; ++again) {
    restart();
    EXPECT_EQ(before[0], answerAt(family.waiting)) << "restart " << again + 2;
    EXPECT_EQ(before[1], answerAt(family.filtered)) << "restart " << again + 2;
  }
  expectAsAfresh(history, Mox::concat("tap-port-waits-", family.type));
  verify();
}

// The filter's port comes after the waiting one and before it, in both families.
INSTANTIATE_TEST_SUITE_P(With, TapPortWaitTest,
                         testing::Values(Family{"ipv4", 30, 31}, Family{"ipv4", 31, 30},
                                         Family{"mac", 30, 31}, Family{"mac", 31, 30}));

}  // namespace
