/*
 * Checks the counters of a rule: how their growth is summed over the FAPs, how they are found and
 * ordered, and how egress positions are taken and returned. Ingress tests put a simple memory
 * behind the counter engine and change what it reads between calls. The egress test instead gives
 * each rule a position from a pool on each FAP until the pools are used up.
 */
#include "compile/RuleCounters.h"
#include "src/compile/CompileFixture.h"

namespace Hardware::Vorn::AradAcl {
namespace {

using FlexCounters::FeatureId;
using RuleCounters = CompileFixture;

/// Every entry of a FAP reads the same.
struct FlatMemory : CounterMemory {
  // The entry number is ignored, so a test sets one number for each FAP whatever index the counter
  // has.
  U64 count(FapId fapId, U32) const override { return counts[fapId]; }
  void clear(FapId fapId, U32, U32) override { counts[fapId] = 0; }

  std::array<U64, 2> counts{};
};

TEST_F(RuleCounters, GrowthIsSummedOverTheFapsAndABackwardStepIgnored) {
  const auto memory = Mox::make<FlatMemory>();
  counterEngines->counterMemoryIs(CrpsCounters::ingressAcl, memory);
  const auto setUp = [&] {
    aacd->setupAclCounterMem({CrpsCounters::ingressAcl, FapType::arad}, FeatureId::ingressAcl);
  };
  RuleCounterInfo counters({}, aacd, FeatureId::ingressAcl);
  const auto growthAt = [&](U64 onArad, U64 onJericho) {
    memory->counts = {onArad, onJericho};
    return counters.aggregateCountDelta({});
  };

  setUp();
  // Set before the counters are added, as the readings at that moment are the baseline. The
  // Jericho starts at 2^64 - 10, so a later 5 is a growth of 15 in unsigned arithmetic.
  memory->counts = {100, ~U64{0} - 9};
  for (U16 fap : {jericho, arad}) counters.addIngressCounter(fap, IngressAclCrpsIndex(5));
  EXPECT_EQ(growthAt(150, 5), 50 + 15) << "across the wrap";
  EXPECT_EQ(growthAt(150, 5), 0);
  // The Arad fell from 150 to 140, which adds nothing but moves its baseline, so only the
  // Jericho's 3 count. The next reading of 141 is then a growth of 1.
  EXPECT_EQ(growthAt(140, 8), 3);
  EXPECT_EQ(growthAt(141, 8), 1) << "from the new baseline";

  aacd->cleanupAclCounterMem(FeatureId::ingressAcl);
  // Without the counter memory the growth is 0 and the baseline stays at 141. Hence 145 gives 4
  // after the second setup, and the growth to 143 is not lost.
  EXPECT_EQ(growthAt(143, 8), 0);
  setUp();
  EXPECT_EQ(growthAt(145, 8), 4);
}

// A rule's counters are found by FAP and walked in the order of the FAPs, whichever FAP came
// first and whichever went.
TEST_F(RuleCounters, EachFapsCounterIsFoundAndWalkedInTheOrderOfTheFaps) {
  counterEngines->counterMemoryIs(CrpsCounters::ingressAcl, Mox::make<FlatMemory>());
  const auto fapsOf = [](RuleCounterInfo& counters) {
    std::vector<U16> faps;
    for (const FapCounterInfo& counter : counters.fapCounterInfo()) {
      faps.push_back(counter.fapId.value());
    }
    return faps;
  };
  for (const auto& [first, second] : {std::pair{arad, jericho}, std::pair{jericho, arad}}) {
    SCOPED_TRACE(testing::Message() << "first " << first);
    RuleCounterInfo counters({}, aacd, FeatureId::ingressAcl);
    EXPECT_EQ(counters.fapCounterInfo(first), nullptr);
    // The index differs by FAP, so the checks below notice if a lookup returns the other FAP's
    // counter.
    counters.addIngressCounter(first, IngressAclCrpsIndex(first + 10));
    counters.addIngressCounter(second, IngressAclCrpsIndex(second + 10));
    EXPECT_EQ(fapsOf(counters), (std::vector<U16>{arad, jericho}));
    for (U16 fap : {arad, jericho}) {
      ASSERT_NE(counters.fapCounterInfo(fap), nullptr);
      EXPECT_EQ(counters.fapCounterInfo(fap)->crpsIndex.offset, fap + 10u);
    }

    counters.fapCounterInfoDel(first);
    EXPECT_EQ(fapsOf(counters), std::vector<U16>{second});
    EXPECT_EQ(counters.fapCounterInfo(first), nullptr);
    // A new index, 20 in place of 10, shows that the counter is made afresh and not brought back.
    // Its place in the order depends on the FAP, not on when it was added.
    counters.addIngressCounter(first, IngressAclCrpsIndex(first + 20));
    EXPECT_EQ(fapsOf(counters), (std::vector<U16>{arad, jericho}));
    EXPECT_EQ(counters.fapCounterInfo(first)->crpsIndex.offset, first + 20u);

    counters.fapCounterInfoDel(first);
    counters.fapCounterInfoDel(second);
    // Deleting a counter that is already gone does nothing.
    counters.fapCounterInfoDel(second);
    EXPECT_TRUE(fapsOf(counters).empty());
    counters.addIngressCounter(second, IngressAclCrpsIndex(second + 30));
    EXPECT_EQ(fapsOf(counters), std::vector<U16>{second});
    EXPECT_EQ(counters.fapCounterInfo(second)->crpsIndex.offset, second + 30u);
  }
}

TEST_F(RuleCounters, TheEgressPoolRunsOutAndGetsItsPositionsBack) {
  const auto acl = makeAcl(AradTcam::dbIpEgressAcl, {"acl", Acl::ip, Acl::AclDirection::out});
  for (U16 fap : {arad, jericho}) aacd->egressAclCountersHelperIs(fap, status->fapType(fap));
  const auto freePosition = [&](U16 fap) {
    return aacd->egressAclCountersHelper(fap)->getFreeCounterIndex();
  };

  // Each FAP has its own pool of 3967 positions, handed out from 0 upward, so both give the rule's
  // number here. After the last one, getFreeCounterIndex() answers 0xFFFFFFFF.
  for (U32 rule = 0; rule < 3967; ++rule) {
    addRule(*acl, Acl::IpRuleConfig());
    const auto counters =
        acl->ruleCounterInfoIs(acl->ruleInfo(rule)->id(), aacd, FeatureId::egressIpv4Acl);
    for (U16 fap : {arad, jericho}) {
      ASSERT_EQ(freePosition(fap), rule);
      EgressAclPerRuleCrpsIndex index(status->fapType(fap));
      index.bitmapIndexIs(rule);
      counters->addEgressCounter(fap, index);
    }
  }
  EXPECT_EQ(freePosition(arad), 0xFFFFFFFF);

  const auto inUse = [&](U16 fap) {
    return aacd->egressAclCountersHelper(fap)->allocatedCounterIndexes().setBits();
  };
  // Only the FAPs in the mask give their positions back. The second call names both, although the
  // Arad has none left, and empties the Jericho's pool.
  acl->removeCounters(SchanAccel::Fapmask::of(arad));
  EXPECT_EQ(inUse(arad), 0);
  EXPECT_EQ(inUse(jericho), 3967);
  acl->removeCounters(aacd->activeFapMask());
  EXPECT_EQ(inUse(jericho), 0);
}

}  // namespace
}  // namespace Hardware::Vorn::AradAcl
