/*
 * Holds the back end's fixed numbers as compile-time constants, grouped in structs without state
 * of their own. They cover table kinds, limits for port ranges and rule expansion, header bits,
 * and field values for TCAM actions. TcamHwActionConstants is also a range-checked value type, so
 * its constants sit beside the word they describe.
 */
#pragma once

#include "mox/Value.h"

namespace Hardware::Vorn::AradAcl {

/// The kinds of hardware table that the back end writes.
struct HwTables : Mox::ConstantSet<HwTables> {
  static constexpr U8 tcamEntriesAndAction = 0;
  static constexpr U8 tcamActionHits = 1;
  static constexpr U8 l4ops = 2;
  static constexpr U8 ipkgv = 3;
  static constexpr U8 opkgv = 4;
  static constexpr U8 pmfProfile = 5;
  static constexpr U8 vsiConfig = 6;
};

struct L4Constants : Mox::ConstantSet<L4Constants> {
  // Which of a rule's ports are to lie above 1023.
  static constexpr U8 srcL4RangeGt1023 = 1;
  static constexpr U8 dstL4RangeGt1023 = 2;
  // Both flags together, 1 + 2 = 3.
  static constexpr U8 srcDstL4RangeGt1023 = 3;

  // The highest range bit that each kind of database can use.
  static constexpr U8 maxL4BitsIpPAcl = 23;
  static constexpr U8 maxL4BitsIpRAcl = 17;
  static constexpr U8 maxL4BitsIp6PAcl = 2;
  static constexpr U8 maxL4BitsIpQosMacProfile = 6;
  static constexpr U8 maxL4BitsIpPbr = 17;
  static constexpr U8 maxL4BitsIpQos = 23;
  static constexpr U8 maxL4BitsIp6Qos = 23;
  static constexpr U8 maxL4BitsIp6QosIsem = 23;
  static constexpr U8 maxL4BitsIpMirroring = 17;
  static constexpr U8 maxL4BitsIpTapAgg = 23;
  // Bits count from 0, so this allows bits 0 and 1. As bit i of an L4Bitmap is row i, these are
  // the two static rows, and the dynamic rows from 2 on are out of reach.
  static constexpr U8 maxL4BitsEgrIpAcl = 1;

  // How many TCAM entries one rule may expand into.
  static constexpr U8 maxIpExpandedRules = 4;
  static constexpr U8 maxIp6ExpandedRules = 50;

  // The rows of the L4 operations table.
  static constexpr U8 l4TableFull = 31;
  // Static rows 0 to 1 and dynamic rows 2 to 23 split the table without gap or overlap, so moving
  // one bound means moving its neighbour.
  static constexpr U8 staticRulesStartRowNo = 0;
  static constexpr U8 staticRulesEndRowNo = 1;
  static constexpr U8 dynamicRulesStartRowNo = 2;
  static constexpr U8 dynamicRulesEndRowNo = 23;
  static constexpr U8 firstRow = 0;
  // Rows 0 to 23 match the 24 bits of L4Bitmap. l4TableFull, 31, lies outside them and cannot be
  // taken for a row.
  static constexpr U8 lastRow = 23;

  // The static range starts just above 1023, in line with the Gt1023 flags.
  static constexpr U16 minStaticPort = 1024;
  static constexpr U16 maxStaticPort = 65535;
  static constexpr U16 minPortNum = 0;
  static constexpr U16 maxPortNum = 65535;
};

struct Constants : Mox::ConstantSet<Constants> {
  static constexpr U8 tos00 = 0;
  static constexpr U8 tos01 = 1;
  static constexpr U8 tos10 = 2;
  static constexpr U8 tos11 = 3;
  // ECN is the low two bits of the TOS byte: 186 & 3 = 2, which is tos10.
  static constexpr U8 ecnMask = 3;
  static constexpr U8 fragValue = 64;
  static constexpr U8 tcpRstFlag = 4;
  static constexpr U8 tcpAckFlag = 16;
  static constexpr U8 maxUdfNum = 6;
};

/// One word of a TCAM action, and the fixed values of the action fields.
struct TcamHwActionConstants : Mox::Ranged<TcamHwActionConstants, U32, 0, 0x1000000> {
  using Ranged::Ranged;
  // One above the largest 24-bit value, 0xFFFFFF, so no 24-bit word equals it. The type's range
  // includes it, so it can be stored.
  static constexpr U32 invalid = 0x1000000;
  static constexpr auto rangeError =
      "TcamHwActionConstants::value < 0 or > TcamHwActionConstants::invalid not allowed";

  static constexpr U32 aclTrapStrength = 5;
  static constexpr U32 sysaclTrapStrength = 5;
  static constexpr U32 sysaclMplsTrapStrength = 4;
  static constexpr U32 maxTrapStrength = 7;
  static constexpr U32 permitLogSnoopStrength = 1;
  static constexpr U32 sysaclSnoopStrength = 1;
  static constexpr U32 tunnelSnoopStrength = 3;

  static constexpr U32 fwdHdrEncapActionOffset = 28;
  static constexpr U32 userHeaderActionOffset = 31;
  static constexpr U32 ecnCapableAction = 1;
  static constexpr U32 ecnCongestionAction = 3;
  static constexpr U32 stripEthernetHeaderBytes = 24;
  static constexpr U32 orientationHub = 1;
  static constexpr U32 orientationSpoke = 0;
  static constexpr U32 erspanTc = 8;

  // Where the second half of a double-width action starts.
  static constexpr S16 secondBankOffsetArad = 40;
  static constexpr S16 secondBankOffsetJericho = 48;

  // Values of the egress action's fields.
  static constexpr U32 egActAceCounterProfile = 1;
  static constexpr U32 egActInvalidCounterProfile = 0;
  static constexpr U32 egActActionIdxValid = 1;
  static constexpr U32 egActActionIdxInvalid = 0;
  static constexpr U32 egActDropActIdxValid = 1;
  static constexpr U32 egActDropActIdx = 1;
  static constexpr U32 egActDropOutTmPort = 255;
  static constexpr U32 egActPermitActIdxValid = 0;
  static constexpr U32 egActPermitActIdx = 0;
  static constexpr U32 egActPermitOutTmPort = 255;
  static constexpr U32 egActEgrAclLogOutTmPort = 196;
  static constexpr U32 egActMcastRoutedTtl1CounterProfile = 1;
  static constexpr U32 egActMcastRoutedTtl1OutTmPort = 255;
  static constexpr U32 egActMtuCounterProfile = 1;
  static constexpr U32 egCounterDenyOffset = 1;

  // The fixed egress ACE pointers.
  static constexpr U32 egActDropAcePtrBase = 0;
  static constexpr U32 egActMlagBaseAcePtr = 0;
  // The MLAG pointers have 0 to 79 before this base, and 80 to 111 are free before the single
  // pointers 112 to 114. Per-rule pointers start at 128.
  static constexpr U32 egActSrcPortFilteringBaseAcePtr = 80;
  static constexpr U32 egActMtuAcePtr = 112;
  static constexpr U32 egActAclAggDropAcePtr = 113;
  static constexpr U32 egActMcastRoutedTtl1 = 114;
  static constexpr U32 egActAclPerRuleBaseAcePtr = 128;
  static constexpr U32 egActDropAcePtr = 4095;
  // The same pointer as for a drop, so the pointer alone does not tell the two apart.
  static constexpr U32 egActPermitAcePtr = 4095;
};

}  // namespace Hardware::Vorn::AradAcl
