/*
 * A stack of ids addressed by index is taken through a gap, a deletion and the highest index.
 */
#include <gtest/gtest.h>

#include "sysace/AceIdCollection.h"

namespace Hardware::Vorn::AradAcl {

TEST(AceIdCollection, IsAStackThatGrowsOnlyAtItsEnds) {
  const auto pool = Mox::make<AceIdCollection>(0);
  pool->aceIdPush(5);
  pool->aceIdPush(6);
  pool->aceIdIs(2, 7);
  EXPECT_THROW(pool->aceIdIs(4, 8), Mox::RangeException);
  EXPECT_EQ(pool->aceIdDel(1), 6u);
  // Popping the emptied stack gives 0.
  for (U32 expected : {7, 5, 0}) EXPECT_EQ(pool->aceIdPop(), expected);

  pool->aceIdIs(0xFFFFFFFF, 1);
  // No index follows 0xFFFFFFFF, so the push has to throw.
  EXPECT_THROW(pool->aceIdPush(2), Mox::RangeException);
}

}  // namespace Hardware::Vorn::AradAcl
