// A restart on a chip that is full to the last bank. The features that a warm start rebuilds,
// rather than restores, place their entries anew; what fitted before the restart has to fit after
// it, and lookups and status have to be those of a switch set up at once with the configuration.

#include "acl/AradAclSm.h"
#include "acl/EthIntfCodef.h"
#include "agent/VornAclAgent.h"
#include "agent/VornAclAgentSm.h"
#include "common/AradAclCommonData.h"
#include "entries/AradAclData.h"
#include "system/FreshSwitch.h"
#include "vorn/TcamRequests.h"

namespace {

constexpr auto tcp = R"({"src":"10.1.1.1","dst":"10.0.0.5","proto":6})";
constexpr auto labelledTcp = R"({"mplsLabel":16,"src":"10.1.1.1","dst":"10.0.0.5","proto":6})";
constexpr auto virtualMac = "02:00:00:00:aa:01";
constexpr U32 bankEntries = 1024;
/// The ether type that the MAC ACLs permit, and one that they do not.
constexpr U32 arp = 0x0806, lldp = 0x88cc;

/// A feature that a warm start rebuilds, a packet that it acts on, and the outcome that it gives.
struct Rebuilt {
  const char* name;
  std::vector<const char*> requests;
  Probe probe;
  const char* outcome;
  /// The request that reads the feature's counts, if it has any.
  const char* read = nullptr;
};

void PrintTo(const Rebuilt& feature, std::ostream* out) { *out << feature.name; }

const Rebuilt rebuilt[] = {
    {"Pbr",
     {R"({"op":"routedPort","intf":"Ethernet2","routed":true})",
      R"({"op":"nexthop","address":"192.0.2.1","fec":100})",
      R"({"op":"pbrClass","name":"p","match":[{"type":"ipv4","acl":"w"}]})",
      R"({"op":"pbrPolicy","name":"pp","classes":[{"class":"p","nexthop":"192.0.2.1"}]})",
      R"({"op":"pbrBind","intf":"Ethernet2","policy":"pp"})"},
     {.in = "Ethernet2", .packet = Json::parse(tcp)},
     "nexthop",
     R"({"op":"pbrCounters","policy":"pp"})"},
    {"QosByPolicyId",
     {R"({"op":"vlan","id":10,"members":["Ethernet6"]})",
      R"({"op":"qosPolicy","name":"svimap","classes":[
           {"name":"c","type":"ipv4","acl":"w","dscp":12}]})",
      R"({"op":"qosBind","intf":"Vlan10","policy":"svimap"})"},
     {.in = "Vlan10", .inPort = "Ethernet6", .packet = Json::parse(tcp)},
     "dscp"},
    {"Mirroring",
     {R"({"op":"mirrorSession","name":"probe","destination":"Ethernet8","sources":[
           {"intf":"Ethernet5","type":"ipv4","acl":"w"}]})"},
     {.in = "Ethernet5", .packet = Json::parse(tcp)},
     "mirrorSession"},
    {"TapAggregation",
     {R"({"op":"acl","type":"mac","name":"arp","rules":[{"action":"permit","etherType":"0x0806"}]})",
      R"({"op":"tapAggClass","name":"m","match":[{"type":"mac","acl":"arp"}]})",
      R"({"op":"tapAggPolicy","name":"a","classes":[{"class":"m","toolGroup":"tg"}]})",
      R"({"op":"tapAggBind","intf":"Ethernet4","policy":"a"})"},
     {.in = "Ethernet4",
      .packet = {{"srcMac", "02:00:00:00:00:07"},
                 {"dstMac", "ff:ff:ff:ff:ff:ff"},
                 {"etherType", arp}}},
     "multicastId",
     R"({"op":"tapAggCounters","policy":"a"})"},
    {"VirtualMacSnoop",
     {R"({"op":"tcamProfile","vxlanRouting":true})",
      R"({"op":"virtualRouter","mac":"02:00:00:00:aa:01"})"},
     {.in = "Ethernet7",
      .packet = {{"srcMac", virtualMac}, {"dstMac", "02:00:00:00:00:07"}, {"etherType", arp}}},
     "virtualMacPolicer"},
};

