#include "engines/AclHelper.h"

namespace KytHelper {

void AclHelper::aclStatusUpdateCallback(const Kyt::AclKey& key, Error error) {
  std::vector<Mox::Name> units;
  for (const auto& [unit, unitsError] : unitError()) {
    if (unitsError != Kyt::aclCreateErrorNone && publishUnitError(unit)) units.push_back(unit);
  }
  unitErrorDelAll();
  publishUnitErrorDelAll();
  if (statusListener_) statusListener_(key, error, units);
}

}  // namespace KytHelper
