#pragma once

// The ACLs that the agent makes for itself: the loop-protect trap and the virtual-MAC snoop. Each
// is one MAC rule on every FAP, which no port selects and no engine looks after.

#include "engines/Keys.h"
#include "vorn/Fapmask.h"

namespace Hardware::Vorn::AradAcl {

class AclHelper;
class AradAclData;

/// Makes the ACL's data, still without its rule.
Mox::Ptr<AradAclData> createBuiltInAcl(AclHelper& helper, const Kyt::AclKey& key);

/// Requests the ACL's entry on those of the FAPs that do not have the ACL yet. A refusal makes the
/// helper drop the ACL, possibly before this returns.
void addBuiltInAclToFaps(const Mox::Ptr<AradAclData>& aad, const SchanAccel::Fapmask& fapmask);

/// Takes the ACL off those of the FAPs that have it.
void removeBuiltInAclFromFaps(AradAclData& aad, const SchanAccel::Fapmask& fapmask);

/// Frees the ACL's entries, and deletes it.
void dropBuiltInAcl(AclHelper& helper, const Mox::Ptr<AradAclData>& aad);

}  // namespace Hardware::Vorn::AradAcl
