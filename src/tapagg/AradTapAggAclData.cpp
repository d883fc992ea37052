/*
 * Ties the rules of a tap aggregation ACL to the FAPs that carry it. Requests for entries are
 * filed per FAP, and the states in `fapInfo()` then tell whether allocation is over and how it
 * ended. Actions of existing rules can be rewritten in place. Teardown frees the entries before it
 * clears the rules and releases the interfaces.
 */
#include "tapagg/AradTapAggAclData.h"

#include "common/AradAclCommonData.h"
#include "compile/RuleInfo.h"
#include "compile/TcamHwAction.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entrymgr/EntryRequest.h"
#include "trace/Trace.h"
#include "vorn/Status.h"
#include "vorn/TcamDbInfo.h"

TRACE_FACILITY("VornAclTapAgg");

namespace Hardware::Vorn::AradAcl {

AradTapAggAclData::AradTapAggAclData(Kyt::AclKey key, U64 aclVersion, AradTcam::Database dbType,
                                     Mox::Ptr<EntryRequest> entryReq,
                                     Mox::Ptr<AradAclCommonData> aacd,
                                     TapAggAclDataKey tapAggAclDataKey)
    : AradAclData(std::move(key), aclVersion, dbType, std::move(entryReq), std::move(aacd),
                  /*shared=*/true, featureTapAgg),
      tapAggAclDataKey_(std::move(tapAggAclDataKey)) {
  // No override of a further derived class can be reached while this constructor runs, and the
  // qualified name makes that plain.
  AradTapAggAclData::handleInitialized();
}

void AradTapAggAclData::handleInitialized() {
  TRACE(8, "");
  ASSERT(type() == Acl::ip || type() == Acl::ipv6 || type() == Acl::mac);
  const PortKeyGenVarType field = fieldOf(type());
  TRACE(5, " Setting portKeyGenVarType to ", field);
  FAST_TRACE(5, " Setting portKeyGenVarType to ", Mox::number(field));
  portKeyGenVarTypeIs(field);
}

bool AradTapAggAclData::writesActionsAhead(FapId fapId) const {
  return AradAclData::writesActionsAhead(fapId) || aacd()->restoreCopiesVersion() != 0;
}

Mox::String8 AradTapAggAclData::linecardName() const {
  TRACE(8, "");
  if (!fapInfos()) {
    TRACE(8, " Empty fapInfo collection");
    return {};
  }
  // The name is taken from the first FAP, so there may be no second one.
  ASSERT(fapInfos() == 1);
  return fapNameToLinecardName(aacd()->hwVornStatus()->fapName(fapInfo().begin()->key));
}

// A failed FAP counts as done, and so does an ACL without FAPs. The outcome has to be asked of
// `allocState`.
bool AradTapAggAclData::entryAllocationDone() const {
  TRACE(8, "");
  for (const auto& [fapId, fap] : fapInfo()) {
    if (fap->state() == entriesInit || fap->state() == entriesAllocPending) return false;
  }
  return true;
}

// One failed FAP fails the whole ACL. A FAP that is still pending is not told apart from success,
// so the answer counts only once `entryAllocationDone` is true.
EntriesState AradTapAggAclData::allocState() const {
  TRACE(8, "");
  for (const auto& [fapId, fap] : fapInfo()) {
    if (fap->state() == entriesAllocFailed) return entriesAllocFailed;
  }
  return entriesAllocated;
}

void AradTapAggAclData::updateActionForAcl(U32 seqNum, const Mox::Ptr<TcamHwAction>& action) {
  TRACE(5, ": seq num :", seqNum);
  FAST_TRACE(5, ": seq num :", seqNum);
  if (!ruleNumStart().contains(seqNum)) return;
  const U32 start = ruleNumStart(seqNum);
  const auto next = ruleNumStart().from(seqNum + 1);
  // The rules of a sequence number end where those of the next one begin. If 10 starts at rule 0
  // and 20 at rule 3, of 5 rules in all, then 10 has rules 0 to 2, and 20, the last, has 3 and 4.
  const U32 end = next ? next->value : nofRules();
  if (end <= start) return;

  // The rules take the action first, because the updates of shadow and chip below are given only
  // the range of rule numbers, not the action.
  for (U32 ruleNum = start; ruleNum < end; ++ruleNum) ruleInfo(ruleNum)->actionIs(action);
  for (const auto& [fapId, fap] : fapInfo()) {
    if (!fap->rep()) {
      TRACE(8, " No entries allocated for fap: ", fapId, " yet");
      continue;
    }
    ASSERT_SUCCESS(updateHwShadowTcamActionEntry(fap->fapmask(), start, end));
    ASSERT_SUCCESS(updateHwTcamActionEntry(fap->fapmask(), start, end));
    fap->entriesWritten();
  }
}

Mox::Ptr<Request> AradTapAggAclData::addRequest(FapId fapId, FapPortId fapPortId, U16 noe,
                                                const Mox::Ptr<Entries>& entries) {
  TRACE(5, " FapId: ", fapId, " FapPortId: ", fapPortId, " noe ", noe);
  FAST_TRACE(5, " ", fapId, " ", fapPortId, " ", noe);
  const U32 id = entryReq()->newRequestId();
  // The id is tied to this ACL before the request is filed, so the owner of a request can be found
  // as soon as it exists.
  aacd()->tapAggRequestsIs(id, tapAggAclDataKey_);

  const auto dbInfo = aacd()->getDbInfo(dbType(), fapId);
  // A FAP that names a primary database gets the request there; otherwise it goes to the database
  // of the ACL itself.
  const bool served = dbInfo && dbInfo->primaryDb() != AradTcam::dbNone;
  fileRequest(id, served ? dbInfo->primaryDb() : dbType(), fapId, fapPortId, noe, entries);
  return entryReq()->request(id);
}

// Undoes both records that `addRequest` made under this id.
void AradTapAggAclData::deleteRequest(U32 id) {
  TRACE(5, "( ", id, " )");
  FAST_TRACE(5, "( ", id, " )");
  aacd()->tapAggRequestsDel(id);
  entryReq()->requestDel(id);
}

VornAclStatus AradTapAggAclData::releaseIntfs() {
  TRACE(5, "");
  for (const auto& [fapId, fap] : fapInfo()) {
    if (!fap->intfInfos()) ASSERT_SUCCESS(delFapInfo(fapId));
    for (const auto& [fapPortId, ii] : fap->intfInfo()) {
      // An interface without logical ones is released once, with an empty logical key; otherwise
      // each logical one is released by its own key.
      if (!ii->logicalIntfs()) ASSERT_SUCCESS(releaseIntf(ii->intf(), {}));
      for (const auto& logical : ii->logicalIntf()) {
        ASSERT_SUCCESS(releaseIntf(ii->intf(), logical.key));
      }
    }
  }
  return success;
}

// 0 stands for no buddy as well as for a buddy that is not on this FAP.
U16 AradTapAggAclData::getBuddyDataIpkgv(FapId fapId) const {
  const auto fap = buddy_ ? buddy_->fapInfo(fapId) : nullptr;
  return fap ? fap->aclNum() : 0;
}

void deleteRuleForIntf(const Mox::Ptr<AradTapAggAclData>& data) {
  ASSERT(data);
  TRACE(7, ": ", data->name());
  FAST_TRACE(7, ": ", data->name());
  // Erasing goes by the count of rules, so the entries have to be freed before that count is set
  // to 0.
  ASSERT_SUCCESS(data->freeEntries());
  data->nofRulesIs(0);
  data->ruleInfoDelAll();
  data->toolGroupNameDelAll();
  data->idTagDelAll();
  data->permitDelAll();
  // The erased entries read their engines until the ring has written that.
  data->releaseUdfsAfterRing();
  ASSERT_SUCCESS(data->releaseIntfs());
  // From here on `getBuddyDataIpkgv` gives 0 for every FAP.
  data->buddyIs(nullptr);
}

}  // namespace Hardware::Vorn::AradAcl
