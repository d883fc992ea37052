// The engine's hooks that make a policy-map's rules and take them down.
//
// Under the "qos" TCAM profile a map also has a class ACL of `macType`, called its VLAN data, which
// sees all traffic but IPv4. It gets a copy of every rule that is not about one family.

#include "agent/LogMessages.h"
#include "common/AradAclCommonData.h"
#include "compile/RuleInfo.h"
#include "qos/AradQosClassAclData.h"
#include "qos/QosHelperBase.h"
#include "trace/Trace.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAclQos");

namespace Hardware::Vorn::AradAcl {
namespace {

using Kyt::AclCreateError;
using Kyt::aclCreateErrorNone;
using Kyt::QosClassData;
using enum Kyt::QosPMapAclTypes;

/// A policy id stands for a routed interface, whose classes are not to see bridged traffic.
AclCreateError addBridgedFilter(AradQosClassAclData& aad, const QosClassData& classData) {
  // The rule matches on the forwarding type alone, since both rule configs stay at their defaults.
  // Callers add it only while the class ACL has no class rules, so that it stands ahead of them.
  AdditionalRuleInfo bridged;
  bridged.fwdType = fwdTypeBridged;
  return aad.addRule(classData, {}, {}, bridged, "$internal_filter_bridged");
}

/// Leaves IPv6 to the map's IPv6 data.
AclCreateError addIpv6Catch(AradQosClassAclData& vlanAad, const QosClassData& classData) {
  // The VLAN data sees IPv6 along with the other traffic that is not IPv4. Without this rule ahead
  // of them, the rules copied there would also apply to IPv6 packets.
  AdditionalRuleInfo ipv6;
  ipv6.parsedEtherType = parsedEtherTypeIpv6;
  return vlanAad.addRule(classData, {}, {}, ipv6, "$internal_catch_v6");
}

AclCreateError addMatchAll(AradQosClassAclData& aad, const QosClassData& classData) {
  return aad.addRule(classData, {}, {}, {}, {});
}

// Both families' configs get the same VLAN and mask, because one call serves class ACLs of the
// IPv4, IPv6 and VLAN data types alike.
AclCreateError addVlanMatch(AradQosClassAclData& aad, const QosClassData& classData) {
  Acl::IpRuleConfig rule;
  Acl::Ip6RuleConfig rule6;
  rule.filter.vlan = rule6.filter.vlan = classData.vlanId;
  rule.filter.vlanMask = rule6.filter.vlanMask = classData.vlanMask;
  return aad.addRule(classData, rule, rule6, {}, {});
}

// A later success does not clear an earlier failure, and a later failure replaces it: none, E1,
// none gives E1, while E1, E2 gives E2.
void keepLastError(AclCreateError& result, AclCreateError error) {
  if (error != aclCreateErrorNone) result = error;
}

void logVlanMatchIgnored(const AradAclCommonData& aacd, const QosClassData& classData) {
  Mox::log(VORN_ACL_VLAN_MATCH_IGNORED, classData.key.cmapName, "qos",
           aacd.hwVornStatus()->pmfProfile());
}

}  // namespace

// Must run before the rule hooks below, which expect the class ACL to exist. Outdated restored
// data is dealt with before the lookup, so that `aad` is not one that the cleanup is about to
// delete.
AclCreateError QosHelperBase::precreateAcl(const PmapState& pmapState, ClassData& classData,
                                           MatchOption matchOption, const Kyt::AclKey& aclKey) {
  TRACE(5, " aclKey ", aclKey, " for class ", classData.key);
  const AclTypes type(aclKey.type);
  cleanupOutdatedAclData(pmapState);
  AadPtr aad = aradAclQosData({pmapState.key(), type});
  if (!aad) aad = createAradAclData(pmapState, type, aclKey);
  // The second pass of the restore drops a class ACL that has no FAPs unless it carries this mark,
  // so a map that is on no interface yet depends on it.
  aad->replayedIs(true);
  // The count adds up over the ACLs that share this class ACL, and createIpAclSubrule takes one
  // off for each deny it is given. From 0, ACLs of 10 and 5 rules give 15, and two denies leave
  // 13.
  if (const auto* aclData = classData.aclData(matchOption, aclKey)) {
    aad->numAclRulesIs(static_cast<U16>(aad->numAclRules() + aclData->numRules));
  }

  const AradTcam::Database db = aad->dbType();
  TRACE(8, "db", db, " aacd()->isPmfProfileQos() ", aacd_->isPmfProfileQos());
  const bool seesFwdType =
      (db == AradTcam::dbIpQos || db == AradTcam::dbMacQos) && aacd_->isPmfProfileQos();
  // Having no rules yet is what makes the filter go in once and first, though this runs for each
  // ACL of the map.
  if (aad->nofRules() || !aad->isUsingPolicyId() || !seesFwdType) return aclCreateErrorNone;
  return addBridgedFilter(*aad, classData);
}

// For hooks that run after precreateAcl: a missing class ACL is a broken call order, so it asserts
// instead of returning null.
QosHelperBase::AadPtr QosHelperBase::precreatedData(const PmapState& pmapState,
                                                    const Kyt::QosAclData& aclData) const {
  const AadPtr aad = aradAclQosData({pmapState.key(), AclTypes(aclData.type)});
  ASSERT(aad);
  return aad;
}

AclCreateError QosHelperBase::createIpAclSubrule(Acl::AclType aclType, const Acl::RuleConfig& rule,
                                                 Acl::UniqueId aclId, const PmapState& pmapState,
                                                 ClassData& classData, const Kyt::AclKey& aclKey,
                                                 const Kyt::QosSubrule& subrule) {
  TRACE(8);
  const auto option = aclType == Acl::ipv6 ? Qos::matchIpv6AccessGroup : Qos::matchIpAccessGroup;
  const auto* aclData = classData.aclData(option, aclKey);
  ASSERT(aclData);
  const AadPtr aad = precreatedData(pmapState, *aclData);
  // A deny gets no hardware rule. precreateAcl counted it with the others, so the count is put
  // right here.
  if (rule.action == Acl::deny) {
    aad->numAclRulesIs(static_cast<U16>(aad->numAclRules() - 1));
    return aclCreateErrorNone;
  }

  const auto ipRule = Mox::make<Ipv4v6RuleInfo>(aclType, rule.ipRule, rule.ip6Rule, subrule, aclId);
  // The single length doubles as the lower bound of the range: a value of 100 with a high of 200
  // gives ipLen and ipLenLow 100 and ipLenHigh 200.
  ipRule->ipLen = ipRule->ipLenLow = subrule.ipLen.value;
  ipRule->ipLenHigh = subrule.ipLen.high;
  ipRule->ipLenMask = subrule.ipLen.mask;
  ipRule->ecnData = subrule.ecnData;
  ipRule->ecnMask = subrule.ecnMask;
  // Only logged: unlike in createVlanRule, the rule is still made.
  if (ipRule->filter().vlanMask && !aacd_->isPmfProfileQos()) {
    TRACE(5, " vlan check ignored");
    logVlanMatchIgnored(*aacd_, classData);
  }

  const AclCreateError error = aad->createIpHwRule(ipRule);
  // The action belongs to the rule just added, the last one, hence the index nofRules() - 1. After
  // a failure that index would name an earlier rule, or none at all.
  if (error == aclCreateErrorNone) aad->updateActionForAcl(aad->nofRules() - 1, classData);
  return error;
}

AclCreateError QosHelperBase::createVlanRule(const PmapState& pmapState, ClassData& classData,
                                             MatchOption matchOption, const Kyt::AclKey& aclKey) {
  TRACE(8);
  const auto* aclData = classData.aclData(matchOption, aclKey);
  if (!aclData) return aclCreateErrorNone;
  // Reported as success, so that the rest of the map is still programmed without this rule.
  if (!aacd_->isPmfProfileQos()) {
    TRACE(5, " vlan check ignored");
    logVlanMatchIgnored(*aacd_, classData);
    return aclCreateErrorNone;
  }

  const AadPtr aad = precreatedData(pmapState, *aclData);
  const Kyt::QosPMapAclTypes types = pmapState.pmapAclTypes();
  TRACE(5, " AradAclQosKey ", aad->aradAclQosKey(), " keyType ", aad->keyType(), " pmapAclTypes ",
        types, " vlan ", classData.vlanId);

  // With both families the class comes twice, and the VLAN data has had its turn with IPv4.
  AadPtr vlanAad;
  // For a map of both families, the IPv4 pass writes to the IPv4 and VLAN data and the IPv6 pass
  // to the IPv6 data alone; otherwise the VLAN match would be copied twice.
  if (types != ipv4AndIpv6 || aclData->type != Acl::ipv6) {
    vlanAad = createAradAclData(pmapState, AclTypes::macType, aclKey);
    // An IPv4-only map has no IPv6 data to leave the packets to, so its VLAN data handles IPv6
    // itself.
    if (!vlanAad->nofRules() && types != ipv4Only) {
      TRACE(8, " Adding internal rule to catch V6 packets ", " in vlanAad AradAclQosKey ",
            vlanAad->aradAclQosKey(), " keyType ", aad->keyType(), " pmapAclTypes ", types);
      const AclCreateError error = addIpv6Catch(*vlanAad, classData);
      if (error != aclCreateErrorNone) return error;
    }
  }

  // Neither the IPv6 data nor the VLAN data sees IPv4, so an IPv6-only map needs an IPv4 class ACL
  // for the VLAN match to cover it.
  const AadPtr ipAad =
      types == ipv6Only ? createAradAclData(pmapState, AclTypes::ipType, aclKey) : nullptr;
  // Null targets are skipped. The first error ends the loop, and rules already added to earlier
  // targets stay.
  for (const AadPtr& target : {ipAad, aad, vlanAad}) {
    const AclCreateError error = target ? addVlanMatch(*target, classData) : aclCreateErrorNone;
    if (error != aclCreateErrorNone) return error;
  }
  return aclCreateErrorNone;
}

AclCreateError QosHelperBase::createDefaultRule(const PmapState& pmapState, ClassData& classData,
                                                MatchOption matchOption,
                                                const Kyt::AclKey& aclKey) {
  TRACE(8);
  const auto* aclData = classData.aclData(matchOption, aclKey);
  if (!aclData) return aclCreateErrorNone;
  // The companions are tried even if this rule fails, and the last error is the one returned.
  AclCreateError result = addMatchAll(*precreatedData(pmapState, *aclData), classData);
  if (aacd_->isPmfProfileQos()) {
    keepLastError(result,
                  addCompanionDefaultRules(pmapState, classData, AclTypes(aclData->type), aclKey));
  }
  return result;
}

/// Extends the default rule to the traffic that no ACL of the map is about.
AclCreateError QosHelperBase::addCompanionDefaultRules(const PmapState& pmapState,
                                                       const ClassData& classData, AclTypes type,
                                                       const Kyt::AclKey& aclKey) {
  // An IPv4 ACL always goes on to the companions. An IPv6 one does so only in an IPv6-only map
  // whose VLAN data is made; in a map of both families the IPv4 pass does that work.
  const Kyt::QosPMapAclTypes types = pmapState.pmapAclTypes();
  const AradAclQosKey vlanKey{pmapState.key(), AclTypes::macType};
  // The VLAN data of an old version that an edit keeps beside is not made yet.
  const AadPtr made = aradAclQosData(vlanKey);
  // One kept beside counts as made once it has rules.
  const bool vlanDataMade = made && !(made->asksBeside() && !made->nofRules());
  if (type != AclTypes::ipType && (!vlanDataMade || types != ipv6Only)) {
    return aclCreateErrorNone;
  }

  AclCreateError result = aclCreateErrorNone;
  const AadPtr vlanAad = createAradAclData(pmapState, AclTypes::macType, aclKey);
  // Read before any rule goes in. The IPv6 catch makes nofRules() non-zero, so asking again below
  // would leave out the bridged filter.
  const bool first = !vlanAad->nofRules();
  if (first && types == ipv4AndIpv6) {
    TRACE(8, " Adding internal rule to catch V6 packets ", " in vlanAad  for vlanKey ", vlanKey,
          " pmapAclTypes ", types);
    keepLastError(result, addIpv6Catch(*vlanAad, classData));
  }
  if (first && vlanAad->isUsingPolicyId()) {
    TRACE(8, " Adding internal rule to catch ", " bridged packets in vlanAad for vlanKey ", vlanKey,
          " pmapAclTypes ", types);
    keepLastError(result, addBridgedFilter(*vlanAad, classData));
  }
  keepLastError(result, addMatchAll(*vlanAad, classData));
  // Only an IPv6-only map gets here with this type. Its IPv4 traffic reaches neither of the other
  // two class ACLs and needs a match-all of its own.
  if (type == AclTypes::ipv6Type) {
    const AadPtr ipAad = createAradAclData(pmapState, AclTypes::ipType, aclKey);
    keepLastError(result, addMatchAll(*ipAad, classData));
  }
  return result;
}

/// The class ACL of the ACL's own type, and those that its VLAN and default rules were copied to.
std::vector<AradAclQosKey> QosHelperBase::keysToTakeDown(const PmapState& pmapState,
                                                         const ClassData& classData,
                                                         MatchOption matchOption,
                                                         const Kyt::AclKey& aclKey) const {
  // The IPv4 key is listed only along with the VLAN data, because the copies for an IPv6-only map
  // are made in both. It is added without a lookup, so callers must allow for a key that has no
  // class ACL.
  const auto* aclData = classData.aclData(matchOption, aclKey);
  ASSERT(aclData);
  std::vector<AradAclQosKey> keys{{pmapState.key(), AclTypes(aclData->type)}};
  if (const AradAclQosKey vlanKey{pmapState.key(), AclTypes::macType}; aradAclQosData(vlanKey)) {
    keys.push_back(vlanKey);
    if (pmapState.pmapAclTypes() == ipv6Only) keys.push_back({pmapState.key(), AclTypes::ipType});
  }
  return keys;
}

// Drops the rules only. The class ACLs keep their interfaces and stay filed until cleanupAcl.
void QosHelperBase::destroyAcl(const PmapState& pmapState, ClassData& classData,
                               MatchOption matchOption, const Kyt::AclKey& aclKey) {
  TRACE(5, " ", pmapState.key());
  for (const AradAclQosKey& key : keysToTakeDown(pmapState, classData, matchOption, aclKey)) {
    const AadPtr aad = aradAclQosData(key);
    if (!aad) continue;
    TRACE(5, " ", aad->name(), " ", aad->type());
    aad->dropRules();
  }
}

void QosHelperBase::cleanupAcl(const PmapState& pmapState, ClassData& classData,
                               MatchOption matchOption, const Kyt::AclKey& aclKey) {
  TRACE(5, " ", pmapState.key());
  dropWhatEditsLeft(pmapState.key(), true);
  // The keys are gathered before the first cleanup, so removing the VLAN data cannot hide the IPv4
  // data that is found through it.
  for (const AradAclQosKey& key : keysToTakeDown(pmapState, classData, matchOption, aclKey)) {
    cleanupAclData(key);
  }
}

void QosHelperBase::cleanupAclData(const AradAclQosKey& aadKey) {
  TRACE(5);
  const AadPtr aad = aradAclQosData(aadKey);
  // ACLs of one type share a class ACL, so an earlier call may already have removed it.
  if (!aad) return;
  TRACE(5, " ", aad->name());
  aad->dropRules();
  // The interfaces have to be gone before the class ACL is dropped from the index; the asserts
  // check that no interface or FAP still refers to it.
  processIntfsRemoved(nullptr, aad);
  ASSERT_SUCCESS(aad->releaseIntfs());
  ASSERT(!aad->nofInterfaces());
  ASSERT(!aad->nofFaps());
  dropAradAclData(aadKey);
}

}  // namespace Hardware::Vorn::AradAcl
