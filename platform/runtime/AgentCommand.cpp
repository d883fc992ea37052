/*
 * Passes each request that appears in the watched directory to the callback for its command type,
 * and records the outcome in the status if one is set.
 */
#include "runtime/AgentCommand.h"

#include <unistd.h>

#include "runtime/Posix.h"

namespace Agent {

AgentCommandRequestDirSm::AgentCommandRequestDirSm(const Mox::Ptr<Mox::Dir>& requestDir)
    : requestDir_(requestDir) {
  react(requestDir_->entityPtrWatch([this](const Mox::Name& name) { handleRequest(name); }));
}

void AgentCommandRequestDirSm::agentCommandCallbackIs(
    const Mox::Ptr<AgentCommandCallback>& callback) {
  callbacks_.set(callback->commandType(), callback);
}

void AgentCommandRequestDirSm::handleRequest(const Mox::Name& name) {
  // The watch gives a name alone, so the lookup tells a new request from one that has gone, whose
  // entry is then removed.
  if (const auto request = requestDir_->entity<AgentCommandRequest>(name)) {
    const bool served = dispatch(*request);
    if (status_) status_->servedIs(name, served);
  } else if (status_) {
    status_->servedDel(name);
  }
}

bool AgentCommandRequestDirSm::dispatch(const AgentCommandRequest& request) {
  const int socket = static_cast<int>(request.socket());
  const auto callback = callbacks_.get(request.commandType());
  try {
    // Thrown inside the try block, so that an unknown type is answered like a callback's own range
    // error: the text goes to the requester, then the socket is closed.
    if (!callback) Mox::throwRangeException("Unknown command type " + request.commandType());
    callback->handleCommand(request.socket(), request.command());
    if (!callback->closesSocket(request.command())) close(socket);
    return true;
  } catch (const Mox::RangeException& error) {
    Runtime::writeAll(socket, Mox::concat(error.what(), "\n"));
    close(socket);
    return false;
  }
}

}  // namespace Agent
