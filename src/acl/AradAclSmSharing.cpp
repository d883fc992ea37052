// The completions of the "main" ring, and the requests to the tunnel agent that wait for them.

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "chip/cmdring/Batches.h"
#include "chip/cmdring/BulkCmds.h"
#include "chip/cmdring/PortCmds.h"
#include "common/AradAclCommonData.h"
#include "common/DeferredPbrIds.h"
#include "common/WarmStartHolds.h"
#include "compile/RangeCheckerWaits.h"
#include "config/IntfVlanId.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entries/SviIndex.h"
#include "entries/SviInfo.h"
#include "mirroring/MirroringHelper.h"
#include "pbr/PbrHelper.h"
#include "qos/QosHelperBase.h"
#include "tapagg/TapAggHelper.h"
#include "trace/Trace.h"
#include "vorn/CmdRing.h"
#include "vorn/TcamSharing.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {

using VornTunnel::TcamSharingRequest;
using VornTunnel::TcamSharingResponse;

namespace {

/// Whether the tunnel agent's response is what it gives for the word: none for a withdrawal.
bool shows(const TcamSharingResponse& response, VornTunnel::TcamSharingPolicyId policyId) {
  return policyId == 0 ? response == TcamSharingResponse() : response.policyId == policyId;
}

bool isQueued(const AradAclCommonData& aacd, const TcamSharingRequest& request) {
  for (const auto& [index, held] : aacd.tcamSharingDeferredRequestQueue()) {
    if (held.request == request) return true;
  }
  return false;
}

/// The actions follow the keys, so an ACL is in a FAP once its last range of actions is.
void completeBulkBatch(TcamBulkCmds& batch) {
  while (batch.cmds() != 0) {
    const auto actions = Mox::dynamicCast<TcamBulkActionsCmd>(batch.cmdDeq());
    if (!actions || !actions->lastSetOfEntries()) continue;
    const auto aad = Mox::dynamicCast<AradAclData>(actions->callbackInfo());
    if (!aad) continue;
    if (actions->valid()) aad->aclEntriesInstalled(actions->fapmaskIn());
    const char* outcome = actions->valid() ? " Installed " : " Uninstalled ";
    TRACE(2, outcome, aad->key());
    FAST_TRACE(2, outcome, aad->key());
  }
}

void traceKeyGenWrite(const char* table, U64 value, U32 port, const SchanAccel::Fapmask& fapmask) {
  TRACE(2, table, value, " to port ", port, " fapmask=", fapmask);
  FAST_TRACE(2, table, "0x", Mox::Hex{value}, " to port ", port, " fapmask=", fapmask);
}

void completeKeyGenBatch(TcamPkgvCmds& batch) {
  const auto first = batch.cmdDeq();
  if (const auto in = Mox::dynamicCast<InPortKeyWriteCmd>(first)) {
    traceKeyGenWrite(" Wrote IPKGV ", in->value(), in->fapPortId(), in->fapmaskIn());
  } else if (const auto out = Mox::dynamicCast<OutPortKeyWriteCmd>(first); out && out->intfMap()) {
    traceKeyGenWrite(" Wrote OPKGV ", out->intfMap()->outPortKeyGenVar().value, out->fapPortId(),
                     out->fapmaskIn());
  }
}

void consumeCompletedBatches(SchanAccel::CmdRingStatus& ring) {
  while (ring.cmdsCompleteds() != 0) {
    const auto completed = ring.cmdsCompletedDeq();
    while (completed->cmdBatchs() != 0) {
      const auto batch = completed->cmdBatchDeq();
      if (const auto bulk = Mox::dynamicCast<TcamBulkCmds>(batch)) {
        completeBulkBatch(*bulk);
      } else if (const auto keyGen = Mox::dynamicCast<TcamPkgvCmds>(batch)) {
        completeKeyGenBatch(*keyGen);
      }
    }
  }
}

bool waitsForTunnelAgent(const AradAclData& aad) {
  return aad.keyType() == keyTypePolicyId || aad.keyType() == keyTypePolicyIdVsi;
}

/// The first interface under which some ACL with a policy id serves the VLAN, in the order of the
/// ACLs, their FAPs and their SVIs; empty when none does.
Wevin::IntfId firstPolicyIdSvi(const AclHelper& aclHelper, Bridging::VlanIdOrNone vlan) {
  for (const auto& [key, aad] : aclHelper.aradAclData()) {
    if (!waitsForTunnelAgent(*aad)) continue;
    for (const auto& [fapId, fapInfo] : aad->fapInfo()) {
      for (const auto& [intf, sviInfo] : fapInfo->sviInfo()) {
        if (sviInfo->vlanId().value() == vlan.value()) return intf;
      }
    }
  }
  return {};
}

/// The interface under which some ACL with a policy id serves the VLAN; empty when none does.
/// Almost always one interface does, and the SVIs of the VLAN tell which.
Wevin::IntfId findPolicyIdSvi(const AclHelper& aclHelper, Bridging::VlanIdOrNone vlan) {
  Wevin::IntfId found;
  bool several = false;
  aclHelper.aacd()->sviIndex()->forEachOnVlan(vlan, [&](const SviInfo& si) {
    const AradAclData& aad = *si.aad();
    const FapInfo& fap = *si.fap();
    if (!waitsForTunnelAgent(aad) || aclHelper.aradAclData(aad.key()) != &aad ||
        aad.fapInfo(fap.fapId()) != &fap || fap.sviInfo(si.intf()) != &si) {
      return;
    }
    several = several || (found && found != si.intf());
    found = si.intf();
  });
  return several ? firstPolicyIdSvi(aclHelper, vlan) : found;
}

}  // namespace

