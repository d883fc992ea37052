#pragma once

// The fields of ACL rules, for every feature that takes rules.

#include "config/AclConfig.h"
#include "host/Feature.h"

namespace Host {

/// "ipv4", "ipv6" or "mac".
Acl::AclType readAclType(const Field& field);
const char* nameOf(Acl::AclType type);

/// "in" or "out".
Acl::AclDirection readDirection(const Field& field);

/// The key of an ACL among the settings of the op "acl".
std::string aclSettingKey(Acl::AclType type, const Mox::Name& name);

/// A comparison of TCP or UDP ports.
Acl::PortSpec readPortSpec(const Field& field);

// The conditions of one rule. Fields that these do not know are left to the caller.
void readFilter(Fields& rule, Acl::IpFilter& filter);
void readFilter(Fields& rule, Acl::Ip6Filter& filter);
void readFilter(Fields& rule, Acl::MacFilter& filter);

/// A list of rules, each with its `action` and `log`, as a new version of an ACL. The ids of the
/// version and of its rules are remembered with the request. Rule n has the sequence number n + 1.
Mox::Ptr<Acl::AclSubConfig> readRules(Request& request, const Field& rules, Acl::AclType type);

/// Makes `version` the current one of the ACL, which is created if need be.
void publishAcl(Acl::AclTypeConfig& acls, const Mox::Name& name,
                const Mox::Ptr<Acl::AclSubConfig>& version, bool standard = false);

/// Asked after an ACL has changed. A feature that could not program the new version sets `error`,
/// unless it is set already, and the change is put back.
using AclFailureHook =
    Hook<void(Switch&, Acl::AclType, const Mox::Name& aclName, std::string& error),
         struct AtAclFailure>;

}  // namespace Host
