#pragma once

#include "mox/Mox.h"

namespace Controllerdb {

/// The state of this switch's own controller service.
class Status : public Mox::Entity {
 public:
  using Entity::Entity;
};

}  // namespace Controllerdb

namespace ControllerClient {

/// The state of this switch's connections to controllers.
class Status : public Mox::Entity {
 public:
  using Entity::Entity;
};

}  // namespace ControllerClient
