#pragma once

#include "config/AclRule.h"
#include "config/AclType.h"
#include "config/AclUniqueId.h"
#include "mox/Entity.h"
#include "net/IntfId.h"

namespace Acl {

/// One version of an ACL's rules. It is filled before it becomes current: an edit makes a new one.
class AclSubConfig : public Mox::PtrInterface {
 public:
  explicit AclSubConfig(UniqueId id) : id_(id) {}

  /// Tells this version from every other version of any ACL.
  MOX_CONST(UniqueId, id);
  /// Counts the ACL's edits.
  MOX_ATTRIBUTE(U16, version);
  MOX_ATTRIBUTE(bool, countersEnabled);
  MOX_ORDERED_VALUES(U32, UniqueId, ruleBySequence);
  // Only the collection of the ACL's type is used.
  MOX_VALUES(UniqueId, IpRuleConfig, ipRuleById);
  MOX_VALUES(UniqueId, Ip6RuleConfig, ip6RuleById);
  MOX_VALUES(UniqueId, MacRuleConfig, macRuleById);
};

class AclConfig : public Mox::Entity {
 public:
  AclConfig(Mox::Name name, AclType type, bool standard = false, bool readonly = false)
      : Entity(std::move(name)), type_(type), standard_(standard), readonly_(readonly) {}

  void reinstantiate(AclType type, bool standard = false, bool readonly = false) const {
    Mox::checkReinstantiation("type", type, type_);
    Mox::checkReinstantiation("standard", standard, standard_);
    Mox::checkReinstantiation("readonly", readonly, readonly_);
  }

  MOX_CONST(AclType, type);
  MOX_CONST(bool, standard);
  MOX_CONST(bool, readonly);
  MOX_REFERENCES(UniqueId, AclSubConfig, subConfig);
  /// Null until the ACL's first version is complete.
  MOX_ATTRIBUTE(Mox::Ptr<AclSubConfig>, currCfg);

  bool countersEnabled() const { return currCfg_ && currCfg_->countersEnabled(); }
};

/// The ACLs of one type, by name.
class AclTypeConfig : public Mox::PtrInterface {
 public:
  explicit AclTypeConfig(AclType type) : type_(type) {}

  MOX_CONST(AclType, type);
  MOX_ORDERED_ENTITIES(Mox::Name, AclConfig, acl);
};

/// Every configured ACL.
class Config : public Mox::Entity {
 public:
  explicit Config(Mox::Name name = {}) : Entity(std::move(name)) {
    for (AclType type : {ip, ipv6, mac}) configIs(type);
  }

  /// Always holds all three types.
  MOX_ORDERED_ENTITIES(AclType, AclTypeConfig, config);

  // Whether the VLAN interfaces that have the same egress ACL share its entries.
  MOX_ATTRIBUTE(bool, egressIpRaclSharing);
  MOX_ATTRIBUTE(bool, egressIp6RaclSharing);
  /// Whether a VLAN's ACLs stay off the FAPs where its only member is the MLAG peer link.
  MOX_ATTRIBUTE(bool, excludeMlagPeerLink);

  /// Null when there is no such ACL.
  Mox::Ptr<AclConfig> acl(AclType type, const Mox::Name& aclName) const {
    const auto typeConfig = config(type);
    return typeConfig ? typeConfig->acl(aclName) : nullptr;
  }
};

/// A place where one ACL can be applied.
struct IntfAclKey {
  Wevin::IntfId intfId;
  AclType type = ip;
  AclDirection direction = AclDirection::in;
  MOX_FIELDS(IntfAclKey, intfId, type, direction);
};

class IntfConfig : public Mox::Entity {
 public:
  using Entity::Entity;

  /// The name of the ACL that is applied at each place.
  MOX_ORDERED_VALUES(IntfAclKey, Mox::Name, intfAcl);
};

class HwConfig : public Mox::Entity {
 public:
  using Entity::Entity;

  /// Asks for `StatusDp::dpAclUpdateTime` to be set to this time once the ACLs have settled.
  MOX_ATTRIBUTE(Mox::Seconds, dpAclUpdateRequestTime);
  /// Raising it has the rules' counters polled.
  MOX_COUNTER(U64, counterPollRequest);
};

}  // namespace Acl
