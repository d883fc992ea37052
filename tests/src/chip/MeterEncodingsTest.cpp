/*
 * Checks that meter rates and burst sizes turn into the expected codes, and that decoding a code
 * gives the rounded value it stands for. Both rate encoders run through one helper and a table of
 * cases. The last test builds whole profile keys from rates and bursts with units, where inputs
 * that share a code must give equal keys.
 */
#include <gtest/gtest.h>

#include "chip/cmdring/MeterEncodings.h"

namespace Hardware::Vorn::AradAcl {
namespace {

struct RateCase {
  U32 rate;
  // In the order revExp, exp, mnt. The wide number, up to 127, sits in exp, and the key stores it
  // as cirMant: rate 4651 gives 63 in both.
  RateCode code;
  U32 represented;
};

void expectRates(RateCode (*encode)(U32, U32), std::initializer_list<RateCase> cases) {
  for (const auto& [rate, code, represented] : cases) {
    EXPECT_EQ(encode(rate, meterClockHz), code) << rate;
    EXPECT_EQ(cirFromRevExpMnt(code.revExp, code.exp, code.mnt, meterClockHz), represented);
  }
}

TEST(MeterEncodings, PlainRates) {
  expectRates(meterProfileRateToResExpMnt, {{0, {15, 1, 0}, 18},
                                            {1000, {15, 55, 0}, 1007},
                                            {4607, {15, 127, 1}, 4650},
                                            {4651, {15, 63, 2}, 4614},
                                            {10000, {15, 68, 3}, 9928},
                                            {297561, {15, 127, 7}, 297561},
                                            {297562, {14, 127, 6}, 297561},
                                            {1000000, {13, 106, 7}, 993750},
                                            {2438400000, {2, 127, 7}, 2438400000}});
}

TEST(MeterEncodings, OptimizedRates) {
  expectRates(meterProfileRateToResExpMntOptimized, {{100, {14, 3, 0}, 109},
                                                     {4608, {13, 63, 0}, 4614},
                                                     {10000, {10, 17, 0}, 9960},
                                                     {1000000, {6, 107, 0}, 1003125},
                                                     {100000000, {0, 83, 1}, 99600000}});
  // Rate 0 must be answered even with a clock of 0.
  EXPECT_EQ(meterProfileRateToResExpMntOptimized(0, /*clock=*/0).mnt, 1u);
}

TEST(MeterEncodings, BurstsRoundDownAndClamp) {
  // A code stands for (64 + mnt) << exp: 10000 becomes (64 + 14) << 7 = 9984. So 64 is the least,
  // even for burst 0, and 127 << 15 = 4161536 the most.
  const std::tuple<U32, BurstCode, U32> cases[] = {
      {0, {0, 0}, 64},
      {100, {0, 36}, 100},
      {10000, {7, 14}, 9984},
      {1000000, {13, 58}, 999424},
      {4161535, {15, 62}, 4128768},
      {4161536, {15, 63}, 4161536},
      {0xFFFFFFFF, {15, 63}, 4161536},
  };
  for (const auto& [burst, code, represented] : cases) {
    EXPECT_EQ(meterProfileBurstToExpMnt(burst), code) << burst;
    EXPECT_EQ(cbsFromExpMnt(code.mnt, code.exp), represented);
  }
}

TEST(MeterEncodings, SingleRateKeys) {
  using Qos::BurstUnit, Qos::RateUnit;
  const auto key = meterProfileRateBurstToKey;
  EXPECT_EQ(key(1, RateUnit::mbps, 10, BurstUnit::kbytes),
            (PolicerProfileKey{15, 55, 0, 14, 7, 0, 1, 0, 0, 0, 1, 0, 1}));
  // The code for 4607 kbps covers rates up to 4650 kbps; 4651 is the first with the next one.
  const PolicerProfileKey below = key(4607, RateUnit::kbps, 1000000, BurstUnit::bytes);
  EXPECT_EQ(key(4608, RateUnit::kbps, 1, BurstUnit::mbytes), below);
  EXPECT_EQ(key(4650000, RateUnit::bps, 1, BurstUnit::mbytes), below);
  EXPECT_EQ(key(4651, RateUnit::kbps, 1, BurstUnit::mbytes).cirMant, 63u);
}

}  // namespace
}  // namespace Hardware::Vorn::AradAcl
