// FAPs that come and go. A FAP is usable while its command coprocessor is attached. One that
// detaches stops being active at once; all other work waits for the clock, so that a burst of
// changes is served in one pass.

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "acl/EthIntfCodef.h"
#include "chip/cmdring/Batches.h"
#include "chip/cmdring/CommonUtils.h"
#include "chip/cmdring/PortCmds.h"
#include "chip/cmdring/VornAclTcamIface.h"
#include "common/AradAclCommonData.h"
#include "common/Environment.h"
#include "entries/KeyGenVar.h"
#include "entrymgr/DbSm.h"
#include "mirroring/AradMirroringSm.h"
#include "mirroring/MirroringHelper.h"
#include "pbr/AradKytPbrSm.h"
#include "pbr/PbrHelper.h"
#include "qos/QosHelperBase.h"
#include "qos/StormControl.h"
#include "shadow/HwShadow.h"
#include "shadow/TableCopies.h"
#include "shadow/TcamImages.h"
#include "tapagg/TapAggServicePolicySm.h"
#include "trace/Trace.h"
#include "vorn/CmdRing.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {

namespace {

constexpr Mox::Seconds clockDelay = 1e-6;

/// The CPU port's key-generation variable, which holds its port ACL number alone.
constexpr U64 cpuPortKeyGenVar = cpuPortAclNum;

constexpr FapPortId lastFrontPanelPort = 82;

}  // namespace

void AradAclSm::updateFapTcam() {
  for (const auto& [fapId, fapType] : hwVornStatus()->fapType()) {
    TRACE(1, " inserting fap: ", fapId);
    VornAclTcamIface::tcamIface()->insertFapTcam(fapId);
  }
}

void AradAclSm::setFaptypeInHwShadow(const Fapmask& fapmask) {
  TRACE(5, "");
  HwShadow& shadow = *aacd()->hwShadow();
  for (FapId fapId : fapmask) {
    ASSERT(fapId < maxFaps);
    const FapType fapType = hwVornStatus()->fapType(fapId);
    if (shadow.fapType(fapId) == fapType) continue;
    shadow.clearTcamBanks(fapId, invalidKeyImage(fapType), tcamGrantStatus());
    shadow.clearVsiLowCfg2(fapId, getChipTypeHelper(hwVornStatus(), fapId));
    shadow.fapTypeIs(fapId, fapType);
  }
}

void AradAclSm::handleCoprocessor() {
  if (Env::ignoreActiveFap()) activateAllFaps();
  for (const auto& entry : attachedCoprocessor()->coprocessor()) handleCoprocessor(entry.key);
}

void AradAclSm::activateAllFaps() {
  TRACE(0, " Ignoring activeFap check by marking all faps active");
  HwShadow& shadow = *aacd()->hwShadow();
  Fapmask fapmask;
  for (U16 fap = 0; fap < hwVornStatus()->maxFapsInSystem(); ++fap) {
    TRACE(8, " Creating the activeFap( ", fap, " )");
    const FapType fapType = hwVornStatus()->fapType(fap);
    // As on an insert, a shadow that already holds this FAP keeps its entries for the restore.
    const bool kept = shadow.fapType(fap) == fapType;
    fapmask.fapIdIs(fap);
    shadow.fapTypeIs(fap, fapType);
    aacd()->activeFapIs(fap)->createPools(fapType, /*withMirroring=*/false);
    shadow.allocAllBanks(fap, tcamGrantStatus());
    if (!kept) shadow.clearTcamBanks(fap, invalidKeyImage(fapType), tcamGrantStatus());
  }
  aacd()->activeFapMaskIs(fapmask);
}

