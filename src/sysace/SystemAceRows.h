#pragma once

// The words in which the programmers of `AradSystemAceSm` write their rows.

#include "sysace/AradSystemAceSm.h"

namespace Hardware::Vorn::AradAcl {

/// The action of a system ACE; a code or policer of 0 stands for none. A snoop needs a policer, and
/// a policer excludes the VSI override.
Mox::Ptr<TcamHwAction> makeAction(AradTcam::Database db, U32 snoop, U32 trap,
                                  bool vsiOverrideWithFapPortId, U8 policerIdentifier);

namespace SystemAceRows {

using enum AradTcam::Database;
using enum SystemAceEntryNo;
using Q = AradTcam::TcamQualifier;
using A = AradTcam::TcamAction;

/// The codes under which a packet goes to the CPU.
namespace Trap {
inline constexpr U8 none = 0, igmp = 20, firstGenerationPim = 22, ipOptions = 109, ipv4Ttl1 = 110,
                    ipv6HopLimit1 = 116, tapAggMplsPopIpv4 = 222, tapAggMplsPopIpv6 = 223,
                    vxlanArp = 209, routerMac = 224, mplsTtl = 225, mplsPopIpv4 = 227,
                    mplsPopIpv6 = 228, mplsPopMpls = 229, controllerHeartbeat = 230,
                    controller = 231, bfd = 235, igpUnicast = 236, mlag = 237, bgp = 238,
                    mplsOverGre = 242, multicastCapture = 253, receiveFec = 255;
}

/// The codes under which a copy does.
namespace Snoop {
inline constexpr U8 none = 0, ospf = 31, remoteVtepLearn = 245, multicastException = 246,
                    linkLocal = 253, pim = 254;
}

namespace Policer {
inline constexpr U8 none = 0, remoteVtepLearn = 1, unknownUnicast = 2, unknownMulticast = 3,
                    broadcast = 4, linkLocal = 5, pim = 6, multicastException = 9, igp = 10,
                    ptp = 11;
}

namespace Protocol {
inline constexpr U8 igmp = 2, tcp = 6, udp = 17, esp = 50, ah = 51, ospf = 89;
}

// The parser's code of IPv4, and the chip's forwarding codes.
inline constexpr KeyMatch ipv4{Q::parsedEtherType, 13};
inline constexpr KeyMatch bridged{Q::fwdType, 0};
inline constexpr KeyMatch routedIpv4Unicast{Q::fwdType, 1};
inline constexpr KeyMatch routedIpv4Multicast{Q::fwdType, 2};
inline constexpr KeyMatch routedIpv6Unicast{Q::fwdType, 3};
inline constexpr KeyMatch routedIpv6Multicast{Q::fwdType, 4};

constexpr KeyMatch protocol(U8 number) { return {Q::ipv4Protocol, number}; }
constexpr KeyMatch nextHeader(U8 number) { return {Q::ipv6NextHeader, number}; }
constexpr KeyMatch ttl(U8 value) { return {Q::ipv4Ttl, value}; }
constexpr KeyMatch hopLimit(U8 value) { return {Q::ipv6HopLimit, value}; }

// The two IP databases have the same action layout, so these actions serve both.

/// Traps the packet, with its in port in the place of its VSI. Without a code the packet keeps the
/// trap that an earlier stage gave it.
inline Mox::Ptr<TcamHwAction> punt(U8 trap) {
  return makeAction(dbIpSystem, Snoop::none, trap, true, Policer::none);
}

/// Sends a policed copy to the CPU.
inline Mox::Ptr<TcamHwAction> capture(U8 snoop, U8 trap, U8 policer) {
  return makeAction(dbIpSystem, snoop, trap, false, policer);
}

inline Mox::Ptr<TcamHwAction> police(U8 policer) {
  return capture(Snoop::none, Trap::none, policer);
}

}  // namespace SystemAceRows
}  // namespace Hardware::Vorn::AradAcl
