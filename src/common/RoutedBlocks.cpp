// The ports by which what is routed out of a VLAN interface or a sub-interface leaves, and the
// blocks that drop it there while the interface's egress ACL is being rewritten in place.

#include "chip/cmdring/Batches.h"
#include "chip/cmdring/CommonUtils.h"
#include "chip/cmdring/PortCmds.h"
#include "common/AradAclCommonData.h"
#include "config/AclConfig.h"
#include "config/Bridging.h"
#include "trace/Trace.h"
#include "vorn/CmdRing.h"
#include "vorn/Status.h"

// Works out which physical ports carry an interface's routed output, and blocks them while at
// least one request for the interface stands. Requests are counted per interface in routedBlocks_,
// and blocked ports per FAP and port in routedOutBlocks_, since several interfaces can share a
// port. Unless the caller asks for counting alone, a key write goes out when a port's count leaves
// zero or returns to it. Each block has to be matched by one unblock of the same interface.
TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {

using Wevin::IntfId;

std::vector<IntfId> AradAclCommonData::routedOutPorts(IntfId intf) const {
  std::vector<IntfId> members;
  if (Wevin::VlanIntfId::isVlanIntfId(intf)) {
    const auto vlan =
        bridgingConfig()
            ? bridgingConfig()->vlanConfig(Bridging::VlanId(Wevin::VlanIntfId::vlanId(intf)))
            : nullptr;
    if (!vlan) return {};
    for (const auto& entry : vlan->intf()) {
      // Members that share a parent give that parent twice. blockRoutedOut then counts the port
      // twice and releases it twice, so the repeat does no harm.
      members.push_back(Wevin::SubIntfId::parentIntfId(entry.key));
    }
  } else {
    members.push_back(Wevin::SubIntfId::parentIntfId(intf));
  }
  std::vector<IntfId> ports;
  for (IntfId member : members) {
    if (!Wevin::isPortChannel(member)) {
      ports.push_back(member);
      continue;
    }
    for (const auto& [port, sysPort] : hwVornStatus()->systemPhyPortId()) {
      if (portToLag(port) == member) ports.push_back(port);
    }
  }
  return ports;
}

bool AradAclCommonData::filtersRoutedOut(IntfId intf) const {
  if (!aclIntfConfig()) return false;
  for (const Acl::AclType type : {Acl::ip, Acl::ipv6}) {
    if (!aclIntfConfig()->intfAcl({intf, type, Acl::AclDirection::out}).empty()) return true;
  }
  return false;
}

void AradAclCommonData::blockRoutedOut(IntfId intf, bool block, bool onlyCounted) {
  TRACE(5, " ", intf, " block ", block, " onlyCounted ", onlyCounted);
  const auto write = [&](std::pair<U32, U32> port) {
    if (onlyCounted) return;
    const FapId fapId(port.first);
    const auto mapping = intfMapping(fapPortInfo({fapId, FapPortId(port.second)}));
    const auto batch = Mox::make<TcamPkgvCmds>();
    batch->cmdEnq(Mox::make<OutPortKeyWriteCmd>(SchanAccel::Fapmask::of(fapId), hwVornStatus(),
                                                static_cast<U8>(port.second), mapping,
                                                Mox::Ptr<const AradAclCommonData>(this)));
    cmdBatchEnqHelper(cmdRingConfig(), batch);
  };
  if (block) {
    RoutedBlock& blocked = routedBlocks_[intf];
    ++blocked.count;
    // An egress ACL bound while the interface is blocked for another reason blocks from then on.
    if (!blocked.ports.empty() || !filtersRoutedOut(intf)) return;
    for (IntfId port : routedOutPorts(intf)) {
      const auto mapping = intfMapping(port);
      if (!mapping || !activeFap(mapping->fapId())) continue;
      const std::pair<U32, U32> at{mapping->fapId(), mapping->fapPortId()};
      // The pairs are stored, so the unblock releases what was blocked here even if the members of
      // the VLAN or port channel have changed since.
      blocked.ports.push_back(at);
      // With two interfaces on one port the count goes 0, 1, 2 and one write goes out; on the way
      // back through 1 to 0, the second write goes out at 0.
      if (routedOutBlocks_[at]++ == 0) write(at);
    }
    return;
  }
  const auto found = routedBlocks_.find(intf);
  // With two blocks outstanding, the first unblock takes the count from 2 to 1 and stops; the
  // second releases the ports.
  if (found == routedBlocks_.end() || --found->second.count > 0) return;
  for (const auto& at : found->second.ports) {
    if (--routedOutBlocks_.at(at) > 0) continue;
    routedOutBlocks_.erase(at);
    write(at);
  }
  routedBlocks_.erase(found);
}

}  // namespace Hardware::Vorn::AradAcl