/// How the agent goes away once the chip is full.
enum class Ending { restarted, killedWhileFilling };

class FullChipTest : public SwitchTest {
 protected:
  /// Banks that no database holds on the one chip.
  U32 freeBanks() {
    U32 taken = 0;
    for (const auto& [key, grant] :
         entity<Hardware::Vorn::AradTcam::GrantStatus>("hardware/vorn/tcam/grantStatus")->grant()) {
      taken |= grant.allocation;
    }
    return Hardware::Vorn::AradTcam::Constants::numLargeTcamBanks -
           std::popcount(taken &
                         ((1u << Hardware::Vorn::AradTcam::Constants::numLargeTcamBanks) - 1));
  }

  /// An ACL that, with its final drop, takes every entry of `banks` banks.
  static Json fillRules(U32 banks, U32 entriesPerBank = bankEntries) {
    Json rules = Json::array();
    for (U32 rule = 0; rule + 1 < banks * entriesPerBank; ++rule) {
      rules.push_back({{"action", "deny"},
                       {"src", Mox::concat("172.16.", rule / 256, ".", rule % 256, "/32")}});
    }
    return rules;
  }

  /// Everything but what tells one start of the agent from another.
  static Json configured(Json status) {
    for (const char* field : {"pid", "starts", "start"}) status.erase(field);
    return status;
  }

  /// The answers to `probes` here, each as `answerOf` gives it.
  std::vector<Json> answersTo(const std::vector<Probe>& probes) {
    std::vector<Json> answers;
    for (const Probe& probe : probes) answers.push_back(answerOf(probeRequest(probe.request())));
    return answers;
  }

  /// Compares `answers` to `probes` and the configured status `after` with a fresh start of the
  /// present configuration, which must refuse nothing; a differing status saves the history as
  /// `name`.
  void expectAsAfresh(const History& history, const std::vector<Probe>& probes,
                      const std::vector<Json>& answers, const Json& after,
                      const std::string& name) {
    const FreshStart fresh = startAfresh(*this, history.presentConfiguration(), probes);
    ASSERT_EQ(fresh.error, "");
    for (const auto& [request, error] : fresh.refusals) {
      ADD_FAILURE() << "a fresh switch refuses " << request << ": " << error;
    }
    EXPECT_EQ(after, configured(fresh.status)) << history.save(name);
    ASSERT_EQ(fresh.answers.size(), probes.size());
    for (size_t i = 0; i < probes.size(); ++i) {
      EXPECT_EQ(answers[i], fresh.answers[i]) << probes[i].request();
    }
  }

