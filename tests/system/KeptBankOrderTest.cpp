// After a warm start every entry manager keeps the banks that it held until the features that are
// rebuilt have taken their entries again, and a request that finds no bank meanwhile waits for
// those that nobody takes. The engines of PBR and tap aggregation do one operation at a time: a
// part whose request waits holds back the parts behind it. So on a chip whose banks are full, a
// tap policy's IPv6 part that waited held back its MAC part, the kept banks of the MAC part went
// back before it asked, and a PBR policy's IPv6 part that had waited too took them: a plain
// restart after a warm one turned the PBR part from failed to programmed, and the MAC part from
// programmed to failed, its packets no longer steered.

#include "system/FreshSwitch.h"

namespace {

using KeptBankOrderTest = SwitchTest;

/// An Arad of 32 ports and a QumranAx of 8, whose banks cannot hold all that `bindings` binds to
/// its ports Ethernet33, Ethernet35 and Ethernet36.
const char* const configuration[] = {
    R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet31","Ethernet35"]})",
    R"({"op":"routedPort","intf":"Ethernet36","routed":true})",
    R"({"op":"toolGroup","name":"tools","multicastId":101})",
    R"({"op":"tapAggClass","name":"w4","match":[
      {"type":"ipv4","rules":[{"action":"permit","dst":"10.6.4.0/24"}]},
      {"type":"ipv6","rules":[{"action":"permit","dst":"2001:db8:6:4::/64"}]},
      {"type":"mac","rules":[{"action":"permit","srcMac":"02:00:00:06:00:04"}]}]})",
    R"({"op":"tapAggPolicy","name":"w4","classes":[{"class":"w4","toolGroup":"tools","idTag":4}]})",
    R"({"op":"nexthop","address":"192.0.110.5","fec":2004})",
    R"({"op":"pbrClass","name":"p4","match":[
      {"type":"ipv4","rules":[{"action":"permit","dst":"10.7.4.0/24"}]},
      {"type":"ipv6","rules":[{"action":"permit","dst":"2001:db8:7:4::/64"}]}]})",
    R"({"op":"pbrPolicy","name":"p4","classes":[{"class":"p4","nexthop":"192.0.110.5"}]})",
    R"({"op":"acl","type":"ipv4","name":"s4ipv4","rules":[{"action":"permit","dst":"10.8.4.0/24"}]})",
    R"({"op":"acl","type":"ipv6","name":"s4ipv6","rules":[
      {"action":"permit","dst":"2001:db8:8:4::/64"}]})",
    R"({"op":"qosPolicy","name":"s4","classes":[
      {"name":"cipv4","type":"ipv4","acl":"s4ipv4","dscp":5},
      {"name":"cipv6","type":"ipv6","acl":"s4ipv6","dscp":5}]})",
    R"({"op":"acl","type":"ipv4","name":"a3","rules":[
      {"action":"deny","dst":"10.1.3.0/24"},{"action":"permit"}]})",
};

const char* const tapBinding = R"({"op":"tapAggBind","intf":"Ethernet33","policy":"w4"})";
const char* const pbrBinding = R"({"op":"pbrBind","intf":"Ethernet36","policy":"p4"})";
const char* const bindings[] = {
    tapBinding,
    R"({"op":"qosBind","intf":"Ethernet33","policy":"s4"})",
    R"({"op":"bind","intf":"Port-Channel1","type":"ipv4","dir":"in","acl":"a3"})",
    pbrBinding,
};

/// Which of the contenders for the last pair are bound before the agent goes down; the rest are
/// bound while it is down.
struct BoundFirst {
  const char* name;
  std::vector<const char*> requests;
};

const BoundFirst boundFirst[] = {
    {"none", {}},
    {"tap", {tapBinding}},
    {"pbr", {pbrBinding}},
};

std::vector<Probe> probes() {
  const auto mac = [](const char* source) {
    return Json{{"srcMac", source}, {"dstMac", "02:00:00:00:01:00"}, {"etherType", 0x88b5}};
  };
  const auto ip = [](const char* destination) {
    return Json{
        {"src", std::string(destination).find(':') == std::string::npos ? "192.0.2.9"
                                                                        : "2001:db8:ffff::1"},
        {"dst", destination}};
  };
  return {{.in = "Ethernet33", .packet = mac("02:00:00:06:00:04")},
          {.in = "Ethernet33", .packet = ip("10.6.4.1")},
          {.in = "Ethernet33", .packet = ip("2001:db8:6:4::1")},
          {.in = "Ethernet33", .packet = ip("10.8.4.1")},
          {.in = "Ethernet33", .packet = ip("2001:db8:8:4::1")},
          {.in = "Ethernet35", .packet = ip("10.1.3.1")},
          {.in = "Ethernet36", .packet = ip("10.7.4.1")},
          {.in = "Ethernet36", .packet = ip("2001:db8:7:4::1")}};
}

