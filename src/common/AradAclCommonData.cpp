/*
 * Sets up the shared ACL state, puts off work until the command ring has written what came before
 * it, and answers small questions about FAPs and ports. Work is tied to a ring version: it runs at
 * once if that version is complete or no ring status is set, and otherwise waits in one of two
 * queues. `releaseUdfsUpTo` empties the queue of payload fields and `ringCompletedUpTo` that of
 * general work, so both must be called as the ring advances. Frees of entries use the general
 * queue and are also recorded by FAP.
 */
#include "common/AradAclCommonData.h"

#include "chip/cmdring/VornAclTcamIface.h"
#include "common/HeldPbrWithdrawals.h"
#include "common/WarmStartHolds.h"
#include "compile/RangeCheckerWaits.h"
#include "config/Lag.h"
#include "engines/KytCommonSmData.h"
#include "entries/AradAclData.h"
#include "mox/Registry.h"
#include "shadow/HwShadow.h"
#include "shadow/restore/RebuiltPlaces.h"
#include "trace/Trace.h"
#include "vorn/CmdRing.h"
#include "vorn/Status.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAcl");

AradAclCommonData::AradAclCommonData(const Inputs& inputs)
    : hwVornStatus_(inputs.hwVornStatus),
      pmfInfo_(inputs.pmfInfo),
      cmdRingConfig_(inputs.cmdRingConfig),
      cmdRingStatus_(inputs.cmdRingStatus),
      kestrumInfo_(inputs.kestrumInfo),
      sharedKestrumInfo_(inputs.sharedKestrumInfo),
      agentInterruptData_(inputs.agentInterruptData),
      intfVlanIdTable_(inputs.intfVlanIdTable),
      aclRouteConfig_(inputs.aclRouteConfig),
      aclRouteStatus_(inputs.aclRouteStatus),
      nexthopGroupStatus_(inputs.nexthopGroupStatus),
      lagInputConfig_(inputs.lagInputConfig),
      tcamSharingConfig_(inputs.tcamSharingConfig),
      tcamSharingStatus_(inputs.tcamSharingStatus),
      aclConfig_(inputs.aclConfig),
      counterEngineStatus_(inputs.counterEngineStatus),
      heldPbrWithdrawals_(std::make_unique<HeldPbrWithdrawals>()) {
  warmStartHoldsIs(*this);
  watchPeerAnswers();
  // Comes last, because it hands the object to the TCAM interface and marks it initialized.
  handleInitialized();
}

AradAclCommonData::~AradAclCommonData() { doCleanup(); }

void AradAclCommonData::releaseUdfsAfterRing(std::vector<AradTcam::UdfKey> keys) {
  if (keys.empty()) return;
  // Without a ring configuration the version is 0, which any completed version satisfies, so the
  // holds are released at once.
  const U64 queued = cmdRingConfig_ ? cmdRingConfig_->enqueueVersion() : 0;
  if (!cmdRingStatus_ || cmdRingStatus_->completedVersion() >= queued) {
    for (const AradTcam::UdfKey& key : keys) releaseUdfHold(*this, key);
    return;
  }
  udfsAfterRing_.emplace_back(queued, std::move(keys));
}

void AradAclCommonData::releaseUdfsUpTo(U64 version) {
  // Stops at the first later version, so it relies on the list being in rising order. With 5, 7
  // and 9 waiting, version 7 releases the first two.
  while (!udfsAfterRing_.empty() && udfsAfterRing_.front().first <= version) {
    // The keys leave the list before any is released, so a release that queues more cannot disturb
    // them.
    const std::vector<AradTcam::UdfKey> keys = std::move(udfsAfterRing_.front().second);
    udfsAfterRing_.erase(udfsAfterRing_.begin());
    for (const AradTcam::UdfKey& key : keys) releaseUdfHold(*this, key);
  }
}

