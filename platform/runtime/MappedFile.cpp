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

void* mapFile(const std::string& path, size_t size) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return MAP_FAILED;
  void* data = MAP_FAILED;
  if (ftruncate(fd, size) == 0)
    data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  // Reading ahead in a sparse file only fills pages with zeroes that nobody asked for.
  if (data != MAP_FAILED) madvise(data, size, MADV_RANDOM);
  return data;
}

}  // namespace

MappedFile::MappedFile(std::string_view name, size_t size) : size_(size) {
  StateDirectory* directory = StateDirectory::current();
  if (lost(name, size)) {
    throw std::runtime_error(directory->pathOf(name) +
                             " is damaged: it is missing or has the wrong size");
  }
  void* data = directory ? mapFile(directory->pathOf(name), size)
                         : mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (data == MAP_FAILED) throwSystemError("cannot map " + std::string(name));
  data_ = static_cast<U8*>(data);
  if (!directory) return;
  mappedFiles().push_back(this);
  directory->journal().valueIs(madeFiles, std::string(name), "made");
}

MappedFile::~MappedFile() { unmap(); }

void MappedFile::unmap() {
  if (data_) munmap(std::exchange(data_, nullptr), size_);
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
  const bool punched = madvise(data_ + holeStart, holeEnd - holeStart, MADV_REMOVE) == 0;
  const size_t rest = punched ? holeEnd : holeStart;
  std::memset(data_ + rest, 0, end - rest);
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
