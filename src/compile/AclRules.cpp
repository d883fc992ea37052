/*
 * Turns configured ACL rules into numbered rule slots, each with an action and the data from which
 * its key is later made. An IP rule first claims UDFs for its payload pattern, is then expanded
 * into subrules, and each subrule becomes one hardware rule with its own range checkers. MAC rules
 * skip the expansion. The slot being built is the one at index nofRules(): createRuleAndAction and
 * nextRuleKeyInfoIs both work on it, and nofRulesInc closes it. The increment must therefore come
 * last, or the action and the key data would land in different slots.
 */
#include <algorithm>

#include "agent/LogMessages.h"
#include "common/AradAclCommonData.h"
#include "compile/L4OpsTable.h"
#include "compile/RuleInfo.h"
#include "compile/TcamHwAction.h"
#include "entries/AradAclData.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {
namespace {

TRACE_FACILITY("VornAclTypes");

using AradTcam::TcamAction;
using ActionValues = TcamHwActionConstants;
using Kyt::AclCreateError;
using enum Kyt::AclCreateError;

// A logged egress drop is a redirection: by action index on Arad, by port on Jericho.
constexpr U32 egressLogActionIndex = 199;
constexpr U32 egressLogOutTmPort = 130;

// Only denials look at the log flag; a logged permit gets the same action as an unlogged one.
Mox::Ptr<TcamHwAction> ingressAction(const AradAclData& acl, bool isPermit, bool log) {
  const auto chosen = [&] {
    if (isPermit) return TcamHwAction::permit();
    if (!log) return TcamHwAction::denyAclWithoutLogCtrTrap();
    // A sub-interface ACL takes the PACL log trap even when it is routed.
    const bool onSubIntf =
        acl.dbType() == AradTcam::dbIpSubIntfAcl || acl.dbType() == AradTcam::dbIp6SubIntfAcl;
    return acl.isRacl() && !onSubIntf ? TcamHwAction::denyRaclWithLogTrap()
                                      : TcamHwAction::denyPaclWithLogTrap();
  }();
  chosen->dbIs(acl.dbType());
  return chosen;
}

// Unlike the ingress side, the action is put together field by field. Permit returns early, so the
// drop and counter fields further down are never set for it.
Mox::Ptr<TcamHwAction> egressAction(AradTcam::Database db, bool isPermit, bool log) {
  auto action = Mox::make<TcamHwAction>(db);
  if (isPermit) {
    action->fieldIs(TcamAction::acePointer, ActionValues::egActPermitAcePtr);
    action->fieldIs(TcamAction::egressActionIndex, ActionValues::egActPermitOutTmPort);
    return action;
  }
  // dbIpEgressAcl has a drop pointer of its own; the other egress databases share one.
  action->fieldIs(TcamAction::acePointer, db == AradTcam::dbIpEgressAcl
                                              ? ActionValues::egActAclAggDropAcePtr
                                              : ActionValues::egActDropAcePtr);
  if (log) {
    // Both the action index and the port are set, since which of them takes effect depends on the
    // chip.
    action->fieldIs(TcamAction::egressActionValid, ActionValues::egActActionIdxInvalid);
    action->fieldIs(TcamAction::egressActionIndex, egressLogActionIndex);
    action->fieldIs(TcamAction::outTmPort, egressLogOutTmPort);
  } else {
    action->fieldIs(TcamAction::egressActionValid, ActionValues::egActDropActIdxValid);
    action->fieldIs(TcamAction::egressActionIndex, ActionValues::egActDropOutTmPort);
  }
  // Only denials in these two databases get the counter profile, as permits have already returned.
  if (db == AradTcam::dbIpEgressAcl || db == AradTcam::dbEgressSystem) {
    action->fieldIs(TcamAction::counterProfile, ActionValues::egActAceCounterProfile);
  }
  return action;
}

/// Which ranges of a rule cannot be checked, and the error that says so.
struct MissingCheckers {
  bool ipLen;
  bool src;
  bool dst;
  AclCreateError error;
  const char* text;
};

// The rows cover the seven combinations in which at least one checker is missing, each once, so
// the order of the rows does not matter. A new kind of range would need a column here and rows for
// all its combinations.
constexpr MissingCheckers checkerErrors[] = {
    {false, true, false, aclCreateErrorSrcRange, "Src Port"},
    {false, false, true, aclCreateErrorDstRange, "Dest Port"},
    {false, true, true, aclCreateErrorSrcDstRange, "Src and Dest Port"},
    {true, false, false, aclCreateErrorIpLenRange, "IpLen"},
    {true, true, false, aclCreateErrorIpLenSrcRange, "IpLen and Src Port"},
    {true, false, true, aclCreateErrorIpLenDstRange, "IpLen and Dest Port"},
    {true, true, true, aclCreateErrorIpLenSrcDstRange, "IpLen and Src and Dest Port"},
};

// All three flags must equal those of a row. With IP length and destination missing, the first
// five rows are passed over and the sixth gives aclCreateErrorIpLenDstRange. With nothing missing
// no row fits, and the result is aclCreateErrorNone.
AclCreateError checkerError(bool ipLen, bool src, bool dst) {
  for (const MissingCheckers& missing : checkerErrors) {
    if (missing.ipLen != ipLen || missing.src != src || missing.dst != dst) continue;
    TRACE(3, "\t", missing.text, " Range Checker not supported");
    return missing.error;
  }
  return aclCreateErrorNone;
}

// An ACL without a UDF pool counts as having none. The pool can hold engines of several databases,
// so each engine's key is compared with this ACL's database.
bool databaseHasUdfs(const AradAclData& acl) {
  const auto pool = acl.udfConfigDir();
  return pool && std::any_of(pool->udf().begin(), pool->udf().end(),
                             [&](const auto& engine) { return engine.key.db == acl.dbType(); });
}

/// False as soon as one word gets no UDF. Those of the earlier words stay claimed.
bool claimUdfs(AradAclData& acl, const Acl::PayloadSpec& spec, bool headerStart) {
  Acl::PayloadValue values[Constants::maxUdfNum];
  const U8 count = Acl::payloadSpecToValue(values, Constants::maxUdfNum, spec);
  if (count > 0) {
    TRACE(5, " payload pattern: ", spec.text, " maxoffset: ", Acl::PayloadValue::maxOffset);
  }
  AradAclCommonData& aacd = *acl.aacd();
  // A rule without a payload pattern gives a count of 0, so the loop does nothing and the claim
  // succeeds.
  for (const Acl::PayloadValue& value : std::span(values, count)) {
    const bool claimed = acl.allocateUdf(value, headerStart);
    TRACE(5,
          claimed ? " allocated UDF for payload offset: " : " failed to allocate UDF for offset: ",
          Mox::Hex{value.offset}, " pattern: ", Mox::Hex{value.pattern},
          " mask: ", Mox::Hex{value.mask});
    if (!claimed) {
      // A trial only asks whether the UDFs would fit, so its failure is returned without a log
      // message or a change to the shared error flag.
      if (acl.udfTrial()) return false;
      Mox::log(VORN_UDF_ACL_HW_RESOURCE_FULL);
      aacd.udfResourceErrorIs(true);
      return false;
    }
    // The flag lives in the common data and remembers that the table was reported full. The return
    // to normal is logged on the first claim that works after that, and clearing the flag keeps
    // later claims quiet.
    if (aacd.udfResourceError()) Mox::log(VORN_UDF_ACL_HW_RESOURCE_NORMAL);
    aacd.udfResourceErrorIs(false);
  }
  return true;
}

}  // namespace