  /// One chip of `family`, full to the last bank with `before` in a bank of its own, and ACLs and
  /// a PBR policy to bind.
  void fill(const char* family, const char* before) {
    boot({family});
    acl("ipv4", "w", R"([{"action":"permit","proto":6}])");
    acl("mac", "m", R"([{"action":"permit","etherType":"0x0806"}])");
    acl("ipv4", "e", R"([{"action":"deny","src":"10.9.0.0/16"},{"action":"permit"}])");
    must(R"({"op":"routedPort","intf":"Ethernet2","routed":true})");
    must(R"({"op":"nexthop","address":"192.0.2.1","fec":100})");
    must(R"({"op":"pbrClass","name":"p","match":[{"type":"ipv4","acl":"w"}]})");
    must(R"({"op":"pbrPolicy","name":"pp","classes":[{"class":"p","nexthop":"192.0.2.1"}]})");
    must(R"({"op":"vlan","id":10,"members":["Ethernet6"]})");
    must(R"({"op":"qosPolicy","name":"svimap","classes":[
           {"name":"c","type":"ipv4","acl":"w","dscp":12}]})");
    must(R"({"op":"toolGroup","name":"tg","multicastId":100})");
    must(R"({"op":"tapAggClass","name":"c","match":[{"type":"ipv4","acl":"w"}]})");
    must(R"({"op":"tapAggPolicy","name":"t","classes":[{"class":"c","toolGroup":"tg"}]})");
    must(R"({"op":"tapAggClass","name":"mc","match":[{"type":"mac","acl":"m"}]})");
    must(R"({"op":"tapAggPolicy","name":"mt","classes":[{"class":"mc","toolGroup":"tg"}]})");
    acl("ipv6", "six", R"([{"action":"deny","src":"2001:db8:9::/48"},{"action":"permit"}])");
    must(before);
    acl("ipv4", "fill", fillRules(freeBanks(), sim().chip(0).largeBankSize()));
    bind("Ethernet3", "ipv4", "in", "fill");
    ASSERT_EQ(freeBanks(), 0u);
  }

  /// Tap policy t on Ethernet1, the feature, and the ACL "fill", which takes the banks left.
  void configure(const Rebuilt& feature) {
    boot({"arad"});
    must(R"({"op":"toolGroup","name":"tg","multicastId":100})");
    acl("ipv4", "w", R"([{"action":"permit","proto":6}])");
    must(R"({"op":"tapAggClass","name":"c","match":[{"type":"ipv4","acl":"w"}]})");
    must(R"({"op":"tapAggPolicy","name":"t","classes":[{"class":"c","toolGroup":"tg"}]})");
    must(R"({"op":"tapAggBind","intf":"Ethernet1","policy":"t"})");
    for (const char* request : feature.requests) must(request);
    acl("ipv4", "fill", fillRules(freeBanks()));
  }

  /// A packet of each tap set at the tap port, one that the fill ACL drops, and the feature's.
  static std::vector<Probe> probesOf(const Rebuilt& feature) {
    return {
        {.in = "Ethernet1", .packet = Json::parse(tcp)},
        {.in = "Ethernet1", .packet = Json::parse(labelledTcp)},
        {.in = "Ethernet3", .packet = {{"src", "172.16.0.1"}, {"dst", "10.0.0.5"}}},
        feature.probe,
    };
  }
};

class FullChipRestartTest : public FullChipTest,
                            public testing::WithParamInterface<std::tuple<Rebuilt, Ending>> {
 protected:
  /// The fill ACL bound, so that the chip is full, and the agent restarted as `ending` says.
  void fillAndRestart(Ending ending) {
    if (ending == Ending::restarted) {
      bind("Ethernet3", "ipv4", "in", "fill");
      ASSERT_EQ(freeBanks(), 0u);
      restart();
    } else {
      // Halfway through writing the ACL's entries into the shadow.
      const auto fill = [this] { bind("Ethernet3", "ipv4", "in", "fill"); };
      ASSERT_TRUE(killAtStore(storesOf(fill) / 2, fill));
      restart();
    }
  }
};

// The tap sets of a policy take the first two pairs of banks, the feature the next bank and the
// ACL the rest. A warm start that gave the feature the first free bank, as it would a new one,
// left the labelled tap set without a pair, where a fresh start fits everything.
TEST_P(FullChipRestartTest, WhatFittedBeforeFitsAfter) {
  const auto& [feature, ending] = GetParam();
  History history(*this);
  configure(feature);
  const std::vector<Probe> probes = probesOf(feature);
  // Counts for the restart to find.
  for (const Probe& probe : probes) must(probe.request());
  std::vector<Json> reads = {Json::parse(R"({"op":"tapAggCounters","policy":"t"})")};
  if (feature.read) reads.push_back(Json::parse(feature.read));
  CountsAtRestart restarts(
      *this, [&] { return reads; }, &history);
  restarts.beforeStop();
  fillAndRestart(ending);
  if (HasFatalFailure()) return;
  EXPECT_EQ(status()["start"], "warm");
  restarts.expectCountsAtStart(Mox::concat("full-", feature.name, "-counts"));
  const std::vector<Json> answers = answersTo(probes);
  EXPECT_TRUE(answers.back().contains(feature.outcome)) << answers.back();
  const Json after = configured(status());
  const Json retried = ask(R"({"op":"tapAggRetry"})");

  expectAsAfresh(history, probes, answers, after, Mox::concat("full-", feature.name));
  if (HasFatalFailure()) return;
  // A fresh switch has nothing to retry.
  EXPECT_EQ(retried["ok"], true) << retried;
  verify();
}

