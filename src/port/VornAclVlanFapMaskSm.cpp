/*
 * Works out, per VLAN, which FAPs carry its members and writes the result to `vlanFapConfigDir`.
 * Watches on VLANs, LAG membership, the port map and the peer link find the VLANs that a change
 * touches, using `intfToVlan_` to get from an interface to its VLANs. Most of them only queue the
 * VLAN in the codef, whose slices call back into `handleVlanFapMapping(vlan)`. That method
 * computes the mask afresh from current state, so the order of queued changes does not matter to
 * the result.
 */
#include "port/VornAclVlanFapMaskSm.h"

#include "config/AclConfig.h"
#include "config/Bridging.h"
#include "config/Lag.h"
#include "config/Mlag.h"
#include "config/Qos.h"
#include "engines/KytCommonSmData.h"
#include "trace/Trace.h"
#include "vorn/LagStatus.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAclVlanFapMaskSm");

namespace Hardware::Vorn::AradAcl {

using Bridging::VlanId;
using SchanAccel::Fapmask;
using Wevin::IntfId;
using Wevin::SubIntfId;

void VornAclVlanFapMaskCodef::backlogIs(VlanId vlan) {
  backlog_.add(vlan);
  // Moves the codef's next run to the earliest time, so that a queued VLAN does not wait for some
  // other event.
  timeMinIs(0);
}

U64 VornAclVlanFapMaskCodef::processBacklog(Mox::Seconds startTime) {
  TRACE(8, "");
  // The slice ends at its start time plus the quantum, which keeps a long backlog, such as the one
  // of all VLAN ids at start, from holding up other work.
  const U64 count = backlog_.drain(startTime + backlogQuantum(), [this](VlanId vlan) {
    TRACE(8, " backlog processing ", vlan);
    machine_.handleVlanFapMapping(vlan);
  });
  TRACE(6, " Backlog processing done. Processed ", count, " items");
  return count;
}

VornAclVlanFapMaskSm::VornAclVlanFapMaskSm(
    Mox::Ptr<const Bridging::Config> bridgingConfig,
    Mox::Ptr<const Lag::Input::Config> lagInputConfig,
    Mox::Ptr<const Interface::EthLagIntfStatusDir> ethLagIntfStatusDir,
    Mox::Ptr<const Status> sysStatus, Mox::Ptr<const Kyt::KytCommonSmData> acsd,
    Mox::Ptr<const Mlag::Status> mlagStatus, Mox::Ptr<const Acl::Config> aclConfig,
    Mox::Ptr<VlanFapConfigDir> vlanFapConfigDir, Mox::Ptr<const Qos::Status> qosStatus)
    : bridgingConfig_(std::move(bridgingConfig)),
      lagInputConfig_(std::move(lagInputConfig)),
      ethLagIntfStatusDir_(std::move(ethLagIntfStatusDir)),
      sysStatus_(std::move(sysStatus)),
      acsd_(std::move(acsd)),
      mlagStatus_(std::move(mlagStatus)),
      aclConfig_(std::move(aclConfig)),
      vlanFapConfigDir_(std::move(vlanFapConfigDir)),
      qosStatus_(std::move(qosStatus)),
      vornAclVlanFapMaskCodef_(Mox::make<VornAclVlanFapMaskCodef>(*this)) {
  // Runs for a VLAN that comes and for one that goes. Both calls look the configuration up again
  // and take its absence as the removal.
  react(bridgingConfig_->vlanConfigWatch([this](VlanId vlan) {
    handleVlanFapMapping(vlan);
    followMembers(vlan);
  }));
  react(sysStatus_->portMapVersionNumberWatch([this] { handlePortMapVersion(); }));
  react(acsd_->lagToPortWatch([this](IntfId lag) { handleLagToPort(lag); }));
  react(acsd_->portToLagWatch([this](IntfId port) { handlePortToLag(port); }));
  react(sysStatus_->lagStatusWatch([this](IntfId lag) { handleLagStatus(lag); }));
  react(mlagStatus_->peerLinkIntfWatch([this] { handleVlanFapMapping(); }));
  react(aclConfig_->excludeMlagPeerLinkWatch([this] { handleVlanFapMapping(); }));
  // Comes after the watches and needs the codef, which the initializer list has already built.
  handleInitialized();
}

void VornAclVlanFapMaskSm::hasNotificationActiveIs(bool active) {
  StateMachine::hasNotificationActiveIs(active);
  // The codef is a separate object, so the change of state has to be handed on to it.
  vornAclVlanFapMaskCodef_->hasNotificationActiveIs(active);
}

void VornAclVlanFapMaskSm::handleInitialized() {
  TRACE(8, "");
  // Members come first because `handleLagStatus` finds the VLANs to queue through the index that
  // this loop fills.
  for (const auto& entry : bridgingConfig_->vlanConfig()) followMembers(entry.key);
  for (const auto& entry : sysStatus_->lagStatus()) handleLagStatus(entry.key);
  // The VLAN interfaces with a QoS map have their masks at once, before the interface backlog
  // announces a port, as a warm start finds them published by the run before: so at every start
  // their maps take their policy ids before those of sub-interfaces.
  if (qosStatus_ && sysStatus_->portMapValid()) {
    for (const auto& [key, name] : qosStatus_->servicePolicy()) {
      if (!Wevin::VlanIntfId::isVlanIntfId(key.intfId)) continue;
      const VlanId vlan = Wevin::VlanIntfId::vlanId(key.intfId);
      // For a VLAN without configuration the call would delete its mask, so that case is left to
      // the backlog below.
      if (bridgingConfig_->vlanConfig(vlan)) handleVlanFapMapping(vlan);
    }
  }
  // Unconfigured VLANs too: one that went while the agent was down still has its mask.
  for (U16 vlan = VlanId::min; vlan <= VlanId::max; ++vlan) {
    vornAclVlanFapMaskCodef_->backlogIs(vlan);
  }
}

void VornAclVlanFapMaskSm::followMembers(VlanId vlan) {
  const auto vlanConfig = bridgingConfig_->vlanConfig(vlan);
  if (!vlanConfig) {
    memberReactors_.erase(vlan);
    return;
  }
  // A VLAN that is configured anew gets a new watch in place of the old one, bound to the new
  // configuration object.
  memberReactors_[vlan] = govern(
      vlanConfig->intfWatch([this, vlan](IntfId member) { handleVlanConfig(vlan, member); }));
  for (const auto& entry : vlanConfig->intf()) {
    // Filed under the parent, since LAG events name the parent: a sub-interface of port P in VLAN
    // 10 puts 10 under P, and a change of P's LAG then queues VLAN 10.
    intfToVlan_[SubIntfId::parentIntfId(entry.key)].insert(vlan);
  }
}

void VornAclVlanFapMaskSm::handleVlanConfig(VlanId vlan, IntfId member) {
  TRACE(8, "::VlanId :", vlan, " Interface ", member);
  const auto vlanConfig = bridgingConfig_->vlanConfig(vlan);
  std::set<VlanId>& vlans = intfToVlan_[SubIntfId::parentIntfId(member)];
  // The watch tells only which member changed, so the current list decides whether it was added or
  // removed.
  if (vlanConfig && vlanConfig->intf().contains(member)) {
    vlans.insert(vlan);
  } else {
    vlans.erase(vlan);
  }
  vornAclVlanFapMaskCodef_->backlogIs(vlan);
}

void VornAclVlanFapMaskSm::handlePortToLag(IntfId port) {
  TRACE(8, " IntfName ", port);
  queueVlansOf(port);
}

void VornAclVlanFapMaskSm::handleLagToPort(IntfId lag) {
  TRACE(8, lag);
  queueVlansOf(lag);
}

// A mask counts every member that the chips list, so it follows that list itself: a port of a chip
// that is away joins and leaves it without a word from the LAG mirror.
void VornAclVlanFapMaskSm::handleLagStatus(IntfId lag) {
  TRACE(8, " ", lag);
  const auto status = sysStatus_->lagStatus(lag);
  if (!status) {
    lagMemberReactors_.erase(lag);
  } else {
    lagMemberReactors_[lag] = govern(status->memberIdWatch([this, lag](IntfId port) {
      // The LAG's VLANs may gain or lose the port's FAP. The port's own VLANs are queued as well,
      // because a port configured into a LAG does not count for itself.
      queueVlansOf(lag);
      queueVlansOf(port);
    }));
  }
  queueVlansOf(lag);
}

void VornAclVlanFapMaskSm::queueVlansOf(IntfId intf) {
  // Uses `find` and not `[]`, so that interfaces in no VLAN leave no empty sets behind.
  const auto found = intfToVlan_.find(intf);
  if (found == intfToVlan_.end()) return;
  for (VlanId vlan : found->second) vornAclVlanFapMaskCodef_->backlogIs(vlan);
}

void VornAclVlanFapMaskSm::handlePortMapVersion() {
  TRACE(8, "");
  // While the port map is not valid this handler leaves the published masks alone. The next
  // version with a valid map queues all configured VLANs.
  if (sysStatus_->portMapValid()) handleVlanFapMapping();
}

void VornAclVlanFapMaskSm::handleVlanFapMapping() {
  TRACE(8, "");
  for (const auto& entry : bridgingConfig_->vlanConfig()) {
    vornAclVlanFapMaskCodef_->backlogIs(entry.key);
  }
}

void VornAclVlanFapMaskSm::handleVlanFapMapping(VlanId vlan) {
  TRACE(8, "::VlanId :", vlan);
  const auto vlanConfig = bridgingConfig_->vlanConfig(vlan);
  if (!vlanConfig) {
    vlanFapConfigDir_->vlanFapMaskDel(vlan);
    return;
  }
  Fapmask fapmask;
  // Members on the same FAP merge: ports on FAPs 0, 0 and 2 give a mask of 0 and 2. When the last
  // member leaves, an empty mask is written over the old one, and the entry itself goes only with
  // the VLAN.
  for (const auto& entry : vlanConfig->intf()) fapmask |= memberFaps(vlan, entry.key);
  // The test keeps a VLAN that never had a FAP from getting an entry.
  if (fapmask != vlanFapConfigDir_->vlanFapMask(vlan)) {
    vlanFapConfigDir_->vlanFapMaskIs(vlan, fapmask);
  }
}

Fapmask VornAclVlanFapMaskSm::memberFaps(VlanId vlan, IntfId member) const {
  TRACE(5, " Adding port ", member, " to vlan ", vlan);
  if (aclConfig_->excludeMlagPeerLink() && member == mlagStatus_->peerLinkIntf()) {
    TRACE(5, " port ", member, " is a member of peer link Intf",
          " skipping add to vlanFapMask and continuing");
    return {};
  }
  const IntfId port = SubIntfId::parentIntfId(member);
  if (port != member) TRACE(5, " Adding sub-intf ", member, ", parent is ", port);
  // Such a port counts through its port-channel, if that is a member of the VLAN, and not by its
  // own membership.
  if (const IntfId lag = lagInputConfig_->portToLag(port)) {
    TRACE(5, " port ", port, " is a member of lag ", lag,
          " skipping add to vlanFapMask and continuing");
    return {};
  }
  if (!Wevin::PortChannelIntfId::isPortChannelIntfId(port)) return portFap(port);

  const auto lagStatus = sysStatus_->lagStatus(port);
  // Without a status from the chips a port-channel adds nothing. `handleLagStatus` queues its
  // VLANs once the status appears.
  if (!lagStatus) return {};
  TRACE(5, " Adding lag port ", port, " to vlanFapMask");
  Fapmask fapmask;
  // With members on FAPs 1 and 3, the port-channel adds both to the VLAN's mask.
  for (const auto& [lagMember, memberId] : lagStatus->memberId()) {
    TRACE(5, " Adding lag member port ", lagMember, " to vlanFapMask");
    fapmask |= portFap(lagMember);
  }
  return fapmask;
}

Fapmask VornAclVlanFapMaskSm::portFap(IntfId port) const {
  const SystemPhyPortId sysPort = sysStatus_->systemPhyPortId(port);
  // Zero means that the interface has no system port, so there is no FAP to look up.
  if (sysPort == 0) return {};
  const FapId fapId = sysStatus_->portMap(sysPort).fapId;
  const FapType fapType = sysStatus_->fapType(fapId);
  // A FAP of another type gives an empty mask, so a VLAN with ports on such FAPs alone ends up
  // with no FAPs.
  return fapType == FapType::arad || fapType == FapType::jericho ? Fapmask::of(fapId) : Fapmask();
}

}  // namespace Hardware::Vorn::AradAcl
