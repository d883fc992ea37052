// After a warm start every entry manager keeps the banks that it held until the features that are
// rebuilt have taken their entries again, and a request that finds no bank meanwhile waits for
// those that nobody takes. The engines of PBR and tap aggregation do one operation at a time: a
// part whose request waits holds back the parts behind it. So on a chip whose banks are full, a
// tap policy's IPv6 part that waited held back its MAC part, the kept banks of the MAC part went
// back before it asked, and a PBR policy's IPv6 part that had waited too took them: a plain
// restart after a warm one turned the PBR part from failed to programmed, and the MAC part from
// programmed to failed, its packets no longer steered. Now the warm start itself ends as a fresh
// start does, the tap policy's parts failing where the others want the banks.

#include "system/FreshSwitch.h"
#include "system/FullQumranAx.h"

namespace {

using KeptBankOrderTest = SwitchTest;

const char* const bindings[] = {
    tapOnTheQumranAx,
    qumranAxFillerBindings[0],
    qumranAxFillerBindings[1],
    pbrOnTheQumranAx,
};

/// Which of the contenders for the last pair are bound before the agent goes down; the rest are
/// bound while it is down.
struct BoundFirst {
  const char* name;
  std::vector<const char*> requests;
};

const BoundFirst boundFirst[] = {
    {"none", {}},
    {"tap", {tapOnTheQumranAx}},
    {"pbr", {pbrOnTheQumranAx}},
};

TEST_F(KeptBankOrderTest, APlainRestartAfterAWarmOneKeepsWhatTheBanksHold) {
  for (const BoundFirst& first : boundFirst) {
    SCOPED_TRACE(Mox::concat("bound before the agent goes down: ", first.name));
    wipe();
    History history(*this);
    bootAradAndQumranAx(*this);
    for (const char* request : twoEnginesOnTheQumranAx) must(Json::parse(request));
    for (const char* request : qumranAxFillers) must(Json::parse(request));
    for (const char* request : first.requests) must(Json::parse(request));
    killAgent();
    for (const char* request : bindings) {
      if (std::ranges::find(first.requests, request) == first.requests.end())
        must(Json::parse(request));
    }
    restart();
    ASSERT_EQ(status()["start"], "warm");
    // The banks are full: some part finds no entries.
    ASSERT_NE(status().dump().find("Failed to allocate"), std::string::npos) << status();
    // The banks go as at a fresh start, where the tap policy comes last.
    expectAsAfreshNowAndAfterPlainRestarts(*this, history, fullQumranAxProbes(),
                                           Mox::concat("kept-bank-order-", first.name));
  }
}

/// A class of `rules` rules of the family, each matching a source or destination of its own.
Json bigClass(const char* op, const std::string& name, const char* family, int rules, int tag) {
  Json list = Json::array();
  for (int rule = 0; rule < rules; ++rule) {
    char text[48];
    if (std::string(family) == "mac") {
      std::snprintf(text, sizeof text, "02:00:%02x:00:%02x:%02x", tag, rule / 256, rule % 256);
      list.push_back({{"action", "permit"}, {"srcMac", text}});
    } else {
      std::snprintf(text, sizeof text, "2001:db8:%x:%x::/64", tag, rule);
      list.push_back({{"action", "permit"}, {"dst", text}});
    }
  }
  return {{"op", op}, {"name", name}, {"match", {{{"type", family}, {"rules", list}}}}};
}

/// A policy `r` bound on Ethernet34 fills most of a pair of banks of its database on the
/// QumranAx (chip 1, Ethernet33-40), and `u` of the same engine and database, bound on Ethernet40,
/// takes the next pair. While the agent is down `r` is unbound and a newcomer is bound to
/// Ethernet39: its part finds its banks only in the pair that `r` leaves.
struct RemovedPolicyCase {
  const char* name;
  std::vector<Json> policies;
  const char* bindOp;
  std::vector<Probe> probes;
};

/// `newcomer` names the policy bound while the agent is down: `a` is built before `u`, `z` after
/// it.
std::vector<RemovedPolicyCase> removedPolicyCases(const std::string& newcomer) {
  const Json mac = {
      {"srcMac", "02:00:03:00:00:05"}, {"dstMac", "02:00:00:00:01:00"}, {"etherType", 0x88b5}};
  // The IPv4 part of a tap policy takes two pairs, one of which is free at the start.
  RemovedPolicyCase tap{
      "tap",
      {bigClass("tapAggClass", "r", "mac", 1000, 2),
       bigClass("tapAggClass", "u", "mac", 100, 3),
       Json::parse(R"({"op":"toolGroup","name":"tools","multicastId":101})"),
       {{"op", "tapAggClass"},
        {"name", newcomer},
        {"match",
         Json::parse(R"([{"type":"ipv4","rules":[{"action":"permit","dst":"10.6.1.0/24"}]}])")}}},
      "tapAggBind",
      {{.in = "Ethernet39", .packet = {{"src", "192.0.2.9"}, {"dst", "10.6.1.1"}}},
       {.in = "Ethernet40", .packet = mac}}};
  for (const std::string& name : {newcomer, std::string("r"), std::string("u")}) {
    tap.policies.push_back(
        {{"op", "tapAggPolicy"},
         {"name", name},
         {"classes", {{{"class", name}, {"toolGroup", "tools"}, {"idTag", name[0] - 'a' + 1}}}}});
  }
  // The IPv4 part of a PBR policy takes a bank; an IPv4 egress ACL and a MAC ACL fill the rest.
  RemovedPolicyCase pbr{
      "pbr",
      {bigClass("pbrClass", "r", "ipv6", 1000, 2),
       bigClass("pbrClass", "u", "ipv6", 100, 3),
       Json::parse(R"({"op":"nexthop","address":"192.0.110.5","fec":2004})"),
       {{"op", "pbrClass"},
        {"name", newcomer},
        {"match",
         Json::parse(R"([{"type":"ipv4","rules":[{"action":"permit","dst":"10.6.1.0/24"}]}])")}},
       Json::parse(R"({"op":"acl","type":"ipv4","name":"e4","rules":[
         {"action":"deny","dst":"10.1.4.0/24"},{"action":"permit"}]})"),
       Json::parse(R"({"op":"bind","intf":"Ethernet35","type":"ipv4","dir":"out","acl":"e4"})"),
       Json::parse(R"({"op":"acl","type":"mac","name":"am","rules":[
         {"action":"deny","srcMac":"02:00:00:01:00:03"},{"action":"permit"}]})"),
       Json::parse(R"({"op":"bind","intf":"Ethernet38","type":"mac","dir":"in","acl":"am"})")},
      "pbrBind",
      {{.in = "Ethernet39", .packet = {{"src", "192.0.2.9"}, {"dst", "10.6.1.1"}}},
       {.in = "Ethernet40", .packet = {{"src", "2001:db8:ffff::1"}, {"dst", "2001:db8:3:5::1"}}}}};
  for (const std::string& name : {newcomer, std::string("r"), std::string("u")}) {
    pbr.policies.push_back({{"op", "pbrPolicy"},
                            {"name", name},
                            {"classes", {{{"class", name}, {"nexthop", "192.0.110.5"}}}}});
  }
  for (const char* intf : {"Ethernet34", "Ethernet39", "Ethernet40"}) {
    pbr.policies.push_back({{"op", "routedPort"}, {"intf", intf}, {"routed", true}});
  }
  return {tap, pbr};
}

