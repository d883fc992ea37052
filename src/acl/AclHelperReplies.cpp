// From the entry manager's answer to the outcome that the engine is told.

#include <set>

#include "acl/AclHelper.h"
#include "acl/BuiltInAcls.h"
#include "agent/LogMessages.h"
#include "common/AradAclCommonData.h"
#include "common/Environment.h"
#include "common/Ipv4EgressAclLabelAllocator.h"
#include "common/WarmStartHolds.h"
#include "compile/RangeCheckerWaits.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/SviInfo.h"
#include "entrymgr/EntryRequest.h"
#include "trace/Trace.h"
#include "vorn/AclRoute.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

bool belongsToAnotherFeature(AradTcam::Database db, bool pdpEnabled) {
  using enum AradTcam::Database;
  switch (db) {
    case dbIpPbr:
    case dbIp6Pbr:
    case dbMplsPbr:
    case dbIpQos:
    case dbIp6Qos:
    case dbIp6QosIsem:
    case dbMacQos:
    case dbIpTapAgg:
    case dbIpMplsTapAgg:
    case dbIp6TapAgg:
    case dbIp6MplsTapAgg:
    case dbMacTapAgg:
    case dbEgressSystem:
    case dbIpMirroring:
    case dbIp6Mirroring:
    case dbMacMirroring:
    case dbMplsOverGreIpMirroring:
    case dbMplsOverGreIp6Mirroring:
      return true;
    case dbPdpIp:
    case dbPdpIp6:
    case dbPdpNonIp:
    case dbPdpMpls:
    case dbPdpTunnel:
      return pdpEnabled;
    default:
      return false;
  }
}

/// `port` is the one that the request was for; null when it was for the whole FAP.
void recordState(FapInfo& fap, const Mox::Ptr<IntfInfo>& port, EntriesState state) {
  if (port) {
    port->stateIs(state);
    return;
  }
  for (const auto& [fapPortId, intfInfo] : fap.intfInfo()) intfInfo->stateIs(state);
  for (const auto& [intf, sviInfo] : fap.sviInfo()) sviInfo->stateIs(state);
  fap.stateIs(state);
}

void acceptForPort(IntfInfo& port, const Mox::Ptr<Reply>& reply) {
  port.repIs(reply);
  port.stateIs(entriesAllocated);
  if (!port.aad()->egressIp6Pacl()) return;
  ASSERT_AS("0", port.internalVlanId() != Bridging::VlanIdOrNone::none);
  TRACE(5, " Updating l3 route for v6 Egress Unshared PACLs on iVlan", port.internalVlanId());
  port.aad()->aacd()->aclRouteConfig()->ipv6EgrAclOnVlanIs(port.internalVlanId(), true);
}

void installForPort(IntfInfo& port, const Mox::Ptr<Reply>& reply) {
  port.installEntries();
  if (!port.aad()->egressIp6Pacl()) return;
  // The members of a port-channel share their VLAN's entries.
  for (const auto& [fapPortId, other] : port.fap()->intfInfo()) {
    if (other->internalVlanId() != port.internalVlanId()) continue;
    other->repIs(reply);
    other->stateIs(port.state());
  }
}

void acceptForFap(FapInfo& fap, const Mox::Ptr<Reply>& reply) {
  ASSERT_AS("Only shared RACLs and shared IPv6 Egress PACLs can have sviInfos",
            fap.sviInfos() == 0 || fap.aad()->isSharedRacl() || fap.aad()->egressIp6SharedPacl());
  fap.acceptEntries(reply);
}

