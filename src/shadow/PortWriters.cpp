// What the shadow holds for an ACL's ports and SVIs. Nothing here reaches a chip.

#include "chip/cmdring/CommonUtils.h"
#include "chip/cmdring/PortCmds.h"
#include "common/AradAclCommonData.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/SviInfo.h"
#include "model/PortProfiles.h"
#include "mox/Registry.h"
#include "shadow/HwShadow.h"
#include "shadow/ShadowWriters.h"
#include "shadow/restore/Leftovers.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

// No path of the agent writes a FAP's numbers into the ACL's record this way; tools do.
const Mox::OperationRegistration recordWriters[] = {
    {"updateHwShadowIpkgv", &FapInfo::updateHwShadowIpkgv},
    {"updateHwShadowOpkgv", &FapInfo::updateHwShadowOpkgv},
};

bool isIngress(const AradAclData& acl) { return acl.direction() == Acl::AclDirection::in; }

/// Whether the port's mapping has a number in the field that the ACL would use.
bool fieldInUse(const AradAclData& acl, const FapPortInfo& port) {
  // A port without a mapping counts as not in use, so `removeIntfFromShadow` goes on to clear its
  // number.
  const auto mapping = acl.aacd()->intfMapping(acl.aacd()->fapPortInfo(port));
  if (!mapping) return false;
  const PortKeyGenVar var =
      isIngress(acl) ? mapping->inPortKeyGenVar() : mapping->outPortKeyGenVar();
  // The number 0 stands for no ACL in this field.
  return var.portAclNum(acl.portKeyGenVarType()) != 0;
}

// Clears just the field of this ACL's type. Numbers of other types share the same value and must
// survive.
U64 withoutNumber(const AradAclData& acl, U64 keyGenVar) {
  PortKeyGenVar var{keyGenVar};
  var.portAclNumIs(acl.portKeyGenVarType(), 0);
  return var.value;
}

}  // namespace

// Builds the port's entry anew from the mapping instead of editing the old one, so the mapping
// must be up to date before the call.
void doUpdateHwShadowOpkgv(const Mox::Ptr<AradAclCommonData>& aacd,
                           const Mox::Ptr<IntfMapping>& intfMapping) {
  TRACE(5, " intfId ", intfMapping->intfId());
  const PortKeyGenVar var = intfMapping->outPortKeyGenVar();
  // The size is in 32-bit words: a 16-byte entry would take 4. Zeroing keeps stray stack contents
  // out of the shadow.
  U32 entry[sizeof(PortTableEntry) / sizeof(U32)] = {};
  // Only the low 32 bits of the variable are passed as the key; the MTU goes in as an argument of
  // its own.
  doProgramEgqPpPpct(entry, getChipTypeHelper(aacd->hwVornStatus(), intfMapping->fapId()), var.mtu,
                     static_cast<U32>(var.value), intfMapping->sameIntfFilterPorts(),
                     intfMapping->unicastSameIntfFilter(), aacd->egqCounterCompensation());
  aacd->hwShadow()->opkgvIs(intfMapping->fapId(), intfMapping->fapPortId(), entry, 1);
}

VornAclStatus IntfInfo::updateHwShadowIpkgv() {
  TRACE(5, " intf ", intf_, " acl name ", aad_->name(), " pkgv 0x",
        Mox::Hex{portKeyGenVar(aad_->direction()).value});
  // The value written comes from the mapping, not from the ACL's own variable traced above.
  // Without a mapping there is no FAP port to write to, and the call still succeeds.
  if (const auto mapping = intfMapping()) {
    const U64 ipkgv = inPortKeyToWrite(*mapping);
    FAST_TRACE(5, " intf=", intf_, " acl=", aad_->key(), " ipkgv=0x", Mox::Hex{ipkgv});
    aad_->hwShadow()->ipkgvIs(mapping->fapId(), mapping->fapPortId(), ipkgv);
  }
  return success;
}

VornAclStatus IntfInfo::updateHwShadowOpkgv() {
  TRACE(5, " intf ", intf_, " acl name ", aad_->name(), " pkgv 0x",
        Mox::Hex{portKeyGenVar(aad_->direction()).value});
  if (const auto mapping = intfMapping()) doUpdateHwShadowOpkgv(aad_->aacd(), mapping);
  return success;
}

VornAclStatus SviInfo::updateHwShadowIpv4EgAclLabel(bool update) {
  TRACE(5, " update ", update, " intf=", intf_, " vlan=", vlanId_, " fap=", fap_->fapId(),
        " acl=", aad_->key());
  // The label table is for egress IP RACLs alone. A removal stores 0 as the label.
  ASSERT(aad()->egressIpRacl());
  aad_->hwShadow()->ipv4EgAclLabelIs(fap_->fapId(), vlanId_, update ? aad_->ipv4EgAclLabel() : 0);
  return success;
}

