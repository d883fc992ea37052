#include "host/program/Script.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "host/Fields.h"

namespace Host {
namespace {

constexpr std::string_view blanks = " \t\r";
/// What `Script` keeps of a line or a request at most: one byte beyond what a request may have.
constexpr size_t longest = maxRequestBytes + 1;

bool isCommentOrEmpty(std::string_view line) {
  const size_t start = line.find_first_not_of(blanks);
  return start == line.npos || line[start] == '#';
}

/// Braces are few, and a bit at a time is quicker than the library's count on a machine without
/// an instruction for it.
int bits(U32 set) {
  int count = 0;
  for (; set; set &= set - 1) ++count;
  return count;
}

/// What the parser finds in a request that goes on over lines, where all that counts is where it
/// ends or goes wrong: it builds nothing, so that it takes no more memory than the text.
struct Ignored {
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(size_t) { return true; }
  bool key(Json::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

}  // namespace

void Script::Braces::count(std::string_view text) {
  size_t at = 0;
#ifdef __SSE2__
  // 32 bytes at a time where they have no backslash: the quotes' running parity marks what lies in
  // strings.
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

void Script::Braces::step(char c) {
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

// A line is read in parts, so that no more of it is kept than a request may have.
bool Script::readLine() {
  if (std::exchange(lineUnread_, false)) return true;
  ++lineNumber_;
  line_.clear();
  lineBytes_ = 0;
  cutBraces_ = {};
  cutHasText_ = false;
  constexpr std::streamsize partBytes = 1 << 16;
  char part[partBytes];
  for (bool read = false;; read = true) {
    in_.getline(part, partBytes);
    const auto got = static_cast<size_t>(in_.gcount());
    // The newline was taken, and not stored; at the end of the input, no newline may follow.
    const bool ended = !in_.fail() && !in_.eof();
    const bool full = in_.fail() && !in_.eof() && !in_.bad() && got == partBytes - 1;
    keep({part, ended ? got - 1 : got});
    if (!full) return ended || read || got > 0;
    in_.clear();
  }
}

void Script::keep(std::string_view part) {
  const bool cut = lineBytes_ > line_.size();
  lineBytes_ += part.size();
  const size_t room = longest - line_.size();
  // A line of more than one part takes room for the longest at once: only what it writes becomes
  // memory, where doubling would keep each smaller buffer that it copied from.
  if (!line_.empty() && line_.size() + part.size() > line_.capacity()) line_.reserve(longest);
  if (part.size() <= room) {
    line_.append(part);
    return;
  }
  line_.append(part.substr(0, room));
  if (!cut) cutBraces_.count(line_);
  const std::string_view dropped = part.substr(room);
  cutBraces_.count(dropped);
  cutHasText_ = cutHasText_ || dropped.find_first_not_of(blanks) != dropped.npos;
}

// A comment longer than a request can be is cut, and a line is blank only if all of it is.
bool Script::lineIsCommentOrEmpty() const {
  if (lineBytes_ == line_.size() || line_.find_first_not_of(blanks) != line_.npos) {
    return isCommentOrEmpty(line_);
  }
  return !cutHasText_;
}

long Script::lineDepth() const {
  if (lineBytes_ > line_.size()) return cutBraces_.depth();
  Braces braces;
  braces.count(line_);
  return braces.depth();
}

std::optional<Script::Entry> Script::next() {
  while (readLine()) {
    if (lineIsCommentOrEmpty()) {
      onComment_(line_);
    } else if (!skipping_ || line_.starts_with('{')) {
      const size_t firstLine = lineNumber_;
      skipping_ = false;
      if (lineBytes_ > maxRequestBytes) return refuseTooLarge(firstLine, 0, 0);
      // A request of one line, as most are, is taken as it was read, without a copy.
      if (lineDepth() <= 0) return Entry{firstLine, std::exchange(line_, {})};
      request_ = line_;
      readRestOfRequest();
      if (tooLarge_) {
        Braces braces;
        braces.count(request_);
        return refuseTooLarge(firstLine, request_.size(), braces.depth());
      }
      return Entry{firstLine, std::move(request_)};
    }
  }
  return std::nullopt;
}

// The parser draws lines through `underflow` for as long as they can still become a request.
void Script::readRestOfRequest() {
  request_ += '\n';
  lastLineStart_ = 0;
  tooLarge_ = false;
  setg(request_.data(), request_.data(), request_.data() + request_.size());
  std::istream lines(this);
  Ignored ignored;
  if (Json::sax_parse(lines, &ignored, Json::input_format_t::json, false) || tooLarge_) return;
  skipping_ = true;
  const bool failedAtLineStart = lastLineStart_ && gptr() == eback() + 1;
  if (failedAtLineStart && line_.starts_with('{') && !lineUnread_) {
    request_.resize(lastLineStart_);
    lineUnread_ = true;
  }
}

Script::int_type Script::underflow() {
  do {
    if (!readLine()) return traits_type::eof();
  } while (lineIsCommentOrEmpty());
  // No nested object has an op, so the previous request was left unfinished.
  if (line_.starts_with("{\"op\"")) {
    lineUnread_ = true;
    return traits_type::eof();
  }
  if (request_.size() + lineBytes_ > maxRequestBytes) {
    tooLarge_ = true;
    return traits_type::eof();
  }
  lastLineStart_ = request_.size();
  if (request_.size() + line_.size() + 1 > std::max(request_.capacity(), size_t{1} << 20)) {
    request_.reserve(longest);
  }
  request_ += line_;
  request_ += '\n';
  char* start = request_.data() + lastLineStart_;
  setg(start, start, request_.data() + request_.size());
  return traits_type::to_int_type(*start);
}

Script::Entry Script::refuseTooLarge(size_t firstLine, size_t bytes, long depth) {
  bytes += lineBytes_;
  depth += lineDepth();
  while (depth > 0 && readLine()) {
    if (lineIsCommentOrEmpty()) continue;
    if (line_.starts_with("{\"op\"")) {
      lineUnread_ = true;
      break;
    }
    bytes += 1 + lineBytes_;
    depth += lineDepth();
  }
  skipping_ = true;
  request_.clear();
  return {firstLine, {}, tooLargeRequest(bytes)};
}

}  // namespace Host
