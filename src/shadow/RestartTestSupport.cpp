#include "shadow/RestartTestSupport.h"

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

}  // namespace Hardware::Vorn::AradAcl
