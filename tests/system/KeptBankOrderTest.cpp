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

}  // namespace
