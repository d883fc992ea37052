// A restart on a chip that is full to the last bank. The features that a warm start rebuilds,
// rather than restores, place their entries anew; what fitted before the restart has to fit after
// it, and lookups and status have to be those of a switch set up at once with the configuration.

#include "system/FreshSwitch.h"
#include "vorn/TcamRequests.h"

namespace {

constexpr auto tcp = R"({"src":"10.1.1.1","dst":"10.0.0.5","proto":6})";
constexpr auto labelledTcp = R"({"mplsLabel":16,"src":"10.1.1.1","dst":"10.0.0.5","proto":6})";
constexpr auto virtualMac = "02:00:00:00:aa:01";
constexpr U32 bankEntries = 1024;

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
                 {"etherType", 0x0806}}},
     "multicastId",
     R"({"op":"tapAggCounters","policy":"a"})"},
    {"VirtualMacSnoop",
     {R"({"op":"tcamProfile","vxlanRouting":true})",
      R"({"op":"virtualRouter","mac":"02:00:00:00:aa:01"})"},
     {.in = "Ethernet7",
      .packet = {{"srcMac", virtualMac}, {"dstMac", "02:00:00:00:00:07"}, {"etherType", 0x0806}}},
     "virtualMacPolicer"},
};

/// How the agent goes away once the chip is full.
enum class Ending { restarted, killedWhileFilling };

class FullChipRestartTest : public SwitchTest,
                            public testing::WithParamInterface<std::tuple<Rebuilt, Ending>> {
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
  static Json fillRules(U32 banks) {
    Json rules = Json::array();
    for (U32 rule = 0; rule + 1 < banks * bankEntries; ++rule) {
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
};

// The tap sets of a policy take the first two pairs of banks, the feature the next bank and the
// ACL the rest. A warm start that gave the feature the first free bank, as it would a new one,
// left the labelled tap set without a pair, where a fresh start fits everything.
TEST_P(FullChipRestartTest, WhatFittedBeforeFitsAfter) {
  const auto& [feature, ending] = GetParam();
  History history(*this);
  boot({"arad"});
  must(R"({"op":"toolGroup","name":"tg","multicastId":100})");
  acl("ipv4", "w", R"([{"action":"permit","proto":6}])");
  must(R"({"op":"tapAggClass","name":"c","match":[{"type":"ipv4","acl":"w"}]})");
  must(R"({"op":"tapAggPolicy","name":"t","classes":[{"class":"c","toolGroup":"tg"}]})");
  must(R"({"op":"tapAggBind","intf":"Ethernet1","policy":"t"})");
  for (const char* request : feature.requests) must(request);
  acl("ipv4", "fill", fillRules(freeBanks()));
  const std::vector<Probe> probes = {
      {.in = "Ethernet1", .packet = Json::parse(tcp)},
      {.in = "Ethernet1", .packet = Json::parse(labelledTcp)},
      {.in = "Ethernet3", .packet = {{"src", "172.16.0.1"}, {"dst", "10.0.0.5"}}},
      feature.probe,
  };
  // Counts for the restart to find.
  for (const Probe& probe : probes) must(probe.request());
  std::vector<Json> reads = {Json::parse(R"({"op":"tapAggCounters","policy":"t"})")};
  if (feature.read) reads.push_back(Json::parse(feature.read));
  CountsAtRestart restarts(
      *this, [&] { return reads; }, &history);
  restarts.beforeStop();
  if (ending == Ending::restarted) {
    bind("Ethernet3", "ipv4", "in", "fill");
    ASSERT_EQ(freeBanks(), 0u);
    restart();
  } else {
    // Halfway through writing the ACL's entries into the shadow.
    ASSERT_TRUE(killAtStore(14000, [this] { bind("Ethernet3", "ipv4", "in", "fill"); }));
    restart();
  }
  EXPECT_EQ(status()["start"], "warm");
  restarts.expectCountsAtStart(Mox::concat("full-", feature.name, "-counts"));
  std::vector<Json> answers;
  for (const Probe& probe : probes) answers.push_back(answerOf(probeRequest(probe.request())));
  EXPECT_TRUE(answers.back().contains(feature.outcome)) << answers.back();
  const Json after = configured(status());
  const Json retried = ask(R"({"op":"tapAggRetry"})");

  const FreshStart fresh = startAfresh(*this, history.presentConfiguration(), probes);
  ASSERT_EQ(fresh.error, "");
  for (const auto& [request, error] : fresh.refusals) {
    ADD_FAILURE() << "a fresh switch refuses " << request << ": " << error;
  }
  EXPECT_EQ(after, configured(fresh.status)) << history.save(Mox::concat("full-", feature.name));
  ASSERT_EQ(fresh.answers.size(), probes.size());
  for (size_t i = 0; i < probes.size(); ++i) {
    EXPECT_EQ(answers[i], fresh.answers[i]) << probes[i].request();
  }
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

}  // namespace