TEST_F(KeptBankOrderTest, APlainRestartAfterAWarmOneKeepsWhatTheBanksHold) {
  for (const BoundFirst& first : boundFirst) {
    SCOPED_TRACE(Mox::concat("bound before the agent goes down: ", first.name));
    wipe();
    must(
        {{"op", "switch"},
         {"chips", {{{"family", "arad"}, {"ports", 32}}, {{"family", "qumranAx"}, {"ports", 8}}}}});
    for (const char* request : configuration) must(Json::parse(request));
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
    expectPlainRestartsChangeNothing(*this, probes());
  }
}

/// A tap class of `rules` MAC rules, each of a source of its own.
Json macTapClass(const std::string& name, int rules, int tag) {
  Json list = Json::array();
  for (int rule = 0; rule < rules; ++rule) {
    char source[32];
    std::snprintf(source, sizeof source, "02:00:%02x:00:%02x:%02x", tag, rule / 256, rule % 256);
    list.push_back({{"action", "permit"}, {"srcMac", source}});
  }
  return {{"op", "tapAggClass"}, {"name", name}, {"match", {{{"type", "mac"}, {"rules", list}}}}};
}

/// On the QumranAx, chip 1 (Ethernet33-40), tap policy `r` fills most of a pair of banks and `u`
/// takes the next pair; with the ACLs and QoS map, two banks are left.
std::vector<Json> removedPolicyConfiguration() {
  std::vector<Json> all{
      {{"op", "switch"},
       {"chips", {{{"family", "arad"}, {"ports", 32}}, {{"family", "qumranAx"}, {"ports", 8}}}}},
      macTapClass("r", 1000, 2),
      macTapClass("u", 100, 3)};
  for (
      const char* request : {
          R"({"op":"toolGroup","name":"tools","multicastId":101})",
          R"({"op":"tapAggClass","name":"a","match":[
             {"type":"ipv4","rules":[{"action":"permit","dst":"10.6.1.0/24"}]}]})",
          R"({"op":"tapAggPolicy","name":"a","classes":[{"class":"a","toolGroup":"tools","idTag":1}]})",
          R"({"op":"tapAggPolicy","name":"r","classes":[{"class":"r","toolGroup":"tools","idTag":2}]})",
          R"({"op":"tapAggPolicy","name":"u","classes":[{"class":"u","toolGroup":"tools","idTag":3}]})",
          R"({"op":"acl","type":"ipv4","name":"s4ipv4","rules":[{"action":"permit","dst":"10.8.4.0/24"}]})",
          R"({"op":"acl","type":"ipv6","name":"s4ipv6","rules":[
             {"action":"permit","dst":"2001:db8:8:4::/64"}]})",
          R"({"op":"qosPolicy","name":"s4","classes":[
             {"name":"cipv4","type":"ipv4","acl":"s4ipv4","dscp":5},
             {"name":"cipv6","type":"ipv6","acl":"s4ipv6","dscp":5}]})",
          R"({"op":"acl","type":"ipv4","name":"a3","rules":[
             {"action":"deny","dst":"10.1.3.0/24"},{"action":"permit"}]})",
          R"({"op":"acl","type":"ipv6","name":"a6","rules":[
             {"action":"deny","dst":"2001:db8:1:3::/64"},{"action":"permit"}]})",
          R"({"op":"tapAggBind","intf":"Ethernet34","policy":"r"})",
          R"({"op":"tapAggBind","intf":"Ethernet40","policy":"u"})",
          R"({"op":"qosBind","intf":"Ethernet33","policy":"s4"})",
          R"({"op":"bind","intf":"Ethernet35","type":"ipv4","dir":"in","acl":"a3"})",
          R"({"op":"bind","intf":"Ethernet37","type":"ipv6","dir":"in","acl":"a6"})",
      }) {
    all.push_back(Json::parse(request));
  }
  return all;
}

// While the agent is down `r` is unbound and `a`, whose IPv4 part takes two pairs of banks, is
// bound. At the warm start `a`'s part waits, and holds back `u`, for whose rebuild the MAC tap
// database keeps both its pairs. The part is served at once so that the engine goes on, and finds
// no room; once `u` is rebuilt, the pair that `r` left comes back. A fresh start programs both.
TEST_F(KeptBankOrderTest, APartThatFoundNoRoomWhileBanksWereKeptGetsThoseThatComeBack) {
  History history(*this);
  for (const Json& request : removedPolicyConfiguration()) must(request);
  killAgent();
  must({{"op", "tapAggBind"}, {"intf", "Ethernet34"}, {"policy", nullptr}});
  must({{"op", "tapAggBind"}, {"intf", "Ethernet39"}, {"policy", "a"}});
  restart();
  ASSERT_EQ(status()["start"], "warm");
  const std::vector<Probe> probes{
      {.in = "Ethernet39", .packet = {{"src", "192.0.2.9"}, {"dst", "10.6.1.1"}}},
      {.in = "Ethernet40",
       .packet = {{"srcMac", "02:00:03:00:00:05"},
                  {"dstMac", "02:00:00:00:01:00"},
                  {"etherType", 0x88b5}}}};
  expectPlainRestartsChangeNothing(*this, probes);
  expectSameAsAfresh(*this, history, probes, "removed-policy-kept-banks");
}

}  // namespace
