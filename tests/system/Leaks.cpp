#include "system/Leaks.h"

#include "common/AradAclCommonData.h"
#include "common/Ipv4EgressAclLabelAllocator.h"
#include "compile/L4OpsTable.h"
#include "entries/AradAclData.h"
#include "entries/KeyGenVar.h"
#include "shadow/HwShadow.h"
#include "vorn/AclRoute.h"
#include "vorn/TcamSharing.h"

using namespace Hardware::Vorn;

void expectEverythingFree(SwitchTest& test) {
  const AradAcl::AradAclCommonData& shared = test.aacd();
  EXPECT_EQ(shared.aclRequests().size(), 0u);
  EXPECT_EQ(shared.intfToAclKeyMaps(), 0u);
  EXPECT_EQ(shared.vlanToRaclInfos(), 0u);
  EXPECT_EQ(shared.hwShadow()->numAcls(), 0u);
  EXPECT_EQ(shared.l4Values()->bitmap(), 0b11u) << "only the static range checkers stay";
  EXPECT_EQ(shared.aradAclDataBlockIntf()->blockVlanCounts(), 0u);
  EXPECT_EQ(shared.tcamSharingConfig()->requests(), 0u);
  EXPECT_EQ(shared.aclRouteConfig()->ipv4EgAclLabels(), 0u);
  EXPECT_EQ(shared.aclRouteConfig()->ipv6EgrAclOnVlans(), 0u);
  EXPECT_EQ(shared.aclRouteConfig()->egrRaclVlanToFapmasks(), 0u);
  for (U16 label = 1; label <= AradAcl::Ipv4EgressAclLabelAllocator::lastLabel; ++label) {
    EXPECT_FALSE(shared.ipv4EgAclLabelAllocator()->labelsAllocated(label)) << label;
  }

  for (const auto& [fapId, pools] : shared.activeFap()) {
    AradAcl::FapKeyGenVar fresh(fapId);
    fresh.createPools(test.sim().chip(fapId).fapType(), true);
    for (const auto& [kind, pool] : pools->aclTypeKeyGenVar()) {
      EXPECT_EQ(pool->keyGenIds(), fresh.aclTypeKeyGenVar(kind)->keyGenIds()) << fapId << kind;
    }
    for (const auto& [kind, pool] : pools->policyKeyGenVar()) {
      EXPECT_EQ(pool->keyGenIds(), fresh.policyKeyGenVar(kind)->keyGenIds()) << fapId << kind;
    }
    for (const auto& [db, banks] : test.sim().chip(fapId).settings().banks) {
      if (db == AradTcam::dbTunnelTermination) continue;
      EXPECT_EQ(banks & ((1 << Sim::Chip::largeBanks) - 1), 0) << fapId << " " << db;
    }
  }
}
