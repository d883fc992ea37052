#pragma once

#include <set>

#include "mox/Mox.h"

namespace KytCapacity {

struct TableKey {
  Mox::Name table;
  Mox::Name feature;
  Mox::Name chip;
  MOX_FIELDS(TableKey, table, feature, chip);
};

/// One feature's share of one table on one chip, in entries.
struct TableUsage {
  U32 used = 0;
  /// What the feature could still get.
  U32 free = 0;
  /// What is set aside for the feature, used or not.
  U32 committed = 0;
  U32 max = 0;
  MOX_FIELDS(TableUsage, used, free, committed, max);
};

/// How full the hardware tables of one agent are.
class TableCapacity : public Mox::Entity {
 public:
  using Entity::Entity;
  using Features = std::set<Mox::Name>;

  MOX_ORDERED_VALUES(TableKey, TableUsage, entry);
  /// By table.
  MOX_ORDERED_VALUES(Mox::Name, Features, tableFeature);
  /// Raised by a reader that wants the figures of this moment, not those of the last poll.
  MOX_COUNTER(U32, refreshRequest);
};

}  // namespace KytCapacity
