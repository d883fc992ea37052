#pragma once

// What the restores of all features need to know about a record and its ACL.

#include "engines/Keys.h"
#include "model/Enums.h"
#include "shadow/HwShadowFormat.h"
#include "vorn/Fapmask.h"

namespace Hardware::Vorn::AradAcl {

class AradAclData;

AclFeature featureOf(const AclInfo& record);
/// A long name comes back cut short.
Kyt::AclKey keyOf(const AclInfo& record);

/// Gives an ACL whose rules were never compiled again the record's count, for freeing its entries.
void restoreRuleCount(AradAclData& aad);
SchanAccel::Fapmask installedFaps(const AradAclData& aad);

}  // namespace Hardware::Vorn::AradAcl
