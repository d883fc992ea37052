// An interface that goes over to another policy without room for both on its chips loses the old
// one's entries first. Where both policies drop, it drops everything until the new one has it, so
// that nothing that both drop passes meanwhile.

#include <vector>

#include "acl/IntfBlocks.h"
#include "common/AradAclCommonData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/SviInfo.h"
#include "net/IntfId.h"
#include "pbr/AradPbrData.h"
#include "pbr/PbrHelper.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAclPbr");

namespace Hardware::Vorn::AradAcl {

using Wevin::IntfId;
using Wevin::VlanIntfId;

// Takes the note that closeForRebind uses up when it is called with the old policy's key. If
// either side does not drop, an earlier note is erased, so that a stale pair cannot close the
// interface.
void PbrHelper::noteRebind(const PolicyDataPtr& from, const PolicyDataPtr& to,
                           const PolicyMap::Binding& binding, MatchOption matchOption) {
  const PartBinding part{binding, matchOption};
  if (!dropsIn(from, matchOption) || !dropsIn(to, matchOption)) {
    rebinds_.erase(part);
    return;
  }
  rebinds_[part] = {{from->key(), matchOption}, {to->key(), matchOption}};
}

/// A sub-interface and an SVI are blocked themselves, a port or a port-channel's member as a port,
/// as for an edit.
void PbrHelper::closeForRebind(const Kyt::AclPolicyKey& policyKey, const PartBinding& part) {
  if (const auto block = closedForRebind_.find(part);
      block != closedForRebind_.end() && block->second.to == policyKey) {
    openRebind(part);
  }
  const auto rebind = rebinds_.find(part);
  if (rebind == rebinds_.end() || rebind->second.from != policyKey) return;
  const Kyt::AclPolicyKey to = rebind->second.to;
  rebinds_.erase(rebind);
  // A part that is closed already keeps its block and the interface recorded with it; just the
  // awaited policy changes.
  if (const auto block = closedForRebind_.find(part); block != closedForRebind_.end()) {
    block->second.to = to;
    return;
  }
  // Gone over beside the old one.
  if (rebindServed(to, part.first)) return;
  const auto& [intf, logicalIntf] = part.first;
  const bool ownIntf =
      Wevin::SubIntfId::isSubIntfId(logicalIntf) || VlanIntfId::isVlanIntfId(logicalIntf);
  // Stored with the record, as openRebind must lift the block from the same interface. For a
  // port-channel's member this is the member port in intf, not the port-channel in logicalIntf.
  const IntfId blocked = ownIntf ? logicalIntf : intf;
  TRACE(7, ": ", blocked, " drops everything while it goes from ", policyKey, " to ", to);
  blockIntf(*aacd_, blocked, true);
  closedForRebind_[part] = {to, blocked};
}

// Moves a closed part on to the policy that it is now given. If that one does not drop with this
// match option, the part opens at once; otherwise it waits for the new key, and may open right
// here if it is served already.
void PbrHelper::followRebind(const PolicyDataPtr& policyData, const PartBinding& part) {
  const auto block = closedForRebind_.find(part);
  if (block == closedForRebind_.end()) return;
  const Kyt::AclPolicyKey policyKey{policyData->key(), part.second};
  if (block->second.to != policyKey) {
    if (!dropsIn(policyData, part.second)) return openRebind(part);
    block->second.to = policyKey;
  }
  openServedRebinds();
}

void PbrHelper::openServedRebinds() {
  if (!closedForStart_.empty()) startOpenTask_.schedule();
  if (closedForRebind_.empty()) return;
  // openRebind takes the record out of closedForRebind_, so the parts are gathered first and
  // opened after the loop.
  std::vector<PartBinding> served;
  for (const auto& [part, block] : closedForRebind_) {
    if (rebindServed(block.to, part.first)) served.push_back(part);
  }
  for (const PartBinding& part : served) openRebind(part);
}

void PbrHelper::openRebindsLeftBehind(
    const std::function<bool(MatchOption, Wevin::IntfId)>& hasWork,
    const std::function<bool(MatchOption)>& idle) {
  openServedStarts(&hasWork, &idle);
  std::vector<PartBinding> left;
  for (const auto& [part, block] : closedForRebind_) {
    // A policy that has lost the binding or failed is not worth waiting for, but work that is
    // still pending could change that, so the part opens once hasWork reports none.
    if ((!holdsBinding(block.to, part.first) || failsBinding(block.to, part.first)) &&
        !hasWork(part.second, part.first.intf)) {
      left.push_back(part);
    }
  }
  for (const PartBinding& part : left) openRebind(part);
}

void PbrHelper::openRebind(const PartBinding& part) {
  // Extracting makes a second call for the same part do nothing, while the node keeps the
  // interface and key for the lines below.
  const auto block = closedForRebind_.extract(part);
  if (block.empty()) return;
  TRACE(7, ": ", block.mapped().blocked, " has ", block.mapped().to, " or goes elsewhere");
  blockIntf(*aacd_, block.mapped().blocked, false);
}

void PbrHelper::openRebindsTo(const Kyt::AclPolicyKey& policyKey) {
  std::vector<PartBinding> waiting;
  for (const auto& [part, block] : closedForRebind_) {
    if (block.to == policyKey) waiting.push_back(part);
  }
  for (const PartBinding& part : waiting) openRebind(part);
}

/// The tunnel agent applies an id only once the ring has written the entries before it.
bool PbrHelper::servedOn(const Kyt::AclPolicyKey& policyKey, const PolicyMap::Binding& binding,
                         FapId fapId) const {
  const auto data = aradPbrData(policyKey);
  if (!data) return false;
  const auto fap = data->fapInfo(fapId);
  if (!fap || fap->state() != entriesInstalled || !fap->policyId()) return false;
  IntfId requester = binding.intf;
  if (VlanIntfId::isVlanIntfId(binding.intf)) {
    if (!fap->sviInfo(binding.intf)) return false;
  } else {
    const auto mapping = aacd_->intfMapping(binding.intf);
    if (!mapping || mapping->fapId() != fapId || !fap->intfInfo(mapping->fapPortId())) {
      return false;
    }
    // A sub-interface or port-channel is looked up by its own id, not by the port's.
    if (binding.logicalIntf) requester = binding.logicalIntf;
  }
  // Both ids must match. With id 7, latest 7 and applied 5 means that the chip still uses the old
  // policy; latest 9 and applied 7 means that it is about to leave this one.
  const U16 id = fap->policyId()->value();
  return aacd_->latestPbrPolicyId(requester, fapId) == id &&
         aacd_->appliedPbrPolicyId(requester, fapId) == id;
}

bool PbrHelper::rebindServed(const Kyt::AclPolicyKey& policyKey,
                             const PolicyMap::Binding& binding) const {
  // servedOn checks this too, but with no active chip the SVI loop would not call it, and a policy
  // without data would count as served.
  if (!aradPbrData(policyKey)) return false;
  if (VlanIntfId::isVlanIntfId(binding.intf)) {
    for (const auto& active : aacd_->activeFap()) {
      if (!servedOn(policyKey, binding, active.key)) return false;
    }
    return true;
  }
  const auto mapping = aacd_->intfMapping(binding.intf);
  return mapping && servedOn(policyKey, binding, mapping->fapId());
}

bool PbrHelper::failsOn(const Kyt::AclPolicyKey& policyKey, FapId fapId) const {
  const auto data = aradPbrData(policyKey);
  if (!data) return false;
  const auto fap = data->fapInfo(fapId);
  // A refused id counts even where the policy has no FapInfo on the chip.
  return data->idRefusedFap(fapId) || (fap && fap->state() == entriesAllocFailed);
}

bool PbrHelper::failsBinding(const Kyt::AclPolicyKey& policyKey,
                             const PolicyMap::Binding& binding) const {
  if (VlanIntfId::isVlanIntfId(binding.intf)) {
    // One failing chip is enough for an SVI, whereas rebindServed wants it served on all active
    // ones. A rebind's block is lifted for the whole interface, not chip by chip.
    for (const auto& active : aacd_->activeFap()) {
      if (failsOn(policyKey, active.key)) return true;
    }
    return false;
  }
  const auto mapping = aacd_->intfMapping(binding.intf);
  return mapping && failsOn(policyKey, mapping->fapId());
}

bool PbrHelper::holdsBinding(const Kyt::AclPolicyKey& policyKey,
                             const PolicyMap::Binding& binding) const {
  const auto data = aradPbrData(policyKey);
  if (!data) return false;
  if (VlanIntfId::isVlanIntfId(binding.intf)) return data->sviIntf(binding.intf);
  const auto mapping = aacd_->intfMapping(binding.intf);
  if (!mapping) return false;
  const auto fap = data->fapInfo(mapping->fapId());
  // A chip that refused the id counts as holding the binding without an IntfInfo; failsOn is what
  // reports the refusal.
  return data->idRefusedFap(mapping->fapId()) || (fap && fap->intfInfo(mapping->fapPortId()));
}

}  // namespace Hardware::Vorn::AradAcl
