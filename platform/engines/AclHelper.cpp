/*
 * Hands an ACL's outcome to the listener, with the failed units marked for publishing and their
 * causes.
 */
#include "engines/AclHelper.h"

namespace KytHelper {

void AclHelper::aclStatusUpdateCallback(const Kyt::AclKey& key, Error error) {
  std::vector<Mox::Name> units;
  std::map<Mox::Name, std::string> causes;
  for (const auto& [unit, unitsError] : unitError()) {
    if (unitsError == Kyt::aclCreateErrorNone || !publishUnitError(unit)) continue;
    units.push_back(unit);
    if (const std::string cause = unitCause(unit); !cause.empty()) causes.emplace(unit, cause);
  }
  // Emptied before the listener runs, so that whatever it records counts towards the next outcome.
  unitErrorDelAll();
  publishUnitErrorDelAll();
  unitCauseDelAll();
  if (statusListener_) statusListener_(key, error, units, causes);
}

}  // namespace KytHelper
