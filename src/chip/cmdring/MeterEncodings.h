#pragma once

// Rates and bursts as the meters hold them. Rates are in kbps, bursts in bytes, clocks in Hz.

#include "config/QosUnits.h"
#include "model/PolicerProfile.h"

namespace Hardware::Vorn::AradAcl {

inline constexpr U32 meterClockHz = 600'000'000;
inline constexpr U32 maxRateMnt = 127;
inline constexpr U32 maxRateExp = 7;

// What a policer may ask of a meter. A profile holds bursts from 64 to 4,161,536 bytes.
inline constexpr U64 minMeterRateKbps = 18;
inline constexpr U64 maxMeterRateKbps = 300'000'000;
inline constexpr U32 minMeterBurstBytes = 64;
inline constexpr U32 maxMeterBurstBytes = 127u << 15;

/// The rate mnt * 2^exp * clock / (250 * 2^(revExp + 2)).
struct RateCode {
  S32 revExp = 0;
  U32 mnt = 0;
  U32 exp = 0;
  MOX_FIELDS(RateCode, revExp, mnt, exp);
};

/// The burst (64 + mnt) * 2^exp.
struct BurstCode {
  U32 exp = 0;
  U32 mnt = 0;
  MOX_FIELDS(BurstCode, exp, mnt);
};

/// mnt * 2^exp * clock / (250 * 2^shift), rounded as the chip does and saturating at 32 bits.
U32 complexToMntExpRevExp(U32 mnt, U32 exp, U32 shift, U32 clock);

/// The finest reverse exponent that covers the rate; -1 when none does.
S32 meterRateToRevExpMnt(U32 rate, U32 clock);
/// The code of a rate under a given reverse exponent. Its mantissa can come out just above 127.
RateCode rateToResExpMnt(U32 rate, U32 clock, S32 revExp);
/// The code with the finest reverse exponent.
RateCode meterProfileRateToResExpMnt(U32 rate, U32 clock);
/// Goes on to coarser reverse exponents for as long as the error does not grow.
RateCode meterProfileRateToResExpMntOptimized(U32 rate, U32 clock);
/// Rounds down, within 64 to 4,161,536 bytes.
BurstCode meterProfileBurstToExpMnt(U32 burst);

U32 cirFromRevExpMnt(U32 revExp, U32 exp, U32 mnt, U32 clock);
U32 cbsFromExpMnt(U32 mnt, U32 exp);

// Both give 0 for a unit that they do not know.
U64 rateParamInKbps(Qos::RateUnit unit, U64 rate);
U32 burstParamInBytes(Qos::BurstUnit unit, U64 burst);

/// The profile of a single-rate policer.
PolicerProfileKey meterProfileRateBurstToKey(U64 cir, Qos::RateUnit rateUnit, U32 cbs,
                                             Qos::BurstUnit burstUnit);

}  // namespace Hardware::Vorn::AradAcl
