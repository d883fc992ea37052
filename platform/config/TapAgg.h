#pragma once

#include "config/PolicyMap.h"
#include "mox/Mox.h"

namespace TapAgg {

MOX_ENUM(Mode, U32, disabled = 0, exclusive = 1, mixed = 2);

/// Which line cards aggregate taps.
class CliConfig : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ATTRIBUTE(Mode, mode);
  MOX_VALUES(U32, bool, linecardsInMixedMode);
};

/// The tap and tool ports.
class HwConfig : public Mox::Entity {
 public:
  using Entity::Entity;
};

/// The tap-aggregation policies and where they apply.
class PmapConfig : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_CONST(Mox::Ptr<PolicyMap::PolicyMapTypeConfig>, pmapType,
            Mox::make<PolicyMap::PolicyMapTypeConfig>("pmapType"));
  MOX_CONST(Mox::Ptr<PolicyMap::ClassMapTypeConfig>, cmapType,
            Mox::make<PolicyMap::ClassMapTypeConfig>("cmapType"));
};

/// The tool groups that the policies ask for.
class PmapGroupConfig : public Mox::Entity {
 public:
  using Entity::Entity;
};

/// The tool groups that have been set up.
class PmapGroupStatus : public Mox::Entity {
 public:
  using Entity::Entity;
};

}  // namespace TapAgg
