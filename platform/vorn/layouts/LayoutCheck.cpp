// What the chip, the rule compiler and the TCAM dump demand of a layout.

#include <bitset>
#include <span>

#include "vorn/layouts/Layout.h"

namespace Hardware::Vorn::AradTcam {
namespace {

using enum TcamQualifier;
using Qualifiers = std::span<const TcamQualifier>;

// The qualifiers that the key of each kind of rule may hold. The compiler stops on any other.
// clang-format off
constexpr TcamQualifier ipv4Rules[] = {
    fid, vlan, outerVlan, innerVlan, vsiProfile, outVsi, fwdType, ethernetTagFormat, inPort,
    parsedEtherType, parsedNextProtocol, destination, outPort, egressAclPmfData, egressPmfData,
    ipv4Sip, ipv4Dip, ipv4Protocol, ipv4Tos, ipv4Ttl, ipv4Fragment, ipv4HeaderError, ipv4Options,
    ipv4TcpFlags, ipLength, ipv6HopLimit, ipv6NextHeader, ipv6McastPrefix,
    l4SrcPort, l4DstPort, l4Ops, l4OpsLow, l4OpsQos, l4OpsSystem, l4Flags,
    egressIpv4Sip, egressIpv4Dip, egressProtocol, egressTos, egressTtl, egressL4SrcPort,
    egressL4DstPort,
    innerIpv4Sip, innerIpv4Dip, innerHeaderIpv4Dip, innerIpv4Protocol, innerL4SrcPort,
    innerL4DstPort, innerIpv6Dip0, innerIpv6Dip1, innerIpv6Dip2, innerIpv6Dip3,
    ipPaclSelector, ipPortSelector, qosSelector, pdpSelector, ipMirrorSelector, ip6MirrorSelector,
    macMirrorSelector, mplsOverGreIpMirrorSelector, mplsOverGreIp6MirrorSelector, ipTapAggSelector,
    pbrPolicyId, pbrPolicyIdDrex, qosPolicyId, qosPolicyIdDrex, ipSubIntfPolicyId,
    udfIpMirror1, udfIpMirror2, udfIpMirror3, udfIpMirror4, udfIpMirror5, udfIpMirror6,
    udfIpTapAgg1, udfIpTapAgg2, udfIpTapAgg3, udfIpTapAgg4, udfIpTapAgg5, udfIpTapAgg6};
// A qualifier that a layout newly puts into an IPv6 key has to be listed here as well, or
// `checkQualifiers` refuses the layout.
constexpr TcamQualifier ipv6Rules[] = {
    fid, vlan, outerVlan, innerVlan, vsiProfile, fwdType, inPort, inInterface, parsedEtherType,
    parsedNextProtocol, destination,
    ipv6Sip0, ipv6Sip1, ipv6Sip2, ipv6Sip3, ipv6Dip0, ipv6Dip1, ipv6Dip2, ipv6Dip3,
    ipv6McastPrefix, ipv6HopLimit, ipv6NextHeader, ipv6TrafficClass, ipv6TcpFlags, ipv4TcpFlags,
    ipv4Fragment, l4SrcPort, l4DstPort, innerL4SrcPort, innerL4DstPort, ipv6L4Ops, l4Ops,
    ipPaclSelector, ip6PaclSelector, ip6PortSelector, qosSelector, pdpSelector, ip6MirrorSelector,
    ip6TapAggSelector, egressIp6PolicyId, pbrPolicyId, pbrPolicyIdDrex, qosPolicyId,
    qosPolicyIdDrex, ipSubIntfPolicyId, ip6SubIntfPolicyId,
    udfIp6Mirror1, udfIp6Mirror2, udfIp6Mirror3, udfIp6Mirror4};
// Both PACL selectors are listed because the profile decides which of the two the MAC PACL key
// holds.
constexpr TcamQualifier macRules[] = {
    macDaLow, macDaHigh, macSaLow, macSaHigh, etherType, vlan, outerVlan, innerVlan, fwdType,
    inPort, inInterface, parsedEtherType, destination,
    macPaclSelector, macPaclTcCountersSelector, pdpSelector, ipMirrorSelector, ip6MirrorSelector,
    macMirrorSelector, macTapAggSelector,
    udfMacMirror1, udfMacMirror2, udfMacTapAgg1, udfMacTapAgg2};
// clang-format on
constexpr Qualifiers anyQualifier;

/// The kind of a database's rules, and the qualifiers that are written into every key of it.
struct KeyDemands {
  Database db;
  // Empty admits every qualifier, which is what `anyQualifier` stands for.
  Qualifiers allowed;
  // A row that names one selector leaves the second value-initialized. `checkQualifiers` skips it
  // as `none`, which therefore has to be the enumerator with value 0.
  TcamQualifier selectors[2];
};

// The row decides which list applies, not the name of the database: `dbMacQos` is checked against
// `ipv4Rules`. A layout that drops one of its selectors from the key is refused, so a change of
// selector has to be made here too.
constexpr KeyDemands keyDemands[] = {
    {dbMacPacl, macRules, {macPaclSelector, inPort}},
    {dbIpPacl, ipv4Rules, {ipPaclSelector}},
    {dbIp6Pacl, ipv6Rules, {ip6PaclSelector}},
    {dbIpRacl, ipv4Rules, {vlan}},
    {dbIp6Racl, ipv6Rules, {vlan}},
    {dbIpSubIntfAcl, ipv4Rules, {ipSubIntfPolicyId}},
    {dbIp6SubIntfAcl, ipv6Rules, {vsiProfile, ip6SubIntfPolicyId}},
    {dbIpEgressAcl, ipv4Rules, {egressAclPmfData, outVsi}},
    {dbIp6EgressSharedAcl, ipv6Rules, {egressIp6PolicyId}},
    {dbIpPbr, ipv4Rules, {pbrPolicyId}},
    {dbIp6Pbr, ipv6Rules, {pbrPolicyId}},
    {dbMplsPbr, anyQualifier, {pbrPolicyId}},
    {dbIpQos, ipv4Rules, {qosSelector, qosPolicyId}},
    {dbIp6Qos, ipv6Rules, {qosSelector}},
    {dbIp6QosIsem, ipv6Rules, {qosPolicyId}},
    {dbMacQos, ipv4Rules, {qosSelector, qosPolicyId}},
    {dbIpTapAgg, ipv4Rules, {ipTapAggSelector}},
    {dbIpMplsTapAgg, ipv4Rules, {ipTapAggSelector}},
    {dbIp6TapAgg, ipv6Rules, {ip6TapAggSelector}},
    {dbIp6MplsTapAgg, ipv6Rules, {ip6TapAggSelector}},
    {dbMacTapAgg, macRules, {macTapAggSelector}},
    {dbIpSystem, anyQualifier, {ipPaclSelector}},
    {dbIp6System, anyQualifier, {ipPaclSelector}},
    {dbEgressSystem, anyQualifier, {outPort}},
    {dbIpMirroring, ipv4Rules, {ipMirrorSelector}},
    {dbIp6Mirroring, ipv6Rules, {ip6MirrorSelector}},
    {dbMacMirroring, macRules, {macMirrorSelector}},
    {dbMplsOverGreIpMirroring, ipv4Rules, {mplsOverGreIpMirrorSelector}},
    {dbMplsOverGreIp6Mirroring, ipv4Rules, {mplsOverGreIp6MirrorSelector}},
    {dbPdpIp, ipv4Rules, {pdpSelector}},
    {dbPdpIp6, ipv6Rules, {pdpSelector}},
    {dbPdpNonIp, macRules, {pdpSelector}},
    {dbPdpMpls, anyQualifier, {pdpSelector}},
    {dbPdpTunnel, anyQualifier, {pdpSelector}},
};

constexpr TcamQualifier ipv6Source[] = {ipv6Sip0, ipv6Sip1, ipv6Sip2, ipv6Sip3};
constexpr TcamQualifier ipv6Destination[] = {ipv6Dip0, ipv6Dip1, ipv6Dip2, ipv6Dip3};

/// The databases whose action fields are read back, which is done in 64 bits.
constexpr Database readBackDatabases[] = {dbIpQos,  dbIp6Qos,   dbIp6QosIsem, dbMacQos,   dbPdpIp,
                                          dbPdpIp6, dbPdpNonIp, dbPdpMpls,    dbPdpTunnel};

template <class Range, class Value>
bool holds(const Range& range, Value value) {
  return std::ranges::find(range, value) != std::end(range);
}

// The condition is computed by the caller before the call, so a test that depends on an earlier
// one has to follow it in a later `demand` or behind `&&`.
template <class... Texts>
void demand(bool condition, const TcamDbInfo& dbInfo, const Texts&... fault) {
  if (!condition) Mox::throwRangeException(Mox::concat("layout of ", dbInfo.db(), ": ", fault...));
}

/// The bits of a key or an action that have an owner.
class Occupancy {
 public:
  // Takes the bits from `first` up and returns false at the first one that already has an owner;
  // the bits before it then stay taken, which does no harm as the callers give up on the layout.
  // The index is not range-checked, so callers must first make sure that the field lies within the
  // key or action. A width of 0 claims nothing and succeeds.
  bool claim(U32 first, U32 width) {
    for (U32 bit = first; bit < first + width; ++bit) {
      if (taken_[bit]) return false;
      taken_[bit] = true;
    }
    return true;
  }

