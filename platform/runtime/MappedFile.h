#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "mox/Types.h"

namespace Runtime {

/// A file of the state directory, mapped into memory: every store is in the file at once, whenever
/// the process dies. A new file reads as zeroes. The file takes all of its room on the disk when it
/// is mapped, so that no store meets a hole on a full disk; one that finds no room fails to map,
/// naming the file and the cause. While no state directory is open this is plain zeroed memory.
class MappedFile {
 public:
  /// Throws `std::runtime_error`, also for a file that was made before and is no longer intact.
  MappedFile(std::string_view name, size_t size);
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  /// Aligned to a page.
  U8* data() const { return data_; }
  size_t size() const { return size_; }

  /// Zeroes a range, keeping its room.
  void zero(size_t offset, size_t size);

  /// Makes each file of the state directory that is missing, with its size, and takes the room of
  /// every one that has its size, so that mapping them later finds it. Where there is not enough,
  /// the files that it made are removed again and it throws `std::system_error`, naming the file
  /// and the cause.
  static void makeRoom(std::span<const std::pair<std::string, size_t>> files);

  static bool intact(std::string_view name, size_t size);
  /// Whether the state directory has made the file before, and it is no longer intact.
  static bool lost(std::string_view name, size_t size);
  static void remove(std::string_view name);

 private:
  friend class StateDirectory;

  static void unmapAll();
  void unmap();

  U8* data_ = nullptr;
  size_t size_;
  /// The file, for zeroing; -1 for plain memory.
  int fd_ = -1;
};

}  // namespace Runtime