/// With the ACLs and QoS map of every case.
std::vector<Json> removedPolicyConfiguration(const RemovedPolicyCase& one) {
  std::vector<Json> all{
      {{"op", "switch"},
       {"chips", {{{"family", "arad"}, {"ports", 32}}, {{"family", "qumranAx"}, {"ports", 8}}}}}};
  all.insert(all.end(), one.policies.begin(), one.policies.end());
  for (const char* request : qumranAxFillers) all.push_back(Json::parse(request));
  for (const char* request : {
           R"({"op":"acl","type":"ipv6","name":"a6","rules":[
             {"action":"deny","dst":"2001:db8:1:3::/64"},{"action":"permit"}]})",
           R"({"op":"qosBind","intf":"Ethernet33","policy":"s4"})",
           R"({"op":"bind","intf":"Ethernet35","type":"ipv4","dir":"in","acl":"a3"})",
           R"({"op":"bind","intf":"Ethernet37","type":"ipv6","dir":"in","acl":"a6"})",
       }) {
    all.push_back(Json::parse(request));
  }
  all.push_back({{"op", one.bindOp}, {"intf", "Ethernet34"}, {"policy", "r"}});
  all.push_back({{"op", one.bindOp}, {"intf", "Ethernet40"}, {"policy", "u"}});
  return all;
}

// At the warm start `a`'s part waits, and holds back `u`, for whose rebuild `u`'s database keeps
// both its pairs. The part is served at once so that the engine goes on, and finds no room; once
// `u` is rebuilt, the pair that `r` left comes back. A fresh start programs both, and so does a
// warm one where the newcomer comes after `u`.
TEST_F(KeptBankOrderTest, APartThatFoundNoRoomWhileBanksWereKeptGetsThoseThatComeBack) {
  for (const std::string& newcomer : {std::string("a"), std::string("z")}) {
    for (const RemovedPolicyCase& one : removedPolicyCases(newcomer)) {
      SCOPED_TRACE(Mox::concat(one.name, ", newcomer ", newcomer));
      wipe();
      History history(*this);
      for (const Json& request : removedPolicyConfiguration(one)) must(request);
      killAgent();
      must({{"op", one.bindOp}, {"intf", "Ethernet34"}, {"policy", nullptr}});
      must({{"op", one.bindOp}, {"intf", "Ethernet39"}, {"policy", newcomer}});
      restart();
      ASSERT_EQ(status()["start"], "warm");
      expectAsAfreshNowAndAfterPlainRestarts(
          *this, history, one.probes, Mox::concat("removed-policy-", one.name, "-", newcomer));
    }
  }
}

}  // namespace
