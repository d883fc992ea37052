// The qualifiers that any database may take from a packet. A field that the packet lacks is 0.

#include "sim/lookup/Pipeline.h"

namespace Sim {
namespace {

using Q = TcamQualifier;
using OptionalIp = std::optional<IpHeader>;

// Serves the low and the high qualifier alike: both get all 48 bits, and the layout picks its
// part.
U64 srcMac(const Frame& frame) { return frame.packet.srcMac.value(); }
U64 dstMac(const Frame& frame) { return frame.packet.dstMac.value(); }

// Each instantiation is a plain function that fits Pipeline::Source, and the second argument
// switches from the outer header to the inner one. The address family is not checked, so ipv4Tos
// and ipv6TrafficClass read the same value for any packet with an IP header, even one under a
// label.
template <auto member, OptionalIp Packet::*header = &Packet::ip>
U64 ipField(const Frame& frame) {
  const OptionalIp& ip = frame.packet.*header;
  return ip ? (*ip).*member : 0;
}

// Unlike ipField this checks the family first, so an IPv6 header gives 0 and v4Addr() is called
// only on a header whose destination is not IPv6.
template <Wevin::IpGenAddr IpHeader::*address, OptionalIp Packet::*header = &Packet::ip>
U64 ipv4Address(const Frame& frame) {
  const OptionalIp& ip = frame.packet.*header;
  return ip && !ip->isIpv6() ? ((*ip).*address).v4Addr().value() : 0;
}

/// Word 0 is the least significant.
template <Wevin::IpGenAddr IpHeader::*address, int word, OptionalIp Packet::*header = &Packet::ip>
U64 ipv6Word(const Frame& frame) {
  const OptionalIp& ip = frame.packet.*header;
  // The address counts its words from the most significant one, hence the reversal: for
  // 2001:db8::1, word 3 is 0x20010db8 and word 0 is 1.
  return ip && ip->isIpv6() ? ((*ip).*address).v6Addr().word(3 - word) : 0;
}

U64 l4SrcPort(const Frame& frame) {
  const OptionalIp& ip = frame.packet.ip;
  // ICMP has no ports, so its type and code take the place of the source port: type 8 with code 0
  // reads 0x0800.
  if (ip && ip->isIcmp()) return ip->icmpType << 8 | ip->icmpCode;
  return ip && ip->hasPorts() ? ip->srcPort : 0;
}

// Stays 0 for ICMP, whose type and code are both in l4SrcPort. It also supplies vxlanUdpPort.
U64 l4DstPort(const Frame& frame) {
  const OptionalIp& ip = frame.packet.ip;
  return ip && ip->hasPorts() ? ip->dstPort : 0;
}

U64 tcpFlags(const Frame& frame) {
  const OptionalIp& ip = frame.packet.ip;
  // isTcp() is false for a later fragment, so flags set in such a header are not seen.
  return ip && ip->isTcp() ? ip->tcpFlags : 0;
}

// Pipeline::Source cannot hold a member function, hence this wrapper.
U64 l4RangeBits(const Frame& frame) { return frame.l4RangeBits(); }

/// All that the ingress pipeline tells the egress one about layer 4.
U64 l4Flags(const Frame& frame) {
  constexpr U64 rangeBits = 0x03, fragment = 0x40, established = 0x80;
  // A fragment has no layer-4 header, so its flag stands alone, without range or established bits.
  if (frame.packet.ip && frame.packet.ip->fragment) return fragment;
  // Either flag is enough, while a lone SYN is not. Other protocols have no flags here and so
  // never count as established.
  const bool isEstablished = tcpFlags(frame) & (TcpFlag::ack | TcpFlag::rst);
  // Only the first two range rows fit: a TCP packet with ACK that matches rows 0 and 2 gives 0x01
  // | 0x80 = 0x81.
  return (frame.l4RangeBits() & rangeBits) | (isEstablished ? established : 0);
}

// A value that is not listed gives 0, the same as a missing field, so a key cannot tell the two
// apart. The 16-bit type takes EtherTypes as well as the 8-bit IP protocols.
U64 parserCode(std::initializer_list<std::pair<U16, U8>> codes, U16 value) {
  for (const auto& [known, code] : codes) {
    if (known == value) return code;
  }
  return 0;
}

U64 etherTypeCode(U16 etherType) {
  return parserCode({{EtherType::arp, 10},
                     {EtherType::cfm, 11},
                     {EtherType::ipv4, 13},
                     {EtherType::ipv6, 14},
                     {EtherType::mpls, 15}},
                    etherType);
}

// A labelled packet gives 15 even with an IP header under the label, since the wire EtherType is
// then that of MPLS.
U64 parsedEtherType(const Frame& frame) { return etherTypeCode(frame.packet.wireEtherType()); }

U64 innerEtherType(const Frame& frame) {
  const OptionalIp& inner = frame.packet.inner;
  // Without an inner IP header the stated inner EtherType counts: ARP inside the tunnel gives 10.
  // With one, the family decides and the stated value is ignored.
  if (!inner) return etherTypeCode(frame.packet.innerEtherType);
  return etherTypeCode(inner->isIpv6() ? EtherType::ipv6 : EtherType::ipv4);
}

/// A terminated VXLAN packet is forwarded by its inner Ethernet header or its inner IP header.
U64 forwardingHeader(const Frame& frame) {
  using enum AradTcam::FwdHdrOffsetIndex;
  if (frame.packet.tunnel != Tunnel::vxlan) return 0;
  // A routed packet is forwarded by the inner IP header, which is header 4, and a bridged one by
  // the inner Ethernet header, which is header 3.
  return Mox::number(frame.context.routed() ? header4 : header3);
}

/// A byte for each of the headers 0 to 3, of which only the last is ever matched.
U64 headerOffsets(const Frame& frame) {
  // Outer Ethernet, IPv4 without options, UDP and VXLAN make 50 bytes. Shifted into the byte of
  // header 3 this is 0x32000000.
  constexpr U64 innerEthernetOffset = 14 + 20 + 8 + 8;
  return frame.packet.tunnel == Tunnel::vxlan ? innerEthernetOffset << 24 : 0;
}

// Protocols outside the list, such as IGMP, give 0, as does a packet without an IP header.
U64 parsedNextProtocol(const Frame& frame) {
  return parserCode({{IpProtocol::gre, 1},
                     {IpProtocol::tcp, 8},
                     {IpProtocol::udp, 9},
                     {IpProtocol::icmp, 11},
                     {IpProtocol::icmp6, 12}},
                    ipField<&IpHeader::protocol>(frame));
}

U64 fwdType(const Frame& frame) { return Mox::number(frame.context.fwdType); }

// A qualifier may stand here only once, and in no other feature's list, because Pipeline::add
// asserts that it is new. Lambdas over narrower fields spell out U64, since a lambda converts only
// to a function pointer with the very same return type.
constexpr std::pair<TcamQualifier, Pipeline::Source> packetFields[] = {
    {Q::macSaLow, srcMac},
    {Q::macSaHigh, srcMac},
    {Q::macDaLow, dstMac},
    {Q::macDaHigh, dstMac},
    {Q::etherType, [](const Frame& f) -> U64 { return f.packet.wireEtherType(); }},
    {Q::vlan, [](const Frame& f) -> U64 { return f.context.inVlan; }},
    {Q::innerVlan, [](const Frame& f) -> U64 { return f.packet.innerVlan; }},

    {Q::ipv4Sip, ipv4Address<&IpHeader::src>},
    {Q::ipv4Dip, ipv4Address<&IpHeader::dst>},
    {Q::ipv4Protocol, ipField<&IpHeader::protocol>},
    {Q::ipv4Tos, ipField<&IpHeader::tos>},
    {Q::ipv4Ttl, ipField<&IpHeader::ttl>},
    {Q::ipv4Fragment, ipField<&IpHeader::fragment>},
    {Q::ipv4Options, ipField<&IpHeader::options>},
    {Q::ipv4TcpFlags, tcpFlags},
    {Q::ipLength, ipField<&IpHeader::length>},

    {Q::ipv6Sip0, ipv6Word<&IpHeader::src, 0>},
    {Q::ipv6Sip1, ipv6Word<&IpHeader::src, 1>},
    {Q::ipv6Sip2, ipv6Word<&IpHeader::src, 2>},
    {Q::ipv6Sip3, ipv6Word<&IpHeader::src, 3>},
    {Q::ipv6Dip0, ipv6Word<&IpHeader::dst, 0>},
    {Q::ipv6Dip1, ipv6Word<&IpHeader::dst, 1>},
    {Q::ipv6Dip2, ipv6Word<&IpHeader::dst, 2>},
    {Q::ipv6Dip3, ipv6Word<&IpHeader::dst, 3>},
    {Q::ipv6McastPrefix, [](const Frame& f) { return ipv6Word<&IpHeader::dst, 3>(f) >> 16; }},
    {Q::ipv6NextHeader, ipField<&IpHeader::protocol>},
    {Q::ipv6TrafficClass, ipField<&IpHeader::tos>},
    {Q::ipv6HopLimit, ipField<&IpHeader::ttl>},
    {Q::ipv6TcpFlags, tcpFlags},

    {Q::l4SrcPort, l4SrcPort},
    {Q::l4DstPort, l4DstPort},
    {Q::l4Ops, l4RangeBits},
    {Q::l4OpsSystem, l4RangeBits},
    {Q::ipv6L4Ops, l4RangeBits},
    {Q::l4Flags, l4Flags},

    {Q::mplsTtl, [](const Frame& f) -> U64 { return f.packet.mpls ? f.packet.mpls->ttl : 0; }},
    {Q::innerIpv4Dip, ipv4Address<&IpHeader::dst, &Packet::inner>},
    {Q::innerIpv6Dip0, ipv6Word<&IpHeader::dst, 0, &Packet::inner>},
    {Q::innerIpv6Dip1, ipv6Word<&IpHeader::dst, 1, &Packet::inner>},
    {Q::innerIpv6Dip2, ipv6Word<&IpHeader::dst, 2, &Packet::inner>},
    {Q::innerIpv6Dip3, ipv6Word<&IpHeader::dst, 3, &Packet::inner>},

    {Q::vxlanUdpPort, l4DstPort},
    {Q::vxlanInnerEtherType, innerEtherType},
    {Q::vxlanInnerIpTtl, ipField<&IpHeader::ttl, &Packet::inner>},
    {Q::vxlanInnerIpOptions, ipField<&IpHeader::options, &Packet::inner>},
    {Q::fwdHdrOffsetIndex, forwardingHeader},
    {Q::fwdHdrOffsetValue0Base, headerOffsets},

    {Q::parsedEtherType, parsedEtherType},
    {Q::parsedNextProtocol, parsedNextProtocol},
    {Q::fwdType, fwdType},
    {Q::egressFwdCode, fwdType},
    {Q::destination, [](const Frame& f) -> U64 { return f.context.destination; }},
    {Q::inPort, [](const Frame& f) -> U64 { return f.context.in.fapPortId; }},
    {Q::outPort, [](const Frame& f) -> U64 { return f.context.out.fapPortId; }},
    {Q::vsiProfile, [](const Frame& f) -> U64 { return f.chip.vsiProfile(f.context.inVlan); }},
    {Q::egressPmfData,
     [](const Frame& f) -> U64 { return f.chip.pmfData(f.context.out.fapPortId); }},
};

}  // namespace

// Call this once per pipeline: a second call would add the same qualifiers again and trip the
// assertion.
void addPacketFields(Pipeline& pipeline) {
  for (const auto& [qualifier, source] : packetFields) pipeline.add(qualifier, source);
}

}  // namespace Sim
