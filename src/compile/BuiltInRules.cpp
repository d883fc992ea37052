/*
 * Creates the rules that do not come from a configured rule list: the closing drop rule, the
 * interface block, loop protection and the VXLAN MAC snoop rule. The drop rules go through the
 * same functions as configured rules. The others open a slot with startRule, attach their key
 * data, replace or adjust the action where needed and only then count the rule. The snoop rule is
 * the one that can be changed later, in place, by its update method.
 */
#include "compile/RuleInfo.h"
#include "compile/TcamHwAction.h"
#include "entries/AradAclData.h"
#include "model/Constants.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {
namespace {

TRACE_FACILITY("VornAclTypes");

using AradTcam::TcamAction;

constexpr Wevin::EthAddr allOnes{0xffffffffffff};
constexpr U32 loopProtectEtherType = 0x88B7;
constexpr U32 pembMacSnoopPolicer = 2;

/// Makes the ACL's next rule, which is not counted yet.
Mox::Ptr<RuleInfo> startRule(AradAclData& acl, Acl::Action action) {
  ASSERT_SUCCESS(acl.createRuleAndAction(action, Acl::UniqueId::fresh(), false, false));
  return acl.ruleInfo(acl.nofRules());
}

// Both family configurations say deny and the subrule is empty, so the rule has no condition
// beyond its family. createIpHwRule reads only the configuration that fits the type.
Mox::Ptr<Ipv4v6RuleInfo> denyAll(Acl::AclType type, Acl::UniqueId id) {
  return Mox::make<Ipv4v6RuleInfo>(type, Acl::IpRuleConfig{.action = Acl::deny},
                                   Acl::Ip6RuleConfig{.action = Acl::deny}, Kyt::IpSubrule(), id);
}

// The mask of 48 ones makes the source an exact match; everything else in the filter stays open.
Acl::MacFilter framesFrom(Wevin::EthAddr source) {
  return {.source = source, .sourceMask = allOnes};
}

// Replaces the filter and the snoop fields of an existing rule, whose key info and action must
// already be there. An all-zero source means no snooping: the rule stays in its slot, but the
// snoop and override bits and the policer go back to 0.
void snoopFramesFrom(RuleInfo& rule, Wevin::EthAddr source) {
  rule.ruleKeyInfo()->macRuleIs(Mox::make<MacRuleInfo>(framesFrom(source)));
  const bool snoop = source != Wevin::EthAddr();
  const auto action = rule.action();
  action->fieldIs(TcamAction::vxlanSnoop, snoop);
  action->fieldIs(TcamAction::userHeaderOverride, snoop);
  action->fieldIs(TcamAction::policerId, snoop ? pembMacSnoopPolicer : 0);
}

}  // namespace

Kyt::AclCreateError AradAclData::createDropHwRule() {
  TRACE(8, "");
  ASSERT(type() == Acl::ip || type() == Acl::ipv6 || type() == Acl::mac);
  const auto result = type() == Acl::mac ? createMacDropHwRule() : createIpDropHwRule();
  ruleInfo(nofRules() - 1)->finalRuleIs(true);
  return result;
}

Kyt::AclCreateError AradAclData::createIpDropHwRule() {
  TRACE(8, "");
  return createIpHwRule(denyAll(type(), dropRuleId()));
}

// Nothing but the action is set, so the filter is empty and fits every frame.
Kyt::AclCreateError AradAclData::createMacDropHwRule() {
  TRACE(8, "");
  return createMacHwRule({.action = Acl::deny}, dropRuleId());
}

void AradAclData::createBlockIntfEntry() {
  TRACE(8, "");
  const auto rule = startRule(*this, Acl::deny);
  const auto part = denyAll(Acl::ip, rule->id());
  // This rule does not pass through createIpHwRule, which would set an IPv4 parsed EtherType. It
  // gets plain additional info instead.
  part->additionalRuleInfoIs();
  nextRuleKeyInfoIs(RuleType::ipv4Rule, AradTcam::dbIpSystem)->ipRuleIs(part);
  nofRulesInc();
}

void AradAclData::createLoopProtectRule(Wevin::EthAddr source) {
  TRACE(8, " ", source);
  Acl::MacFilter filter = framesFrom(source);
  // One value serves as both address and mask: the destination is the broadcast address, compared
  // in all 48 bits.
  filter.destination = filter.destMask = allOnes;
  filter.etherType = loopProtectEtherType;

  // The trap action takes the place of the permit action that startRule has just set.
  startRule(*this, Acl::permit)
      ->actionIs(TcamHwAction::createTrapSnoopAction(AradTcam::dbMacPacl,
                                                     TcamHwActionConstants::aclTrapStrength,
                                                     AradTcam::TrapCode::loopProtect, 0, 0, true));
  nextRuleKeyInfoIs(RuleType::macRule, AradTcam::dbMacPacl)
      ->macRuleIs(Mox::make<MacRuleInfo>(filter));
  nofRulesInc();
  numAclRulesIs(1);
}

void AradAclData::createVxlanRoutingPembMacSnoopRule(Wevin::EthAddr source) {
  TRACE(8, " Creating a new rule with source MAC address:", source);
  FAST_TRACE(8, " Creating a new Vxlan Pemb MAC rule:");
  const auto rule = startRule(*this, Acl::permit);
  // The key info must exist before snoopFramesFrom, which reaches it through the rule and puts the
  // MAC filter into it.
  nextRuleKeyInfoIs(RuleType::macRule, dbType_);
  snoopFramesFrom(*rule, source);
  nofRulesInc();
  numAclRulesIs(1);
}

void AradAclData::updateVxlanRoutingPembMacSnoopRule(Wevin::EthAddr source) {
  TRACE(8, " Updating rule with source MAC address:", source);
  FAST_TRACE(8, " Updating Vxlan Pemb Mac rule ");
  // The snoop rule is expected in slot 0, so create has to run before the first update.
  const auto ri = ruleInfo(0);
  ASSERT(ri);
  snoopFramesFrom(*ri, source);
  // Comes last, so that it finds the new filter and the new action together.
  updateEntries();
}

}  // namespace Hardware::Vorn::AradAcl