void AradAclSm::handleCoprocessor(const Mox::String8& name) {
  TRACE(5, " cop=", name);
  const bool valid = attachedCoprocessor()->coprocessor(name).valid;
  const Fapmask attached = attachedCoprocessor()->fapmask();
  const Fapmask active = aacd()->activeFapMask();
  const Fapmask newFapMask = attached - active;
  TRACE(5, " Coprocessor In activeFapMask ", attached, " existing activeFapMask ", active);
  const Fapmask removedFapMask = (active | fapsInDownload()) - attached;
  TRACE(5, " Coprocessor removedFapMask ", removedFapMask);
  ASSERT((newFapMask & removedFapMask).fapIds() == 0);

  // The chip of a FAP that comes back has lost its tables, while the FAP's features may still
  // hold entries on it. Inserted at once, it would keep them, and the chip would never get them
  // again. So it waits until it has been removed in full, its ports included.
  const Fapmask returning =
      newFapMask & (fapsRemoved() | fapsReturning_ | fapsWithdrawing(newFapMask));
  fapsRemovedIs((fapsRemoved() | removedFapMask) - (newFapMask - returning));
  fapsReturning_ = (fapsReturning_ | returning) & attached;
  // Its ports are closed at once: it lets through whatever it gets until then.
  if (valid) closeBoundPorts(newFapMask & fapsThatLeft_);
  deactivateFaps(removedFapMask);
  if (valid) queueFaps(newFapMask - fapsReturning_);
  armClock();
}

void AradAclSm::armClock() {
  if (clock_.timeMin() == Mox::endOfTime) clock_.timeMinIs(Mox::now() + clockDelay);
}

AradAclSm::Fapmask AradAclSm::fapsWithdrawing(const Fapmask& fapmask) const {
  Fapmask withdrawing;
  if (!ethIntfCodefInput_ || fapmask.empty()) return withdrawing;
  for (const auto& [intf, mapping] : aacd()->intfMapping()) {
    if (fapmask.fapId(mapping->fapId()) && ascsd_->intf(intf) && !ethIntfCodefInput_->intf(intf)) {
      withdrawing.fapIdIs(mapping->fapId());
    }
  }
  return withdrawing;
}

void AradAclSm::admitReturningFaps() {
  const Fapmask ready = (fapsReturning_ & attachedCoprocessor()->fapmask()) - fapsRemoved() -
                        fapsWithdrawing(fapsReturning_);
  if (ready.empty()) return;
  TRACE(5, " returning fapmask=", ready);
  fapsReturning_ = fapsReturning_ - ready;
  queueFaps(ready);
  armClock();
}

void AradAclSm::deactivateFaps(const Fapmask& fapmask) {
  fapsInDownloadDec(fapmask);
  const Fapmask active = aacd()->activeFapMaskDec(fapmask);
  for (FapId fapId : fapmask) {
    for (U8 smallBank : {0, 1}) {
      aacd()->hwShadow()->clearSmallTcamBank(fapId, aradKeyImage, smallBank);
    }
    TRACE(5, " Deleting the activeFap( ", fapId, " )");
    aacd()->activeFapDel(fapId);
  }
  if (aclHelper_ && !fapmask.empty()) aclHelper_->unitsVersionInc();

  if (!ethIntfCodefInput_) return;
  for (const auto& [intf, mapping] : aacd()->intfMapping()) {
    if (active.fapId(mapping->fapId())) continue;
    TRACE(8, " Removing intf ", intf, " from EthIntfCodefInput");
    ethIntfCodefInput_->intfDel(intf);
  }
}

void AradAclSm::queueFaps(const Fapmask& newFapMask) {
  const Fapmask latestFapMask = newFapMask - fapsInDownload();
  TRACE(5, " Coprocessor newFapMask ", newFapMask, " latestFapMask ", latestFapMask);
  setFaptypeInHwShadow(latestFapMask);
  fapsInDownloadOr(newFapMask);
  for (FapId fapId : latestFapMask) VornAclTcamIface::tcamIface()->insertFapTcam(fapId);
}

void AradAclSm::handleClock() {
  handleFapInserts();
  handleFapRemoves();
  admitReturningFaps();
  endFills();
}

