#pragma once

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
  MOX_ATTRIBUTE(Mox::Ptr<Ipv4v6RuleInfo>, ipRule);
  MOX_ATTRIBUTE(Mox::Ptr<MacRuleInfo>, macRule);
  MOX_ATTRIBUTE(Mox::Ptr<MlagRuleInfo>, mlagRule);
  MOX_ATTRIBUTE(Mox::Ptr<MplsRuleInfo>, mplsRule);
  MOX_ATTRIBUTE(Mox::Ptr<TtRuleInfo>, ttRule);
  /// In bytes. Only for an invalid rule, whose key has no layout.
  MOX_ATTRIBUTE(U8, defaultKeySize);

  /// A new key with the rule's own fields, not yet encoded. A condition for which the FAP's layout
  /// has no room is logged and left out. Null for an MLAG rule on a FAP without its database.
  /// `layout` may be one fetched for the FAP before, for many rules.
  Mox::Ptr<TcamHwEntry> buildKey(const Mox::Ptr<const AradAclCommonData>& aacd, FapId fapId,
                                 const Mox::Ptr<const AradTcam::TcamDbInfo>& layout = {}) const;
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
                                  const Mox::Ptr<const AradTcam::TcamDbInfo>& layout = {}) const;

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