void AradAclSm::handleCmdRingStatus() {
  TRACE(5, "");
  const auto ring = aacd()->cmdRingStatus();
  consumeCompletedBatches(*ring);
  const U64 completedVersion = ring->completedVersion();
  TRACE(8, " Dequeued version ", completedVersion);
  aacd()->cmdRingConfig()->dequeuedVersionIs(completedVersion);
  if (qosHelper_) qosHelper_->ringCompleted(completedVersion);
  if (aclHelper()) aclHelper()->selectHeldRoutedPorts(completedVersion);
  if (const U64 copies = aacd()->restoreCopiesVersion();
      copies != 0 && completedVersion >= copies) {
    aacd()->restoreCopiesVersionIs(0);
    aacd()->rangeCheckerWaitsIs()->recheck();
    aacd()->warmStartHolds()->restoreCopiesDone();
  }
  aacd()->releaseUdfsUpTo(completedVersion);
  aacd()->ringCompletedUpTo(completedVersion);
  if (mirroringHelper_) mirroringHelper_->compileAwaitingEngines();
  if (tapAggHelper_) tapAggHelper_->buildAwaitingEngines();

  TRACE(2, " Size of pbrTcamSharingRequests = ", aacd()->pbrTcamSharingRequests());
  TRACE(2, " Size of aacd()->tcamSharingConfig()->request = ",
        aacd()->tcamSharingConfig()->requests());
  for (const auto& [index, held] : aacd()->tcamSharingDeferredRequestQueue()) {
    TRACE(7, " completedVersion: ", completedVersion,
          " tcamUpdateEnqueueVersion: ", held.tcamUpdateEnqueueVersion);
    if (held.tcamUpdateEnqueueVersion > completedVersion) break;
    aacd()->tcamSharingDeferredRequestQueueDel(index);
    releaseTcamSharingRequest(held);
  }
  if (pbrHelper_) pbrHelper_->handleRingCompleted();
}

void AradAclSm::releaseTcamSharingRequest(const PendingTcamSharingRequestInfo& held) {
  const auto& [version, request, policyId] = held;
  if (aacd()->pbrTcamSharingRequest(request) != policyId) {
    TRACE(2, " Stale tcamSharingConfig request : ", request, " : policyId = ", policyId,
          " : Ignored.");
    FAST_TRACE(2, " Stale tcamSharingConfig request : ", request, " : policyId = ", policyId,
               " : Ignored.");
    return;
  }

  const bool answered = tcamSharingAnswered(request, policyId);
  if (!answered) {
    FAST_TRACE(7, " Starting tcamSharingConfigClock");
    TRACE(7, " Starting tcamSharingConfigClock");
    aacd()->tcamSharingConfigClockTimeoutIs(Mox::now() + pendingTcamSharingOperationTimeout);
  }
  if (policyId == 0) {
    aacd()->tcamSharingConfig()->requestDel(request);
  } else {
    aacd()->tcamSharingConfig()->requestIs(request, policyId);
  }
  if (answered && pbrHelper_) {
    pbrHelper_->handleTcamSharingStatus(request, {TcamSharingResponse::applied, policyId});
  }
}

