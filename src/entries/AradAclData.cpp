/*
 * Sets up an ACL's state, chooses how its TCAM key selects it, and answers questions about it from
 * its FAPs' states. The constructor stores the identity and then derives the key type from type,
 * direction and sharing. The counting and lookup methods keep no totals of their own: they walk
 * `fapInfo` on each call, so they follow FAPs and ports as these come and go.
 */
#include "entries/AradAclData.h"

#include "common/AradAclCommonData.h"
#include "compile/RuleCounters.h"
#include "compile/RuleInfo.h"
#include "entries/FapInfo.h"
#include "entrymgr/EntryRequest.h"
#include "mox/PtrText.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAclTypes");

namespace Hardware::Vorn::AradAcl {

AradAclData::AradAclData(Kyt::AclKey key, U64 aclVersion, AradTcam::Database dbType,
                         Mox::Ptr<EntryRequest> entryReq, Mox::Ptr<AradAclCommonData> aacd,
                         bool shared, AclFeature feature)
    : key_(std::move(key)),
      direction_(key_.direction),
      aclVersion_(aclVersion),
      dbType_(dbType),
      entryReq_(std::move(entryReq)),
      aacd_(std::move(aacd)),
      shared_(shared),
      feature_(feature) {
  // Virtual dispatch in a constructor stops at this class, so a derived kind must run its own step
  // after this one.
  AradAclData::handleInitialized();
}

AradAclData::~AradAclData() {
  blockIntfMappingDel();
  fapInfoDelAll();
  ruleInfoDelAll();
  ruleCounterInfoDelAll();
}

void AradAclData::reinstantiate(U64 aclVersion, AradTcam::Database dbType,
                                const Mox::Ptr<EntryRequest>& entryReq,
                                const Mox::Ptr<AradAclCommonData>& aacd, bool shared,
                                AclFeature feature) {
  Mox::checkReinstantiation("dbType", dbType, dbType_);
  Mox::checkReinstantiation("entryReq", entryReq, entryReq_);
  Mox::checkReinstantiation("aacd", aacd, aacd_);
  Mox::checkReinstantiation("feature", feature, feature_);
  aclVersionIs(aclVersion);
  sharedIs(shared);
}

void AradAclData::handleInitialized() {
  portKeyGenVarTypeIs(type() == Acl::ipv6 ? PortKeyGenVarType::ipv6
                      : type() == Acl::ip ? PortKeyGenVarType::ip
                                          : PortKeyGenVarType::mac);
  // This tests the key's direction, not `direction`, so an egress IPv6 ACL enforced at ingress
  // still gets the policy id. An ingress shared router ACL of type MAC, like an egress IPv4 one,
  // passes both branches and keeps `keyTypePkgv`.
  if (egressIp6()) {
    keyTypeIs(keyTypePolicyId);
  } else if (!keyEgress() && isSharedRacl()) {
    if (type() == Acl::ip) keyTypeIs(keyTypePolicyId);
    if (type() == Acl::ipv6) keyTypeIs(keyTypePolicyIdVsi);
  }
}

bool AradAclData::subIntfAcl() const {
  return dbType_ == AradTcam::dbIpSubIntfAcl || dbType_ == AradTcam::dbIp6SubIntfAcl;
}

Mox::Ptr<HwShadow> AradAclData::hwShadow() const { return aacd_->hwShadow(); }

// Counts port states only; SVIs are held apart in `sviInfo` and add nothing here.
U16 AradAclData::nofInterfaces() const {
  U32 count = 0;
  for (const auto& [fapId, fap] : fapInfo()) count += fap->intfInfos();
  return static_cast<U16>(count);
}

// A shared router ACL active on three VLANs gives 3, an unshared one 1. A shared port ACL gives 0,
// even where `routedPortJoinsVlan` has marked internal VLANs active.
U32 AradAclData::numVlansActive() const {
  if (!isRacl()) return 0;
  return shared_ ? activeSvis() : 1;
}

bool AradAclData::intfPresentInInternalVlan(Bridging::VlanIdOrNone vlan) const {
  for (const auto& [fapId, fap] : fapInfo()) {
    if (fap->intfPresentInInternalVlan(vlan)) return true;
  }
  return false;
}

void AradAclData::printInfo(bool printFapInfo, bool printIntfInfo) const {
  TRACE(0, "AradAclData:");
  TRACE(0, "  Key: ", key_);
  TRACE(0, "  nofRules: ", nofRules_);
  TRACE(0, "  shared: ", shared_);
  TRACE(0, "  restoring: ", restoringFromHwShadow_);
  TRACE(0, "  state: ", state_);
  if (!printFapInfo) return;
  for (const auto& [fapId, fap] : fapInfo()) fap->printInfo(printIntfInfo);
}

}  // namespace Hardware::Vorn::AradAcl
