/*
 * Handles built-in ACLs through their per-FAP records: a FAP has the ACL exactly if `fapInfo` has
 * a key for it, and adding and removing both compare the wanted mask with those keys.
 */
#include "acl/BuiltInAcls.h"

#include "acl/AclHelper.h"
#include "config/AclUniqueId.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"

namespace Hardware::Vorn::AradAcl {

using SchanAccel::Fapmask;

namespace {

Fapmask fapsOf(const AradAclData& aad) {
  Fapmask fapmask;
  for (FapId fapId : aad.fapInfo().keys()) fapmask.fapIdIs(fapId);
  return fapmask;
}

}  // namespace

Mox::Ptr<AradAclData> createBuiltInAcl(AclHelper& helper, const Kyt::AclKey& key) {
  return helper.aradAclDataIs(key, Acl::UniqueId::fresh().val, AradTcam::dbMacPacl,
                              helper.entryRequest(), helper.aacd(), /*shared=*/true, featureAcl);
}

void addBuiltInAclToFaps(const Mox::Ptr<AradAclData>& aad, const Fapmask& fapmask) {
  // Repeating a call asks for nothing twice: with the ACL on FAP 1 and a mask of 1 and 2, only FAP
  // 2 is left.
  const Fapmask missing = fapmask - fapsOf(*aad);
  ASSERT_AS("allocFapInfos failed", aad->allocFapInfos(missing) == success);
  for (FapId fapId : missing) {
    const auto fap = aad->fapInfo(fapId);
    if (!fap) return;  // An earlier FAP had no room.
    ASSERT_AS("allocEntries failed", fap->allocEntries(aad->nofRules()) == success);
  }
}

void removeBuiltInAclFromFaps(AradAclData& aad, const Fapmask& fapmask) {
  ASSERT_AS("delFapInfos failed", aad.delFapInfos(fapmask & fapsOf(aad)) == success);
}

void dropBuiltInAcl(AclHelper& helper, const Mox::Ptr<AradAclData>& aad) {
  // Entries are freed while their FAP records still exist, and the helper forgets the ACL last.
  aad->freeEntries();
  aad->delFapInfos(fapsOf(*aad));
  helper.aradAclDataDel(aad->key());
}

}  // namespace Hardware::Vorn::AradAcl
