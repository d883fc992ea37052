#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "host/Fields.h"
#include "host/program/Channel.h"

namespace Host {

/// Keeps the agent's process running and passes requests to it. It holds nothing of the switch.
class Supervisor {
 public:
  /// Starts the process on the open state directory.
  Supervisor();
  ~Supervisor();

  /// The answer, with what was logged and any crash since the previous one.
  Json ask(std::string_view request);

  /// Kills the process. Returns the crashes that no answer has reported.
  std::string shutDown();

  /// For the time between an answer and the next request: starts the process that is to take
  /// over at the next restart, or tells it how much heap the agent's process holds now.
  void idle();

 private:
  void start();
  void spawn();
  /// Makes the standby process the agent's; false if there is none that lives.
  bool takeStandby();
  void startStandby();
  void endStandby();
  /// Of the agent's process: its heap and other data, in bytes, from the kernel's count.
  size_t agentDataBytes() const;
  /// The process's next answer; nothing if it ends instead.
  std::optional<Channel::Message> awaitAnswer();
  void kill();
  /// Kills the process for a restart and lets it end while the next one starts: what ending
  /// takes, giving its memory back, then costs the restart nothing.
  void letGo();
  /// Waits for a process that `letGo` killed.
  void reapLetGo();
  /// Waits for the process to end and, unless it ended as asked for, notes the crash.
  void reap(bool killed);

  pid_t pid_ = 0;
  pid_t letGo_ = 0;
  std::optional<Channel> channel_;
  /// Forked ahead of a restart (`runStandby`), so that the restart costs neither the fork nor
  /// the kernel's clearing of the next process's heap.
  pid_t standby_ = 0;
  std::optional<Channel> standbyChannel_;
  size_t standbyReserve_ = 0;
  bool withAgent_ = true;
  std::string lastWords_;
  std::string crash_;
  std::vector<std::string> log_;
};

}  // namespace Host
