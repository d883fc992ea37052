/*
 * Turns shadow records back into ACL keys and features, and supplies the rule count and FAPs that
 * the second pass works with.
 */
#include "shadow/restore/Records.h"

#include <cstring>

#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "shadow/HwShadow.h"

namespace Hardware::Vorn::AradAcl {

AclFeature featureOf(const AclInfo& record) { return static_cast<AclFeature>(record.feature); }

Kyt::AclKey keyOf(const AclInfo& record) {
  // The length is bounded by the field, so a name that fills it without a terminating null stays
  // within it.
  return {.name = Mox::Name(record.name, strnlen(record.name, sizeof record.name)),
          .type = static_cast<Acl::AclType>(record.type),
          .direction = static_cast<Acl::AclDirection>(record.direction),
          .standard = record.standard != 0,
          .vlanId = Kyt::AclVlanIdOrNone(record.vlanId)};
}

void restoreRuleCount(AradAclData& aad) {
  // A count already set wins; zero counts as never compiled.
  if (!aad.nofRules()) aad.nofRulesIs(aad.hwShadow()->aclInfoPtr(aad.aclInfoIndex())->numEntries);
}

SchanAccel::Fapmask installedFaps(const AradAclData& aad) {
  SchanAccel::Fapmask fapmask;
  for (const auto& [fapId, fap] : aad.fapInfo()) {
    // A FAP in any other state is left out, so the mask may be empty.
    if (fap->state() == entriesInstalled) fapmask.fapIdIs(fapId);
  }
  return fapmask;
}

}  // namespace Hardware::Vorn::AradAcl
