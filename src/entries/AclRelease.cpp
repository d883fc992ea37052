// An ACL's way out of the hardware. An interface's entries are freed first, and then it is
// released.

#include <set>

#include "common/AradAclCommonData.h"
#include "compile/RuleCounters.h"
#include "compile/RuleInfo.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/SviInfo.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAclTypes");

namespace Hardware::Vorn::AradAcl {
namespace {

/// The ACL's state on the port's FAP; null when it has none, or the port is unknown.
Mox::Ptr<FapInfo> fapOfPort(const AradAclData& aad, Wevin::IntfId intf) {
  const auto intfMap = aad.aacd()->intfMapping(intf);
  if (intfMap) return aad.fapInfo(intfMap->fapId());
  TRACE(5, "  intfMapping for ", intf, " does not exist");
  return nullptr;
}

/// Whether the ACL's SVIs are routed ports, each on one FAP, rather than VLANs and sub-interfaces.
bool svisArePorts(const AradAclData& aad, Wevin::IntfId intf) {
  const bool isVlanIntf = Wevin::VlanIntfId::isVlanIntfId(intf);
  const bool isSubIntf = Wevin::SubIntfId::isSubIntfId(intf);
  if (aad.isRacl() || aad.keyType() == keyTypePolicyIdSvi) {
    ASSERT(isVlanIntf || isSubIntf);
    return false;
  }
  ASSERT(!isVlanIntf);
  return true;
}

/// Whether the port's new ACL, or another member of its port-channel, still needs the VLAN.
bool vlanStaysInUse(const SviInfo& si, bool belongsToAnother) {
  const AradAclData& aad = *si.aad();
  if (belongsToAnother) {
    const auto intfToAcl =
        aad.aacd()->intfToAclKeyTypeDir(si.intf(), aad.type(), aad.key().direction, true);
    if (intfToAcl) {
      ASSERT_AS("intfToAcl->aclKey() != key()", intfToAcl->aclKey() != aad.key());
      if (aad.aacd()->internalVlanId(intfToAcl->intfId()).value() == si.vlanId()) return true;
    }
  }
  for (const auto& [intf, other] : si.fap()->sviInfo()) {
    if (intf != si.intf() && other->vlanId() == si.vlanId()) return true;
  }
  return false;
}

void deleteSvi(FapInfo& fap, const Mox::Ptr<SviInfo>& si) {
  ASSERT(!si->req());
  ASSERT(!si->rep());
  fap.delSviInfo(si->intf());
}

void releaseSviOnFap(AradAclData& aad, FapInfo& fap, Wevin::IntfId intf) {
  const Mox::Ptr<FapInfo> held(&fap);
  const FapId fapId = fap.fapId();
  const SchanAccel::Fapmask fapmask = fap.fapmask();
  const FapPortInfo fapPortInfo{fapId, aad.isRacl() ? nullFapPortId : fap.aclNum()};
  const auto si = fap.sviInfo(intf);
  if (si) deleteSvi(fap, si);
  // The VLAN selects the entries by its id until the tunnel agent has taken it off, so the last
  // SVI's entries are erased before the policers that they name let their profiles go: else they
  // would police by no profile meanwhile.
  const bool last = !fap.sviInfos();
  if (last) aad.delFapInfo(fapId);
  if (si) {
    aad.updateHwPolicer(fapmask, fapPortInfo, false);
    aad.freePolicers(fapId);
  }
  if (last) aad.deletePolicerFapInfo(fapId);
}

/// An SVI that a restored copy has not been given back yet is known to the shadow alone. Released
/// with its copy (an edit made while the agent was down replaces the copy), it must leave the
/// shadow too: a later restore would otherwise take it for an SVI of the next copy with the same
/// number.
void forgetRestoredSvis(AradAclData& aad) {
  for (const auto& [fapId, fap] : aad.fapInfo()) {
    for (const auto& [intf, si] : fap->sviInfo()) {
      if (si->restoringFromHwShadow() && fap->selectedBySvi(si->vlanId(), intf)) {
        fap->removeSviFromShadow(si->vlanId(), intf);
      }
    }
  }
}

}  // namespace

VornAclStatus AradAclData::freeEntries() {
  TRACE(5, " acl=", key_);
  for (const auto& [fapId, fap] : fapInfo()) fap->freeEntries();
  return success;
}

VornAclStatus AradAclData::freeFapEntries(FapId fapId) {
  if (const auto fap = fapInfo(fapId)) fap->freeEntries();
  return success;
}

VornAclStatus AradAclData::freeIntfEntries(Wevin::IntfId intf, Wevin::IntfId logicalIntf,
                                           bool belongsToAnother) {
  if (const auto fap = fapOfPort(*this, intf)) {
    fap->freeIntfEntries(intf, logicalIntf, belongsToAnother);
  }
  return success;
}

VornAclStatus AradAclData::freeSviEntries(Wevin::IntfId intfId, bool belongsToAnother, FapId fapId,
                                          bool fromFap) {
  TRACE(5, " intf: ", intfId, " belongsToAnother : ", belongsToAnother);
  if (svisArePorts(*this, intfId)) {
    const auto fap = fapOfPort(*this, intfId);
    const auto si = fap ? fap->sviInfo(intfId) : nullptr;
    if (si) si->clearSviState(vlanStaysInUse(*si, belongsToAnother));
  } else if (fromFap) {
    const auto fap = fapInfo(fapId);
    ASSERT(fap);
    const auto si = fap->sviInfo(intfId);
    ASSERT(si);
    si->clearSviState(belongsToAnother);
  } else {
    for (const auto& [id, fap] : fapInfo()) {
      if (const auto si = fap->sviInfo(intfId)) si->clearSviState(belongsToAnother);
    }
  }
  return success;
}

VornAclStatus AradAclData::releaseIntf(Wevin::IntfId intf, Wevin::IntfId logicalIntf) {
  TRACE(5, " intf=", intf, " logicalIntf=", logicalIntf);
  const auto fap = fapOfPort(*this, intf);
  if (!fap) return success;

  if (const auto ii = fap->intfInfo(aacd_->intfMapping(intf)->fapPortId())) {
    ASSERT(!ii->req());
    ASSERT(!ii->rep());
    ii->logicalIntfDel(logicalIntf);
    if (!ii->logicalIntfs()) fap->delIntfInfo(intf);
  }
  if (!fap->intfInfos()) delFapInfo(fap->fapId());
  return success;
}

VornAclStatus AradAclData::releaseIntfs() {
  TRACE(5, " key=", key_);
  for (const auto& [fapId, fap] : fapInfo()) {
    if (isRacl()) ASSERT(!shared());
    if (!fap->intfInfos()) delFapInfo(fapId);
    for (const auto& [fapPortId, ii] : fap->intfInfo()) ASSERT_SUCCESS(releaseIntf(ii->intf(), {}));
  }
  return success;
}

VornAclStatus AradAclData::releaseSvi(Wevin::IntfId intf, FapId fapId, bool fromFap) {
  TRACE(5, " key=", key_, " intf=", intf, " vlan=", vlanId());
  if (svisArePorts(*this, intf)) {
    const auto fap = fapOfPort(*this, intf);
    if (!fap) return success;
    if (const auto si = fap->sviInfo(intf)) deleteSvi(*fap, si);
    if (!fap->sviInfos()) delFapInfo(fap->fapId());
  } else if (fromFap) {
    const auto fap = fapInfo(fapId);
    ASSERT(fap);
    if (fap->sviInfo(intf)) releaseSviOnFap(*this, *fap, intf);
  } else {
    for (const auto& [id, fap] : fapInfo()) releaseSviOnFap(*this, *fap, intf);
  }
  return success;
}

VornAclStatus AradAclData::releaseSvis() {
  TRACE(5, " key=", key_);
  std::set<Wevin::IntfId> svis;
  for (const auto& [fapId, fap] : fapInfo()) {
    for (const auto& [intf, si] : fap->sviInfo()) svis.insert(intf);
  }
  for (Wevin::IntfId intf : svis) releaseSvi(intf, 0, false);
  return success;
}

void AradAclData::clearSharingState() {
  for (const auto& [fapId, fap] : fapInfo()) {
    if (fap->sharingState() != sharingFailed) continue;
    TRACE(5, "Setting the sharing state to init for fapID: ", fapId, " for aad: ", key_);
    fap->sharingStateIs(sharingInit);
  }
}

void AradAclData::doCleanup(bool release) {
  TRACE(5, " acl=", key_, " release=", release);
  const Mox::Ptr<AradAclData> self(this);
  ASSERT_SUCCESS(freeEntries());
  heldRestored_ = false;
  keptOpened_ = false;
  releaseRetiredRanges();
  clearSharingState();
  removeCounters(aacd_->activeFapMask());
  nofRulesIs(0);
  ruleCounterInfoDelAll();
  ruleInfoDelAll();
  rangeCheckerWanted_ = false;
  keptL4Rows_.reset();
  if (!release) return;

  if (isSharedRacl() || egressIp6SharedPacl()) {
    forgetRestoredSvis(*this);
    ASSERT_SUCCESS(releaseSvis());
  } else {
    ASSERT_SUCCESS(releaseIntfs());
  }
  ASSERT(!nofInterfaces());
  ASSERT(!nofFaps());
}

}  // namespace Hardware::Vorn::AradAcl
