#pragma once

// What a lookup is given: a packet's headers, and what the rest of the switch knows about it.

#include <map>
#include <optional>
#include <vector>

#include "net/Addresses.h"
#include "sim/Names.h"
#include "vorn/Status.h"
#include "vorn/Udf.h"

namespace Sim {

namespace EtherType {
inline constexpr U16 ipv4 = 0x0800, arp = 0x0806, ipv6 = 0x86DD, mpls = 0x8847, cfm = 0x8902;
}

namespace IpProtocol {
inline constexpr U8 icmp = 1, igmp = 2, tcp = 6, udp = 17, gre = 47, icmp6 = 58;
}

namespace TcpFlag {
inline constexpr U8 fin = 0x01, syn = 0x02, rst = 0x04, psh = 0x08, ack = 0x10, urg = 0x20;
}

/// An IPv4 or IPv6 header, by the family of its addresses, and the layer-4 header behind it.
struct IpHeader {
  Wevin::IpGenAddr src;
  Wevin::IpGenAddr dst;
  U8 protocol = 0;
  /// DSCP and ECN.
  U8 tos = 0;
  U8 ttl = 64;
  U16 length = 64;
  /// A fragment other than the first, which has no layer-4 header.
  bool fragment = false;
  bool options = false;
  U16 srcPort = 0;
  U16 dstPort = 0;
  U8 tcpFlags = 0;
  U8 icmpType = 0;
  U8 icmpCode = 0;

  bool isIpv6() const { return dst.af() == Wevin::AddressFamily::ipv6; }
  bool isTcp() const { return !fragment && protocol == IpProtocol::tcp; }
  bool isUdp() const { return !fragment && protocol == IpProtocol::udp; }
  bool isIcmp() const {
    return !fragment && protocol == (isIpv6() ? IpProtocol::icmp6 : IpProtocol::icmp);
  }
  bool hasPorts() const { return isTcp() || isUdp(); }
};

struct MplsHeader {
  U32 label = 0;
  U8 ttl = 64;
};

MOX_ENUM(Tunnel, U8, none, vxlan, mplsOverGre);

struct Packet {
  Wevin::EthAddr srcMac;
  Wevin::EthAddr dstMac;
  /// The inner tag; 0 without one.
  U16 innerVlan = 0;
  /// Of a frame that has neither of the next two headers.
  U16 etherType = 0;
  std::optional<MplsHeader> mpls;
  /// Lies under the label when there is one.
  std::optional<IpHeader> ip;
  /// The tunnel that `ip` carries, and the packet inside it.
  Tunnel tunnel = Tunnel::none;
  std::optional<IpHeader> inner;
  /// Of a frame in a VXLAN tunnel that has no `inner`.
  U16 innerEtherType = 0;
  /// The bytes behind the layer-4 header, or behind the last header if there is none.
  std::vector<U8> payload;

  // A labelled packet is neither.
  bool isIpv4() const { return !mpls && ip && !ip->isIpv6(); }
  bool isIpv6() const { return !mpls && ip && ip->isIpv6(); }
  U16 wireEtherType() const;

  /// The untagged frame from the start of a header on, without checksums. A frame without an IP
  /// header has nothing behind it.
  std::vector<U8> bytesFrom(AradTcam::PmfHeader header) const;
};

/// How the packet is forwarded, in the chip's codes.
MOX_ENUM(FwdType, U8, bridged = 0, ipv4Unicast = 1, ipv4Multicast = 2, ipv6Unicast = 3,
         ipv6Multicast = 4, mpls = 5);

/// The way of a packet through the switch. The lookup does no forwarding: it is told.
struct Context {
  /// The ingress lookup is made on the FAP of `in` and the egress lookup on that of `out`. Either
  /// is left out when its port is.
  Vorn::PortMap in;
  Vorn::PortMap out;
  /// The interface that policies are bound to: the port, its port-channel, a sub-interface or SVI.
  Wevin::IntfId inIntf;
  /// On a routed port or sub-interface these are the internal VLANs.
  U16 inVlan = 0;
  U16 outVlan = 0;
  FwdType fwdType = FwdType::bridged;
  /// The encoded destination.
  U32 destination = 0;
  /// Values that other stages of the chip produce. They hold over whatever the lookup would derive.
  std::map<TcamQualifier, U64> given;

  bool routed() const { return fwdType != FwdType::bridged; }
};

}  // namespace Sim
