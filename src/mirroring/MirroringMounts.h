/*
 * Bundles into one entity the pointers mirroring works through, with no logic of its own; const
 * targets can only be read through them.
 */
#pragma once

#include "config/Mirroring.h"

namespace Acl {
// A forward declaration only: code that dereferences the pointer must include the full type
// itself.
class StatusDp;
}
namespace Hardware::Vorn::AradTcam {
class PmfInstructionConfig;
}

namespace Hardware::Vorn::AradAcl {

/// The mounted entities of mirroring.
class MirroringMounts : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ATTRIBUTE(Mox::Ptr<const Mirroring::Config>, mirroringConfig);
  MOX_ATTRIBUTE(Mox::Ptr<const Mirroring::Status>, mirroringStatus);
  // Writable, unlike the config and status above.
  MOX_ATTRIBUTE(Mox::Ptr<Mirroring::HwStatus>, mirroringHwStatus);
  MOX_ATTRIBUTE(Mox::Ptr<const Kyt::MirroringGreTunnelStatus>, greTunnelStatus);
  MOX_ATTRIBUTE(Mox::Ptr<AradTcam::PmfInstructionConfig>, pmfInstructionConfig);
  MOX_ATTRIBUTE(Mox::Ptr<Acl::StatusDp>, aclStatusDp);
};

}  // namespace Hardware::Vorn::AradAcl
