#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mox/Types.h"

namespace Host {

/// One end of the socket between the supervisor and the agent's process.
class Channel {
 public:
  enum class Kind : U32 {
    // To the agent's process
    request,
    // From it
    log,
    /// Why the process is about to die.
    lastWords,
    answer,
    /// Answers a request that the supervisor has to carry out.
    restart,
    restartWithoutAgent,
    // To a standby process
    /// Have this many bytes of heap ready.
    reserve,
    /// Become the agent's process, with the agent (`1`) or without (`0`).
    begin,
  };

  struct Message {
    Kind kind;
    std::string text;
  };

  /// Takes the descriptor over.
  explicit Channel(int fd) : fd_(fd) {}
  Channel(Channel&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel();

  /// A message for a process that has gone is lost; the next `receive` tells.
  void send(Kind kind, std::string_view text = {});
  /// Nothing once the other process has gone.
  std::optional<Message> receive();
  /// Whether a message, or the other process's end, waits to be received.
  bool waiting() const;

 private:
  bool read(void* data, size_t size);

  int fd_;
};

}  // namespace Host
