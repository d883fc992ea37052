#pragma once

#include <map>
#include <optional>

#include "config/QosMapType.h"
#include "config/QosUnits.h"
#include "mox/Mox.h"
#include "net/IntfId.h"

namespace Qos {

MOX_ENUM(ActionType, U32, actionSetDscp = 3, actionSetTc = 4);
using enum ActionType;

MOX_ENUM(ClassMapMatchOption, U32, matchIpAccessGroup = 1, matchIpv6AccessGroup = 2, matchVlan = 3,
         matchBuiltIn = 4);
using enum ClassMapMatchOption;

enum class ClassMapMatchBuiltIn : U32;

/// The outcome of programming a policy-map.
MOX_ENUM(PolicyMapHwPrgmStatus, U32, hwPrgmStarted = 0, hwPrgmFailed = 1, hwPrgmSuccess = 2);
using enum PolicyMapHwPrgmStatus;

/// A policy-map as applied in one direction.
struct ServicePolicyKey {
  MapType type = mapNone;
  Direction direction = Direction::input;
  Mox::Name pmapName;
  MOX_FIELDS(ServicePolicyKey, type, direction, pmapName);
};

/// Where a service policy takes effect: an interface, with its port-channel if it is a member.
struct IntfPairKey {
  Wevin::IntfId intf;
  Wevin::IntfId lagIntf;
  MOX_FIELDS(IntfPairKey, intf, lagIntf);
};

/// The peak rate is 0, for a single-rate policer, or at least the committed rate.
struct PolicerConfig {
  U64 cir = 0;
  RateUnit cirUnit = RateUnit::kbps;
  U32 bc = 0;
  BurstUnit bcUnit = BurstUnit::bytes;
  U64 pir = 0;
  RateUnit pirUnit = RateUnit::kbps;
  U32 be = 0;
  BurstUnit beUnit = BurstUnit::bytes;
  MOX_FIELDS(PolicerConfig, cir, cirUnit, bc, bcUnit, pir, pirUnit, be, beUnit);
};

/// The traffic of a class. The option says which of the other fields count.
struct ClassMatch {
  ClassMapMatchOption option = matchIpAccessGroup;
  Mox::Name aclName{};
  U16 vlan = 0;
  U16 vlanMask = 0;
  ClassMapMatchBuiltIn builtIn{};

  bool operator==(const ClassMatch&) const = default;
};

/// What is done to the traffic of a class.
struct ClassAction {
  std::map<ActionType, U32> action{};
  std::optional<PolicerConfig> policer{};

  bool operator==(const ClassAction&) const = default;
};

struct PolicyClass {
  Mox::Name cmapName;
  ClassMatch match{};
  ClassAction action{};

  bool operator==(const PolicyClass&) const = default;
};

/// One version of a policy-map. It is filled before it is published: an edit makes a new one.
class PolicyMapConfig : public Mox::PtrInterface {
 public:
  static constexpr auto classDefaultName = "class-default";

  PolicyMapConfig(Mox::Name name, MapType type) : name_(std::move(name)), type_(type) {}

  MOX_CONST(Mox::Name, name);
  MOX_CONST(MapType, type);
  /// Tells this version from every other version of any map, also after a restart.
  MOX_ATTRIBUTE(U32, version);
  /// The class of the lowest number that matches a packet decides. No name occurs twice.
  MOX_ORDERED_VALUES(U32, PolicyClass, classPrio);
  /// For the traffic of no class.
  MOX_ATTRIBUTE(ClassAction, classActionDefault);
};

struct PolicyMapId {
  MapType type = mapNone;
  Mox::Name name;
  MOX_FIELDS(PolicyMapId, type, name);
};

/// A place where one policy-map can be applied.
struct IntfPolicyKey {
  Wevin::IntfId intfId;
  MapType type = mapNone;
  Direction direction = Direction::input;
  MOX_FIELDS(IntfPolicyKey, intfId, type, direction);
};

/// The policy-maps. The ACLs that their classes name are those of `Acl::Config`.
class CliAclConfig : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ORDERED_REFERENCES(PolicyMapId, const PolicyMapConfig, policyMap);
  /// Whether routed ports share the entries of sub-interfaces, rather than those of switch ports.
  MOX_ATTRIBUTE(bool, routedPortSubIntfAclSharing);
};

/// QoS as configured.
class Config : public Mox::Entity {
 public:
  using Entity::Entity;
};

class CounterConfig : public Mox::Entity {
 public:
  using Entity::Entity;

  /// Raising it has the classes' counters polled.
  MOX_COUNTER(U64, counterPollRequest);
};

/// The policy-maps in force.
class Status : public Mox::Entity {
 public:
  using Entity::Entity;