INSTANTIATE_TEST_SUITE_P(, FullChipRestartTest,
                         testing::Combine(testing::ValuesIn(rebuilt),
                                          testing::Values(Ending::restarted,
                                                          Ending::killedWhileFilling)),
                         [](const auto& info) {
                           const bool restarted = std::get<1>(info.param) == Ending::restarted;
                           return Mox::concat(std::get<0>(info.param).name,
                                              restarted ? "Restarted" : "KilledWhileFilling");
                         });

/// Where in the shadow stores of the fill ACL's bind the agent dies: early ones fall within the
/// writing of the ACL's record and its first entries; 0 is halfway.
constexpr U32 killStores[] = {18, 19, 25, 30, 40, 44, 45, 0};

class FullChipKillTest : public FullChipTest,
                         public testing::WithParamInterface<std::tuple<Rebuilt, U32>> {};

// Killed at any store of a big bind, the agent starts warm from what the shadow holds. The bind,
// which the agent had not taken, is gone with it; what it had written of the ACL's entries must
// not move any probe on the way, the shadow has to agree with the chip, and the switch ends as a
// fresh start, through two plain restarts.
TEST_P(FullChipKillTest, AKillAnywhereInTheBindEndsAsAFreshStart) {
  const auto& [feature, store] = GetParam();
  History history(*this);
  configure(feature);
  const std::vector<Probe> probes = probesOf(feature);
  const auto fill = [this] { bind("Ethernet3", "ipv4", "in", "fill"); };
  const U32 stores = storesOf(fill);
  ASSERT_LT(store, stores);
  ASSERT_TRUE(killAtStore(store ? store : stores / 2, fill));

  std::vector<WatchedPacket> watchedProbes;
  for (const Probe& probe : probes) {
    Json more = Json::object();
    if (!probe.inPort.empty()) more["inPort"] = probe.inPort;
    watchedProbes.push_back({probe.in, probe.packet, probe.out, more});
  }
  const std::vector<Json> before = results(watchedProbes);
  watch(watchedProbes);
  restart();
  const Json seen = watched();
  unwatch();
  EXPECT_EQ(status()["start"], "warm");
  const std::vector<Json> after = results(watchedProbes);
  ASSERT_EQ(seen["seen"].size(), probes.size());
  for (size_t i = 0; i < probes.size(); ++i) {
    const Json straight =
        before[i] == after[i] ? Json::array({before[i]}) : Json::array({before[i], after[i]});
    EXPECT_EQ(seen["seen"][i], straight) << "probe " << i << ": " << probes[i].request();
  }
  verify();
  const std::string saved = Mox::concat("killed-", feature.name, "-", store);
  FreshStart fresh;
  expectSameAsAfresh(*this, history, probes, saved + "-entries", {}, &fresh);
  EXPECT_EQ(tcamEntries(*this), fresh.entries);
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, probes, saved);
  EXPECT_EQ(tcamEntries(*this), fresh.entries);
  verify();
}

INSTANTIATE_TEST_SUITE_P(, FullChipKillTest,
                         testing::Combine(testing::ValuesIn(rebuilt),
                                          testing::ValuesIn(killStores)),
                         [](const auto& info) {
                           const U32 store = std::get<1>(info.param);
                           return Mox::concat(std::get<0>(info.param).name, "At",
                                              store ? Mox::concat(store) : std::string("Half"));
                         });