AclCreateError AradAclData::createIpAclRule(const Acl::IpRuleConfig& ipRule,
                                            const Acl::Ip6RuleConfig& ip6Rule, Acl::AclType aclType,
                                            const Acl::UniqueId& aclRuleId) {
  TRACE(5, " with acl type : ", aclType);
  ASSERT_AS("0 && \"acl type not supported\"", aclType == Acl::ip || aclType == Acl::ipv6);
  // Only the filter of the requested family is used from here on, though both configurations are
  // passed along to the rule info.
  const Acl::IpFilterBase& filter =
      aclType == Acl::ip ? static_cast<const Acl::IpFilterBase&>(ipRule.filter) : ip6Rule.filter;

  // A payload rule in a database without UDFs adds no hardware rule and is not reported as an
  // error. The test comes before claimUdfs, so that no claim is tried for it.
  if (!filter.payload.text.empty() && !databaseHasUdfs(*this)) return aclCreateErrorNone;
  const bool headerStart = filter.payload.header == Acl::PayloadHeader::headerStart;
  if (!claimUdfs(*this, filter.payload, headerStart)) return aclCreateErrorNoUdf;

  Kyt::AclIpRuleCreateData_ expansion;
  Kyt::createIpAclRuleData(filter, expansion);
  // One configured rule may become several hardware rules. All of them carry the same aclRuleId,
  // which ties them back to the configuration.
  return Kyt::createIpSubrules(expansion, [&](const Kyt::IpSubrule& subrule) {
    return createIpHwRule(Mox::make<Ipv4v6RuleInfo>(aclType, ipRule, ip6Rule, subrule, aclRuleId));
  });
}

