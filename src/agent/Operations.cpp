// What the agent's process can ask of the agent by name.

#include "acl/AradAclSm.h"
#include "agent/VornAclAgent.h"
#include "agent/VornAclAgentSm.h"
#include "common/AradAclCommonData.h"
#include "diag/AclHelperProxy.h"
#include "diag/AradAclProxySm.h"
#include "mirroring/AradMirroringSm.h"
#include "mox/Registry.h"
#include "port/AclMlagHelper.h"
#include "port/AradMlagStatusSm.h"
#include "port/AradMtuSm.h"
#include "sysace/AradSystemAceSm.h"
#include "sysace/AradVxlanSystemTypes.h"
#include "sysace/SystemAceConfig.h"
#include "tapagg/TapAggServicePolicySm.h"

namespace Hardware::Vorn::AradAcl {
namespace {

// Null until both the agent's state machine and the ACL machine inside it exist. The reference
// cast throws std::bad_cast for an object that is not a VornAclAgent, so a wrong target is not
// mistaken for a null machine.
Mox::Ptr<AradAclSm> aclSmOf(Mox::PtrInterface& agent) {
  const auto agentSm = dynamic_cast<VornAclAgent&>(agent).vornAclAgentSm();
  return agentSm ? agentSm->aradAclSm() : nullptr;
}

/// Null unless this is a dry run.
Mox::Ptr<AclHelperProxy> recorderOf(const VornAclAgent& agent) {
  // A dry run is told by the runtime type of the ACL machine, not by a flag. The result is
  // therefore also null while that machine does not exist yet.
  const auto agentSm = agent.vornAclAgentSm();
  const auto proxySm = agentSm ? Mox::dynamicCast<AradAclProxySm>(agentSm->aradAclSm()) : nullptr;
  return proxySm ? proxySm->aclHelperProxy() : nullptr;
}

// Answers from the existence of the ACL machine, not from `vornAclOperationsStarted_`, which
// startOperations sets before it calls createMachines.
std::string operationsStarted(Mox::PtrInterface& agent) {
  return Mox::valueToStrep(static_cast<bool>(aclSmOf(agent)));
}

/// What is wrong with the agent's state; empty when nothing is.
std::string verifyAgent(Mox::PtrInterface& agent) {
  const auto aclSm = aclSmOf(agent);
  if (!aclSm->initialized()) return "a dry run programs no ACL, so there is nothing to verify";
  // The checks run in a fixed order and the first finding is returned, so a later disagreement
  // stays unreported until the earlier one is gone.
  if (aclSm->handleVerifyDbs() != success) return "an entry manager is inconsistent";
  if (const auto mlag = aclSm->aclMlagHelper()) {
    if (const Wevin::IntfId port = mlag->differingDrop()) {
      return Mox::concat("the MLAG entry of ", port, " differs from the shadow");
    }
  }
  if (std::string inconsistency = aclSm->shadowInconsistency(); !inconsistency.empty()) {
    return inconsistency;
  }
  // The agent's machine needs no null test here, because aclSmOf reached the ACL machine through
  // it. An absent system ACE machine counts as agreement.
  const auto systemAceSm = dynamic_cast<VornAclAgent&>(agent).vornAclAgentSm()->aradSystemAceSm();
  return systemAceSm ? systemAceSm->shadowDisagreement() : std::string();
}

std::string copyShadowToChips(Mox::PtrInterface& agent) {
  const auto aclSm = aclSmOf(agent);
  // Only the FAPs in the active mask are copied to. The empty answer carries no verdict on what
  // the chips then hold.
  for (FapId fapId : aclSm->aacd()->activeFapMask()) aclSm->copyShadowToFap(fapId);
  return {};
}

// What the last audit of the mirroring filters found, a line each.

std::string usedUdfKey(Mox::PtrInterface& agent) {
  const auto mirroringSm = aclSmOf(agent)->mirroringSm();
  // Without a mirroring machine the answer is empty, just as when there are no used keys.
  if (!mirroringSm) return {};
  std::string lines;
  for (const auto& [key, aclName] : mirroringSm->usedUdfKey()) {
    // A size of 32 takes the whole word, and only for other sizes does highHalf matter. A 16-bit
    // key with highHalf set, offset 2 and headerEnd unset gives "high half of word 2 from
    // headerStart".
    const char* part = key.size == 32 ? "word"
                       : key.highHalf ? "high half of word"
                                      : "low half of word";
    lines += Mox::concat(key.db, ": ", part, " ", key.offset, " from ",
                         key.headerEnd ? "headerEnd" : "headerStart", " for ", aclName, "\n");
  }
  return lines;
}

std::string usedQual(Mox::PtrInterface& agent) {
  const auto mirroringSm = aclSmOf(agent)->mirroringSm();
  if (!mirroringSm) return {};
  std::string lines;
  for (const auto& entry : mirroringSm->usedQual()) lines += Mox::concat(entry.key, "\n");
  return lines;
}

constexpr auto noMlag = "a dry run has no MLAG entries";

// The check is a template argument so that each instance is a plain function that fits the
// operations table. Whatever status other than success comes back, the answer is the same text.
template <VornAclStatus (AclMlagHelper::*check)() const>
std::string checkMlag(Mox::PtrInterface& agent) {
  const auto helper = aclSmOf(agent)->aclMlagHelper();
  if (!helper) return noMlag;
  return (*helper.*check)() == success ? "" : "an MLAG entry differs from the shadow";
}

// Runs one of the MLAG machine's copies over the FAPs active at the time of the call. The copy
// returns nothing, so an empty answer means only that it ran.
template <void (AradMlagStatusSm::*copy)(const SchanAccel::Fapmask&) const>
std::string copyMlag(Mox::PtrInterface& agent) {
  const auto machine = aclSmOf(agent)->aclMlagStatusSm();
  if (!machine) return noMlag;
  (*machine.*copy)(machine->aacd()->activeFapMask());
  return {};
}

std::string dryRun(Mox::PtrInterface& agent) {
  return Mox::valueToStrep(static_cast<bool>(recorderOf(dynamic_cast<VornAclAgent&>(agent))));
}

std::string dryRunRecords(Mox::PtrInterface& agent) {
  std::string text;
  // Empty text means either that this is no dry run or that nothing was recorded; the dryRun
  // operation tells the two apart.
  if (const auto recorder = recorderOf(dynamic_cast<VornAclAgent&>(agent))) {
    for (const auto& [key, record] : recorder->aradAclDataProxy()) text += record->report();
  }
  return text;
}

// The free functions accept any PtrInterface, so their rows name the agent's type, which their
// casts to VornAclAgent rely on. A member function such as showTapAggPolicy carries its class in
// its own type.
const Mox::OperationRegistration operations[] = {
    {"operationsStarted", typeid(VornAclAgent), operationsStarted},
    {"verify", typeid(VornAclAgent), verifyAgent},
    {"showTapAggPolicy", &VornAclAgent::showTapAggPolicy},
    {"copyShadowToChips", typeid(VornAclAgent), copyShadowToChips},
    {"usedUdfKey", typeid(VornAclAgent), usedUdfKey},
    {"usedQual", typeid(VornAclAgent), usedQual},
    {"checkMlagEntries", typeid(VornAclAgent), checkMlag<&AclMlagHelper::checkHwContents>},
    {"verifyMlagEntries", typeid(VornAclAgent), checkMlag<&AclMlagHelper::handleVerifyHwContents>},
    {"copyMlagKeys", typeid(VornAclAgent), copyMlag<&AradMlagStatusSm::updateHwTcamEntries>},
    {"copyMlagActions", typeid(VornAclAgent),
     copyMlag<&AradMlagStatusSm::updateHwTcamActionEntries>},
    {"dryRun", typeid(VornAclAgent), dryRun},
    {"dryRunRecords", typeid(VornAclAgent), dryRunRecords},
};

}  // namespace

// Looks an entity up by its own name. The recorder's range exceptions are tried first and exist
// only in a dry run; an unknown name gives null.
Mox::Ptr<Mox::Entity> VornAclAgent::privateEntity(const Mox::Name& entityName) const {
  const auto recorder = recorderOf(*this);
  if (recorder && recorder->rangeExceptions()->name() == entityName)
    return recorder->rangeExceptions();
  const auto info = vornAclAgentSm() ? vornAclAgentSm()->systemAceInfo() : nullptr;
  if (!info) return nullptr;
  // Four of these come from the system ACE info, while the MTU machine comes from the agent's
  // machine. All are out of reach when the info is null.
  const Mox::Ptr<Mox::Entity> entities[] = {
      info->systemAceConfig(), info->systemAceStatus(), info->vxlanSystemAceConfig(),
      info->vxlanSystemAceStatus(), vornAclAgentSm()->aradAclMtuSm()};
  for (const auto& entity : entities) {
    if (entity->name() == entityName) return entity;
  }
  return nullptr;
}

// Does nothing, without a message, while the ACL machine or its TapAgg machine is absent.
void VornAclAgent::showTapAggPolicy(U32 fd, const Mox::Name& policyName, bool detail) const {
  const auto aclSm = vornAclAgentSm_ ? vornAclAgentSm_->aradAclSm() : nullptr;
  if (aclSm && aclSm->tapAggSm()) aclSm->tapAggSm()->showPolicy(fd, policyName, detail);
}

}  // namespace Hardware::Vorn::AradAcl
