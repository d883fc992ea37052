#include "shadow/RestartTestSupport.h"

#include "common/AradAclCommonData.h"
#include "shadow/KestrumInfo.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {

Mox::Ptr<RestartTestSupport> RestartTestSupport::forUnfinishedStates() {
  // No writer sets this state, but restart tests expect its record.
  constexpr AclInfoState unnamedState{8};

  auto support = Mox::make<RestartTestSupport>();
  for (AclInfoState state : {updating_aclinfo, updating_hw_shadow, updating_hw, unnamedState,
                             deleting_hw_shadow, deleting_hw}) {
    support->aclInfoIs(state);
  }
  return support;
}

void RestartTestSupport::record(AclInfoState aclState, const Kyt::AclKey& aclKey, FapId fapId) {
  if (const auto found = aclInfo(aclState)) {
    found->aclIs(aclKey, found->acl(aclKey) | SchanAccel::Fapmask::of(fapId));
  }
}

void recordUnfinishedInstall(const AradAclCommonData& aacd, const Kyt::AclKey& key, FapId fapId,
                             AclInfoState state) {
  const auto restartTest = aacd.kestrumInfo()->restartTestSupport();
  if (!restartTest || state < updating_aclinfo || state > updating_hw) return;
  TRACE(0, ": fap ", fapId, " found in ", state);
  restartTest->record(state, key, fapId);
}

}  // namespace Hardware::Vorn::AradAcl
