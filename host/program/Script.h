#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <streambuf>
#include <string>

namespace Host {

/// Cuts the input into requests. It never reads beyond the line on which a request ends or goes
/// wrong, so that whoever writes the input can wait for each answer.
class Script : private std::streambuf {
 public:
  struct Entry {
    size_t line;
    /// Not necessarily JSON.
    std::string text;
  };

  /// `onComment` gets the comment lines and the empty lines between requests.
  Script(std::istream& in, std::function<void(const std::string&)> onComment)
      : in_(in), onComment_(std::move(onComment)) {}

  std::optional<Entry> next();

 private:
  bool readLine();
  void readRestOfRequest();
  int_type underflow() override;

  std::istream& in_;
  std::function<void(const std::string&)> onComment_;
  std::string line_;
  size_t lineNumber_ = 0;
  /// `line_` turned out to belong to the next request.
  bool lineUnread_ = false;
  /// The last request went wrong before its end; its further lines are not requests.
  bool skipping_ = false;
  std::string request_;
  size_t lastLineStart_ = 0;
};

}  // namespace Host
