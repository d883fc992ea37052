#include "runtime/Journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <random>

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
constexpr size_t toleratedGarbage = 1 << 18;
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

/// One record of the present form, or what stands in its place.
struct Parsed {
  enum Kind { record, torn, broken } kind;
  /// For a record, where it ends.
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
  if (end > rest.size()) return {.kind = Parsed::torn};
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

/// The whole file, wherever its offset stands.
std::string contentOf(int fd) {
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t got = pread(fd, buffer, sizeof buffer, static_cast<off_t>(data.size()));
    if (got > 0) {
      data.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return data;
    }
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
  std::string text = contentOf(fd_);
  // A journal that is its header alone was being made: nothing in it can have been answered.
  const bool beingMade = text.size() == headerSize && idOf(text);
  if (lengthFd_ < 0 && lengthError != ENOENT) {
    lengthDamaged(Mox::concat("it cannot be opened: ", std::strerror(lengthError)));
  }
  if (lengthFd_ < 0 && !beingMade) lengthDamaged("it is missing");
  if (lengthFd_ < 0) lengthFd_ = ::open(lengthPath_.c_str(), lengthOpenFlags | O_CREAT, 0600);
  if (lengthFd_ < 0) Runtime::throwSystemError("cannot create " + lengthPath_);

  const std::string lengthText = contentOf(lengthFd_);
  if (lengthText.empty() && text.empty()) {
    // A journal of the older form that a kill cut short before it held anything.
    close(std::exchange(fd_, -1));
    close(std::exchange(lengthFd_, -1));
    return create();
  }
  if (lengthText.empty() && beingMade) {
    id_ = *idOf(text);
    fileSize_ = headerSize;
    return noteLength(fileSize_);
  }
  if (lengthText.size() == oldLengthFileSize && !idOf(text)) {
    U64 noted = 0;
    std::memcpy(&noted, lengthText.data(), sizeof noted);
    readOldRecords(text, noted);
    id_ = newId();
    return compact();
  }
  const Length noted = notedLength(lengthText);
  // The rewrite of a journal of the older form had noted the new one's length when it was killed:
  // the new journal is whole.
  if (!text.starts_with(headerStart)) adoptRewritten(text, noted);
  const auto id = idOf(text);
  if (!id && text.empty()) damaged("it has been cut short");
  if (!id) damaged("its header, at offset 0, is not a journal's");
  if (*id != noted.id) lengthDamaged("it is the length of another journal than " + path_);
  id_ = *id;
  readRecords(text, noted);
}

Journal::Length Journal::notedLength(const std::string& lengthText) const {
  if (lengthText.size() != lengthFileSize) {
    lengthDamaged(Mox::concat("it has ", lengthText.size(), " bytes, where ", lengthFileSize,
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

void Journal::adoptRewritten(std::string& text, const Length& noted) {
  const std::string newPath = path_ + ".new";
  const int newFd = ::open(newPath.c_str(), openFlags);
  if (newFd < 0) return;
  const std::string newText = contentOf(newFd);
  if (idOf(newText) == noted.id) beforeWrite();
  if (idOf(newText) == noted.id && std::rename(newPath.c_str(), path_.c_str()) == 0) {
    close(std::exchange(fd_, newFd));
    text = newText;
  } else {
    close(newFd);
  }
}

void Journal::create() {
  id_ = newId();
  const std::string header = headerOf(id_);
  const std::string newPath = path_ + ".new";
  beforeWrite();
  const int fd = ::open(newPath.c_str(), openFlags | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || !Runtime::writeAll(fd, header)) Runtime::throwSystemError("cannot create " + path_);
  beforeWrite();
  if (std::rename(newPath.c_str(), path_.c_str()) != 0) {
    Runtime::throwSystemError("cannot create " + path_);
  }
  fd_ = fd;
  beforeWrite();
  lengthFd_ = ::open(lengthPath_.c_str(), lengthOpenFlags | O_CREAT, 0600);
  if (lengthFd_ < 0) Runtime::throwSystemError("cannot create " + lengthPath_);
  fileSize_ = header.size();
  noteLength(fileSize_);
}

void Journal::readRecords(const std::string& text, const Length& noted) {
  size_t at = headerSize;
  while (at < text.size()) {
    const Parsed parsed = parse(text, at);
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
  if (fileSize_ != text.size()) beforeWrite();
  if (fileSize_ != text.size() && ftruncate(fd_, static_cast<off_t>(fileSize_)) != 0) {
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

void Journal::noteLength(U64 length) {
  char text[lengthFileSize];
  std::memcpy(text, lengthMark, sizeof lengthMark);
  std::memcpy(text + lengthIdAt, &id_, sizeof id_);
  std::memcpy(text + lengthValueAt, &length, sizeof length);
  const U32 crc = Runtime::crc32c(std::string_view(text, lengthCrcAt));
  std::memcpy(text + lengthCrcAt, &crc, sizeof crc);
  beforeWrite();
  ASSERT_AS("the journal can be written", pwrite(lengthFd_, text, sizeof text, 0) == sizeof text);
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

  // The value, which may be large, is written as it stands rather than copied into the record.
  const std::string head = recordHead(table, key, value);
  const std::string_view pieces[] = {head, value, "\n"};
  beforeWrite();
  ASSERT_AS("the journal can be written", Runtime::writeAll(fd_, pieces));
  fileSize_ += head.size() + value.size() + 1;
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

void Journal::compact() {
  std::string text = headerOf(id_);
  for (const auto& [table, entries] : tables_) {
    for (const auto& [key, value] : entries) text += record(table, key, value);
  }
  const std::string newPath = path_ + ".new";
  beforeWrite();
  const int fd = ::open(newPath.c_str(), openFlags | O_CREAT | O_TRUNC, 0600);
  ASSERT_AS("the journal can be rewritten", fd >= 0 && Runtime::writeAll(fd, text));
  // This is true of the old file too, which is longer; or, for one of the older form, it sends the
  // next reader to the new file.
  noteLength(text.size());
  beforeWrite();
  ASSERT_AS("the journal can be rewritten", std::rename(newPath.c_str(), path_.c_str()) == 0);
  close(std::exchange(fd_, fd));
  fileSize_ = text.size();
}

void Journal::damaged(std::string_view why) const {
  throw std::runtime_error(Mox::concat(path_, " is damaged: ", why));
}

void Journal::lengthDamaged(std::string_view why) const {
  throw std::runtime_error(Mox::concat(lengthPath_, " is damaged: ", why));
}

}  // namespace Kelbo
