/*
 * Plays through the creation of an ACL and keeps the outcome in a record per ACL key: its rules,
 * their port ranges and how many entries of each kind were counted. precreateAcl must come first,
 * since the create methods assert that the record exists, and a fragment rule needs its rule to be
 * there already. IP subrules also ask the ACL's data for range checkers and fail if one is
 * missing. The remaining steps of the interface just trace and, where they return something,
 * report success.
 */
#include "diag/AclHelperProxy.h"

#include "compile/RuleParts.h"
#include "entries/AradAclData.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAclProxy");

namespace Hardware::Vorn::AradAcl {
namespace {

using enum Kyt::AclCreateError;

/// Which side needs a range checker and has none.
Kyt::AclCreateError missingChecker(const L4RangeChecker& checker) {
  // The two bitmaps joined are 0 only if both sides lack a checker. With both flags set, a source
  // bitmap of 1 and a destination bitmap of 0, this test and the next fail and the last one
  // reports the destination.
  if (checker.srcFlag && checker.dstFlag && (checker.srcBitmap | checker.dstBitmap) == 0) {
    TRACE(3, "\tSrc and Dest Port Range Checker not supported");
    return aclCreateErrorSrcDstRange;
  }
  if (checker.srcFlag && checker.srcBitmap == 0) {
    TRACE(3, "\tSrc Port Range Checker not supported");
    return aclCreateErrorSrcRange;
  }
  if (checker.dstFlag && checker.dstBitmap == 0) {
    TRACE(3, "\tDest Port Range Checker not supported");
    return aclCreateErrorDstRange;
  }
  return aclCreateErrorNone;
}

/// The first subrule of a rule creates it.
Rule& ipRuleOf(AradAclDataProxy& record, U16 ruleNo, Acl::AclType aclType,
               const Acl::RuleConfig& config) {
  // Later subrules get the rule as the first one left it; their action and configuration are not
  // looked at.
  if (const auto known = record.rule(ruleNo)) return *known;
  Rule& rule = *record.ruleIs(ruleNo);
  rule.actionIs(config.action);
  rule.aclTypeIs(aclType);
  rule.ipRuleIs(config.ipRule);
  rule.ip6RuleIs(config.ip6Rule);
  return rule;
}

}  // namespace

AradAclDataProxy& AclHelperProxy::recordOf(const AclPtr& aclData) const {
  const auto record = aradAclDataProxy(aclData->key());
  ASSERT(record);
  return *record;
}

AclHelper::Error AclHelperProxy::precreateAcl(const AclPtr& aclData) {
  TRACE(5);
  const auto record = aradAclDataProxyIs(aclData->key());
  // A record left from an earlier run under the same key is reused, so its rules and their
  // counters must go, or the new run would trip over subrules that exist already.
  record->ruleDelAll();
  record->ipv6TcConfiguredIs(false);
  return aclCreateErrorNone;
}

AclHelper::Error AclHelperProxy::createIpAclSubrule(Acl::AclType aclType,
                                                    const Acl::RuleConfig& config, RuleId,
                                                    const AclPtr& aclData, U32 ruleNum,
                                                    U32 subruleNum, const Kyt::IpSubrule& subrule) {
  TRACE(5, "( ", aclData->name(), ", ", aclType, ", rule# ", ruleNum, ", subrule# ", subruleNum,
        " )");
  AradAclDataProxy& record = recordOf(aclData);
  // The rule is created before the range check, so a subrule that fails leaves its rule in the
  // record, but adds no ports and no count.
  Rule& rule = ipRuleOf(record, static_cast<U16>(ruleNum), aclType, config);

  const Kyt::AclKey& key = aclData->key();
  const auto aad = aradAclDataIs(key, 0, getVornTcamDbType(key), Mox::Ptr<EntryRequest>(), aacd(),
                                 /*shared=*/false, featureAcl);
  const Error error = missingChecker(aad->useRangeChecker(
      Mox::make<Ipv4v6RuleInfo>(aclType, config.ipRule, config.ip6Rule, subrule, RuleId())));
  if (error != aclCreateErrorNone) return error;

  ASSERT(!rule.subRule(subruleNum));
  const auto ports = rule.subRuleIs(subruleNum);
  ports->srcLowPortIs(subrule.src.value);
  ports->srcHighPortIs(subrule.src.high);
  ports->dstLowPortIs(subrule.dst.value);
  ports->dstHighPortIs(subrule.dst.high);

  // IPv4 subrules count one each. For IPv6 on a RACL that is not shared, counting ends after the
  // first subrule that matches on DSCP: with the matches no, yes, no, the first two are counted,
  // and the flag then stays set until precreateAcl clears it.
  if (aclType == Acl::ip) {
    rule.ipCounterInc();
  } else if (aclType == Acl::ipv6 && (!aad->isRacl() || !record.ipv6TcConfigured())) {
    rule.ipv6CounterInc();
    record.ipv6TcConfiguredIs(config.ip6Rule.filter.matchDscp() && !aad->shared());
  }
  return aclCreateErrorNone;
}

AclHelper::Error AclHelperProxy::createIpFragRule(const AclPtr& aclData, const Acl::IpRuleConfig&,
                                                  RuleId, U32 ruleNum, U32 subRuleNum) {
  TRACE(7);
  const auto rule = recordOf(aclData).rule(static_cast<U16>(ruleNum));
  ASSERT(rule);
  ASSERT(!rule->subRule(subRuleNum));
  // A fragment entry counts as an IP entry and again among the fragments. It has no ports, so no
  // subrule is stored for it.
  rule->ipCounterInc();
  rule->fragCounterInc();
  return aclCreateErrorNone;
}

AclHelper::Error AclHelperProxy::createMacAclRule(const Acl::MacRuleConfig& config, RuleId,
                                                  const AclPtr& aclData, U32 ruleNum) {
  TRACE(7);
  AradAclDataProxy& record = recordOf(aclData);
  const U16 ruleNo = static_cast<U16>(ruleNum);
  // A MAC rule has no subrules: it arrives once, counts as one entry, and its number must be new.
  ASSERT(!record.rule(ruleNo));
  const auto rule = record.ruleIs(ruleNo);
  rule->macRuleIs(config);
  rule->aclTypeIs(aclData->key().type);
  rule->macCounterInc();
  return aclCreateErrorNone;
}

bool AclHelperProxy::addIntfToAcl(Wevin::IntfId intf, const AclPtr& aclData) {
  TRACE(5, "( ", intf, ", ", aclData.ptr(), ")");
  ASSERT(aclData);
  // True as long as precreateAcl has made no record for this ACL. The interface itself is not
  // stored.
  return !aradAclDataProxy(aclData->key());
}

AclHelper::Error AclHelperProxy::createFinalAclRule(Acl::AclType, const AclPtr&, U32) {
  TRACE(7);
  return aclCreateErrorNone;
}

bool AclHelperProxy::removeIntfFromAcl(Wevin::IntfId, const AclPtr&, bool) {
  TRACE(7);
  return true;
}

void AclHelperProxy::destroyAcl(const AclPtr&) { TRACE(7); }
void AclHelperProxy::removeAcl(const AclPtr&) { TRACE(7); }
void AclHelperProxy::cleanupAcl(const AclPtr&) { TRACE(7); }
void AclHelperProxy::prepareToCommit() { TRACE(7); }
void AclHelperProxy::commitAcl(const AclPtr&) { TRACE(7); }
void AclHelperProxy::blockIntf(Wevin::IntfId, bool) { TRACE(7); }
void AclHelperProxy::updateAclPorts(const AclPtr&, bool) { TRACE(7); }
void AclHelperProxy::showAclTypeHeader(U32, U32, Acl::AclType) const { TRACE(7); }

}  // namespace Hardware::Vorn::AradAcl
