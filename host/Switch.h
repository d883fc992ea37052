#pragma once

#include <memory>
#include <stdexcept>

#include "host/Configuration.h"
#include "runtime/AgentBase.h"
#include "runtime/MappedFile.h"
#include "sim/SystemSpec.h"

namespace Sim {
class System;
}

namespace Host {

class Watch;

Json success();
Json failure(std::string_view error);

/// One life of the switch software: the state database, the simulated system, the configuration
/// and the agent, resumed from the open state directory. It ends with its process, or by `abandon`;
/// destroying the agent would undo what has to outlive it.
class Switch : public Mox::PtrInterface {
 public:
  enum class Restart { none, withAgent, withoutAgent };

  Switch();
  ~Switch() override;

  /// Brings back the stored switch, if there is one. The agent starts up as the loop runs.
  void start(bool withAgent);

  /// Lets go of everything, as the death of the process would. Another `Switch` can then start.
  void abandon();

  /// Carries out a request, lets the switch settle and returns the answer.
  Json execute(std::string_view request);
  /// The same without settling. A setting is stored at once, whatever the agent makes of it.
  Json submit(std::string_view request);
  /// Runs the loop until every timer that is left is a long one. Throws `Unsettled` once it has run
  /// `settleBound` turns in one call without getting there.
  void settle();

  struct Unsettled : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  /// 0 for no bound.
  MOX_ATTRIBUTE(U64, settleBound);

  /// A restart that a request has asked for. It is for the owner to carry out.
  MOX_ATTRIBUTE(Restart, restartWanted);
  /// Has `hook` run when the agent exits to be restarted, after the state has been stored.
  void exitHookIs(std::function<void()> hook) { exitHook_ = std::move(hook); }

  // For the features

  template <class T>
  Mox::Ptr<T> entity(std::string_view path) const {
    return database_->entityIs<T>(path);
  }
  const Mox::Ptr<Kelbo::EntityManager>& database() const { return database_; }
  const Configuration& configuration() const { return configuration_; }

  /// What the system is built from.
  Sim::SystemSpec& spec() { return spec_; }
  /// Makes the files that powering on a system of this description maps, with their room. Throws
  /// `RequestError`, naming the file and the cause, where the disk has not enough.
  void makeRoomForPowerOn(const Sim::SystemSpec& spec);
  /// Builds the system, applies the stored settings and starts the agent.
  void powerOn();
  bool poweredOn() const { return system_ != nullptr; }
  Sim::System& sim() const { return *system_; }

  /// Null while the agent is down.
  const Mox::Ptr<AgentBase::CAgent>& agent() const { return agent_; }
  /// Whether the agent is up and has begun its work; on a standby supervisor it has not.
  bool agentWorking() const;
  /// Calls an operation of the agent by name. Throws `RequestError` unless the agent is working.
  std::string invoke(std::string_view operation) const;
  /// The same for an entity that the agent keeps to itself.
  std::string invoke(const Mox::Name& entityName, std::string_view operation,
                     const std::vector<std::string>& arguments = {}) const;
  /// Sets an attribute of such an entity from its text form: now, or once the agent has started.
  void agentAttributeIs(const Mox::Name& entityName, const std::string& attribute,
                        const std::string& value);
  /// While set, the attributes wait, as they would for a host that is slow to set them.
  void agentAttributesHeldIs(bool held);
  U32 starts() const;

  /// What the request `watch` watches; null when nothing is.
  Watch* watch() const { return watch_.get(); }
  /// Null ends the watch.
  void watchIs(std::unique_ptr<Watch> watch);

 private:
  Json handle(std::string_view text, bool settling);
  void change(bool settling);
  void startAgent();
  void deliverAgentAttributes();
  /// After a change of the configuration, which may move the watched packets.
  void rereadWatch();
  /// Judges the watched packets once more, and stores the count of records.
  void endWatchedRequest();

  Mox::Ptr<Kelbo::EntityManager> database_ = Mox::make<Kelbo::EntityManager>();
  Runtime::MappedFile lastUniqueId_{"lastUniqueId", sizeof(U32)};
  Configuration configuration_;
  Sim::SystemSpec spec_;
  std::unique_ptr<Sim::System> system_;
  bool withAgent_ = true;
  Mox::Ptr<AgentBase::CAgent> agent_;
  /// By entity and attribute, until the agent works.
  std::map<std::pair<Mox::Name, std::string>, std::string> agentAttributes_;
  bool agentAttributesHeld_ = false;
  std::function<void()> exitHook_;
  std::unique_ptr<Watch> watch_;
};

}  // namespace Host
