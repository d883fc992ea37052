#include "host/program/Worker.h"

#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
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
/// freed memory (`keepFreedMemory`), so what the agent takes next is already mapped. It stops when
/// the supervisor has more to say, and tells whether it took all.
bool reserveHeap(size_t bytes, const Channel& supervisor) {
  // Below the size that the allocator maps on its own, so that the pieces come from the heap, and
  // small enough that the supervisor, when it wants the process, waits for one piece at most.
  constexpr size_t pieceBytes = size_t{1} << 20;
  const auto pageBytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<void*> pieces;
  pieces.reserve(bytes / pieceBytes + 1);
  bool whole = true;
  for (size_t taken = 0; taken < bytes; taken += pieceBytes) {
    void* const piece = std::malloc(pieceBytes);
    if (!piece || supervisor.waiting()) {
      std::free(piece);
      whole = false;
      break;
    }
    auto* const bytesOf = static_cast<volatile char*>(piece);
    for (size_t at = 0; at < pieceBytes; at += pageBytes) bytesOf[at] = 0;
    pieces.push_back(piece);
  }
  // The last first, so that each joins the free top of the heap.
  for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) std::free(*piece);
  return whole;
}

/// Lowers the process to the least priority while it only prepares, where it may go back to
/// the one that it has: as root, or within its limit for nice values. The old one, if so.
std::optional<int> yieldWhileWaiting() {
  constexpr int least = 19, niceRange = 20;
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);
  rlimit limit{};
  if (errno != 0 || getrlimit(RLIMIT_NICE, &limit) != 0) return std::nullopt;
  const bool mayReturn = geteuid() == 0 || limit.rlim_cur == RLIM_INFINITY ||
                         niceRange - static_cast<int>(limit.rlim_cur) <= nice;
  if (!mayReturn || setpriority(PRIO_PROCESS, 0, least) != 0) return std::nullopt;
  return nice;
}

}  // namespace

void runStandby(Channel& supervisor) {
  const std::optional<int> nice = yieldWhileWaiting();
  size_t reserved = 0;
  while (const auto message = supervisor.receive()) {
    if (message->kind == Kind::begin) {
      if (nice) setpriority(PRIO_PROCESS, 0, *nice);
      runWorker(supervisor, message->text == "1");
    }
    if (message->kind != Kind::reserve) continue;
    size_t bytes = 0;
    const std::string_view text = message->text;
    std::from_chars(text.data(), text.data() + text.size(), bytes);
    // What was reserved before lies in the free top of the heap, where the next pieces start.
    if (bytes > reserved && reserveHeap(bytes, supervisor)) reserved = bytes;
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
