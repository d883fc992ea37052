#include "qos/AradQosClassAclData.h"

#include "common/AradAclCommonData.h"
#include "common/WarmStartHolds.h"
#include "compile/RuleInfo.h"
#include "compile/TcamHwEntry.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/KeyGenVar.h"
#include "entries/SviInfo.h"
#include "entrymgr/EntryRequest.h"
#include "qos/HeldPolicyIdEntries.h"
#include "qos/Policers.h"
#include "qos/QosHelperBase.h"
#include "trace/Trace.h"
#include "vorn/TcamDbInfo.h"

TRACE_FACILITY("VornAclQosTypes");

namespace Hardware::Vorn::AradAcl {

void PMapKeyAradAclData::aradAclQosDataIs(AradQosClassAclData* member) {
  if (!member) {
    Mox::throwRangeException(
        "null _aradAclQosData parameter to mutator for "
        "Hardware::Vorn::AradAcl::PMapKeyAradAclData::aradAclQosData not allowed\"");
  }
  aradAclQosDataIs(member->aradAclQosKey(), member);
}

AradQosClassAclData::AradQosClassAclData(Kyt::AclKey key, U64 aclVersion, AradTcam::Database dbType,
                                         Mox::Ptr<EntryRequest> entryReq,
                                         Mox::Ptr<AradAclCommonData> aacd, bool shared,
                                         AclFeature feature, AradAclQosKey aradAclQosKey,
                                         Mox::Ptr<AradQosCommonData> aqcd,
                                         Mox::Ptr<const PdpDatabase> pdpDatabase)
    : AradAclData(std::move(key), aclVersion, dbType, std::move(entryReq), std::move(aacd), shared,
                  feature),
      aradAclQosKey_(std::move(aradAclQosKey)),
      aqcd_(std::move(aqcd)),
      pdpDatabase_(std::move(pdpDatabase)) {
  AradQosClassAclData::handleInitialized();
}

AradQosClassAclData::~AradQosClassAclData() {
  if (!numberSharers_.empty()) --aqcd_->classAclsSharingNumbers;
}

void AradQosClassAclData::handleInitialized() {
  ASSERT(feature() == featureQos || feature() == featurePdp);
  portKeyGenVarTypeIs(feature() == featureQos ? PortKeyGenVarType::qos
                                              : PortKeyGenVarType::qosPolicer);
  keyTypeIs(keyTypeOf(aradAclQosKey_.pmapKey));
}

Mox::Ptr<Request> AradQosClassAclData::addRequest(FapId fapId, FapPortId fapPortNo, U16 nofEntries,
                                                  const Mox::Ptr<Entries>& entries) {
  TRACE(5, " fap=", fapId, " fapPort=", fapPortNo, " noe=", nofEntries);
  FAST_TRACE(5, " fap=", fapId, " fapPort=", fapPortNo, " noe=", nofEntries);
  const U32 id = entryReq()->newRequestId();
  aacd()->qosRequestsIs(id, aradAclQosKey_);
  TRACE(8, "( ", id, " )");
  const AradTcam::Database db = requestDb(fapId);
  const auto& held = aqcd_->heldPolicyIdEntries;
  if (!held || entries || !isUsingPolicyId() || !nofRules()) {
    return fileRequest(id, db, fapId, fapPortNo, nofEntries, entries);
  }
  // A map that a warm start builds again as it was takes back the entries that the chips mark by.
  // Its keys carry its policy id in place of a port.
  const auto fap = fapInfo(fapId);
  const auto keys = fap && fap->aclNum() ? compiledKeys(fapId, FapPortId(fap->aclNum()))
                                         : std::vector<Mox::Ptr<TcamHwEntry>>();
  const auto holdsActions = [&](const std::vector<Entry>& run) {
    return holdsActionsAt(fapId, run);
  };
  return fileRequest(id, db, fapId, fapPortNo, nofEntries,
                     held->takeOrPlaceBeside(id, fapId, db, keys, nofEntries, holdsActions));
}

void AradQosClassAclData::deleteRequest(U32 id) {
  TRACE(5, "( ", id, " )");
  aacd()->qosRequestsDel(id);
  entryReq()->requestDel(id);
}

void AradQosClassAclData::compileRuleKey(const Mox::Ptr<TcamHwEntry>& key, FapPortId fapPortNo,
                                         FapId fapId) {
  AradAclData::compileRuleKey(key, fapPortNo, fapId);
  // IPv6 maps selected by a policy id have a database of their own, searched after that of the
  // ports.
  const bool sharesPortsDatabase = dbType() == AradTcam::dbIpQos || dbType() == AradTcam::dbMacQos;
  if (!isUsingPolicyId() || !sharesPortsDatabase) return;
  constexpr U32 noPortMap = 0;
  doCompileKey(key, AradTcam::TcamQualifier::qosSelector, noPortMap, ~U32{0});
}

U16 AradQosClassAclData::getBuddyDataIpkgv(FapId fapId) const {
  TRACE(5, " fap=", fapId);
  for (const auto& [qosKey, buddy] : aradAclBuddyData_->aradAclQosData()) {
    const auto fap = buddy == this ? nullptr : buddy->fapInfo(fapId);
    if (fap && fap->aclNum()) return fap->aclNum();
  }
  // A number shared with another map stays with whichever holds it last.
  if (numberSharers_.empty() && borrowing_.empty()) return 0;
  if (const auto fap = fapInfo(fapId); fap && fap->aclNum()) {
    return numberShared(fapId) ? fap->aclNum() : 0;
  }
  const auto borrowed = borrowing_.find(fapId);
  return borrowed == borrowing_.end() ? 0 : borrowed->second.first;
}

Mox::Ptr<IntfInfo> AradQosClassAclData::portInfo(Wevin::IntfId intfId) const {
  const auto mapping = aacd()->intfMapping(intfId);
  const auto fap = mapping ? fapInfo(mapping->fapId()) : nullptr;
  return fap ? fap->intfInfo(mapping->fapPortId()) : nullptr;
}

bool AradQosClassAclData::intfMapping(Wevin::IntfId intfId, Wevin::IntfId lagIntf) {
  const auto ii = portInfo(intfId);
  if (!ii) return false;
  const Wevin::IntfId logicalIntf = lagIntf ? lagIntf : intfId;
  if (keyType() == keyTypePkgv) ii->logicalIntfIs(logicalIntf, true);
  return ii->logicalIntf(logicalIntf);
}

// The policy id stays: the map's other ACLs may be using it, and it goes with its last user.
void AradQosClassAclData::freeResources(FapId fapId) {
  TRACE(5, " fap=", fapId);
  const auto fap = fapInfo(fapId);
  ASSERT(fap);
  U32 uses = fap->sviInfos();
  for (const auto& [fapPortId, ii] : fap->intfInfo()) uses += ii->logicalIntfs();
  while (uses--) freePolicers(fapId);
  deletePolicerFapInfo(fapId);
}

void AradQosClassAclData::stateOnFapIs(FapId fapId, EntriesState state) {
  const auto fap = fapInfo(fapId);
  for (const auto& [fapPortId, ii] : fap->intfInfo()) ii->stateIs(state);
  for (const auto& [intf, si] : fap->sviInfo()) si->stateIs(state);
  fap->stateIs(state);
}

void AradQosClassAclData::takePolicyIdBeforeStart(FapId fapId, Wevin::IntfId intf) {
  const U16 id = aacd()->qosPolicyIdBeforeStart({intf, fapId, {}});
  if (!id) return;
  const auto pool = getPolicyKeyGenVar(fapId);
  if (!pool) return;
  const Mox::String8 pkey = getPolicyIdKey();
  if (const auto held = pool->policyId(pkey); held && held->value()) return;
  if (pool->taken(id)) return;
  TRACE(5, " ", name(), " takes again the policy id ", id, " of ", intf, " on fap ", fapId);
  pool->removeNum(id);
  // A new record, with no user yet: taking the id counts the first.
  const auto policyId = pool->policyIdIs(pkey);
  policyId->valueIs(id);
  policyId->stateIs(PolicyIdStatus::policyIdAllocated);
}

void AradQosClassAclData::claimKeptPolicyId(FapId fapId, Wevin::IntfId intf) {
  WarmStartHolds& holds = *aacd()->warmStartHolds();
  const PoolOnFap pool = numberPool(fapId);
  holds.withhold(fapId);
  const auto ids = getPolicyKeyGenVar(fapId);
  if (!ids) return;
  const Mox::String8 pkey = getPolicyIdKey();
  if (const auto held = ids->policyId(pkey); held && held->value()) return;
  if (keyType() != keyTypePolicyId) return;
  const U16 id = holds.claim(pool, [&] { return std::set<NumberHolder>{intf}; });
  if (!id) return;
  TRACE(5, " ", name(), " takes back the policy id ", id, " of ", intf, " on fap ", fapId);
  const auto policyId = ids->policyIdIs(pkey);
  policyId->valueIs(id);
  policyId->stateIs(PolicyIdStatus::policyIdAllocated);
}

void AradQosClassAclData::awaitTakeOver(FapId fapId) {
  fapInfoIs(fapId, this)->awaitsNumberIs(true);
  aqcd_->takingOver.emplace(aradAclQosKey_, fapId);
}

bool AradQosClassAclData::awaitsTakeOver(FapId fapId) const {
  return !aqcd_->takingOver.empty() && aqcd_->takingOver.contains({aradAclQosKey_, fapId});
}

VornAclStatus AradQosClassAclData::delFapInfo(FapId fapId) {
  if (!aqcd_->takingOver.empty()) aqcd_->takingOver.erase({aradAclQosKey_, fapId});
  // The number goes back to the pool unless another map holds it still (`getBuddyDataIpkgv`).
  const VornAclStatus status = AradAclData::delFapInfo(fapId);
  if (numberSharers_.erase(fapId) && numberSharers_.empty()) --aqcd_->classAclsSharingNumbers;
  borrowing_.erase(fapId);
  return status;
}

Mox::Ptr<FapInfo> AradQosClassAclData::joinFap(FapId fapId, Wevin::IntfId intf) {
  // A FAP where a map of VLAN interfaces waits for an id goes on waiting as more of its VLAN
  // interfaces come there: each waits too, and shares the id that the first is given.
  if (keyType() == keyTypePolicyIdSvi) {
    if (const auto waiting = fapInfo(fapId); waiting && waiting->awaitsNumber()) return nullptr;
  }
  if (isUsingPolicyId() && !fapInfo(fapId)) {
    takePolicyIdBeforeStart(fapId, intf);
    claimKeptPolicyId(fapId, intf);
  }
  const VornAclStatus status = allocFapInfo(fapId);
  const auto fap = fapInfo(fapId);
  if (fap->sharingState() == sharingFailed || fap->state() == entriesAllocFailed) return nullptr;
  // The port maps are restored, and the policy ids of the maps of sub-interfaces and routed ports
  // are kept for the interfaces that had them. The maps of VLAN interfaces, which a fresh start
  // serves before those, wait while the start may still give them one of those ids.
  const auto waits = [&] {
    const WarmStartHolds& holds = *aacd()->warmStartHolds();
    const PoolOnFap pool = numberPool(fapId);
    return keyType() == keyTypePolicyIdSvi ? holds.holdsForTheFirst(pool) : holds.holds(pool);
  };
  if (status != success && waitsForKeptNumbers() && waits()) {
    TRACE(5, "Waiting for the numbers that the restore holds on fap: ", fapId);
    fap->awaitsNumberIs(true);
    return nullptr;
  }
  if (status != success) {
    TRACE(5, "Setting the sharing state to failed for fap: ", fapId);
    fap->sharingStateIs(sharingFailed);
    return nullptr;
  }
  fap->sharingStateIs(sharingSucceeded);
  return fap;
}

void AradQosClassAclData::programPtcProfile(Wevin::IntfId port, bool set) {
  if (needsPtcProfile()) aacd()->programPtcPortProfile(port, PtcPortProfileBit::qos, set);
}

void AradQosClassAclData::dropRules() {
  ASSERT_SUCCESS(freeEntries());
  nofRulesIs(0);
  ruleInfoDelAll();
}

}  // namespace Hardware::Vorn::AradAcl
