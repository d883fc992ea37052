#pragma once

#include <nlohmann/json.hpp>

#include "system/HostProgram.h"

/// A switch of every feature: three chips; ACLs on a port, on a VLAN interface across the chips, on
/// a port-channel and on a sub-interface; PBR, QoS, a tap policy and a mirror session. The saved
/// states of the tests of a state directory in trouble are made of it.
inline const char* const everyFeature[] = {
    R"({"op":"switch","chips":[{"family":"jericho","ports":8},{"family":"arad","ports":8},
        {"family":"qumranAx","ports":4}]})",
    R"({"op":"acl","type":"ipv4","name":"edge","rules":[{"action":"deny","src":"192.0.2.0/24"},
        {"action":"permit"}]})",
    R"({"op":"bind","intf":"Ethernet1","type":"ipv4","dir":"in","acl":"edge"})",
    R"({"op":"vlan","id":10,"members":["Ethernet2","Ethernet9"]})",
    R"({"op":"acl","type":"ipv6","name":"v6","rules":[{"action":"deny","proto":17},
        {"action":"permit"}]})",
    R"({"op":"bind","intf":"Vlan10","type":"ipv6","dir":"in","acl":"v6"})",
    R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet3","Ethernet12"]})",
    R"({"op":"bind","intf":"Port-Channel1","type":"ipv4","dir":"in","acl":"edge"})",
    R"({"op":"routedPort","intf":"Ethernet5","routed":true})",
    R"({"op":"subIntf","intf":"Ethernet5.100"})",
    R"({"op":"acl","type":"ipv4","name":"sub","rules":[{"action":"deny","proto":17},
        {"action":"permit"}]})",
    R"({"op":"bind","intf":"Ethernet5.100","type":"ipv4","dir":"in","acl":"sub"})",
    R"({"op":"nexthop","address":"192.0.2.1","fec":100})",
    R"({"op":"pbrClass","name":"lab","match":[{"type":"ipv4","rules":[
        {"action":"permit","dst":"10.66.0.0/16"}]}]})",
    R"({"op":"pbrPolicy","name":"route","classes":[{"class":"lab","nexthop":"192.0.2.1"}]})",
    R"({"op":"pbrBind","intf":"Ethernet5","policy":"route"})",
    R"({"op":"acl","type":"ipv4","name":"voice","rules":[{"action":"permit","proto":17}]})",
    R"({"op":"qosPolicy","name":"mark","classes":[{"name":"v","type":"ipv4","acl":"voice",
        "dscp":46}]})",
    R"({"op":"qosBind","intf":"Ethernet6","policy":"mark"})",
    R"({"op":"toolGroup","name":"ids","multicastId":100})",
    R"({"op":"acl","type":"ipv4","name":"web","rules":[{"action":"permit","proto":6,"dstPort":80}]})",
    R"({"op":"tapAggClass","name":"web","match":[{"type":"ipv4","acl":"web"}]})",
    R"({"op":"tapAggPolicy","name":"taps","classes":[{"class":"web","toolGroup":"ids"}]})",
    R"({"op":"tapAggBind","intf":"Ethernet10","policy":"taps"})",
    R"({"op":"mirrorSession","name":"m","destination":"Ethernet8","sources":[
        {"intf":"Ethernet11","type":"ipv4","acl":"web"}]})",
};

/// What the switch of every feature does, feature by feature, also after the edit and the binding
/// of the later changes that the state tests make.
struct EveryFeatureLookup {
  const char* in;
  const char* packet;
};

inline constexpr EveryFeatureLookup everyFeatureLookups[] = {
    {"Ethernet1", R"({"src":"192.0.2.9","dst":"10.0.0.1","proto":6})"},
    {"Ethernet1", R"({"src":"198.51.100.9","dst":"10.0.0.1","proto":6})"},
    {"Ethernet1", R"({"src":"203.0.113.9","dst":"10.0.0.1","proto":1})"},
    {"Vlan10", R"({"dst":"2001:db8::1","proto":17})"},
    {"Ethernet9", R"({"dst":"2001:db8::1","proto":17})"},
    {"Ethernet9", R"({"dst":"2001:db8::1","proto":6})"},
    {"Port-Channel1", R"({"dst":"10.0.0.1","proto":6})"},
    {"Port-Channel1", R"({"src":"198.51.100.9","dst":"10.0.0.1","proto":6})"},
    {"Ethernet5.100", R"({"dst":"10.0.0.1","proto":17})"},
    {"Ethernet5", R"({"dst":"10.66.0.1","proto":6})"},
    {"Ethernet6", R"({"dst":"10.0.0.1","proto":17})"},
    {"Ethernet7", R"({"dst":"10.0.0.1","proto":17})"},
    {"Ethernet7", R"({"dst":"10.0.0.1","proto":6})"},
    {"Ethernet10", R"({"dst":"10.0.0.1","proto":6,"dstPort":80})"},
    {"Ethernet11", R"({"dst":"10.0.0.1","proto":6,"dstPort":80})"},
};

/// Each lookup's answer but for where the entries that it hit lie, which a start chooses anew.
inline nlohmann::ordered_json everyFeatureLookupsOf(System::StateHost& host) {
  nlohmann::ordered_json results = nlohmann::ordered_json::array();
  for (const EveryFeatureLookup& lookup : everyFeatureLookups) {
    nlohmann::ordered_json answer =
        host.ask({{"op", "lookup"},
                  {"in", lookup.in},
                  {"packets", {nlohmann::ordered_json::parse(lookup.packet)}}});
    for (nlohmann::ordered_json& result : answer["results"]) result.erase("hits");
    results.push_back(answer);
  }
  return results;
}
