// A tap policy's copy whose edit finds no room for both versions on its chip has its old entries
// erased before the new ones are written. A tap rule copies or redirects what it matches, so its
// ports steer nothing meanwhile; but where both versions drop something, the ports drop everything
// until the new entries are written, so that nothing that both drop is let through meanwhile. This
// is the rule of a PBR rebind without room where both policies drop.

#include <algorithm>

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
  std::set<Wevin::IntfId>& blocked = closedForEdit_[copy];
  for (const auto& [fapId, fap] : data.fapInfo()) {
    for (const auto& [fapPortId, ii] : fap->intfInfo()) {
      TRACE(7, ": ", ii->intf(), " drops everything until ", data.name(), " is written again");
      blockIntf(*aacd_, ii->intf(), true);
      blocked.insert(ii->intf());
    }
  }
}

void TapAggHelper::openAfterEdit(const AradTapAggAclData& data) {
  const auto closed = closedForEdit_.extract(copyOf(data));
  if (closed.empty()) return;
  for (const Wevin::IntfId intf : closed.mapped()) {
    TRACE(7, ": ", intf, " has ", data.name(), " again, or leaves it");
    blockIntf(*aacd_, intf, false);
  }
}

void TapAggHelper::openPortAfterEdit(const AradTapAggAclData& data, Wevin::IntfId intf) {
  const auto closed = closedForEdit_.find(copyOf(data));
  if (closed == closedForEdit_.end() || !closed->second.erase(intf)) return;
  blockIntf(*aacd_, intf, false);
  if (closed->second.empty()) closedForEdit_.erase(closed);
}

}  // namespace Hardware::Vorn::AradAcl
