// Rules that found every range checker held when they were built, by the old version of an edit,
// by the restore or by another ACL, are matched by prefix entries. Once a checker is free their ACL
// is built again as an edit of itself, beside the entries that it has, so that it ends as a fresh
// start gives it and every packet keeps its verdict on the way.

#include "acl/AclHelper.h"
#include "common/AradAclCommonData.h"
#include "compile/RangeCheckerWaits.h"
#include "entries/AradAclData.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {

void AclHelper::noteRangeCheckerWanted(const AradAclData& aad) {
  if (!aad.rangeCheckerWanted()) return;
  TRACE(5, " ", aad.key(), " matches a port range without a range checker");
  rangeCheckerWaiters_.note(aad.key());
}

// An ACL is asked for while it stands as installed and has room beside itself for as many entries
// as it has: built again it takes no more. The engine builds it once it has settled there too.
void AclHelper::rebuildForRangeCheckers() {
  const auto wants = [this](const Kyt::AclKey& key) {
    const Mox::Ptr<AradAclData> aad = aradAclData(key);
    return aad && aad->rangeCheckerWanted();
  };
  rangeCheckerWaiters_.walk(wants, [this](const Kyt::AclKey& key) {
    const Mox::Ptr<AradAclData> aad = aradAclData(key);
    if (!aad->takesFreeRangeChecker() ||
        !aad->fitsBeside(entryManagersOf(*this), aad->nofRules() + 1)) {
      return;
    }
    TRACE(5, " ", key, " is to be built again, now that a range checker is free");
    rebuildWanted(key);
  });
}

}  // namespace Hardware::Vorn::AradAcl
