/*
 * Groups pointers to entities by the code that needs them; it holds no logic, only attributes that
 * one side fills in and others read. A const inside a Ptr marks an entity that users of the holder
 * can only read, while one without it can also be written through the pointer. Many of the entity
 * types are only declared here, so a source file that calls their methods has to include their
 * headers itself. Paths and mount modes are kept apart from this, in the table of MountTable.cpp.
 */
#pragma once

// Bundles of entities that travel as one argument, one for each group of users.

#include "config/Controller.h"
#include "config/Errdisable.h"
#include "config/Nexthop.h"
#include "config/Pbr.h"
#include "config/Routing.h"
#include "mox/Mox.h"

namespace Acl {
class Config;
class HwConfig;
class IntfConfig;
class StatusDp;
}  // namespace Acl
namespace Agent {
class AgentCommandRequestStatus;
}
namespace Hardware::Vorn::AradTcam {
class GrantStatus;
class TcamRequestDir;
}  // namespace Hardware::Vorn::AradTcam
namespace Hardware::VornL3Unicast::AclRoute {
class Config;
class Status;
}  // namespace Hardware::VornL3Unicast::AclRoute
namespace Interface {
class EthLagIntfStatusDir;
}
namespace Lag::Input {
class Config;
}
namespace SchanAccel {
class CoprocessorStatus;
}
namespace Vorn::Interrupts {
// This Vorn is the global namespace, not Hardware::Vorn. Inside Hardware::Vorn::AradAcl the plain
// name Vorn finds Hardware::Vorn first, so uses there need the leading colons of
// ::Vorn::Interrupts.
class AgentInterruptData;
class VornInterruptStatus;
}  // namespace Vorn::Interrupts

