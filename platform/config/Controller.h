#pragma once

#include "mox/Mox.h"

namespace Controller {

/// One side of the switch's connections with network controllers.
class ServiceStatus : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ATTRIBUTE(bool, enabled);
  /// The TCP ports of the connection and of its heartbeats; 0 for one that is not used.
  MOX_ATTRIBUTE(U16, port);
  MOX_ATTRIBUTE(U16, heartbeatPort);
};

}  // namespace Controller

namespace Controllerdb {

/// The state of this switch's own controller service.
class Status : public Controller::ServiceStatus {
 public:
  using ServiceStatus::ServiceStatus;
};

}  // namespace Controllerdb

namespace ControllerClient {

/// The state of this switch's connections to controllers.
class Status : public Controller::ServiceStatus {
 public:
  using ServiceStatus::ServiceStatus;
};

}  // namespace ControllerClient
