#pragma once

#include "mox/Enum.h"

namespace Qos {

/// The kinds of control-plane traffic that a class can match without an ACL.
MOX_ENUM(ClassMapMatchBuiltIn, U32, any = 0, mlagControl = 1, layer2Control = 2, lldp = 4, lacp = 5,
         stp = 8, vxlanEncapsulation = 9, vxlanVtepLearn = 10, ptp = 11, selfIp = 12,
         arpNeeded = 15, ipmcMiss = 17, l3LpmOverflow = 18, ipOptions = 19, bfd = 20, bgp = 22,
         ttlException = 23, isis = 25, ospf = 26, pim = 28, linkLocalMulticast = 30,
         mplsLabelMiss = 31, igmp = 34, arp = 35, mvrp = 37, ipBroadcast = 39, layer2Broadcast = 40,
         selfIcmp = 41);

}  // namespace Qos
