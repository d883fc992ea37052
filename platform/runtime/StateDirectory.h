#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace Kelbo {
class Journal;
}

namespace Runtime {

/// Where everything that outlives the agent is kept: mapped files and the journal. At most one is
/// open in a process. Without one, mapped files are plain memory and nothing is journalled.
class StateDirectory {
 public:
  /// Opens `path`, creating it with mode 0700, and locks it against other processes (but for
  /// those forked from this one). An empty path gives a temporary directory that goes with this
  /// object. Throws `std::runtime_error`.
  explicit StateDirectory(std::string path = {});
  StateDirectory(const StateDirectory&) = delete;
  StateDirectory& operator=(const StateDirectory&) = delete;
  ~StateDirectory();

  /// The open directory; null when there is none.
  static StateDirectory* current();

  const std::string& path() const { return path_; }
  std::string pathOf(std::string_view fileName) const;

  /// The journal, read on first use.
  Kelbo::Journal& journal();

  /// Closes the journal and unmaps every file, as the end of the process would.
  void release();

 private:
  std::string path_;
  bool temporary_;
  int lock_ = -1;
  std::unique_ptr<Kelbo::Journal> journal_;
};

}  // namespace Runtime
