// A tap policy's copy whose edit finds no room for both versions on its chip has its old entries
// erased before the new ones are written. A tap rule copies or redirects what it matches, so its
// ports steer nothing meanwhile; but where both versions drop something, the ports drop everything
// until the new entries are written, so that nothing that both drop is let through meanwhile. This
// is the rule of a PBR rebind without room where both policies drop. A copy edited while the agent
// was down whose new entries find no room after the restored ones is written among them: where it
// drops something, its ports drop everything until the end of the restore has erased them.

#include <algorithm>
#include <utility>

#include "acl/IntfBlocks.h"
#include "common/AradAclCommonData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "tapagg/AradTapAggAclData.h"
#include "tapagg/TapAggHelper.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAclTapAgg");

namespace Hardware::Vorn::AradAcl {
namespace {

bool drops(const AradTapAggAclData& data) {
  return std::ranges::any_of(data.permit(), [](const auto& rule) { return !rule.value; });
}

}  // namespace

TapAggHelper::Copy TapAggHelper::copyOf(const AradTapAggAclData& data) {
  return {data.tapAggAclDataKey(), data.dbType()};
}

void TapAggHelper::noteDropsBeforeEdit(const AradTapAggAclData& data) {
  if (drops(data)) dropsBeforeEdit_.insert(copyOf(data));
}

void TapAggHelper::closeForEdit(const AradTapAggAclData& data) {
  const Copy copy = copyOf(data);
  if (!dropsBeforeEdit_.contains(copy) || !drops(data) || closedForEdit_.contains(copy)) return;
  blockPorts(data);
}

bool TapAggHelper::closeAmongRestored(const AradTapAggAclData& data) {
  const Copy copy = copyOf(data);
  if (!drops(data)) return false;
  if (closedForEdit_.contains(copy)) return true;
  closedAmongRestored_.insert(copy);
  blockPorts(data);
  return true;
}

void TapAggHelper::blockPorts(const AradTapAggAclData& data) {
  std::set<Wevin::IntfId>& blocked = closedForEdit_[copyOf(data)];
  for (const auto& [fapId, fap] : data.fapInfo()) {
    for (const auto& [fapPortId, ii] : fap->intfInfo()) {
      TRACE(7, ": ", ii->intf(), " drops everything until ", data.name(), " is written again");
      blockIntf(*aacd_, ii->intf(), true);
      blocked.insert(ii->intf());
    }
  }
}

void TapAggHelper::openAfterRestore() {
  for (const Copy& copy : std::exchange(closedAmongRestored_, {})) {
    const auto dataSet = aradTapAggData(copy.first);
    const auto data = dataSet ? dataSet->data(copy.second) : nullptr;
    if (!data || data->entryAllocationDone()) openCopy(copy);
  }
}

void TapAggHelper::openAfterEdit(const AradTapAggAclData& data) {
  // The restored entries that the chips may find first go only at the end of the restore.
  if (aacd_->rebuiltPlaces() && closedAmongRestored_.contains(copyOf(data))) return;
  TRACE(7, ": ", data.name(), " is written again, or leaves its ports");
  openCopy(copyOf(data));
}

void TapAggHelper::openCopy(const Copy& copy) {
  closedAmongRestored_.erase(copy);
  const auto closed = closedForEdit_.extract(copy);
  if (closed.empty()) return;
  for (const Wevin::IntfId intf : closed.mapped()) blockIntf(*aacd_, intf, false);
}

void TapAggHelper::openPortAfterEdit(const AradTapAggAclData& data, Wevin::IntfId intf) {
  const auto closed = closedForEdit_.find(copyOf(data));
  if (closed == closedForEdit_.end() || !closed->second.erase(intf)) return;
  blockIntf(*aacd_, intf, false);
  if (closed->second.empty()) closedForEdit_.erase(closed);
}

}  // namespace Hardware::Vorn::AradAcl
