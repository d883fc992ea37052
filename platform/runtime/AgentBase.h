#pragma once

#include "runtime/Kelbo.h"
#include "runtime/Redundancy.h"

namespace AgentBase {

/// Base of an agent. Its plug-in registers it with a `Mox::TypeRegistration`; the process creates
/// it by type name and calls `run`.
class CAgent : public Mox::Entity, public Kelbo::Mounter {
 public:
  using Entity::Entity;

  const Mox::Name& agentKelboName() const { return name(); }
  U16 cellId() const { return Cell::cellId; }
  std::string cellPath() const { return Mox::concat("cell/", cellId()); }
  MOX_CONST(Mox::Ptr<Kelbo::EntityManager>, entityManager);
  MOX_CONST(Mox::Ptr<Redundancy::RedundancyStatus>, redundancyStatus);

  /// Connects the agent to the state database and calls `doInit`; the rest follows from the loop.
  void run(const Mox::Ptr<Kelbo::EntityManager>& entityManager);

  /// Declares the mounts. `doMountsComplete` follows.
  virtual void doInit() = 0;
  virtual void doStage(const Mox::String& stageClass, const Mox::String& stageName) = 0;

  /// An entity that the agent keeps to itself, for those who call its operations by name. Null when
  /// it has none of that name.
  virtual Mox::Ptr<Mox::Entity> privateEntity(const Mox::Name& entityName) const = 0;
};

/// Ends the process with status 0, which asks for a restart. No destructor runs.
[[noreturn]] void exitForRestart();

/// Has `hook` run first in `exitForRestart`. It may throw to keep the process alive.
void exitHookIs(std::function<void()> hook);

}  // namespace AgentBase
