#pragma once

// The numbers of the field processor: its databases, key qualifiers, action fields and trap codes.

#include "mox/Enum.h"

namespace Hardware::Vorn::AradTcam {

/// One lookup of the field processor, with its own key and action layout.
MOX_ENUM(Database, U32,  //
         dbNone = 0,
         // Ingress ACLs.
         dbMacPacl = 4, dbIpPacl = 5, dbIp6Pacl = 6, dbIpRacl = 7, dbIp6Racl = 8,
         dbIpSubIntfAcl = 38, dbIp6SubIntfAcl = 39,
         // Egress ACLs. Nothing writes the unshared IPv6 database.
         dbIpEgressAcl = 28, dbIp6EgressAcl = 33, dbIp6EgressSharedAcl = 34,
         // Policy-based routing.
         dbIpPbr = 12, dbIp6Pbr = 13, dbMplsPbr = 25,
         // QoS.
         dbIpQos = 14, dbIp6Qos = 15, dbIp6QosIsem = 16, dbMacQos = 17,
         // Tap aggregation. Nothing writes the last one.
         dbIpTapAgg = 18, dbIpMplsTapAgg = 19, dbIp6TapAgg = 20, dbIp6MplsTapAgg = 21,
         dbMacTapAgg = 22, dbRedirect = 29,
         // System entries. The egress database also holds the MLAG, source-port and MTU filters.
         dbIpSystem = 23, dbIp6System = 24, dbMplsSystem = 26, dbEgressSystem = 27,
         dbTunnelTermination = 9, dbVxlanRouting = 44,
         // Mirroring.
         dbIpMirroring = 30, dbIp6Mirroring = 31, dbMacMirroring = 32,
         dbMplsOverGreIpMirroring = 59, dbMplsOverGreIp6Mirroring = 60,
         // The control-plane policy.
         dbPdpIp = 61, dbPdpIp6 = 62, dbPdpNonIp = 63, dbPdpMpls = 64, dbPdpTunnel = 65);
using enum Database;

/// The name under which a database is shown to the user; empty for those that have none.
std::string_view displayName(Database db);

/// One field of a key. Words of an IPv6 address count from the least significant, 0, to the most
/// significant, 3. A selector says which ACL or policy a packet is subject to.
MOX_ENUM(
    TcamQualifier, U32,  //
    none = 0,
    // Ethernet.
    macDaLow = 54, macDaHigh = 55, macSaLow = 59, macSaHigh = 60, etherType = 56, fid = 7, vlan = 8,
    outerVlan = 9, innerVlan = 10,
    // IPv4.
    ipv4Sip = 42, ipv4Dip = 37, ipv4Protocol = 41, ipv4Tos = 45, ipv4Ttl = 46, ipv4Fragment = 38,
    ipv4HeaderError = 39, ipv4Options = 40, ipv4TcpFlags = 43, ipLength = 138,
    // IPv6.
    ipv6Sip0 = 23, ipv6Sip1 = 24, ipv6Sip2 = 5, ipv6Sip3 = 6, ipv6Dip0 = 17, ipv6Dip1 = 18,
    ipv6Dip2 = 15, ipv6Dip3 = 16, ipv6McastPrefix = 4, ipv6HopLimit = 19, ipv6NextHeader = 22,
    ipv6TrafficClass = 25, ipv6TcpFlags = 26,
    // Layer 4. The L4 ops qualifiers hold one bit per row of the port range table.
    l4SrcPort = 14, l4DstPort = 13, l4Offset = 20, l4Checksum = 27, l4OpsSystem = 30,
    ipv6L4Ops = 31, l4Ops = 49, l4OpsLow = 50, l4OpsHigh = 51, l4OpsQos = 52,
    // MPLS.
    mplsTtl = 123, lemLookup2Found = 152, eei = 118, parserFwdCode = 119, padding1 = 120,
    padding2 = 121,
    // The packet inside a tunnel.
    innerTos = 122, innerIpv4Dip = 124, innerIpv6Dip0 = 127, innerIpv6Dip1 = 128,
    innerIpv6Dip2 = 125, innerIpv6Dip3 = 126, innerL4DstPort = 131, innerL4SrcPort = 132,
    innerIpv4Sip = 133, innerHeaderIpv4Dip = 134, innerIpv4Protocol = 135,
    // Tunnel termination.
    ttLookup0Found = 66, ttLookup1Found = 64, ttLookup1Payload = 65, vtLookup1Found = 68,
    vxlanUdpPort = 76, fwdHdrOffsetIndex = 77, fwdHdrOffsetValue0Base = 78,
    fwdHdrOffsetValue32Base = 79, vxlanInnerIpTtl = 153, vxlanInnerEtherType = 154,
    vxlanInnerIpOptions = 155,
    // What the earlier stages of the chip found.
    fwdType = 1, ethernetTagFormat = 2, inPort = 3, parsedNextProtocol = 21, parsedEtherType = 28,
    destination = 53, inLifProfile = 130, cpuTrapCode = 136, inInterface = 139, snoopCode = 141,
    // Selectors from the in port's key-gen variable.
    ipPaclSelector = 32, ip6PaclSelector = 12, macPaclSelector = 57, macPaclTcCountersSelector = 58,
    ipPortSelector = 33, ip6PortSelector = 34, qosSelector = 35, pdpSelector = 36,
    ipMirrorSelector = 99, ip6MirrorSelector = 100, macMirrorSelector = 110,
    mplsMirrorSelector = 115, mplsOverGreIpMirrorSelector = 116, mplsOverGreIp6MirrorSelector = 117,
    ipTapAggSelector = 163, ip6TapAggSelector = 164, macTapAggSelector = 165,
    // Selectors from the VSI and from the policy word of the logical interface.
    vsiProfile = 11, egressIp6PolicyId = 67, pbrPolicyId = 69, qosPolicyId = 71,
    ipSubIntfPolicyId = 72, ip6SubIntfPolicyId = 73, pbrPolicyIdDrex = 74, qosPolicyIdDrex = 75,
    // The egress field processor.
    egressFwdType = 80, egressFwdCode = 81, outPort = 82, srcSystemPort = 83, egressTos = 84,
    egressTtl = 85, egressIpv4Dip = 86, egressL4DstPort = 87, egressL4SrcPort = 88,
    egressProtocol = 89, egressIpv4Sip = 90, outVsi = 91, outLif = 92, egressAclPmfData = 93,
    egressPmfData = 94, dropPrecedence = 95, l4Flags = 96, egressActionProfile = 97,
    // User-defined fields, the only names that contain "udf". Numbers 1 to 4 hold 16 bits,
    // 5 and 6 hold 32.
    udfIpMirror1 = 101, udfIpMirror2 = 102, udfIpMirror3 = 103, udfIpMirror4 = 104,
    udfIpMirror5 = 106, udfIpMirror6 = 107, udfMacMirror1 = 108, udfMacMirror2 = 109,
    udfIp6Mirror1 = 111, udfIp6Mirror2 = 112, udfIp6Mirror3 = 113, udfIp6Mirror4 = 114,
    udfIpTapAgg1 = 166, udfIpTapAgg2 = 167, udfIpTapAgg3 = 168, udfIpTapAgg4 = 169,
    udfIpTapAgg5 = 170, udfIpTapAgg6 = 171, udfIp6TapAgg1 = 172, udfIp6TapAgg2 = 173,
    udfMacTapAgg1 = 174, udfMacTapAgg2 = 175);

/// The word of the configuration that a qualifier implements, for messages to the user. A
/// qualifier that no configuration field stands for gives its own name.
std::string qualifierToken(TcamQualifier qualifier);

/// One field of an action.
MOX_ENUM(TcamAction, U32,  //
         none = 0,
         // Ingress.
         destination = 1, dropPrecedence = 2, trafficClass = 3, trap = 4, snoop = 5, mirror = 6,
         policer = 7, secondPolicer = 8, counter = 9, qosCounter = 10, ecn = 11, userHeader = 12,
         bytesToStrip = 13, ingressLearn = 14, egressLearn = 15, orientation = 16, dscp = 17,
         vlanEditCommand = 18, vlanEditVid = 19, vlanEditPcp = 20, fwdCode = 21, pbrDrop = 24,
         outLif = 27, fwdHdrEncap = 28, policerEnable = 30, userHeaderOverride = 31, policerId = 32,
         vsiOverride = 33, vxlanSnoop = 43,
         // Egress.
         acePointer = 45, egressMirror = 46, egressActionIndex = 47, counterProfile = 48,
         egressActionValid = 49, egressOutLif = 50,
         // Set on actions, but encoded as part of another field and so never in a layout.
         snoopStrength = 51, trapStrength = 52, outTmPort = 53);

/// Trap and snoop codes of the ACL actions.
namespace TrapCode {
inline constexpr U32 aclDrop = 0xE8;
inline constexpr U32 aclDropCounted = 0xF7;
inline constexpr U32 paclDropLog = 0xEF;
inline constexpr U32 raclDropLog = 0xE9;
inline constexpr U32 aclLogSnoop = 0xE8;
inline constexpr U32 loopProtect = 0x26;
}  // namespace TrapCode

/// The width of a database's key.
MOX_ENUM(DbKeySize, U32, bits80 = 0, bits160 = 1, bits320 = 3);

/// Which header of the packet a tunnel is forwarded on.
MOX_ENUM(FwdHdrOffsetIndex, U32, header0 = 0, header1 = 1, header2 = 2, header3 = 3, header4 = 4,
         header5 = 5, header6 = 6, header7 = 7, unset = 9);

struct Constants {
  static constexpr U32 numTcamBanks = 16;
  static constexpr U32 numLargeTcamBanks = 12;
  /// The fixed banks of the ingress and egress system entries.
  static constexpr U8 systemBank = 12;
  static constexpr U8 egressSystemBank = 13;
};

}  // namespace Hardware::Vorn::AradTcam
