/*
 * Gathers in one entity the configuration and status objects that tap aggregation works with, so
 * that code can take them all through a single pointer; the ones held as pointers to const can
 * only be read through it, the others also changed.
 */
#pragma once

#include "config/PolicyMap.h"
#include "config/TapAgg.h"
#include "vorn/Rilk.h"

namespace Acl {
// Declared only, as is the one below: code that reads through these pointers includes the full
// headers itself.
class Config;
}
namespace Lag::Input {
class Config;
}

namespace Hardware::Vorn::AradAcl {

/// The mounted entities of tap aggregation.
class TapAggMounts : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ATTRIBUTE(Mox::Ptr<TapAgg::HwConfig>, tapAggConfig);
  MOX_ATTRIBUTE(Mox::Ptr<Rilk::MirroringStatus>, tapAggStatus);
  MOX_ATTRIBUTE(Mox::Ptr<const TapAgg::CliConfig>, cliConfig);
  MOX_ATTRIBUTE(Mox::Ptr<const TapAgg::PmapConfig>, tapAggPmapConfig);
  MOX_ATTRIBUTE(Mox::Ptr<TapAgg::PmapGroupConfig>, tapAggPmapGroupConfig);
  MOX_ATTRIBUTE(Mox::Ptr<const TapAgg::PmapGroupStatus>, tapAggPmapGroupStatus);
  MOX_ATTRIBUTE(Mox::Ptr<const PolicyMap::PolicyMapStatusRequestDir>, tapAggStatusRequestDir);
  MOX_ATTRIBUTE(Mox::Ptr<PolicyMap::PolicyMapTypeStatus>, policyStatus);
  MOX_ATTRIBUTE(Mox::Ptr<const Lag::Input::Config>, lagInputConfig);
  MOX_ATTRIBUTE(Mox::Ptr<const Acl::Config>, aclConfig);
};

}  // namespace Hardware::Vorn::AradAcl