  /// The name of the policy-map that is applied at each place.
  MOX_ORDERED_VALUES(IntfPolicyKey, Mox::Name, servicePolicy);
  /// Asks each back end to publish this time once its policy-maps have settled.
  MOX_ATTRIBUTE(Mox::Seconds, configVersionUpdateTime);
};

/// What the hardware can do for QoS.
class HwStatus : public Mox::Entity {
 public:
  using Entity::Entity;
};

/// What a back end can do for policy-maps.
class AclHwStatus : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ATTRIBUTE(bool, hwInitialized);
  MOX_ATTRIBUTE(bool, policyQosSupported);
  MOX_ATTRIBUTE(bool, ip6AclsSupported);
  MOX_VALUES(ActionType, bool, policyQosActionsSupported);
  MOX_ATTRIBUTE(U32, policyQosNumCMapSupported);
  MOX_ATTRIBUTE(bool, ingressPolicingSupported);
  MOX_ATTRIBUTE(bool, sharedPolicerSupported);
  MOX_ATTRIBUTE(U32, policeByteModeMinBurstBytes);
  MOX_ATTRIBUTE(U32, policeByteModeMaxBurstBytes);
  MOX_ATTRIBUTE(U64, policeByteModeMinRateKbps);
  MOX_ATTRIBUTE(U64, policeByteModeMaxRateKbps);
  MOX_ATTRIBUTE(bool, asyncSupportRequired);
  MOX_ATTRIBUTE(bool, subIntfPolicyQosSupported);
  MOX_ATTRIBUTE(bool, sviPolicyQosSupported);
  MOX_ATTRIBUTE(bool, sviPolicyQosSharingSupported);
  MOX_ATTRIBUTE(bool, sviPolicyQosDefaultSharing);
  MOX_ATTRIBUTE(bool, routedPortSubIntfQosAclSharingSupported);
  MOX_ATTRIBUTE(bool, hwStatusReportingSupported);
  MOX_CHILD(PolicyMapConfig, defaultPdpPmapCfg);
};

struct PolicyMapStatus {
  PolicyMapHwPrgmStatus state = hwPrgmStarted;
  /// Why it has failed.
  std::string error{};
  MOX_FIELDS(PolicyMapStatus, state, error);
};

/// The share of a policy-map that matches one family of packets.
struct PolicyPartKey {
  ServicePolicyKey policy;
  Mox::Name part;
  MOX_FIELDS(PolicyPartKey, policy, part);
};

/// The copies of a policy-map on one FAP, by the FAP's name.
struct PolicyFapKey {
  ServicePolicyKey policy;
  Mox::Name fap;
  MOX_FIELDS(PolicyFapKey, policy, fap);
};

/// One part of a policy-map on one FAP.
struct PolicyFapPartKey {
  ServicePolicyKey policy;
  Mox::Name fap;
  Mox::Name part;
  MOX_FIELDS(PolicyFapPartKey, policy, fap, part);
};

struct ClassCounterKey {
  ServicePolicyKey policy;
  Mox::Name cmapName;
  MOX_FIELDS(ClassCounterKey, policy, cmapName);
};

/// What a back end has made of each policy-map.
class AclSliceHwStatus : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ATTRIBUTE(bool, hwInitialized);
  /// The last time of `Status` that has been acknowledged.
  MOX_ATTRIBUTE(Mox::Seconds, configVersionUpdateTime);
  /// Only of the maps that are applied to an interface which is there.
  MOX_ORDERED_VALUES(ServicePolicyKey, PolicyMapStatus, policyMapStatus);
  /// When the parts of a map fare differently, and alike on every FAP, how each does.
  MOX_ORDERED_VALUES(PolicyPartKey, PolicyMapHwPrgmStatus, policyMapPart);
  /// When the copies of a map on the FAPs fare differently, how each FAP whose parts agree does.
  /// A failed one was refused on its FAP for some interface of the map, and the others work; it
  /// may still mark the map's other interfaces there.
  MOX_ORDERED_VALUES(PolicyFapKey, PolicyMapHwPrgmStatus, policyMapFap);
  /// ... and how each part does on each FAP whose parts do not agree, failed as above.
  MOX_ORDERED_VALUES(PolicyFapPartKey, PolicyMapHwPrgmStatus, policyMapFapPart);
  /// The packets of each class of a control-plane map, as of the last poll.
  MOX_ORDERED_VALUES(ClassCounterKey, U64, classCount);
};

}  // namespace Qos

namespace Qos::Input {

/// The QoS configuration that one source contributes.
class Config : public Mox::Entity {
 public:
  using Entity::Entity;
};

}  // namespace Qos::Input
