// The answers of the entry managers and of the tunnel agent, and the results that follow from them.

#include <algorithm>

#include "acl/ReplySm.h"
#include "common/AradAclCommonData.h"
#include "common/DeferredPbrIds.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/SviInfo.h"
#include "entrymgr/EntryRequest.h"
#include "pbr/AradPbrData.h"
#include "pbr/PbrHelper.h"
#include "trace/Trace.h"
#include "vorn/CmdRing.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAclPbr");

namespace Hardware::Vorn::AradAcl {
namespace {

using enum AradTcam::Database;

void stateIs(FapInfo& fap, EntriesState state) {
  fap.stateIs(state);
  for (const auto& [fapPortId, ii] : fap.intfInfo()) ii->stateIs(state);
}

}  // namespace

void PbrHelper::handleEntryReply(U32 id) {
  TRACE(7, " id: ", id);
  // Both are held, since withdrawing the request deletes them.
  const Mox::Ptr<Reply> reply = entryReply_->reply(id);
  if (!reply) return;
  const AradTcam::Database db = reply->dbType();
  if (db != dbIpPbr && db != dbIp6Pbr && db != dbMplsPbr && db != dbIp6Racl) return;
  TRACE(7, " dbType: ", db);
  const Mox::Ptr<Request> request = entryRequest_->request(id);
  ASSERT(request);
  if (db == dbIp6Racl && !aacd_->pbrRequests().contains(id)) return;

  const auto data = aradPbrData(aacd_->pbrRequests(id));
  ASSERT(data);
  const auto fap = data->fapInfo(reply->fapId());
  ASSERT(fap);
  TRACE(7, " status: ", reply->status(), " nofEntries: ", request->nofEntries(),
        " key: ", data->key(), " fapId: ", reply->fapId(), " fapPortId: ", reply->fapPortId());

  data->stateIs(entriesAllocPending);
  if (reply->status() == pending) {
    stateIs(*fap, entriesAllocPending);
    replySmIs(id, reply, ReplyType::pbr, [this](U32 answered) { handleEntryReply(answered); });
  } else if (reply->status() == failure) {
    acceptRefusal(*data, *fap, *request);
  } else if (reply->status() == success) {
    acceptEntries(*data, *fap, *request, reply);
  }
}

void PbrHelper::acceptRefusal(AradPbrData& data, FapInfo& fap, const Request& request) {
  stateIs(fap, entriesAllocFailed);
  data.deleteRequest(request.id());
  replySmDel(request.id());
  fap.reqIs(nullptr);
  for (const auto& [fapPortId, ii] : fap.intfInfo()) ii->reqIs(nullptr);
  for (const auto& [intf, si] : fap.sviInfo()) si->reqIs(nullptr);
  reportAllocation(data, request);
}

void PbrHelper::acceptEntries(AradPbrData& data, FapInfo& fap, const Request& request,
                              const Mox::Ptr<Reply>& reply) {
  for (const auto& [fapPortId, ii] : fap.intfInfo()) ii->repIs(reply);
  fap.repIs(reply);
  fap.stateIs(entriesAllocated);
  // Restored entries are on the chip already.
  if (request.entries()) return;
  // Beside an old version the interfaces keep their ids, and so nothing of the tunnel agent tells
  // when the new entries are on the chip: the result waits for the ring that writes them.
  const bool beside = fap.retiringReq() || fap.retiringRep();
  if (data.landsAmongRestored(*reply)) {
    // A part that drops closes its interfaces while it is written among them. One that only
    // routes lets its old entries there go first, and routes as without a policy meanwhile.
    if (drops(data)) {
      closeAmongRestored(data, fap);
    } else {
      data.eraseRestoredFirst(*reply);
    }
  }
  fap.installEntries();
  if (beside) {
    const U64 enqueued = aacd_->cmdRingConfig()->enqueueVersion();
    if (aacd_->cmdRingStatus()->completedVersion() < enqueued) {
      aacd_->pbrResultAwaitsRingIs(std::max(aacd_->pbrResultAwaitsRing(), enqueued));
    }
  }
  reportAllocation(data, request);
}

/// Only the answer that completes the policy's last FAP is reported.
void PbrHelper::reportAllocation(AradPbrData& data, const Request& request) {
  if (!data.entryAllocationDone()) return;
  // Behind the new entries on the ring.
  openAfterEdit(data.aclPolicyKey());
  openServedRebinds();
  data.stateIs(data.allocState());
  if (data.state() == entriesAllocated) {
    TRACE(7, " Check if there are pending ISEM updates");
    noteRangeCheckerWanted(data);
    setAsyncOperationResult({});
  } else {
    setAsyncOperationResult(Mox::concat("Failed to allocate ", request.nofEntries(),
                                        " entries for policy ", data.name()));
  }
}

Mox::String8 PbrHelper::report(Mox::String8 result) {
  setAsyncOperationResult(result);
  return result;
}

Mox::String8 PbrHelper::reportIdRefusal(Mox::String8 refusal) {
  if (resultWaits()) {
    asyncOperationResultIs({refusal});
  } else {
    setAsyncOperationResult(refusal);
  }
  return refusal;
}

void PbrHelper::setAsyncOperationResult(const Mox::String8& result) {
  // One result is held at most. The insertion of a FAP makes one for each policy, and a later
  // success must not hide a failure.
  const Mox::String8& held = asyncOperationResultPending_.error;
  if (!held.empty() && held != result) postPendingResult();

  if (resultWaits()) {
    TRACE(7, " Pending isem updates");
    aacd_->postAsyncOperationResultIs(true);
    asyncOperationResultPendingIs({result});
  } else {
    TRACE(7, " Posting AsyncOperationResult");
    aacd_->postAsyncOperationResultIs(false);
    asyncOperationResultIs({result});
  }
}

void PbrHelper::postPendingResult() {
  if (!aacd_->postAsyncOperationResult()) return;
  TRACE(2, " Posting pending tcamSharingConfig response");
  FAST_TRACE(2, " Posting pending tcamSharingConfig response");
  asyncOperationResultIs(asyncOperationResultPending_);
  aacd_->postAsyncOperationResultIs(false);
}

void PbrHelper::handleTcamSharingStatus(const VornTunnel::TcamSharingRequest& reqKey,
                                        const VornTunnel::TcamSharingResponse& resValue) {
  const auto policyId = aacd_->pbrTcamSharingRequest(reqKey);
  TRACE(7, ": reqKey = ", reqKey, ": resValue = ", resValue, ": policyId = ", policyId);
  if (aacd_->pbrTcamSharingRequest().contains(reqKey) && resValue.policyId != policyId) {
    constexpr auto mismatch =
        " PolicyId in TcamSharingResponse doesn't match tcamSharingConfig. Ignoring.";
    TRACE(7, " pbrTcamSharingRequest len: ", aacd_->pbrTcamSharingRequests());
    TRACE(7, mismatch);
    FAST_TRACE(7, mismatch);
    return;
  }

  aacd_->pbrTcamSharingRequestDel(reqKey);
  takeIdOversAnswered();
  lookAtStartsOf(reqKey.intfId);
  openServedRebinds();
  const U32 outstanding = aacd_->pbrTcamSharingRequests();
  if (!outstanding) {
    TRACE(8, " Stopping tcamSharingConfigClock");
    aacd_->tcamSharingConfigClockTimeoutIs(Mox::endOfTime);
  }
  TRACE(7, " pbrTcamSharingRequest len: ", outstanding);
  FAST_TRACE(7, " pbrTcamSharingRequest len: ", outstanding);
  if (resultWaits()) return;
  TRACE(7, " Received tcamSharingConfig response");
  postPendingResult();
}

void PbrHelper::endRebuild() {
  if (!aacd_->holdsPbrWithdrawals()) return;
  aacd_->makeHeldPbrWithdrawals();
  if (!resultWaits()) postPendingResult();
}

bool PbrHelper::resultWaits() const {
  return aacd_->pbrTcamSharingRequests() || resultAwaitsRing() || aacd_->holdsPbrWithdrawals();
}

bool PbrHelper::resultAwaitsRing() const {
  return aacd_->cmdRingStatus()->completedVersion() < aacd_->pbrResultAwaitsRing();
}

void PbrHelper::handleRingCompleted() {
  openServedRebinds();
  if (!aacd_->pbrResultAwaitsRing() || resultAwaitsRing()) return;
  aacd_->pbrResultAwaitsRingIs(0);
  if (resultWaits()) return;
  TRACE(7, " The ring has written what the result waits for");
  postPendingResult();
}

void PbrHelper::handlePendingOperationTimeout() {
  TRACE(7, "");
  while (!closedForEdit_.empty()) openAfterEdit(closedForEdit_.begin()->first);
  while (!closedForRebind_.empty()) openRebind(closedForRebind_.begin()->first);
  aacd_->makeHeldPbrWithdrawals();
  withdrawDeferredPbrIds(*aacd_);
  aacd_->tcamSharingDeferredRequestQueueDelAll();
  aacd_->pbrTcamSharingRequestDelAll();
  aacd_->pbrResultAwaitsRingIs(0);
  TRACE(8, " Stopping tcamSharingConfigClock");
  aacd_->tcamSharingConfigClockTimeoutIs(Mox::endOfTime);
}

std::map<Mox::Name, bool> PbrHelper::failuresByFap(const PolicyDataPtr& policyData,
                                                   MatchOption matchOption) const {
  std::map<Mox::Name, bool> failures;
  const auto data = aradPbrData({policyData->key(), matchOption});
  if (!data) return failures;
  // Entries that could not be written are given back as a refusal is (`FapInfo::failAllocation`).
  for (const auto& [fapId, fap] : data->fapInfo()) {
    failures[aacd_->hwVornStatus()->fapName(fapId)] = fap->state() == entriesAllocFailed;
  }
  for (const auto& [fapId, refused] : data->idRefusedFap()) {
    failures[aacd_->hwVornStatus()->fapName(fapId)] = true;
  }
  return failures;
}

}  // namespace Hardware::Vorn::AradAcl
