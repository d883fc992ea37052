#pragma once

#include "mox/Enum.h"

namespace Hardware::Vorn::AradAcl {

/// The place of each system ACE in the ingress system bank. Of two that match, the lower wins.
/// The VXLAN entries are places in the bank that is granted for tunnel termination.
MOX_ENUM(SystemAceEntryNo, U32,
         // IPv4, and frames without an IP header.
         blockIntfAceNo = 0, blockVlanUcAceNo = 1, blockVlanMcAceNo = 2, igmpCaptureAceNo = 3,
         pimMcastCaptureAndSnoopAceNo = 4, ospfCaptureAceNo = 5, ospfUcastCaptureAceNo = 6,
         ptpAceNo = 7, llMcastCaptureAceNo = 8, bgpCoPPDestPortAceNo = 9, bgpCoPPSrcPortAceNo = 10,
         mlagCoPPDestPortAceNo = 11, mlagCoPPSrcPortAceNo = 12, mlagL2CoPPDestPortAceNo = 13,
         mlagL2CoPPSrcPortAceNo = 14, bfdCoPPDestPortAceNo = 15, microBfdCoPPDestPortAceNo = 16,
         microBfdCoPPLocalAddrAceNo = 17, nyqControllerCoppAceNo = 18, nyqClientCoppAceNo = 19,
         nyqControllerHeartbeatCoppAceNo = 20, nyqClientHeartbeatCoppAceNo = 21,
         nyqControllerAckCoppAceNo = 22, nyqClientAckCoppAceNo = 23, ipGreIsisCaptureAceNo = 24,
         ipv4ReceiveFecAceNo = 25, mcastTtl1AceNo = 26, ttl1AceNo = 27,
         mcastIpOptionsBypassAceNo = 28, mcastIpOptionsAceNo = 29, ucastIpOptionsAceNo = 30,
         isisL1L2AceNo = 31, isisP2pAceNo = 32, ieeMacAceNo = 33, generalL2TrapAceNo = 34,
         routerMacAceNo = 35, ptpSnoopAceNo = 36, broadcastTrafficAceNo = 37,
         unknownMulticastTrafficAceNo = 38, vxlanUnknownDaAceNo = 39,
         egIpv4InfoSetActionStartAceNo = 40, egIpv4InfoSetActionEndAceNo = 90,
         // IPv6.
         blockIntfIp6AceNo = 91, blockVlanUc6AceNo = 92, blockVlanMc6AceNo = 93,
         ospf3McastCaptureAceNo = 94, ospf3UcastCaptureAceNo = 95, ospf3AhMcastCaptureAceNo = 96,
         ospf3AhUcastCaptureAceNo = 97, ospf3EspMcastCaptureAceNo = 98,
         ospf3EspUcastCaptureAceNo = 99, ip6McastCaptureAceNo = 100, bgp6CoPPDestPortAceNo = 101,
         bgp6CoPPSrcPortAceNo = 102, bfdCoPPIp6DestPortAceNo = 103,
         microBfdCoPPIp6DestPortAceNo = 104, microBfdCoPPIp6BridgedAceNo = 105,
         ipv6ReceiveFecAceNo = 106, ipv6Ttl1AceNo = 107, ipv6RouterMacAceNo = 108,
         ipv6GeneralTrapAceNo = 109, ecnIp6Tos01AceNo = 110, ecnIp6Tos10AceNo = 111,
         ecnIp6Tos11AceNo = 112,
         // MPLS.
         mplsTtl01AceNo = 113, mplsIngressPopIpv4AceNo = 114, mplsIngressPopIpv6AceNo = 115,
         mplsIngressPopMplsAceNo = 116, mplsMissAceNo = 117, mplsForwardCodeOverwriteAceNo = 118,
         // VXLAN.
         vxlanVniLookupMissAceNoBase = 119, vxlanPerVsiLearnDisableAceNoBase = 120,
         vxlanVtepLookupMissAceNoBase = 122, vxlanVtepLookupHitAceNoBase = 124,
         vxlanLastAceNo = 125,
         // MPLS on the FAPs that aggregate taps.
         tapAggMplsPopIp4AceNo = 126, tapAggMplsPopIp6AceNo = 127);

/// The places of the system ACEs in the egress system bank, which they share with the port filters.
MOX_ENUM(EgressSystemAceEntryNo, U32, blockIntf = 78, erspanDrop = 79, erspanTcOverride = 80,
         mcastTtl1 = 83, blockRoutedFirst = 84, blockRoutedLast = 87);

}  // namespace Hardware::Vorn::AradAcl
