#pragma once

#include <cstddef>
#include <string_view>

#include "mox/Types.h"

namespace Runtime {

/// A sparse file of the state directory, mapped into memory: every store is in the file at once,
/// whenever the process dies. A new file reads as zeroes and costs only the pages that are touched.
/// While no state directory is open this is plain zeroed memory.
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

  /// Zeroes a range and gives its whole pages back.
  void zero(size_t offset, size_t size);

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
};

}  // namespace Runtime