/// Asks the L3 agent to steer the routed traffic of the ACL's VLANs through it.
void publishEgressRoutes(const FapInfo& fap) {
  const AradAclData& aad = *fap.aad();
  std::set<Bridging::VlanId> vlans;
  if (!aad.shared()) vlans.insert(aad.vlanId());
  if (!aad.keyEgress()) return;
  for (const auto& [intf, sviInfo] : fap.sviInfo()) vlans.insert(sviInfo->vlanId());

  for (Bridging::VlanId vlan : vlans) {
    if (aad.isRacl()) {
      TRACE(5, " Updating egrRaclVlanToFapmask for vlan ", vlan);
      const auto vri = aad.aacd()->vlanToRaclInfo(vlan);
      ASSERT(vri);
      aad.aacd()->egrRaclVlanToFapmaskIs(vlan, vri->vlanFapmask());
    }
    if (aad.type() == Acl::ipv6) {
      TRACE(5, " Updating l3 route", " for v6 Egress RACLs and shared PACLs on vlan ", vlan);
      aad.aacd()->aclRouteConfig()->ipv6EgrAclOnVlanIs(vlan, true);
    }
  }
}

/// Such an ACL is on no FAP, which would otherwise pass for a success.
bool foundNoLabel(const AradAclData& aad) {
  return aad.egressIpSharedRacl() && aad.activeSvis() != 0 &&
         aad.ipv4EgAclLabel() == Ipv4EgressAclLabelAllocator::noLabel;
}

}  // namespace

void AclHelper::handleEntryReply(U32 id) {
  TRACE(5, ": ReqId:", id);
  FAST_TRACE(5, ": ReqId:", id);
  const auto reply = entryReply()->reply(id);
  if (!reply || belongsToAnotherFeature(reply->dbType(), aacd()->pdpEnabled())) return;
  TRACE(5, ": Reply dbType ", reply->dbType());
  const auto req = entryRequest()->request(id);
  ASSERT(req);
  // Policy-based routing uses this database too, and the entries that a warm start holds for the
  // egress IPv6 ACLs of ports have no owner.
  if ((reply->dbType() == AradTcam::dbIp6Racl ||
       reply->dbType() == AradTcam::dbIp6EgressSharedAcl) &&
      !aacd()->aclRequests().contains(id)) {
    return;
  }

  const auto aad = aradAclData(aacd()->aclRequests(id));
  ASSERT(aad);
  const auto fapInfo = aad->fapInfo(reply->fapId());
  ASSERT(fapInfo);
  Mox::Ptr<IntfInfo> intfInfo;
  if (!aad->isFapEntriesShared()) {
    intfInfo = fapInfo->intfInfo(reply->fapPortId());
    ASSERT(intfInfo);
  }
  TRACE(5, ", Status: ", reply->status(), ", noe: ", reply->nofEntries());
  TRACE(5, "  acl: ", aad->key(), ", fapNo: ", reply->fapId(), "  fapPortNo: ", reply->fapPortId());

  switch (reply->status()) {
    case pending:
      recordState(*fapInfo, intfInfo, entriesAllocPending);
      replySmIs(id, reply, ReplyType::acl, [this](U32 replyId) { handleEntryReply(replyId); });
      return;
    case failure:
      recordState(*fapInfo, intfInfo, entriesAllocFailed);
      aad->refusedPastRestore(reply->fapId());
      handleFailureReply(aad, id);
      return;
    case success:
      break;
  }

  if (intfInfo) {
    acceptForPort(*intfInfo, reply);
  } else {
    acceptForFap(*fapInfo, reply);
  }
  // What a version kept after a refusal adopts is on the chip as it was, and has no rules.
  if (!intfInfo && aad->keepsChipEntries()) {
    publishEgressRoutes(*fapInfo);
    aad->chipEntriesIn(*fapInfo);
    checkStatus(aad);
    return;
  }
  // Entries that were taken over from the shadow are in the chip already. Adopted ones are
  // written again with what they hold.
  if (req->entries() && !entryRequest()->adopts(id)) return;
  if (intfInfo) {
    installForPort(*intfInfo, reply);
  } else {
    publishEgressRoutes(*fapInfo);
    fapInfo->installEntries();
  }
  checkStatus(aad);
}

void AclHelper::handleFailureReply(const Mox::Ptr<AradAclData>& aad, U32 id) {
  aad->deleteRequest(id);
  replySmDel(id);
  checkStatus(aad);

  // No engine will come back for a built-in ACL, so it is dropped whole.
  if (aad->isVxlanPembMacAcl()) {
    Mox::log(VORNACL_VXLAN_PEMB_MAC_SNOOP_ACL_RESOURCE_FULL);
  } else if (aad->isLoopProtect()) {
    TRACE(4, " LoopProtect entry alloc failed");
    Mox::log(VORNACL_LOOP_PROTECT_HW_RESOURCE_FULL);
  } else {
    return;
  }
  dropBuiltInAcl(*this, aad);
}

