#pragma once

#include <map>
#include <string>
#include <vector>

#include "mox/Reactor.h"

namespace Kelbo {

/// Tables of texts by key, kept in one append-only file. A change is in the file when its call
/// returns, and one that a kill cuts short is ignored by the next reader. No text holds a newline.
/// The length reached is noted in a second file, so that a journal that has lost changes is
/// refused. Failing to write stops the process. `KELBO_PERSIST` is the typed way in.
class Journal {
 public:
  using Table = std::map<std::string, std::string>;

  explicit Journal(std::string path);
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal();

  /// The journal of the open state directory; null when there is none.
  static Journal* current();

  const Table& table(const std::string& name) { return tables_[name]; }

  /// An empty value removes the entry.
  void valueIs(const std::string& table, const std::string& key, std::string value);

  /// Empties every table whose name starts with `prefix`.
  void tablesDel(const std::string& prefix);

  /// Keeps the reactor that feeds `table`, in place of an earlier one.
  void feederIs(const std::string& table, Mox::Reactor reactor);

 private:
  /// `missing` when the file was not there, and has just been created empty.
  void read(bool missing);
  void noteLength(U64 length);
  void enter(const std::string& table, const std::string& key, std::string value);
  void compact();

  std::string path_;
  int fd_ = -1;
  int lengthFd_ = -1;
  size_t fileSize_ = 0;
  size_t liveSize_ = 0;
  std::map<std::string, Table> tables_;
  std::map<std::string, Mox::Reactor> feeders_;
};

}  // namespace Kelbo
