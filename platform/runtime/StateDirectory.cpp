/*
 * Keeps the one state directory of the process under an exclusive lock and hands out the paths and
 * the journal in it. The constructor publishes the object in `openDirectory` only once the lock is
 * won. The destructor closes the journal and the mappings first, then withdraws the object,
 * removes a temporary directory, and gives up the lock last.
 */
#include "runtime/StateDirectory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "mox/Errors.h"
#include "runtime/Journal.h"
#include "runtime/MappedFile.h"
#include "runtime/Posix.h"

namespace Runtime {
namespace {

StateDirectory* openDirectory = nullptr;

std::string makeTemporaryDirectory() {
  std::string path = std::filesystem::temp_directory_path() / "vornacl-XXXXXX";
  // Replaces the six X's in place, so `path` holds the real name afterwards.
  if (!mkdtemp(path.data())) throwSystemError("cannot create " + path);
  return path;
}

/// The processes of a host that has just been killed may need a moment to let go.
bool lock(int fd) {
  // 50 attempts, 10 ms apart, wait about half a second in all.
  constexpr int attempts = 50;
  constexpr useconds_t pause = 10'000;
  for (int attempt = 0; attempt < attempts; ++attempt, usleep(pause)) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  }
  return false;
}

}  // namespace

StateDirectory::StateDirectory(std::string path)
    : path_(std::move(path)), temporary_(path_.empty()) {
  ASSERT(!openDirectory);
  if (temporary_) {
    path_ = makeTemporaryDirectory();
  } else if (mkdir(path_.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
    throwSystemError("cannot create " + path_);
  }
  // The lock is on the directory itself and lasts while this descriptor, or a forked copy of it,
  // stays open.
  lock_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock_ < 0) throwSystemError("cannot open " + path_);
  if (!lock(lock_)) {
    close(lock_);
    throw std::runtime_error(path_ + " is locked by another host");
  }
  // A directory that holds something already may not be ours alone to close.
  if (std::filesystem::is_empty(path_)) fchmod(lock_, S_IRWXU);
  openDirectory = this;
}

StateDirectory::~StateDirectory() {
  release();
  openDirectory = nullptr;
  std::error_code ignored;
  if (temporary_) std::filesystem::remove_all(path_, ignored);
  close(lock_);
}

StateDirectory* StateDirectory::current() { return openDirectory; }

std::string StateDirectory::pathOf(std::string_view fileName) const {
  return path_ + '/' + std::string(fileName);
}

Kelbo::Journal& StateDirectory::journal() {
  if (!journal_) journal_ = std::make_unique<Kelbo::Journal>(pathOf("journal"));
  return *journal_;
}

// May run before the destructor, which repeats it without effect on what is already closed. A
// later call of `journal` opens the journal anew.
void StateDirectory::release() {
  journal_.reset();
  MappedFile::unmapAll();
}

}  // namespace Runtime
