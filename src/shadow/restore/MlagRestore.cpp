// The MLAG ACL is rebuilt from the shadow's map of the ports that carry it.

#include "acl/EthIntfCodef.h"
#include "common/AradAclCommonData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "mox/Registry.h"
#include "port/AclMlagHelper.h"
#include "port/AradAclDataMlag.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

using SchanAccel::Fapmask;
using Pass = VornAclStatus (AradAclDataMlag::*)();

// Both passes are also registered by name, so each can be run as an operation as well as through
// `AclMlagHelper`.
const Mox::OperationRegistration operations[] = {
    {"restoreFromHwShadow", Pass{&AradAclDataMlag::restoreFromHwShadow}},
    {"restoreFromHwShadowSecondPass", &AradAclDataMlag::restoreFromHwShadowSecondPass},
};

}  // namespace

VornAclStatus AclMlagHelper::restoreAclInfo() {
  // The returned status can be dropped here because `restoreFromHwShadow` returns success on every
  // path.
  mlagAcl().restoreFromHwShadow();
  return success;
}

void AclMlagHelper::restoreAclInfoSecondPass() { mlagAcl().restoreFromHwShadowSecondPass(); }

VornAclStatus AradAclDataMlag::restoreFromHwShadow() {
  TRACE(5);
  FAST_TRACE(5);
  ASSERT(!vlanId());
  for (const FapPortInfo& port : markedPorts()) {
    // A mark on an inactive FAP is cleared and gets no interface record.
    if (!aacd()->activeFap(port.fapId)) {
      setFapPortBit(port, false);
      continue;
    }
    const Wevin::IntfId intf = aacd()->fapPortInfo(port);
    // Without an interface there is nothing to hang a record on, so the port's entries are
    // invalidated in this pass.
    if (!intf) {
      installInvalidHwEntries(Fapmask::of(port.fapId), port);
      continue;
    }
    const auto fi = fapInfoIs(port.fapId, this);
    const auto ii = fi->intfInfoIs(port.fapPortId, fi, this);
    ii->intfIs(intf);
    // The flag makes the record provisional: if it is still set at the second pass, the entry is
    // given up.
    ii->restoringFromHwShadowIs(true);
    aacd()->ethIntfCodefSsoInfo()->intfIs(intf, true);
  }
  return success;
}

// Settles each port still marked. A record whose flag was cleared since the first pass is kept
// untouched.
VornAclStatus AradAclDataMlag::restoreFromHwShadowSecondPass() {
  TRACE(5);
  ASSERT(!vlanId());
  for (const FapPortInfo& port : markedPorts()) {
    const auto fi = fapInfo(port.fapId);
    const auto ii = fi ? fi->intfInfo(port.fapPortId) : nullptr;
    if (!ii) {
      // The drop was cleared since the first pass, while its FAP was away, and that leaves the bit.
      setFapPortBit(port, false);
    } else if (ii->restoringFromHwShadow()) {
      // The flag is still set, so the entries are invalidated first and the interface is released
      // after.
      installInvalidHwEntries(Fapmask::of(port.fapId), port);
      releaseIntf(ii->intf(), {});
    }
  }
  return success;
}

}  // namespace Hardware::Vorn::AradAcl
