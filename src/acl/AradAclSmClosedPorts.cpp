// A chip whose memory cannot be trusted, at a cold start or when it comes back blank, is written
// anew while its ports carry traffic. Until the ACLs that the configuration binds to an interface
// are in, the interface is closed: a port's in-port key, or its out-port one, selects the drop
// number, whose system ACEs drop what comes from or goes to a blocked port, and the VLAN of a VLAN
// interface or of a sub-interface has the profile whose system ACEs drop what is routed from a
// blocked VLAN. So nothing that the old entries use is reset beneath an interface that still
// selects them, and no interface lets through what its ACLs deny.

#include "acl/AradAclSm.h"
#include "chip/cmdring/Batches.h"
#include "chip/cmdring/CommonUtils.h"
#include "chip/cmdring/PortCmds.h"
#include "common/AradAclCommonData.h"
#include "config/AclStatus.h"
#include "model/Mappings.h"
#include "shadow/HwShadow.h"
#include "shadow/ShadowWriters.h"
#include "sysace/FixedEntry.h"
#include "trace/Trace.h"
#include "vorn/CmdRing.h"
#include "vorn/Status.h"
#include "vorn/TcamRequests.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

using Bridging::VlanId;
using Bridging::VlanIdOrNone;
using Wevin::IntfId;

bool closesPort(const Acl::IntfAclKey& place) {
  return place.type == Acl::ip || place.type == Acl::ipv6 || place.type == Acl::mac;
}

}  // namespace

void AradAclSm::closeBoundPorts(const Fapmask& fapmask) {
  if (fapmask.empty()) return;
  const auto shadow = aacd()->hwShadow();
  // By FAP and FAP port, the places whose ACLs the port waits for.
  std::map<std::pair<FapId, FapPortId>, std::set<Acl::IntfAclKey>> closed;
  const auto close = [&](IntfId port, const Acl::IntfAclKey& place) {
    const SystemPhyPortIdOrNull sysPort = hwVornStatus()->systemPhyPortId(port);
    if (sysPort == nullSystemPhyPortId) return;
    const auto [fapId, fapPortId] = hwVornStatus()->portMap(SystemPhyPortId(sysPort.value()));
    if (!fapmask.fapId(fapId)) return;
    // A port waits for its own places by its own id, and for those of a VLAN interface or a
    // sub-interface by theirs.
    closed[{fapId, fapPortId}].insert(
        {HwShadow::closesRoutingOnly(place) ? place.intfId : port, place.type, place.direction});
  };
  // By VLAN, those that a VLAN waits for: its interface's, and a sub-interface's.
  std::map<VlanId, std::set<Acl::IntfAclKey>> closedVlans;
  // By FAP, the places of VLAN interfaces and sub-interfaces that close ports for routing alone.
  Fapmask routedOnly;
  for (const auto& [place, name] : inputs_.aclIntfConfig->intfAcl()) {
    if (!closesPort(place)) continue;
    if (HwShadow::closesRoutingOnly(place)) {
      // As for a VLAN's ingress ACL, a chip that comes back cannot tell when this one is in.
      if (placeSettled(place)) continue;
      for (IntfId port : aacd()->routedOutPorts(place.intfId)) {
        const SystemPhyPortIdOrNull sysPort = hwVornStatus()->systemPhyPortId(port);
        if (sysPort == nullSystemPhyPortId) continue;
        const auto [fapId, fapPortId] = hwVornStatus()->portMap(SystemPhyPortId(sysPort.value()));
        if (fapsThatLeft_.fapId(fapId) || !fapmask.fapId(fapId)) continue;
        close(port, place);
        routedOnly.fapIdIs(fapId);
      }
      continue;
    }
    if (const VlanIdOrNone vlan = closingVlan(place)) {
      // A VLAN's binding that reads settled already, as when it is in on another chip, says
      // nothing more when its ACL is in on these.
      if (!placeSettled(place)) closedVlans[vlan.value()].insert(place);
      continue;
    }
    if (!Wevin::isPortChannel(place.intfId)) {
      // A member of a port-channel has the port-channel's ACLs instead of its own.
      if (!aacd()->portToLag(place.intfId)) close(place.intfId, place);
      continue;
    }
    for (const auto& [port, sysPort] : hwVornStatus()->systemPhyPortId()) {
      if (aacd()->portToLag(port) == place.intfId) close(port, place);
    }
  }

  // A chip that has come back blank has lost the entries that drop what a closed port carries.
  Fapmask blank;
  for (const auto& [port, places] : closed) {
    if (fapsThatLeft_.fapId(port.first)) blank.fapIdIs(port.first);
  }
  for (FapId fapId : blank) {
    writePortBlockAces(aacd(), aacd()->cmdRingConfig(), Fapmask::of(fapId));
  }
  // The entries that drop what is routed out of such a port are new to a chip that the code before
  // wrote. They and the keys that select them touch nothing that the old entries use.
  for (FapId fapId : routedOnly) {
    writeRoutedBlockAces(aacd(), aacd()->cmdRingConfig(), Fapmask::of(fapId));
  }

  const auto batch = Mox::make<TcamPkgvCmds>();
  for (auto& [port, places] : closed) {
    const auto [fapId, fapPortId] = port;
    TRACE(5, " fap ", fapId, " port ", fapPortId, " closed for ", places.size(), " places");
    shadow->portClosedIs(fapId, fapPortId, std::move(places));
    if (shadow->portClosed(fapId, fapPortId, Acl::AclDirection::in)) {
      batch->cmdEnq(Mox::make<InPortKeyWriteCmd>(Fapmask::of(fapId), hwVornStatus(),
                                                 static_cast<U8>(fapPortId),
                                                 shadow->ipkgv(fapId, fapPortId), shadow));
    }
    if (shadow->portClosed(fapId, fapPortId, Acl::AclDirection::out)) {
      const auto mapping = aacd()->intfMapping(aacd()->fapPortInfo({fapId, fapPortId}));
      batch->cmdEnq(Mox::make<OutPortKeyWriteCmd>(Fapmask::of(fapId), hwVornStatus(),
                                                  static_cast<U8>(fapPortId), mapping, aacd()));
    }
  }
  if (!closed.empty()) cmdBatchEnqHelper(aacd()->cmdRingConfig(), batch);
  // What a blocked VLAN needs there its ports' keys need not wait for.
  for (FapId fapId : blank) {
    writeVlanBlockAces(aacd(), aacd()->cmdRingConfig(), Fapmask::of(fapId));
  }
  // A chip that comes back gets the ACLs of the VLANs last, and the status of a VLAN's binding
  // does not tell when they are in there: its VLANs are not closed.
  closeVlans(fapmask - fapsThatLeft_, closedVlans);
}

