#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

namespace Host {

/// Cuts the input into requests. It never reads beyond the line on which a request ends or goes
/// wrong, so that whoever writes the input can wait for each answer. It keeps no more of a request
/// than `maxRequestBytes`: a longer one is refused whole, by its size.
class Script : private std::streambuf {
 public:
  struct Entry {
    size_t line;
    /// Not necessarily JSON.
    std::string text;
    /// Why the request is refused before it is read, in place of its text; empty when it is not.
    std::string refusal;
  };

  /// `onComment` gets the comment lines and the empty lines between requests.
  Script(std::istream& in, std::function<void(const std::string&)> onComment)
      : in_(in), onComment_(std::move(onComment)) {}

  std::optional<Entry> next();

 private:
  /// Counts the braces of a request outside its strings, where a backslash skips what follows.
  class Braces {
   public:
    long depth() const { return depth_; }
    void count(std::string_view text);

   private:
    void step(char c);

    long depth_ = 0;
    bool quoted_ = false;
    bool escaped_ = false;
  };

  bool readLine();
  /// Keeps what `readLine` has read of the line, up to one byte beyond the longest request.
  void keep(std::string_view part);
  bool lineIsCommentOrEmpty() const;
  /// Of the whole line, also beyond what is kept of it.
  long lineDepth() const;
  void readRestOfRequest();
  /// Reads the rest of a request that is too large, up to the line on which its braces close,
  /// and refuses it by its size: `bytes` before this line, which is its own too, and their braces.
  Entry refuseTooLarge(size_t firstLine, size_t bytes, long depth);
  int_type underflow() override;

  std::istream& in_;
  std::function<void(const std::string&)> onComment_;
  /// Of a line longer than a request can be, as much as that and a byte.
  std::string line_;
  size_t lineNumber_ = 0;
  /// The whole length of `line_`, of which more may have been read than it keeps.
  size_t lineBytes_ = 0;
  /// Of a line that was cut: the braces of all of it, and whether what was not kept is blank.
  Braces cutBraces_;
  bool cutHasText_ = false;
  /// `line_` turned out to belong to the next request.
  bool lineUnread_ = false;
  /// The last request went wrong before its end; its further lines are not requests.
  bool skipping_ = false;
  std::string request_;
  size_t lastLineStart_ = 0;
  /// The request in `request_` would grow beyond the longest with `line_`.
  bool tooLarge_ = false;
};

}  // namespace Host
