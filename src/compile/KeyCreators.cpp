/*
 * Turns a rule's conditions into value and mask pairs, which fillKey writes into a TCAM entry for
 * the qualifiers of the database's layout. The MPLS, MLAG and TT creators each hand fillKey a
 * function that answers for one qualifier at a time. An absent condition becomes dontCare, which
 * fillKey does not write, so the field stays as the cleared key left it. The remaining functions
 * are shared with other creators: they pick or make the key, trace it, and report conditions that
 * found no field.
 */
#include "compile/KeyCreators.h"

#include "agent/LogMessages.h"
#include "common/AradAclCommonData.h"
#include "config/Nexthop.h"
#include "trace/Trace.h"
#include "vorn/Status.h"

namespace Hardware::Vorn::AradAcl {
namespace {

TRACE_FACILITY("VornAclTypes");

using AradTcam::QualifierInfo;
using AradTcam::TcamQualifier;

U32 fecOf(const Mox::String& nexthopGroup, const AradAclCommonData& aacd) {
  const Pbr::NexthopIndex index = aacd.nexthopGroupStatus()->nexthopGroupIndex(nexthopGroup);
  TRACE(8, "\t nexthopGroupIndex = ", index.value);
  if (!index.valid()) {
    TRACE(8, "\t No valid nexthop Index. Assume vornFecIndex = ", 0);
    return 0;
  }
  TRACE(8, "\t vornFecIndex = ", index.value);
  return static_cast<U32>(index.value);
}

// Three states: invalid leaves the bit open, while a stored 0 is a real condition and gives {0,
// 1}, which demands a clear bit.
Match optionalBit(Qualifier1BitField bit, const char* label) {
  if (bit == Qualifier1BitField::invalid) return dontCare;
  TRACE(8, label, bit);
  return exactBit(bit != 0);
}

Match optionalByte(Qualifier8BitField value, Qualifier8BitField mask) {
  return value == Qualifier8BitField::invalid ? dontCare : Match{value, mask};
}

// Takes 0 for not set, whatever the mask, so no rule can ask for the number 0 through it. In
// optionalByte, by contrast, 0 is a value like others.
Match optionalNumber(U32 value, U32 mask, const char* label) {
  if (value == 0) return dontCare;
  TRACE(8, label, value);
  return {value, mask};
}

Match etherTypeMatch(ParsedEtherType etherType) {
  if (etherType == parsedEtherTypeNone || etherType == parsedEtherTypeAny) return dontCare;
  return exactByte(getHwParsedEtherType(etherType));
}

Match mplsMatch(const MplsRuleInfo& rule, TcamQualifier qualifier) {
  using enum TcamQualifier;
  switch (qualifier) {
    case mplsTtl:
      return optionalByte(rule.mplsTtlForward, rule.mplsTtlMask);
    case lemLookup2Found:
      return optionalBit(rule.lemLookup2Found, "\t lemLookup2Found ");
    case pdpSelector:
    case destination:
    case parserFwdCode:
      return dontCare;
    default:
      TRACE(8, "Handle qualifier ", qualifier);
      return dontCare;
  }
}

Match ttMatch(const TtRuleInfo& rule, FapType fapType, TcamQualifier qualifier, U32 nofCopyBits) {
  using enum TcamQualifier;
  switch (qualifier) {
    case parsedNextProtocol:
      // Only UDP becomes a condition; with another protocol the field stays open. The key holds
      // the chip's code, so UDP goes in as value 9 with mask 0xF.
      if (rule.additional().parsedNextProtocol != Acl::IpProto::udp) return dontCare;
      TRACE(8, "\tProtocol: ", Acl::IpProto::udp, "( ", ParsedNextProtocol::udp, " )");
      return parsedNextProtocolMatch(ParsedNextProtocol::udp);
    case parsedEtherType:
      return etherTypeMatch(rule.additional().parsedEtherType);
    case ttLookup0Found:
      // On this FAP type the flag wins over ttLookup0Found, even if the rule sets both.
      if (fapType == FapType::jericho && rule.ttLookup0InvalidOnArpIsL3) return dontCare;
      return optionalBit(rule.ttLookup0Found, "\t ttLookup0Found ");
    case ttLookup1Found:
      return optionalBit(rule.ttLookup1Found, "\t ttLookup1Found ");
    case vxlanUdpPort:
      return optionalNumber(rule.vxlanUdpPort, 0xFFFF, "\t vxlanUdpPort ");
    case fwdHdrOffsetIndex:
      // A shift by 32 or more is undefined for a 32-bit number, hence the bound. The mask covers
      // the copied bits: with 3 of them it is (1 << 3) - 1 = 7.
      ASSERT(nofCopyBits < 32);
      if (rule.fwdHdrOffsetIndex == AradTcam::FwdHdrOffsetIndex::unset) return dontCare;
      TRACE(8, "\t fwd_hdr_offset_index ", rule.fwdHdrOffsetIndex);
      return {Mox::number(rule.fwdHdrOffsetIndex), (1u << nofCopyBits) - 1};
    case fwdHdrOffsetValue0Base:
      return optionalNumber(rule.fwdHdrOffsetValue0Base, rule.fwdHdrOffsetValue0BaseMask,
                            "\t fwdHdrOffsetValue0Base ");
    case fwdHdrOffsetValue32Base:
      return optionalNumber(rule.fwdHdrOffsetValue32Base, rule.fwdHdrOffsetValue32BaseMask,
                            "\t fwdHdrOffsetValue32Base ");
    case vxlanInnerIpTtl:
      return optionalByte(rule.vxlanInnerIpTtlForward, rule.vxlanInnerIpTtlMask);
    case vxlanInnerEtherType:
      return etherTypeMatch(rule.vxlanInnerEtherType);
    case vxlanInnerIpOptions:
      return optionalBit(rule.vxlanInnerIpOptions, "\t vxlanInnerIpOptions ");
    case pdpSelector:
    case destination:
      return dontCare;
    default:
      TRACE(8, "Handle qualifier ", qualifier);
      return dontCare;
  }
}

}  // namespace

void logFieldNotInKey(std::string_view qualifier, std::string_view token, std::string_view ruleKind,
                      const Mox::String8& name, AradTcam::Database db) {
  for (const Trace::Facility* facility : {&Fleetlog::facility(), &traceFacility}) {
    TRACE_TO(*facility, 5, " Qualifier: ", qualifier, "(", token, ") Rule: ", ruleKind,
             " Policy/ACL: ", name, " Not in TCAM key: ", db);
  }
  Mox::log(ACE_FIELD_NOT_AVAILABLE, token, ruleKind, name);
}

// A count of 1 means that the caller's pointer is the last one. With 2, someone else still holds
// the entry, and clearing it would wipe their key. The null checks come first since the later ones
// look into the key.
Mox::Ptr<TcamHwEntry> emptyKey(const Layout& dbInfo, const Mox::Ptr<TcamHwEntry>* reuse) {
  // The writers make a key for each rule and drop it once its rows are stored.
  if (!reuse || !*reuse || (*reuse)->references() != 1 || (*reuse)->dbInfo() != dbInfo) {
    return Mox::make<TcamHwEntry>(dbInfo);
  }
  (*reuse)->clear();
  return *reuse;
}

// Call it after fillKey: a needed qualifier stays set until the layout walk offers it, so an
// earlier call would report them all. A bit's index is the qualifier's number, which lets the loop
// cast it back.
void NeededQualifiers::logQualsNotInKey(std::string_view ruleKind, const KeyTarget& target) const {
  if (codes_.none()) return;
  for (U32 code = 0; code < codes_.size(); ++code) {
    if (!codes_[code]) continue;
    const auto qualifier = static_cast<TcamQualifier>(code);
    logFieldNotInKey(stringValue(qualifier), qualifierToken(qualifier), ruleKind, target.name,
                     target.dbInfo->db());
  }
}

bool keyTraced() { return traceFacility.enabled(8); }

void traceKeyBefore(const TcamHwEntry& key, TcamQualifier qualifier, const QualifierInfo& place) {
  // doPrint is called outside the TRACE macro, so the level is tested here for callers that have
  // not asked keyTraced.
  if (!traceFacility.enabled(8)) return;
  TRACE(8, " Key before qualifier: ", qualifier, " offset: ", place.offset());
  key.doPrint();
}

void traceKeyAfter(const TcamHwEntry& key, TcamQualifier qualifier) {
  if (!traceFacility.enabled(8)) return;
  TRACE(8, " Key after qualifier ", qualifier);
  key.doPrint();
}

void stopOnUnknownQualifier(TcamQualifier qualifier) {
  TRACE(0, "Unknown qualifier ", qualifier);
  ASSERT(false && "Unknown qualifier");
}

Match vlanMatch(U16 vlan, U16 mask) {
  TRACE(3, "\tVlan: ", vlan, "\tVlanMask: ", Mox::Hex{mask});
  return {vlan, mask};
}

Match innerVlanMatch(U16 vlan, U16 mask) {
  TRACE(3, "\tInnerVlan: ", vlan, "\tInnerVlanMask: ", Mox::Hex{mask});
  return {vlan, mask};
}

// The first source that is set wins: encoded id, then multicast group, then nexthop group. A rule
// with both an encoded id and multicast group 5 thus matches on the encoded id. With none set, the
// match stays all zero and the field open.
Match destinationMatch(const AdditionalRuleInfo& additional, const Mox::String& nexthopGroup,
                       const KeyTarget& target) {
  const Status& status = *target.aacd.hwVornStatus();
  TRACE(8, "\t NexthopGroupName = ", nexthopGroup);
  Match match;
  U32 fec = 0;
  if (additional.encodedDestId != 0) {
    match = {additional.encodedDestId, additional.encodedDestIdMask};
  } else if (additional.multicastId != 0) {
    const DestinationId group{additional.multicastId, DestinationType::mcg};
    match = {group.encodedDestId(status.fapType(target.fapId)), additional.encodedDestIdMask};
  } else if (!nexthopGroup.empty()) {
    // The FEC is encoded for the oldest FAP type, not for that of target.fapId as a multicast
    // group is, and is compared over the whole id instead of under the rule's mask.
    fec = fecOf(nexthopGroup, target.aacd);
    match = {DestinationId{fec, DestinationType::fec}.encodedDestId(status.oldestFapType()),
             AdditionalRuleInfo::wholeDestIdMask};
  }
  TRACE(8, "\t HwFecIndex = ", fec, "\t destId.encodedDestId( fapType ) = ", match.value);
  return match;
}

Mox::Ptr<TcamHwEntry> doCreateMplsHwEntry(const MplsRuleInfo* rule, const Layout& dbInfo) {
  return fillKey(dbInfo, [&](TcamQualifier qualifier, const QualifierInfo&) {
    return rule ? mplsMatch(*rule, qualifier) : dontCare;
  });
}

Mox::Ptr<TcamHwEntry> doCreateMlagHwEntry(const MlagRuleInfo& rule, const Layout& dbInfo,
                                          const AradAclCommonData& aacd) {
  // The system port of a LAG's packet also names the member on which it came in.
  const Status& status = *aacd.hwVornStatus();
  // For a LAG the mask keeps the LAG id and the LAG bit and leaves the member open, so one entry
  // serves all members. If lagBit were 0x8000, port 0x8005 would take this mask and port 0x0005
  // the full 0xFFFF.
  const U32 lagMask = lagIdMaskForMode(status.oldestFapType(), status.lagMode()) | rule.lagBit;
  const Match source{rule.srcSysPort, rule.srcSysPort & rule.lagBit ? lagMask : 0xFFFF};
  const Match bridged{getSdkFwdType(fwdTypeBridged), 0xF};
  return fillKey(dbInfo, [&](TcamQualifier qualifier, const QualifierInfo&) {
    if (qualifier == TcamQualifier::srcSystemPort) return source;
    return qualifier == TcamQualifier::egressFwdCode ? bridged : dontCare;
  });
}

Mox::Ptr<TcamHwEntry> doCreateTtHwEntry(const TtRuleInfo* rule, const Layout& dbInfo,
                                        FapType fapType) {
  auto key = fillKey(dbInfo, [&](TcamQualifier qualifier, const QualifierInfo& place) {
    return rule ? ttMatch(*rule, fapType, qualifier, place.nofCopyBits()) : dontCare;
  });
  // fillKey sets the flag itself, so it can only be cleared once the fill is done.
  key->validIs(false);
  return key;
}

}  // namespace Hardware::Vorn::AradAcl