/// Something that takes a bank of its own on a full chip and goes while the agent is down, and
/// something of another database that comes meanwhile and fits in the bank that it leaves.
struct Exchange {
  const char* name;
  const char* before;
  std::vector<const char*> whileDown;
  std::vector<Probe> probes;
};

void PrintTo(const Exchange& exchange, std::ostream* out) { *out << exchange.name; }

constexpr auto macAcl = R"({"op":"bind","intf":"Ethernet1","type":"mac","dir":"in","acl":"m"})";
constexpr auto noMacAcl = R"({"op":"bind","intf":"Ethernet1","type":"mac","dir":"in","acl":null})";
constexpr auto pbr = R"({"op":"pbrBind","intf":"Ethernet2","policy":"pp"})";
constexpr auto noPbr = R"({"op":"pbrBind","intf":"Ethernet2","policy":null})";
constexpr auto egressAcl =
    R"({"op":"bind","intf":"Ethernet2","type":"ipv4","dir":"out","acl":"e"})";

Json frame(U32 etherType) {
  return {
      {"srcMac", "02:00:00:00:00:07"}, {"dstMac", "ff:ff:ff:ff:ff:ff"}, {"etherType", etherType}};
}

const std::vector<Probe> egressProbes = {
    {.in = "Ethernet4", .out = "Ethernet2", .packet = {{"src", "10.9.0.1"}, {"dst", "10.0.0.5"}}},
    {.in = "Ethernet4", .out = "Ethernet2", .packet = {{"src", "10.8.0.1"}, {"dst", "10.0.0.5"}}},
};
const std::vector<Probe> pbrProbes = {{.in = "Ethernet2", .packet = Json::parse(tcp)}};
const std::vector<Probe> macProbes = {
    {.in = "Ethernet1", .packet = frame(arp)},
    {.in = "Ethernet1", .packet = frame(lldp)},
};

const Exchange exchanges[] = {
    {"MacAclForEgressAcl", macAcl, {noMacAcl, egressAcl}, egressProbes},
    {"MacAclForPbr", macAcl, {noMacAcl, pbr}, pbrProbes},
    {"PbrForMacAcl", pbr, {noPbr, macAcl}, macProbes},
    {"PbrForEgressAcl", pbr, {noPbr, egressAcl}, egressProbes},
};

constexpr auto qos = R"({"op":"qosBind","intf":"Vlan10","policy":"svimap"})";
constexpr auto noQos = R"({"op":"qosBind","intf":"Vlan10","policy":null})";
constexpr auto mirror = R"({"op":"mirrorSession","name":"probe","destination":"Ethernet8",
                             "sources":[{"intf":"Ethernet5","type":"ipv4","acl":"w"}]})";
constexpr auto noMirror = R"({"op":"mirrorSession","name":"probe","sources":null})";
constexpr auto tap = R"({"op":"tapAggBind","intf":"Ethernet4","policy":"t"})";
constexpr auto noTap = R"({"op":"tapAggBind","intf":"Ethernet4","policy":null})";

constexpr auto ipv6Acl = R"({"op":"bind","intf":"Ethernet1","type":"ipv6","dir":"in","acl":"six"})";
constexpr auto noIpv6Acl =
    R"({"op":"bind","intf":"Ethernet1","type":"ipv6","dir":"in","acl":null})";
constexpr auto macTap = R"({"op":"tapAggBind","intf":"Ethernet4","policy":"mt"})";
constexpr auto noMacTap = R"({"op":"tapAggBind","intf":"Ethernet4","policy":null})";

