// The hooks that only look at ACLs: counters, show output and verification.

#include <algorithm>

#include "acl/AclHelper.h"
#include "compile/RuleCounters.h"
#include "diag/AclReport.h"
#include "entries/AradAclData.h"
#include "trace/Trace.h"

// Answers the engine's read-only questions about ACLs: whether counters are on, how far a rule's
// count has moved, and what the show command prints. The counter hooks start from the caller's ACL
// data, and the rule count goes on by key to this helper's own record of the ACL. The general
// printout walks those records itself. The remaining show and verification hooks only write a
// trace line and return nothing, so a caller learns no result from them.
TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {

bool AclHelper::aclCountersAllocated(const AclPtrConst& aclData) const {
  TRACE(7, " acl=", aclData->name(), ", vlanId=", aclData->key().vlanId);
  // The ACL must already be installed when this is asked. The answer is the ACL's own setting, and
  // no chip is consulted.
  ASSERT(aclData->installed());
  return aclData->countersEnabled();
}

// Returns 0 in three cases that the caller cannot tell from an idle rule: counters are off, the
// key has no record here, or the record has no counter for this rule id. The unnamed number plays
// no part.
U64 AclHelper::aclRuleCountersSinceLastPoll(const AclPtrConst& aclData, U32, RuleId id) {
  TRACE(7, " aclKey ", aclData->key(), "counters Enabled ", aclData->countersEnabled());
  if (!aclData->countersEnabled()) return 0;
  const auto aad = aradAclData(aclData->key());
  const auto counters = aad ? aad->ruleCounterInfo(id) : nullptr;
  return counters ? counters->aggregateCountDelta(aclData->key()) : 0;
}

void AclHelper::printInfo(bool toSocket, U32 socket) const {
  // The keys are copied out, so sorting them gives a repeatable print order without touching the
  // container.
  std::vector<Kyt::AclKey> keys = aradAclData().keys();
  std::sort(keys.begin(), keys.end());
  // Lives outside the loop because every helper call gets the same variable through its pointer.
  Kyt::AclKey prevAclKey;
  for (const Kyt::AclKey& key : keys) {
    // The first key is recognised by its address, so the loop must bind by reference: with keys A
    // and B, A passes true and B false. With no keys, front() is never reached.
    printInfoHelper(aacd(), aradAclData(key), &prevAclKey, &key == &keys.front(), toSocket, socket);
  }
}

void AclHelper::showAclTypeHeader(U32 unit, U32 socket, Acl::AclType aclType) const {
  TRACE(7, "( ", unit, ", ", socket, ", ", aclType, " )");
  // Prints every ACL whatever the type asked for, since the arguments are only traced.
  printInfo(/*toSocket=*/false, 0);
}

void AclHelper::showAclHeader(U32 unit, U32 socket, bool detail, const AclPtrConst& aclData) const {
  TRACE(7, "( ", unit, ", ", socket, ", ", detail, ", ", aclData->name(), " )");
}

void AclHelper::showMacAclRule(U32 unit, U32 socket, const AclPtrConst& aclData, U32 ruleNum,
                               RuleId id) const {
  TRACE(7, "( ", unit, ", ", socket, ", ", aclData->name(), ", ", ruleNum, ", ", id);
}

void AclHelper::verifyMacRuleGeneral(const AclPtrConst&, RuleId, U32, U32) const { TRACE(7); }

void AclHelper::verifyMacRuleAction(const AclPtrConst&, RuleId, U32, U32, Acl::Action, bool) const {
  TRACE(7);
}

void AclHelper::verifyMacRuleSrcMac(const AclPtrConst&, RuleId, U32, U32, Wevin::EthAddr,
                                    Wevin::EthAddr, bool) const {
  TRACE(7);
}

void AclHelper::verifyMacRuleDstMac(const AclPtrConst&, RuleId, U32, U32, Wevin::EthAddr,
                                    Wevin::EthAddr, bool) const {
  TRACE(7);
}

void AclHelper::verifyMacRuleEtherType(const AclPtrConst&, RuleId, U32, U32, U16, bool) const {
  TRACE(7);
}

void AclHelper::verifyIpRuleGeneral(const AclPtrConst&, RuleId, U32, U32, U32) const { TRACE(7); }

void AclHelper::verifyIpRuleAction(const AclPtrConst&, RuleId, U32, U32, U32, Acl::Action,
                                   bool) const {
  TRACE(7);
}

void AclHelper::verifyIpRuleIpProto(const AclPtrConst&, RuleId, U32, U32, U32, U8, bool) const {
  TRACE(7);
}

void AclHelper::verifyIpRuleSrcIp(const AclPtrConst&, RuleId, U32, U32, U32, U32, U32, bool) const {
  TRACE(7);
}

void AclHelper::verifyIpRuleDstIp(const AclPtrConst&, RuleId, U32, U32, U32, U32, U32, bool) const {
  TRACE(7);
}

void AclHelper::verifyIpRuleFragments(const AclPtrConst&, RuleId, U32, U32, U32, bool, bool) const {
  TRACE(7);
}

void AclHelper::verifyIpRuleTcpFlags(const AclPtrConst&, RuleId, U32, U32, U32, U8, bool) const {
  TRACE(7);
}

void AclHelper::verifyIpRuleIcmp(const AclPtrConst&, RuleId, U32, U32, U32, U8, U8, bool,
                                 bool) const {
  TRACE(7);
}

void AclHelper::verifyIpRuleSrcPort(const AclPtrConst&, RuleId, U32, U32, U32, U16, U16,
                                    bool) const {
  TRACE(7);
}

void AclHelper::verifyIpRuleDstPort(const AclPtrConst&, RuleId, U32, U32, U32, U16, U16,
                                    bool) const {
  TRACE(7);
}

void AclHelper::verifyAclGeneral(const AclPtrConst&) const { TRACE(7); }

void AclHelper::verifyDropAllRule(const AclPtrConst&, U32) const { TRACE(7); }

}  // namespace Hardware::Vorn::AradAcl
