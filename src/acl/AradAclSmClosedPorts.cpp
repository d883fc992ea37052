// A chip whose memory cannot be trusted, at a cold start or when it comes back blank, is written
// anew while its ports carry traffic. Until the ACLs that the configuration binds to an interface
// are in, the interface is closed: a port's in-port key, or its out-port one, selects the drop
// number, whose system ACEs drop what comes from or goes to a blocked port, and the VLAN of a VLAN
// interface or of a sub-interface has the profile whose system ACEs drop what is routed from a
// blocked VLAN. So nothing that the old entries use is reset beneath an interface that still
// selects them, and no interface lets through what its ACLs deny.

#include <algorithm>
#include <iterator>

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "chip/cmdring/Batches.h"
#include "chip/cmdring/CommonUtils.h"
#include "chip/cmdring/PortCmds.h"
#include "common/AradAclCommonData.h"
#include "config/AclStatus.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "model/Mappings.h"
#include "pbr/PbrHelper.h"
#include "qos/HeldPolicyIdEntries.h"
#include "shadow/HwShadow.h"
#include "shadow/ShadowWriters.h"
#include "sysace/AradSystemAceSm.h"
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
  // A chip that has come back blank. The bindings of VLAN interfaces and sub-interfaces read
  // settled from the other chips, so there they wait for their ACLs whatever their status says.
  const Fapmask returned = fapmask & fapsThatLeft_;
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
  // By VLAN, those that a VLAN waits for: its interface's, and a sub-interface's; on the chips
  // that came back, and on the others.
  std::map<VlanId, std::set<Acl::IntfAclKey>> closedVlans, returnedVlans;
  // By FAP, the places of VLAN interfaces and sub-interfaces that close ports for routing alone.
  Fapmask routedOnly;
  for (const auto& [place, name] : inputs_.aclIntfConfig->intfAcl()) {
    if (!closesPort(place)) continue;
    if (HwShadow::closesRoutingOnly(place)) {
      const bool settled = placeSettled(place);
      for (IntfId port : aacd()->routedOutPorts(place.intfId)) {
        const SystemPhyPortIdOrNull sysPort = hwVornStatus()->systemPhyPortId(port);
        if (sysPort == nullSystemPhyPortId) continue;
        const auto [fapId, fapPortId] = hwVornStatus()->portMap(SystemPhyPortId(sysPort.value()));
        if (!fapmask.fapId(fapId) || (settled && !returned.fapId(fapId))) continue;
        close(port, place);
        routedOnly.fapIdIs(fapId);
        if (returned.fapId(fapId)) awaitOnReturn(place, fapId);
      }
      continue;
    }
    if (const VlanIdOrNone vlan = closingVlan(place)) {
      // A VLAN's binding that reads settled already, as when it is in on another chip, says
      // nothing more when its ACL is in on these.
      if (!placeSettled(place)) closedVlans[vlan.value()].insert(place);
      if (returned.empty()) continue;
      returnedVlans[vlan.value()].insert(place);
      for (FapId fapId : returned) awaitOnReturn(place, fapId);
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

  // An interface whose PBR policy drops waits for its policy in the same way, under a place of its
  // own: a port-channel's members wait under the port-channel's.
  if (pbrHelper_) {
    const auto closeAs = [&](IntfId port, const Acl::IntfAclKey& place) {
      const SystemPhyPortIdOrNull sysPort = hwVornStatus()->systemPhyPortId(port);
      if (sysPort == nullSystemPhyPortId) return;
      const auto [fapId, fapPortId] = hwVornStatus()->portMap(SystemPhyPortId(sysPort.value()));
      if (fapmask.fapId(fapId)) closed[{fapId, fapPortId}].insert(place);
    };
    for (const Acl::IntfAclKey& place : pbrHelper_->closeForStart(inputs_.pbrConfig, returned)) {
      if (const VlanIdOrNone vlan = closingVlan(place)) {
        closedVlans[vlan.value()].insert(place);
        if (!returned.empty()) returnedVlans[vlan.value()].insert(place);
      } else if (!Wevin::isPortChannel(place.intfId)) {
        if (aacd()->portToLag(place.intfId)) continue;
        closeAs(place.intfId, place);
        // What is routed in by a routed port is selected by its internal VLAN too.
        if (const VlanIdOrNone vlan = aacd()->internalVlanId(place.intfId)) {
          closedVlans[vlan.value()].insert(place);
          if (!returned.empty()) returnedVlans[vlan.value()].insert(place);
        }
      } else {
        for (const auto& [port, sysPort] : hwVornStatus()->systemPhyPortId()) {
          if (aacd()->portToLag(port) == place.intfId) closeAs(port, place);
        }
      }
    }
  }

  // A chip that has come back blank has lost the entries that drop what a closed port carries.
  Fapmask blank;
  for (const auto& [port, places] : closed) {
    if (!returned.fapId(port.first)) continue;
    for (const Acl::IntfAclKey& place : places) {
      if (!HwShadow::closesRoutingOnly(place)) blank.fapIdIs(port.first);
    }
  }
  const Fapmask blankVlans = returnedVlans.empty() ? blank : returned;
  // The entries that drop what is routed out of such a port are new to a chip that the code before
  // wrote. They and the keys that select them touch nothing that the old entries use.
  for (FapId fapId : routedOnly - returned) {
    writeRoutedBlockAces(aacd(), aacd()->cmdRingConfig(), Fapmask::of(fapId));
  }

  for (auto& [port, places] : closed) {
    const auto [fapId, fapPortId] = port;
    TRACE(5, " fap ", fapId, " port ", fapPortId, " closed for ", places.size(), " places");
    shadow->portClosedIs(fapId, fapPortId, std::move(places));
  }
  const auto inKey = [&](FapId fapId, FapPortId fapPortId) {
    return Mox::make<InPortKeyWriteCmd>(Fapmask::of(fapId), hwVornStatus(),
                                        static_cast<U8>(fapPortId), shadow->ipkgv(fapId, fapPortId),
                                        shadow);
  };
  const auto outKey = [&](FapId fapId, FapPortId fapPortId) {
    const auto mapping = aacd()->intfMapping(aacd()->fapPortInfo({fapId, fapPortId}));
    return Mox::make<OutPortKeyWriteCmd>(Fapmask::of(fapId), hwVornStatus(),
                                         static_cast<U8>(fapPortId), mapping, aacd());
  };
  const auto closedWay = [&](FapId fapId, FapPortId fapPortId, Acl::AclDirection direction) {
    return shadow->portClosed(fapId, fapPortId, direction);
  };

  // A chip that has come back blank passes everything until they are there, so the first time it
  // is closed one batch puts them there in as few records as the chip takes, what comes in first:
  // the entries of the ingress system bank, the ports' in keys and the blocked VLANs' profiles;
  // then the egress system bank's and the ports' out keys.
  const Fapmask stillBlank = returned & fapsLeftBlank_;
  fapsLeftBlank_ = fapsLeftBlank_ - stillBlank;
  closeVlans(stillBlank, returnedVlans, /*write=*/false);
  for (FapId fapId : stillBlank) {
    ClosingStage in, out;
    const auto add = [](ClosingStage& stage, U16 bank, std::vector<PlacedEntry> entries) {
      for (PlacedEntry& placed : entries) {
        if (placed.bank == bank) stage.entries.push_back(std::move(placed));
      }
    };
    if (blank.fapId(fapId)) {
      add(in, AradSystemAceSm::systemAclBank, portBlockAces());
      add(out, AradSystemAceSm::egressSystemAclBank, portBlockAces());
    }
    if (blankVlans.fapId(fapId)) add(in, AradSystemAceSm::systemAclBank, vlanBlockAces());
    if (routedOnly.fapId(fapId)) add(out, AradSystemAceSm::egressSystemAclBank, routedBlockAces());
    for (const auto& [port, places] : closed) {
      const auto [fap, fapPortId] = port;
      if (fap != fapId) continue;
      if (closedWay(fap, fapPortId, Acl::AclDirection::in)) {
        in.selectors.push_back(inKey(fap, fapPortId));
      }
      if (closedWay(fap, fapPortId, Acl::AclDirection::out)) {
        out.selectors.push_back(outKey(fap, fapPortId));
      }
    }
    for (auto& record : closedVlanCopies(fapId, returnedVlans)) {
      in.selectors.push_back(std::move(record));
    }
    closeBlankChip(aacd(), aacd()->cmdRingConfig(), {std::move(in), std::move(out)}, fapId);
  }
  // Closed again, a chip that came back holds them already: they are copied once more a run of
  // neighbouring entries at a time, each run's actions before its keys.
  for (FapId fapId : returned - stillBlank) {
    std::vector<PlacedEntry> entries;
    const auto add = [&](std::vector<PlacedEntry> more) {
      std::ranges::move(more, std::back_inserter(entries));
    };
    if (blank.fapId(fapId)) add(portBlockAces());
    if (blankVlans.fapId(fapId)) add(vlanBlockAces());
    if (routedOnly.fapId(fapId)) add(routedBlockAces());
    copyFixedEntries(aacd(), aacd()->cmdRingConfig(), std::move(entries), Fapmask::of(fapId));
  }

  const auto batch = Mox::make<TcamPkgvCmds>();
  for (const auto& [port, places] : closed) {
    const auto [fapId, fapPortId] = port;
    if (stillBlank.fapId(fapId)) continue;
    if (closedWay(fapId, fapPortId, Acl::AclDirection::in)) batch->cmdEnq(inKey(fapId, fapPortId));
    if (closedWay(fapId, fapPortId, Acl::AclDirection::out)) {
      batch->cmdEnq(outKey(fapId, fapPortId));
    }
  }
  if (batch->cmds() != 0) cmdBatchEnqHelper(aacd()->cmdRingConfig(), batch);
  closeVlans(fapmask - returned, closedVlans);
  closeVlans(returned - stillBlank, returnedVlans);
  // The chips apply a policy id at once; withdrawn before those records had closed the interfaces,
  // it would let a PBR drop class's packets through.
  if (!shadow->reused() && !pbrIdsWithdrawn_) {
    pbrIdsWithdrawn_ = true;
    std::vector<VornTunnel::TcamSharingRequest> requests;
    for (const auto& [request, word] : aacd()->tcamSharingConfig()->request()) {
      requests.push_back(request);
    }
    for (const VornTunnel::TcamSharingRequest& request : requests) {
      aacd()->setPolicyId(PolicyId::null, featurePbr, Acl::ip, request.intfId, request.fapId, false,
                          Acl::AclDirection::in, VlanIdOrNone::none);
    }
  }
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
                           std::map<VlanId, std::set<Acl::IntfAclKey>>& closedVlans, bool write) {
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
  if (write && !closedVlans.empty()) cmdBatchEnqHelper(aacd()->cmdRingConfig(), batch);
}

std::vector<Mox::Ptr<SchanAccel::SchanCmd>> AradAclSm::closedVlanCopies(
    FapId fapId, const std::map<VlanId, std::set<Acl::IntfAclKey>>& closedVlans) const {
  const HwShadow& shadow = *aacd()->hwShadow();
  std::vector<std::pair<U32, U32>> runs;
  for (const auto& [vlan, places] : closedVlans) {
    const U32 vsi = vlan.value();
    if (!runs.empty()) {
      auto& [first, count] = runs.back();
      bool goesOn = true;
      for (U32 between = first + count; goesOn && between < vsi; ++between) {
        goesOn = *shadow.vsiConfigPtr(fapId, between) == 0;
      }
      if (goesOn) {
        count = vsi - first + 1;
        continue;
      }
    }
    runs.emplace_back(vsi, 1);
  }
  std::vector<Mox::Ptr<SchanAccel::SchanCmd>> records;
  for (const auto& [first, count] : runs) {
    records.push_back(Mox::make<TcamBulkVsiLowCfg2Cmd>(
        Fapmask::of(fapId), hwVornStatus(), static_cast<U16>(first),
        shadow.getDmaAddress(shadow.vsiConfigPtr(fapId, first)), static_cast<U16>(count)));
  }
  return records;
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
  std::set<FapId> faps;
  for (const auto& [fap, fapPort] : shadow->portsAwaiting(place)) faps.insert(FapId(fap));
  for (const auto& [fap, vlan] : shadow->vlansAwaiting(place)) faps.insert(FapId(fap));
  openSettledPlaceOn(place, faps);
  // The binding may have gone, or failed.
  openReturnedPlace(place);
}

void AradAclSm::openSettledPlaceOn(const Acl::IntfAclKey& place, const std::set<FapId>& faps) {
  const auto returned = returnedPlaces_.find(place);
  for (FapId fapId : faps) {
    if (returned != returnedPlaces_.end() && returned->second.faps.fapId(fapId)) continue;
    if (awaitsHeldEntries(place, fapId)) continue;
    openPlaceOn(place, fapId);
  }
}

// A binding that reads failed reads so through its chip's return, so its status says nothing when
// the chip is filled. Where its ACL has nothing to come there (refused, or a kept version without
// entries there, which holds its own ports closed), what waits for it opens then, as at a start
// once it reads failed.
void AradAclSm::openFailedPlacesOn(const Fapmask& fapmask) {
  std::vector<Acl::IntfAclKey> failed;
  for (const auto& [place, status] : aclStatusDp()->bindingStatus()) {
    if (status.state == Acl::BindingState::failed) failed.push_back(place);
  }
  for (const Acl::IntfAclKey& place : failed) {
    std::set<FapId> faps;
    for (FapId fapId : fapmask) {
      if (nothingToComeOn(place, fapId)) faps.insert(fapId);
    }
    openSettledPlaceOn(place, faps);
  }
}

bool AradAclSm::nothingToComeOn(const Acl::IntfAclKey& place, FapId fapId) const {
  const auto binding =
      aacd()->intfToAclKeyTypeDir(place.intfId, place.type, place.direction, false);
  const auto aad = binding ? aclHelper_->aradAclData(binding->aclKey()) : nullptr;
  const auto fap = aad ? aad->fapInfo(fapId) : nullptr;
  return !fap || fap->keptWithoutEntries();
}

bool AradAclSm::awaitsHeldEntries(const Acl::IntfAclKey& place, FapId fapId) const {
  const auto& held = aacd()->heldEgressIp6Entries;
  return held && place.type == Acl::ipv6 && place.direction == Acl::AclDirection::out &&
         !HwShadow::closesRoutingOnly(place) &&
         held->holdsOn(fapId, AradTcam::dbIp6EgressSharedAcl);
}

void AradAclSm::openAfterHeldEntries() {
  std::vector<Acl::IntfAclKey> places;
  for (const auto& [place, name] : inputs_.aclIntfConfig->intfAcl()) {
    if (place.type == Acl::ipv6 && place.direction == Acl::AclDirection::out) {
      places.push_back(place);
    }
  }
  for (const Acl::IntfAclKey& place : places) handleBindingStatus(place);
}

void AradAclSm::openPlaceOn(const Acl::IntfAclKey& place, FapId fapId) {
  const auto shadow = aacd()->hwShadow();
  for (const auto& [fap, fapPort] : shadow->portsAwaiting(place)) {
    if (fap == fapId && shadow->portPlaceSettled(fap, fapPort, place)) {
      openPort(fapId, FapPortId(fapPort), place.direction);
    }
  }
  for (const auto& [fap, vlan] : shadow->vlansAwaiting(place)) {
    if (fap == fapId && shadow->vlanPlaceSettled(fap, vlan, place)) openVlan(fapId, VlanId(vlan));
  }
}

VlanIdOrNone AradAclSm::selectingVlan(IntfId intf) const {
  if (Wevin::VlanIntfId::isVlanIntfId(intf)) return VlanId(Wevin::VlanIntfId::vlanId(intf));
  return aacd()->internalVlanId(intf);
}

void AradAclSm::awaitOnReturn(const Acl::IntfAclKey& place, FapId fapId) {
  const VlanIdOrNone vlan = selectingVlan(place.intfId);
  if (!vlan) return;
  const Kyt::AclKey acl = {.name = inputs_.aclIntfConfig->intfAcl(place),
                           .type = place.type,
                           .direction = place.direction};
  // A place that still waits on a chip that came back before may have been bound to another ACL
  // since: the outcome of the one bound now is what opens it.
  Fapmask waiting;
  if (const auto found = returnedPlaces_.find(place);
      found != returnedPlaces_.end() &&
      (found->second.acl != acl || found->second.vlan != vlan.value())) {
    waiting = found->second.faps;
    eraseReturnedPlace(found);
  }
  const auto [at, added] =
      returnedPlaces_.try_emplace(place, ReturnedPlace{vlan.value(), acl, waiting});
  at->second.faps.fapIdIs(fapId);
  if (!added) return;
  returnedPlacesByVlan_[vlan.value()].insert(place);
  returnedPlacesByAcl_[acl].insert(place);
}

bool AradAclSm::placeInOn(const Acl::IntfAclKey& place, FapId fapId) const {
  if (aacd()->fapsFilling().fapId(fapId) || !placeSettled(place)) return false;
  if (inputs_.aclIntfConfig->intfAcl(place).empty()) return true;
  const auto inOn = [&](const Kyt::AclKey& key) {
    const auto aad = aclHelper_->aradAclData(key);
    return !aad || aad->processedOn(fapId, place.intfId) != pending;
  };
  // An ACL that VLAN interfaces and sub-interfaces share holds each under its own id.
  if (const auto binding =
          aacd()->intfToAclKeyTypeDir(place.intfId, place.type, place.direction, false)) {
    if (!inOn(binding->aclKey())) return false;
  }
  // One of the VLAN's own.
  const auto found = returnedPlaces_.find(place);
  const auto raclInfo =
      found != returnedPlaces_.end() ? aacd()->vlanToRaclInfo(found->second.vlan) : nullptr;
  if (!raclInfo) return true;
  for (const auto& [key, present] : raclInfo->raclKey()) {
    if (key.type == place.type && key.direction == place.direction && !inOn(key)) return false;
  }
  return true;
}

void AradAclSm::openReturnedPlace(const Acl::IntfAclKey& place) {
  const auto found = returnedPlaces_.find(place);
  if (found == returnedPlaces_.end()) return;
  ReturnedPlace& returned = found->second;
  for (FapId fapId : Fapmask(returned.faps)) {
    if (!placeInOn(place, fapId)) continue;
    TRACE(5, " ", place.intfId, " in on fap ", fapId);
    returned.faps.fapIdIs(fapId, false);
    openPlaceOn(place, fapId);
  }
  if (returned.faps.empty()) eraseReturnedPlace(found);
}

AradAclSm::ReturnedPlaces::iterator AradAclSm::eraseReturnedPlace(ReturnedPlaces::iterator at) {
  const auto unindex = [&](auto& index, const auto& key) {
    const auto places = index.find(key);
    if (places == index.end()) return;
    places->second.erase(at->first);
    if (places->second.empty()) index.erase(places);
  };
  unindex(returnedPlacesByVlan_, at->second.vlan);
  unindex(returnedPlacesByAcl_, at->second.acl);
  return returnedPlaces_.erase(at);
}

// Only the places that the ACL may hold are looked at: an outcome of an ACL on many interfaces
// would otherwise cost what all the places cost.
void AradAclSm::openReturnedPlacesOf(const AradAclData& aad) {
  if (returnedPlaces_.empty()) return;
  const std::set<Acl::IntfAclKey>* places = nullptr;
  if (aad.shared()) {
    const Kyt::AclKey& key = aad.key();
    const auto found =
        returnedPlacesByAcl_.find({.name = key.name, .type = key.type, .direction = key.direction});
    if (found != returnedPlacesByAcl_.end()) places = &found->second;
  } else if (aad.isRacl()) {
    const auto found = returnedPlacesByVlan_.find(VlanId(aad.vlanId()));
    if (found != returnedPlacesByVlan_.end()) places = &found->second;
  }
  if (!places) return;
  for (const Acl::IntfAclKey& place :
       std::vector<Acl::IntfAclKey>(places->begin(), places->end())) {
    openReturnedPlace(place);
  }
}

void AradAclSm::openReturnedPlaces(const Fapmask& fapmask) {
  std::vector<Acl::IntfAclKey> places;
  for (const auto& [place, returned] : returnedPlaces_) {
    if (!(returned.faps & fapmask).empty()) places.push_back(place);
  }
  for (const Acl::IntfAclKey& place : places) openReturnedPlace(place);
}

/// A FAP that leaves again is closed anew when it comes back.
void AradAclSm::forgetReturnedPlaces(const Fapmask& fapmask) {
  for (auto at = returnedPlaces_.begin(); at != returnedPlaces_.end();) {
    at->second.faps = at->second.faps - fapmask;
    at = at->second.faps.empty() ? eraseReturnedPlace(at) : std::next(at);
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
