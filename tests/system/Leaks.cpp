#include "system/Leaks.h"

#include "common/AradAclCommonData.h"
#include "common/Ipv4EgressAclLabelAllocator.h"
#include "compile/L4OpsTable.h"
#include "entries/AradAclData.h"
#include "entries/KeyGenVar.h"
#include "qos/Policers.h"
#include "shadow/HwShadow.h"
#include "vorn/AclRoute.h"
#include "vorn/TcamSharing.h"
#include "vorn/Udf.h"

using namespace Hardware::Vorn;

namespace {

/// A row of the meter selection holds the profiles of four policers.
constexpr U32 policerGroupOfQos = AradAcl::firstQosPolicer / 4;

}  // namespace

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
  EXPECT_EQ(shared.mirroringRequests().size(), 0u);
  EXPECT_EQ(shared.pmfInstructionConfig()->instructions(), 0u);
  for (const auto& [ce, engine] : shared.udfConfig()->udf()) EXPECT_TRUE(engine->free()) << ce;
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
    // No policer of a QoS or control-plane policy is left in the meter tables. Those below are
    // the mirroring sessions', whose numbers are kept.
    const Sim::Chip& chip = test.sim().chip(fapId);
    for (const auto& [table, first] :
         {std::pair(Sim::Table::meterSelect, policerGroupOfQos),
          std::pair(Sim::Table::meterProfile, U32(AradAcl::firstQosProfile))}) {
      for (U32 index = first; index < chip.entries(table); ++index) {
        for (U32 word : chip.entry(table, index)) EXPECT_EQ(word, 0u) << fapId << " " << index;
      }
    }
    for (const auto& [db, banks] : chip.settings().banks) {
      if (db == AradTcam::dbTunnelTermination) continue;
      EXPECT_EQ(banks & ((1 << Sim::Chip::largeBanks) - 1), 0) << fapId << " " << db;
    }
  }
}
