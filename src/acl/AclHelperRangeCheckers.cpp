// Rules that found every range checker held when they were built, by the old version of an edit,
// by the restore or by another ACL, are matched by prefix entries. Once a checker is free their ACL
// is built again as an edit of itself, beside the entries that it has, so that it ends as a fresh
// start gives it and every packet keeps its verdict on the way.

#include "acl/AclHelper.h"
#include "common/AradAclCommonData.h"
#include "compile/L4OpsTable.h"
#include "entries/AradAclData.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {

void AclHelper::watchRangeCheckers() {
  if (rangeCheckersInUse_) return;
  const Mox::Ptr<L4OpsTable> table = aacd()->l4Values();
  rangeCheckersInUse_ = table->bitmap();
  react(table->bitmapWatch([this, table] {
    const U32 inUse = table->bitmap();
    if (*rangeCheckersInUse_ & ~inUse) rangeCheckerTask_.schedule();
    rangeCheckersInUse_ = inUse;
  }));
}

void AclHelper::noteRangeCheckerWanted(const AradAclData& aad) {
  if (!aad.rangeCheckerWanted()) return;
  TRACE(5, " ", aad.key(), " matches a port range without a range checker");
  watchRangeCheckers();
  rangeCheckerWaiters_.insert(aad.key());
}

void AclHelper::restoreCopiesQueued(U64 version) { restoreCopiesVersion_ = version; }

void AclHelper::ringCompleted(U64 version) {
  if (restoreCopiesVersion_ == 0 || version < restoreCopiesVersion_) return;
  restoreCopiesVersion_ = 0;
  if (!rangeCheckerWaiters_.empty()) rangeCheckerTask_.schedule();
}

// An ACL is asked for while it stands as installed and has room beside itself for as many entries
// as it has: built again it takes no more. The engine builds it once it has settled there too.
// The restore's copies read the shadow as they reach the chips: one still on the ring would bring
// them the new entries, or a range checker that its old user has let go, before what is to come
// first.
void AclHelper::rebuildForRangeCheckers() {
  if (restoreCopiesVersion_ != 0 || aacd()->aradAclDataBlockIntf()->restoringFromHwShadow()) return;
  for (auto waiter = rangeCheckerWaiters_.begin(); waiter != rangeCheckerWaiters_.end();) {
    const Mox::Ptr<AradAclData> aad = aradAclData(*waiter);
    if (!aad || !aad->rangeCheckerWanted()) {
      waiter = rangeCheckerWaiters_.erase(waiter);
      continue;
    }
    if (aad->rangeCheckerFree() && aad->editableBeside() &&
        aad->fitsBeside(entryManagersOf(*this), aad->nofRules() + 1)) {
      TRACE(5, " ", *waiter, " is to be built again, now that a range checker is free");
      rebuildWanted(*waiter);
    }
    ++waiter;
  }
}

}  // namespace Hardware::Vorn::AradAcl
