// The policy ids that the features ask the tunnel agent to apply.

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "common/AradAclCommonData.h"
#include "common/DeferredPbrIds.h"
#include "common/HeldPbrWithdrawals.h"
#include "trace/Trace.h"
#include "vorn/CmdRing.h"
#include "vorn/TcamSharing.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAcl");

using Acl::AclDirection;
using Bridging::VlanIdOrNone;
using VornTunnel::TcamSharingPolicyId;
using VornTunnel::TcamSharingRequest;
using Wevin::IntfId;

namespace {

/// One feature's share of a request's word. The tunnel agent depends on these positions.
struct PolicyField {
  U32 shift;
  U32 width;
  /// Set beside an applied id, for a field too narrow to spare the value 0.
  TcamSharingPolicyId validBit = 0;

  TcamSharingPolicyId mask() const { return ((1u << width) - 1) << shift; }
  U16 read(TcamSharingPolicyId word) const { return (word & mask()) >> shift; }
  // Clears the valid bit along with the id, so that a withdrawn id leaves nothing of its field
  // behind in the word.
  TcamSharingPolicyId without(TcamSharingPolicyId word) const {
    return word & ~(mask() | validBit);
  }
  // PBR id 3 gives 3 << 5, or 0x60. For ingress IPv6, id 0 gives 0x10000 and id 1 gives 0x18000,
  // so both differ from a field without an id. The mask keeps the shifted id out of the
  // neighbouring fields.
  TcamSharingPolicyId encode(U32 policyId) const {
    return ((policyId << shift) & mask()) | validBit;
  }
};

// The fields take bits 0 to 4, 5 to 9, 10 to 14, 15 with its valid bit 16, and 17 to 26. They must
// not overlap, as one word carries the ids of several features and a change rewrites just its own
// field.
constexpr PolicyField qosPolicy{0, 5};
constexpr PolicyField pbrPolicy{5, 5};
constexpr PolicyField ingressIp4AclPolicy{10, 5};
constexpr PolicyField ingressIp6AclPolicy{15, 1, 1u << 16};
constexpr PolicyField egressIp6AclPolicy{17, 10};

/// Null for a feature that has no field.
const PolicyField* policyField(AclFeature feature, Acl::AclType aclType, AclDirection direction) {
  if (feature == featureQos) return &qosPolicy;
  if (feature == featurePbr) return &pbrPolicy;
  if (feature != featureAcl) return nullptr;
  if (direction == AclDirection::out) {
    ASSERT_AS("aclType == Acl::ipv6()", aclType == Acl::ipv6);
    return &egressIp6AclPolicy;
  }
  ASSERT_AS("0 && \"Invalid AclType\"", aclType == Acl::ip || aclType == Acl::ipv6);
  return aclType == Acl::ip ? &ingressIp4AclPolicy : &ingressIp6AclPolicy;
}

/// Only the requests of an L3 flood interface are per VLAN.
TcamSharingRequest requestFor(IntfId logicalIntf, FapId fapId, VlanIdOrNone vlanId) {
  // Drops the VLAN, so that callers with different VLANs reach the same request.
  if (!Wevin::L3FloodIntfId::isL3FloodIntfId(logicalIntf)) return {logicalIntf, fapId, {}};
  ASSERT(vlanId);
  return {logicalIntf, fapId, vlanId};
}

/// The request's place in the queue of deferred requests. It never has more than one.
std::optional<U32> queueIndex(const AradAclCommonData& aacd, const TcamSharingRequest& request) {
  if (!aacd.pbrTcamSharingRequest().contains(request)) return std::nullopt;
  for (const auto& [index, deferred] : aacd.tcamSharingDeferredRequestQueue()) {
    if (deferred.request == request) return index;
  }
  return std::nullopt;
}

/// The request's word, or for PBR the one that is queued to replace it.
TcamSharingPolicyId latestWord(const AradAclCommonData& aacd, AclFeature feature,
                               const TcamSharingRequest& request) {
  if (feature == featurePbr && queueIndex(aacd, request)) {
    return aacd.pbrTcamSharingRequest(request);
  }
  return aacd.tcamSharingConfig()->request(request);
}

void defer(AradAclCommonData& aacd, const TcamSharingRequest& request, TcamSharingPolicyId word) {
  TRACE(5, " Adding pbrTcamSHaringRequest to aacd");
  // The release knows a replaced entry only by its word, and a later change may restore that word.
  if (const auto index = queueIndex(aacd, request)) aacd.tcamSharingDeferredRequestQueueDel(*index);
  // The entry carries the ring's enqueue version of this moment. The map beside the queue gets the
  // same word, because queueIndex() and latestWord() look there.
  aacd.tcamSharingDeferredRequestQueueEnq({aacd.cmdRingConfig()->enqueueVersion(), request, word});
  aacd.pbrTcamSharingRequestIs(request, word);
}

/// A deferred word is published whole, so it has to follow what is written in the meantime.
void updateDeferredWord(AradAclCommonData& aacd, const TcamSharingRequest& request,
                        const PolicyField& field, TcamSharingPolicyId bits) {
  if (!aacd.pbrTcamSharingRequest().contains(request)) return;
  // With PBR id 3 waiting as 0x60, a QoS id 2 that is written now makes the deferred word 0x62.
  // Published as 0x60, it would wipe the QoS id out again.
  const TcamSharingPolicyId word = field.without(aacd.pbrTcamSharingRequest(request)) | bits;
  aacd.pbrTcamSharingRequestIs(request, word);
  if (const auto index = queueIndex(aacd, request)) {
    PendingTcamSharingRequestInfo deferred = aacd.tcamSharingDeferredRequestQueue(*index);
    deferred.policyId = word;
    aacd.tcamSharingDeferredRequestQueueIs(*index, deferred);
  }
}

// The members of a port-channel share one request for PBR and QoS, so it may be withdrawn from a
// FAP only when the last member there has gone.
bool sharedAmongMembers(IntfId logicalIntf, AclFeature feature) {
  return Wevin::PortChannelIntfId::isPortChannelIntfId(logicalIntf) &&
         (feature == featurePbr || feature == featureQos);
}

/// Returns whether other members of the port-channel carry the feature's policy on the FAP.
bool addLagMember(AradAclCommonData& aacd, AclFeature feature, IntfId lag, FapId fapId,
                  IntfId intf) {
  const auto lagMember =
      feature == featurePbr ? aacd.pbrLagToMemberMapIs(lag) : aacd.qosLagToMemberMapIs(lag);
  const auto fapMember = lagMember->fapMemberIs(fapId);
  fapMember->memberIs(intf, true);
  // Counted after the addition, so 1 means that `intf` is alone on this FAP.
  return fapMember->members() > 1;
}

/// Returns whether other members still carry it there.
bool removeLagMember(AradAclCommonData& aacd, AclFeature feature, IntfId lag, FapId fapId,
                     IntfId intf) {
  const bool pbr = feature == featurePbr;
  const auto lagMember = pbr ? aacd.pbrLagToMemberMap(lag) : aacd.qosLagToMemberMap(lag);
  const auto fapMember = lagMember ? lagMember->fapMember(fapId) : nullptr;
  // Without a record of the port-channel or the FAP no other member is known to carry the policy,
  // and the caller goes on to withdraw it.
  if (!fapMember) return false;

  fapMember->memberDel(intf);
  if (fapMember->members() > 0) return true;
  lagMember->fapMemberDel(fapId);
  if (lagMember->fapMembers() == 0) {
    pbr ? aacd.pbrLagToMemberMapDel(lag) : aacd.qosLagToMemberMapDel(lag);
  }
  return false;
}

/// Applies or withdraws one feature's id in the request. A change of PBR waits for the pending
/// hardware writes.
void changePolicyId(AradAclCommonData& aacd, const TcamSharingRequest& request, AclFeature feature,
                    const PolicyField& field, U16 policyId, bool add) {
  // Starts from the published word even when a deferred one exists: the new word replaces that
  // one, and the other features' ids are already in the published word.
  const TcamSharingPolicyId current = aacd.tcamSharingConfig()->request(request);
  // Fields are told apart by address, so `field` has to be one of the constants above, not a copy.
  if (add && &field == &egressIp6AclPolicy) {
    ASSERT_AS("currPolicyId.pbrPolicy() == 0", pbrPolicy.read(current) == 0);
    ASSERT_AS("currPolicyId.qosPolicy() == 0", qosPolicy.read(current) == 0);
  }
  const TcamSharingPolicyId bits = add ? field.encode(policyId) : 0;
  const TcamSharingPolicyId word = field.without(current) | bits;

  const bool writesPending =
      aacd.cmdRingStatus()->completedVersion() < aacd.cmdRingConfig()->enqueueVersion();
  if (writesPending) TRACE(5, " Pending hardware writes.");

  // A withdrawal that names an id counts only while that id is the latest. If 3 has been replaced
  // by 5, withdrawing 3 must leave 5 alone. Id 0 skips this check and withdraws whatever is there.
  if (!add && policyId != 0 && field.read(latestWord(aacd, feature, request)) != policyId) {
    TRACE(5, " PolicyId overwritten. Not deleting from tcamSharingConfig.");
    return;
  }
  // Only PBR waits here; the other features are published even while writes are pending.
  if (writesPending && feature == featurePbr) return defer(aacd, request, word);

  TRACE(5, add ? " Set" : " Unset", " the request with intf: ", request.intfId,
        ", fapId: ", request.fapId, ", vlanId: ", request.vlanId, ", policyId: ", word);
  updateDeferredWord(aacd, request, field, bits);
  // An addition is written even when the word is 0, while a withdrawal that leaves no feature's id
  // deletes the request.
  if (add || word != 0) {
    aacd.tcamSharingConfig()->requestIs(request, word);
  } else {
    aacd.tcamSharingConfig()->requestDel(request);
  }
}

}  // namespace

