#include "runtime/AgentBase.h"

#include <cstdlib>

namespace AgentBase {
namespace {

void (*exitHook)() = nullptr;

}  // namespace

void CAgent::run(const Mox::Ptr<Kelbo::EntityManager>& entityManager) {
  entityManager_ = entityManager;
  redundancyStatus_ =
      entityManager->entityIs<Redundancy::RedundancyStatus>(Cell::path("redundancy/status"));
  doInit();
}

void exitForRestart() {
  if (exitHook) exitHook();
  std::_Exit(EXIT_SUCCESS);
}

void exitHookIs(void (*hook)()) { exitHook = hook; }

}  // namespace AgentBase
