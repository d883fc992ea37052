/*
 * Turns the state of two services into port rules, a heartbeat rule and a main one for each. The
 * watches end in updateRules(), which compares the port wanted with the one in force and calls the
 * back end's hooks where they differ, or for every active rule after a routing change.
 */
#include "engines/KytNyqSm.h"

namespace Kyt {

using Controller::ServiceStatus;

void KytNyqSm::start() {
  const ServiceStatus& controller = *inputs_.controllerdbStatus;
  const ServiceStatus& client = *inputs_.controllerClientStatus;
  // Each rule starts with activePort 0, so the first update() switches on just those with an
  // enabled service and a port.
  rules_ = std::vector<Rule>{
      {controller, &ServiceStatus::heartbeatPort, &KytNyqSm::setControllerHeartbeatRule,
       &KytNyqSm::verifyControllerHeartbeatRule},
      {client, &ServiceStatus::heartbeatPort, &KytNyqSm::setClientHeartbeatRule,
       &KytNyqSm::verifyClientHeartbeatRule},
      {controller, &ServiceStatus::port, &KytNyqSm::setNyqControllerRule,
       &KytNyqSm::verifyNyqControllerRule},
      {client, &ServiceStatus::port, &KytNyqSm::setNyqClientRule, &KytNyqSm::verifyNyqClientRule},
  };

  const auto update = [this] { updateRules(false); };
  for (const ServiceStatus* service : {&controller, &client}) {
    react(service->enabledWatch(update));
    react(service->portWatch(update));
    react(service->heartbeatPortWatch(update));
  }
  react(inputs_.routingInfo->routingWatch([this] { updateRules(true); }));
  update();
}

void KytNyqSm::updateRules(bool rewrite) {
  for (Rule& rule : rules_) {
    const U16 port = (rule.service.*rule.configuredPort)();
    // A disabled service wants port 0, the value of a rule that is off, so changing its port
    // meanwhile leads to no call.
    const U16 wanted = rule.service.enabled() ? port : 0;
    if (wanted == rule.activePort && !rewrite) continue;
    // Never the old port: a back end may keep one port for both heartbeat rules.
    if (rule.activePort != 0) (this->*rule.set)(false, port);
    if (wanted != 0) (this->*rule.set)(true, port);
    rule.activePort = wanted;
  }
}

void KytNyqSm::verifyRules() {
  for (const Rule& rule : rules_) (this->*rule.verify)(rule.activePort != 0, rule.activePort);
}

}  // namespace Kyt