void withdrawDeferredPbrIds(AradAclCommonData& aacd) {
  for (const auto& [index, deferred] : aacd.tcamSharingDeferredRequestQueue()) {
    // A queued word with a PBR id replaces an id and is no withdrawal, so it is passed over.
    if (pbrPolicy.read(deferred.policyId) != 0) continue;
    const TcamSharingPolicyId current = aacd.tcamSharingConfig()->request(deferred.request);
    if (pbrPolicy.read(current) == 0) continue;
    TRACE(5, " Withdrawing at once the policy id of ", deferred.request);
    // Built from the published word, not the queued one, so only the PBR id goes. If PBR id 3 and
    // QoS id 2 stand as 0x62, 0x02 remains; from 0x60 nothing remains, and the request is deleted.
    if (const TcamSharingPolicyId word = pbrPolicy.without(current)) {
      aacd.tcamSharingConfig()->requestIs(deferred.request, word);
    } else {
      aacd.tcamSharingConfig()->requestDel(deferred.request);
    }
  }
}

// Reads the published request, so a PBR change that still waits in the queue does not show here;
// latestPbrPolicyId() includes it.
U16 AradAclCommonData::getPolicyId(AclFeature feature, Acl::AclType aclType, IntfId logicalIntf,
                                   FapId fapId, AclDirection direction, VlanIdOrNone vlanId) const {
  const TcamSharingRequest request = requestFor(logicalIntf, fapId, vlanId);
  const PolicyField* field = policyField(feature, aclType, direction);
  return field ? field->read(tcamSharingConfig()->request(request)) : 0;
}

