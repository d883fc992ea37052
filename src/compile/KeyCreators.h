#pragma once

// From a rule's part to its key. A creator does not know which fields a database has: it walks the
// layout, and asks the rule for its match on each qualifier.

#include <bitset>

#include "compile/RuleParts.h"
#include "compile/TcamHwEntry.h"

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;

using Layout = Mox::Ptr<const AradTcam::TcamDbInfo>;

/// Where a key is to go.
struct KeyTarget {
  const Layout& dbInfo;
  const AradAclCommonData& aacd;
  FapId fapId;
  /// Of the ACL or the policy, for messages.
  const Mox::String8& name;
  /// A key that the caller has done with, to be filled again where nobody else holds it.
  const Mox::Ptr<TcamHwEntry>* reuse = nullptr;
};

// These stop on a qualifier that makes no sense in a key of their kind.
Mox::Ptr<TcamHwEntry> doCreateIpHwEntry(const Ipv4v6RuleInfo& rule, const KeyTarget& target);
Mox::Ptr<TcamHwEntry> doCreateIpv6HwEntry(const Ipv4v6RuleInfo& rule, const KeyTarget& target);
Mox::Ptr<TcamHwEntry> doCreateMacHwEntry(const MacRuleInfo& rule, const KeyTarget& target);

// These pass over what they do not know. A null rule matches everything.
Mox::Ptr<TcamHwEntry> doCreateMplsHwEntry(const MplsRuleInfo* rule, const Layout& dbInfo);
Mox::Ptr<TcamHwEntry> doCreateMlagHwEntry(const MlagRuleInfo& rule, const Layout& dbInfo,
                                          const AradAclCommonData& aacd);
/// The only key that comes back not marked valid.
Mox::Ptr<TcamHwEntry> doCreateTtHwEntry(const TtRuleInfo* rule, const Layout& dbInfo,
                                        FapType fapType);

/// Tells the user that a condition of a rule is left out of its key.
void logFieldNotInKey(std::string_view qualifier, std::string_view token, std::string_view ruleKind,
                      const Mox::String8& name, AradTcam::Database db);

// What the creators share.

/// A rule's condition on one qualifier. Both numbers are cut to the width of the field.
struct Match {
  U32 value = 0;
  U32 mask = 0;
};

inline constexpr Match dontCare;
constexpr Match exactBit(bool value) { return {value, 1}; }
constexpr Match exactByte(U32 value) { return {value, 0xFF}; }
constexpr Match allOf(U32 bits) { return {bits, bits}; }

/// The chip's codes for the header behind the IP header.
enum class ParsedNextProtocol : U32 { tcp = 8, udp = 9, icmp = 11, icmpv6 = 12 };
constexpr Match parsedNextProtocolMatch(ParsedNextProtocol code) {
  return {Mox::number(code), 0xF};
}

/// The qualifiers that a rule's conditions need and that the layout has not offered yet.
class NeededQualifiers {
 public:
  void addIf(bool needed, AradTcam::TcamQualifier qualifier) {
    if (needed) codes_.set(Mox::number(qualifier));
  }
  void offer(AradTcam::TcamQualifier qualifier) { codes_.reset(Mox::number(qualifier)); }

  /// Logs each one that is left. The rule then matches more than it says.
  void logQualsNotInKey(std::string_view ruleKind, const KeyTarget& target) const;

 private:
  std::bitset<256> codes_;
};

/// Whether the key is traced after each of its fields, which the two below then do.
bool keyTraced();
void traceKeyBefore(const TcamHwEntry& key, AradTcam::TcamQualifier qualifier,
                    const AradTcam::QualifierInfo& place);
void traceKeyAfter(const TcamHwEntry& key, AradTcam::TcamQualifier qualifier);

/// A key that `reuse` holds alone, of the layout, cleared; else a new one.
Mox::Ptr<TcamHwEntry> emptyKey(const Layout& dbInfo, const Mox::Ptr<TcamHwEntry>* reuse);

/// A valid key with `matchOn(qualifier, place)` in each field of the layout, in the key that
/// `reuse` holds where `emptyKey` takes it.
template <class MatchOn>
Mox::Ptr<TcamHwEntry> fillKey(const Layout& dbInfo, const Mox::Ptr<TcamHwEntry>* reuse,
                              MatchOn matchOn) {
  auto key = emptyKey(dbInfo, reuse);
  key->validIs(true);
  const bool traced = keyTraced();
  for (const auto& [qualifier, place] : dbInfo->qualifier()) {
    if (traced) traceKeyBefore(*key, qualifier, place);
    const Match match = matchOn(qualifier, place);
    if (match.value | match.mask) key->fieldIs(place, match.value, match.mask);
    if (traced) traceKeyAfter(*key, qualifier);
  }
  return key;
}

template <class MatchOn>
Mox::Ptr<TcamHwEntry> fillKey(const Layout& dbInfo, MatchOn matchOn) {
  return fillKey(dbInfo, nullptr, matchOn);
}

template <class MatchOn>
Mox::Ptr<TcamHwEntry> fillKey(const KeyTarget& target, MatchOn matchOn) {
  return fillKey(target.dbInfo, target.reuse, matchOn);
}

[[noreturn]] void stopOnUnknownQualifier(AradTcam::TcamQualifier qualifier);

Match vlanMatch(U16 vlan, U16 mask);
Match innerVlanMatch(U16 vlan, U16 mask);
/// On the destination that the chip has chosen for the packet. A nexthop group that is not known
/// stands for FEC 0.
Match destinationMatch(const AdditionalRuleInfo& additional, const Mox::String& nexthopGroup,
                       const KeyTarget& target);

}  // namespace Hardware::Vorn::AradAcl