/// The ingress ACLs of a VLAN interface and of a sub-interface are selected by the VLAN, its
/// own or the sub-interface's internal one.
VlanIdOrNone AradAclSm::closingVlan(const Acl::IntfAclKey& place) const {
  if (place.direction != Acl::AclDirection::in) return {};
  if (Wevin::VlanIntfId::isVlanIntfId(place.intfId)) {
    return VlanId(Wevin::VlanIntfId::vlanId(place.intfId));
  }
  if (Wevin::SubIntfId::isSubIntfId(place.intfId)) return aacd()->internalVlanId(place.intfId);
  return {};
}

void AradAclSm::closeVlans(const Fapmask& fapmask,
                           std::map<VlanId, std::set<Acl::IntfAclKey>>& closedVlans) {
  if (fapmask.empty()) return;
  const auto shadow = aacd()->hwShadow();
  const auto batch = Mox::make<TcamVsiProfileCmds>();
  for (auto& [vlan, places] : closedVlans) {
    TRACE(5, " vlan ", vlan, " closed for ", places.size(), " places");
    for (FapId fapId : fapmask) {
      U32 block = 0;
      VsiProfileCmd::encode(reinterpret_cast<U8*>(&block), getChipTypeHelper(hwVornStatus(), fapId),
                            VsiProfile::block, vlan.value());
      shadow->vlanClosedIs(fapId, vlan.value(), places, block);
    }
    batch->cmdEnq(
        Mox::make<VsiProfileCmd>(fapmask, hwVornStatus(), VsiProfile::block, VlanIdOrNone(vlan)));
  }
  if (!closedVlans.empty()) cmdBatchEnqHelper(aacd()->cmdRingConfig(), batch);
}