U16 AradAclCommonData::latestPbrPolicyId(IntfId logicalIntf, FapId fapId) const {
  return pbrPolicy.read(latestWord(*this, featurePbr, {logicalIntf, fapId, {}}));
}

U16 AradAclCommonData::appliedPbrPolicyId(IntfId logicalIntf, FapId fapId) const {
  return pbrPolicy.read(tcamSharingStatus()->response({logicalIntf, fapId, {}}).policyId);
}

U16 AradAclCommonData::appliedQosPolicyId(IntfId logicalIntf, FapId fapId) const {
  return qosPolicy.read(tcamSharingStatus()->response({logicalIntf, fapId, {}}).policyId);
}

bool AradAclCommonData::hasValidIngressIp6PolicyId(IntfId logicalIntf, FapId fapId) const {
  // Tests the valid bit, as the id itself may be 0.
  return tcamSharingConfig()->request({logicalIntf, fapId, {}}) & ingressIp6AclPolicy.validBit;
}

void AradAclCommonData::setPolicyId(U16 policyId, AclFeature feature, Acl::AclType aclType,
                                    IntfId logicalIntf, FapId fapId, bool add,
                                    AclDirection direction, VlanIdOrNone vlanId) {
  TRACE(8, "( ", policyId, ", ", feature, ", ", aclType, ", ", logicalIntf, ", ", fapId, ", ", add,
        ", ", direction, ", ", vlanId, " )");
  // PBR and QoS requests carry no VLAN, and going past requestFor() also spares them its demand
  // for one on a flood interface.
  const TcamSharingRequest request = feature == featureAcl
                                         ? requestFor(logicalIntf, fapId, vlanId)
                                         : TcamSharingRequest{logicalIntf, fapId, {}};
  const PolicyField* field = policyField(feature, aclType, direction);
  ASSERT_AS("0 && \"Invalid feature\"", field);
  // A call for the same field, to add or to withdraw, settles the restored id of this request, so
  // withdrawRestoredPolicyIds() will not touch it later. Fields are compared rather than features,
  // so two QoS entries of different directions count as the same. The iterator takes its next
  // position from erase(), which invalidates the old one.
  for (auto [kept, end] = restoredPolicyIds_.equal_range(request); kept != end;) {
    const RestoredPolicyId& one = kept->second;
    kept = policyField(one.feature, one.aclType, one.direction) == field
               ? restoredPolicyIds_.erase(kept)
               : std::next(kept);
  }
  // During a rebuild a PBR withdrawal is only noted. The addition that follows either cancels it,
  // and no request is written, or has it carried out first and then goes on as usual.
  if (feature == featurePbr && heldPbrWithdrawals_->holding()) {
    if (!add) return heldPbrWithdrawals_->hold(request, policyId);
    if (keepsPbrRequest(request, policyId)) return;
  }
  changePolicyId(*this, request, feature, *field, policyId, add);
}

