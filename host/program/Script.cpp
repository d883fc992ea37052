#include "host/program/Script.h"

#include <nlohmann/json.hpp>

#include "host/Fields.h"

namespace Host {
namespace {

bool isCommentOrEmpty(const std::string& line) {
  const size_t start = line.find_first_not_of(" \t\r");
  return start == line.npos || line[start] == '#';
}

bool leavesBraceOpen(const std::string& line) {
  long depth = 0;
  bool quoted = false;
  for (size_t at = 0; at < line.size(); ++at) {
    const char c = line[at];
    if (c == '"') {
      quoted = !quoted;
    } else if (quoted) {
      at += c == '\\';
    } else {
      depth += (c == '{') - (c == '}');
    }
  }
  return depth > 0;
}

}  // namespace

bool Script::readLine() {
  if (std::exchange(lineUnread_, false)) return true;
  ++lineNumber_;
  return static_cast<bool>(std::getline(in_, line_));
}

std::optional<Script::Entry> Script::next() {
  while (readLine()) {
    if (isCommentOrEmpty(line_)) {
      onComment_(line_);
    } else if (!skipping_ || line_.starts_with('{')) {
      const size_t firstLine = lineNumber_;
      request_ = line_;
      skipping_ = false;
      if (leavesBraceOpen(request_)) readRestOfRequest();
      return Entry{firstLine, std::move(request_)};
    }
  }
  return std::nullopt;
}

// The parser draws lines through `underflow` for as long as they can still become a request.
void Script::readRestOfRequest() {
  request_ += '\n';
  lastLineStart_ = 0;
  setg(request_.data(), request_.data(), request_.data() + request_.size());
  try {
    std::istream lines(this);
    Json ignored;
    lines >> ignored;
  } catch (const Json::exception&) {
    skipping_ = true;
    const bool failedAtLineStart = lastLineStart_ && gptr() == eback() + 1;
    if (failedAtLineStart && line_.starts_with('{') && !lineUnread_) {
      request_.resize(lastLineStart_);
      lineUnread_ = true;
    }
  }
}

Script::int_type Script::underflow() {
  do {
    if (!readLine()) return traits_type::eof();
  } while (isCommentOrEmpty(line_));
  // No nested object has an op, so the previous request was left unfinished.
  if (line_.starts_with("{\"op\"")) {
    lineUnread_ = true;
    return traits_type::eof();
  }
  lastLineStart_ = request_.size();
  request_ += line_ + '\n';
  char* start = request_.data() + lastLineStart_;
  setg(start, start, request_.data() + request_.size());
  return traits_type::to_int_type(*start);
}

}  // namespace Host
