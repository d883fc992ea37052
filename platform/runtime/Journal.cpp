#include "runtime/Journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <system_error>

#include "mox/Errors.h"
#include "mox/Format.h"
#include "runtime/Crc32c.h"
#include "runtime/Posix.h"
#include "runtime/StateDirectory.h"

namespace Kelbo {
namespace {

// The journal starts with a header: `headerStart` and the identity in 16 hexadecimal digits. Each
// record follows as "<crc> <size>\n<table>\n<key>\n<value>\n". The CRC-32C, in 8 hexadecimal
// digits, is of all that follows it to the record's end; the size is of the three lines. The older
// form had the three lines alone, and no header.
constexpr std::string_view headerStart = "VornAcl journal 2 ";
constexpr size_t idDigits = 16;
constexpr size_t headerSize = headerStart.size() + idDigits + 1;
constexpr size_t crcDigits = 8;
/// A record's size has at most this many digits: far more than any journal holds.
constexpr size_t sizeDigits = 12;
constexpr size_t longestRecordHead = crcDigits + 1 + sizeDigits + 1;
constexpr size_t linesPerRecord = 3;
/// A journal shorter than this is not rewritten, whatever its dead records weigh.
constexpr size_t smallestCompacted = 1 << 16;
constexpr int openFlags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
constexpr int lengthOpenFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;

// `journal.length` holds a mark, the identity, the length and the CRC-32C of those 24 bytes, each
// number in the machine's order. Read as the older form's length alone, the mark is far beyond
// the length of any journal.
constexpr char lengthMark[8] = {'V', 'A', 'J', 'L', 'E', 'N', '0', '2'};
constexpr size_t lengthIdAt = sizeof lengthMark;
constexpr size_t lengthValueAt = lengthIdAt + sizeof(U64);
/// The CRC covers all that comes before it.
constexpr size_t lengthCrcAt = lengthValueAt + sizeof(U64);
constexpr size_t lengthFileSize = lengthCrcAt + sizeof(U32);
constexpr size_t oldLengthFileSize = sizeof(U64);

std::string hex(U64 value, size_t digits) {
  std::string text(digits, '0');
  for (size_t at = digits; at-- > 0; value >>= 4) text[at] = "0123456789abcdef"[value & 0xf];
  return text;
}

/// The value of `text`, which holds hexadecimal or decimal digits alone and at least one.
std::optional<U64> numberOf(std::string_view text, U64 base) {
  if (text.empty()) return std::nullopt;
  U64 value = 0;
  for (char c : text) {
    const U64 digit = c >= '0' && c <= '9'                 ? U64(c - '0')
                      : base == 16 && c >= 'a' && c <= 'f' ? U64(c - 'a' + 10)
                                                           : base;
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

std::string headerOf(U64 id) { return std::string(headerStart) + hex(id, idDigits) + '\n'; }

std::optional<U64> idOf(std::string_view text) {
  if (text.size() < headerSize || !text.starts_with(headerStart) || text[headerSize - 1] != '\n') {
    return std::nullopt;
  }
  return numberOf(text.substr(headerStart.size(), idDigits), 16);
}

U64 newId() {
  std::random_device device;
  return U64{device()} << 32 | device();
}

/// A record but for its value and the newline that ends it, whose CRC-32C takes them in.
std::string recordHead(const std::string& table, const std::string& key, std::string_view value) {
  const size_t bodySize = table.size() + key.size() + value.size() + linesPerRecord;
  std::string head;
  head.reserve(longestRecordHead + table.size() + key.size() + 2);
  head.append(crcDigits, '0');
  head += ' ';
  head += std::to_string(bodySize);
  head += '\n';
  head += table;
  head += '\n';
  head += key;
  head += '\n';
  U32 crc = Runtime::crc32c(std::string_view(head).substr(crcDigits));
  crc = Runtime::crc32c("\n", Runtime::crc32c(value, crc));
  head.replace(0, crcDigits, hex(crc, crcDigits));
  return head;
}

std::string record(const std::string& table, const std::string& key, const std::string& value) {
  return recordHead(table, key, value) + value + '\n';
}

/// The bytes of a record, its head included.
size_t recordSize(const std::string& table, const std::string& key, std::string_view value) {
  const size_t bodySize = table.size() + key.size() + value.size() + linesPerRecord;
  return crcDigits + 1 + std::to_string(bodySize).size() + 1 + bodySize;
}

/// One record of the present form, or what stands in its place.
struct Parsed {
  enum Kind { record, torn, broken } kind;
  /// For a record, where it ends; for one that is torn after a whole head, where it would end.
  size_t end = 0;
  std::string_view lines[linesPerRecord];
  const char* why = "";
};

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// Whether `text`, which holds no newline, can be the start of a record's head that a kill cut
/// short.
bool startsARecordHead(std::string_view text) {
  size_t at = 0;
  for (; at < text.size() && at < crcDigits; ++at) {
    if (!isHex(text[at])) return false;
  }
  if (at == text.size()) return true;
  if (text[at++] != ' ') return false;
  for (; at < text.size(); ++at) {
    if (!isDigit(text[at])) return false;
  }
  return true;
}

Parsed parse(std::string_view text, size_t at) {
  const std::string_view rest = text.substr(at);
  const size_t headEnd = rest.substr(0, longestRecordHead).find('\n');
  if (headEnd == rest.npos) {
    if (rest.size() < longestRecordHead && startsARecordHead(rest)) return {.kind = Parsed::torn};
    return {.kind = Parsed::broken, .why = "is not a record"};
  }
  const std::string_view head = rest.substr(0, headEnd);
  const auto crc = numberOf(head.substr(0, crcDigits), 16);
  const auto size = head.size() > crcDigits + 1 && head[crcDigits] == ' '
                        ? numberOf(head.substr(crcDigits + 1), 10)
                        : std::nullopt;
  if (!crc || !size) return {.kind = Parsed::broken, .why = "is not a record"};
  const size_t end = headEnd + 1 + *size;
  if (end > rest.size()) return {.kind = Parsed::torn, .end = at + end};
  if (Runtime::crc32c(rest.substr(crcDigits, end - crcDigits)) != *crc) {
    return {.kind = Parsed::broken, .why = "fails its check"};
  }
  Parsed parsed{.kind = Parsed::record, .end = at + end};
  std::string_view body = rest.substr(headEnd + 1, *size);
  for (std::string_view& line : parsed.lines) {
    const size_t lineEnd = body.find('\n');
    if (lineEnd == body.npos) return {.kind = Parsed::broken, .why = "is not a record"};
    line = body.substr(0, lineEnd);
    body.remove_prefix(lineEnd + 1);
  }
  if (!body.empty()) return {.kind = Parsed::broken, .why = "is not a record"};
  return parsed;
}

std::function<void()>& writeHook() {
  static auto* hook = new std::function<void()>;
  return *hook;
}

void beforeWrite() {
  if (writeHook()) writeHook()();
}

/// Appends to `data` the bytes of the file from `data.size()` on, up to `end` or the file's end.
void readUpTo(int fd, std::string& data, size_t end) {
  char buffer[65536];
  while (data.size() < end) {
    const ssize_t got = pread(fd, buffer, std::min(sizeof buffer, end - data.size()),
                              static_cast<off_t>(data.size()));
    if (got > 0) {
      data.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return;
    }
  }
}

/// The first `end` bytes of the file, or all of it where it is shorter.
std::string prefixOf(int fd, size_t end) {
  std::string data;
  readUpTo(fd, data, end);
  return data;
}

/// The whole file, wherever its offset stands.
std::string contentOf(int fd) { return prefixOf(fd, SIZE_MAX); }

/// The file's size, or as much of it as memory can reach.
size_t sizeOf(int fd) {
  struct stat file;
  if (fstat(fd, &file) != 0) return 0;
  return static_cast<size_t>(std::min<uintmax_t>(static_cast<uintmax_t>(file.st_size), SIZE_MAX));
}

/// Takes room for `size` bytes from `offset` on, past the end of the file where they lie there,
/// without changing its size: 0, or the error. A file system that cannot take room ahead has
/// nothing to say.
int takeRoom(int fd, size_t offset, size_t size) {
  for (;;) {
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(size)) ==
        0) {
      return 0;
    }
    if (errno == EOPNOTSUPP || errno == ENOSYS) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

struct Journal::Length {
  U64 id = 0;
  U64 length = 0;
};

Journal::Journal(std::string path) : path_(std::move(path)), lengthPath_(path_ + ".length") {
  try {
    open();
  } catch (...) {
    close(fd_);
    close(lengthFd_);
    throw;
  }
  // What a rewrite that a kill cut short left behind.
  unlink((path_ + ".new").c_str());
}

Journal::~Journal() {
  close(fd_);
  close(lengthFd_);
}

void Journal::writeHookIs(std::function<void()> hook) { writeHook() = std::move(hook); }

Journal* Journal::current() {
  auto* directory = Runtime::StateDirectory::current();
  return directory ? &directory->journal() : nullptr;
}

void Journal::open() {
  fd_ = ::open(path_.c_str(), openFlags);
  const int journalError = errno;
  lengthFd_ = ::open(lengthPath_.c_str(), lengthOpenFlags);
  const int lengthError = errno;
  if (fd_ < 0 && journalError == ENOENT) {
    if (lengthFd_ >= 0 || lengthError != ENOENT) damaged("it is missing");
    return create();
  }
  if (fd_ < 0) damaged(Mox::concat("it cannot be opened: ", std::strerror(journalError)));
  size_t size = sizeOf(fd_);
  std::string start = prefixOf(fd_, headerSize);
  // A journal that is its header alone was being made: nothing in it can have been answered.
  const bool beingMade = size == headerSize && idOf(start);
  if (lengthFd_ < 0 && lengthError != ENOENT) {
    lengthDamaged(Mox::concat("it cannot be opened: ", std::strerror(lengthError)));
  }
  if (lengthFd_ < 0 && !beingMade) lengthDamaged("it is missing");
  if (lengthFd_ < 0) {
    lengthFd_ = ::open(lengthPath_.c_str(), lengthOpenFlags | O_CREAT, 0600);
    if (lengthFd_ < 0) Runtime::throwSystemError("cannot create " + lengthPath_);
    lengthRoom();
  }

  // One byte more than a length takes tells a file that is too long.
  const std::string lengthText = prefixOf(lengthFd_, lengthFileSize + 1);
  if (lengthText.empty() && size == 0) {
    // A journal of the older form that a kill cut short before it held anything.
    close(std::exchange(fd_, -1));
    close(std::exchange(lengthFd_, -1));
    return create();
  }
  if (lengthText.empty() && beingMade) {
    id_ = *idOf(start);
    fileSize_ = headerSize;
    return noteLength(fileSize_);
  }
  if (lengthText.size() == oldLengthFileSize && !idOf(start)) {
    U64 noted = 0;
    std::memcpy(&noted, lengthText.data(), sizeof noted);
    readOldRecords(contentOf(fd_), noted);
    id_ = newId();
    if (!compact()) Runtime::throwSystemError("cannot write " + path_ + " again");
    return;
  }
  const Length noted = notedLength(lengthText);
  // The rewrite of a journal of the older form had noted the new one's length when it was killed:
  // the new journal is whole.
  if (!start.starts_with(headerStart) && adoptRewritten(noted)) {
    size = sizeOf(fd_);
    start = prefixOf(fd_, headerSize);
  }
  const auto id = idOf(start);
  if (!id && size == 0) damaged("it has been cut short");
  if (!id) damaged("its header, at offset 0, is not a journal's");
  if (*id != noted.id) lengthDamaged("it is the length of another journal than " + path_);
  id_ = *id;
  readRecords(size, noted);
}

Journal::Length Journal::notedLength(const std::string& lengthText) const {
  if (lengthText.size() != lengthFileSize) {
    lengthDamaged(Mox::concat("it has ", sizeOf(lengthFd_), " bytes, where ", lengthFileSize,
                              " are written"));
  }
  Length noted;
  U32 crc = 0;
  std::memcpy(&noted.id, lengthText.data() + lengthIdAt, sizeof noted.id);
  std::memcpy(&noted.length, lengthText.data() + lengthValueAt, sizeof noted.length);
  std::memcpy(&crc, lengthText.data() + lengthCrcAt, sizeof crc);
  if (!lengthText.starts_with(std::string_view(lengthMark, sizeof lengthMark)) ||
      Runtime::crc32c(std::string_view(lengthText).substr(0, lengthCrcAt)) != crc) {
    lengthDamaged("it fails its check");
  }
  return noted;
}

bool Journal::adoptRewritten(const Length& noted) {
  const std::string newPath = path_ + ".new";
  const int newFd = ::open(newPath.c_str(), openFlags);
  if (newFd < 0) return false;
  const auto newId = idOf(prefixOf(newFd, headerSize));
  if (newId == noted.id) beforeWrite();
  if (newId == noted.id && std::rename(newPath.c_str(), path_.c_str()) == 0) {
    close(std::exchange(fd_, newFd));
    return true;
  }
  close(newFd);
  return false;
}

void Journal::create() {
  id_ = newId();
  const std::string header = headerOf(id_);
  const std::string newPath = path_ + ".new";
  beforeWrite();
  const int fd = ::open(newPath.c_str(), openFlags | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || !Runtime::writeAll(fd, header)) {
    const int error = errno;
    if (fd >= 0) close(fd);
    unlink(newPath.c_str());
    errno = error;
    Runtime::throwSystemError("cannot create " + path_);
  }
  beforeWrite();
  if (std::rename(newPath.c_str(), path_.c_str()) != 0) {
    Runtime::throwSystemError("cannot create " + path_);
  }
  fd_ = fd;
  beforeWrite();
  lengthFd_ = ::open(lengthPath_.c_str(), lengthOpenFlags | O_CREAT, 0600);
  if (lengthFd_ < 0) Runtime::throwSystemError("cannot create " + lengthPath_);
  lengthRoom();
  fileSize_ = header.size();
  noteLength(fileSize_);
}

void Journal::readRecords(size_t size, const Length& noted) {
  // What the noted length vouches for is read at once. Past it lie at most the records of a write
  // that a kill cut short before it was noted, or those of the longer journal that a rewrite
  // leaves: they are read one at a time, each only as far as its head says, and never past the
  // end of the file.
  std::string text = prefixOf(fd_, std::min<U64>(size, noted.length));
  size_t at = headerSize;
  for (;;) {
    const Parsed parsed = parse(text, at);
    if (parsed.kind == Parsed::torn && text.size() < size && (!parsed.end || parsed.end <= size)) {
      const size_t had = text.size();
      readUpTo(fd_, text, std::min(parsed.end ? parsed.end : at + longestRecordHead, size));
      if (text.size() != had) continue;
    }
    if (parsed.kind == Parsed::broken) {
      damaged(Mox::concat("its record at offset ", at, " ", parsed.why));
    }
    if (parsed.kind == Parsed::torn) break;
    enter(std::string(parsed.lines[0]), std::string(parsed.lines[1]), std::string(parsed.lines[2]));
    at = parsed.end;
  }
  fileSize_ = at;
  if (fileSize_ < noted.length) {
    damaged(Mox::concat("it has been cut short: its records end at offset ", fileSize_,
                        ", where its length is noted as ", noted.length));
  }
  // A record that a kill cut short was never answered.
  if (fileSize_ != size) beforeWrite();
  if (fileSize_ != size && ftruncate(fd_, static_cast<off_t>(fileSize_)) != 0) {
    Runtime::throwSystemError("cannot repair " + path_);
  }
}

void Journal::readOldRecords(const std::string& text, U64 noted) {
  std::vector<std::string> lines;
  size_t whole = 0;
  for (size_t start = 0, end; (end = text.find('\n', start)) != text.npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
    if (lines.size() < linesPerRecord) continue;
    enter(lines[0], lines[1], std::move(lines[2]));
    lines.clear();
    whole = end + 1;
  }
  if (whole < noted) damaged("it has been cut short");
}

void Journal::lengthRoom() const {
  // The length is written in place, into room that it has from the start. The file stays empty
  // until then, as a journal that is being made has it.
  if (const int error = takeRoom(lengthFd_, 0, lengthFileSize)) {
    errno = error;
    Runtime::throwSystemError("cannot create " + lengthPath_);
  }
}

void Journal::noteLength(U64 length) {
  char text[lengthFileSize];
  std::memcpy(text, lengthMark, sizeof lengthMark);
  std::memcpy(text + lengthIdAt, &id_, sizeof id_);
  std::memcpy(text + lengthValueAt, &length, sizeof length);
  const U32 crc = Runtime::crc32c(std::string_view(text, lengthCrcAt));
  std::memcpy(text + lengthCrcAt, &crc, sizeof crc);
  beforeWrite();
  if (pwrite(lengthFd_, text, sizeof text, 0) != sizeof text) writeFailed(lengthPath_);
}

void Journal::enter(const std::string& table, const std::string& key, std::string value) {
  Table& entries = tables_[table];
  if (const auto old = entries.extract(key)) liveSize_ -= recordSize(table, key, old.mapped());
  if (value.empty()) return;
  liveSize_ += recordSize(table, key, value);
  entries.emplace(key, std::move(value));
}

void Journal::valueIs(const std::string& table, const std::string& key, std::string value) {
  const Table& entries = tables_[table];
  const auto found = entries.find(key);
  if (found == entries.end() ? value.empty() : found->second == value) return;

  // The value, which may be large, is written as it stands rather than copied into the record.
  const std::string head = recordHead(table, key, value);
  const std::string_view pieces[] = {head, value, "\n"};
  beforeWrite();
  if (!Runtime::writeAll(fd_, pieces)) writeFailed(path_);
  fileSize_ += head.size() + value.size() + 1;
  noteLength(fileSize_);
  enter(table, key, std::move(value));
  // When the dead records outweigh the live ones. The rewrite costs what the live records take,
  // no more than the dead ones that were written since the last.
  const size_t rewritten = headerSize + liveSize_;
  if (fileSize_ > 2 * rewritten && fileSize_ >= smallestCompacted && fileSize_ >= nextCompaction_ &&
      !compact()) {
    nextCompaction_ = fileSize_ + smallestCompacted;
  }
}

void Journal::roomFor(size_t bytes) {
  if (fileSize_ + bytes <= roomEnd_) return;
  if (const int error = takeRoom(fd_, fileSize_, bytes)) {
    throw std::system_error(error, std::generic_category(), "cannot store the change in " + path_);
  }
  roomEnd_ = fileSize_ + bytes;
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

std::runtime_error Journal::unreadable(const std::string& table, const std::string& key,
                                       std::string_view cause) const {
  // The entry's record is the last one that holds its key.
  const std::string text = contentOf(fd_);
  std::optional<size_t> offset;
  for (size_t at = headerSize; at < text.size();) {
    const Parsed parsed = parse(text, at);
    if (parsed.kind != Parsed::record) break;
    if (parsed.lines[0] == table && parsed.lines[1] == key) offset = at;
    at = parsed.end;
  }
  const std::string where = offset ? Mox::concat("its record at offset ", *offset)
                                   : Mox::concat("its record of ", table, " ", key);
  return std::runtime_error(Mox::concat(path_, " is damaged: ", where, " cannot be read: ", cause));
}

bool Journal::compact() {
  std::string text = headerOf(id_);
  text.reserve(headerSize + liveSize_);
  for (const auto& [table, entries] : tables_) {
    for (const auto& [key, value] : entries) text += record(table, key, value);
  }
  const std::string newPath = path_ + ".new";
  // The new file takes the room that the old one keeps for the change in progress.
  const size_t room = roomEnd_ > fileSize_ ? roomEnd_ - fileSize_ : 0;
  beforeWrite();
  const int fd = ::open(newPath.c_str(), openFlags | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || !Runtime::writeAll(fd, text) || (room && takeRoom(fd, text.size(), room))) {
    const int error = errno;
    if (fd >= 0) close(fd);
    unlink(newPath.c_str());
    errno = error;
    return false;
  }
  // This is true of the old file too, which is longer; or, for one of the older form, it sends the
  // next reader to the new file.
  noteLength(text.size());
  beforeWrite();
  if (std::rename(newPath.c_str(), path_.c_str()) != 0) {
    // The old journal stays, and is at least as long as the length noted.
    close(fd);
    unlink(newPath.c_str());
    return false;
  }
  close(std::exchange(fd_, fd));
  fileSize_ = text.size();
  roomEnd_ = fileSize_ + room;
  nextCompaction_ = 0;
  return true;
}

void Journal::writeFailed(const std::string& path) const {
  const int error = errno;
  // A record that is written in part is cut off, as the next reader would.
  if (path == path_) (void)ftruncate(fd_, static_cast<off_t>(fileSize_));
  Mox::stop(Mox::concat(path, " cannot be written: ", std::strerror(error)));
}

void Journal::damaged(std::string_view why) const {
  throw std::runtime_error(Mox::concat(path_, " is damaged: ", why));
}

void Journal::lengthDamaged(std::string_view why) const {
  throw std::runtime_error(Mox::concat(lengthPath_, " is damaged: ", why));
}

}  // namespace Kelbo
