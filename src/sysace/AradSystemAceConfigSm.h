#pragma once

#include "mox/Mox.h"

namespace Bfd {
class StatusIntf;
}
namespace Hardware::Vorn {
class CliConfig;
class Status;
}  // namespace Hardware::Vorn

namespace Hardware::Vorn::AradAcl {

class SystemAceConfig;

/// Derives three flags of `SystemAceConfig` from what other agents publish: the TTL-1 trap,
/// micro-BFD and the cascaded lookup. It also warns when the two chip generations of a mixed system
/// are told to treat TTL 1 differently.
class AradSystemAceConfigSm : public Mox::StateMachine {
 public:
  /// How long the two TTL-1 settings may differ, since the operator changes them one by one.
  static constexpr Mox::Seconds warningTimeInterval = 10;

  AradSystemAceConfigSm(Mox::Ptr<SystemAceConfig> systemAceConfig,
                        Mox::Ptr<const CliConfig> vornCliConfig,
                        Mox::Ptr<const Bfd::StatusIntf> bfdStatusIntf,
                        Mox::Ptr<const Status> systemStatus);

  MOX_CONST(Mox::Ptr<SystemAceConfig>, systemAceConfig);
  MOX_CONST(Mox::Ptr<const CliConfig>, vornCliConfig);
  MOX_CONST(Mox::Ptr<const Bfd::StatusIntf>, bfdStatusIntf);
  MOX_CONST(Mox::Ptr<const Status>, systemStatus);
  /// The warning has been logged, and not been taken back.
  MOX_CONST(bool, inconsistentTtl1Logged);

 private:
  void handleInitialized();
  void handleAradTrapTtl1Enabled();
  void handlePetraATrapTtl1Enabled();
  void handleBfdPerlink();
  void handlePortMapVersion();
  void handleOldestFapInSystem();
  void doMaybeSetInconsistencyTimer();
  void handleTtl1InconsistencyTimer();

  Mox::ClockReactor ttl1InconsistencyTimer_{this, [this] { handleTtl1InconsistencyTimer(); },
                                            Mox::endOfTime};
};

}  // namespace Hardware::Vorn::AradAcl
