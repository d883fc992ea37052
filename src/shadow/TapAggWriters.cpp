// The actions of a tap-aggregation rule that change while it is installed.

#include "shadow/RuleRanges.h"
#include "tapagg/AradTapAggAclData.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {

// The mask goes on as it is, whatever number of FAPs it names, while updateHwTcamActionEntry takes
// one FAP a call.
VornAclStatus AradTapAggAclData::updateHwShadowTcamActionEntry(const SchanAccel::Fapmask& cmdmask,
                                                               U32 from, U32 to) {
  TRACE(5, " from: ", from, " to: ", to, " cmdmask: ", cmdmask);
  writeRangeActions(*this, cmdmask, from, to);
  return success;
}

VornAclStatus AradTapAggAclData::updateHwTcamActionEntry(const SchanAccel::Fapmask& fapmask,
                                                         U32 from, U32 to) {
  TRACE(5, " from: ", from, " to: ", to, " cmdmask: ", fapmask);
  // Exactly one FAP has to be in the mask: an empty mask fails here just as one with two FAPs
  // does, before anything is copied.
  ASSERT(fapmask.fapIds() == 1);
  copyRangeActions(*this, fapmask, from, to);
  return success;
}

}  // namespace Hardware::Vorn::AradAcl
