#include "host/program/Worker.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <vector>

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

/// Takes heap until it holds `bytes`, touching every page, and gives it back: the allocator keeps
/// freed memory (`keepFreedMemory`), so what the agent takes next is already mapped.
void reserveHeap(size_t bytes) {
  // Below the size that the allocator maps on its own, so that the pieces come from the heap.
  constexpr size_t pieceBytes = size_t{4} << 20;
  const auto pageBytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<void*> pieces;
  pieces.reserve(bytes / pieceBytes + 1);
  for (size_t taken = 0; taken < bytes; taken += pieceBytes) {
    void* const piece = std::malloc(pieceBytes);
    if (!piece) break;
    auto* const bytesOf = static_cast<volatile char*>(piece);
    for (size_t at = 0; at < pieceBytes; at += pageBytes) bytesOf[at] = 0;
    pieces.push_back(piece);
  }
  // The last first, so that each joins the free top of the heap.
  for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) std::free(*piece);
}

}  // namespace

void runStandby(Channel& supervisor) {
  size_t reserved = 0;
  while (const auto message = supervisor.receive()) {
    if (message->kind == Kind::begin) runWorker(supervisor, message->text == "1");
    if (message->kind != Kind::reserve) continue;
    size_t bytes = 0;
    const std::string_view text = message->text;
    std::from_chars(text.data(), text.data() + text.size(), bytes);
    // What was reserved before lies in the free top of the heap, where the next pieces start.
    if (bytes > reserved) {
      reserveHeap(bytes);
      reserved = bytes;
    }
  }
  std::_Exit(EXIT_SUCCESS);
}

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
