#pragma once

// A switch whose second chip, a QumranAx, cannot hold in its banks all that its ports are given: a
// tap policy and a PBR policy of two families each, beside a QoS map and an ACL.

#include "system/SwitchTest.h"

/// An Arad of 32 ports and a QumranAx of 8 (Ethernet33-40).
inline void bootAradAndQumranAx(SwitchTest& test) {
  test.must(
      {{"op", "switch"},
       {"chips", {{{"family", "arad"}, {"ports", 32}}, {{"family", "qumranAx"}, {"ports", 8}}}}});
}

/// The tap policy `w4` and the PBR policy `p4`, for Ethernet33 and for the routed Ethernet36, and
/// Port-Channel1 with the QumranAx's Ethernet35.
inline const char* const twoEnginesOnTheQumranAx[] = {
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
};

/// The QoS map `s4` and the ACL `a3` that fill the QumranAx's banks beside the policies.
inline const char* const qumranAxFillers[] = {
    R"({"op":"acl","type":"ipv4","name":"s4ipv4","rules":[{"action":"permit","dst":"10.8.4.0/24"}]})",
    R"({"op":"acl","type":"ipv6","name":"s4ipv6","rules":[
      {"action":"permit","dst":"2001:db8:8:4::/64"}]})",
    R"({"op":"qosPolicy","name":"s4","classes":[
      {"name":"cipv4","type":"ipv4","acl":"s4ipv4","dscp":5},
      {"name":"cipv6","type":"ipv6","acl":"s4ipv6","dscp":5}]})",
    R"({"op":"acl","type":"ipv4","name":"a3","rules":[
      {"action":"deny","dst":"10.1.3.0/24"},{"action":"permit"}]})",
};
