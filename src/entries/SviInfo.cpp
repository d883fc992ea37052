#include "entries/SviInfo.h"

#include "common/AradAclCommonData.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entries/KeyGenVar.h"
#include "entries/SviIndex.h"
#include "entrymgr/EntryRequest.h"
#include "mox/PtrText.h"
#include "trace/Trace.h"
#include "vorn/TcamSharing.h"

TRACE_FACILITY("VornAclTypes");

namespace Hardware::Vorn::AradAcl {

SviInfo::SviInfo(Wevin::IntfId intf, Bridging::VlanId vlanId, Mox::Ptr<FapInfo> fap,
                 Mox::Ptr<AradAclData> aad)
    : intf_(intf),
      fap_(std::move(fap)),
      aad_(std::move(aad)),
      vlanId_(vlanId),
      index_(aad_->aacd()->sviIndex()) {
  indexPlace_ = index_->add(*this);
  fap_->sviChanged(intf_);
}

SviInfo::~SviInfo() { index_->remove(*this, indexPlace_); }

void SviInfo::vlanIdIs(Bridging::VlanId vlanId) {
  if (vlanId_ == vlanId) return;
  const Bridging::VlanId from = vlanId_;
  vlanId_ = vlanId;
  index_->vlanChanged(*this, indexPlace_, from);
  // A change takes back the answers of the SVIs that are on its VLAN at the time, so one made while
  // the SVI was away would not reach an answer that it kept from before.
  peersAnswered_ = {};
  fap_->sviChanged(intf_);
}

void SviInfo::stateIs(EntriesState state) {
  if (state_ == state) return;
  state_ = state;
  fap_->sviChanged(intf_);
}

void SviInfo::restoringFromHwShadowIs(bool restoring) {
  if (restoringFromHwShadow_ == restoring) return;
  restoringFromHwShadow_ = restoring;
  fap_->sviChanged(intf_);
}

void SviInfo::reinstantiate(Bridging::VlanId vlanId, const Mox::Ptr<FapInfo>& fap,
                            const Mox::Ptr<AradAclData>& aad) {
  Mox::checkReinstantiation("fap", fap, fap_);
  Mox::checkReinstantiation("aad", aad, aad_);
  vlanIdIs(vlanId);
}

U64 SviInfo::raclNumIs(U16 raclNum) {
  TRACE(5, " intf ", intf_, " vlan ", vlanId_, " acl ", aad_->name(), " type ", aad_->type(),
        " direction ", aad_->direction(), " raclNum is ", raclNum);
  const bool add = raclNum != 0;
  // While the SVI is restored nothing is written, a withdrawal included: the shadow keeps what the
  // chips hold until the restore settles it. A VSI profile sent now would open the VLAN on the
  // chip until the configuration's ACL came back to it.
  const bool toShadow = !restoringFromHwShadow_;

  if (aad_->egressIpRacl()) {
    if (toShadow) updateHwShadowIpv4EgAclLabel(add);
  } else if (aad_->isUsingPolicyId()) {
    recordPolicyId(add);
    publishPolicyId(add && fap_->policyId());
  } else if (aad_->keyType() == keyTypePolicyIdVsi) {
    if (toShadow) programVsiProfile(getVsiProfFromRaclNum(raclNum));
    publishPolicyIdBit(raclNum);
  }
  return raclNum;
}

/// Lets a restore tell the requests that it has rebuilt from stale ones. A withdrawn id is no
/// longer recorded.
void SviInfo::recordPolicyId(bool add) {
  if (!add) return dropPolicyIdRecord();
  const auto policyId = fap_->policyId();
  aad_->aacd()
      ->intfToPolicyIdMapIs({intf_, aad_->type(), aad_->key().direction})
      ->policyIdIs(fap_->fapId(), policyId ? policyId->value() : 0);
}

void SviInfo::dropPolicyIdRecord() {
  AradAclCommonData& aacd = *aad_->aacd();
  const IntfToPolicyIdMapKey key{intf_, aad_->type(), aad_->key().direction};
  if (const auto ids = aacd.intfToPolicyIdMap(key)) {
    ids->policyIdDel(fap_->fapId());
    if (ids->policyId().empty()) aacd.intfToPolicyIdMapDel(key);
  }
}

/// A member of a port-channel leaves the VLAN's id in place while another member on its chip keeps
/// the VLAN; its own record is then all that is left of it. An ACL that takes over the interface
/// has recorded an id of its own, which stays.
void SviInfo::forgetPolicyId() {
  if (!aad_->isUsingPolicyId()) return;
  const auto ids = aad_->aacd()->intfToPolicyIdMap({intf_, aad_->type(), aad_->key().direction});
  const U16* recorded = ids ? ids->policyId().find(fap_->fapId()) : nullptr;
  const auto policyId = fap_->policyId();
  if (recorded && *recorded == (policyId ? policyId->value() : 0)) dropPolicyIdRecord();
}

void SviInfo::publishPolicyId(bool add) {
  aad_->aacd()->updateTcamSharingConfigPolicyId(intf_, intf_, fap_->fapId(), fap_->policyId(),
                                                aad_->feature(), aad_->type(), add,
                                                aad_->key().direction, vlanId_);
}

/// A blocked VLAN gets the profile with its unblock.
void SviInfo::programVsiProfile(VsiProfile profile) {
  if (profile == aad_->aacd()->getVsiProfFromHwShadow(fap_->fapId(), vlanId_)) return;
  fap_->updateHwShadowVsiConfig(vlanId_, profile);
  if (!blockCount()) aad_->doCreateVsiProfileCmds(vlanId_, profile, fap_->fapmask());
}

/// This policy id is a part of the ACL's number, and not drawn from the pool that lists it.
void SviInfo::publishPolicyIdBit(U16 raclNum) {
  const bool add = raclNum != 0;
  const Mox::String8 pkey = aad_->getPolicyIdKey();
  const auto pkgv = aad_->getPolicyKeyGenVar(fap_->fapId());
  if (pkgv) {
    fap_->policyIdIs(pkgv->policyIdIs(pkey));
    fap_->policyId()->valueIs(getPolicyIdFromRaclNum(raclNum));
  } else {
    ASSERT(!add);
  }
  recordPolicyId(add);
  publishPolicyId(add);
  if (pkgv && !add) pkgv->policyIdDel(pkey);
}

VornAclStatus SviInfo::clearSviState(bool belongsToAnother) {
  TRACE(5, " intf=", intf_, " vlan=", vlanId_, " belongsToAnother=", belongsToAnother);
  reqIs(nullptr);
  repIs(nullptr);
  stateIs(entriesInit);
  if (belongsToAnother) return success;

  if (aad_->isUsingPolicyId()) {
    // A policy that has taken the SVI over keeps its record, and its id, which the withdrawal
    // leaves as it finds another there.
    forgetPolicyId();
    publishPolicyId(false);
  } else {
    TRACE(5, "Clearing Svi label mapping for vlan ", vlanId_);
    raclNumIs(0);
  }
  return success;
}

VornAclStatus SviInfo::changeInternalVlanId(Bridging::VlanId newVlan) {
  raclNumIs(0);
  vlanIdIs(newVlan);
  raclNumIs(fap_->aclNum());
  return success;
}

U32 SviInfo::blockCount() const {
  const auto blocker = aad_->aacd()->aradAclDataBlockIntf();
  return blocker ? blocker->blockVlanCount(vlanId_) : 0;
}

bool SviInfo::tcamSharingStatusUpdated() const {
  if (restoringFromHwShadow_) return true;
  const AradAclCommonData& aacd = *aad_->aacd();

  VornTunnel::TcamSharingRequest request{intf_, fap_->fapId(), {}};
  if (aad_->egressIp6SharedByVlan()) {
    const auto floodPort = aacd.fapIdToL3FloodPortMapping(request.fapId);
    if (!floodPort) return false;
    request.intfId = floodPort->intfId();
    request.vlanId = vlanId_;
  }
  const auto response = aacd.tcamSharingStatus()->response(request);
  return response.result == VornTunnel::TcamSharingResponse::applied &&
         response.policyId == aacd.tcamSharingConfig()->request(request);
}

SviInfo::PeersAnswered SviInfo::peersAnsweredNow() const {
  return {aad_->aacd()->peerRevision(), vlanId_, aad_->keyType(), aad_->shared()};
}

bool SviInfo::peersUpdated() const {
  if (peersAnswered_ == peersAnsweredNow()) return true;
  if (!askPeers()) return false;
  // A restore answers for the peers, and not for later.
  if (!restoringFromHwShadow_ && !aad_->restoringFromHwShadow()) {
    peersAnswered_ = peersAnsweredNow();
  }
  return true;
}

void SviInfo::peersAnswerTakenBack() {
  peersAnswered_ = {};
  fap_->sviChanged(intf_);
}

bool SviInfo::askPeers() const {
  const AradAclData& aad = *aad_;
  // The port goes over only once the ring has written the entries, and the ACL that it leaves
  // keeps its own until then. Nearly always nothing is held, which is the quicker look.
  if (aad.aacd()->holdsRoutedSelection(aad, fap_->fapId(), intf_) && aad.egressIp6SharedByVlan()) {
    return false;
  }
  if (aad.dbType() == AradTcam::dbIp6EgressSharedAcl && !aad.routeUpdated(vlanId_)) return false;
  if (aad.keyEgress() && aad.isRacl() && !aad.l3floodPortUpdated(vlanId_)) return false;
  const bool needsTunnel = aad.keyType() == keyTypePolicyId || aad.keyType() == keyTypePolicyIdVsi;
  return !needsTunnel || tcamSharingStatusUpdated();
}

void SviInfo::printInfo() const {
  TRACE(0, "Intf: ", intf_);
  TRACE(0, "  vlan: ", vlanId_);
  TRACE(0, "  fapId: ", fap_->fapId());
  TRACE(0, "  state: ", state_);
  TRACE(0, "  req: ", req_);
  TRACE(0, "  rep: ", rep_);
  TRACE(0, "  restoring: ", restoringFromHwShadow_);
}

}  // namespace Hardware::Vorn::AradAcl
