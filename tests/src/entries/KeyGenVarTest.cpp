/*
 * Empties pools of key numbers and compares the order and the ranges of what they hand out with
 * the expected numbers.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "entries/KeyGenVar.h"

namespace Hardware::Vorn::AradAcl {
namespace {

using enum Acl::AclDirection;

// Zero ends the loop: it is the answer of an empty pool and never a number handed out.
std::vector<U16> drain(KeyGenVar& pool) {
  std::vector<U16> taken;
  while (const U16 num = pool.allocateNum()) taken.push_back(num);
  return taken;
}

std::vector<U16> range(U16 first, U16 last) {
  std::vector<U16> numbers(last - first + 1);
  std::iota(numbers.begin(), numbers.end(), first);
  return numbers;
}

TEST(KeyGenVar, AReturnedNumberIsHandedOutLast) {
  const auto pool = Mox::make<AclTypeKeyGenVar>(KeyGenType{}, 5);
  pool->doInit();
  EXPECT_EQ(pool->allocateNum(), 1);
  EXPECT_EQ(pool->allocateNum(), 2);
  pool->deallocateNum(2);
  pool->deallocateNum(1);
  pool->removeNum(4);
  // With 1 and 2 taken and 4 removed, 3 and 5 are left; the returned numbers queue behind them in
  // the order of their return, 2 before 1.
  EXPECT_EQ(drain(*pool), (std::vector<U16>{3, 5, 2, 1}));

  // A drained pool hands out again whatever comes back.
  pool->deallocateNum(5);
  EXPECT_EQ(pool->allocateNum(), 5);
  EXPECT_THROW(pool->deallocateNum(1024), Mox::RangeException);
}

TEST(KeyGenVar, NoPoolHoldsAReservedNumber) {
  for (FapType fapType : {FapType::arad, FapType::jericho}) {
    SCOPED_TRACE(fapType);
    const auto fap = Mox::make<FapKeyGenVar>(0);
    fap->createPools(fapType, true);
    const auto aclNums = [&](KeyGenType type) { return drain(*fap->aclTypeKeyGenVar(type)); };
    const auto policyIds = [&](KeyGenType type) { return drain(*fap->policyKeyGenVar(type)); };

    std::vector<U16> macNums = range(1, fapType == FapType::jericho ? 63 : 31);
    // Leaves 1-29 for arad, and 1-29 with 32-63 for jericho.
    std::erase_if(macNums, [](U16 num) { return num == 30 || num == 31; });
    EXPECT_EQ(aclNums({in, featureAcl, false, Acl::mac}), macNums);
    EXPECT_EQ(aclNums({in, featureAcl, false, Acl::ip}), range(1, 29));
    EXPECT_EQ(aclNums({out, featureAcl, false, Acl::ip}), range(1, 29));
    EXPECT_EQ(aclNums({in, featureAcl, true, Acl::ipv6}), range(2, 28));
    EXPECT_EQ(policyIds({in, featureAcl, true, Acl::ip}), range(1, 31));
    EXPECT_EQ(policyIds({out, featureAcl, true, Acl::ipv6}), range(1, 1023));
  }
}

}  // namespace
}  // namespace Hardware::Vorn::AradAcl
