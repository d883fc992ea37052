// The helper's class ACLs, the answers to their requests, and the outcome of each policy.

#include "qos/QosHelperBase.h"

#include <algorithm>
#include <map>
#include <vector>

#include "acl/FeatureDatabases.h"
#include "agent/LogMessages.h"
#include "chip/cmdring/MeterEncodings.h"
#include "common/AradAclCommonData.h"
#include "common/Environment.h"
#include "common/WarmStartHolds.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/SviInfo.h"
#include "entrymgr/DbSm.h"
#include "entrymgr/EntryRequest.h"
#include "qos/AradQosClassAclData.h"
#include "qos/Policers.h"
#include "shadow/HwShadow.h"
#include "trace/Trace.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAclQos");

namespace Hardware::Vorn::AradAcl {
namespace {

using Kyt::servicePolicyKeyOf;

void publishCapabilities(Qos::AclHwStatus& status) {
  status.policyQosSupportedIs(true);
  status.ip6AclsSupportedIs(true);
  status.policyQosActionsSupportedIs(Qos::actionSetDscp, true);
  status.policyQosActionsSupportedIs(Qos::actionSetTc, true);
  status.policyQosNumCMapSupportedIs(255);
  status.ingressPolicingSupportedIs(true);
  status.sharedPolicerSupportedIs(true);
  status.policeByteModeMinBurstBytesIs(0);
  status.policeByteModeMaxBurstBytesIs(maxMeterBurstBytes);
  status.policeByteModeMinRateKbpsIs(minMeterRateKbps);
  status.policeByteModeMaxRateKbpsIs(maxMeterRateKbps);
  status.asyncSupportRequiredIs(true);
  status.subIntfPolicyQosSupportedIs(true);
  status.sviPolicyQosSupportedIs(true);
  status.sviPolicyQosSharingSupportedIs(true);
  status.sviPolicyQosDefaultSharingIs(true);
  status.routedPortSubIntfQosAclSharingSupportedIs(true);
  status.hwStatusReportingSupportedIs(true);
}

/// A request that names its entries has found them in the chip after a restart. One that took
/// over held entries writes them again, with what they hold.
bool installsNow(const Request& req, bool adopted) { return !req.entries() || adopted; }

void handleSuccessReply(FapInfo& fap, const Mox::Ptr<Reply>& reply, const Request& req,
                        bool adopted) {
  fap.acceptEntries(reply);
  if (installsNow(req, adopted)) fap.installEntries();
}

}  // namespace

QosHelperBase::QosHelperBase(const Inputs& inputs)
    : QosAclHelper(inputs.engine),
      entryRequest_(inputs.entryRequest),
      entryReply_(inputs.entryReply),
      aacd_(inputs.aacd),
      acsd_(inputs.acsd),
      vlanFapConfig_(inputs.vlanFapConfig),
      vornCliConfig_(inputs.vornCliConfig) {
  handleInitialized();
  aacd_->rangeCheckerWaitsIs()->featureIs(this, [this] { rebuildForRangeCheckers(); });
}

QosHelperBase::~QosHelperBase() {
  aacd_->rangeCheckerWaitsIs()->featureDel(this);
  qosPolicyHwStatusDelAll();
  aradAclQosDataDelAll();
  aradUnkUcastStormCtrlDataDel();
  pmapKeyAradAclDataDelAll();
  dbSmDelAll();
}

void QosHelperBase::handleInitialized() {
  TRACE(5);
  aqcdIs(Mox::make<AradQosCommonData>());
  aqcd_->policerManagerIs();
  aqcd_->boundElsewhere = [this](const Kyt::QosPolicyMapKey& key, Wevin::IntfId intf) {
    return boundElsewhere(key, intf);
  };
  aqcd_->portBoundElsewhere = [this](const Kyt::QosPolicyMapKey& key, Wevin::IntfId port) {
    return portBoundElsewhere(key, port);
  };
  keepPolicyIdsBeforeStart();
  initializedIs(true);
}

// At a warm start each policy id of a sub-interface or a routed port goes to the first map bound
// there again, as the port map numbers that the restore holds do: a map bound elsewhere meanwhile,
// which finds none free, waits, and takes one from a map that the replay reaches after it
// (`takeFromLaterUse`), as a fresh start gives it. The maps of VLAN interfaces, which a fresh
// start serves first, take free ones as they come, and where none is free wait too.
void QosHelperBase::keepPolicyIdsBeforeStart() {
  if (!aacd_->hwShadow() || !aacd_->hwShadow()->reused()) return;
  WarmStartHolds& holds = *aacd_->warmStartHolds();
  for (const auto& [request, id] : aacd_->qosPolicyIdBeforeStart()) {
    if (Wevin::VlanIntfId::isVlanIntfId(request.intfId)) continue;
    holds.keep({request.fapId, {Acl::AclDirection::in, featureQos, false, Acl::ip}, true}, id,
               request.intfId);
  }
}

void QosHelperBase::hwInit() {
  TRACE(5);
  if (aacd_->hwVornStatus()->oldestFapInSystem() != FapType::firstGeneration) {
    if (Env::simulation()) publishCapabilities(*qosAclHwStatus());
    qosEcnSupportIs(true);
  }
  qosAclHwStatus()->hwInitializedIs(true);
  qosAclSliceHwStatus()->hwInitializedIs(true);
  // What an earlier run published is rebuilt with the class ACLs.
  qosAclSliceHwStatus()->policyMapPartDelAll();
  qosAclSliceHwStatus()->policyMapFapDelAll();
  qosAclSliceHwStatus()->policyMapFapPartDelAll();
}

Kyt::QosClassCounterData QosHelperBase::counterUpdateRequest(const ClassData&, const Kyt::AclKey&) {
  TRACE(9);
  return {};
}

// The class ACLs

QosHelperBase::AadPtr QosHelperBase::fileAradAclData(const AradAclQosKey& qosKey,
                                                     const Kyt::AclKey& aclKey, U64 aclVersion,
                                                     AclFeature feature) {
  if (AadPtr present = aradAclQosData(qosKey)) return present;
  const auto db = getAradAclDataDb(qosKey.type, feature, keyTypeOf(qosKey.pmapKey));
  const auto aad = Mox::make<AradQosClassAclData>(aclKey, aclVersion, db, entryRequest_, aacd_,
                                                  true, feature, qosKey, aqcd_, getPdpDatabase());
  aradAclQosDataIs(qosKey, aad);
  mayBePending_.insert(qosKey);
  const auto buddies = pmapKeyAradAclDataIs(qosKey.pmapKey);
  buddies->aradAclQosDataIs(aad.ptr());
  aad->aradAclBuddyDataIs(buddies);
  return aad;
}

void QosHelperBase::dropAradAclData(AradAclQosKey key) {
  // A buddy that waited for this one is to be answered.
  if (!refusedBesideBuddies_.empty()) askAgainTask_.schedule();
  std::erase_if(askedAgain_, [&](const auto& asked) { return asked.first == key; });
  const AclFeature feature = key.pmapKey.pmapType == Qos::mapPdp ? featurePdp : featureQos;
  aacd_->warmStartHolds()->stopWaiting(
      feature, [&](const auto&, const NumberWaiter& waiter) { return waiter.qosMap == key; });
  std::erase_if(aqcd_->takingOver, [&](const auto& waits) { return waits.first == key; });
  removeQosPolicyAadStatus(key);
  const auto buddies = pmapKeyAradAclDataIs(key.pmapKey);
  buddies->aradAclQosDataDel(key);
  if (!buddies->aradAclQosDatas()) pmapKeyAradAclDataDel(key.pmapKey);
  aradAclQosDataDel(key);
  mayBePending_.erase(key);
}

// Replies

void QosHelperBase::handleEntryReply(U32 id) {
  TRACE(5, ": ReqId:", id);
  FAST_TRACE(5, ": ReqId:", id);
  const auto reply = entryReply_->reply(id);
  if (!reply || !doValidateReplyDatabase(*reply)) return;
  TRACE(5, " : Reply dbType ", reply->dbType());

  const auto req = entryRequest_->request(id);
  ASSERT(req);
  const AadPtr aad = aradAclQosData(aacd_->qosRequests(id));
  if (!aad) return;
  const FapId fapId = reply->fapId();
  const auto fapInfo = aad->fapInfo(fapId);
  ASSERT(fapInfo);
  TRACE(5, ", Status: ", reply->status(), ", noe : ", reply->nofEntries());
  TRACE(5, "  acl: ", aad->aradAclQosKey().pmapKey, ", fapNo: ", fapId,
        "  fapPortNo: ", reply->fapPortId());

  aad->stateIs(entriesAllocPending);
  switch (reply->status()) {
    case pending:
      aad->stateOnFapIs(fapId, entriesAllocPending);
      break;
    case success:
      askedAgain_.erase({aad->aradAclQosKey(), fapId});
      if (installsNow(*req, entryRequest_->adopts(id)) && aad->takesHeldPolicer(fapId, *reply)) {
        repliesAfterRing_.insert(id);
        aad->stateOnFapIs(fapId, entriesAllocPending);
        break;
      }
      handleSuccessReply(*fapInfo, reply, *req, entryRequest_->adopts(id));
      break;
    case failure:
      if (awaitsBuddies(*aad, fapId, id)) break;
      handleFailureReply(aad, fapId, id);
      break;
  }
  if (!refusedBesideBuddies_.empty()) askAgainTask_.schedule();
  reportStatus(*aad);
  dropWhatEditsLeft(aad->aradAclQosKey().pmapKey, false);
  // Once it has its entries, where a range checker may have come free while they were on their way.
  if (aad->rangeCheckerWanted()) {
    rangeCheckerWaiters_.note(aad->aradAclQosKey().pmapKey);
    aacd_->rangeCheckerWaitsIs()->recheck();
  }
}

void QosHelperBase::handleRepliesAfterRing() {
  for (const U32 id : std::exchange(repliesAfterRing_, {})) {
    // Gone, or asked for anew meanwhile.
    const auto reply = entryReply_->reply(id);
    const AadPtr aad = reply ? aradAclQosData(aacd_->qosRequests(id)) : nullptr;
    const auto fap = aad ? aad->fapInfo(reply->fapId()) : nullptr;
    if (!fap || !fap->req() || fap->req()->id() != id || fap->rep()) continue;
    handleEntryReply(id);
  }
}

bool QosHelperBase::buddyAsking(const AradQosClassAclData& aad, FapId fapId) const {
  const auto buddies = pmapKeyAradAclData(aad.aradAclQosKey().pmapKey);
  if (!buddies) return false;
  const auto waits = [&](const AradAclQosKey& key) {
    return std::ranges::any_of(refusedBesideBuddies_, [&](const Refusal& refusal) {
      return refusal.key == key && refusal.fapId == fapId;
    });
  };
  // A buddy that has its answer holds its banks for good; one that waits itself holds none.
  return std::ranges::any_of(buddies->aradAclQosData(), [&](const auto& entry) {
    const auto fap = entry.value == &aad ? nullptr : entry.value->fapInfo(fapId);
    return fap && fap->req() && !fap->rep() && fap->state() != entriesAllocFailed &&
           !waits(entry.key);
  });
}

// The class ACLs of a map ask for their banks at the same time, a bank or pair at a time. One that
// then finds no more gives back what it took only after another may have been refused for want of
// it, so that one asks once more.
bool QosHelperBase::awaitsBuddies(const AradQosClassAclData& aad, FapId fapId, U32 id) {
  if (askedAgain_.erase({aad.aradAclQosKey(), fapId}) || !buddyAsking(aad, fapId)) return false;
  TRACE(5, " ", aad.aradAclQosKey(), " refused on fap ", fapId, " waits for its buddies");
  aad.fapInfo(fapId)->stateIs(entriesAllocPending);
  refusedBesideBuddies_.push_back({aad.aradAclQosKey(), fapId, id});
  return true;
}

void QosHelperBase::askAgain() {
  // Which refusals are due is judged on the list as it stands: a buddy that waits holds no banks
  // and asks for none, and those due are asked all at once.
  std::vector<Refusal> waiting, due;
  for (const Refusal& refusal : refusedBesideBuddies_) {
    const AadPtr aad = aradAclQosData(refusal.key);
    const auto fap = aad ? aad->fapInfo(refusal.fapId) : nullptr;
    // Gone, or asked for anew meanwhile.
    if (!fap || !fap->req() || fap->req()->id() != refusal.id) continue;
    (buddyAsking(*aad, refusal.fapId) ? waiting : due).push_back(refusal);
  }
  refusedBesideBuddies_ = std::move(waiting);
  for (const Refusal& refusal : due) {
    const AadPtr aad = aradAclQosData(refusal.key);
    const auto fap = aad->fapInfo(refusal.fapId);
    TRACE(5, " asking again for ", refusal.key, " on fap ", refusal.fapId);
    aad->deleteRequest(refusal.id);
    fap->reqIs(nullptr);
    askedAgain_.insert({refusal.key, refusal.fapId});
    ASSERT_SUCCESS(fap->allocEntries(aad->nofRules()));
  }
}

void QosHelperBase::handleFailureReply(const AadPtr& aad, FapId fapId, U32 id) {
  // A new version refused beside the old one fails as a map taken down and built anew would.
  aad->fapInfo(fapId)->retireOldVersion();
  aad->stateOnFapIs(fapId, entriesAllocFailed);
  aad->deleteRequest(id);
  aad->freeResources(fapId);
  TRACE(0, " failure for rep ", id);
  FAST_TRACE(0, " failure for rep ", id);
  generateHwResourceFullLog(aad);
  selectHeldPorts(*aad, fapId);
}

// A class ACL whose entries are in holds its ports' selection while another of the map is still
// on its way there (`portSelectionHeld`). When that one fails instead, the ports take the number
// now: no one else is left to write it.
void QosHelperBase::selectHeldPorts(const AradQosClassAclData& failed, FapId fapId) {
  const auto buddies = pmapKeyAradAclData(failed.aradAclQosKey().pmapKey);
  if (!buddies) return;
  for (const auto& [qosKey, buddy] : buddies->aradAclQosData()) {
    if (buddy == &failed || buddy->isUsingPolicyId() || !buddy->nofRules()) continue;
    const auto fap = buddy->fapInfo(fapId);
    if (!fap || fap->state() != entriesInstalled) continue;
    for (const auto& [fapPortId, ii] : fap->intfInfo()) {
      if (ii->state() != entriesInstalled || ii->restoringFromHwShadow()) continue;
      const U8 selected =
          ii->portKeyGenVar(buddy->direction()).portAclNum(buddy->portKeyGenVarType());
      if (selected != fap->aclNum()) fap->selectOnPort(*ii);
    }
  }
}

void QosHelperBase::generateHwResourceFullLog(const AadPtr& aad) const {
  if (!aad) return;
  const Kyt::QosPolicyMapKey& pmapKey = aad->aradAclQosKey().pmapKey;
  Mox::log(QOS_POLICY_HW_RESOURCE_FULL, pmapKey.direction, pmapKey.pmapName);
}

// Outcomes

void QosHelperBase::addQosPolicyAadStatus(const AradAclQosKey& key, VornAclStatus status) {
  TRACE(5, " Adding aad status ", key);
  if (status == pending || keyTypeOf(key.pmapKey) == keyTypePolicyIdSvi) {
    mayBePending_.insert(key);
  } else {
    mayBePending_.erase(key);
  }
  qosPolicyHwStatusIs(servicePolicyKeyOf(key.pmapKey))->aadStatusIs(key, status);
}

void QosHelperBase::removeQosPolicyAadStatus(const AradAclQosKey& key) {
  TRACE(5, " Deleting aad status ", key);
  const auto record = qosPolicyHwStatus(servicePolicyKeyOf(key.pmapKey));
  if (!record) return;
  record->aadStatusDel(key);
  if (!record->aadStatuss()) qosPolicyHwStatusDel(record->spKey());
  publishParts(servicePolicyKeyOf(key.pmapKey));
}

void QosHelperBase::updateQosHwStatus(const Kyt::QosPolicyMapKey& pmapKey) {
  TRACE(5);
  // An outcome of one class ACL may let the interfaces that another held take the map's id.
  if (const auto buddies = pmapKeyAradAclData(pmapKey)) {
    for (const auto& [qosKey, aad] : buddies->aradAclQosData()) aad->selectHeldPolicyIds();
  }
  const auto record = qosPolicyHwStatus(servicePolicyKeyOf(pmapKey));
  if (!record) return;
  publishParts(record->spKey());
  bool failed = false;
  bool complete = true;
  for (const auto& [key, status] : record->aadStatus()) {
    failed |= status == failure;
    complete &= status != pending;
  }
  if (!failed && !complete) return;
  qosAclStatusUpdateCallback(pmapKey, failed ? Qos::hwPrgmFailed : Qos::hwPrgmSuccess,
                             failed ? failureCause(*record) : std::string());
  cliWaitingIs(false);
}

namespace {

using PartStates = std::map<Mox::Name, Qos::PolicyMapHwPrgmStatus>;

/// Folds one class ACL's state into a part's: a failure wins, then work that is still pending.
void fold(Qos::PolicyMapHwPrgmStatus& part, bool failed, bool pending) {
  if (failed) {
    part = Qos::hwPrgmFailed;
  } else if (pending && part != Qos::hwPrgmFailed) {
    part = Qos::hwPrgmStarted;
  }
}

Mox::Name partName(AclTypes type) {
  switch (type.value()) {
    case AclTypes::ipType:
      return "ipv4";
    case AclTypes::ipv6Type:
      return "ipv6";
    case AclTypes::macType:
      return "mac";
    case AclTypes::ttType:
      return "tunnel";
    case AclTypes::mplsType:
      return "mpls";
    default:
      return type.stringValue();
  }
}

}  // namespace

void QosHelperBase::publishParts(const Qos::ServicePolicyKey& spKey) {
  // A part fails on a FAP where one of its class ACLs, in whichever ACL group, has found no room.
  // One whose class ACLs are on no FAP has the state of their results.
  std::map<Mox::Name, PartStates> byFap;
  PartStates elsewhere;
  if (const auto record = qosPolicyHwStatus(spKey)) {
    for (const auto& [key, status] : record->aadStatus()) {
      const Mox::Name part = partName(key.type);
      const auto aad = aradAclQosData(key);
      if (!aad || !aad->fapInfos()) {
        fold(elsewhere.try_emplace(part, Qos::hwPrgmSuccess).first->second, status == failure,
             status == pending);
        continue;
      }
      const auto failedOn = [](const auto& fap) {
        return fap.value->state() == entriesAllocFailed ||
               fap.value->state() == entriesInstallFailed ||
               fap.value->sharingState() == sharingFailed;
      };
      // A failure that is no FAP's own is every FAP's.
      const bool everywhere = status == failure && std::ranges::none_of(aad->fapInfo(), failedOn);
      for (const auto& fap : aad->fapInfo()) {
        const EntriesState held = fap.value->state();
        fold(byFap[aacd()->hwVornStatus()->fapName(fap.key)]
                 .try_emplace(part, Qos::hwPrgmSuccess)
                 .first->second,
             everywhere || failedOn(fap), held != entriesAllocated && held != entriesInstalled);
      }
    }
  }
  const auto reading = PolicyMap::readingOf(std::move(byFap), elsewhere);
  Qos::AclSliceHwStatus& published = *qosAclSliceHwStatus();
  const auto mine = [&](const auto& key) { return key.policy == spKey; };
  std::map<Qos::PolicyPartKey, Qos::PolicyMapHwPrgmStatus> parts;
  for (const auto& [part, state] : reading.parts) parts[{spKey, part}] = state;
  PolicyMap::publishValues(
      published.policyMapPart(), parts, mine,
      [&](const auto& key) { published.policyMapPartDel(key); },
      [&](const auto& key, auto state) { published.policyMapPartIs(key, state); });
  publishFaps(spKey, reading);
}

void QosHelperBase::publishFaps(const Qos::ServicePolicyKey& spKey, const Reading& reading) {
  Qos::AclSliceHwStatus& published = *qosAclSliceHwStatus();
  const auto mine = [&](const auto& key) { return key.policy == spKey; };
  std::map<Qos::PolicyFapKey, Qos::PolicyMapHwPrgmStatus> faps;
  for (const auto& [fap, state] : reading.faps) faps[{spKey, fap}] = state;
  PolicyMap::publishValues(
      published.policyMapFap(), faps, mine,
      [&](const auto& key) { published.policyMapFapDel(key); },
      [&](const auto& key, auto state) { published.policyMapFapIs(key, state); });
  std::map<Qos::PolicyFapPartKey, Qos::PolicyMapHwPrgmStatus> fapParts;
  for (const auto& [key, state] : reading.fapParts) {
    fapParts[{spKey, key.first, key.second}] = state;
  }
  PolicyMap::publishValues(
      published.policyMapFapPart(), fapParts, mine,
      [&](const auto& key) { published.policyMapFapPartDel(key); },
      [&](const auto& key, auto state) { published.policyMapFapPartIs(key, state); });
}

void QosHelperBase::reportStatus(const AradQosClassAclData& aad) {
  addQosPolicyAadStatus(aad.aradAclQosKey(), aad.aclProcessed());
  updateQosHwStatus(aad.aradAclQosKey().pmapKey);
}

bool QosHelperBase::policiesInStableState() const {
  TRACE(5);
  for (const AradAclQosKey& key : mayBePending_) {
    const AadPtr aad = aradAclQosData(key);
    if (!aad || aad->aclProcessed() != pending) continue;
    TRACE(5, "   FALSE");
    return false;
  }
  TRACE(5, "   TRUE");
  return true;
}

// QosHelper

QosHelperBase::AadPtr QosHelper::createAradAclData(const PmapState& pmapState, AclTypes type,
                                                   const Kyt::AclKey& aclKey) {
  const Kyt::QosPolicyMapKey& pmapKey = pmapState.key();
  TRACE(5, " pmapState ", pmapKey, " type ", type);
  ASSERT_AS("pmapState->key().pmapType() == Qos::mapQos_", pmapKey.pmapType == Qos::mapQos_);

  Kyt::AclKey key = aclKey;
  key.name = Mox::concat(pmapKey.pmapName, keyTypeOf(pmapKey));
  key.type = type.aclType();
  const AadPtr aad = fileAradAclData({pmapKey, type}, key, pmapState.version(), featureQos);
  aad->replayedIs(true);
  return aad;
}

AradTcam::Database QosHelper::getAradAclDataDb(AclTypes type, AclFeature feature,
                                               AradAclKeyType keyType) const {
  TRACE(5);
  ASSERT_AS("feature == featureQos()", feature == featureQos);
  if (type == AclTypes::ipType) return AradTcam::dbIpQos;
  if (type == AclTypes::macType) return AradTcam::dbMacQos;
  ASSERT_AS("false", type == AclTypes::ipv6Type);
  const bool byPolicyId = keyType == keyTypePolicyId || keyType == keyTypePolicyIdSvi;
  return byPolicyId ? AradTcam::dbIp6QosIsem : AradTcam::dbIp6Qos;
}

Qos::MapType QosHelper::pmapTypeFromAclFeature(AclFeature feature) const {
  ASSERT_AS("feature == featureQos()", feature == featureQos);
  return Qos::mapQos_;
}

bool QosHelper::doValidateReplyDatabase(const Reply& reply) const {
  return std::ranges::count(FeatureDatabases::qos, reply.dbType()) != 0;
}

Kyt::AclCreateError QosHelper::createBuiltInClassMatchRule(const PmapState&, ClassData&) {
  TRACE(8);
  return Kyt::aclCreateErrorNone;
}

}  // namespace Hardware::Vorn::AradAcl
