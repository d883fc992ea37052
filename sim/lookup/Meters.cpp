/*
 * Turns a policer number into rates and bursts from the chip's meter tables, and enters them into
 * a lookup result. The policer selects a profile, whose mantissas and exponents give the values.
 * Zeros carry meaning from one step to the next: profile 0 means no rates, and an excess burst of
 * 0 means a single rate.
 */
#include "sim/lookup/Meters.h"

#include <cctype>

namespace Sim {
namespace {

struct Field {
  U32 lsb;
  U32 bits;
};

/// Where a profile holds the rate and the burst of one of its two buckets.
struct Bucket {
  Field rateMant, rateExp, rateRevExp, burstMant, burstExp;
};

constexpr Bucket committed{{25, 7}, {39, 3}, {55, 4}, {5, 6}, {11, 4}};
constexpr Bucket excess{{32, 7}, {42, 3}, {59, 4}, {15, 6}, {21, 4}};
constexpr Field resetEir{4, 1};

constexpr U32 policersPerEntry = 4;
constexpr U32 selectionBits = 10;

}  // namespace

Meter readMeter(const Chip& chip, U32 policer) {
  Meter meter;
  // Four 10-bit selections share an entry: policer 6 is read from entry 1 at bit 20.
  meter.profile = chip.field(Table::meterSelect, policer / policersPerEntry,
                             policer % policersPerEntry * selectionBits, selectionBits);
  if (meter.profile == 0) return meter;

  const auto read = [&](Field field) {
    return chip.field(Table::meterProfile, meter.profile, field.lsb, field.bits);
  };
  const auto rate = [&](const Bucket& bucket) {
    // With mantissa 64, exponent 0 and reverse exponent 7 this is 64 * 600000 >> 7 = 300000 kbps.
    return (read(bucket.rateMant) * meterClockKhz << read(bucket.rateExp)) >>
           read(bucket.rateRevExp);
  };
  const auto burst = [&](const Bucket& bucket) {
    constexpr U64 leadingBit = 64;
    return (leadingBit + read(bucket.burstMant)) << read(bucket.burstExp);
  };
  meter.cir = rate(committed);
  meter.cbs = burst(committed);
  if (!read(resetEir)) {
    meter.eir = rate(excess);
    meter.ebs = burst(excess);
  }
  return meter;
}

void decodePolicer(const Frame& frame, const Hit& hit, Result& result, std::string_view prefix) {
  // The meter pointer has a valid bit of its own.
  const U32 pointer = hit.value(TcamAction::policer).value_or(0);
  if (!(pointer & 1)) return;

  const auto report = [&](std::string name, U64 value) {
    if (!prefix.empty()) name[0] = std::toupper(name[0]);
    return result.outcomes.emplace(name.insert(0, prefix), value).second;
  };
  // A policer already reported under this prefix ends the call, so the values of two hits do not
  // mix.
  if (!report("policer", pointer >> 1)) return;
  const Meter meter = readMeter(frame.chip, pointer >> 1);
  report("policerProfile", meter.profile);
  if (meter.profile == 0) return;
  report("cirKbps", meter.cir);
  report("cbsBytes", meter.cbs);
  // A burst that was read is at least 64, so 0 means that the excess bucket was skipped.
  if (meter.ebs == 0) return;
  report("eirKbps", meter.eir);
  report("ebsBytes", meter.ebs);
}

}  // namespace Sim
