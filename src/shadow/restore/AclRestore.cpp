// Rebuilding one ACL from its record, FAP by FAP. The chips go on filtering meanwhile, and nothing
// here writes an entry to them.

#include "acl/EthIntfCodef.h"
#include "common/AradAclCommonData.h"
#include "config/AclConfig.h"
#include "config/IntfVlanId.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/KeyGenVar.h"
#include "entries/SviInfo.h"
#include "shadow/HwShadow.h"
#include "shadow/RestartTestSupport.h"
#include "shadow/restore/Leftovers.h"
#include "trace/Trace.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

using Bridging::VlanId;

const AclInfo& recordOf(const AradAclData& aad) {
  return *aad.hwShadow()->aclInfoPtr(aad.aclInfoIndex());
}

bool isEgress(const AradAclData& aad) { return aad.direction() == Acl::AclDirection::out; }

/// A port ACL's state is not reset when it leaves a FAP, but its number is.
bool recordLists(const AradAclData& aad, FapId fapId) {
  if (aad.isRacl() || aad.isLoopProtect()) return recordOf(aad).aclState[fapId] != aclinfo_init;
  return aad.recordedAclNum(fapId) != 0;
}

void checkRestoredShape(const AradAclData& aad, const Mox::Ptr<FapInfo>& fi) {
  if (aad.isLoopProtect()) {
    TRACE(5, aad.key(), " restoredFromHwShadow for fap ", fi->fapId());
  } else if (!aad.isRacl()) {
    ASSERT(fi->intfInfos());
  } else {
    ASSERT(!fi->intfInfos());
    ASSERT_AS("shared() ? fi->sviInfos() : !fi->sviInfos()", aad.shared() == (fi->sviInfos() != 0));
  }
}

/// Takes the number out of the FAP's pool, as the allocation before the restart had.
void reserveNumber(FapInfo& fap) {
  const AradAclData& aad = *fap.aad();
  if (aad.egressIpRacl()) return;
  if (!aad.isUsingPolicyId()) {
    const auto atkgv = fap.getAclTypeKeyGenVar(aad.isRacl());
    // No pool hands the number out.
    if (!atkgv && fap.lacksMirroringPools()) return;
    ASSERT(atkgv);
    atkgv->removeNum(fap.aclNum());
    return;
  }

  const auto pkgv = aad.getPolicyKeyGenVar(fap.fapId());
  ASSERT(pkgv);
  const U16 raclNum = fap.aclNum();
  const Mox::String8 pkey = aad.getPolicyIdKey();
  if (pkgv->policyId(pkey)) {
    ASSERT(raclNum == pkgv->policyId(pkey)->value());
    pkgv->policyId(pkey)->refCntInc();
  } else {
    pkgv->assign(pkey, raclNum);
  }
  fap.policyIdIs(pkgv->policyId(pkey));
  pkgv->removeNum(raclNum);
}

/// Finds the ports that carry the ACL's number, and either restores them or takes it off them.
void restorePorts(FapInfo& fap, bool keep) {
  const auto& aad = fap.aad();
  TRACE(5, " paclNum for ", aad->key(), " on fap ", fap.fapId(), " is ", fap.aclNum());
  ASSERT_AS("0", !aad->isUsingPolicyId());
  for (FapPortId port = 0; port < ShadowFormat::frontPorts; ++port) {
    const PortKeyGenVar pkgv = shadowKeyGenVar(*aad->hwShadow(), fap.fapId(), port, isEgress(*aad));
    if (pkgv.portAclNum(aad->portKeyGenVarType()) != fap.aclNum()) continue;
    if (!keep) {
      fap.removeIntfFromShadow(static_cast<U8>(port));
    } else if (fap.intfInfoIs(port, &fap, aad)->restoreFromHwShadow() != success) {
      fap.intfInfoDel(port);
    }
  }
}

bool hasVsiProfileOf(const FapInfo& fap, VlanId vlan) {
  return fap.aad()->aacd()->getVsiProfFromHwShadow(fap.fapId(), vlan) ==
         SviInfo::getVsiProfFromRaclNum(fap.aclNum());
}