VornAclStatus FapInfo::updateHwShadowIpkgv() {
  TRACE(5, " fap ", fapId_, " acl name ", aad_->name(), " ipkgv ", aclNum_);
  // The record has one byte for the number, so only its low 8 bits are kept.
  aad_->hwShadow()->aclInfoIpkgvIs(fapId_, aad_->aclInfoIndex(), static_cast<U8>(aclNum_));
  return success;
}

VornAclStatus FapInfo::updateHwShadowOpkgv() {
  TRACE(5, " fap ", fapId_, " acl name ", aad_->name(), " opkgv ", aclNum_);
  aad_->hwShadow()->aclInfoOpkgvIs(fapId_, aad_->aclInfoIndex(), static_cast<U8>(aclNum_));
  return success;
}

VornAclStatus FapInfo::updateHwShadowVsiConfig(Bridging::VlanIdOrNone vlanId,
                                               VsiProfile vsiProfile) {
  TRACE(5, " vlan=", vlanId, " fap=", fapId_, " acl=", aad_->key(), " profile=", vsiProfile);
  U32 entry = 0;
  // The encoder fills the zeroed word through a byte pointer. Passing `VsiProfile::null` is how
  // `removeSviFromShadow` takes a profile away.
  VsiProfileCmd::encode(reinterpret_cast<U8*>(&entry),
                        getChipTypeHelper(aad_->aacd()->hwVornStatus(), fapId_), vsiProfile,
                        vlanId);
  aad_->hwShadow()->vsiConfigIs(fapId_, vlanId, &entry, 1);
  return success;
}

// The mapping must be updated before this runs: if it still held this ACL's number, the early
// return would take that for a successor and leave the old number in the shadow. The return also
// skips the PMF profile, which the successor may need.
void FapInfo::removeIntfFromShadow(U8 fapPortId) {
  TRACE(5, " fap=", fapId_, " fapPort=", fapPortId, " acl=", aad_->key());
  // This ACL's number has left the mapping by now, so one that is there is its successor's.
  if (fieldInUse(*aad_, {fapId_, fapPortId})) return;

  HwShadow& shadow = *aad_->hwShadow();
  if (isIngress(*aad_)) {
    // The shadow's current value is edited, not rebuilt, so numbers of other ACL types on the port
    // stay.
    shadow.ipkgvIs(fapId_, fapPortId, withoutNumber(*aad_, shadow.ipkgv(fapId_, fapPortId)));
  } else {
    const U64 pmfData = withoutNumber(*aad_, shadow.egressPmfData(fapId_, fapPortId));
    shadow.egressPmfDataIs(fapId_, fapPortId, static_cast<U32>(pmfData));
  }
  removePmfProfileFromShadow(fapPortId);
}

void FapInfo::removePmfProfileFromShadow(U8 fapPort) {
  TRACE(5, " removing Pmf Profile value for fapport ", fapPort);
  // No other ACL has a bit of its own: the policy bit belongs to the port's policies together.
  if (aad_->dbType() != AradTcam::dbMacPacl) return;
  const U32 profile = aad_->hwShadow()->pmfProfile(fapId_, fapPort);
  // Clears one bit and keeps the rest: if the bit were 4, profile 5 would become 1.
  aad_->aacd()->updateHwShadowPmfProfile(fapId_, fapPort, profile & ~PmfPortProfileBit::macAcl);
}

// The key type is tested first, so an ACL keyed by policy and VSI takes that branch whatever its
// direction. It withdraws its sharing request with an empty VLAN, while the last case names the
// VLAN. An egress IP RACL only has its label reset and makes no call on a sharing request.
void FapInfo::removeSviFromShadow(Bridging::VlanIdOrNone vlanId, Wevin::IntfId intfId) {
  TRACE(5, " fap=", fapId_, " vlan=", vlanId, " intf=", intfId, " acl=", aad_->key());
  if (aad_->keyType() == keyTypePolicyIdVsi) {
    updateHwShadowVsiConfig(vlanId, VsiProfile::null);
    removeSviFromTcamSharingRequest({}, intfId);
  } else if (aad_->egressIpRacl()) {
    aad_->hwShadow()->ipv4EgAclLabelIs(fapId_, vlanId, 0);
  } else {
    ASSERT(aad()->isUsingPolicyId());
    removeSviFromTcamSharingRequest(vlanId, intfId);
  }
}

}  // namespace Hardware::Vorn::AradAcl