/// A tap set of 320-bit keys takes a pair of banks, and so does an IPv6 ACL.
const Exchange pairExchanges[] = {
    {"Ipv6AclForTapAggregation",
     ipv6Acl,
     {noIpv6Acl, macTap},
     {{.in = "Ethernet4", .packet = frame(arp)}, {.in = "Ethernet4", .packet = frame(lldp)}}},
    {"TapAggregationForIpv6Acl",
     macTap,
     {noMacTap, ipv6Acl},
     {{.in = "Ethernet1", .packet = {{"src", "2001:db8:9::1"}, {"dst", "2001:db8:1::1"}}},
      {.in = "Ethernet1", .packet = {{"src", "2001:db8:8::1"}, {"dst", "2001:db8:1::1"}}}}},
};

/// Between the other features that a warm start rebuilds.
const Exchange rebuiltExchanges[] = {
    {"QosForPbr", qos, {noQos, pbr}, pbrProbes},
    {"MirroringForQos",
     mirror,
     {noMirror, qos},
     {{.in = "Vlan10", .inPort = "Ethernet6", .packet = Json::parse(tcp)}}},
    {"TapAggregationForMirroring",
     tap,
     {noTap, mirror},
     {{.in = "Ethernet5", .packet = Json::parse(tcp)}}},
};

/// How the agent comes back after the changes.
enum class Return { restarted, restartedTwice, slowAllocator };
constexpr const char* returnNames[] = {"", "Twice", "SlowAllocator"};
constexpr Return everyReturn[] = {Return::restarted, Return::restartedTwice, Return::slowAllocator};

class FullChipExchangeTest
    : public FullChipTest,
      public testing::WithParamInterface<std::tuple<Exchange, const char*, Return>> {};

// While the agent is down on a full chip, one thing goes and another of another database comes.
// A warm start holds the bank of the one that went while it restores, and keeps it for the
// features that it rebuilds; the other has to find that bank all the same, as on a fresh start.
TEST_P(FullChipExchangeTest, WhatCameWhileDownFitsInWhatWent) {
  const auto& [exchange, family, comeback] = GetParam();
  History history(*this);
  fill(family, exchange.before);
  killAgent();
  for (const char* request : exchange.whileDown) must(request);
  if (comeback == Return::slowAllocator) {
    // The request of what came is then answered only after the kept banks have been returned.
    beginRestart();
    sim().allocator().task().heldIs(true);
    settle();
    sim().allocator().task().heldIs(false);
    settle();
  } else {
    restart();
    if (comeback == Return::restartedTwice) restart();
  }
  EXPECT_EQ(status()["start"], "warm");

  std::vector<Probe> probes = {
      {.in = "Ethernet3", .packet = {{"src", "172.16.0.1"}, {"dst", "10.0.0.5"}}}};
  probes.insert(probes.end(), exchange.probes.begin(), exchange.probes.end());
  const std::vector<Json> answers = answersTo(probes);
  const Json after = configured(status());
  // The premise, where the newcomer has a packet that it acts on and one that it does not: it
  // found room.
  if (exchange.probes.size() == 2) {
    EXPECT_NE(answers[1], answers[2]) << exchange.probes[0].request();
  }

  expectAsAfresh(history, probes, answers, after, Mox::concat("down-", exchange.name));
  if (HasFatalFailure()) return;
  verify();
}

std::string exchangeCaseName(const testing::TestParamInfo<FullChipExchangeTest::ParamType>& info) {
  return Mox::concat(std::get<0>(info.param).name, "On", std::get<1>(info.param),
                     returnNames[int(std::get<2>(info.param))]);
}

INSTANTIATE_TEST_SUITE_P(, FullChipExchangeTest,
                         testing::Combine(testing::ValuesIn(exchanges),
                                          testing::ValuesIn(SwitchTest::families),
                                          testing::ValuesIn(everyReturn)),
                         exchangeCaseName);

INSTANTIATE_TEST_SUITE_P(Pairs, FullChipExchangeTest,
                         testing::Combine(testing::ValuesIn(pairExchanges),
                                          testing::ValuesIn(SwitchTest::families),
                                          testing::ValuesIn(everyReturn)),
                         exchangeCaseName);

