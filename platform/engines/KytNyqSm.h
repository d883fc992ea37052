#pragma once

#include "config/Controller.h"
#include "config/Routing.h"
#include "engines/KytCommonSmData.h"

namespace Kyt {

/// The controller engine. It tells a back end which TCP ports carry the switch's traffic with
/// network controllers.
///
/// A back end acts only when a rule is switched on or off. So a rule whose port changes, and every
/// rule when routing does, is switched off and on again.
class KytNyqSm : public KytBaseSm {
 public:
  struct Inputs {
    Mox::Ptr<KytCommonSmData> acsd;
    Mox::Ptr<const Controllerdb::Status> controllerdbStatus;
    Mox::Ptr<const ControllerClient::Status> controllerClientStatus;
    Mox::Ptr<const Routing::RoutingInfo> routingInfo;
  };

  /// Has the back end check every rule against what it was last told.
  void verifyRules();

 protected:
  explicit KytNyqSm(Inputs inputs) : KytBaseSm(inputs.acsd), inputs_(std::move(inputs)) {}

  virtual void setControllerHeartbeatRule(bool enable, U16 port) = 0;
  virtual void setClientHeartbeatRule(bool enable, U16 port) = 0;
  virtual void setNyqControllerRule(bool enable, U16 port) = 0;
  virtual void setNyqClientRule(bool enable, U16 port) = 0;

  virtual void verifyControllerHeartbeatRule(bool enable, U16 port) = 0;
  virtual void verifyClientHeartbeatRule(bool enable, U16 port) = 0;
  virtual void verifyNyqControllerRule(bool enable, U16 port) = 0;
  virtual void verifyNyqClientRule(bool enable, U16 port) = 0;

 private:
  using Hook = void (KytNyqSm::*)(bool enable, U16 port);

  struct Rule {
    const Controller::ServiceStatus& service;
    U16 (Controller::ServiceStatus::*configuredPort)() const;
    Hook set;
    Hook verify;
    /// 0 while the rule is off.
    U16 activePort = 0;
  };

  void start() override;
  void updateRules(bool rewrite);

  Inputs inputs_;
  std::vector<Rule> rules_;
};

}  // namespace Kyt