/// The same for the SVIs and sub-interfaces of a shared router ACL.
void restoreSvis(FapInfo& fap, bool keep) {
  AradAclData& aad = *fap.aad();
  const AradAclCommonData& aacd = *aad.aacd();
  const FapId fapId = fap.fapId();
  TRACE(5, " raclNum for ", aad.name(), " on fap ", fapId, " is ", fap.aclNum());

  const Status& status = *aacd.hwVornStatus();
  const bool present = aacd.activeFap(fapId) && status.fapId(status.fapName(fapId)) != FapId::null;
  if (aad.egressIp6SharedRacl() && !present) {
    fap.removeSviFromTcamSharingRequest({}, {});
    return;
  }

  for (U16 vlan = VlanId::min; vlan <= VlanId::max; ++vlan) {
    const Wevin::IntfId svi = aacd.intfVlanIdTable()->vlanIdToIntfId(vlan);
    if (!Wevin::VlanIntfId::isVlanIntfId(svi) && !Wevin::SubIntfId::isSubIntfId(svi)) continue;

    if (!fap.selectedBySvi(vlan, svi)) {
      if (aad.keyType() == keyTypePolicyIdVsi && hasVsiProfileOf(fap, vlan) &&
          !aacd.hasValidIngressIp6PolicyId(svi, fapId)) {
        fap.updateHwShadowVsiConfig(vlan, VsiProfile::null);
      }
    } else if (!keep) {
      fap.removeSviFromShadow(vlan, svi);
    } else {
      fap.allocSviInfo(svi, vlan);
      ASSERT_SUCCESS(fap.sviInfo(svi)->restoreFromHwShadow());
      aad.restoringSviFromHwShadowIs(vlan, true);
    }
  }
}

void markInstalled(FapInfo& fap) {
  ASSERT_AS("!( aad()->isRacl() && intfInfos() )", !(fap.aad()->isRacl() && fap.intfInfos()));
  fap.stateIs(entriesInstalled);
  for (const auto& [port, ii] : fap.intfInfo()) ii->stateIs(entriesInstalled);
  for (const auto& [intf, si] : fap.sviInfo()) si->stateIs(entriesInstalled);
  if (fap.aad()->isUnsharedRacl()) fap.restoringFromHwShadowIs(true);
  fap.aad()->aclEntriesInstalled(fap.fapmask());
}

/// Whether the configuration has a version of the ACL other than the one that its record holds.
bool editedMeanwhile(const AradAclData& aad) {
  const auto ofType = aad.aacd()->aclConfig()->config(aad.type());
  const auto config = ofType ? ofType->acl(aad.name()) : nullptr;
  const auto current = config ? config->currCfg() : nullptr;
  return current && current->id().val != aad.aclVersion();
}

/// The restore ends once the sub-interfaces that the configuration binds the ACL to are announced,
/// as for the restored ones: the engine has then decided on the new version, whose refusal keeps
/// this one. The engine replays the other interfaces as it starts.
void awaitBoundSubIntfs(const AradAclData& aad) {
  AradAclCommonData& aacd = *aad.aacd();
  const auto& bindings = aacd.aclIntfConfig();
  if (!bindings) return;
  for (const auto& [place, name] : bindings->intfAcl()) {
    const Wevin::IntfId intf = place.intfId;
    if (name != aad.name() || place.type != aad.type() || place.direction != aad.direction() ||
        !Wevin::SubIntfId::isSubIntfId(intf) ||
        Wevin::PortChannelIntfId::isPortChannelIntfId(intf)) {
      continue;
    }
    // Only what the backlog is to announce, or the restore would wait for ever.
    const auto mapping = aacd.intfMapping(intf);
    if (!mapping || mapping->markedForRemoval() || !aacd.activeFap(mapping->fapId())) continue;
    TRACE(5, " ", aad.key(), " awaits ", intf);
    aacd.ethIntfCodefSsoInfo()->intfIs(intf, true);
  }
}