void AradAclSm::handleFapInserts() {
  const Fapmask fapmask = fapsInDownload();
  TRACE(5, " fapmask=", fapmask);
  if (fapmask.empty()) return;
  // First of all, before anything that the chip's old entries use is written anew.
  const Fapmask untrusted = aacd()->hwShadow()->reused() ? fapmask & fapsThatLeft_ : fapmask;
  closeBoundPorts(untrusted);
  withdrawStaleBankRequests();

  // A FAP that left and came back between two passes still counts as holding the built-in ACLs.
  removeLoopProtectAclFromFaps(fapmask);
  removeSnoopAclFromFaps(fapmask);

  prepareFaps(fapmask);
  withholdKeptNumbers(fapmask);
  // A FAP that comes back is filled as at a cold start (endFills).
  const Fapmask filling = fapmask & fapsThatLeft_;
  aacd()->fapsFillingOr(filling);
  if (ethIntfCodefInput_) {
    for (const auto& [intf, mapping] : aacd()->intfMapping()) {
      if (filling.fapId(mapping->fapId()) && !mapping->markedForRemoval()) {
        unannounced_[mapping->fapId()].insert(intf);
      }
    }
  }
  for (FapId fapId : filling) unannounced_.try_emplace(fapId);
  TableCopies::updateHwVsiConfig(*aacd(), fapmask);
  if (qosSm_) qosHelper_->aradUnkUcastStormCtrlData()->doUpdatePolicerProfile(fapmask);
  addSnoopAclToFaps(fapmask);

  aacd()->activeFapMaskOr(fapmask);
  if (aclHelper_) aclHelper_->unitsVersionInc();
  addLoopProtectAclToFaps(fapmask);

  offerIntfsOf(fapmask);
  programPmfPortProfileForRecircPorts(fapmask);
  TableCopies::updateHwL4OpsTable(*aacd(), fapmask);
  if (pbrHelper_) pbrHelper_->handleFapInserts(fapmask - filling);
  if (tapAggSm_) retryTapAggIntfs();

  // A FAP that is filled gets them once its interfaces are known.
  if (!(fapmask - filling).empty()) placeAllRacls();
  for (const auto& [vlan, qosInfo] : aacd()->vlanToQosInfo()) {
    qosHelper_->placeVlanAcls(*qosInfo, /*report=*/true);
  }
  if (mirroringHelper_) mirroringHelper_->restoreMirroringPolicer(fapmask);

  fapsInDownloadIs({});
}

void AradAclSm::placeAllRacls() {
  for (const auto& [vlan, raclInfo] : aacd()->vlanToRaclInfo()) {
    if (aacd()->vlanSpansAllFaps(vlan.value())) {
      // Its recorded mask dates from before these FAPs were active.
      handleVlanFapConfig(vlan.value());
    } else {
      placeRacls(*raclInfo, /*checkSharing=*/true);
    }
  }
}

/// A cold start hands out the numbers that VLANs share with sub-interfaces and routed ports in the
/// order of the VLANs, once the interfaces are known (the VLANs' masks come after them), and PBR's
/// policy ids in the engine's order of the policies, which sees every binding at once. A FAP that
/// comes back gets them the same way: until the backlog has announced its interfaces, what VLANs
/// hold leaves it out, and the PBR engine does not see its ports; then the VLANs are placed on it
/// in their order, and the PBR engine is given its ports and the SVIs' policies together.
void AradAclSm::endFills() {
  Fapmask ended;
  for (auto at = unannounced_.begin(); at != unannounced_.end();) {
    if (!at->second.empty()) {
      ++at;
      continue;
    }
    ended.fapIdIs(at->first);
    at = unannounced_.erase(at);
  }
  if (ended.empty()) return;
  TRACE(5, " filled fapmask=", ended);
  aacd()->fapsFillingDec(ended);
  placeAllRacls();
  // What waits there for an ACL that the chip does not hold, or holds already, opens now.
  openReturnedPlaces(ended);
  openFailedPlacesOn(ended);
  std::vector<Wevin::IntfId> ports;
  for (const auto& [intf, mapping] : aacd()->intfMapping()) {
    if (ended.fapId(mapping->fapId()) && !Wevin::SubIntfId::isSubIntfId(intf)) {
      ports.push_back(intf);
    }
  }
  if (pbrHelper_) {
    pbrHelper_->handleFapInserts(ended);
    pbrSm_->handleBindsAgain();
    for (Wevin::IntfId intf : ports) pbrSm_->handleIntf(intf);
  }
  if (tapAggSm_) {
    for (Wevin::IntfId intf : ports) tapAggSm_->handleIntf(intf);
  }
}

