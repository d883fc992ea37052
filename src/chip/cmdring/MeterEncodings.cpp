/*
 * Turns rates and bursts into the mantissa and exponent codes of a meter, and back. A rate first
 * gets the largest reverse exponent whose top code still reaches it, then an exponent and a
 * mantissa under it. The encoder calls the decoder to test how far a code reaches and how large
 * its error is. The key function joins the steps: it converts units, encodes both values and packs
 * the codes.
 */
#include "chip/cmdring/MeterEncodings.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAcl");

namespace {

constexpr U64 max32 = std::numeric_limits<U32>::max();

constexpr S32 maxRevExp = 15;

/// The leading bit of a burst's mantissa, which is not stored.
constexpr U32 minBurst = minMeterBurstBytes;

U32 shiftOf(S32 revExp) { return revExp + 2; }
U32 divisorOf(U32 shift) { return 250u << shift; }

U32 rateOf(const RateCode& code, U32 clock) {
  return complexToMntExpRevExp(code.mnt, code.exp, shiftOf(code.revExp), clock);
}

U32 nearestMantissa(U32 rate, U32 clock, U64 divisor) {
  // At 600 MHz and revExp 15 a rate of 1000 gives 54.6, so 55, which decodes to 1007. Rounding up
  // stops at 127, and rate 0 still gets mantissa 1.
  const U64 scaled = rate * divisor;
  const U64 quotient = std::min(scaled / clock, max32);
  const bool roundUp = scaled - quotient * clock > clock / 2 && quotient < maxRateMnt;
  return std::max<U64>(quotient + roundUp, 1);
}

}  // namespace

U32 complexToMntExpRevExp(U32 mnt, U32 exp, U32 shift, U32 clock) {
  const U64 product = U64{clock} << exp;
  const U32 divisor = divisorOf(shift);
  // A product within 32 bits is multiplied first and loses nothing before the one division. A
  // larger one is divided first, so the loss grows with mnt: 600 MHz, exp 7 and shift 17 give 2343
  // instead of 2343.75, and 297,561 for mnt 127.
  if (product <= max32) return std::min(product * mnt / divisor, max32);
  const U64 unit = product / divisor;
  ASSERT_AS("0", unit <= max32);
  return std::min(unit * mnt, max32);
}

S32 meterRateToRevExpMnt(U32 rate, U32 clock) {
  // At 600 MHz revExp 15 reaches 297,561 kbps, so a rate of 300,000 takes 14.
  S32 revExp = maxRevExp;
  while (revExp >= 0 && rateOf({revExp, maxRateMnt, maxRateExp}, clock) < rate) --revExp;
  return revExp;
}

RateCode rateToResExpMnt(U32 rate, U32 clock, S32 revExp) {
  const U64 divisor = divisorOf(shiftOf(revExp));
  const U64 maxAtExp0 = U64{maxRateMnt} * clock / divisor;
  // A FAP whose clock is not published yet has clock 0, where every code stands for rate 0.
  if (clock == 0) return {revExp, 1, 0};
  if (rate <= maxAtExp0) return {revExp, nearestMantissa(rate, clock, divisor), 0};
  if (rate >= maxAtExp0 << maxRateExp) return {revExp, maxRateMnt, maxRateExp};

  U32 exp = 1;
  while (rate > maxAtExp0 << exp) ++exp;
  // The unit is cut to a whole number, which can push the mantissa up: at 600 MHz, revExp 15 and
  // exp 1 it is 36 instead of 36.6, so 4608 gives 128.
  const U64 unit = std::max<U64>((U64{clock} << exp) / divisor, 1);
  return {revExp, static_cast<U32>(rate / unit), exp};
}

RateCode meterProfileRateToResExpMnt(U32 rate, U32 clock) {
  return rateToResExpMnt(rate, clock, meterRateToRevExpMnt(rate, clock));
}

RateCode meterProfileRateToResExpMntOptimized(U32 rate, U32 clock) {
  const auto error = [&](const RateCode& code) {
    // The unsigned difference is read as signed, then widened so that abs cannot overflow.
    return std::abs(S64{static_cast<S32>(rate - rateOf(code, clock))});
  };
  RateCode best = meterProfileRateToResExpMnt(rate, clock);
  while (best.revExp > 0) {
    const RateCode coarser = rateToResExpMnt(rate, clock, best.revExp - 1);
    if (error(coarser) > error(best)) break;
    best = coarser;
  }
  return best;
}

BurstCode meterProfileBurstToExpMnt(U32 burst) {
  burst = std::clamp(burst, minBurst, maxMeterBurstBytes);
  // The clamp keeps exp from falling below 0. A burst of 1000 has 10 bits against 7 for 64, so exp
  // is 3 and mnt is 125 - 64 = 61.
  const U32 exp = std::bit_width(burst) - std::bit_width(minBurst);
  return {exp, (burst >> exp) - minBurst};
}

U32 cirFromRevExpMnt(U32 revExp, U32 exp, U32 mnt, U32 clock) {
  return complexToMntExpRevExp(mnt, exp, shiftOf(revExp), clock);
}

U32 cbsFromExpMnt(U32 mnt, U32 exp) { return (mnt + minBurst) << exp; }

U64 rateParamInKbps(Qos::RateUnit unit, U64 rate) {
  switch (unit) {
    case Qos::RateUnit::bps:
      return rate / 1000;
    case Qos::RateUnit::kbps:
      return rate;
    case Qos::RateUnit::mbps:
      return rate * 1000;
    default:
      return 0;
  }
}

U32 burstParamInBytes(Qos::BurstUnit unit, U64 burst) {
  switch (unit) {
    case Qos::BurstUnit::bytes:
      return burst;
    case Qos::BurstUnit::kbytes:
      return burst * 1000;
    case Qos::BurstUnit::mbytes:
      return burst * 1'000'000;
    default:
      return 0;
  }
}

PolicerProfileKey meterProfileRateBurstToKey(U64 cir, Qos::RateUnit rateUnit, U32 cbs,
                                             Qos::BurstUnit burstUnit) {
  TRACE(8, " cir: ", cir, " rateUnit: ", rateUnit, " cbs: ", cbs, " burstUnit: ", burstUnit);
  U64 cirKbps = rateParamInKbps(rateUnit, cir);
  const U32 cbsBytes = burstParamInBytes(burstUnit, cbs);
  TRACE(8, " cirKbps: ", cirKbps, " burstUnitInBytes: ", cbsBytes);

  // For these rates the encoder's mantissa would not fit its field.
  constexpr U64 firstUnencodableKbps = 4608, lastUnencodableKbps = 4650;
  if (cirKbps >= firstUnencodableKbps && cirKbps <= lastUnencodableKbps) {
    cirKbps = firstUnencodableKbps - 1;
  }
  // Rate 0, which an unknown unit also gives, becomes the smallest code, about 18 kbps. revExp
  // cannot be -1 here, since at this clock revExp 0 reaches every 32-bit rate.
  const RateCode rate = meterProfileRateToResExpMnt(static_cast<U32>(cirKbps), meterClockHz);
  const BurstCode burst = meterProfileBurstToExpMnt(cbsBytes);
  return {.cirRevExp = static_cast<U32>(rate.revExp),
          .cirMant = rate.mnt,
          .cirExp = rate.exp,
          .cbsMant = burst.mnt,
          .cbsExp = burst.exp,
          .eirMant = 1,
          .maxEirMant = 1,
          .resetEir = 1};
}

}  // namespace Hardware::Vorn::AradAcl
