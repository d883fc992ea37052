/*
 * Runs an agent and ends its process; both the entity manager and the redundancy status are set
 * before doInit, so that an agent can use them there.
 */
#include "runtime/AgentBase.h"

#include <cstdlib>

namespace AgentBase {
namespace {

std::function<void()> exitHook;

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

void exitHookIs(std::function<void()> hook) { exitHook = std::move(hook); }

}  // namespace AgentBase
