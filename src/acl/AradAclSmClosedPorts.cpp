// A chip whose memory cannot be trusted, at a cold start or when it comes back blank, is written
// anew while its ports carry traffic. Until the ACLs that the configuration binds to a port are in,
// the port is closed: its in-port key selects the drop number, whose system ACEs drop what comes
// from a blocked port. So nothing that the old entries use is reset beneath a port that still
// selects them, and no port lets through what its ACLs deny.

#include "acl/AradAclSm.h"
#include "chip/cmdring/Batches.h"
#include "chip/cmdring/CommonUtils.h"
#include "chip/cmdring/PortCmds.h"
#include "common/AradAclCommonData.h"
#include "config/AclStatus.h"
#include "model/Mappings.h"
#include "shadow/HwShadow.h"
#include "trace/Trace.h"
#include "vorn/CmdRing.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

using Wevin::IntfId;

bool closesPort(const Acl::IntfAclKey& place) {
  return place.direction == Acl::AclDirection::in &&
         (place.type == Acl::ip || place.type == Acl::ipv6 || place.type == Acl::mac);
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
    closed[{fapId, fapPortId}].insert({port, place.type, place.direction});
  };
  for (const auto& [place, name] : inputs_.aclIntfConfig->intfAcl()) {
    if (!closesPort(place)) continue;
    if (!Wevin::isPortChannel(place.intfId)) {
      // A member of a port-channel has the port-channel's ACLs instead of its own.
      if (!aacd()->portToLag(place.intfId)) close(place.intfId, place);
      continue;
    }
    for (const auto& [port, sysPort] : hwVornStatus()->systemPhyPortId()) {
      if (aacd()->portToLag(port) == place.intfId) close(port, place);
    }
  }

  const auto batch = Mox::make<TcamPkgvCmds>();
  for (auto& [port, places] : closed) {
    const auto [fapId, fapPortId] = port;
    TRACE(5, " fap ", fapId, " port ", fapPortId, " closed for ", places.size(), " places");
    shadow->portClosedIs(fapId, fapPortId, std::move(places));
    batch->cmdEnq(Mox::make<InPortKeyWriteCmd>(Fapmask::of(fapId), hwVornStatus(),
                                               static_cast<U8>(fapPortId),
                                               shadow->ipkgv(fapId, fapPortId), shadow));
  }
  if (!closed.empty()) cmdBatchEnqHelper(aacd()->cmdRingConfig(), batch);
}

/// A place settles once its ACL is in or has failed there, once it is known not to apply there (a
/// member's own, an ACL of routed interfaces on one that is not), or once the configuration no
/// longer binds one there. What waits for its chip or its turn keeps the port closed.
void AradAclSm::handleBindingStatus(const Acl::IntfAclKey& place) {
  const Acl::BindingStatus* status = aclStatusDp()->bindingStatus().find(place);
  using enum Acl::BindingState;
  const bool settled = status ? status->state == installed || status->state == failed ||
                                    status->state == waitingForRouting ||
                                    status->state == waitingForPortChannelExit
                              : inputs_.aclIntfConfig->intfAcl(place).empty();
  TRACE(8, " ", place.intfId, " settled ", settled);
  if (!settled) return;
  const auto shadow = aacd()->hwShadow();
  if (!shadow) return;
  for (const auto& [fap, fapPort] : shadow->portsAwaiting(place)) {
    if (shadow->portPlaceSettled(fap, fapPort, place)) openPort(FapId(fap), FapPortId(fapPort));
  }
}

/// Writes the key that the port's mapping holds, which selects its ACLs.
void AradAclSm::openPort(FapId fapId, FapPortId fapPortId) {
  const auto shadow = aacd()->hwShadow();
  PortKeyGenVar key{shadow->ipkgv(fapId, fapPortId)};
  key.portAclNumIs(PortKeyGenVarType::ip, 0);
  if (const IntfId intf = aacd()->fapPortInfo({fapId, fapPortId})) {
    if (const auto mapping = aacd()->intfMapping(intf)) key = mapping->inPortKeyGenVar();
  }
  TRACE(5, " fap ", fapId, " port ", fapPortId, " key 0x", Mox::Hex{key.value});
  shadow->ipkgvIs(fapId, fapPortId, key.value);
  const auto batch = Mox::make<TcamPkgvCmds>();
  batch->cmdEnq(Mox::make<InPortKeyWriteCmd>(Fapmask::of(fapId), hwVornStatus(),
                                             static_cast<U8>(fapPortId), key.value, shadow));
  cmdBatchEnqHelper(aacd()->cmdRingConfig(), batch);
}

}  // namespace Hardware::Vorn::AradAcl