/// Whether the tunnel agent is in the wanted state already, so that no answer would ever come.
bool AradAclSm::tcamSharingAnswered(const TcamSharingRequest& request,
                                    VornTunnel::TcamSharingPolicyId policyId) const {
  const TcamSharingResponse response = tcamSharingStatus()->response(request);
  if (policyId == 0) {
    TRACE(2, " TcamSharingConfig delete: ", request, ", ", response);
    if (!shows(response, policyId)) return false;
    FAST_TRACE(7, " ", request, " not found in tcamSharingStatus");
    TRACE(7, " ", request, " not found in tcamSharingStatus");
    TRACE(7, " Invoking TcamSharingStatus handler");
    return true;
  }
  TRACE(2, " TcamSharingConfig add: ", request, " ", policyId);
  // What the configuration holds does not matter: a withdrawal that the tunnel agent has not seen
  // yet is overtaken by this request, and the tunnel agent then finds nothing to change.
  if (!shows(response, policyId)) return false;
  FAST_TRACE(7, " ", request, " : policyId = ", policyId, " : found in tcamSharingStatus");
  TRACE(7, " ", request, " : policyId = ", policyId, " : found in tcamSharingStatus");
  return true;
}

void AradAclSm::handleTcamSharingStatus(const TcamSharingRequest& request) {
  TRACE(5, " reqKey = ", request, " response = ", tcamSharingStatus()->response(request));
  checkAclsWaitingFor(request);
  if (pbrHelper_) {
    pbrHelper_->handleTcamSharingStatus(request, tcamSharingStatus()->response(request));
  }
  if (qosHelper_) qosHelper_->tcamSharingAnswered();
  aacd()->warmStartHolds()->withdrawalsAnswered();
}

void AradAclSm::checkAclsWaitingFor(const TcamSharingRequest& request) {
  if (const auto bindings = bindingsOf(request)) {
    for (const auto& [typeDir, binding] : bindings->aclTypeDirMap()) {
      const auto aad = aclHelper_->aradAclData(binding->aclKey());
      if (aad && waitsForTunnelAgent(*aad)) aclHelper_->checkStatus(aad);
    }
  }
}

/// A request that went out while the tunnel agent was busy can be brought back, by a change written
/// at once, to what the tunnel agent shows. The tunnel agent then has nothing to change and so
/// nothing to answer, and the request is answered here as the release answers it.
void AradAclSm::answerUnchangedTcamSharingRequests() {
  for (const TcamSharingRequest& request : std::exchange(rewrittenTcamSharingRequests_, {})) {
    if (isQueued(*aacd(), request)) continue;
    const auto policyId = aacd()->tcamSharingConfig()->request(request);
    if (shows(tcamSharingStatus()->response(request), policyId)) checkAclsWaitingFor(request);
  }
  if (!pbrHelper_) return;
  std::vector<std::pair<TcamSharingRequest, VornTunnel::TcamSharingPolicyId>> answered;
  for (const auto& [request, policyId] : aacd()->pbrTcamSharingRequest()) {
    if (isQueued(*aacd(), request)) continue;
    if (aacd()->tcamSharingConfig()->request(request) != policyId) continue;
    if (shows(tcamSharingStatus()->response(request), policyId)) {
      answered.emplace_back(request, policyId);
    }
  }
  for (const auto& [request, policyId] : answered) {
    pbrHelper_->handleTcamSharingStatus(request, {TcamSharingResponse::applied, policyId});
  }
}

/// The ACL bindings of the interface that a request is about; null when it has none.
Mox::Ptr<IntfToAclKey> AradAclSm::bindingsOf(const TcamSharingRequest& request) const {
  if (request.vlanId == Bridging::VlanIdOrNone::none) {
    return aacd()->intfToAclKeyMap(request.intfId);
  }
  const auto bindings =
      aacd()->intfToAclKeyMap(aacd()->intfVlanIdTable()->vlanIdToIntfId(request.vlanId));
  return bindings ? bindings
                  : aacd()->intfToAclKeyMap(findPolicyIdSvi(*aclHelper_, request.vlanId));
}

void AradAclSm::handleTcamSharingConfigClockTimeout() {
  const Mox::Seconds timeout = aacd()->tcamSharingConfigClockTimeout();
  TRACE(8, timeout == Mox::endOfTime ? " Stopping tcamSharingConfigClock"
                                     : " Starting tcamSharingConfigClock");
  tcamSharingConfigClock_.timeMinIs(timeout);
}

/// Gives up the wait for the tunnel agent. The requests that it has been sent stay.
void AradAclSm::handleTcamSharingConfigClock() {
  if (pbrHelper_) pbrHelper_->postPendingResult();
  withdrawDeferredPbrIds(*aacd());
  aacd()->tcamSharingDeferredRequestQueueDelAll();
  aacd()->pbrTcamSharingRequestDelAll();
  aacd()->pbrResultAwaitsRingIs(0);
  aacd()->tcamSharingConfigClockTimeoutIs(Mox::endOfTime);
}

}  // namespace Hardware::Vorn::AradAcl
