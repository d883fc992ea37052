#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mox/Format.h"

namespace Mox {

enum class Severity { emergency, alert, critical, error, warning, notice, info, debug };

inline constexpr const char* NoActionRequired =
    "No action is required -- this message is for information only.";

/// A message for the operator. Define each once, as an `inline constexpr` named by its identifier.
struct LogHandle {
  const char* id;
  Severity severity;
  const char* format;  ///< As `Mox::format` takes it.
  const char* explanation;
  const char* recommendedAction;

  /// Whether the message may be logged now. There is no rate limit.
  bool okToLog() const { return true; }
};

struct LogRecord {
  std::string id;
  Severity severity;
  std::string text;
};

void logList(const LogHandle& handle, Printables args);

template <class... Args>
void log(const LogHandle& handle, const Args&... args) {
  if (handle.okToLog()) logList(handle, {args...});
}

/// Takes what is logged while it lives; without one, messages go to standard error. Captures nest.
class LogCapture {
 public:
  LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture();

  const std::vector<LogRecord>& records() const { return records_; }
  size_t count(std::string_view id) const;

  /// Returns the records and forgets them.
  std::vector<LogRecord> take();

  /// Also hands each record to `listener` as it is logged.
  void listenerIs(std::function<void(const LogRecord&)> listener) { listener_ = listener; }

 private:
  friend void logList(const LogHandle&, Printables);

  std::vector<LogRecord> records_;
  std::function<void(const LogRecord&)> listener_;
};

}  // namespace Mox
