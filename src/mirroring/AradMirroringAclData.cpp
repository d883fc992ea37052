/*
 * Keeps, by FAP, the state that lets two aggregates hold one ACL number while a port moves between
 * them, and fits rule keys, actions and entry requests to mirroring. MirroringHelper::borrowNumber
 * drives the sharing: it sets borrowing_ around allocFapInfo, notes each aggregate as a sharer of
 * the other, then sets the place that the new entries go after. A sharer in numberSharers_ is only
 * a candidate, since it may have let the number go, so the queries compare its present number with
 * this one's. renumber, dropSharedNumber and delFapInfo end the sharing on this side only.
 */
#include "mirroring/AradMirroringAclData.h"

#include <algorithm>

#include "common/AradAclCommonData.h"
#include "compile/RuleInfo.h"
#include "compile/TcamHwAction.h"
#include "compile/TcamHwEntry.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entrymgr/Entries.h"
#include "entrymgr/EntryRequest.h"
#include "mirroring/MirroringFeatures.h"
#include "trace/Trace.h"
#include "vorn/TcamDbInfo.h"

TRACE_FACILITY("VornAclMirroring");

namespace Hardware::Vorn::AradAcl {

AradMirroringAclData::AradMirroringAclData(Kyt::AclKey key, U64 aclVersion,
                                           AradTcam::Database dbType,
                                           Mox::Ptr<EntryRequest> entryReq,
                                           Mox::Ptr<AradAclCommonData> aacd, bool shared,
                                           AclFeature feature)
    : AradAclData(std::move(key), aclVersion, dbType, std::move(entryReq), std::move(aacd), shared,
                  feature) {
  // A virtual call made while the base constructor runs does not reach this class, so its own part
  // of the setup runs here, once the base is complete.
  AradMirroringAclData::handleInitialized();
}

void AradMirroringAclData::handleInitialized() {
  const MirroringFeature* row = findMirroringFeature(feature());
  ASSERT_AS("Unexpected mirroring feature type", row);
  // MirroringHelper passes this value to shareKeyGenField to find the aggregate that a port leaves
  // or goes to, so it has to be set before the object is used.
  portKeyGenVarTypeIs(row->portKeyGenVarType);
}

Mox::Ptr<Request> AradMirroringAclData::addRequest(FapId fapId, FapPortId fapPortNo, U16 nofEntries,
                                                   const Mox::Ptr<Entries>& entries) {
  TRACE(5, " FapId: ", fapId, " FapPortId: ", fapPortNo, " noe: ", nofEntries, " db: ", dbType());
  FAST_TRACE(5, " FapId: ", fapId, " FapPortId: ", fapPortNo, " noe: ", nofEntries);
  const U32 id = entryReq()->newRequestId();
  const AradTcam::Database db = requestDb(fapId);
  // The reply may come before the request has been returned.
  aacd()->mirroringRequestsIs(id, key());
  TRACE(8, " db: ", db, " id: ", id);
  return fileRequest(id, db, fapId, fapPortNo, nofEntries, entries);
}

void AradMirroringAclData::deleteRequest(U32 id) {
  // The id leaves the shared table first, so that nobody finds this ACL by the id of a request
  // that is gone.
  aacd()->mirroringRequestsDel(id);
  entryReq()->requestDel(id);
}

void AradMirroringAclData::compileRuleKey(const Mox::Ptr<TcamHwEntry>& key, FapPortId fapPortNo,
                                          FapId fapId) {
  AradAclData::compileRuleKey(key, fapPortNo, fapId);
  doSetPrefix(key, key->dbInfo());
}

void AradMirroringAclData::updateActionForAcl(U32 ruleId, Acl::Action action, U16 session) {
  TRACE(5);
  const auto hwAction = Mox::make<TcamHwAction>(dbType());
  if (action == Acl::permit) {
    hwAction->fieldIs(AradTcam::TcamAction::mirror, session);
    // Session 3 gives index 4 and the field value 2 * 4 + 1 = 9. If the index is refused, the
    // policer field stays unset while the mirror field keeps the session.
    const auto policerIndex = static_cast<U16>(session + 1);
    if (mirrorPolicerIndexValidate(policerIndex)) {
      hwAction->fieldIs(AradTcam::TcamAction::policer, 2 * policerIndex + 1);
    } else {
      TRACE(0, " Unexpected policerIndex value: ", policerIndex);
      FAST_TRACE(0, " Unexpected policerIndex value for session ", session);
    }
  }
  // Any action other than permit gets here with neither field set, and still replaces what the
  // rule had before.
  ruleInfoIs(ruleId, aacd())->actionIs(hwAction);
}

Mox::Ptr<IntfInfo> AradMirroringAclData::boundPort(Wevin::IntfId intf) const {
  const auto mapping = aacd()->intfMapping(intf);
  const auto fap = mapping ? fapInfo(mapping->fapId()) : nullptr;
  return fap ? fap->intfInfo(mapping->fapPortId()) : nullptr;
}

bool AradMirroringAclData::portSelectionHeld(const IntfInfo& ii) const {
  return heldPort(ii.intf());
}

void AradMirroringAclData::numberSharedWith(FapId fapId,
                                            const Mox::Ptr<AradMirroringAclData>& other) {
  auto& sharers = numberSharers_[fapId];
  // Those that have let the number go since hold nothing of it.
  const auto fap = fapInfo(fapId);
  std::erase_if(sharers, [&](const auto& one) {
    const auto held = one->fapInfo(fapId);
    // Without state of its own on the FAP this aggregate shares nothing there, so the whole list
    // is emptied.
    return !fap || !held || held->aclNum() != fap->aclNum();
  });
  if (std::ranges::find(sharers, other) == sharers.end()) sharers.push_back(other);
}

U16 AradMirroringAclData::getBuddyDataIpkgv(FapId fapId) const {
  const auto fap = fapInfo(fapId);
  if (!fap || !fap->aclNum()) {
    // Until the FAP has a number here, the answer is the one to borrow; afterwards borrowing_ is
    // no longer looked at.
    const auto borrowed = borrowing_.find(fapId);
    return borrowed == borrowing_.end() ? 0 : borrowed->second;
  }
  const auto sharers = numberSharers_.find(fapId);
  if (sharers == numberSharers_.end()) return 0;
  for (const auto& other : sharers->second) {
    const auto otherFap = other->fapInfo(fapId);
    // With 7 here, a sharer that still has 7 makes the answer 7; if it has moved on to 9, the
    // answer is 0 and the number counts as unshared.
    if (otherFap && otherFap->aclNum() == fap->aclNum()) return fap->aclNum();
  }
  return 0;
}

std::optional<U32> AradMirroringAclData::lastPlaceOfNumber(FapId fapId) const {
  const auto fap = fapInfo(fapId);
  if (!fap || !fap->aclNum()) return std::nullopt;
  std::optional<U32> last;
  const auto note = [&](const AradMirroringAclData& holder) {
    const auto held = holder.fapInfo(fapId);
    if (!held || held->aclNum() != fap->aclNum()) return;
    // Entries being retired still occupy their places under the number, so they count as well;
    // otherwise new entries could be placed ahead of them.
    for (const auto& rep : {held->rep(), held->retiringRep()}) {
      if (!rep || !rep->entries() || !rep->entries()->entrys()) continue;
      const Entry& entry = rep->entries()->lastEntry();
      // The bank is in the upper bits, so places compare by bank first and then by offset: bank 2,
      // offset 5 gives 131077, above any 16-bit offset in bank 1.
      last = std::max(last.value_or(0), U32{entry.bankNo} << 16 | entry.offset);
    }
  };
  note(*this);
  if (const auto sharers = numberSharers_.find(fapId); sharers != numberSharers_.end()) {
    for (const auto& other : sharers->second) note(*other);
  }
  return last;
}

bool AradMirroringAclData::numberServesOthers(FapId fapId, FapPortId fapPortId) const {
  const auto fap = fapInfo(fapId);
  if (!fap || !fap->aclNum()) return false;
  const auto others = [&](const AradMirroringAclData& holder) {
    const auto held = holder.fapInfo(fapId);
    if (!held || held->aclNum() != fap->aclNum()) return false;
    // Two ports or more must include another one; a single port counts only if it is not the one
    // asked about.
    return held->intfInfos() > 1 || (held->intfInfos() == 1 && !held->intfInfo(fapPortId));
  };
  if (others(*this)) return true;
  const auto sharers = numberSharers_.find(fapId);
  return sharers != numberSharers_.end() &&
         std::ranges::any_of(sharers->second, [&](const auto& other) { return others(*other); });
}

// Needs state on the FAP, which is not checked here. On failure both the number and the list of
// sharers are as before, so the caller can free a number elsewhere and try again, as
// requestEntriesOnceSettled does.
bool AradMirroringAclData::renumber(FapId fapId) {
  const auto fap = fapInfo(fapId);
  const U16 shared = fap->aclNum();
  // Another holder keeps the number, so it does not go back to the pool.
  fap->clearAclNum();
  auto sharers = numberSharers_.extract(fapId);
  if (fap->setAclNum() == success) {
    // The place after the other's entries matters only under a common number.
    placeAfter_.erase(fapId);
    return true;
  }
  fap->aclNumIs(shared);
  if (sharers) numberSharers_.insert(std::move(sharers));
  return false;
}

void AradMirroringAclData::dropSharedNumber(FapId fapId) {
  // Another holder keeps the number, so it does not go back to the pool.
  fapInfo(fapId)->clearAclNum();
  numberSharers_.erase(fapId);
  placeAfter_.erase(fapId);
  actionsAhead_.erase(fapId);
}

// An optional keeps place 0, which is bank 0 and offset 0, apart from having no place set.
std::optional<U32> AradMirroringAclData::placeAfterOther(FapId fapId) const {
  const auto found = placeAfter_.find(fapId);
  if (found == placeAfter_.end()) return std::nullopt;
  return found->second;
}

VornAclStatus AradMirroringAclData::delFapInfo(FapId fapId) {
  // The number goes back to the pool unless another aggregate holds it still.
  const VornAclStatus status = AradAclData::delFapInfo(fapId);
  // borrowing_ is not touched here, since borrowNumber removes its own entry as soon as
  // allocFapInfo returns.
  numberSharers_.erase(fapId);
  placeAfter_.erase(fapId);
  actionsAhead_.erase(fapId);
  return status;
}

}  // namespace Hardware::Vorn::AradAcl
