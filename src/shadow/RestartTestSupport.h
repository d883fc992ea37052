#pragma once

#include "engines/Keys.h"
#include "mox/Mox.h"
#include "net/IntfId.h"
#include "net/VlanId.h"
#include "shadow/HwShadowFormat.h"
#include "vorn/Fapmask.h"

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;

/// The ACLs that the restore found in one state, each with the FAPs on which it did.
class RestartTestAclInfo : public Mox::PtrInterface {
 public:
  explicit RestartTestAclInfo(AclInfoState aclState) : aclState_(aclState) {}

  MOX_CONST(AclInfoState, aclState);
  MOX_VALUES(Kyt::AclKey, SchanAccel::Fapmask, acl);

  /// The state and each ACL with its FAPs, in the order of the keys.
  std::string toText() const;
};

/// Tells a restart test which installs and removals the restart interrupted.
class RestartTestSupport : public Mox::PtrInterface {
 public:
  MOX_ORDERED_ENTITIES(AclInfoState, RestartTestAclInfo, aclInfo);

  /// A new object with a record for each state of unfinished work.
  static Mox::Ptr<RestartTestSupport> forUnfinishedStates();

  /// Notes that the ACL was found on the FAP, if the state has a record.
  void record(AclInfoState aclState, const Kyt::AclKey& aclKey, FapId fapId);
};

/// The interface of a VLAN.
Wevin::IntfId vlan2Intf(Bridging::VlanId vlanId);

/// Notes, if restart tests asked for it, an install that had not reached the chip.
void recordUnfinishedInstall(const AradAclCommonData& aacd, const Kyt::AclKey& key, FapId fapId,
                             AclInfoState state);

}  // namespace Hardware::Vorn::AradAcl
