#pragma once

// Policy-maps, for the features that steer traffic by them. A policy-map is a list of classes, each
// with its actions; a class-map says which packets belong to a class.

#include <map>
#include <vector>

#include "config/AclConfig.h"
#include "engines/Keys.h"
#include "mox/Mox.h"

namespace PolicyMap {

/// The packets that the rules of one ACL match, or all MPLS packets.
struct ClassMapMatch {
  ClassMapMatchOption option = matchIpAccessGroup;
  /// Empty for MPLS, and for a raw match.
  Mox::Name aclName{};
  /// The rules of a raw match, which belong to no ACL. A class has at most one for each option.
  Mox::Ptr<const Acl::AclSubConfig> rules{};

  bool operator==(const ClassMapMatch&) const = default;
};

/// A packet belongs to the class if any of the matches takes it. No match occurs twice.
using ClassMapConfig = std::vector<ClassMapMatch>;

MOX_ENUM(ActionType, U32, drop = 1, setNexthop = 2, setNexthopGroup = 4, setAggregationGroup = 6,
         setIdentityTag = 7);

/// An action has a name (of a next hop or a group), a number (a tag) or neither.
struct ActionValue {
  Mox::Name name{};
  U32 number = 0;
  MOX_FIELDS(ActionValue, name, number);
};

using Actions = std::map<ActionType, ActionValue>;

struct PolicyClass {
  Mox::Name className;
  Actions actions;

  bool operator==(const PolicyClass&) const = default;
};

/// The first class that a packet belongs to decides. No class occurs twice.
using PolicyMapConfig = std::vector<PolicyClass>;

/// The policy-maps of one feature, and where they apply.
class PolicyMapTypeConfig : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ORDERED_VALUES(Mox::Name, PolicyMapConfig, pmap);
  /// The name of each interface's policy-map.
  MOX_ORDERED_VALUES(Wevin::IntfId, Mox::Name, intfPolicy);
};

/// The class-maps of one feature.
class ClassMapTypeConfig : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ORDERED_VALUES(Mox::Name, ClassMapConfig, cmap);
};

/// What the command line asks of the engine, by raising a count.
class PolicyMapStatusRequestDir : public Mox::Entity {
 public:
  using Entity::Entity;

  /// Brings the rule counts up to date.
  MOX_COUNTER(U64, counterPollRequest);
  /// Has whatever has failed built again.
  MOX_COUNTER(U64, retryRequest);
};

/// One rule of one class of a policy-map. That of an MPLS class has no ACL and the number 0.
struct AclRuleKey {
  PolicyMapSmKey policyKey;
  Mox::Name className;
  Mox::Name aclName;
  ClassMapMatchOption option = matchIpAccessGroup;
  /// The rule's sequence number in its ACL.
  U32 seqNum = 0;
  MOX_FIELDS(AclRuleKey, policyKey, className, aclName, option, seqNum);
};

/// A policy-map is inactive while it has no rule or no usable interface.
MOX_ENUM(PolicyState, U8, inactive, pending, programmed, failed);

/// One part of a policy-map, that of one match option, on one FAP by its name.
struct FapPartKey {
  Mox::Name fap;
  ClassMapMatchOption option = matchIpAccessGroup;
  MOX_FIELDS(FapPartKey, fap, option);
};

/// One part of a policy-map on one port.
struct PortPartKey {
  Wevin::IntfId port;
  ClassMapMatchOption option = matchIpAccessGroup;
  MOX_FIELDS(PortPartKey, port, option);
};

class PolicyMapStatus : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ATTRIBUTE(PolicyState, state);
  /// Why it has failed.
  MOX_ATTRIBUTE(Mox::String8, error);
  /// When the parts for its families fare differently, and alike on every FAP, how each does.
  MOX_ORDERED_VALUES(ClassMapMatchOption, PolicyState, part);
  /// When its copies on the FAPs fare differently, how each FAP whose parts agree does, by the
  /// FAP's name. A failed one steers nothing on its FAP; the others work.
  MOX_ORDERED_VALUES(Mox::Name, PolicyState, fap);
  /// ... and how each part does on each FAP whose parts do not agree. A failed part steers nothing
  /// on its FAP; the others work there.
  MOX_ORDERED_VALUES(FapPartKey, PolicyState, fapPart);
  /// The ports whose binding found no place for a part on their FAP, where the part's copy serves
  /// the FAP's other ports: no number was left for a copy of their own, or another feature selects
  /// by the port's key bits. Each with its refusal; its FAP reads failed for the part.
  MOX_ORDERED_VALUES(PortPartKey, Mox::String8, refusedPort);
  /// While some port is refused: for each part that reads failed on a FAP, whether it does so for
  /// the refused ports alone, and so serves the FAP's other ports.
  MOX_ORDERED_VALUES(FapPartKey, bool, refusedPortsAlone);
  /// Each rule's matches up to the last poll. They start anew when the rule's ACL is edited.
  MOX_VALUES(AclRuleKey, U64, ruleCount);
};

/// What a back end has made of one feature's policy-maps.
class PolicyMapTypeStatus : public Mox::Entity {
 public:
  using Entity::Entity;

  /// The back end has started.
  MOX_ATTRIBUTE(bool, initialized);
  MOX_ORDERED_ENTITIES(Mox::Name, PolicyMapStatus, status);
};

}  // namespace PolicyMap
