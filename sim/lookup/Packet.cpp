/*
 * Builds the bytes of a packet as they would stand on the wire, from a chosen header on.
 * Packet::bytesFrom compares header kinds by their order, and the helpers append to one vector, so
 * the order of the calls is the order of the bytes. Fields that the packet does not model are
 * written as 0.
 */
#include "sim/lookup/Packet.h"

namespace Sim {
namespace {

using Bytes = std::vector<U8>;

struct WireField {
  U32 bytes;
  U64 value;
};

// Writes the low bytes of each value, most significant first: {2, 0x0800} gives 08 00. Higher bits
// are dropped.
void append(Bytes& out, std::initializer_list<WireField> fields) {
  for (const auto& [bytes, value] : fields) {
    for (U32 i = bytes; i-- > 0;) out.push_back(static_cast<U8>(value >> 8 * i));
  }
}

void appendIpv4(Bytes& out, const IpHeader& ip) {
  constexpr U32 routerAlertOption = 0x94040000;
  append(out, {{1, ip.options ? 0x46u : 0x45u}, {1, ip.tos}, {2, ip.length}});
  // A fragment gets offset 1, which stands for 8 bytes, so it reads as one that is not the first.
  append(out, {{2, 0}, {2, ip.fragment}, {1, ip.ttl}, {1, ip.protocol}, {2, 0}});
  append(out, {{4, ip.src.v4Addr().value()}, {4, ip.dst.v4Addr().value()}});
  if (ip.options) append(out, {{4, routerAlertOption}});
}

void appendIpv6(Bytes& out, const IpHeader& ip) {
  append(out, {{4, 6u << 28 | ip.tos << 20}, {2, ip.length}, {1, ip.protocol}, {1, ip.ttl}});
  for (const auto* address : {&ip.src.v6Addr(), &ip.dst.v6Addr()}) {
    out.insert(out.end(), address->bytes.begin(), address->bytes.end());
  }
}

void appendLayer4(Bytes& out, const IpHeader& ip, size_t payloadBytes) {
  constexpr U32 udpHeaderBytes = 8;
  constexpr U32 tcpDataOffset = 0x50;
  if (ip.hasPorts()) append(out, {{2, ip.srcPort}, {2, ip.dstPort}});
  if (ip.isUdp()) append(out, {{2, udpHeaderBytes + payloadBytes}, {2, 0}});
  // With the ports these make the 20 bytes of a header without options, and 0x50 gives that length
  // as five words.
  if (ip.isTcp()) append(out, {{8, 0}, {1, tcpDataOffset}, {1, ip.tcpFlags}, {6, 0}});
  if (ip.isIcmp()) append(out, {{1, ip.icmpType}, {1, ip.icmpCode}, {2, 0}});
}

}  // namespace

U16 Packet::wireEtherType() const {
  if (mpls) return EtherType::mpls;
  if (ip) return ip->isIpv6() ? EtherType::ipv6 : EtherType::ipv4;
  return etherType;
}

Bytes Packet::bytesFrom(AradTcam::PmfHeader header) const {
  using enum AradTcam::PmfHeader;
  constexpr U32 bottomOfStack = 0x100;
  if (header == l4Header && !ip) return {};

  Bytes out;
  if (header <= l2Header) {
    append(out, {{6, dstMac.value()}, {6, srcMac.value()}, {2, wireEtherType()}});
  }
  if (header <= l3Header) {
    // Label 100 with TTL 64 becomes 0x00064140.
    if (mpls) append(out, {{4, mpls->label << 12 | bottomOfStack | mpls->ttl}});
    if (ip) (ip->isIpv6() ? appendIpv6 : appendIpv4)(out, *ip);
  }
  if (ip) appendLayer4(out, *ip, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace Sim
