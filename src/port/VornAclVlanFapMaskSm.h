#pragma once

#include <map>
#include <set>

#include "jub/Backlog.h"
#include "jub/CodefBase.h"
#include "net/IntfId.h"
#include "vorn/VlanFapConfigDir.h"

namespace Acl {
class Config;
}
namespace Bridging {
class Config;
}
namespace Interface {
class EthLagIntfStatusDir;
}
namespace Kyt {
class KytCommonSmData;
}
namespace Lag::Input {
class Config;
}
namespace Mlag {
class Status;
}
namespace Qos {
class Status;
}
namespace Hardware::Vorn {
class Status;
}

namespace Hardware::Vorn::AradAcl {

class VornAclVlanFapMaskSm;

/// The VLANs whose FAP masks wait to be computed again.
class VornAclVlanFapMaskCodef : public Jub::CodefBase {
 public:
  explicit VornAclVlanFapMaskCodef(VornAclVlanFapMaskSm& machine) : machine_(machine) {}

  /// Queues the VLAN and asks for a slice.
  void backlogIs(Bridging::VlanId vlan);

  U64 backlogSize() const override { return backlog_.size(); }
  U64 processBacklog(Mox::Seconds startTime) override;

 private:
  VornAclVlanFapMaskSm& machine_;
  Jub::Backlog<Bridging::VlanId> backlog_;
};

/// Publishes, for every VLAN, the FAPs on which it has member ports. A VLAN that comes or goes is
/// handled at once, and every other change through the backlog.
class VornAclVlanFapMaskSm : public Mox::StateMachine {
 public:
  VornAclVlanFapMaskSm(Mox::Ptr<const Bridging::Config> bridgingConfig,
                       Mox::Ptr<const Lag::Input::Config> lagInputConfig,
                       Mox::Ptr<const Interface::EthLagIntfStatusDir> ethLagIntfStatusDir,
                       Mox::Ptr<const Status> sysStatus, Mox::Ptr<const Kyt::KytCommonSmData> acsd,
                       Mox::Ptr<const Mlag::Status> mlagStatus,
                       Mox::Ptr<const Acl::Config> aclConfig,
                       Mox::Ptr<VlanFapConfigDir> vlanFapConfigDir,
                       Mox::Ptr<const Qos::Status> qosStatus = nullptr);

  void hasNotificationActiveIs(bool active) override;

  /// Computes the VLAN's mask, and publishes it if it has changed.
  void handleVlanFapMapping(Bridging::VlanId vlan);

  MOX_CONST(Mox::Ptr<const Bridging::Config>, bridgingConfig);
  MOX_CONST(Mox::Ptr<const Lag::Input::Config>, lagInputConfig);
  MOX_CONST(Mox::Ptr<const Interface::EthLagIntfStatusDir>, ethLagIntfStatusDir);
  MOX_CONST(Mox::Ptr<const Status>, sysStatus);
  MOX_CONST(Mox::Ptr<const Kyt::KytCommonSmData>, acsd);
  MOX_CONST(Mox::Ptr<const Mlag::Status>, mlagStatus);
  MOX_CONST(Mox::Ptr<const Acl::Config>, aclConfig);
  MOX_CONST(Mox::Ptr<VlanFapConfigDir>, vlanFapConfigDir);
  /// Where the VLAN interfaces' QoS maps are bound; may be null.
  MOX_CONST(Mox::Ptr<const Qos::Status>, qosStatus);
  MOX_CONST(Mox::Ptr<VornAclVlanFapMaskCodef>, vornAclVlanFapMaskCodef);

 private:
  void handleInitialized();
  void handleVlanFapMapping();
  void handlePortMapVersion();
  void handlePortToLag(Wevin::IntfId port);
  void handleLagToPort(Wevin::IntfId lag);
  void handleLagStatus(Wevin::IntfId lag);
  void handleVlanConfig(Bridging::VlanId vlan, Wevin::IntfId member);
  void followMembers(Bridging::VlanId vlan);
  void queueVlansOf(Wevin::IntfId intf);

  SchanAccel::Fapmask memberFaps(Bridging::VlanId vlan, Wevin::IntfId member) const;
  SchanAccel::Fapmask portFap(Wevin::IntfId port) const;

  /// The VLANs of each port and port-channel, those of its sub-interfaces included.
  std::map<Wevin::IntfId, std::set<Bridging::VlanId>> intfToVlan_;
  std::map<Bridging::VlanId, Mox::Reactor> memberReactors_;
  /// On the chips' member lists of the port-channels, which also name the ports of chips that are
  /// away, unlike the LAG mirror.
  std::map<Wevin::IntfId, Mox::Reactor> lagMemberReactors_;
};

}  // namespace Hardware::Vorn::AradAcl
