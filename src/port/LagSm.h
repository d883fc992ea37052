#pragma once

#include "engines/KytCommonSmData.h"
#include "vorn/LagStatus.h"

namespace Lag::Input {
class Config;
}

namespace Hardware::Vorn {
class Status;
}

namespace Hardware::Vorn::AradAcl {

/// Writes one LAG's entries of `lagToPort` and `portToLag` in the engines' common data. A member is
/// entered once the engines know the port, and stays until it leaves the LAG.
class LagIntfSm : public Mox::StateMachine {
 public:
  LagIntfSm(Wevin::IntfId lagId, Mox::Ptr<const LagStatus> lagStatus,
            Mox::Ptr<Kyt::KytCommonSmData> acsd);
  void reinstantiate(const Mox::Ptr<const LagStatus>& lagStatus,
                     const Mox::Ptr<Kyt::KytCommonSmData>& acsd) const;

  /// The engines have come to know a port that is configured into this LAG.
  void handleEthIntf(Wevin::IntfId intf);

  /// Takes the LAG out of both maps.
  void doPrepareToDie();

  bool hwLag() const { return lagStatus_->lagDestId().isHwLag; }

  MOX_CONST(Wevin::IntfId, lagId);
  MOX_CONST(Mox::Ptr<const LagStatus>, lagStatus);
  MOX_CONST(Mox::Ptr<Kyt::KytCommonSmData>, acsd);
  MOX_ATTRIBUTE(bool, hwLagLocal);

 private:
  void handleInitialized();
  void handleMember(Wevin::IntfId port);
  void handleDestId();
  void updateKytCommonData(Wevin::IntfId port);
  void releasePort(Wevin::IntfId port);
  bool isMember(Wevin::IntfId port) const;
};

/// Mirrors the chips' view of every LAG into the engines' common data.
class LagSm : public Mox::StateMachine {
 public:
  LagSm(Mox::Ptr<Kyt::KytCommonSmData> acsd, Mox::Ptr<const Status> systemVornStatus,
        Mox::Ptr<const Lag::Input::Config> lagInputConfig);

  void hasNotificationActiveIs(bool active) override;

  MOX_CONST(Mox::Ptr<Kyt::KytCommonSmData>, acsd);
  MOX_CONST(Mox::Ptr<const Status>, systemVornStatus);
  MOX_CONST(Mox::Ptr<const Lag::Input::Config>, lagInputConfig);
  MOX_ENTITIES(Wevin::IntfId, LagIntfSm, lagIntfSm);

 private:
  void handleInitialized();
  void handleLagStatus();
  void handleLagStatus(Wevin::IntfId lagId);
  void handleEthIntf(Wevin::IntfId intf);
};

}  // namespace Hardware::Vorn::AradAcl
