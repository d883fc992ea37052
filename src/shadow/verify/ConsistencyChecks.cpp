// Whether the shadow agrees with the ACLs that the agent holds.

#include <cstring>

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "chip/cmdring/CommonUtils.h"
#include "chip/cmdring/PortCmds.h"
#include "common/AradAclCommonData.h"
#include "common/Environment.h"
#include "compile/L4OpsTable.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/SviInfo.h"
#include "entrymgr/EntryRequest.h"
#include "mirroring/MirroringHelper.h"
#include "mox/Registry.h"
#include "pbr/AradPbrData.h"
#include "pbr/PbrHelper.h"
#include "qos/QosHelperBase.h"
#include "shadow/HwShadow.h"
#include "shadow/verify/HwShadowVerifyInfo.h"
#include "trace/Trace.h"

// Compares the agent's ACLs with the shadow at different depths. hwShadowInSaneState looks at
// counts, versions and states; handleVerifyShadow asserts on record headers, port and VLAN tables
// and L4 rows; handleVerifyHwContents compiles the rules again and compares bank contents.
// shadowInconsistency combines several such checks and returns the first difference as text
// instead of asserting on it. The first two insist on simulation. An ACL may be listed as not in
// the shadow, and the loops that read records pass over it before looking its record up.
TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

using Acl::AclDirection;

const Mox::OperationRegistration operations[] = {
    {"hwShadowInSaneState", &AradAclSm::hwShadowInSaneState},
    {"handleVerifyShadow", &AradAclSm::handleVerifyShadow},
    {"handleVerifyHwContents", &AradAclSm::handleVerifyHwContents},
};

void requireSimulation() { ASSERT_AS("getenv( \"SIMULATION_VMID\" )", Env::simulation()); }

// Ask skipsShadow first: the index is meant for an ACL that has a record.
const AclInfo& recordOf(const AradAclData& acl) {
  return *acl.hwShadow()->aclInfoPtr(acl.aclInfoIndex());
}

bool skipsShadow(const AradAclData& acl) {
  if (!acl.aacd()->aclNotInShadow(acl.key())) return false;
  TRACE(5, " Continuing for acl", acl.key());
  return true;
}

void verifyHeader(const AradAclData& acl, const AclInfo& record) {
  ASSERT_AS("aadai->uniqueId == aad->aclVersion()", record.uniqueId == acl.aclVersion());
  // Compares at most the characters that fit in the record beside a terminator. If the field had
  // 64 bytes, names that agree in their first 63 characters would count as equal.
  ASSERT_AS("!strcmp( aadai->name, aad->name().charPtr() )",
            std::strncmp(record.name, acl.name().c_str(), sizeof record.name - 1) == 0);
  ASSERT_AS("aadai->type == aad->type()", record.type == Mox::number(acl.type()));
  ASSERT_AS("aadai->direction == aad->key().direction()",
            record.direction == Mox::number(acl.key().direction));
  ASSERT_AS("aadai->standard == aad->standard()", record.standard == acl.standard());
  ASSERT_AS("aadai->vlanId == aad->vlanId()", record.vlanId == acl.vlanId());
  ASSERT_AS("aadai->l4OpsBitMap == aad->l4OpsUsed()", record.l4OpsBitMap == acl.l4OpsUsed());
  // The entry count is checked against the first FAP only, and not at all for an ACL that is on no
  // FAP. A first FAP without a reply fails the assertion.
  if (const auto first = acl.fapInfo().begin()) {
    const auto rep = first->value->rep();
    ASSERT_AS("aadai->numEntries == aad->fapInfoIterator()->rep()->nofEntries()",
              rep && record.numEntries == rep->nofEntries());
  }
}

