#pragma once

#include "config/QosUnits.h"
#include "mox/Mox.h"

namespace Hardware::Vorn {

/// The storm control of unicast traffic to unknown destinations.
struct UnknownUnicastPolicer {
  bool configured = false;
  U64 rate = 0;
  Qos::RateUnit rateUnit = Qos::RateUnit::kbps;
  U32 burst = 0;
  Qos::BurstUnit burstUnit = Qos::BurstUnit::bytes;
  MOX_FIELDS(UnknownUnicastPolicer, configured, rate, rateUnit, burst, burstUnit);
};

/// The operator's chip-level settings.
class CliConfig : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ATTRIBUTE(bool, aradTrapTtl1, true);
  MOX_ATTRIBUTE(bool, petraATrapTtl1, true);
  MOX_ATTRIBUTE(bool, mplsOverGreEnabled);
  /// Takes effect when `CliReqConfig::unknownUnicastPolicerGenId` changes.
  MOX_ATTRIBUTE(UnknownUnicastPolicer, unknownUnicastPolicer);
};

/// The operator's chip-level requests. Each is a number that changes with every request.
class CliReqConfig : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_COUNTER(U32, unknownUnicastPolicerGenId);
};

}  // namespace Hardware::Vorn
