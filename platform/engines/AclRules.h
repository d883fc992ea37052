#pragma once

// What the ACL engine does with the rules of one version of an ACL.

#include "config/AclConfig.h"
#include "engines/AclHelper.h"

namespace Kyt {

/// Why the back end would get one of the rules wrong, by the capabilities it declares; empty when
/// it can be given all of them.
std::string findUnsupportedRule(const KytHelper::AclHelper& helper, Acl::AclType type,
                                const Acl::AclSubConfig& config);

/// Runs the rule hooks for the configured and the implicit rules, and stops at the first error.
/// The expansion is the same in every run, which lets a restarted back end find its entries again.
AclCreateError createAclRules(KytHelper::AclHelper& helper, const AclData::Ptr& aclData,
                              const Acl::AclSubConfig& config);

/// The error in words, for an operator.
std::string describe(AclCreateError error);

}  // namespace Kyt
