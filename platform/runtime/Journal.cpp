#include "runtime/Journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "mox/Errors.h"
#include "runtime/Posix.h"
#include "runtime/StateDirectory.h"

namespace Kelbo {
namespace {

// A record is three lines: the table, the key and the value.
constexpr size_t linesPerRecord = 3;
constexpr size_t toleratedGarbage = 1 << 18;
constexpr int openFlags = O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW;

std::string record(const std::string& table, const std::string& key, const std::string& value) {
  return table + '\n' + key + '\n' + value + '\n';
}

}  // namespace

Journal::Journal(std::string path) : path_(std::move(path)) {
  fd_ = open(path_.c_str(), openFlags & ~O_CREAT);
  const bool missing = fd_ < 0 && errno == ENOENT;
  if (missing) fd_ = open(path_.c_str(), openFlags, 0600);
  if (fd_ < 0) Runtime::throwSystemError("cannot open " + path_);
  lengthFd_ = open((path_ + ".length").c_str(), openFlags & ~O_APPEND, 0600);
  if (lengthFd_ < 0) Runtime::throwSystemError("cannot open " + path_ + ".length");
  read(missing);
}

Journal::~Journal() {
  close(fd_);
  close(lengthFd_);
}

Journal* Journal::current() {
  auto* directory = Runtime::StateDirectory::current();
  return directory ? &directory->journal() : nullptr;
}

void Journal::read(bool missing) {
  const std::string text = Runtime::readAll(fd_);
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = text.find('\n', start)) != text.npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
    if (lines.size() < linesPerRecord) continue;
    enter(lines[0], lines[1], std::move(lines[2]));
    lines.clear();
    fileSize_ = end + 1;
  }
  U64 noted = 0;
  if (pread(lengthFd_, &noted, sizeof noted, 0) == sizeof noted && fileSize_ < noted) {
    throw std::runtime_error(
        path_ + (missing ? " is damaged: it is missing" : " is damaged: it has been cut short"));
  }
  if (fileSize_ != text.size() && ftruncate(fd_, fileSize_) != 0) {
    Runtime::throwSystemError("cannot repair " + path_);
  }
}

void Journal::noteLength(U64 length) {
  ASSERT_AS("the journal can be written",
            pwrite(lengthFd_, &length, sizeof length, 0) == sizeof length);
}

void Journal::enter(const std::string& table, const std::string& key, std::string value) {
  Table& entries = tables_[table];
  const size_t overhead = table.size() + key.size() + linesPerRecord;
  if (const auto old = entries.extract(key)) liveSize_ -= overhead + old.mapped().size();
  if (value.empty()) return;
  liveSize_ += overhead + value.size();
  entries.emplace(key, std::move(value));
}

void Journal::valueIs(const std::string& table, const std::string& key, std::string value) {
  const Table& entries = tables_[table];
  const auto found = entries.find(key);
  if (found == entries.end() ? value.empty() : found->second == value) return;

  const std::string text = record(table, key, value);
  ASSERT_AS("the journal can be written", Runtime::writeAll(fd_, text));
  fileSize_ += text.size();
  noteLength(fileSize_);
  enter(table, key, std::move(value));
  if (fileSize_ > 2 * liveSize_ + toleratedGarbage) compact();
}

void Journal::tablesDel(const std::string& prefix) {
  auto table = tables_.lower_bound(prefix);
  while (table != tables_.end() && table->first.starts_with(prefix)) {
    while (!table->second.empty()) {
      const std::string key = table->second.begin()->first;
      valueIs(table->first, key, {});
    }
    feeders_.erase(table->first);
    table = tables_.erase(table);
  }
}

void Journal::feederIs(const std::string& table, Mox::Reactor reactor) {
  feeders_[table] = std::move(reactor);
}

void Journal::compact() {
  std::string text;
  for (const auto& [table, entries] : tables_) {
    for (const auto& [key, value] : entries) text += record(table, key, value);
  }
  // This comes first, because it is true of the old file too.
  noteLength(text.size());
  const std::string newPath = path_ + ".new";
  const int fd = open(newPath.c_str(), openFlags | O_TRUNC, 0600);
  ASSERT_AS("the journal can be rewritten", fd >= 0 && Runtime::writeAll(fd, text) &&
                                                std::rename(newPath.c_str(), path_.c_str()) == 0);
  close(std::exchange(fd_, fd));
  fileSize_ = text.size();
}

}  // namespace Kelbo