// The feature, type and direction must be ones for which policyField() has a field, since
// withdrawRestoredPolicyIds() dereferences its result.
void AradAclCommonData::keepRestoredPolicyId(const TcamSharingRequest& request, AclFeature feature,
                                             Acl::AclType aclType, AclDirection direction,
                                             U16 policyId) {
  TRACE(5, " keeping ", request, " for the rebuilt ", feature, ": ", policyId);
  restoredPolicyIds_.emplace(request,
                             RestoredPolicyId{request, feature, aclType, direction, policyId});
}

void AradAclCommonData::withdrawRestoredPolicyIds() {
  for (const auto& [request, kept] : std::exchange(restoredPolicyIds_, {})) {
    const PolicyField& field = *policyField(kept.feature, kept.aclType, kept.direction);
    // Something else has replaced the id since it was kept, so there is nothing left to withdraw.
    if (field.read(latestWord(*this, kept.feature, kept.request)) != kept.policyId) continue;
    TRACE(5, " withdrawing what no rebuilt ", kept.feature, " took of ", kept.request);
    changePolicyId(*this, kept.request, kept.feature, field, kept.policyId, false);
  }
}

void AradAclCommonData::holdPbrWithdrawals() {
  makeHeldPbrWithdrawals();
  heldPbrWithdrawals_->start();
}

bool AradAclCommonData::holdsPbrWithdrawals() const { return heldPbrWithdrawals_->holding(); }

void AradAclCommonData::makeHeldPbrWithdrawals() {
  if (!heldPbrWithdrawals_->holding()) return;
  for (const auto& [request, policyId] : heldPbrWithdrawals_->end()) {
    changePolicyId(*this, request, featurePbr, pbrPolicy, policyId, false);
  }
}

