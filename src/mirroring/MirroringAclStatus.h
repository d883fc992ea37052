#pragma once

#include "mox/Entity.h"

namespace Hardware::Vorn::AradAcl {

/// Carries the helper's requests for an audit to `AradMirroringSm`.
class MirroringAclStatus : public Mox::Entity {
 public:
  using Entity::Entity;

  /// Every change asks for one audit.
  MOX_COUNTER(U32, verifyData);
};

}  // namespace Hardware::Vorn::AradAcl