void verifyPortAcl(const AradAclData& acl, const AclInfo& record, const FapInfo& fap) {
  const FapId fapId = fap.fapId();
  const bool ingress = acl.direction() == AclDirection::in;
  // An ordinary port ACL must have interfaces on this FAP, and the loop-protect ACL must have
  // none.
  ASSERT_AS("bool( fap->intfInfos() ) != aad->isLoopProtect()",
            (fap.intfInfos() != 0) != acl.isLoopProtect());
  // The record keeps a number for each direction. The one for the ACL's direction must be nonzero
  // and equal the FAP's number, and the other must be 0.
  if (ingress) {
    ASSERT_AS("fap->aclNum() && ( fap->aclNum() == aadai->ipkgv[ fap->fapId().value() ] )",
              fap.aclNum() != 0 && fap.aclNum() == record.ipkgv[fapId]);
    ASSERT_AS("!aadai->opkgv[ fap->fapId().value() ]", record.opkgv[fapId] == 0);
  } else {
    ASSERT_AS("fap->aclNum() && ( fap->aclNum() == aadai->opkgv[ fap->fapId().value() ] )",
              fap.aclNum() != 0 && fap.aclNum() == record.opkgv[fapId]);
    ASSERT_AS("!aadai->ipkgv[ fap->fapId().value() ]", record.ipkgv[fapId] == 0);
  }

  const HwShadow& shadow = *acl.hwShadow();
  for (const auto& [port, intfInfo] : fap.intfInfo()) {
    // The variable is read from the table of the ACL's direction. Just the field selected by the
    // ACL's key generation type is compared, so what else the port carries does not matter.
    const PortKeyGenVar pkgv{ingress ? shadow.ipkgv(fapId, port)
                                     : shadow.egressPmfData(fapId, port)};
    ASSERT_AS("pkgv.portAclNum( aad->portKeyGenVarType() ) == fap->aclNum()",
              pkgv.portAclNum(acl.portKeyGenVarType()) == fap.aclNum());
  }
}

// What ties a VLAN to a shared routed ACL depends on its kind: a policy id, a VSI profile or an
// egress label. An ACL of none of these kinds is passed over without a check.
void verifySvi(const AradAclData& acl, const FapInfo& fap, const SviInfo& svi) {
  const AradAclCommonData& aacd = *acl.aacd();
  const FapId fapId = fap.fapId();
  if (acl.egressIp6SharedRacl()) {
    // An egress policy id is applied on the FAP's L3 flood port.
    const auto floodPort = aacd.fapIdToL3FloodPortMapping(fapId);
    // A FAP without a policy id expects 0.
    const U16 policyIdExpectedEntry = fap.policyId() ? fap.policyId()->value() : 0;
    // Without a flood port on this FAP, the lookup falls back to the VLAN interface itself.
    const U16 policyIdActualEntry =
        aacd.getPolicyId(acl.feature(), acl.type(), floodPort ? floodPort->intfId() : svi.intf(),
                         fapId, acl.key().direction, svi.vlanId().value());
    ASSERT(policyIdExpectedEntry == policyIdActualEntry);
  } else if (acl.type() == Acl::ipv6) {
    // Starts from 0 so that bits the encoder leaves alone are defined. The expected word is built
    // by the encoder that belongs to the VSI profile command, for this FAP's chip type, and
    // compared as a whole.
    U32 expected = 0;
    VsiProfileCmd::encode(reinterpret_cast<U8*>(&expected),
                          getChipTypeHelper(aacd.hwVornStatus(), fapId),
                          SviInfo::getVsiProfFromRaclNum(fap.aclNum()), svi.vlanId());
    ASSERT_AS(
        "vsiConfigExpectedEntry == hwShadow-> vsiConfig( fap->fapId().value(), si->vlanId() )",
        expected == aacd.hwShadow()->vsiConfig(fapId, svi.vlanId()));
  } else if (acl.egressIpRacl()) {
    ASSERT_AS(
        "ipEgAclLabelExpected == hwShadow->ipv4EgAclLabel( fap->fapId().value(), si->vlanId() )",
        acl.ipv4EgAclLabel() == aacd.hwShadow()->ipv4EgAclLabel(fapId, svi.vlanId()));
  }
}

