/*
 * Formats each message once and gives it to every live capture, or to standard error when there is
 * none. Captures join a shared list when made and leave it when destroyed, so nested ones get the
 * same records.
 */
#include "trace/Log.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace Mox {
namespace {

std::vector<LogCapture*>& captures() {
  // Not freed, so that it outlasts static objects that log while they are destroyed.
  static auto* instance = new std::vector<LogCapture*>;
  return *instance;
}

}  // namespace

void logList(const LogHandle& handle, Printables args) {
  const LogRecord record{handle.id, handle.severity, formatList(handle.format, args)};
  if (captures().empty()) std::fprintf(stderr, "%%%s: %s\n", handle.id, record.text.c_str());
  for (LogCapture* capture : captures()) {
    capture->records_.push_back(record);
    // Runs after the record is stored, so the listener already finds it in `records`.
    if (capture->listener_) capture->listener_(record);
  }
}

LogCapture::LogCapture() { captures().push_back(this); }

LogCapture::~LogCapture() { std::erase(captures(), this); }

size_t LogCapture::count(std::string_view id) const {
  return std::ranges::count(records_, id, &LogRecord::id);
}

std::vector<LogRecord> LogCapture::take() { return std::exchange(records_, {}); }

}  // namespace Mox
