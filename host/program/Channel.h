#pragma once

#include <optional>
#include <string>
#include <string_view>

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
  };

  struct Message {
    Kind kind;
    std::string text;
  };

  /// Takes the descriptor over.
  explicit Channel(int fd) : fd_(fd) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel();

  /// A message for a process that has gone is lost; the next `receive` tells.
  void send(Kind kind, std::string_view text = {});
  /// Nothing once the other process has gone.
  std::optional<Message> receive();

 private:
  bool read(void* data, size_t size);

  int fd_;
};

}  // namespace Host
