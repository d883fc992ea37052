// The numbers that a warm start keeps for the rebuilt features, PBR and tap aggregation, until the
// engines have replayed the configuration.

#include "acl/AradAclSm.h"
#include "pbr/AradKytPbrSm.h"
#include "pbr/PbrHelper.h"
#include "tapagg/TapAggHelper.h"
#include "tapagg/TapAggServicePolicySm.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {

void AradAclSm::takeKeptNumbers() {
  if (tapAggHelper_) tapAggHelper_->takeNumbersBeforeStart();
}

void AradAclSm::withholdKeptNumbers(const SchanAccel::Fapmask& fapmask) {
  if (!tapAggHelper_) return;
  for (FapId fapId : fapmask) tapAggHelper_->withholdKeptNumbers(fapId);
}

void AradAclSm::returnKeptNumbers() {
  TRACE(5, " returning the numbers that the rebuilt features have not claimed");
  if (pbrHelper_) {
    for (Wevin::IntfId intf : pbrHelper_->returnKeptIds()) {
      if (pbrSm_) pbrSm_->askAgain(intf);
    }
  }
  if (tapAggHelper_) {
    for (Wevin::IntfId intf : tapAggHelper_->returnKeptNumbers()) {
      if (tapAggSm_) tapAggSm_->askAgain(intf);
    }
  }
}

}  // namespace Hardware::Vorn::AradAcl
