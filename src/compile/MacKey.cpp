/*
 * Builds the key of a MAC rule and reports conditions that the layout has no field for. The needed
 * qualifiers are gathered first, then fillKey walks the layout: each qualifier is struck off the
 * list and answered, the address halves by two MacMatch objects and the rest by matchOn. What is
 * left on the list after the walk is logged.
 */
#include "compile/KeyCreators.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {
namespace {

TRACE_FACILITY("VornAclTypes");

using AradTcam::QualifierInfo;
using AradTcam::TcamQualifier;
using enum TcamQualifier;

NeededQualifiers getMacRuleQualifiers(const Acl::MacFilter& filter) {
  NeededQualifiers needed;
  // Only the EtherType is judged by its value; the other conditions count when their mask is not
  // zero.
  needed.addIf(filter.etherType != Acl::anyEtherType, etherType);
  for (auto part : {macSaLow, macSaHigh}) needed.addIf(filter.sourceMask.value() != 0, part);
  for (auto part : {macDaLow, macDaHigh}) needed.addIf(filter.destMask.value() != 0, part);
  needed.addIf(filter.vlanMask != 0, vlan);
  needed.addIf(filter.innerVlanMask != 0, innerVlan);
  return needed;
}

/// An address and its mask as 48-bit numbers, which a key holds in two parts.
class MacMatch {
 public:
  // Under a zero mask the address is dropped too, so both halves come out as zero and fillKey
  // skips them.
  MacMatch(const char* role, Wevin::EthAddr address, Wevin::EthAddr mask)
      : role_(role), value_(mask.value() ? address.value() : 0), mask_(mask.value()) {
    if (mask_ == 0) return;
    TRACE(8, "\t", role, " Addr: ", address, " mask ", mask);
    TRACE(8, "\thex Addr: ", Mox::Hex{value_}, " mask ", Mox::Hex{mask_});
  }

  Match low() const {
    const Match match{static_cast<U32>(value_), static_cast<U32>(mask_)};
    if (mask_) TRACE(8, "\tLower 32 bits of ", role_, " Addr: ", Mox::Hex{match.value});
    return match;
  }

  Match high(const QualifierInfo& place) const {
    // The layout gives the shift. For 0x001122334455 and an lsb of 32, this part is 0x0011, while
    // low() gives 0x22334455.
    const Match match{static_cast<U16>(value_ >> place.lsb), static_cast<U16>(mask_ >> place.lsb)};
    if (mask_) TRACE(8, "\tHigher 16 bits of ", role_, " Addr: ", Mox::Hex{match.value});
    return match;
  }

 private:
  const char* role_;
  U64 value_;
  U64 mask_;
};

Match matchOn(TcamQualifier qualifier, const MacRuleInfo& rule, const KeyTarget& target) {
  const Acl::MacFilter& filter = rule.macFilter;
  switch (qualifier) {
    case vlan:
    case outerVlan:
      TRACE(8, "\tVLAN: ", filter.vlan);
      return {filter.vlan, filter.vlanMask};
    case innerVlan:
      return innerVlanMatch(filter.innerVlan, filter.innerVlanMask);
    case etherType:
      if (filter.etherType == Acl::anyEtherType) return dontCare;
      TRACE(8, "\tEtherType: ", Mox::Hex{filter.etherType});
      return {filter.etherType, 0xFFFF};
    case parsedEtherType:
      if (rule.additional().parsedEtherType != parsedEtherTypeArp) return dontCare;
      TRACE(3, "\t Arp packets");
      return exactByte(getHwParsedEtherType(parsedEtherTypeArp));
    case destination:
      // No nexthop group is passed, so only an encoded id or a multicast id can set a match.
      return destinationMatch(rule.additional(), {}, target);
    // The rule sets no condition on these, but they must be listed: a qualifier without a case
    // ends in stopOnUnknownQualifier, so one that is added to a MAC layout needs a case too.
    case fwdType:
    case inPort:
    case inInterface:
    case macPaclSelector:
    case macPaclTcCountersSelector:
    case pdpSelector:
    case ipMirrorSelector:
    case ip6MirrorSelector:
    case macMirrorSelector:
    case macTapAggSelector:
    case udfMacMirror1:
    case udfMacMirror2:
    case udfMacTapAgg1:
    case udfMacTapAgg2:
      return dontCare;
    default:
      stopOnUnknownQualifier(qualifier);
  }
}

}  // namespace

Mox::Ptr<TcamHwEntry> doCreateMacHwEntry(const MacRuleInfo& rule, const KeyTarget& target) {
  const Acl::MacFilter& filter = rule.macFilter;
  TRACE(8, " filter=", filter);
  NeededQualifiers needed = getMacRuleQualifiers(filter);
  const MacMatch source("Source", filter.source, filter.sourceMask);
  const MacMatch dest("Dest", filter.destination, filter.destMask);
  auto key = fillKey(target, [&](TcamQualifier qualifier, const QualifierInfo& place) {
    // The list knows only vlan, while matchOn answers outerVlan with the same condition. Without
    // the mapping, a layout that has just outerVlan would log the VLAN as missing although the key
    // holds it.
    needed.offer(qualifier == outerVlan ? vlan : qualifier);
    switch (qualifier) {
      case macSaLow:
        return source.low();
      case macSaHigh:
        return source.high(place);
      case macDaLow:
        return dest.low();
      case macDaHigh:
        return dest.high(place);
      default:
        return matchOn(qualifier, rule, target);
    }
  });
  needed.logQualsNotInKey("MAC", target);
  return key;
}

}  // namespace Hardware::Vorn::AradAcl
