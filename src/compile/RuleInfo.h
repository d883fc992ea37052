#pragma once

#include <type_traits>

#include "compile/RuleParts.h"
#include "mox/Attributes.h"

namespace Hardware::Vorn::AradTcam {
class TcamDbInfo;
}

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;
class TcamHwAction;
class TcamHwEntry;

/// What one rule matches and in which database, whatever the chip. It holds the part that its type
/// calls for; an MPLS or tunnel rule may go without, and then matches everything.
class RuleKeyInfo : public Mox::PtrInterface {
 public:
  RuleKeyInfo(Mox::String8 name, RuleType ruleType, AradTcam::Database db)
      : name_(std::move(name)), ruleType_(ruleType), db_(db) {}

  /// Of the ACL, policy or class.
  MOX_CONST(Mox::String8, name);
  MOX_CONST(RuleType, ruleType);
  MOX_CONST(AradTcam::Database, db);

  // A rule has one part, so the five share one place: each reads null while another kind is held,
  // setting one replaces the part held, and clearing one leaves a part of another kind in place.
  Mox::Ptr<Ipv4v6RuleInfo> ipRule() const { return part<Ipv4v6RuleInfo>(); }
  Mox::Ptr<MacRuleInfo> macRule() const { return part<MacRuleInfo>(); }
  Mox::Ptr<MlagRuleInfo> mlagRule() const { return part<MlagRuleInfo>(); }
  Mox::Ptr<MplsRuleInfo> mplsRule() const { return part<MplsRuleInfo>(); }
  Mox::Ptr<TtRuleInfo> ttRule() const { return part<TtRuleInfo>(); }
  void ipRuleIs(const Mox::Ptr<Ipv4v6RuleInfo>& rule) { partIs(rule); }
  void macRuleIs(const Mox::Ptr<MacRuleInfo>& rule) { partIs(rule); }
  void mlagRuleIs(const Mox::Ptr<MlagRuleInfo>& rule) { partIs(rule); }
  void mplsRuleIs(const Mox::Ptr<MplsRuleInfo>& rule) { partIs(rule); }
  void ttRuleIs(const Mox::Ptr<TtRuleInfo>& rule) { partIs(rule); }

  /// In bytes. Only for an invalid rule, whose key has no layout.
  U8 defaultKeySize() const { return defaultKeySize_; }
  void defaultKeySizeIs(U8 size) { defaultKeySize_ = size; }

  /// A new key with the rule's own fields, not yet encoded. A condition for which the FAP's layout
  /// has no room is logged and left out. Null for an MLAG rule on a FAP without its database.
  /// `layout` may be one fetched for the FAP before, for many rules; `reuse` a key that the caller
  /// has done with (`KeyTarget::reuse`).
  Mox::Ptr<TcamHwEntry> buildKey(const Mox::Ptr<const AradAclCommonData>& aacd, FapId fapId,
                                 const Mox::Ptr<const AradTcam::TcamDbInfo>& layout = {},
                                 const Mox::Ptr<TcamHwEntry>* reuse = nullptr) const;

 private:
  enum class PartKind : U8 { none, ip, mac, mlag, mpls, tt };

  template <class Part>
  static constexpr PartKind kindOf() {
    if constexpr (std::is_same_v<Part, Ipv4v6RuleInfo>) return PartKind::ip;
    if constexpr (std::is_same_v<Part, MacRuleInfo>) return PartKind::mac;
    if constexpr (std::is_same_v<Part, MlagRuleInfo>) return PartKind::mlag;
    if constexpr (std::is_same_v<Part, MplsRuleInfo>) return PartKind::mpls;
    if constexpr (std::is_same_v<Part, TtRuleInfo>) return PartKind::tt;
  }

  /// Null unless the part held is a `Part`.
  template <class Part>
  Part* held() const {
    return partKind_ == kindOf<Part>() ? static_cast<Part*>(part_.ptr()) : nullptr;
  }
  template <class Part>
  Mox::Ptr<Part> part() const {
    return held<Part>();
  }
  template <class Part>
  void partIs(const Mox::Ptr<Part>& part) {
    if (!part && partKind_ != kindOf<Part>()) return;
    part_ = part;
    partKind_ = part ? kindOf<Part>() : PartKind::none;
  }

  Mox::Ptr<Mox::PtrInterface> part_;
  PartKind partKind_ = PartKind::none;
  U8 defaultKeySize_ = 0;
};

/// One compiled rule, which takes one TCAM entry wherever its owner is installed.
class RuleInfo : public Mox::PtrInterface {
 public:
  RuleInfo(U32 ruleNum, Mox::Ptr<AradAclCommonData> aacd)
      : ruleNum_(ruleNum), aacd_(std::move(aacd)) {}
  void reinstantiate(const Mox::Ptr<AradAclCommonData>& aacd) const;

  MOX_CONST(U32, ruleNum);
  /// The range checkers that the rule holds, and gives back when it is destroyed.
  MOX_ATTRIBUTE(L4Bitmap, l4Bitmap);
  /// The drop rule that closes an ACL.
  MOX_ATTRIBUTE(bool, finalRule);
  MOX_ATTRIBUTE(bool, fragRule);
  MOX_ATTRIBUTE(bool, isPermit);
  MOX_ATTRIBUTE(bool, log);
  /// Null for the two invalid rules.
  MOX_CONST(Mox::Ptr<AradAclCommonData>, aacd);
  /// Of the configured rule, which all its subrules share.
  MOX_ATTRIBUTE(Acl::UniqueId, id, Acl::UniqueId::fresh());
  MOX_ATTRIBUTE(Mox::Ptr<TcamHwAction>, action);

  const Mox::Ptr<RuleKeyInfo>& ruleKeyInfo() const { return ruleKeyInfo_; }
  /// Keeps the present one, with its parts, when it has these three values.
  const Mox::Ptr<RuleKeyInfo>& ruleKeyInfoIs(const Mox::String8& name, RuleType ruleType,
                                             AradTcam::Database db);
  Mox::Ptr<RuleKeyInfo> ruleKeyInfoDel() { return std::move(ruleKeyInfo_); }

  /// See `RuleKeyInfo::buildKey`. A caller that has fields to add encodes the key itself.
  Mox::Ptr<TcamHwEntry> createKey(FapId fapId, bool doEncode,
                                  const Mox::Ptr<const AradTcam::TcamDbInfo>& layout = {},
                                  const Mox::Ptr<TcamHwEntry>* reuse = nullptr) const;

 protected:
  ~RuleInfo() override { destroy(); }

 private:
  void destroy();

  Mox::Ptr<RuleKeyInfo> ruleKeyInfo_;
};

/// Makes, once, the two rules for entries that hold no rule. They have no action, and their keys
/// have no layout.
void createInvalidRule();
const Mox::Ptr<RuleInfo>& invalidRule160bit();
const Mox::Ptr<RuleInfo>& invalidRule320bit();

}  // namespace Hardware::Vorn::AradAcl
