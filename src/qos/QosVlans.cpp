// A policy-map on an SVI is programmed on the FAPs where the VLAN has members, and only there.

#include "common/AradAclCommonData.h"
#include "common/WarmStartHolds.h"
#include "entries/FapInfo.h"
#include "entries/SviInfo.h"
#include "qos/AradQosClassAclData.h"
#include "qos/Policers.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAclQosTypes");

namespace Hardware::Vorn::AradAcl {

using SchanAccel::Fapmask;

void AradQosClassAclData::addQosPolicyKeyToVlan(Bridging::VlanIdOrNone vlan,
                                                const Fapmask& fapmask) {
  TRACE(5, " vlan ", vlan, " fapmask ", fapmask);
  const auto vqi = aacd()->vlanToQosInfoIs(vlan);
  vqi->vlanFapmaskIs(fapmask);
  vqi->aclQosKeyIs(aradAclQosKey_, true);
}

void AradQosClassAclData::removeQosPolicyKeyFromVlan(Bridging::VlanIdOrNone vlan,
                                                     const AradAclQosKey& aclKey) {
  TRACE(5, " vlan ", vlan, " aclKey ", aclKey);
  const auto vqi = aacd()->vlanToQosInfo(vlan);
  ASSERT(vqi);
  ASSERT(vqi->aclQosKey(aclKey));
  vqi->aclQosKeyDel(aclKey);
  if (!vqi->aclQosKeys()) aacd()->vlanToQosInfoDel(vlan);
}

void AradQosClassAclData::doHandleVlanMemberFaps(Fapmask newFapmask, Bridging::VlanId vlan) {
  const Wevin::IntfId svi = Wevin::VlanIntfId::make(vlan);
  const Fapmask curMask = vlanFapmask(vlan.value());
  TRACE(5, " ", key(), " newFapmask ", newFapmask, " curMask ", curMask, " vlan ", vlan);

  Fapmask keep;
  for (FapId fapId : newFapmask) {
    if (!aacd()->activeFap(fapId)) continue;
    keep.fapIdIs(fapId);
    if (curMask.fapId(fapId)) {
      TRACE(5, ": Marking existing sviInfo ", svi);
      existingSvi(fapId, svi)->restoringFromHwShadowIs(false);
    } else {
      TRACE(5, ": Adding fap(", fapId, ")");
      addSviToFap(vlan, fapId);
    }
  }

  const Fapmask removed = curMask - keep;
  TRACE(5, " Removed fapmask is ", removed);
  for (FapId fapId : removed) {
    TRACE(5, ": Removing fap(", fapId, ")");
    leaveSviFap(fapId, svi);
  }
}

void AradQosClassAclData::followVlan(const VlanToQosInfo& qosInfo, const LeavesVlan& leaves) {
  const auto place = [&](const VlanToQosInfo& info) {
    const Bridging::VlanId vlan = info.vlanId().value();
    // The new map of an interface going over is the first on a FAP that the VLAN comes to: this
    // one would select the interface there again, by an id of its own.
    const Fapmask faps =
        leaves(*this, vlan) ? info.vlanFapmask() & vlanFapmask(vlan.value()) : info.vlanFapmask();
    doHandleVlanMemberFaps(faps, vlan);
  };
  Fapmask failedAndLeft;
  for (const auto& [fapId, fap] : fapInfo()) {
    const bool failed = fap->sharingState() == sharingFailed || fap->state() == entriesAllocFailed;
    const bool member = qosInfo.vlanFapmask().fapId(fapId) && aacd()->activeFap(fapId);
    if (failed && !member) failedAndLeft.fapIdIs(fapId);
  }
  place(qosInfo);

  bool forgotten = false;
  for (FapId fapId : failedAndLeft) {
    if (const auto fap = fapInfo(fapId); fap && !fap->sviInfos()) delFapInfo(fapId);
    forgotten |= !fapInfo(fapId);
  }
  // The VLANs that came to a FAP after it had failed have no state there to keep the failure.
  if (!forgotten) return;
  for (const auto& entry : activeSvi()) place(*aacd()->vlanToQosInfo(entry.key));
}

void AradQosClassAclData::addSviToFap(Bridging::VlanId vlan, FapId fapId) {
  const Wevin::IntfId svi = Wevin::VlanIntfId::make(vlan);
  const auto fap = joinFap(fapId, svi);
  if (!fap && fapInfo(fapId)->awaitsNumber() && !awaitsTakeOver(fapId)) {
    aacd()->warmStartHolds()->waitBeforeAll(numberPool(fapId),
                                            {.intf = svi, .qosMap = aradAclQosKey_});
    return;
  }
  if (!fap) return;
  fap->allocSviInfo(svi, vlan);
  TRACE(5, ": Allocating entries for fap ", fapId);
  if (allocPolicers(fapId) == qosPolicerFailure) {
    TRACE(5, " allocPolicers  failed for fap ", fapId);
    stateOnFapIs(fapId, entriesAllocFailed);
    freeResources(fapId);
  } else {
    fap->allocEntriesForNewSvi(nofRules(), svi);
  }
}

}  // namespace Hardware::Vorn::AradAcl
