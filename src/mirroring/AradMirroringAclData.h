#pragma once

#include "entries/AradAclData.h"

namespace Hardware::Vorn::AradAcl {

class IntfInfo;

/// An aggregate ACL in one of the mirroring databases.
class AradMirroringAclData : public AradAclData {
 public:
  AradMirroringAclData(Kyt::AclKey key, U64 aclVersion, AradTcam::Database dbType,
                       Mox::Ptr<EntryRequest> entryReq, Mox::Ptr<AradAclCommonData> aacd,
                       bool shared, AclFeature feature);

  /// Set once the configuration has claimed restored data.
  MOX_ATTRIBUTE(bool, replayed);
  /// Ports bound here that go on selecting the aggregate that a warm start restored for them, until
  /// the helper hands them over (MirroringHelper::handOver).
  MOX_VALUES(Wevin::IntfId, bool, heldPort);
  /// Ports that the engine has taken off while they still select this aggregate: they go on
  /// selecting it until their next one has its entries, or the engine puts them back.
  MOX_VALUES(Wevin::IntfId, bool, leavingPort);

  Mox::Ptr<Request> addRequest(FapId fapId, FapPortId fapPortNo, U16 nofEntries,
                               const Mox::Ptr<Entries>& entries) override;
  void deleteRequest(U32 id) override;
  void compileRuleKey(const Mox::Ptr<TcamHwEntry>& key, FapPortId fapPortNo, FapId fapId) override;

  /// Makes a permit rule copy its packets to `session`, through that session's policer. No rule
  /// drops anything.
  void updateActionForAcl(U32 ruleId, Acl::Action action, U16 session);

  /// The state of the interface's port; null unless it is bound to this ACL.
  Mox::Ptr<IntfInfo> boundPort(Wevin::IntfId intf) const;
  bool intfMapping(Wevin::IntfId intf) const { return static_cast<bool>(boundPort(intf)); }
  bool portSelectionHeld(const IntfInfo& ii) const override;
  /// No rule drops: a packet that misses the old entries is not copied by them, so the new entries
  /// that follow may take it at once.
  bool writesEditsBeside() const override { return true; }

 protected:
  void handleInitialized() override;
};

}  // namespace Hardware::Vorn::AradAcl