/// The banks that a request of other key layouts holds keep the old entries, which filter until
/// the ports are closed; the records that close them are on the ring before the banks go.
void AradAclSm::withdrawStaleBankRequests() {
  const ::KytTcam::TcamKeyVersion current = hwVornStatus()->tcamKeyVersion();
  std::vector<AradTcam::TcamReqKey> stale;
  for (const auto& [key, request] : inputs_.tcamConfig->request()) {
    if (request.tcamKeyVersion != 0 && request.tcamKeyVersion != current) stale.push_back(key);
  }
  for (const AradTcam::TcamReqKey& key : stale) {
    TRACE(5, " withdrawing ", key);
    inputs_.tcamConfig->requestDel(key);
  }
}

/// A place settles once its ACL is in or has failed there, once it is known not to apply there (a
/// member's own, an ACL of routed interfaces on one that is not), or once the configuration no
/// longer binds one there. What waits for its chip or its turn keeps the port closed.
bool AradAclSm::placeSettled(const Acl::IntfAclKey& place) const {
  const Acl::BindingStatus* status = aclStatusDp()->bindingStatus().find(place);
  using enum Acl::BindingState;
  return status
             ? status->state == installed || status->state == failed ||
                   status->state == waitingForRouting || status->state == waitingForPortChannelExit
             : inputs_.aclIntfConfig->intfAcl(place).empty();
}

void AradAclSm::handleBindingStatus(const Acl::IntfAclKey& place) {
  const bool settled = placeSettled(place);
  TRACE(8, " ", place.intfId, " settled ", settled);
  if (!settled) return;
  const auto shadow = aacd()->hwShadow();
  if (!shadow) return;
  for (const auto& [fap, fapPort] : shadow->portsAwaiting(place)) {
    if (shadow->portPlaceSettled(fap, fapPort, place)) {
      openPort(FapId(fap), FapPortId(fapPort), place.direction);
    }
  }
  for (const auto& [fap, vlan] : shadow->vlansAwaiting(place)) {
    if (shadow->vlanPlaceSettled(fap, vlan, place)) openVlan(FapId(fap), VlanId(vlan));
  }
}

/// Writes the profile that the VLAN's ACLs gave it meanwhile, which is back in the shadow.
void AradAclSm::openVlan(FapId fapId, VlanId vlan) {
  const VsiProfile profile = aacd()->getVsiProfFromHwShadow(fapId, vlan);
  TRACE(5, " fap ", fapId, " vlan ", vlan, " profile ", profile);
  const auto batch = Mox::make<TcamVsiProfileCmds>();
  batch->cmdEnq(
      Mox::make<VsiProfileCmd>(Fapmask::of(fapId), hwVornStatus(), profile, VlanIdOrNone(vlan)));
  cmdBatchEnqHelper(aacd()->cmdRingConfig(), batch);
}

/// Writes the key that the port's mapping holds, which selects its ACLs, that way.
void AradAclSm::openPort(FapId fapId, FapPortId fapPortId, Acl::AclDirection direction) {
  const auto shadow = aacd()->hwShadow();
  Mox::Ptr<IntfMapping> mapping;
  if (const IntfId intf = aacd()->fapPortInfo({fapId, fapPortId})) {
    mapping = aacd()->intfMapping(intf);
  }
  const auto batch = Mox::make<TcamPkgvCmds>();
  if (direction == Acl::AclDirection::in) {
    PortKeyGenVar key{shadow->ipkgv(fapId, fapPortId)};
    key.portAclNumIs(PortKeyGenVarType::ip, 0);
    if (mapping) key = mapping->inPortKeyGenVar();
    TRACE(5, " fap ", fapId, " port ", fapPortId, " key 0x", Mox::Hex{key.value});
    shadow->ipkgvIs(fapId, fapPortId, key.value);
    batch->cmdEnq(Mox::make<InPortKeyWriteCmd>(Fapmask::of(fapId), hwVornStatus(),
                                               static_cast<U8>(fapPortId), key.value, shadow));
  } else {
    TRACE(5, " fap ", fapId, " port ", fapPortId, " out");
    if (mapping) {
      doUpdateHwShadowOpkgv(aacd(), mapping);
    } else {
      shadow->egressPmfDataIs(fapId, fapPortId, 0);
    }
    batch->cmdEnq(Mox::make<OutPortKeyWriteCmd>(Fapmask::of(fapId), hwVornStatus(),
                                                static_cast<U8>(fapPortId), mapping, aacd()));
  }
  cmdBatchEnqHelper(aacd()->cmdRingConfig(), batch);
}

}  // namespace Hardware::Vorn::AradAcl
