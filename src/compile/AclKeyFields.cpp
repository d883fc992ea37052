/*
 * Compiles the part of a TCAM key that ties an ACL to the place it is applied, such as a port, a
 * VLAN or a policy id. compileRuleKey first deals with the ACLs that need special fields or none.
 * For the rest it picks a qualifier, vlanIdQualifierInKey for routed ACLs and
 * fapPortIdQualifierInKey for others, and writes the value that selectorValue finds for it. The
 * qualifier depends on the database type, the value on whether the ACL is routed, shared or
 * egress. The two must agree, because the key itself does not record what kind of number it holds.
 */
#include "common/AradAclCommonData.h"
#include "compile/TcamHwEntry.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/SviInfo.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {
namespace {

TRACE_FACILITY("VornAclTypes");

using AradTcam::TcamQualifier;
using enum AradTcam::Database;

// All 32 bits set, so every bit of the selector is compared.
constexpr U32 wholeField = ~U32{0};

/// What the ACL's traffic has in the field `selector`.
U32 selectorValue(const AradAclData& acl, TcamQualifier selector, FapPortId fapPortNo,
                  FapId fapId) {
  if (acl.isRacl()) {
    // An unshared routed ACL is tied to its one VLAN. A shared one serves several, so the key
    // carries a number that stands for the ACL instead.
    if (!acl.shared()) return acl.vlanId();
    return acl.egressIpRacl() ? acl.ipv4EgAclLabel() : acl.fapInfo(fapId)->aclNum();
  }
  if (selector == TcamQualifier::vlan) {
    return acl.fapInfo(fapId)->intfInfo(checkedFapPortId(fapPortNo))->internalVlanId();
  }
  if (selector == TcamQualifier::egressIp6PolicyId) {
    ASSERT_AS("egressIp6SharedPacl()", acl.egressIp6SharedPacl());
    return acl.policyIdInKeys(fapId);
  }
  return fapPortNo;
}

}  // namespace

void AradAclData::compileRuleKey(const Mox::Ptr<TcamHwEntry>& key, FapPortId fapPortNo,
                                 FapId fapId) {
  TRACE(8, "");
  // The ACL number is split over two fields here, the VSI profile and the policy id, and both are
  // needed to get back to the one ACL. This path returns before doSetPrefix.
  if (keyType_ == keyTypePolicyIdVsi) {
    const U16 aclNum = fapInfo(fapId)->aclNum();
    doCompileKey(key, TcamQualifier::vsiProfile, SviInfo::getVsiProfFromRaclNum(aclNum),
                 wholeField);
    doCompileKey(key, TcamQualifier::ip6SubIntfPolicyId, SviInfo::getPolicyIdFromRaclNum(aclNum),
                 wholeField);
    return;
  }
  // These two apply to every port.
  if (isLoopProtect()) return doCompileKey(key, TcamQualifier::inPort, 0, 0);
  // Nothing is written, so this ACL's keys carry no selector and no prefix from here.
  if (isVxlanPembMacAcl()) return;

  // The same qualifier goes to selectorValue and doCompileKey, so the value always belongs to the
  // field it is written to.
  const TcamQualifier selector = isRacl() ? vlanIdQualifierInKey() : fapPortIdQualifierInKey(fapId);
  doCompileKey(key, selector, selectorValue(*this, selector, fapPortNo, fapId), wholeField);
  doSetPrefix(key, key->dbInfo());
}

TcamQualifier AradAclData::fapPortIdQualifierInKey(FapId fapId) const {
  using enum TcamQualifier;
  switch (dbType_) {
    case dbMacPacl:
      return aacd_->isPmfProfileTcCounters() ? macPaclTcCountersSelector : macPaclSelector;
    case dbIpPacl:
    case dbIpSystem:
    case dbIp6System:
      return ipPaclSelector;
    case dbIp6Pacl:
      return ip6PaclSelector;
    case dbIpSubIntfAcl:
      return ipSubIntfPolicyId;
    case dbIpEgressAcl:
      return egressAclPmfData;
    case dbIp6EgressSharedAcl:
      return egressIp6PolicyId;
    case dbEgressSystem:
      return outPort;
    case dbIpPbr:
    case dbIp6Pbr:
    case dbMplsPbr:
      // The qualifier is chosen per FAP, so one ACL can use different ones on two FAPs.
      return aacd_->drexEnabled(fapId) ? pbrPolicyIdDrex : pbrPolicyId;
    case dbIpQos:
    case dbIp6Qos:
    case dbMacQos:
      // Without policy ids a QoS ACL is selected through qosSelector. With them it shares the
      // choice below with dbIp6QosIsem, which has no such check.
      if (!isUsingPolicyId()) return qosSelector;
      [[fallthrough]];
    case dbIp6QosIsem:
      return aacd_->drexEnabled(fapId) ? qosPolicyIdDrex : qosPolicyId;
    case dbIpTapAgg:
    case dbIpMplsTapAgg:
      return ipTapAggSelector;
    case dbIp6TapAgg:
    case dbIp6MplsTapAgg:
      return ip6TapAggSelector;
    case dbMacTapAgg:
      return macTapAggSelector;
    case dbIpMirroring:
      return ipMirrorSelector;
    case dbIp6Mirroring:
      return ip6MirrorSelector;
    case dbMacMirroring:
      return macMirrorSelector;
    case dbMplsOverGreIpMirroring:
      return mplsOverGreIpMirrorSelector;
    case dbMplsOverGreIp6Mirroring:
      return mplsOverGreIp6MirrorSelector;
    case dbPdpIp:
    case dbPdpIp6:
    case dbPdpNonIp:
    case dbPdpMpls:
    case dbPdpTunnel:
      ASSERT_AS("0", aacd_->pdpEnabled());
      return pdpSelector;
    default:
      ASSERT(0);
  }
}

TcamQualifier AradAclData::vlanIdQualifierInKey() const {
  TRACE(8, ": ", dbType_);
  switch (dbType_) {
    case dbIpRacl:
    case dbIp6Racl:
    case dbIpPbr:
    case dbMplsPbr:
      return TcamQualifier::vlan;
    case dbIpEgressAcl:
      return TcamQualifier::outVsi;
    case dbIp6EgressSharedAcl:
      return TcamQualifier::egressIp6PolicyId;
    case dbIpSubIntfAcl:
      return TcamQualifier::ipSubIntfPolicyId;
    default:
      ASSERT(0);
  }
}

Mox::String8 AradAclData::getPolicyIdKey() const {
  // One egress IPv6 ACL has separate entries, and so separate ids, for its ports and its VLANs.
  if (feature_ != featureAcl || !egressIp6() || !shared_) return name();
  // The suffix keeps the two keys apart: an ACL named A gives AEgIp6Racl and AEgIp6Pacl.
  return name() + (isRacl() ? "EgIp6Racl" : "EgIp6Pacl");
}

}  // namespace Hardware::Vorn::AradAcl
