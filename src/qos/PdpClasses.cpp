/*
 * Writes down, as plain data, which packets each built-in class matches and in which TCAM database
 * each of its rules lies. The helpers turn addresses with a prefix length into pairs of value and
 * mask, and the destination constants say where forwarding must have sent a packet, by a FEC
 * function, a multicast group or an encoded value. `all` puts these together into the table of
 * classes. Nothing is programmed or remembered here: FEC indexes and groups stay unresolved until
 * the rules are made for a FAP.
 */
#include "qos/PdpClasses.h"

#include "chip/cmdring/CommonUtils.h"

namespace Hardware::Vorn::AradAcl::PdpClasses {
namespace {

using AradTcam::dbPdpIp, AradTcam::dbPdpIp6, AradTcam::dbPdpMpls, AradTcam::dbPdpNonIp,
    AradTcam::dbPdpTunnel;
using AradTcam::FwdHdrOffsetIndex;
using BuiltIn = Qos::ClassMapMatchBuiltIn;
using enum PdpRuleIdentifier;

// IP protocol numbers, compared with `Ip::proto`. ICMP needs one for each family, while OSPF has
// 89 in both. The AH and ESP rules of the ospf class match on the protocol alone, whatever the
// packet carries inside.
constexpr U8 icmp = 1, igmp = 2, tcp = 6, udp = 17, esp = 50, ah = 51, icmpv6 = 58, ospf = 89;
/// The parser's code for IS-IS in GRE.
constexpr U8 parsedIsis = 1;

// Either end may have opened the session, so the bgp class has one rule for the source port and
// one for the destination port in each family.
constexpr Masked<U16> bgpPort{179, 0xFFFF};
// The mlagControl rules name no protocol, so this port matches in TCP and UDP alike; they ask for
// a TTL of 255 as well.
constexpr Masked<U16> mlagPort{4432, 0xFFFF};
/// Control and echo.
constexpr Masked<U16> bfdPorts{3784, 0xFFFE};
// Matched with a TTL of 255, the highest there is: a packet that a router has forwarded arrives
// with less and does not match.
constexpr Masked<U16> microBfdPort{6784, 0xFFFF};

constexpr Masked<U32> ipv4(U32 a, U32 b, U32 c, U32 d, U32 length = 32) {
  return {a << 24 | b << 16 | c << 8 | d, ~U32{0} << (32 - length)};
}
// The mask is 0xF0000000, so first octets from 224 to 239 match.
constexpr Masked<U32> ipv4Multicast = ipv4(224, 0, 0, 0, 4);

constexpr Masked<U64> mac(U64 address, U32 length = 48) {
  return {address, ~U64{0} << (48 - length)};
}

// Holds the function, not an index, because the index comes from the common data that is passed in
// when the destination is resolved. The mask stays at its default, so the whole destination is
// compared.
constexpr Destination receive{.fec = receiveFecIndexForFap};
// A rule has room for one destination only, so mlagControl and selfIcmp repeat their rules, once
// with `receive` and once with this.
constexpr Destination receiveL2{.fec = receiveL2FecIndexForFap};
// Used by l3LpmOverflow, which thus matches what forwarding sends to the default FEC, whatever the
// address.
constexpr Destination defaultRoute{.fec = defaultFecIndexForFap};
// One function serves both families; the database of the rule tells them apart.
constexpr Destination ipBroadcast{.fec = ipBcastFecIndexForFap};
// These three are blocks of 4096, one for each VLAN.
constexpr Destination l3Flood{.fec = l3BcastFecIndexForFap, .mask = 0x7F000};
// 8192 is 0x2000, with its low 12 bits clear. The mask ignores those bits, so one rule covers the
// groups 8192 to 12287.
constexpr Destination l2Flood{.group = 8192, .mask = 0xFFFFF000};
// Covers the groups 16384 to 20479 in the same way, clear of the block of `l2Flood`.
constexpr Destination ipmcFlood{.group = 16384, .mask = 0xFFFFF000};
// Given in encoded form, so there is neither a function nor a group to resolve. The ipmcMiss class
// pairs it with the IPv4 multicast forwarding type.
constexpr Destination nowhere{.encoded = 0x7FFFF};

}  // namespace

std::vector<Class> all() {
  // clang-format off
  return {
    {BuiltIn::selfIp, {
      {dbPdpIp, "ip", Ip{.to = receive},
       "PdpDatabase creating selfIp rule for dbPdpIp with Fec Index "},
      {dbPdpIp6, "ip6", Ip{.to = receive},
       "PdpDatabase creating selfIp rule for dbPdpIp6 with Fec Index "}}},

    {BuiltIn::stp, {
      {dbPdpNonIp, "stp", Mac{.dst = mac(0x0180'C200'0000)},
       "PdpDatabase creating STP rule for dbPdpNonIp "},
      {dbPdpNonIp, "pvst", Mac{.dst = mac(0x0100'0CCC'CCCD)}}}},

    {BuiltIn::layer2Control, {
      {dbPdpNonIp, "l2Control", Mac{.to = receiveL2},
       "PdpDatabase creating l2 self rule for dbPdpNonIp with Fec Index "},
      {dbPdpNonIp, "l2Control-IeeeMac", Mac{.dst = mac(0x0180'C200'0000, 44)},
       "Creating l2Control rule for IeeeMacs for dbPdpNonIp"},
      {dbPdpIp, "ip", Ip{.to = receiveL2},
       "PdpDatabase creating l2 self rule for dbPdpIp with Fec Index "},
      {dbPdpIp6, "ip6", Ip{.to = receiveL2},
       "PdpDatabase creating l2 self rule for dbPdpIp6 with Fec Index "},
      {dbPdpTunnel, "vxlan-known-arp-redirect",
       Tunnel{.identifier = vxlanRoutingKnownArpRedirect, .vtepFound = 0,
              .vtepInvalidOnArpIsL3 = true, .innerEtherType = parsedEtherTypeArp},
       "PdpDatabase creating known ARP redirect rule in dbPdpTunnel"},
      {dbPdpTunnel, "vxlan-unknown-arp-redirect",
       Tunnel{.identifier = vxlanRoutingUnknownArpRedirect, .vtepFound = 1,
              .innerEtherType = parsedEtherTypeArp},
       "PdpDatabase creating unknown ARP redirect rule in dbPdpTunnel"}}},

    {BuiltIn::ttlException, {
      {dbPdpMpls, "mpls-ttl", Mpls{.ttl = {0, 0xFE}},
       "PdpDatabase creating TTL exception rule in dbPdpMpls"},
      {dbPdpIp, "ip", Ip{.ttl = 1, .fwdType = fwdTypeIpv4Unicast},
       "PdpDatabase creating TTL exception rule in dbPdpIp"},
      {dbPdpIp, "ip", Ip{.ttl = 1, .ipv4Dst = ipv4Multicast, .fwdType = fwdTypeIpv4Multicast},
       "PdpDatabase creating MC TTL exception rule in dbPdpIp"},
      {dbPdpIp6, "ip6", Ip{.ttl = 1, .fwdType = fwdTypeIpv6Unicast},
       "PdpDatabase creating TTL exception rule in dbPdpIp6"},
      {dbPdpTunnel, "vxlan-ttl0",
       Tunnel{.identifier = vxlanRoutingInnerIpTtl0, .vniFound = 1,
              .innerEtherType = parsedEtherTypeIpv4, .innerTtl = 0,
              .fwdHeader = FwdHdrOffsetIndex::header4},
       "PdpDatabase creating TTL exception rule in dbPdpTunnel"}}},

    {BuiltIn::bgp, {
      {dbPdpIp, "bgpsrc", Ip{.proto = tcp, .srcPort = bgpPort, .to = receive}},
      {dbPdpIp, "bgpdst", Ip{.proto = tcp, .dstPort = bgpPort, .to = receive}},
      {dbPdpIp6, "bgpsrc", Ip{.proto = tcp, .srcPort = bgpPort, .to = receive}},
      {dbPdpIp6, "bgpdst", Ip{.proto = tcp, .dstPort = bgpPort, .to = receive}}}},

    {BuiltIn::mlagControl, {
      {dbPdpIp, "mlag-control-dst", Ip{.ttl = 255, .dstPort = mlagPort, .to = receive}},
      {dbPdpIp, "mlag-control-dst", Ip{.ttl = 255, .dstPort = mlagPort, .to = receiveL2}},
      {dbPdpIp, "mlag-control-src", Ip{.ttl = 255, .srcPort = mlagPort, .to = receive}},
      {dbPdpIp, "mlag-control-src", Ip{.ttl = 255, .srcPort = mlagPort, .to = receiveL2}}}},

    {BuiltIn::lldp, {
      {dbPdpNonIp, "lldp", Mac{.dst = mac(0x0180'C200'000E)}}}},

    {BuiltIn::ipOptions, {
      {dbPdpIp, "ip",
       Ip{.ipv4Dst = ipv4Multicast, .options = true, .fwdType = fwdTypeIpv4Multicast},
       "PdpDatabase creating MC IP Options rule for dbPdpIp "},
      {dbPdpIp, "ip", Ip{.options = true, .fwdType = fwdTypeIpv4Unicast},
       "PdpDatabase creating UC IP Options rule for dbPdpIp "},
      {dbPdpTunnel, "vxlan-ip-options",
       Tunnel{.identifier = vxlanRoutingInnerIpOptions, .vniFound = 1,
              .innerEtherType = parsedEtherTypeIpv4, .innerOptions = 1,
              .fwdHeader = FwdHdrOffsetIndex::header4},
       "PdpDatabase creating ip-options exception rule in dbPdpTunnel"}}},

    {BuiltIn::vxlanVtepLearn, {
      {dbPdpTunnel, "vxlan-vtep-learn-0",
       Tunnel{.identifier = vxlanRemoteVtepLearn, .vtepFound = 0, .vniFound = 1,
              .fwdHeader = FwdHdrOffsetIndex::header3, .header3OffsetBits = 0x20},
       "PdpDatabase creating VxlanVtepLearnRule rule in dbPdpTunnel"},
      {dbPdpTunnel, "vxlan-vtep-learn-1",
       Tunnel{.identifier = vxlanRemoteVtepLearn, .vtepFound = 0, .vniFound = 1,
              .fwdHeader = FwdHdrOffsetIndex::header3, .header3OffsetBits = 0x40}}}},

    {BuiltIn::vxlanEncapsulation, {
      {dbPdpNonIp, "vxlan-pembMac", FromVirtualRouter{}}}},

    {BuiltIn::ospf, {
      {dbPdpIp, "ospf", Ip{.proto = ospf}, "PdpDatabase creating OSPF rule for dbPdpIp "},
      {dbPdpIp6, "ospfv6", Ip{.proto = ospf}, "PdpDatabase creating OSPF rule for dbPdpIp6 "},
      {dbPdpIp6, "ospfv6-ah", Ip{.proto = ah}},
      {dbPdpIp6, "ospfv6-esp", Ip{.proto = esp}}}},

    {BuiltIn::isis, {
      {dbPdpIp, "isis", Ip{.parsedNextProtocol = parsedIsis},
       "PdpDatabase creating IP GRE ISIS rule for dbPdpIp "},
      {dbPdpNonIp, "isis-l1-l2", Mac{.dst = mac(0x0180'C200'0014, 47)},
       "PdpDatabase creating ISIS rule for dbPdpNonIp "},
      {dbPdpNonIp, "isis-p2p", Mac{.dst = mac(0x0900'2B00'0005)}}}},

    {BuiltIn::pim, {
      {dbPdpIp, "pim", Ip{.ipv4Dst = ipv4(224, 0, 0, 13)},
       "PdpDatabase creating PIM rule for dbPdpIp "}}},

    {BuiltIn::linkLocalMulticast, {
      {dbPdpIp, "llmc", Ip{.ipv4Dst = ipv4(224, 0, 0, 0, 24)},
       "PdpDatabase creating Link Local Multicast rule for dbPdpIp "},
      {dbPdpIp6, "llmcv6", Ip{.ipv6McastPrefix = 0xFF02},
       "PdpDatabase creating Link local multicast rule for dbPdpIp6 "}}},

    {BuiltIn::igmp, {
      {dbPdpIp, "igmp", Ip{.proto = igmp}, "PdpDatabase creating IGMP rule for dbPdpIp "}}},

    {BuiltIn::mplsLabelMiss, {
      {dbPdpMpls, "mpls-label-miss", Mpls{.labelFound = 0}}}},

    {BuiltIn::arpNeeded, {
      {dbPdpIp, "arp", Ip{.to = l3Flood}, "PdpDatabase creating Arp needed rule for dbPdpIp"},
      {dbPdpIp6, "arp", Ip{.to = l3Flood}, "PdpDatabase creating Arp needed rule for dbPdpIp6"}}},

    {BuiltIn::bfd, {
      {dbPdpIp, "bfd", Ip{.proto = udp, .ttl = 255, .dstPort = bfdPorts}},
      {dbPdpIp, "microBfd", Ip{.proto = udp, .ttl = 255, .dstPort = microBfdPort}},
      {dbPdpIp6, "bfd", Ip{.proto = udp, .ttl = 255, .dstPort = bfdPorts}},
      {dbPdpIp6, "microBfd", Ip{.proto = udp, .ttl = 255, .dstPort = microBfdPort}},
      {dbPdpNonIp, "microBfd", Mac{.dst = mac(0x0100'5E90'0001)}}}},

    {BuiltIn::lacp, {
      {dbPdpNonIp, "lacp", Mac{.dst = mac(0x0180'C200'0002)},
       "PdpDatabase creating LACP rule for dbPdpNonIp "},
      {dbPdpNonIp, "dot1x", Mac{.dst = mac(0x0180'C200'0003)},
       "PdpDatabase creating Dot1x rule for dbPdpNonIp "}}},

    {BuiltIn::mvrp, {
      {dbPdpNonIp, "mvrp", Mac{.dst = mac(0x0180'C200'0021)}}}},

    {BuiltIn::l3LpmOverflow, {
      {dbPdpIp, "lpm overflow", Ip{.to = defaultRoute},
       "PdpDatabase creating LpmOverflow rule for dbPdpIp.Fec Index "},
      {dbPdpIp6, "lpm overflow", Ip{.to = defaultRoute},
       "PdpDatabase creating lpm overflow rule for dbPdpIp6. Fec Index "}}},

    {BuiltIn::ipBroadcast, {
      {dbPdpIp, "ip-bcast", Ip{.to = ipBroadcast},
       "PdpDatabase creating ip broadcast rule for dbPdpIp. Fec Index "},
      {dbPdpIp6, "ip6-bcast", Ip{.to = ipBroadcast},
       "PdpDatabase creating ip bcast rule for dbPdpIp6.Fec Index "}}},

    {BuiltIn::layer2Broadcast, {
      {dbPdpIp, "layer2-bcast", Ip{.to = l2Flood},
       "PdpDatabase creating broadcast rule for dbPdpIp"},
      {dbPdpNonIp, "layer2-bcast", Mac{.to = l2Flood},
       "PdpDatabase creating broadcast rule for dbPdpNonIp"},
      {dbPdpIp6, "layer2-bcast", Ip{.to = l2Flood}}}},

    {BuiltIn::ipmcMiss, {
      {dbPdpIp, "ipmc-miss", Ip{.fwdType = fwdTypeIpv4Multicast, .to = nowhere},
       "PdpDatabase creating multicast miss rule for dbPdpIp"},
      {dbPdpIp, "ipmc", Ip{.fwdType = fwdTypeIpv4Multicast, .to = ipmcFlood},
       "PdpDatabase creating multicast rule for dbPdpIp"}}},

    {BuiltIn::arp, {
      {dbPdpNonIp, "arp", Mac{.parsedEtherType = parsedEtherTypeArp}}}},

    {BuiltIn::selfIcmp, {
      {dbPdpIp, "icmpRouted", Ip{.proto = icmp, .to = receive}},
      {dbPdpIp, "icmp", Ip{.proto = icmp, .to = receiveL2}},
      {dbPdpIp6, "ipv6IcmpRouted", Ip{.proto = icmpv6, .to = receive}},
      {dbPdpIp6, "ipv6Icmp", Ip{.proto = icmpv6, .to = receiveL2}}}},

    {BuiltIn::ptp, {
      {dbPdpIp, "ptp-1", Ip{.proto = udp, .ipv4Dst = ipv4(224, 0, 1, 129)}},
      {dbPdpIp, "ptp-2", Ip{.proto = udp, .ipv4Dst = ipv4(224, 0, 0, 107)}},
      {dbPdpNonIp, "ptp-nonIp", Mac{.etherType = 0x88F7}}}},

    {BuiltIn::any, {
      {dbPdpIp, "ip", Ip{}},
      {dbPdpIp6, "ipv6", Ip{}},
      {dbPdpNonIp, "default", Mac{}},
      {dbPdpMpls, "default", Mpls{}},
      {dbPdpTunnel, "default", Tunnel{}}}},
  };
  // clang-format on
}

}  // namespace Hardware::Vorn::AradAcl::PdpClasses
