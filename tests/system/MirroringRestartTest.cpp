#include <random>

#include "compile/L4OpsTable.h"
#include "sim/lookup/Meters.h"
#include "system/MirroringTest.h"

namespace {

using MirroringRestartTest = MirroringTest;

TEST_F(MirroringRestartTest, TheFiltersMirrorAgainAndNothingLeaks) {
  boot({"arad", "jericho", "qumranAx"});
  acl("ipv4", "a", R"([{"action":"permit","proto":6,"dstPort":[100,200]}])");
  netAcl("b", 2);
  std::vector<Json> onA, onB;
  for (int in : {1, 2, 9, 10, 17}) onA.push_back(source(port(in), "a", 10));
  for (int in : {1, 9, 11}) onB.push_back(source(port(in), "b", 20));
  session("z", onA, 600'000'000);
  session("y", onB);
  const U32 lines[] = {validLines(0), validLines(1), validLines(2)};

  const Json inRange = R"({"dst":"10.0.1.1","proto":6,"dstPort":150})";
  for (int round = 0; round < 2; ++round) {
    killAgent();
    EXPECT_EQ(mirrored(port(1), inRange), 0);
    restart();
    EXPECT_EQ(status()["start"], "warm");
    for (int in : {1, 2, 9, 10, 17}) EXPECT_EQ(mirrored(port(in), inRange), 0) << in;
    for (int in : {1, 9, 11}) EXPECT_EQ(mirrored(port(in), toNet(2)), 1) << in;
    EXPECT_EQ(mirrored(port(2), toNet(2)), notMirrored);
    EXPECT_NEAR(lookup(port(17), inRange)["mirrorCirKbps"].get<U64>(), 600'000, 10'000);
    for (U16 fap = 0; fap < 3; ++fap) EXPECT_EQ(validLines(fap), lines[fap]);
    verify();
  }
  endSession("z");
  endSession("y");
  EXPECT_EQ(aacd().l4Values()->bitmap(), 0b11u);
  expectEverythingFree();
}

// Names that a host of an earlier version took.
TEST_F(MirroringRestartTest, NamesThatTheShadowCutsToTheSameAreReplaced) {
  boot();
  netAcl("short1", 1);
  netAcl("short2", 2);
  session("s", {source(port(1), "short1"), source(port(2), "short2")});
  for (const char* n : {"1", "2"}) renameStored(Mox::concat("short", n), std::string(70, 'x') + n);
  restart();
  ASSERT_EQ(status()["mirrorFilters"][1]["acl"], std::string(70, 'x') + "2");
  restart();
  EXPECT_EQ(mirrored(port(1), toNet(1)), 0);
  EXPECT_EQ(mirrored(port(2), toNet(2)), 0);
  EXPECT_EQ(validLines(), 4u);
  endSession("s");
  expectEverythingFree();
}

TEST_F(MirroringRestartTest, PortsKeepTheFiltersThatTheyGotMeanwhile) {
  boot();
  must(R"({"op":"tcamProfile","mplsOverGre":true})");
  netAcl("a", 1);
  netAcl("b", 2);
  netAcl("c", 3);
  acl("ipv4", "inner", R"([{"action":"permit","innerDst":"172.16.0.0/16"}])");
  session("s",
          {source(port(1), "a"), source(port(2), "a"), source(port(3), "c"), source(port(4), "a")});

  // Port 1 has left an aggregate that the replay claims later, and port 3 one that it never does.
  killAgent();
  session("s", {source(port(1), "b"), source(port(2), "a"), source(port(3), "b")});
  restart();
  for (int in : {1, 3}) EXPECT_EQ(mirrored(port(in), toNet(2)), 0) << in;
  EXPECT_EQ(mirrored(port(2), toNet(1)), 0);
  EXPECT_EQ(mirrored(port(4), toNet(1)), notMirrored);
  EXPECT_EQ(validLines(), 4u);
  endSession("s");
  expectEverythingFree();

  // The successor has the same number, from the pool of another database.
  restart();
  session("s", {source(port(1), "a")});
  killAgent();
  session("s", {source(port(1), "inner")});
  restart();
  EXPECT_NE(
      mirrored(port(1), R"({"dst":"10.0.0.1","proto":47,"mplsOverGre":{"dst":"172.16.0.1"}})"),
      notMirrored);
}

TEST_F(MirroringRestartTest, ASessionRemovedMeanwhileIsGone) {
  boot({"jericho", "arad"});
  acl("ipv4", "a", R"([{"action":"permit","payload":[{"offset":0,"pattern":0}]}])");
  session("s", {source(port(1), "a"), source(port(9), "a")}, 1'000'000);
  killAgent();
  endSession("s");
  restart();
  expectEverythingFree();
  EXPECT_GT(Sim::readMeter(sim().chip(0), 2).cir, 500'000'000u);
}

TEST_F(MirroringRestartTest, AKillAtAnyStoreOfAChangeIsRecovered) {
  bool killed = true;
  for (U32 store = 1; killed; store += 3) {
    SCOPED_TRACE(store);
    wipe();
    boot({"arad"});
    netAcl("a", 1);
    netAcl("b", 2);
    session("s0", {source(port(1), "a"), source(port(2), "a")});
    killed = killAtStore(store, [&] {
      submit(sessionRequest("s1", {source(port(1), "b", 20)}));
      settle();
    });
    restart();
    for (int in : {1, 2}) EXPECT_EQ(mirrored(port(in), toNet(1)), 0) << in;
    EXPECT_EQ(mirrored(port(1), toNet(2)), 1);
    EXPECT_EQ(mirrored(port(2), toNet(2)), notMirrored);
    EXPECT_EQ(validLines(), 6u);
    EXPECT_EQ(aacd().hwShadow()->numAcls(), 2u);
  }
}

TEST_F(MirroringRestartTest, ARecordThatCannotBeRestoredIsFreedAndItsFilterInstalledAnew) {
  boot({"jericho", "arad"});
  netAcl("a", 1);
  session("s", {source(port(1), "a"), source(port(9), "a")});
  // What a kill may leave: a record whose install was cut short on every chip.
  const auto shadow = aacd().hwShadow();
  ASSERT_EQ(shadow->numAcls(), 1u);
  Hardware::Vorn::AradAcl::AclInfo record = *shadow->aclInfoPtr(shadow->lastAcl());
  ASSERT_NE(record.uniqueId, 0u);
  for (auto& state : record.aclState) state = Hardware::Vorn::AradAcl::updating_aclinfo;
  shadow->aclInfoIs(shadow->lastAcl(), &record);

  restart();
  for (int in : {1, 9}) EXPECT_EQ(mirrored(port(in), toNet(1)), 0) << in;
  EXPECT_EQ(aacd().hwShadow()->numAcls(), 1u);
  endSession("s");
  expectEverythingFree();
}

TEST_F(MirroringRestartTest, RandomChangesEndAsConfigured) {
  constexpr int sessions = 3, nets = 4, ports[] = {1, 2, 3, 9, 10};
  std::mt19937 random(7);
  boot({"arad", "jericho"});

  // Session n has the ACL of its own name at priority n, which permits one net.
  int netOf[sessions] = {};
  std::set<int> portsOf[sessions];
  for (int n = 0; n < sessions; ++n) {
    netAcl(std::to_string(n), 0);
    session(std::to_string(n), {});
  }
  const auto change = [&] {
    const int n = random() % sessions;
    const std::string name = std::to_string(n);
    if (random() % 3 == 0) return netAcl(name, netOf[n] = random() % nets);
    const int toggled = ports[random() % std::size(ports)];
    if (!portsOf[n].erase(toggled)) portsOf[n].insert(toggled);
    std::vector<Json> sources;
    for (int in : portsOf[n]) sources.push_back(source(port(in), name, n));
    session(name, sources);
  };

  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const bool agentDown = random() % 5 == 0, chipAway = random() % 4 == 0;
    sim().allocator().task().heldIs(random() % 3 == 0);
    if (chipAway) must(R"({"op":"chip","index":1,"present":false})");
    if (agentDown) killAgent();
    for (int changes = 0; changes < 3; ++changes) change();
    if (agentDown) restart();
    if (chipAway) must(R"({"op":"chip","index":1,"present":true})");
    sim().allocator().task().heldIs(false);
    settle();

    for (int in : ports) {
      for (int net = 0; net < nets; ++net) {
        int expected = notMirrored;
        for (int n = sessions; n-- > 0;) {
          if (portsOf[n].contains(in) && netOf[n] == net) expected = n;
        }
        ASSERT_EQ(mirrored(port(in), toNet(net)), expected) << in << " to net " << net;
      }
    }
  }
  for (int n = 0; n < sessions; ++n) endSession(std::to_string(n));
  expectEverythingFree();
}

}  // namespace
