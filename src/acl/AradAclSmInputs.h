/*
 * Bundles the shared objects that the ACL state machine is built from, so that they travel as one
 * argument. The types are only declared ahead, which is enough for holding pointers and spares
 * users of this header their definitions; code that looks inside an object must include its header
 * itself. A pointer to const marks an object that is only read through this struct, the others can
 * also be changed through it.
 */
#pragma once

#include "mox/Ptr.h"

namespace Acl {
class Config;
class HwConfig;
class IntfConfig;
class StatusDp;
}  // namespace Acl
namespace Bridging {
class Config;
}
namespace Errdisable {
class CauseStatus;
}
namespace HwEpoch {
class Status;
}
namespace Interface {
class EthLagIntfStatusDir;
class SubIntfConfigDir;
}  // namespace Interface
namespace Ip {
class Status;
}
namespace Ip6 {
class Status;
}
namespace Jub {
class TimerWheel;
}
namespace Kyt {
class NexthopConfig;
class NexthopGroupConfig;
class NexthopGroupStatus;
class NexthopStatus;
}  // namespace Kyt
namespace LoopProtect::Status {
// The namespace is itself called Status, so the full name of the class is
// LoopProtect::Status::Status.
class Status;
}
namespace Mlag {
class Status;
}
namespace Pbr {
class Config;
class Status;
}  // namespace Pbr
namespace PolicyMap {
class ClassMapTypeConfig;
class PolicyMapStatusRequestDir;
class PolicyMapTypeConfig;
}  // namespace PolicyMap
namespace Routing {
class RoutingInfo;
}
namespace Routing::Fhrp {
class VirtualRouterMacStatus;
}
namespace Routing6 {
class RoutingInfo;
}
namespace SchanAccel {
class CoprocessorStatus;
}
namespace Hardware::Vorn {
class CliConfig;
class CliReqConfig;
class CounterEngineStatus;
class Status;
}  // namespace Hardware::Vorn
namespace Hardware::Vorn::AradTcam {
class GrantStatus;
class TcamRequestDir;
}  // namespace Hardware::Vorn::AradTcam
namespace Hardware::VornTunnel {
class TcamSharingStatus;
}

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;
class EntryReply;
class EntryRequest;
class MirroringMounts;
class PdpDatabaseConfig;
class QosMounts;
class TapAggMounts;
class VlanFapConfigDir;

/// Everything that the ACL state machine and its features are built from. Nothing may be null.
struct AradAclSmInputs {
  // The empty initializers make a field that the builder forgets null without a compile error, so
  // a new field has to be filled wherever the struct is built. Initializers given by position or
  // by designator follow the order of declaration.
  Mox::Ptr<const Acl::Config> aclConfig{};
  Mox::Ptr<const Acl::IntfConfig> aclIntfConfig{};
  Mox::Ptr<const Acl::HwConfig> aclHwConfig{};
  Mox::Ptr<Acl::StatusDp> aclStatusDp{};
  Mox::Ptr<const PolicyMap::PolicyMapTypeConfig> policyConfig{};
  Mox::Ptr<const PolicyMap::ClassMapTypeConfig> classConfig{};
  Mox::Ptr<const PolicyMap::PolicyMapStatusRequestDir> statusRequestDir{};
  Mox::Ptr<Pbr::Status> policyStatus{};
  Mox::Ptr<Errdisable::CauseStatus> aclCauseStatus{};
  Mox::Ptr<EntryRequest> entryRequest{};
  Mox::Ptr<EntryReply> entryReply{};
  // Requests for TCAM space can be changed through this pointer, while the grants in the next
  // field are read-only here.
  Mox::Ptr<AradTcam::TcamRequestDir> tcamConfig{};
  Mox::Ptr<const AradTcam::GrantStatus> tcamGrantStatus{};
  Mox::Ptr<const Mlag::Status> mlagStatus{};
  Mox::Ptr<const Interface::EthLagIntfStatusDir> ethLagIntfStatusDir{};
  // For next hops and next-hop groups alike, the configuration is writable and the status that
  // belongs to it is const.
  Mox::Ptr<Kyt::NexthopConfig> nexthopConfig{};
  Mox::Ptr<const Kyt::NexthopStatus> nexthopStatus{};
  Mox::Ptr<Kyt::NexthopGroupConfig> nexthopGroupConfig{};
  Mox::Ptr<const Kyt::NexthopGroupStatus> nexthopGroupStatus{};
  Mox::Ptr<const Ip::Status> ipStatus{};
  Mox::Ptr<const Ip6::Status> ip6Status{};
  Mox::Ptr<const Routing::RoutingInfo> routingInfo{};
  Mox::Ptr<const Routing6::RoutingInfo> routing6Info{};
  Mox::Ptr<AradAclCommonData> aacd{};
  // Unqualified, Status is found in the enclosing Hardware::Vorn; a class of that name declared in
  // AradAcl would hide it.
  Mox::Ptr<const Status> hwVornStatus{};
  Mox::Ptr<const SchanAccel::CoprocessorStatus> attachedCoprocessor{};
  Mox::Ptr<const Pbr::Config> pbrConfig{};
  Mox::Ptr<MirroringMounts> mirroringMounts{};
  Mox::Ptr<QosMounts> qosMounts{};
  Mox::Ptr<VlanFapConfigDir> vlanFapConfig{};
  Mox::Ptr<const VornTunnel::TcamSharingStatus> tcamSharingStatus{};
  // The counter handlers dereference this without a check, so it must be set before the first of
  // them runs.
  Mox::Ptr<const CounterEngineStatus> counterEngineStatus{};
  Mox::Ptr<const Routing::Fhrp::VirtualRouterMacStatus> vrMacStatus{};
  Mox::Ptr<Jub::TimerWheel> timerWheel{};
  Mox::Ptr<const Interface::SubIntfConfigDir> subIntfConfigDir{};
  Mox::Ptr<TapAggMounts> tapAggMounts{};
  Mox::Ptr<CliConfig> vornCliConfig{};
  Mox::Ptr<CliReqConfig> vornCliReqConfig{};
  Mox::Ptr<const LoopProtect::Status::Status> loopProtectStatus{};
  Mox::Ptr<const HwEpoch::Status> hwEpochStatus{};
  Mox::Ptr<const PdpDatabaseConfig> pdpDatabaseConfig{};
  Mox::Ptr<const Bridging::Config> bridgingConfig{};
};

}  // namespace Hardware::Vorn::AradAcl
