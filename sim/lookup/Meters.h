#pragma once

// What a chip's meter tables make of a policer.

#include "sim/lookup/Pipeline.h"

namespace Sim {

/// The same in all families.
inline constexpr U32 meterClockKhz = 600'000;

/// Rates in kbps and bursts in bytes. A single-rate meter has no excess rate or burst.
struct Meter {
  /// 0 for a policer that is not in use, which has no rates.
  U32 profile = 0;
  U64 cir = 0;
  U64 cbs = 0;
  U64 eir = 0;
  U64 ebs = 0;
};

Meter readMeter(const Chip& chip, U32 policer);

/// Reports the policer of the hit, if it has one and none is reported yet: the outcomes `policer`,
/// `policerProfile`, `cirKbps`, `cbsBytes` and, with two rates, `eirKbps` and `ebsBytes`. With a
/// prefix such as "pdp" they are `pdpPolicer` and so on.
void decodePolicer(const Frame& frame, const Hit& hit, Result& result,
                   std::string_view prefix = {});

}  // namespace Sim