void AclHelper::reportAclStatus(const AclPtr& aclData) { checkStatus(aradAclData(aclData->key())); }

void AclHelper::checkStatus(const Mox::Ptr<AradAclData>& aad) {
  TRACE(5, " AclKey=", aad ? aad->key() : Kyt::AclKey());
  if (aad && aad->unsupportedRule() != AclUnsupportedRule::none) {
    reportUnsupportedRule(*aad);
  } else if (aad) {
    const VornAclStatus status = foundNoLabel(*aad) ? failure : aad->aclProcessed();
    if (status == pending) return;
    aad->openKeptClosedSvis();
    if (status == failure || refusedPorts_.contains(aad->key())) {
      reportFailure(*aad);
    } else {
      reportSuccess(*aad);
    }
    if (outcomeHook_) outcomeHook_(*aad);
  }
  if (cliWaiting()) {
    TRACE(5, " cliWaitingIs( false ) ");
    cliWaitingIs(false);
  }
}

bool AclHelper::checkSharingStatus(const Mox::Ptr<AradAclData>& aad) {
  TRACE(5, " for aad: ", aad->key());
  for (const auto& [fapId, fapInfo] : aad->fapInfo()) {
    if (fapInfo->sharingState() != sharingFailed) continue;
    checkStatus(aad);
    return true;
  }
  return false;
}

void AclHelper::reportUnsupportedRule(const AradAclData& aad) {
  ASSERT_AS("Unknown AclUnsupportedRule", aad.unsupportedRule() == AclUnsupportedRule::dscp);
  const Mox::Name message = aad.isRacl()
                                ? "DSCP match not allowed in IPV6 ACLs applied to vlan interfaces"
                                : "DSCP match not allowed in IPV6 ACLs applied to egress ports";
  TRACE(0, " Acl has an unsupported rule: ", message);
  unitErrorIs(message, Kyt::aclCreateErrorUnsupportedRule);
  publishUnitErrorIs(message, true);
  aclStatusUpdateCallback(aad.key(), Kyt::aclCreateErrorUnsupportedRule);
}

void AclHelper::reportFailure(const AradAclData& aad) {
  for (const auto& [fapId, fapInfo] : aad.fapInfo()) {
    if (!fapInfo->entryAllocationFailed() && fapInfo->sharingState() != sharingFailed) continue;
    const Mox::Name unit = aacd()->hwVornStatus()->fapName(fapId);
    unitErrorIs(unit, Kyt::aclCreateErrorNoResource);
    publishUnitErrorIs(unit, true);
    // The FAP had banks to spare, but no number to select the ACL by.
    if (!fapInfo->entryAllocationFailed()) unitCauseIs(unit, aad.noNumberLeft());
  }
  aclStatusUpdateCallback(aad.key(), Kyt::aclCreateErrorNoResource);
}

void AclHelper::reportSuccess(AradAclData& aad) {
  if (aad.finalRuleCreated()) aad.restoringFromHwShadowIs(false);
  if (aad.aclInfoIndex() != 0 && Env::simulation()) aacd()->aclNotInShadowDel(aad.key());
  // A range checker may have come free while the ACL was still on its way.
  if (rangeCheckerWaiters_.contains(aad.key())) aacd()->rangeCheckerWaitsIs()->recheck();
  aclStatusUpdateCallback(aad.key(), Kyt::aclCreateErrorNone);
}

bool AclHelper::aclsInStableState() const {
  TRACE(5);
  for (const auto& [key, aad] : aradAclData()) {
    if (aad->aclProcessed() == pending && aad->unsupportedRule() == AclUnsupportedRule::none) {
      TRACE(5, "   FALSE");
      return false;
    }
  }
  TRACE(5, "   TRUE");
  return true;
}

}  // namespace Hardware::Vorn::AradAcl