/// Gives each FAP its pools of numbers, and keeps the CPU port clear of every port ACL.
void AradAclSm::prepareFaps(const Fapmask& fapmask) {
  const auto shadow = aacd()->hwShadow();
  const auto batch = Mox::make<TcamPkgvCmds>();
  batch->cmdEnq(Mox::make<InPortKeyWriteCmd>(fapmask, hwVornStatus(), cpuFapPortId,
                                             cpuPortKeyGenVar, shadow));
  TRACE(8, " Enqueuing IPKGV initialization for CpuPort");
  cmdBatchEnqHelper(aacd()->cmdRingConfig(), batch);
  TRACE(8, " Adding HwShadow entry for IPKGV initialization for CpuPort");

  for (FapId fapId : fapmask) {
    const FapType fapType = hwVornStatus()->fapType(fapId);
    TRACE(8, " FapId:0x", Mox::Hex{fapId}, " fapType(hwVornStatus):", fapType,
          " fapType(hwShadow):", shadow->fapType(fapId));
    shadow->ipkgvIs(fapId, cpuFapPortId, cpuPortKeyGenVar);
    ASSERT(!aacd()->activeFap(fapId));
    TRACE(5, " Creating the activeFap( ", fapId, " )");
    aacd()->activeFapIs(fapId)->createPools(fapType, /*withMirroring=*/true);
  }
}

/// The engines install the ports' ACLs and policies as the backlog tells them of each.
void AradAclSm::offerIntfsOf(const Fapmask& fapmask) {
  if (!ethIntfCodefInput_) return;
  for (const auto& [intf, mapping] : aacd()->intfMapping()) {
    TRACE(5, " intf ", intf, " fapId ", mapping->fapId(), " removed ", mapping->markedForRemoval(),
          " ", fapmask);
    if (!fapmask.fapId(mapping->fapId()) || mapping->markedForRemoval()) continue;
    TRACE(8, " Adding intf ", intf, " to EthIntfCodefInput");
    ethIntfCodefInput_->intfIs(intf, true);
  }
}

void AradAclSm::handleFapRemoves() {
  const Fapmask fapmask = fapsRemoved();
  TRACE(5, " fapmask=", fapmask);
  if (fapmask.empty()) return;

  removeLoopProtectAclFromFaps(fapmask);
  forgetKeptNumbers(fapmask);
  for (const auto& dbSm : entryManagers_) {
    for (FapId fapId : fapmask) dbSm->forgetKeptBanks(fapId);
  }
  fapsThatLeft_ = fapsThatLeft_ | fapmask;
  fapsLeftBlank_ = fapsLeftBlank_ | fapmask;
  forgetReturnedPlaces(fapmask);
  aacd()->fapsFillingDec(fapmask);
  for (FapId fapId : fapmask) unannounced_.erase(fapId);
  if (pbrHelper_) pbrHelper_->handleFapRemoves(fapmask);
  for (const auto& [vlan, raclInfo] : aacd()->vlanToRaclInfo()) {
    placeRacls(*raclInfo, /*checkSharing=*/false);
  }
  for (const auto& [vlan, qosInfo] : aacd()->vlanToQosInfo()) {
    qosHelper_->placeVlanAcls(*qosInfo, /*report=*/false);
  }
  if (mirroringSm_) {
    mirroringSm_->handleFapRemoves(fapmask);
    mirroringSm_->handleFapRemoves(fapmask);
  }
  removeSnoopAclFromFaps(fapmask);

  fapsRemovedIs({});
}

void AradAclSm::clearPKGV(const Fapmask& fapmask) {
  if (fapmask.empty()) return;
  const auto batch = Mox::make<TcamPkgvCmds>();
  for (FapPortId port = 1; port <= lastFrontPanelPort; ++port) {
    batch->cmdEnq(Mox::make<InPortKeyWriteCmd>(fapmask, hwVornStatus(), port, PortKeyGenVar::null,
                                               aacd()->hwShadow()));
    batch->cmdEnq(Mox::make<OutPortKeyWriteCmd>(fapmask, hwVornStatus(), port, nullptr, aacd()));
  }
  const auto ring = aacd()->cmdRingConfig();
  cmdBatchEnqHelper(ring, batch);
  TRACE(8, ": Num cmds batch enq ", ring->cmdBatchs());
  TRACE(8, ": Enq version num ", ring->enqueueVersion());
}

void AradAclSm::tamperActiveFapMask(const Fapmask& fapmask) { aacd()->activeFapMaskIs(fapmask); }

}  // namespace Hardware::Vorn::AradAcl