AclCreateError AradAclData::createMacAclRule(const Acl::UniqueId& aclRuleId,
                                             const Acl::MacRuleConfig& macRule) {
  // MAC rules do not read the header setting of the payload; their offsets are always claimed with
  // headerStart false.
  if (!claimUdfs(*this, macRule.filter.payload, false)) return aclCreateErrorNoUdf;
  return createMacHwRule(macRule, aclRuleId);
}

// Fills the slot at nofRules() but does not count it. The caller must add the key data and then
// call nofRulesInc.
VornAclStatus AradAclData::createRuleAndAction(Acl::Action action, const Acl::UniqueId& aclRuleId,
                                               bool log, bool fragRule) {
  TRACE(8, " ", type(), " ", action, ",  aclRuleId = ", aclRuleId);
  // Checked before the slot is made, so a rejected action leaves nothing behind.
  if (action != Acl::permit && action != Acl::deny) return failure;
  const U32 ruleNum = nofRules();
  // The slot must still be empty. It would not be if an earlier rule had been given an action but
  // never counted.
  ASSERT(!ruleInfo(ruleNum));

  const auto rule = ruleInfoIs(ruleNum, aacd_);
  const bool isPermit = action == Acl::permit;
  rule->idIs(aclRuleId);
  rule->fragRuleIs(fragRule);
  rule->logIs(log);
  rule->isPermitIs(isPermit);
  rule->actionIs(direction_ == Acl::AclDirection::out ? egressAction(dbType_, isPermit, log)
                                                      : ingressAction(*this, isPermit, log));
  return success;
}

// Reaches the open slot by the same index as createRuleAndAction, so it has to run before
// nofRulesInc.
Mox::Ptr<RuleKeyInfo> AradAclData::nextRuleKeyInfoIs(RuleType ruleType, AradTcam::Database db) {
  return ruleInfoIs(nofRules(), aacd_)->ruleKeyInfoIs(name(), ruleType, db);
}

