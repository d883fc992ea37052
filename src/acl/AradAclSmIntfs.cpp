// Where each interface lives, and which interfaces the engines are to know. A mapping is never
// deleted: one whose interface has gone is marked, and keeps its block count and its key-generation
// variables for when the interface returns.

#include "acl/AradAclSm.h"
#include "acl/EthIntfCodef.h"
#include "chip/cmdring/CommonUtils.h"
#include "common/AradAclCommonData.h"
#include "config/Interface.h"
#include "mirroring/AradMirroringSm.h"
#include "model/PortProfiles.h"
#include "trace/Trace.h"
#include "vorn/Status.h"

// Keeps the table that tells on which FAP and port each interface lives, and passes its contents
// on to the engines. A new port map first marks the interfaces that have vanished, then maps the
// new ones, then lets sub-interfaces take over their parent's place, and last offers or withdraws
// each mapping through ethIntfCodefInput_. A change to one sub-interface takes the mapping and
// offering steps for that interface alone. The later steps read the marks and places that the
// earlier ones set, so the order matters. News from the engines comes back through handleEthIntf.
TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {

using Wevin::IntfId;
using Wevin::L3FloodIntfId;
using Wevin::SubIntfId;

namespace {

// A marked mapping counts as absent, so an interface that returns is mapped afresh instead of
// being skipped as known.
bool present(const Mox::Ptr<IntfMapping>& mapping) {
  return mapping && !mapping->markedForRemoval();
}

}  // namespace

void AradAclSm::handlePortMapVersion() {
  TRACE(5, "");
  ASSERT(aacd()->hwVornStatus()->portMapValid());
  TRACE(0, " In SystemVornStatus, ", hwVornStatus()->systemPhyPortIds(),
        " SystemPhyPortIdMap() entries, ", hwVornStatus()->portMaps(), " SystemPortMap() entries ",
        "PortmapVersion ", hwVornStatus()->portMapVersionNumber());
  updateFapTcam();
  // Must precede updateKytCommonData, which decides from the removal marks set here what to offer
  // and what to withdraw.
  updateIntfMapping();
  updateKytCommonData();
}

void AradAclSm::updateIntfMapping() {
  TRACE(5, "");
  // The first FAP's revision decides for the whole system; with no FAP listed the earlier setting
  // stands.
  if (const auto first = hwVornStatus()->fapRevision().begin()) {
    aacd()->ingressEgressCascadedSupportedIs(cascadedLookupSupported(first->value));
  }
  // Marking comes before mapping because mapIntf asserts that a FAP's old flood port is marked
  // before another one replaces it.
  markVanishedIntfs();
  Fapmask mappedFaps;
  for (const auto& [intf, sysPort] : hwVornStatus()->systemPhyPortId()) {
    // Collects just the FAPs that gained an interface in this pass, since mapIntf returns an empty
    // mask for one it skips. The steps below are limited to these FAPs.
    mappedFaps |= mapIntf(intf, sysPort);
  }
  setFaptypeInHwShadow(mappedFaps);
  // Has to follow the loop above: a sub-interface copies its place from a parent that is already
  // mapped.
  handleSubIntfConfig();
  programPmfPortProfileForRecircPorts(mappedFaps);
}

void AradAclSm::markVanishedIntfs() {
  for (const auto& [intf, mapping] : aacd()->intfMapping()) {
    // The parent's port decides for a sub-interface, so sub-interfaces are marked together with
    // the port they sit on.
    const IntfId port = SubIntfId::parentIntfId(intf);
    if (hwVornStatus()->systemPhyPortId(port) != nullSystemPhyPortId) continue;
    mapping->markedForRemovalIs(true);

    // Another interface may have taken the place since this one was first marked.
    if (L3FloodIntfId::isL3FloodIntfId(port)) {
      TRACE(0, " In updateIntfMapping IntfId ", port, " coreId ", L3FloodIntfId::coreId(port));
      const auto floodPort = aacd()->fapIdToL3FloodPortMapping(mapping->fapId());
      if (floodPort && floodPort->intfId() == port) floodPort->markedForRemovalIs(true);
    }
    const FapPortInfo place{mapping->fapId(), mapping->fapPortId()};
    // A sub-interface never matches here, because mapIntf records the place under the parent
    // alone; the entry goes when the parent's own mapping is visited.
    if (aacd()->fapPortInfo(place) == intf) aacd()->fapPortInfoDel(place);
  }
}

SchanAccel::Fapmask AradAclSm::mapIntf(IntfId intf, SystemPhyPortId sysPort) {
  if (present(aacd()->intfMapping(intf))) {
    TRACE(9, " ", intf, " ignored since it is already present in intfMapping");
    return {};
  }
  const auto [fapId, fapPortId] = hwVornStatus()->portMap(sysPort);
  const FapType fapType = hwVornStatus()->fapType(fapId);
  // Interfaces on other chip types get no mapping and are therefore not offered to the engines.
  if (fapType != FapType::arad && fapType != FapType::jericho) {
    TRACE(9, " ", intf, " does not belong to arad/jericho");
    return {};
  }
  TRACE(9, " fapId:", fapId, " fapPortId:", fapPortId, " sppid:", sysPort, " fapType:", fapType);

  if (L3FloodIntfId::isL3FloodIntfId(intf)) {
    TRACE(0, " Add IntfId ", intf, " coreId ", L3FloodIntfId::coreId(intf));
    // Core 0's flood interface alone is recorded as the FAP's flood port. Those of other cores
    // still get the ordinary mapping below.
    if (L3FloodIntfId::coreId(intf) == 0) {
      const auto floodPort = aacd()->fapIdToL3FloodPortMapping(fapId);
      ASSERT_AS("Reassigning a fapId that is already assigned to another fap.",
                !floodPort || floodPort->markedForRemoval());
      aacd()->peerAnswersRevised();  // An existing mapping changes without a notification.
      aacd()->fapIdToL3FloodPortMappingIs(fapId, intf, fapPortId, false);
    }
  }
  aacd()->intfMappingIs(intf, fapId, fapPortId, sysPort, false);
  aacd()->fapPortInfoIs({fapId, fapPortId}, intf);
  return Fapmask::of(fapId);
}

void AradAclSm::updateSubIntfMapping(IntfId intf) {
  TRACE(5, ", intf: ", intf);
  const auto mapping = aacd()->intfMapping(intf);
  // Removal from the configuration is handled first, whatever the state of the parent. The mapping
  // is marked and not deleted.
  if (!inputs_.subIntfConfigDir->intfConfig().contains(intf)) {
    if (mapping) mapping->markedForRemovalIs(true);
    return;
  }
  const auto parent = aacd()->intfMapping(SubIntfId::parentIntfId(intf));
  // Without a parent in place there is nothing to copy; the sub-interface is tried again at the
  // next port map or change to its configuration.
  if (present(mapping) || !present(parent)) return;
  aacd()->intfMappingIs(intf, parent->fapId(), parent->fapPortId(), parent->sysPhyPortId(), false);
}

void AradAclSm::handleSubIntfConfig(IntfId intf) {
  TRACE(5, ", intf: ", intf);
  updateSubIntfMapping(intf);
  updateKytCommonData(intf);
}

void AradAclSm::handleSubIntfConfig() {
  TRACE(5, "");
  // The first pass finds mapped sub-interfaces whose configuration has gone, the second those
  // configured but not yet mapped. One that both passes meet is left alone the second time if it
  // is already present.
  for (const auto& entry : aacd()->intfMapping()) {
    if (SubIntfId::isSubIntfId(entry.key)) updateSubIntfMapping(entry.key);
  }
  for (const auto& entry : inputs_.subIntfConfigDir->intfConfig()) updateSubIntfMapping(entry.key);
}

void AradAclSm::handleEthIntf(IntfId intf) {
  TRACE(5, ", intf: ", intf);
  // An interface missing from ascsd_ is the cue to admit FAPs that are waiting to return; one
  // found there is no longer awaited.
  if (!fapsReturning_.empty() && !ascsd_->intf(intf)) admitReturningFaps();
  if (ascsd_->intf(intf)) noLongerAwaited(intf);
  awaitRebuiltFeatures();
  if (!mirroringSm_) return;
  mirroringSm_->revaluateRequiredIs(true);
  mirroringSm_->revaluate(intf);
}

/// The clock ends a FAP's filling a turn after its last interface is known to the engines, or is
/// gone, so that the engines have taken it in.
void AradAclSm::noLongerAwaited(IntfId intf) {
  for (auto& [fapId, intfs] : unannounced_) {
    // Only the erase that empties a set arms the clock: of two awaited interfaces the first leaves
    // one behind and does nothing, the second arms it. A repeated report erases nothing and so
    // does not arm it again.
    if (intfs.erase(intf) && intfs.empty()) armClock();
  }
}

void AradAclSm::updateKytCommonData(IntfId intf) {
  TRACE(5, "");
  if (const auto mapping = aacd()->intfMapping(intf)) offerOrWithdraw(*mapping, 5);
}

void AradAclSm::updateKytCommonData() {
  TRACE(5, "");
  for (const auto& [intf, mapping] : aacd()->intfMapping()) offerOrWithdraw(*mapping, 8);
}

void AradAclSm::offerOrWithdraw(const IntfMapping& mapping, int traceLevel) {
  if (!ethIntfCodefInput_) return;
  // There is a third case: an interface that is present on an inactive FAP is neither offered nor
  // withdrawn.
  if (mapping.markedForRemoval()) {
    TRACE(traceLevel, " Removing intf ", mapping.intfId(), " from EthIntfCodefInput");
    ethIntfCodefInput_->intfDel(mapping.intfId());
    // A withdrawn interface will not be announced, so waiting on for it would hold up the end of
    // its FAP's filling.
    noLongerAwaited(mapping.intfId());
  } else if (aacd()->activeFap(mapping.fapId())) {
    TRACE(traceLevel, " Adding intf ", mapping.intfId(), " to EthIntfCodefInput");
    ethIntfCodefInput_->intfIs(mapping.intfId(), true);
  }
}

void AradAclSm::programPmfPortProfileForRecircPorts(const Fapmask& fapmask) {
  TRACE(5, " ", fapmask);
  for (const auto& [recircPort, sysPort] : hwVornStatus()->recircPort()) {
    if (!recircPort.recycles()) continue;
    const IntfId intf = hwVornStatus()->intfName(sysPort);
    const auto mapping = aacd()->intfMapping(intf);
    if (!present(mapping)) continue;
    TRACE(5, " Interface ", intf, " Sppid ", sysPort, " intfMapping( ", mapping->fapId(), ", ",
          mapping->fapPortId(), " )");
    // FAPs outside the mask gained no interface in this pass and are passed over.
    if (!fapmask.fapId(mapping->fapId())) continue;
    TRACE(8, " set PMF_PORT_PROFILE_RECYCLE for ", intf);
    aacd()->programPmfPortProfile(intf, PmfPortProfileBit::recycle, true);
  }
}

void AradAclSm::updateHwShadowL3FloodPortPmfProfile() {
  TRACE(5, "");
  if (!hwVornStatus()->portMapValid()) return;
  for (const auto& [recircPort, sysPort] : hwVornStatus()->recircPort()) {
    // Unlike the programming above, this takes every recirculation port that has a mapping, even a
    // marked one, and writes to the shadow by the place the mapping holds.
    if (const auto mapping = aacd()->intfMapping(hwVornStatus()->intfName(sysPort))) {
      aacd()->updateHwShadowPmfProfile(mapping->fapId(), mapping->fapPortId(),
                                       PmfPortProfileBit::recycle);
    }
  }
}

}  // namespace Hardware::Vorn::AradAcl