bool AradAclCommonData::heldRoutedSelection(const AradAclData& acl, FapId fapId,
                                            Wevin::IntfId port) const {
  return std::ranges::any_of(routedSelectionsAwaitingRing, [&](const auto& held) {
    return held.second.fapId == fapId && held.second.port == port && held.second.acl == acl.key();
  });
}

void AradAclCommonData::afterRing(U64 version, std::function<void()> work) {
  if (!cmdRingStatus_ || cmdRingStatus_->completedVersion() >= version) {
    work();
    return;
  }
  // Items of equal version keep the order in which they were added, as a multimap guarantees.
  afterRing_.emplace(version, std::move(work));
}

void AradAclCommonData::ringCompletedUpTo(U64 version) {
  // Work may wait again, or queue more: each item is taken out before it runs.
  while (!afterRing_.empty() && afterRing_.begin()->first <= version) {
    const std::function<void()> work = std::move(afterRing_.begin()->second);
    afterRing_.erase(afterRing_.begin());
    work();
  }
}

void AradAclCommonData::freeAfterRing(FapId fapId, U64 version, std::function<void()> free) {
  // Recorded before `afterRing` is called, since that may run the work immediately, and the work
  // expects to find its version here.
  freesAfterRing_[fapId].insert(version);
  afterRing(version, [this, fapId, version, free = std::move(free)] {
    auto& versions = freesAfterRing_[fapId];
    // Erasing by iterator removes a single entry. Erasing by value would also drop other frees
    // that wait for the same version.
    versions.erase(versions.find(version));
    // No empty set may remain, because `freesAfterRingOn` reads the last element unchecked.
    if (versions.empty()) freesAfterRing_.erase(fapId);
    free();
  });
}

U64 AradAclCommonData::freesAfterRingOn(FapId fapId) const {
  const auto frees = freesAfterRing_.find(fapId);
  // The set is sorted, so its last element is the version to wait for: 9 for {5, 5, 9}.
  return frees == freesAfterRing_.end() ? 0 : *frees->second.rbegin();
}

bool AradAclCommonData::restoreHoldsNumbers() const {
  return hwShadow_ && hwShadow_->reused() && aradAclDataBlockIntf_ &&
         aradAclDataBlockIntf_->restoringFromHwShadow();
}

void AradAclCommonData::handleInitialized() {
  TRACE(8, "");
  VornAclTcamIface::tcamIface()->aacdPtrIs(this);
  initializedIs(true);
}

FapId AradAclCommonData::fapId(const Mox::String8& fapName) const {
  return hwVornStatus()->fapId(fapName);
}

bool AradAclCommonData::drexEnabled(FapId fapId) const {
  return hwVornStatus()->fapExtLkupType(fapId) == ExtLkupType::drex;
}

bool AradAclCommonData::aclSupportedOnFap(FapId fapId) const {
  // A FAP with Drex lookups is ruled out before its name is needed. For the others the answer is
  // that of the whole linecard.
  if (drexEnabled(fapId)) return false;
  const Mox::Name fapName = hwVornStatus()->fapName(fapId);
  ASSERT(!fapName.empty());
  return Mox::singletonIs<Kyt::KytEpochStatus>()->aclSupported(fapNameToLinecardName(fapName));
}

VsiProfile AradAclCommonData::getVsiProfFromHwShadow(FapId fapId, Bridging::VlanId vlan) const {
  // The maximum doubles as a bit mask, which holds only while it is all ones.
  return hwShadow()->vsiConfig(fapId, vlan) & VsiProfile::max;
}

Wevin::IntfId AradAclCommonData::portToLag(Wevin::IntfId intfId) const {
  return lagInputConfig()->portToLag(intfId);
}

Bridging::VlanIdOrNone AradAclCommonData::routedVlanOf(Wevin::IntfId port) const {
  // For a port-channel member the VLAN is that of the port-channel; any other port is looked up by
  // its own id.
  const Wevin::IntfId lag = portToLag(port);
  return internalVlanId(lag ? lag : port);
}

}  // namespace Hardware::Vorn::AradAcl