/// A FAP that stayed listed would keep the record from ever being deleted.
void removeFromRecord(const AradAclData& aad, FapId fapId) {
  HwShadow& shadow = *aad.hwShadow();
  shadow.aclInfoAclStateIs(fapId, aad.aclInfoIndex(), aclinfo_init);
  shadow.aclInfoIpkgvIs(fapId, aad.aclInfoIndex(), 0);
  shadow.aclInfoOpkgvIs(fapId, aad.aclInfoIndex(), 0);
  shadow.aclInfoRaclLabelIs(fapId, aad.aclInfoIndex(), 0);
}

}  // namespace

VornAclStatus AradAclData::restoreFromHwShadow(U16 aclInfoIndex) {
  TRACE(5, " index=", aclInfoIndex, " acl=", name(), " dbType=", dbType_);
  aclInfoIndexIs(aclInfoIndex);
  TRACE(5, " type=", U32{recordOf(*this).type});
  if (egressIp6()) {
    TRACE(6, "Changing direction to in from out for ", dbType_);
    directionIs(Acl::AclDirection::in);
  }
  if (!recordOf(*this).uniqueId) {
    TRACE(0, " Shadow index ", aclInfoIndex, " unique id is 0. This is normal during restoration.");
    return failure;
  }

  aacd_->shadowMappingByIdIs(Acl::UniqueId::fromId(static_cast<U32>(aclVersion_)), aclInfoIndex);
  if (const AradAclQosKey* qosKey = shadowQosKey()) {
    aacd_->shadowMappingByQosKeyIs(*qosKey, aclInfoIndex);
  } else {
    aacd_->shadowMappingByKeyIs(key_, aclInfoIndex);
  }
  restoringFromHwShadowIs(true);

  // Whether a FAP of the record went for another cause than want of interfaces.
  bool lostFap = false;
  for (U16 fap = 0; fap < hwShadow()->maxFapsInSystem(); ++fap) {
    if (!recordLists(*this, fap)) continue;
    // Read before the FAP's restore, which erases entries that it cannot keep.
    const bool whole = aacd_->activeFap(fap) && recordOf(*this).aclState[fap] != updating_aclinfo &&
                       entriesRestorable(fap);
    const auto fi = fapInfoIs(fap, this);
    if (fi->restoreFromHwShadow() == success) {
      checkRestoredShape(*this, fi);
    } else {
      TRACE(0, key_, " restoreFromHwShadow failed for fap ", fap);
      // Whole entries fail only where no interface of the ACL is left.
      lostFap = lostFap || !whole;
      fapInfoDel(fap);
    }
  }
  if (fapInfos()) return success;
  if (!lostFap && keepsOnPorts() && isFapEntriesShared() && editedMeanwhile(*this)) {
    TRACE(5, " ", key_, " restored without places");
    restoredWithoutPlaces_ = true;
    awaitBoundSubIntfs(*this);
    return success;
  }
  TRACE(0, " no faps restored.", " Failing for ", key_);
  return failure;
}

VornAclStatus FapInfo::restoreFromHwShadow() {
  TRACE(5, " aclKey=", aad_->key(), " fap=", fapId_);
  if (recordOf(*aad_).aclState[fapId_] == updating_aclinfo) {
    TRACE(0, ": aclKey ", aad_->key(), " fap ", fapId_,
          " aclInfo in updating_aclinfo state. Returning failure");
    recordUnfinishedInstall(*aad_->aacd(), aad_->key(), fapId_, updating_aclinfo);
    removeFromRecord(*aad_, fapId_);
    return failure;
  }

  // Interfaces are bound only to entries that are sure to come back, so that nothing is to undo.
  const bool active = static_cast<bool>(aad_->aacd()->activeFap(fapId_));
  const bool keep = active && aad_->entriesRestorable(fapId_);
  aclNumIs(aad_->recordedAclNum(fapId_));
  if (aclNum_) {
    if (active) reserveNumber(*this);
    if (aad_->isRacl()) {
      restoreSvis(*this, keep);
    } else {
      restorePorts(*this, keep);
    }
    sharingStateIs(sharingSucceeded);
  }

  const bool inUse = intfInfos() || sviInfos() || aad_->isUnsharedRacl() || aad_->isLoopProtect();
  const bool informEntryMgr = keep && inUse;
  TRACE(5, " informEntryMgr=", informEntryMgr, " (activeFap=", active, " intfInfos=", intfInfos(),
        " sviInfos=", sviInfos(), " unsharedRacl=", aad_->isUnsharedRacl(), ")");
  const VornAclStatus rc = aad_->restoreEntries(fapId_, informEntryMgr);
  TRACE(5, " restoreEntries for ", aad_->name(), " on fap ", fapId_, " returned ", rc);

  if (rc == success) {
    markInstalled(*this);
  } else {
    removeFromRecord(*aad_, fapId_);
    clearAclNum();
  }
  return rc;
}

