/*
 * Turns each rule of the controller engine into a port in the helper and an enable flag in the
 * system ACE configuration. The setters write no entry themselves.
 */
#include "sysace/AradNyqSm.h"

#include "sysace/SystemAceConfig.h"

namespace Hardware::Vorn::AradAcl {

AradNyqSm::AradNyqSm(Inputs inputs, Mox::Ptr<SystemAceConfig> systemAceConfig,
                     Mox::Ptr<AradNyqHelper> nyqHelper)
    : KytNyqSm(std::move(inputs)),
      systemAceConfig_(std::move(systemAceConfig)),
      nyqHelper_(std::move(nyqHelper)) {
  // Comes last because the setters use both pointers.
  initializedIs(true);
}

// The entries are written inside the flag's setter, so the port is stored first.

void AradNyqSm::setControllerHeartbeatRule(bool enable, U16 port) {
  // Both heartbeat rules share this one port, so whichever is set later decides it for both.
  nyqHelper_->nyqClientHeartbeatPortIs(port);
  systemAceConfig_->nyqControllerHeartbeatAceEnabledIs(enable);
}

void AradNyqSm::setClientHeartbeatRule(bool enable, U16 port) {
  nyqHelper_->nyqClientHeartbeatPortIs(port);
  systemAceConfig_->nyqClientHeartbeatAceEnabledIs(enable);
}

void AradNyqSm::setNyqControllerRule(bool enable, U16 port) {
  nyqHelper_->nyqControllerPortIs(port);
  systemAceConfig_->nyqControllerAceEnabledIs(enable);
}

void AradNyqSm::setNyqClientRule(bool enable, U16 port) {
  nyqHelper_->nyqClientPortIs(port);
  systemAceConfig_->nyqClientAceEnabledIs(enable);
}

}  // namespace Hardware::Vorn::AradAcl