void verifyFap(const AradAclData& acl, const AclInfo& record, FapId fapId) {
  const auto fap = acl.fapInfo(fapId);
  const AclInfoState state = record.aclState[fapId];
  // The ACL is not on this FAP. Only for an unshared routed ACL must the record then not say
  // acl_installed; for others nothing is checked.
  if (!fap) {
    if (acl.isUnsharedRacl()) {
      ASSERT_AS("aadai->aclState[ i ] != acl_installed", state != acl_installed);
    }
    return;
  }
  // Until the entries are installed the record must still be in its initial state, and the tables
  // are not looked at.
  if (fap->state() != entriesInstalled) {
    ASSERT_AS("aadai->aclState[ fap->fapId().value() ] == aclinfo_init", state == aclinfo_init);
    return;
  }

  ASSERT_AS("aadai->aclState[ fap->fapId().value() ] == acl_installed", state == acl_installed);
  if (!acl.isRacl()) {
    verifyPortAcl(acl, record, *fap);
  } else if (!acl.shared()) {
    // An unshared routed ACL has no interfaces of its own; its VLAN must reach this FAP instead.
    ASSERT(!fap->intfInfos());
    ASSERT_AS("fapmask & aad->vlanFapmask( aad->vlanId().value() )",
              acl.vlanFapmask(acl.vlanId()).fapId(fapId));
  } else {
    ASSERT(fap->sviInfos());
    for (const auto& [intf, svi] : fap->sviInfo()) verifySvi(acl, *fap, *svi);
  }
}

/// The first row of the L4 operations table that the shadow has otherwise.
std::optional<U8> differingL4Row(const AradAclCommonData& aacd) {
  // Goes through the rows the agent holds, so a row that only the shadow has is not noticed. An
  // empty result means that they agree.
  for (const auto& [rowNo, row] : aacd.l4Values()->row()) {
    if (row->l4Range().value != *aacd.hwShadow()->l4OpsPtr(rowNo)) return rowNo;
  }
  return std::nullopt;
}

// Counts records by their nonzero uniqueId, independently of numAcls, so that the two can be held
// against each other.
U32 recordsInUse(const HwShadow& shadow) {
  U32 count = 0;
  for (U32 index = 1; index <= shadow.lastAcl(); ++index) {
    if (shadow.aclInfoPtr(index)->uniqueId != 0) ++count;
  }
  return count;
}

}  // namespace

bool AradAclSm::hwShadowInSaneState() const {
  TRACE(5);
  requireSimulation();
  const U32 numAcls = aacd()->hwShadow()->numAcls();
  // With 5 ACLs of which 1 is not in the shadow, numAcls must be 4. QoS and mirroring ACLs are not
  // added here, as they are in handleVerifyShadow.
  if (aclHelper_->aradAclDatas() != numAcls + aacd()->aclNotInShadows()) {
    TRACE(0, " aradAclDatas: ", aclHelper_->aradAclDatas(), " numAcls: ", numAcls,
          " numAradAclDataNotInShadow: ", aacd()->aclNotInShadows());
    return false;
  }

  for (const auto& [key, aad] : aclHelper_->aradAclData()) {
    if (skipsShadow(*aad)) continue;
    const AclInfo& record = recordOf(*aad);
    if (record.uniqueId != aad->aclVersion()) {
      TRACE(0, " uniqueId: ", record.uniqueId, " aclVersion: ", aad->aclVersion(), " key ", key);
      return false;
    }
    // Stricter than handleVerifyShadow: each FAP the ACL is on must be acl_installed, even if its
    // entries are not yet installed.
    for (const auto& [fapId, fap] : aad->fapInfo()) {
      if (record.aclState[fapId] == acl_installed) continue;
      TRACE(0, " Fap aclInfoState: ", Mox::number(record.aclState[fapId]), " is not acl_installed");
      return false;
    }
  }
  return true;
}

