#include "host/program/Script.h"

#include <nlohmann/json.hpp>

#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "host/Fields.h"

namespace Host {
namespace {

bool isCommentOrEmpty(const std::string& line) {
  const size_t start = line.find_first_not_of(" \t\r");
  return start == line.npos || line[start] == '#';
}

/// Counts the braces of a request outside its strings, where a backslash skips what follows.
class Braces {
 public:
  long depth() const { return depth_; }

  void count(std::string_view text) {
    size_t at = 0;
#ifdef __SSE2__
    // 32 bytes at a time where they have no backslash: the quotes' running parity marks what lies
    // in strings.
    constexpr size_t half = 16, block = 2 * half;
    const auto mask = [&](char c) {
      const auto halfMask = [&](size_t from) {
        const auto* bytes = reinterpret_cast<const __m128i*>(text.data() + from);
        return static_cast<U32>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(bytes), _mm_set1_epi8(c))));
      };
      return halfMask(at) | halfMask(at + half) << half;
    };
    while (at + block <= text.size()) {
      if (escaped_ || mask('\\')) {
        for (const size_t stop = at + block; at < stop;) step(text[at++]);
        continue;
      }
      U32 quoted = mask('"');
      for (size_t shift = 1; shift < block; shift *= 2) quoted ^= quoted << shift;
      if (quoted_) quoted = ~quoted;
      depth_ += bits(mask('{') & ~quoted) - bits(mask('}') & ~quoted);
      quoted_ = quoted >> (block - 1);
      at += block;
    }
#endif
    while (at < text.size()) step(text[at++]);
  }

 private:
  /// Braces are few, and a bit at a time is quicker than the library's count on a machine without
  /// an instruction for it.
  static int bits(U32 set) {
    int count = 0;
    for (; set; set &= set - 1) ++count;
    return count;
  }

  void step(char c) {
    if (escaped_) {
      escaped_ = false;
    } else if (quoted_) {
      escaped_ = c == '\\';
      quoted_ = c != '"';
    } else if (c == '"') {
      quoted_ = true;
    } else {
      depth_ += (c == '{') - (c == '}');
    }
  }

  long depth_ = 0;
  bool quoted_ = false;
  bool escaped_ = false;
};

bool leavesBraceOpen(std::string_view line) {
  Braces braces;
  braces.count(line);
  return braces.depth() > 0;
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
      skipping_ = false;
      // A request of one line, as most are, is taken as it was read, without a copy.
      if (!leavesBraceOpen(line_)) return Entry{firstLine, std::exchange(line_, {})};
      request_ = line_;
      readRestOfRequest();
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
