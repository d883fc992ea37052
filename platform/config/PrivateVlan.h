#pragma once

// The switch that is simulated here has no private VLANs, so their library has nothing to derive.

#include "config/Bridging.h"

namespace PrivateVlanLib {

class LibState : public Mox::Entity {
 public:
  using Entity::Entity;
};

class LibSm : public Mox::StateMachine {
 public:
  LibSm(Mox::Ptr<const Bridging::Config> bridgingConfig, Mox::Ptr<LibState> state)
      : bridgingConfig_(std::move(bridgingConfig)), state_(std::move(state)) {}

  MOX_CONST(Mox::Ptr<const Bridging::Config>, bridgingConfig);
  MOX_CONST(Mox::Ptr<LibState>, state);
};

}  // namespace PrivateVlanLib
