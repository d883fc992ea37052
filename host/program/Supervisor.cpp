#include "host/program/Supervisor.h"

#include <nlohmann/json.hpp>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>

#include "host/Switch.h"
#include "host/program/Worker.h"
#include "runtime/Posix.h"

namespace Host {
namespace {

using Kind = Channel::Kind;

// Recovery can take a warm start that stops, a cold one, and a restart that the agent asks for.
constexpr int startAttempts = 4;

std::string describeEnd(int status) {
  if (WIFEXITED(status)) return Mox::concat("the agent exited with status ", WEXITSTATUS(status));
  const char* name = sigabbrev_np(WTERMSIG(status));
  return Mox::format("the agent died of signal %d (SIG%s)", WTERMSIG(status), name ? name : "RT");
}

}  // namespace

Supervisor::Supervisor() { start(); }

Supervisor::~Supervisor() {
  kill();
  endStandby();
  reapLetGo();
}

Json Supervisor::ask(std::string_view request) {
  Json answer = success();
  if (!pid_) start();
  if (pid_) {
    channel_->send(Kind::request, request);
    const auto reply = awaitAnswer();
    if (reply && reply->kind == Kind::answer) {
      answer = Json::parse(reply->text);
    } else if (reply) {
      withAgent_ = reply->kind == Kind::restart;
      letGo();
      start();
      reapLetGo();
    } else {
      start();
    }
  }

  if (!crash_.empty()) answer = failure(std::exchange(crash_, {}));
  for (const std::string& record : std::exchange(log_, {})) {
    answer["log"].push_back(Json::parse(record));
  }
  return answer;
}

std::string Supervisor::shutDown() {
  siginfo_t ended{};
  if (pid_ && waitid(P_PID, pid_, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid) {
    reap(false);
  }
  kill();
  endStandby();
  return crash_;
}

void Supervisor::idle() {
  if (!pid_) return;
  if (!standby_) startStandby();
  // Beyond that, the allocator gives freed memory back, and a standby would hold it for nothing.
  constexpr size_t mostReserved = size_t{128} << 20;
  const size_t wanted = std::min(agentDataBytes(), mostReserved);
  if (!standby_ || wanted <= standbyReserve_) return;
  standbyReserve_ = wanted;
  standbyChannel_->send(Kind::reserve, std::to_string(wanted));
}

size_t Supervisor::agentDataBytes() const {
  // size resident shared text lib data dirty, in pages
  std::ifstream statm("/proc/" + std::to_string(pid_) + "/statm");
  size_t pages[6] = {};
  for (size_t& field : pages) statm >> field;
  return statm ? pages[5] * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

void Supervisor::start() {
  for (int attempt = 0; attempt < startAttempts; ++attempt) {
    spawn();
    if (awaitAnswer()) return;
  }
  crash_ += crash_.empty() ? "the agent does not stay up" : "; it does not stay up";
}

void Supervisor::spawn() {
  if (takeStandby()) return;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    Runtime::throwSystemError("socketpair");
  }
  const pid_t supervisor = getpid();
  const pid_t pid = fork();
  if (pid < 0) Runtime::throwSystemError("fork");
  close(ends[pid ? 1 : 0]);
  channel_.emplace(ends[pid ? 0 : 1]);
  pid_ = pid;
  if (pid) return;

  // An orphan would keep the state directory locked.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != supervisor) std::_Exit(EXIT_FAILURE);
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_DFL);
  // The standard output carries the answers alone. What the agent prints goes with its traces.
  dup2(STDERR_FILENO, STDOUT_FILENO);
  runWorker(*channel_, withAgent_);
}

bool Supervisor::takeStandby() {
  if (!standby_) return false;
  siginfo_t ended{};
  if (waitid(P_PID, standby_, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid) {
    endStandby();
    return false;
  }
  // It waits at the least priority, where a loaded machine would be slow to give it the turn in
  // which it takes its priority back: it gets the supervisor's first. It only gave its priority
  // up where it may take it back, and so where the supervisor may give it.
  errno = 0;
  if (const int nice = getpriority(PRIO_PROCESS, 0); errno == 0) {
    setpriority(PRIO_PROCESS, static_cast<id_t>(standby_), nice);
  }
  pid_ = std::exchange(standby_, 0);
  channel_.emplace(std::move(*standbyChannel_));
  standbyChannel_.reset();
  standbyReserve_ = 0;
  channel_->send(Kind::begin, withAgent_ ? "1" : "0");
  return true;
}

void Supervisor::startStandby() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  const pid_t supervisor = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(ends[0]);
    close(ends[1]);
    return;
  }
  close(ends[pid ? 1 : 0]);
  if (pid) {
    standby_ = pid;
    standbyChannel_.emplace(ends[0]);
    return;
  }

  // The agent's process must see the supervisor's end close when it goes.
  channel_.reset();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != supervisor) std::_Exit(EXIT_FAILURE);
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_DFL);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  Channel channel(ends[1]);
  runStandby(channel);
}

void Supervisor::endStandby() {
  if (!standby_) return;
  ::kill(standby_, SIGKILL);
  int status = 0;
  while (waitpid(standby_, &status, 0) < 0 && errno == EINTR) {
  }
  standby_ = 0;
  standbyChannel_.reset();
  standbyReserve_ = 0;
}

std::optional<Channel::Message> Supervisor::awaitAnswer() {
  while (auto message = channel_->receive()) {
    if (message->kind == Kind::log) {
      log_.push_back(std::move(message->text));
    } else if (message->kind == Kind::lastWords) {
      lastWords_ = std::move(message->text);
    } else {
      return message;
    }
  }
  reap(false);
  return std::nullopt;
}

void Supervisor::kill() {
  if (!pid_) return;
  ::kill(pid_, SIGKILL);
  reap(true);
}

void Supervisor::letGo() {
  if (!pid_) return;
  ::kill(pid_, SIGKILL);
  letGo_ = std::exchange(pid_, 0);
  channel_.reset();
  lastWords_.clear();
}

void Supervisor::reapLetGo() {
  if (!letGo_) return;
  int status = 0;
  while (waitpid(letGo_, &status, 0) < 0 && errno == EINTR) {
  }
  letGo_ = 0;
}

void Supervisor::reap(bool killed) {
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = 0;
  channel_.reset();
  const std::string lastWords = std::exchange(lastWords_, {});
  if (killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) return;

  const std::string crash = describeEnd(status) + (lastWords.empty() ? "" : ": " + lastWords);
  if (!crash_.ends_with(crash)) crash_ += (crash_.empty() ? "" : "; then ") + crash;
}

}  // namespace Host
