#include "host/program/Worker.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "host/Switch.h"
#include "host/program/Channel.h"
#include "host/program/Report.h"
#include "mox/ReportedExceptions.h"
#include "trace/Log.h"

namespace Host {
namespace {

using Kind = Channel::Kind;

Channel* assertionChannel = nullptr;

void serve(Channel& supervisor, bool withAgent) {
  Mox::LogCapture log;
  log.listenerIs([&supervisor](const Mox::LogRecord& record) {
    supervisor.send(Kind::log, toLine({{"id", record.id}, {"text", record.text}}));
  });

  // Never destroyed, like the agent that it holds.
  const U64 exceptions = Mox::notificationExceptions();
  Switch& sw = *new Switch;
  sw.start(withAgent);
  sw.settle();
  // A start that a reactor gave up on, such as a shadow region that cannot be mapped, would leave
  // an agent that applies nothing while the changes are answered: it fails, as a file that cannot
  // be opened does.
  if (Mox::notificationExceptions() != exceptions) {
    throw std::runtime_error(Mox::lastNotificationException());
  }
  supervisor.send(Kind::answer, toLine(success()));

  while (const auto request = supervisor.receive()) {
    const Json answer = sw.execute(request->text);
    log.take();
    switch (sw.restartWanted()) {
      case Switch::Restart::none:
        supervisor.send(Kind::answer, toLine(answer));
        break;
      case Switch::Restart::withAgent:
        supervisor.send(Kind::restart);
        break;
      case Switch::Restart::withoutAgent:
        supervisor.send(Kind::restartWithoutAgent);
        break;
    }
  }
}

}  // namespace

void runWorker(Channel& supervisor, bool withAgent) {
  assertionChannel = &supervisor;
  Mox::assertionHookIs(
      [](const std::string& report) { assertionChannel->send(Kind::lastWords, report); });
  try {
    serve(supervisor, withAgent);
  } catch (const std::exception& error) {
    supervisor.send(Kind::lastWords, error.what());
  }
  std::_Exit(EXIT_FAILURE);
}

}  // namespace Host
