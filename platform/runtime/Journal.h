#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mox/Reactor.h"

namespace Kelbo {

/// Tables of texts by key, kept in one append-only file. A change is in the file when its call
/// returns, and one that a kill cuts short is ignored by the next reader. No text holds a newline.
///
/// Every record carries a CRC-32C, checked as it is read. The length reached is noted in a second
/// file, with a checksum of its own and the journal's identity, so that a journal that has lost
/// changes, or a length of another journal, is refused. Whatever fails its check fails the start
/// with an error that names the file, and for a record its offset. What lies past the noted length
/// is read a record at a time, so that a file grown there costs no more than what it holds. A
/// journal of the older form, without checksums, is read as before and written again in the
/// present form.
///
/// The file keeps room ahead of its end for the writes of the change in progress (`roomFor`), so
/// that a full disk refuses a change before any of it is done. A write that fails all the same
/// stops the process, as a kill would, with the file and the cause. `KELBO_PERSIST` is the typed
/// way in.
class Journal {
 public:
  using Table = std::map<std::string, std::string>;

  explicit Journal(std::string path);
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal();

  /// The journal of the open state directory; null when there is none.
  static Journal* current();

  /// For tests: runs before each write to the journal's files and each rename of one, so that a
  /// kill can come there.
  static void writeHookIs(std::function<void()> hook);

  const Table& table(const std::string& name) { return tables_[name]; }

  /// An empty value removes the entry.
  void valueIs(const std::string& table, const std::string& key, std::string value);

  /// Makes sure that the next `bytes` of records find their room in the file, taken ahead of its
  /// end. Throws `std::system_error`, naming the journal and the cause ("No space left on device"),
  /// where the file system has no room for them.
  void roomFor(size_t bytes);

  /// Empties every table whose name starts with `prefix`.
  void tablesDel(const std::string& prefix);

  /// Keeps the reactor that feeds `table`, in place of an earlier one.
  void feederIs(const std::string& table, Mox::Reactor reactor);

  /// The error for the stored entry of `key` in `table`, which its reader cannot take for
  /// `cause`: it names the journal and the offset of the entry's record.
  std::runtime_error unreadable(const std::string& table, const std::string& key,
                                std::string_view cause) const;

 private:
  struct Length;

  void open();
  /// What `journal.length` notes, once it passes its check.
  Length notedLength(const std::string& lengthText) const;
  /// Takes the journal that the rewrite of one of the older form left whole in `journal.new`, if
  /// it is the one whose length is noted.
  bool adoptRewritten(const Length& noted);
  void create();
  /// Reads the records of the present form, which follow the header, of a file of `size` bytes.
  void readRecords(size_t size, const Length& noted);
  /// Reads a journal of the older form.
  void readOldRecords(const std::string& text, U64 noted);
  /// Takes the room of the length's file, which is written in place.
  void lengthRoom() const;
  void noteLength(U64 length);
  void enter(const std::string& table, const std::string& key, std::string value);
  /// Rewrites the live records; false, leaving the journal as it was, where they find no room.
  bool compact();
  [[noreturn]] void writeFailed(const std::string& path) const;
  [[noreturn]] void damaged(std::string_view why) const;
  [[noreturn]] void lengthDamaged(std::string_view why) const;

  std::string path_;
  std::string lengthPath_;
  int fd_ = -1;
  int lengthFd_ = -1;
  /// Names the journal in its header and in the noted length.
  U64 id_ = 0;
  size_t fileSize_ = 0;
  /// What the live records take, their heads included.
  size_t liveSize_ = 0;
  /// Where the room that the file has taken ahead of its end ends, as far as it is known.
  size_t roomEnd_ = 0;
  /// A rewrite that found no room is tried again once the file reaches this size.
  size_t nextCompaction_ = 0;
  std::map<std::string, Table> tables_;
  std::map<std::string, Mox::Reactor> feeders_;
};

}  // namespace Kelbo