/// A withdrawal and a request of the same id cancel out, unless the request had changed meanwhile
/// or still waits for the tunnel agent; the result then waits for the ring all the same, as it
/// waits for a changed request.
bool AradAclCommonData::keepsPbrRequest(const TcamSharingRequest& request, U16 policyId) {
  const std::vector<U16> withdrawn = heldPbrWithdrawals_->take(request);
  if (withdrawn.empty()) return false;
  const TcamSharingPolicyId current = tcamSharingConfig()->request(request);
  // With id 3 published and applied, a held withdrawal of 3 or of 0 cancels against a new request
  // for 3; a new request for 5 does not cancel. The response is compared as a whole word, so
  // another feature's change that is still unanswered also prevents it.
  const bool cancels =
      pbrPolicy.read(current) == policyId &&
      std::ranges::all_of(withdrawn, [&](U16 id) { return id == 0 || id == policyId; }) &&
      !pbrTcamSharingRequest().contains(request) &&
      tcamSharingStatus()->response(request).policyId == current;
  if (!cancels) {
    for (U16 id : withdrawn) changePolicyId(*this, request, featurePbr, pbrPolicy, id, false);
    return false;
  }
  TRACE(5, " Keeping the request with intf: ", request.intfId, ", fapId: ", request.fapId,
        ", policyId: ", current);
  const U64 enqueued = cmdRingConfig()->enqueueVersion();
  // Nothing is published in this case, so the version to wait for is noted by itself.
  if (cmdRingStatus()->completedVersion() < enqueued) pbrResultAwaitsRingIs(enqueued);
  return true;
}

void AradAclCommonData::updateTcamSharingConfig(IntfId intf, IntfId logicalIntf, FapId fapId,
                                                const Mox::Ptr<PolicyId>& policyId,
                                                AclFeature feature, Acl::AclType aclType, bool add,
                                                AclDirection direction, VlanIdOrNone vlanId) {
  // Only a withdrawal may come without a policy id. Its value is then 0, which withdraws whatever
  // id is there.
  if (!policyId) ASSERT(!add);
  const U16 value = policyId ? policyId->value() : 0;
  TRACE(8, " intf: ", intf, " logicalIntf ", logicalIntf, " fapId: ", fapId, " policyId: ", value,
        " feature: ", feature, " add: ", add, " direction: ", direction, " vlanId: ", vlanId);

  const bool lag = sharedAmongMembers(logicalIntf, feature);
  if (add) {
    // Records the member even when the call then returns early, as removeLagMember() counts on the
    // record. If the published id differs, the call goes on and the new id replaces it.
    if (lag && addLagMember(*this, feature, logicalIntf, fapId, intf) &&
        getPolicyId(feature, aclType, logicalIntf, fapId, direction, vlanId) == value) {
      // Another member has asked for this id, which stands unless a change of it is queued.
      const TcamSharingRequest request{logicalIntf, fapId, {}};
      if (feature != featurePbr || !queueIndex(*this, request)) return;
    }
  } else if (lag && removeLagMember(*this, feature, logicalIntf, fapId, intf)) {
    TRACE(8, " Policy still applied on more members of lag", logicalIntf);
    return;
  } else if (feature == featurePbr && policyId && policyId->refCnt() > 1) {
    // The policy id has other holders, so the request is kept as long as the interface still has
    // policy keys.
    const auto applied = intfPolicy(logicalIntf);
    if (applied && applied->policyKeys() > 0) {
      TRACE(7, " Policy still applied on this interface ", intf, " ", logicalIntf);
      return;
    }
  }
  setPolicyId(value, feature, aclType, logicalIntf, fapId, add, direction, vlanId);
}

void AradAclCommonData::updateTcamSharingConfigPolicyId(IntfId intf, IntfId logicalIntf,
                                                        FapId fapId,
                                                        const Mox::Ptr<PolicyId>& policyId,
                                                        AclFeature feature, Acl::AclType aclType,
                                                        bool add, AclDirection direction,
                                                        VlanIdOrNone vlanId) {
  if (direction == AclDirection::in) {
    updateTcamSharingConfig(intf, logicalIntf, fapId, policyId, feature, aclType, add, direction,
                            VlanIdOrNone::none);
  } else if (const auto floodPort = fapIdToL3FloodPortMapping(fapId)) {
    // An egress request belongs to the FAP's L3 flood port, which takes the place of both given
    // interfaces, and is told apart by VLAN. For a FAP without such a port nothing is requested.
    updateTcamSharingConfig(floodPort->intfId(), floodPort->intfId(), fapId, policyId, feature,
                            aclType, add, direction, vlanId);
  }
}

}  // namespace Hardware::Vorn::AradAcl
