// What the ACL state machine does for the features whose numbers a warm start keeps.

#include "acl/AradAclSm.h"
#include "pbr/AradKytPbrSm.h"
#include "pbr/PbrHelper.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {

void AradAclSm::returnKeptNumbers() {
  TRACE(5, " returning the numbers that the rebuilt features have not claimed");
  if (!pbrHelper_) return;
  for (Wevin::IntfId intf : pbrHelper_->returnKeptIds()) {
    if (pbrSm_) pbrSm_->askAgain(intf);
  }
}

}  // namespace Hardware::Vorn::AradAcl