 private:
  std::bitset<2 * keyBitsPerBank> taken_;
};

void checkQualifiers(const TcamDbInfo& dbInfo, const TcamProfile& profile) {
  const auto* demands = std::ranges::find(keyDemands, dbInfo.db(), &KeyDemands::db);
  // A database without a row may hold any qualifiers and needs no selector. Its key bits and
  // actions are still checked.
  if (demands == std::end(keyDemands)) return;

  for (TcamQualifier qualifier : dbInfo.qualifier().keys()) {
    demand(demands->allowed.empty() || holds(demands->allowed, qualifier), dbInfo,
           "its rules do not know ", qualifier);
  }
  for (TcamQualifier selector : demands->selectors) {
    // `addMacLayout` makes the same choice by the profile name. The two must agree, or the MAC
    // PACL layout is refused under one of the profiles.
    if (selector == macPaclSelector && profile.name == TcamProfile::tcCounters) {
      selector = macPaclTcCountersSelector;
    }
    demand(selector == none || dbInfo.qualifier().contains(selector), dbInfo, selector,
           " is missing");
  }
}

void checkKeyBits(const TcamDbInfo& dbInfo) {
  demand(dbInfo.keySize() == DbKeySize::bits160 || dbInfo.doubleWide(), dbInfo, "bad key size");

  Occupancy key;
  const U32 prefixLen = dbInfo.prefixLen();
  const bool prefixed = dbInfo.prefixBits() != TcamDbInfo::noPrefix;
  // A 3-bit prefix may hold 5, since 5 >> 3 is 0, but not 9, since 9 >> 3 is 1. The length is
  // tested before the shift, which keeps the shift count within the operand's width. The value 15
  // always reads as "no prefix", so it is refused together with any length but 0.
  demand(prefixed ? prefixLen >= 1 && prefixLen <= 8 && dbInfo.prefixBits() >> prefixLen == 0
                  : prefixLen == 0,
         dbInfo, "the prefix does not fit its length");
  // Without a prefix nothing would tell the entries from those of the primary database. The
  // reverse is allowed: a database with banks of its own may have a prefix.
  demand(prefixed || dbInfo.primaryDb() == dbNone, dbInfo, "a shared bank needs a prefix");
  // Claimed before the qualifiers, so that one reaching into the prefix is reported as an overlap.
  // A 4-bit prefix takes bits 156 to 159 of the first bank; without a prefix the width is 0 and
  // nothing is taken.
  key.claim(keyBitsPerBank - prefixLen, prefixLen);

  for (const auto& [qualifier, place] : dbInfo.qualifier()) {
    // `lsb <= msb` comes first because `nofCopyBits` is unsigned and would wrap otherwise. The
    // last term ties the copied bits to the place in the key: 16 bits from key bit 80 have to end
    // at 95.
    demand(place.lsb <= place.msb && place.msb < 64 && place.nofCopyBits() < 64 &&
               place.keyOffset() + place.nofCopyBits() - 1 == place.keyMsb,
           dbInfo, qualifier, " has a bad width");
    demand(place.keyMsb < keyBitsPerBank && (!place.second || dbInfo.doubleWide()), dbInfo,
           qualifier, " lies outside the key");
    // Bits 0 to 79 give 0 and bits 80 to 159 give 1, so a field from bit 76 to 83 is refused
    // although it fits the bank.
    demand(place.keyLsb / keyBitsPerRun == place.keyMsb / keyBitsPerRun, dbInfo, qualifier,
           " crosses the middle of its bank");
    // Uses the offset within the whole key, so that equal positions in the two banks do not clash:
    // bit 10 of the second bank is claimed as bit 170.
    demand(key.claim(place.offset(), place.nofCopyBits()), dbInfo, qualifier, " overlaps");
    if (dbInfo.doubleWide()) {
      // In a 320-bit key the IPv6 source address belongs in the first bank and the destination in
      // the second. A 160-bit key is not held to this.
      demand(!holds(place.second ? ipv6Source : ipv6Destination, qualifier), dbInfo, qualifier,
             " lies in the wrong bank");
    }
  }
}

void checkActions(const TcamDbInfo& dbInfo, FapType fapType) {
  // Two action words for a single bank and four for a pair: 48 or 96 bits on Jericho, 40 or 80 on
  // the other types.
  const U32 bits = (dbInfo.doubleWide() ? 4 : 2) * (fapType == FapType::jericho ? 24 : 20);
  const auto known = Mox::enumerators<TcamAction>();
  Occupancy image;
  for (const auto& [action, field] : dbInfo.action()) {
    // An enumerator is not enough: `none` and those from `snoopStrength` on are refused, so the
    // order of `TcamAction` matters here.
    demand(holds(known, action) && action != TcamAction::none && action < TcamAction::snoopStrength,
           dbInfo, action, " has no place in an action");
    // A one-bit field at bit 0 has both ends at 0, which equals the default `ActionInfo` that
    // stands for a missing field. Such a field has to lie at bit 1 or higher.
    demand(field != ActionInfo(), dbInfo, action, " would read as absent");
    demand(field.actionLsb <= field.actionMsb && field.actionMsb < bits && field.width() <= 32,
           dbInfo, action, " does not fit the action");
    demand(field.actionMsb <= 64 || !holds(readBackDatabases, dbInfo.db()), dbInfo, action,
           " could not be read back");
    // The range test above has already kept the field inside the action, as `claim` requires.
    demand(image.claim(field.actionLsb, field.width()), dbInfo, action, " overlaps");
  }
}

}  // namespace

// The order settles which fault is reported when there are several. `checkActions` derives the
// size of the action from the key size, which `checkKeyBits` has verified by then.
void checkLayout(const TcamDbInfo& dbInfo, const TcamProfile& profile, FapType fapType) {
  checkQualifiers(dbInfo, profile);
  checkKeyBits(dbInfo);
  checkActions(dbInfo, fapType);
}

}  // namespace Hardware::Vorn::AradTcam
