/*
 * Keeps, for restart tests, a record per state of the ACLs and FAPs found in it, and renders a
 * record as text. The set of states is fixed when the support object is made, and later calls add
 * FAPs only to records that exist. Without that object, reporting an unfinished install does
 * nothing.
 */
#include "shadow/RestartTestSupport.h"

#include <map>

#include "common/AradAclCommonData.h"
#include "mox/Registry.h"
#include "shadow/KestrumInfo.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

/// A restart test reads the records by name. A state without a record reads as None.
Mox::Ptr<RestartTestAclInfo> aclInfoOfState(RestartTestSupport& support, U8 aclState) {
  return support.aclInfo(AclInfoState{aclState});
}

const Mox::OperationRegistration operations[] = {
    {"aclInfo", &aclInfoOfState},
    {"acl", &RestartTestAclInfo::acl<>},
    {"aclIs", &RestartTestAclInfo::aclIs<>},
};

}  // namespace

std::string RestartTestAclInfo::toText() const {
  // Sorting by key makes the text independent of the order in which `acl()` yields its items.
  std::map<Kyt::AclKey, SchanAccel::Fapmask> acls;
  for (const auto& [key, fapmask] : acl()) acls.emplace(key, fapmask);
  std::string text;
  for (const auto& [key, fapmask] : acls) {
    text += Mox::concat(text.empty() ? "" : ", ", Mox::valueToStrep(key), ": ",
                        Mox::valueToStrep(fapmask));
  }
  return Mox::detail::compositeToText(typeid(RestartTestAclInfo), "aclState, acl",
                                      {Mox::valueToStrep(aclState_), "{" + text + "}"});
}

Wevin::IntfId vlan2Intf(Bridging::VlanId vlanId) {
  // VLAN 100 gives "Vlan100".
  return Wevin::IntfId(Mox::format("Vlan%d", vlanId.value()));
}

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
    // The FAP is merged into the mask already there, so FAP 1 followed by FAP 3 leaves both, and a
    // repeat changes nothing.
    found->aclIs(aclKey, found->acl(aclKey) | SchanAccel::Fapmask::of(fapId));
  }
}

void recordUnfinishedInstall(const AradAclCommonData& aacd, const Kyt::AclKey& key, FapId fapId,
                             AclInfoState state) {
  const auto restartTest = aacd.kestrumInfo()->restartTestSupport();
  // The test is by numeric order, so it depends on the install states lying between
  // `updating_aclinfo` and `updating_hw`.
  if (!restartTest || state < updating_aclinfo || state > updating_hw) return;
  TRACE(0, ": fap ", fapId, " found in ", state);
  restartTest->record(state, key, fapId);
}

}  // namespace Hardware::Vorn::AradAcl
