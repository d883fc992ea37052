// What a class ACL does with the built-in rules of the control-plane policy.

#include "common/AradAclCommonData.h"
#include "compile/RuleInfo.h"
#include "config/Routing.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "qos/AradQosClassAclData.h"
#include "qos/PdpDatabase.h"
#include "trace/Trace.h"
#include "vorn/CliConfig.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAclQosTypes");

namespace Hardware::Vorn::AradAcl {
namespace {

using enum PdpRuleIdentifier;

// Hands the key's part to the create call for its type. Both IP families share a call because
// their part carries both configurations. A type not named in the cases has to be a tunnel rule.
Kyt::AclCreateError createRule(AradAclData& aad, const RuleKeyInfo& key) {
  switch (key.ruleType()) {
    case RuleType::ipv4Rule:
    case RuleType::ipv6Rule:
      return aad.createIpHwRule(key.ipRule());
    case RuleType::macRule:
      return aad.createMacHwRule({.filter = key.macRule()->macFilter}, Acl::UniqueId::fresh(),
                                 key.macRule()->additionalRuleInfo);
    case RuleType::mplsRule:
      return aad.createMplsHwRule(key.mplsRule());
    default:
      ASSERT(key.ruleType() == RuleType::ttRule);
      return aad.createTtHwRule(key.ttRule());
  }
}

// Needs a key with a MAC part. Both callers first make sure that the ACL belongs to the non-IP
// database.
bool isVirtualMacRule(const RuleKeyInfo& key) {
  return key.macRule()->additional().ruleIdentifier == vxlanRoutingPembMac;
}

// Decides from the rule's identifier and what the FAP supports. With VXLAN routing on, MPLS over
// GRE off and ARP treated as L3, only the known-ARP redirect is skipped. With MPLS over GRE on,
// just the rules without an identifier remain.
bool skipTunnelRule(PdpRuleIdentifier identifier, bool dbVxlanRoutingEnabled,
                    bool mplsOverGreEnabled, bool arpIsL3) {
  switch (identifier) {
    case identifierNone:
      return false;
    case vxlanRemoteVtepLearn:
      return mplsOverGreEnabled;
    case vxlanRoutingKnownArpRedirect:
      return !dbVxlanRoutingEnabled || mplsOverGreEnabled || arpIsL3;
    default:
      return !dbVxlanRoutingEnabled || mplsOverGreEnabled;
  }
}

// One such port is enough to hold back the whole FAP, because entries are updated per FAP and not
// per port.
bool hasRestoringPort(const FapInfo& fap) {
  for (const auto& [fapPortId, ii] : fap.intfInfo()) {
    if (ii->restoringFromHwShadow()) return true;
  }
  return false;
}

}  // namespace

Kyt::AclCreateError AradQosClassAclData::addBuiltInRule(Kyt::QosClassData& classData,
                                                        const RuleKeyInfo& ruleKeyInfo,
                                                        const Mox::Name& internalRuleCMapName) {
  TRACE(5);
  const Kyt::AclCreateError error = createRule(*this, ruleKeyInfo);
  // The class is marked as counting even when the rule could not be created; only the completion
  // below depends on success.
  classData.count = true;
  if (error == Kyt::aclCreateErrorNone) completeRule(classData, internalRuleCMapName);
  return error;
}

// Answers per FAP, since the same ACL can sit on FAPs with different databases. Outside the
// control-plane feature, and in databases other than the non-IP and the tunnel one, no rule is
// skipped.
bool AradQosClassAclData::skipRuleEntry(FapId fapId, U32 ruleId) {
  if (!aacd()->pdpEnabled() || feature() != featurePdp) return false;
  const auto config = pdpDatabase_->pdpDatabaseConfig();
  ASSERT(config);
  const auto rule = ruleInfo(ruleId);
  ASSERT(rule);
  const RuleKeyInfo& key = *rule->ruleKeyInfo();
  // VXLAN routing needs both databases on this FAP; one alone counts as disabled.
  const bool dbVxlanRoutingEnabled = aacd()->getDbInfo(AradTcam::dbTunnelTermination, fapId) &&
                                     aacd()->getDbInfo(AradTcam::dbVxlanRouting, fapId);

  if (dbType() == AradTcam::dbPdpNonIp) {
    const bool skip = isVirtualMacRule(key) && !dbVxlanRoutingEnabled;
    TRACE(8, " skip ", skip, " dbVxlanRoutingEnabled ", dbVxlanRoutingEnabled, " source ",
          key.macRule()->macFilter.source, " pembMac ", config->vrMacStatus()->pembVirtualMac());
    return skip;
  }
  if (dbType() != AradTcam::dbPdpTunnel) return false;

  ASSERT(key.ttRule());
  const PdpRuleIdentifier identifier = key.ttRule()->additional().ruleIdentifier;
  const bool mplsOverGreEnabled = config->vornCliConfig()->mplsOverGreEnabled();
  // Affects the known-ARP redirect alone, which is left out on this type of FAP.
  const bool arpIsL3 = aacd()->hwVornStatus()->fapType(fapId) == FapType::jericho;
  const bool skip = skipTunnelRule(identifier, dbVxlanRoutingEnabled, mplsOverGreEnabled, arpIsL3);
  TRACE(8, " ruleIdentifier ", identifier, " skip ", skip, " dbVxlanRoutingEnabled ",
        dbVxlanRoutingEnabled, " mplsOverGreEnabled ", mplsOverGreEnabled, " arpIsL3 ", arpIsL3);
  return skip;
}

void AradQosClassAclData::updateVxlanPembMacPdpEntry() {
  TRACE(5);
  FAST_TRACE(5, " Updating Vxlan Pemb Mac rule ");
  if (!aacd()->pdpEnabled() || feature() != featurePdp || dbType() != AradTcam::dbPdpNonIp) return;
  // Restored entries may hold another address than the rules that are still to come.
  if (!nofRules()) return updatePdpEntries();

  const auto config = pdpDatabase_->pdpDatabaseConfig();
  ASSERT(config);
  const Wevin::EthAddr mac = config->vrMacStatus()->pembVirtualMac();
  // Stops at the first virtual MAC rule. An ACL that has rules but none of this kind ends the loop
  // without marking any FAP, so its entries are not rewritten.
  for (U32 ruleId = 0; ruleId < nofRules(); ++ruleId) {
    const auto rule = ruleInfo(ruleId);
    ASSERT(rule);
    if (!isVirtualMacRule(*rule->ruleKeyInfo())) continue;
    updateVxlanPembMacPdpHelper(*rule->ruleKeyInfo(), mac);
    TRACE(7, " updated pembMac ", mac);
    return updatePdpEntries();
  }
}

void AradQosClassAclData::updatePdpEntries() {
  // Marks every FAP before trying any, so those that cannot be updated now are remembered for a
  // later call.
  for (FapId fapId : fapInfo().keys()) staleFaps_.fapIdIs(fapId);
  updateStaleEntries();
}

void AradQosClassAclData::updateStaleEntries() {
  // Leaves the marks in place while the ACL has no rules yet; the next call that finds rules works
  // them off.
  if (!nofRules()) return;
  // The set is emptied before the loop, so that a FAP put back below goes into the new set and not
  // into the one being walked.
  for (FapId fapId : std::exchange(staleFaps_, {})) {
    const auto fap = fapInfo(fapId);
    // A FAP that is gone or whose allocation failed loses its mark and is not tried again from
    // here.
    if (!fap || fap->state() == entriesAllocFailed) continue;
    if (hasRestoringPort(*fap)) {
      staleFaps_.fapIdIs(fapId);
    } else {
      fap->updateEntries();
    }
  }
}

}  // namespace Hardware::Vorn::AradAcl
