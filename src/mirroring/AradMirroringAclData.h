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

 protected:
  void handleInitialized() override;
};

}  // namespace Hardware::Vorn::AradAcl
