#include "mirroring/AradMirroringAclData.h"

#include "common/AradAclCommonData.h"
#include "compile/RuleInfo.h"
#include "compile/TcamHwAction.h"
#include "compile/TcamHwEntry.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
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
  AradMirroringAclData::handleInitialized();
}

void AradMirroringAclData::handleInitialized() {
  const MirroringFeature* row = findMirroringFeature(feature());
  ASSERT_AS("Unexpected mirroring feature type", row);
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
    const auto policerIndex = static_cast<U16>(session + 1);
    if (mirrorPolicerIndexValidate(policerIndex)) {
      hwAction->fieldIs(AradTcam::TcamAction::policer, 2 * policerIndex + 1);
    } else {
      TRACE(0, " Unexpected policerIndex value: ", policerIndex);
      FAST_TRACE(0, " Unexpected policerIndex value for session ", session);
    }
  }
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

}  // namespace Hardware::Vorn::AradAcl