AclCreateError AradAclData::createIpHwRule(const Mox::Ptr<Ipv4v6RuleInfo>& iprule) {
  TRACE(8, "");
  const bool isIpv4 = iprule->aclType == Acl::ip;
  ASSERT_AS("iprule->aclType() == Acl::ip() || iprule->aclType() == Acl::ipv6()",
            isIpv4 || iprule->aclType == Acl::ipv6);

  const L4RangeChecker checker = useRangeChecker(iprule);
  // The flag says that the rule needs a checker for this side, the bitmap which ones it got. A set
  // flag with an empty bitmap means that none was available.
  const bool srcMissing = checker.srcFlag && checker.srcBitmap == 0;
  const bool dstMissing = checker.dstFlag && checker.dstBitmap == 0;
  // A length condition can also be held as a value and mask, so it only counts as missing when
  // there is neither a checker nor a mask.
  const bool ipLenMissing = !useIpLenRangeChecker(iprule) && iprule->ipLenMask == 0;
  AclCreateError error = checkerError(ipLenMissing, srcMissing, dstMissing);
  if (srcMissing || dstMissing) return error;

  const Acl::Action action = isIpv4 ? iprule->ipv4rule().action : iprule->ipv6rule().action;
  const bool log = isIpv4 ? iprule->ipv4rule().log : iprule->ipv6rule().log;
  if (error == aclCreateErrorNone &&
      createRuleAndAction(action, iprule->aclRuleId, log, iprule->fragRule) != success) {
    error = aclCreateErrorAction;
  }

  const L4Bitmap rows = checker.srcBitmap | checker.dstBitmap;
  if (error != aclCreateErrorNone) {
    releaseL4Rows(aacd_, this, rows);
    return error;
  }

  // The rows are kept twice: in the slot, and in iprule, where the key creators read them to fill
  // the range bits.
  ruleInfo(nofRules())->l4BitmapIs(rows);
  iprule->l4Bitmap = rows;
  // Additional info supplied by the caller may already hold a parsed EtherType of its own, so the
  // default for the family is set only when there is none.
  if (!iprule->additionalRuleInfo) {
    iprule->parsedEtherTypeIs(isIpv4 ? parsedEtherTypeIpv4 : parsedEtherTypeIpv6);
  }
  nextRuleKeyInfoIs(isIpv4 ? RuleType::ipv4Rule : RuleType::ipv6Rule, dbType_)->ipRuleIs(iprule);
  nofRulesInc();
  return aclCreateErrorNone;
}

AclCreateError AradAclData::createMacHwRule(const Acl::MacRuleConfig& macRule,
                                            const Acl::UniqueId& aclRuleId,
                                            const Mox::Ptr<AdditionalRuleInfo>& additional) {
  TRACE(8, " dbType: ", dbType_);
  if (createRuleAndAction(macRule.action, aclRuleId, macRule.log, false) != success) {
    return aclCreateErrorAction;
  }
  const auto part = Mox::make<MacRuleInfo>(macRule.filter);
  // The values are copied into an object that belongs to this rule, so rules made from the same
  // additional info do not share it. Fields not listed here, such as fwdType, are not carried
  // over.
  if (additional) {
    AdditionalRuleInfo& own = *part->additionalRuleInfoIs();
    own.encodedDestId = additional->encodedDestId;
    own.ruleIdentifier = additional->ruleIdentifier;
    own.multicastId = additional->multicastId;
    own.hasIpOptions = additional->hasIpOptions;
    own.encodedDestIdMask = additional->encodedDestIdMask;
    own.parsedEtherType = additional->parsedEtherType;
  }
  nextRuleKeyInfoIs(RuleType::macRule, dbType_)->macRuleIs(part);
  nofRulesInc();
  return aclCreateErrorNone;
}

// Sets only the key data of the slot; unlike the IP and MAC versions it does not call
// createRuleAndAction.
AclCreateError AradAclData::createMplsHwRule(const Mox::Ptr<MplsRuleInfo>& mplsRule) {
  TRACE(8, " dbType: ", dbType_);
  nextRuleKeyInfoIs(RuleType::mplsRule, dbType_)->mplsRuleIs(mplsRule);
  nofRulesInc();
  return aclCreateErrorNone;
}

AclCreateError AradAclData::createTtHwRule(const Mox::Ptr<TtRuleInfo>& ttRule) {
  TRACE(8, " dbType: ", dbType_);
  nextRuleKeyInfoIs(RuleType::ttRule, dbType_)->ttRuleIs(ttRule);
  nofRulesInc();
  return aclCreateErrorNone;
}

VornAclStatus AradAclData::createMlagRule() {
  TRACE(7, "");
  // The MLAG rule has to be the first of its ACL.
  ASSERT(nofRules() == 0);
  ASSERT_SUCCESS(createRuleAndAction(Acl::deny, Acl::UniqueId(), false, false));
  // The key always belongs to dbEgressSystem, whatever dbType_ says, while the action above is
  // built for dbType_.
  nextRuleKeyInfoIs(RuleType::mlagRule, AradTcam::dbEgressSystem)
      ->mlagRuleIs(Mox::make<MlagRuleInfo>());
  nofRulesInc();
  return success;
}

}  // namespace Hardware::Vorn::AradAcl