VornAclStatus AradAclSm::handleVerifyShadow() const {
  TRACE(5);
  requireSimulation();
  const auto hwShadow = aacd()->hwShadow();
  ASSERT(hwShadow);
  // Comes before the counts and records are read, since they mean nothing in a shadow without the
  // magic number.
  ASSERT_AS("hwShadow->magic() == hwShadow->hwShadowMagic()",
            hwShadow->magic() == HwShadow::hwShadowMagic);

  // The shadow's count covers all three features. With 3 ACLs, 2 for QoS and 1 for mirroring, the
  // sum is 6, which agrees with 5 in the shadow and 1 listed as not in it.
  const U32 acls = aclHelper_->aradAclDatas() + qosHelper_->aradAclQosDatas() +
                   mirroringHelper_->aradAclMirroringDatas();
  TRACE(5, " aradAclDatas ", aclHelper_->aradAclDatas(), " qosAclData ",
        qosHelper_->aradAclQosDatas(), " numAcls ", hwShadow->numAcls(),
        " numAradAclDataNotInShadow ", aacd()->aclNotInShadows());
  ASSERT_AS(
      "( aclHelper()->aradAclDatas() + qosHelper()->aradAclQosDatas() + "
      "mirroringHelper()->aradAclMirroringDatas() ) == "
      "( hwShadow->numAcls() + aacd()->aclNotInShadows() )",
      acls == hwShadow->numAcls() + aacd()->aclNotInShadows());

  for (const auto& [key, aad] : aclHelper_->aradAclData()) {
    if (skipsShadow(*aad)) continue;
    verifyHeader(*aad, recordOf(*aad));
    // Goes through the FAP numbers of the system, not just the FAPs the ACL is on, so that
    // verifyFap also sees a state left on a FAP the ACL is absent from.
    for (U16 fap = 0; fap < hwShadow->maxFapsInSystem(); ++fap)
      verifyFap(*aad, recordOf(*aad), fap);
  }
  ASSERT_AS("l4value.value() == l4ops[ i ].data", !differingL4Row(*aacd()));
  return success;
}

VornAclStatus AradAclSm::handleVerifyHwContents() const {
  TRACE(5);
  for (const auto& [key, aad] : aclHelper_->aradAclData()) {
    // Creating the object runs the comparison, here with actions and with FAPs that are not
    // installed. An ACL for which nothing was compared has matched() false and so counts as a
    // failure.
    if (Mox::make<HwShadowVerifyInfo>(aad)->matched()) continue;
    TRACE(0, "   Failed! ");
    return failure;
  }
  return success;
}

// An empty result means that no difference was found. The cheap checks come first, and the magic
// number is tested before the records are counted. It does not ask for simulation.
std::string AradAclSm::shadowInconsistency() const {
  const HwShadow& shadow = *aacd()->hwShadow();
  if (!ethIntfCodefInSaneState()) return "restored interfaces are still waiting";
  if (shadow.magic() != HwShadow::hwShadowMagic) return "the shadow is not marked valid";
  if (const U32 used = recordsInUse(shadow); used != shadow.numAcls()) {
    return Mox::concat("the shadow counts ", shadow.numAcls(), " ACLs and holds ", used);
  }
  if (const auto row = differingL4Row(*aacd())) {
    return Mox::concat("row ", *row, " of the L4 operations table differs in the shadow");
  }

  // ACLs and policy-based routing data go through the same comparison, so they are gathered into
  // one list. The routing helper may be null.
  std::vector<Mox::Ptr<AradAclData>> compiled;
  for (const auto& entry : aclHelper_->aradAclData()) compiled.push_back(entry.value);
  if (pbrHelper_) {
    for (const auto& entry : pbrHelper_->aradPbrData()) compiled.push_back(entry.value);
  }
  for (const auto& aad : compiled) {
    // The ACL that blocks interfaces has no rules.
    if (aad->nofRules() == 0) continue;
    const auto check = Mox::make<HwShadowVerifyInfo>(aad, HwShadowVerifyInfo::Scope::installedKeys);
    // Fail info exists only when rows were compared and differed. Testing it instead of matched()
    // lets an ACL pass that is installed on no FAP.
    if (const auto fail = check->matchFailInfo()) {
      return Mox::concat("the keys of ACL ", aad->name(), " differ from the shadow in bank ",
                         fail->bank(), " of FAP ", fail->fap());
    }
  }
  // The policers are checked last, and a helper that is null is passed over.
  if (qosHelper_ && !qosHelper_->verifyPolicerHwShadow()) return "a policer differs in the shadow";
  if (mirroringHelper_ && !mirroringHelper_->verifyMirrorPolicerHwShadow()) {
    return "a mirror policer differs in the shadow";
  }
  return {};
}

}  // namespace Hardware::Vorn::AradAcl
