#include "runtime/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "mox/Errors.h"
#include "runtime/Journal.h"
#include "runtime/Posix.h"
#include "runtime/StateDirectory.h"

namespace Runtime {
namespace {

// The journal lists the files that have been made, so that a lost one is not taken for a new one.
constexpr auto madeFiles = "mappedFiles";

std::vector<MappedFile*>& mappedFiles() {
  static auto* files = new std::vector<MappedFile*>;
  return *files;
}

[[noreturn]] void fail(int error, const std::string& what) {
  errno = error;
  throwSystemError(what);
}

/// Opens the file, making it with its size where it is missing, and takes its room, so that a store
/// never meets a hole: a sparse file, as a copy may be, gets its room too. Throws where there is
/// not enough, removing the file that it made.
int openWithRoom(const std::string& path, size_t size) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  const bool made = fd < 0 && errno == ENOENT;
  if (made) fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throwSystemError("cannot map " + path);
  int error = ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
  if (!error) error = posix_fallocate(fd, 0, static_cast<off_t>(size));
  if (!error) return fd;
  close(fd);
  if (made) unlink(path.c_str());
  fail(error, error == ENOSPC ? "cannot take the room of " + path : "cannot map " + path);
}

U8* mapFile(int fd, size_t size) {
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return nullptr;
  // Reading ahead only fills pages that nobody asked for.
  madvise(data, size, MADV_RANDOM);
  return static_cast<U8*>(data);
}

}  // namespace

MappedFile::MappedFile(std::string_view name, size_t size) : size_(size) {
  StateDirectory* directory = StateDirectory::current();
  if (lost(name, size)) {
    throw std::runtime_error(directory->pathOf(name) +
                             " is damaged: it is missing or has the wrong size");
  }
  if (!directory) {
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (data == MAP_FAILED) throwSystemError("cannot map " + std::string(name));
    data_ = static_cast<U8*>(data);
    return;
  }
  const std::string path = directory->pathOf(name);
  fd_ = openWithRoom(path, size);
  data_ = mapFile(fd_, size);
  if (!data_) {
    const int error = errno;
    close(std::exchange(fd_, -1));
    fail(error, "cannot map " + path);
  }
  mappedFiles().push_back(this);
  directory->journal().valueIs(madeFiles, std::string(name), "made");
}

MappedFile::~MappedFile() { unmap(); }

void MappedFile::unmap() {
  if (data_) munmap(std::exchange(data_, nullptr), size_);
  if (fd_ >= 0) close(std::exchange(fd_, -1));
  std::erase(mappedFiles(), this);
}

void MappedFile::unmapAll() {
  while (!mappedFiles().empty()) mappedFiles().back()->unmap();
}

void MappedFile::zero(size_t offset, size_t size) {
  ASSERT(offset <= size_ && size <= size_ - offset);
  const size_t page = getpagesize();
  const size_t end = offset + size;
  const size_t holeStart = (offset + page - 1) / page * page;
  const size_t holeEnd = end / page * page;
  // The head goes first: it may hold the word that says whether the rest is valid.
  std::memset(data_ + offset, 0, std::min(holeStart, end) - offset);
  if (holeStart >= end) return;
  // A file keeps its room. The file system zeroes a large range without writing it, where it can,
  // but first writes out what is dirty there and waits for it: a smaller range is zeroed by hand.
  // Plain memory gives its pages back.
  constexpr size_t largeRange = 1 << 20;
  const size_t pages = holeEnd - holeStart;
  const bool zeroed =
      pages > 0 && (fd_ < 0 || pages >= largeRange) &&
      (fd_ >= 0 ? fallocate(fd_, FALLOC_FL_ZERO_RANGE | FALLOC_FL_KEEP_SIZE,
                            static_cast<off_t>(holeStart), static_cast<off_t>(pages))
                : madvise(data_ + holeStart, pages, MADV_REMOVE)) == 0;
  const size_t rest = zeroed ? holeEnd : holeStart;
  std::memset(data_ + rest, 0, end - rest);
}

void MappedFile::makeRoom(std::span<const std::pair<std::string, size_t>> files) {
  const StateDirectory* directory = StateDirectory::current();
  if (!directory) return;
  std::vector<std::string> made;
  try {
    for (const auto& [name, size] : files) {
      const std::string path = directory->pathOf(name);
      struct stat file;
      const bool existed = lstat(path.c_str(), &file) == 0;
      // What is there of another size or kind is for the mapping to find.
      if (existed && (!S_ISREG(file.st_mode) || !std::cmp_equal(file.st_size, size))) continue;
      close(openWithRoom(path, size));
      if (!existed) made.push_back(path);
    }
  } catch (...) {
    for (const std::string& path : made) unlink(path.c_str());
    throw;
  }
}

bool MappedFile::intact(std::string_view name, size_t size) {
  struct stat file;
  const StateDirectory* directory = StateDirectory::current();
  return directory && stat(directory->pathOf(name).c_str(), &file) == 0 &&
         std::cmp_equal(file.st_size, size);
}

bool MappedFile::lost(std::string_view name, size_t size) {
  StateDirectory* directory = StateDirectory::current();
  return directory && directory->journal().table(madeFiles).contains(std::string(name)) &&
         !intact(name, size);
}

void MappedFile::remove(std::string_view name) {
  StateDirectory* directory = StateDirectory::current();
  if (!directory) return;
  directory->journal().valueIs(madeFiles, std::string(name), "");
  // Also an empty directory that has taken the file's place.
  std::error_code ignored;
  std::filesystem::remove(directory->pathOf(name), ignored);
}

}  // namespace Runtime