INSTANTIATE_TEST_SUITE_P(
    Rebuilt, FullChipExchangeTest,
    testing::Combine(testing::ValuesIn(rebuiltExchanges), testing::Values("arad"),
                     testing::Values(Return::restarted, Return::slowAllocator)),
    [](const auto& info) {
      return Mox::concat(std::get<0>(info.param).name, returnNames[int(std::get<2>(info.param))]);
    });

// What waited for the kept banks is tried once more when they are back. Here it gathers the one
// bank that comes back, finds no second and fails, as on a fresh start, rather than give the bank
// back and be tried again for ever.
TEST_F(FullChipTest, WhatFindsNoRoomAfterAWarmStartFailsOnce) {
  boot({"arad"});
  acl("mac", "m", R"([{"action":"permit","etherType":"0x0806"}])");
  bind("Ethernet1", "mac", "in", "m");
  acl("ipv4", "fill", fillRules(freeBanks()));
  bind("Ethernet3", "ipv4", "in", "fill");
  ASSERT_EQ(freeBanks(), 0u);
  killAgent();
  unbind("Ethernet1", "mac", "in");
  // Two banks' worth, where one comes back.
  Json rules = Json::array();
  for (U32 rule = 0; rule < bankEntries + 8; ++rule) {
    rules.push_back(
        {{"action", "deny"}, {"src", Mox::concat("10.", rule / 256, ".", rule % 256, ".1/32")}});
  }
  acl("ipv4", "big", rules);
  bind("Ethernet4", "ipv4", "in", "big");
  restart();
  EXPECT_EQ(status()["start"], "warm");
  const Json bindings = status()["bindings"];
  ASSERT_EQ(bindings.size(), 2u) << bindings;
  EXPECT_EQ(bindings[0]["intf"], "Ethernet3");
  EXPECT_EQ(bindings[0]["state"], "installed") << bindings[0];
  EXPECT_EQ(bindings[1]["intf"], "Ethernet4");
  EXPECT_EQ(bindings[1]["state"], "failed") << bindings[1];
  EXPECT_EQ(bindings[1]["error"], "insufficient hardware resources: Arad0") << bindings[1];
  EXPECT_EQ(freeBanks(), 1u);
  verify();
}

// The kept banks go back once the backlog has announced every interface. On a switch its slices
// take time, and the timer that looks for the end may find it not empty; here the backlog is kept
// from running while the timer is due. Then the interface that it still holds goes away before
// its slice, which leaves the backlog empty without announcing anything.
TEST_F(FullChipTest, KeptBanksGoBackThoughTheLastInterfaceWaitingLeavesBeforeItsSlice) {
  fill("arad", pbr);
  killAgent();
  must(noPbr);
  must(macAcl);
  beginRestart();
  const auto restoring = [this] {
    return agent().vornAclAgentSm() && agentSm().aradAclSm() &&
           aacd().aradAclDataBlockIntf()->restoringFromHwShadow();
  };
  while (!restoring()) ASSERT_TRUE(step());
  while (restoring()) ASSERT_TRUE(step());

  const auto backlog = aclSm().ethIntfCodef();
  submit(R"({"op":"subIntf","intf":"Ethernet5.1"})");
  ASSERT_EQ(backlog->backlogSize(), 1u);
  backlog->hasNotificationActiveIs(false);
  Mox::Loop::advance(0.01);
  backlog->hasNotificationActiveIs(true);
  submit(R"({"op":"subIntf","intf":"Ethernet5.1","present":false})");
  ASSERT_EQ(backlog->backlogSize(), 0u);
  settle();

  EXPECT_EQ(status()["bindings"][0], Json::parse(R"({"intf":"Ethernet1","type":"mac","dir":"in",
                                                     "acl":"m","state":"installed"})"));
  EXPECT_TRUE(permits("Ethernet1", frame(arp)));
  EXPECT_FALSE(permits("Ethernet1", frame(lldp)));
  EXPECT_EQ(freeBanks(), 0u);
  verify();
}

}  // namespace
