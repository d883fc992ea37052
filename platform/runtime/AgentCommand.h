#pragma once

// How the command line reaches an agent: a request in a directory, answered over a socket.

#include "mox/Mox.h"

namespace Agent {

/// The requester keeps its own end of `socket` and reads until the agent's side has closed it.
class AgentCommandRequest : public Mox::Entity {
 public:
  AgentCommandRequest(Mox::Name name, Mox::String commandType, Mox::String command, U32 socket)
      : Entity(std::move(name)),
        commandType_(std::move(commandType)),
        command_(std::move(command)),
        socket_(socket) {}

  MOX_CONST(Mox::String, commandType);
  MOX_CONST(Mox::String, command);
  MOX_CONST(U32, socket);
};

class AgentCommandRequestStatus : public Mox::Entity {
 public:
  using Entity::Entity;

  /// Has an entry for each request that was taken, with its socket: whether a callback took it
  /// without an error.
  MOX_VALUES(Mox::Name, bool, served);
};

class AgentCommandCallback : public Mox::Entity {
 public:
  AgentCommandCallback(Mox::Name name, Mox::String commandType)
      : Entity(std::move(name)), commandType_(std::move(commandType)) {}

  MOX_CONST(Mox::String, commandType);

  virtual void handleCommand(U32 socket, const Mox::String8& command) = 0;

  /// Whether the callback closes this command's socket itself, perhaps after `handleCommand` has
  /// returned. Otherwise, and after a range error, the dispatcher closes it.
  virtual bool closesSocket(const Mox::String8& /*command*/) const { return false; }
};

/// Hands each request that appears in a directory to the callback for its command type.
class AgentCommandRequestDirSm : public Mox::StateMachine {
 public:
  explicit AgentCommandRequestDirSm(const Mox::Ptr<Mox::Dir>& requestDir);

  MOX_ATTRIBUTE(Mox::Ptr<AgentCommandRequestStatus>, status);
  void agentCommandCallbackIs(const Mox::Ptr<AgentCommandCallback>& callback);

 private:
  void handleRequest(const Mox::Name& name);
  bool dispatch(const AgentCommandRequest& request);

  Mox::Ptr<Mox::Dir> requestDir_;
  Mox::HashMap<Mox::String, Mox::Ptr<AgentCommandCallback>> callbacks_;
};

}  // namespace Agent
