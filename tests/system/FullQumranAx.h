#pragma once

// A switch whose second chip, a QumranAx, cannot hold in its banks all that its ports are given: a
// tap policy and a PBR policy of two families each, beside a QoS map and an ACL.

#include "system/FreshSwitch.h"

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

/// The bindings of `w4` and `p4`, which contend for the QumranAx's last banks.
inline constexpr const char* tapOnTheQumranAx =
    R"({"op":"tapAggBind","intf":"Ethernet33","policy":"w4"})";
inline constexpr const char* pbrOnTheQumranAx =
    R"({"op":"pbrBind","intf":"Ethernet36","policy":"p4"})";

/// The bindings of `s4` and `a3`.
inline constexpr const char* qumranAxFillerBindings[] = {
    R"({"op":"qosBind","intf":"Ethernet33","policy":"s4"})",
    R"({"op":"bind","intf":"Port-Channel1","type":"ipv4","dir":"in","acl":"a3"})",
};

/// A frame from `source` to probe the ports with.
inline Json frameFrom(const char* source) {
  return {{"srcMac", source}, {"dstMac", "02:00:00:00:01:00"}, {"etherType", 0x88b5}};
}

/// An IP packet to `destination`, of IPv6 where that has a colon.
inline Json packetTo(const char* destination) {
  return {{"src", std::string(destination).find(':') == std::string::npos ? "192.0.2.9"
                                                                          : "2001:db8:ffff::1"},
          {"dst", destination}};
}

/// What the tap class of the three families numbered `n` (1 to 9) steers in by `way`, as the tap
/// classes of these tests match: a frame from 02:00:00:06:00:0n, and packets to 10.6.n.1 and
/// 2001:db8:6:n::1.
inline std::vector<Probe> tapClassProbes(const Probe& way, unsigned n) {
  const std::string digit = std::to_string(n);
  const auto with = [&](Json packet) {
    Probe probe = way;
    probe.packet = std::move(packet);
    return probe;
  };
  return {with(frameFrom(("02:00:00:06:00:0" + digit).c_str())),
          with(packetTo(("10.6." + digit + ".1").c_str())),
          with(packetTo(("2001:db8:6:" + digit + "::1").c_str()))};
}

/// What `w4` steers on Ethernet33, in each of its families, and what `p4` routes on Ethernet36.
inline std::vector<Probe> twoEngineProbes() {
  std::vector<Probe> probes = tapClassProbes({.in = "Ethernet33"}, 4);
  probes.push_back({.in = "Ethernet36", .packet = packetTo("10.7.4.1")});
  probes.push_back({.in = "Ethernet36", .packet = packetTo("2001:db8:7:4::1")});
  return probes;
}

/// The same, and what `s4` marks on Ethernet33 and `a3` filters on the QumranAx's member of
/// Port-Channel1.
inline std::vector<Probe> fullQumranAxProbes() {
  std::vector<Probe> probes = twoEngineProbes();
  probes.push_back({.in = "Ethernet33", .packet = packetTo("10.8.4.1")});
  probes.push_back({.in = "Ethernet33", .packet = packetTo("2001:db8:8:4::1")});
  probes.push_back({.in = "Ethernet35", .packet = packetTo("10.1.3.1")});
  return probes;
}