bool FapInfo::selectedBySvi(VlanId vlan, Wevin::IntfId svi) const {
  const AradAclCommonData& aacd = *aad_->aacd();
  const auto policyIdOf = [&](Wevin::IntfId intf) {
    return aacd.getPolicyId(aad_->feature(), aad_->type(), intf, fapId_, aad_->key().direction,
                            vlan);
  };

  if (aad_->egressIpRacl()) return aacd.hwShadow()->ipv4EgAclLabel(fapId_, vlan) == aclNum_;
  if (aad_->keyType() == keyTypePolicyIdVsi) {
    return hasVsiProfileOf(*this, vlan) && aacd.hasValidIngressIp6PolicyId(svi, fapId_) &&
           policyIdOf(svi) == SviInfo::getPolicyIdFromRaclNum(aclNum_);
  }
  if (!aad_->isUsingPolicyId()) return false;
  if (!aad_->keyEgress()) return policyIdOf(svi) == aclNum_;

  ASSERT_AS("aad()->type() == Acl::ipv6()", aad_->type() == Acl::ipv6);
  const auto floodPort = aacd.fapIdToL3FloodPortMapping(fapId_);
  return floodPort && policyIdOf(floodPort->intfId()) == aclNum_;
}

VornAclStatus IntfInfo::restoreFromHwShadow() {
  const FapId fapId = fap_->fapId();
  TRACE(5, " acl=", aad_->name(), " type=", aad_->type(), " fap=", fapId, " port=", fapPortId_);
  intfIs(aad_->aacd()->fapPortInfo({fapId, fapPortId_}));
  if (!intfMapping()) {
    fap_->removeIntfFromShadow(static_cast<U8>(fapPortId_));
    return failure;
  }

  restoringFromHwShadowIs(true);
  portKeyGenVarIs(static_cast<U8>(fap_->aclNum()));
  aad_->doProgramMacPortProfile(intf_, false, true);
  aad_->aacd()->ethIntfCodefSsoInfo()->intfIs(intf_, true);
  return success;
}

VornAclStatus SviInfo::restoreFromHwShadow() {
  const Kyt::AclKey& key = aad_->key();
  TRACE(5, " aclKey=", key, " fap=", fap_->fapId(), " intf=", intf_, " vlanId=", vlanId_);
  FAST_TRACE(5, " aclKey=", key, " fap=", fap_->fapId(), " intf=", intf_, " vlanId=", vlanId_);
  AradAclCommonData& aacd = *aad_->aacd();
  restoringFromHwShadowIs(true);
  raclNumIs(fap_->aclNum());
  aad_->activeSviIs(vlanId_, true);

  const auto raclInfo = aacd.vlanToRaclInfo(vlanId_);
  if (!raclInfo || !raclInfo->raclKey(key)) aacd.addAclDataToVlan(aad_, vlanId_, {});
  const auto binding = aacd.intfToAclKeyTypeDir(intf_, key.type, key.direction, true);
  if (!binding || binding->aclKey() != key) aacd.addIntfToAclKey(intf_, key, intf_);

  // The engine replays the other SVIs as it starts, without the interface backlog.
  if (Wevin::SubIntfId::isSubIntfId(intf_) &&
      !Wevin::PortChannelIntfId::isPortChannelIntfId(intf_)) {
    aacd.ethIntfCodefSsoInfo()->intfIs(intf_, true);
  }
  return success;
}

}  // namespace Hardware::Vorn::AradAcl