namespace Hardware::Vorn::AradAcl {

class AradAclReadConfig;
class EntryReply;
class EntryRequest;
class SystemAceConfig;
class SystemAceStatus;
class VxlanSystemAceConfig;
class VxlanSystemAceStatus;

// ACL configuration comes in through const pointers, and results go out through aclStatusDp and
// aclCauseStatus. For ACL routes the direction is reversed: the config is writable here and the
// status is read.
class AclMounts : public Mox::PtrInterface {
 public:
  MOX_ATTRIBUTE(Mox::Ptr<const Acl::Config>, aclConfig);
  MOX_ATTRIBUTE(Mox::Ptr<const Acl::IntfConfig>, aclIntfConfig);
  MOX_ATTRIBUTE(Mox::Ptr<const Acl::HwConfig>, aclHwConfig);
  MOX_ATTRIBUTE(Mox::Ptr<Acl::StatusDp>, aclStatusDp);
  MOX_ATTRIBUTE(Mox::Ptr<Errdisable::CauseStatus>, aclCauseStatus);
  MOX_ATTRIBUTE(Mox::Ptr<VornL3Unicast::AclRoute::Config>, aclRouteConfig);
  MOX_ATTRIBUTE(Mox::Ptr<const VornL3Unicast::AclRoute::Status>, aclRouteStatus);
};

/// The state of the controllers, whose heartbeats are trapped.
class NyqMounts : public Mox::PtrInterface {
 public:
  MOX_ATTRIBUTE(Mox::Ptr<const Controllerdb::Status>, controllerdbStatus);
  MOX_ATTRIBUTE(Mox::Ptr<const ControllerClient::Status>, controllerClientStatus);
  // The mount table has one row for this type, which serves both this holder and PbrMounts.
  MOX_ATTRIBUTE(Mox::Ptr<const Routing::RoutingInfo>, routingInfo);
};

class LagMounts : public Mox::PtrInterface {
 public:
  MOX_ATTRIBUTE(Mox::Ptr<const Lag::Input::Config>, lagInputConfig);
  MOX_ATTRIBUTE(Mox::Ptr<const Interface::EthLagIntfStatusDir>, ethLagIntfStatusDir);
};

/// The chip-level TCAM allocator, and the chips' command coprocessors.
class VornTcamMounts : public Mox::PtrInterface {
 public:
  // Mox::Dir is a general type with three rows in the mount table, so a lookup by type also needs
  // a part of the path, such as "pmfInfo".
  MOX_ATTRIBUTE(Mox::Ptr<Mox::Dir>, pmfInfo);
  MOX_ATTRIBUTE(Mox::Ptr<AradTcam::TcamRequestDir>, tcamConfig);
  MOX_ATTRIBUTE(Mox::Ptr<AradTcam::GrantStatus>, tcamGrantStatus);
  MOX_ATTRIBUTE(Mox::Ptr<const SchanAccel::CoprocessorStatus>, tcamCoprocessor);
};

class PbrMounts : public Mox::PtrInterface {
 public:
  // Neither this type nor that of classConfig has a row in the mount table, so
  // MountedEntities::pathOf cannot give a path for them.
  MOX_ATTRIBUTE(Mox::Ptr<const PolicyMap::PolicyMapTypeConfig>, policyConfig);
  MOX_ATTRIBUTE(Mox::Ptr<const PolicyMap::ClassMapTypeConfig>, classConfig);
  // The mount table has two rows of this type, one under pbr and one under tapagg; the type alone
  // does not tell them apart.
  MOX_ATTRIBUTE(Mox::Ptr<const PolicyMap::PolicyMapStatusRequestDir>, statusRequestDir);
  MOX_ATTRIBUTE(Mox::Ptr<Pbr::Status>, policyStatus);
  // For nexthops and nexthop groups the users of this holder are the ones who ask: they write the
  // config and read the status.
  MOX_ATTRIBUTE(Mox::Ptr<Kyt::NexthopConfig>, nexthopConfig);
  MOX_ATTRIBUTE(Mox::Ptr<const Kyt::NexthopStatus>, nexthopStatus);
  MOX_ATTRIBUTE(Mox::Ptr<Kyt::NexthopGroupConfig>, nexthopGroupConfig);
  MOX_ATTRIBUTE(Mox::Ptr<const Kyt::NexthopGroupStatus>, nexthopGroupStatus);
  MOX_ATTRIBUTE(Mox::Ptr<const Ip::Status>, ipStatus);
  MOX_ATTRIBUTE(Mox::Ptr<const Ip6::Status>, ip6Status);
  MOX_ATTRIBUTE(Mox::Ptr<const Routing::RoutingInfo>, routingInfo);
  MOX_ATTRIBUTE(Mox::Ptr<const Routing6::RoutingInfo>, routing6Info);
  MOX_ATTRIBUTE(Mox::Ptr<const Pbr::Config>, pbrConfig);
};

/// The command line's requests, and the reads of the chips that they cause.
class AradTcamCliInfo : public Mox::PtrInterface {
 public:
  MOX_CHILD(AradAclReadConfig, aradAclReadConfig);
  MOX_ATTRIBUTE(Mox::Ptr<Mox::Dir>, cliReqDir);
  MOX_ATTRIBUTE(Mox::Ptr<Agent::AgentCommandRequestStatus>, cliReqStatus);
};

/// What is wanted of the system ACEs, and what is installed. None of it is in the state database.
class SystemAceInfo : public Mox::PtrInterface {
 public:
  // Wanted and installed state form a pair, once for the general system ACEs and once for VXLAN.
  MOX_CHILD(SystemAceConfig, systemAceConfig);
  MOX_CHILD(SystemAceStatus, systemAceStatus);
  MOX_CHILD(VxlanSystemAceConfig, vxlanSystemAceConfig);
  MOX_CHILD(VxlanSystemAceStatus, vxlanSystemAceStatus);
};

/// Where the features and the entry managers meet.
class EntryMgrInfo : public Mox::PtrInterface {
 public:
  // Both pointers allow writing, so the holder does not enforce which side writes requests and
  // which writes replies.
  MOX_ATTRIBUTE(Mox::Ptr<EntryRequest>, ereq);
  MOX_ATTRIBUTE(Mox::Ptr<EntryReply>, erep);
};

class BitflipInterruptInfo : public Mox::PtrInterface {
 public:
  MOX_ATTRIBUTE(Mox::Ptr<::Vorn::Interrupts::AgentInterruptData>, agentInterruptData);
  MOX_ATTRIBUTE(Mox::Ptr<::Vorn::Interrupts::VornInterruptStatus>, fapInterruptStatus);
  // Counted in seconds: the default is five minutes.
  MOX_ATTRIBUTE(Mox::Seconds, quietPeriod, 300.0);
};

}  // namespace Hardware::Vorn::AradAcl
