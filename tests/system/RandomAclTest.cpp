// The central test: whatever is done to the ACLs, chip memory gives the verdicts that a trivial
// reading of the configuration gives.

#include "system/Leaks.h"
#include "system/RandomAcls.h"

namespace {

class RandomAclTest : public RandomAcls, public testing::WithParamInterface<U32> {
 protected:
  RandomAclTest() : RandomAcls(GetParam()) {}

  // Out of 20 draws, 0 to 3 change an ACL, 4 to 16 a binding, 17 and 18 move a port and 19 toggles
  // a chip, so bindings make up 13 changes in 20.
  void makeOneChange() {
    const U32 kind = random_.below(20);
    if (kind < 4) return changeAnAcl();
    if (kind < 17) return changeABinding();
    if (kind < 19) return moveAPort();
    toggleAChip();
  }

  void changeAndJudge(int rounds) {
    bootWithInterfaces();
    must({{"op", "aclOptions"}, {"egressIpv4Sharing", GetParam() % 2 == 1}});
    // There are only 12 names, so some of these 16 requests replace the rules of an earlier ACL.
    for (int i = 0; i < 16; ++i) changeAnAcl();
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE(Mox::concat("round ", round));
      for (int i = 0; i < 8; ++i) makeOneChange();
      expectVerdicts(6);
      // A fatal failure in `expectVerdicts` returns only from that function, so the loop has to
      // stop itself.
      if (HasFailure()) return;
    }
    verify();
    unbindAll();
    // With nothing bound, zero packets per ACL still leaves the two made for the unbound stranger.
    expectVerdicts(0);
    expectEverythingFree(*this);
  }
};

TEST_P(RandomAclTest, ChipMemoryAgreesWithTheConfiguration) { changeAndJudge(25); }

TEST_P(RandomAclTest, ItStillDoesWhenTheAgentIsKilledAtRandom) {
  killOneIn_ = 5;
  changeAndJudge(12);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomAclTest, testing::Range(0u, 4u));

}  // namespace
