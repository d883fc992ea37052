#pragma once

#include "config/AclConfig.h"
#include "entries/AradAclData.h"

namespace Hardware::Vorn::AradAcl {

/// One TCAM copy of a tap-aggregation policy: its rules of one type, in one database of one FAP.
class AradTapAggAclData : public AradAclData {
 public:
  AradTapAggAclData(Kyt::AclKey key, U64 aclVersion, AradTcam::Database dbType,
                    Mox::Ptr<EntryRequest> entryReq, Mox::Ptr<AradAclCommonData> aacd,
                    TapAggAclDataKey tapAggAclDataKey);

  /// The field of the port's key-generation variable that selects a copy of this type.
  static PortKeyGenVarType fieldOf(Acl::AclType type) {
    return type == Acl::ip     ? PortKeyGenVarType::ipTapAgg
           : type == Acl::ipv6 ? PortKeyGenVarType::ip6TapAgg
                               : PortKeyGenVarType::macTapAgg;
  }

  MOX_CONST(TapAggAclDataKey, tapAggAclDataKey);
  /// The other member of the set, with which this one shares its ACL number; null for MAC. The two
  /// refer to each other until `deleteRuleForIntf`.
  MOX_ATTRIBUTE(Mox::Ptr<AradTapAggAclData>, buddy);

  // By sequence number, which is a policy rule's priority. A skipped deny rule is in none of them.

  /// The first of the policy rule's compiled rules, of which it may have none.
  MOX_ORDERED_VALUES(U32, U32, ruleNumStart);
  MOX_VALUES(U32, Acl::UniqueId, seqNumToAclId);
  MOX_VALUES(U32, Mox::String8, toolGroupName);
  MOX_VALUES(U32, U32, idTag);
  MOX_VALUES(U32, bool, permit);

  /// The rules compiled since the copy was built or edited last, by sequence number, each under an
  /// id of its own; kept only where they read the payload, as they alone make way for an edit
  /// (`TapAggHelper::makeWay`).
  const Mox::Ptr<Acl::AclSubConfig>& compiledFrom() const { return compiledFrom_; }
  void compiledFromIs(Mox::Ptr<Acl::AclSubConfig> rules) { compiledFrom_ = std::move(rules); }

  /// Empty before the FAP has its state.
  Mox::String8 linecardName() const;
  bool entryAllocationDone() const;
  /// Meaningful once the allocation is done.
  EntriesState allocState() const;

  /// Gives the policy rule's entries the action, also on the chip if they are installed.
  void updateActionForAcl(U32 seqNum, const Mox::Ptr<TcamHwAction>& action);

  /// As for any ACL, and also while the ring has still to run a warm start's copies of the shadow's
  /// tables: they bring the chips a port's selection of the copy as the shadow holds it when they
  /// run, which may be ahead of the copy's own writes.
  bool writesActionsAhead(FapId fapId) const override;

  /// Null when the request was refused, and so withdrawn, while it was being filed.
  Mox::Ptr<Request> addRequest(FapId fapId, FapPortId fapPortId, U16 noe,
                               const Mox::Ptr<Entries>& entries) override;
  void deleteRequest(U32 id) override;
  VornAclStatus releaseIntfs() override;
  U16 getBuddyDataIpkgv(FapId fapId) const override;

  // The actions of the rules `from` up to, but without, `to` on the mask's one FAP (shadow/)

  VornAclStatus updateHwShadowTcamActionEntry(const SchanAccel::Fapmask& cmdmask, U32 from, U32 to);
  VornAclStatus updateHwTcamActionEntry(const SchanAccel::Fapmask& fapmask, U32 from, U32 to);

 private:
  void handleInitialized() override;

  Mox::Ptr<Acl::AclSubConfig> compiledFrom_;
};

/// The copies that serve the same ports: those of one policy on one FAP that all truncate, or none.
class AradTapAggAclDataSet : public Mox::PtrInterface {
 public:
  explicit AradTapAggAclDataSet(TapAggAclDataKey key) : key_(std::move(key)) {}

  MOX_CONST(TapAggAclDataKey, key);
  /// What is granted after that is given back, until the policy is committed again.
  MOX_ATTRIBUTE(bool, hasFailedAllocation);
  MOX_ORDERED_REFERENCES(AradTcam::Database, AradTapAggAclData, data);
};

/// Frees the data's entries, rules, UDFs, ports and ACL number.
void deleteRuleForIntf(const Mox::Ptr<AradTapAggAclData>& data);

}  // namespace Hardware::Vorn::AradAcl
