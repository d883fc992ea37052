#include "host/JsonDocument.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "host/Fields.h"
#include "mox/Format.h"

namespace Host {
namespace {

using Kind = JsonValue::Kind;

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
constexpr unsigned char del = 0x7F;

// UTF-8 (RFC 3629). A character beyond ASCII takes two to four bytes; the bytes after the first
// hold 6 bits each.
constexpr U32 asciiEnd = 0x80;
constexpr U32 twoBytesEnd = 0x800;
constexpr U32 threeBytesEnd = 0x10000;
constexpr unsigned char continuationFirst = 0x80, continuationLast = 0xBF;
constexpr U32 continuationBits = 6, continuationMask = 0x3F;
/// Of the first byte, by the length of the character.
constexpr unsigned char leadMarks[] = {0, 0, 0xC0, 0xE0, 0xF0};

/// First bytes of well-formed characters: the length that they start, and the range of the byte
/// after them, which rules out overlong forms, surrogates and points beyond U+10FFFF.
struct Utf8Lead {
  unsigned char first, last;
  size_t length;
  unsigned char nextFirst, nextLast;
};
constexpr Utf8Lead utf8Leads[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

// A "\u" escape: four hexadecimal digits, and a pair of them for a point beyond the first plane.
constexpr int escapeDigits = 4;
constexpr int hexBase = 16;
constexpr U32 highSurrogate = 0xD800, lowSurrogate = 0xDC00, surrogateEnd = 0xE000;
constexpr U32 surrogateBits = 10;
/// The first point beyond the first plane, which a pair of surrogates stands for.
constexpr U32 supplementaryStart = 0x10000;
constexpr std::string_view codePointEscape = "\\u";

using namespace JsonWords;

/// The longest text that the words can place, and whose words a 32-bit machine can count in bytes.
constexpr size_t longestText =
    std::min<size_t>(lengthMask, std::numeric_limits<size_t>::max() / sizeof(U32) - 2 * objectHead);
/// The parent of the request itself, while it is open.
constexpr U32 noContainer = ~U32{0};
bool isSpace(char c) {
  return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\n' || c == '\r' || c == '\t');
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

[[noreturn, gnu::cold, gnu::noinline]] void fail(std::string_view cause) {
  throw RequestError(Mox::concat("malformed JSON: ", cause));
}

/// Where a reader is in a text, with what reads strings and numbers. A string or a number is read
/// once as the document is read, to check it, and again when its value is asked for.
class Cursor {
 public:
  Cursor(const char* at, const char* end) : at_(at), end_(end) {}

  /// After the opening quote, up to a stop of `skipPlainText` that is not the closing quote: the
  /// rest, past the closing quote. The parts that it unescapes go to `out` unless it is null.
  /// Returns whether the text has escapes.
  bool readRestOfText(std::string* out) {
    bool escaped = false;
    while (!sees('"')) {
      if (at_ == end_) fail("the text ends inside a string");
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '\\') {
        readEscape(out);
        escaped = true;
      } else if (c < ' ') {
        fail(Mox::format("control character U+%04X in a string; it must be escaped", unsigned(c)));
      } else {
        readMultibyte(out);
      }
      const char* const plain = at_;
      skipPlainText();
      if (out) out->append(plain, at_);
    }
    ++at_;
    return escaped;
  }

  /// Skips printable ASCII other than quotes and backslashes.
  [[gnu::always_inline]] void skipPlainText() {
#ifdef __SSE2__
    // 16 bytes at a time: a signed comparison finds the control characters and the bytes of
    // multibyte characters at once.
    constexpr size_t block = 16;
    while (static_cast<size_t>(end_ - at_) >= block) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at_));
      const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
                                         _mm_cmplt_epi8(bytes, _mm_set1_epi8(' ')));
      if (const int found = _mm_movemask_epi8(stops)) {
        at_ += __builtin_ctz(static_cast<unsigned>(found));
        return;
      }
      at_ += block;
    }
#endif
    while (at_ != end_) {
      const auto c = static_cast<unsigned char>(*at_);
      if (c < ' ' || c >= asciiEnd || c == '"' || c == '\\') break;
      ++at_;
    }
  }

  /// At the number's first byte; reads it past its end. Only a number whose value needs more than
  /// digits is worked out: one that may not fit in 64 bits, or a real one, which may be too large.
  [[gnu::always_inline]] void checkNumber() {
    const char* const start = at_;
    at_ += sees('-');
    const char* const digits = at_;
    if (sees('0')) {
      ++at_;
    } else {
      while (at_ != end_ && isDigit(*at_)) ++at_;
      if (at_ == digits) {
        at_ = start;
        failFound("expected a value");
      }
    }
    bool whole = true;
    if (sees('.')) {
      ++at_;
      if (!skipDigits()) failFound("expected a digit after the decimal point");
      whole = false;
    }
    if (sees('e') || sees('E')) {
      ++at_;
      if (sees('+') || sees('-')) ++at_;
      if (!skipDigits()) failFound("expected a digit in the exponent");
      whole = false;
    }
    if (!whole || at_ - digits > surelyFit) Cursor(start, at_).readNumber();
  }

  /// At a number that has been checked, or is being checked: its value.
  JsonValue::Number readNumber() {
    const char* const start = at_;
    const bool minus = sees('-');
    at_ += minus;
    const char* const digits = at_;
    U64 number = 0;
    for (unsigned digit; at_ != end_ && (digit = static_cast<unsigned char>(*at_ - '0')) < 10;
         ++at_) {
      number = number * 10 + digit;
    }
    bool whole = true;
    if (sees('.')) {
      ++at_;
      skipDigits();
      whole = false;
    }
    if (sees('e') || sees('E')) {
      ++at_;
      if (sees('+') || sees('-')) ++at_;
      skipDigits();
      whole = false;
    }
    JsonValue::Number value{};
    if (whole) {
      // Beyond 64 bits a number reads as a real one, as it would elsewhere.
      const bool fits =
          at_ - digits <= surelyFit || std::from_chars(digits, at_, number).ec == std::errc();
      constexpr U64 lowest = U64(1) << 63;
      if (fits && (!minus || number <= lowest)) {
        value.kind = minus ? Kind::negative : Kind::whole;
        if (minus) {
          value.negative = number == lowest ? std::numeric_limits<S64>::min() : -S64(number);
        } else {
          value.whole = number;
        }
        return value;
      }
    }
    return readReal(start);
  }

  bool sees(char c) const { return at_ != end_ && *at_ == c; }

  /// What the reader has come to, for an error.
  std::string found() const {
    if (at_ == end_) return "the end of the text";
    const auto c = static_cast<unsigned char>(*at_);
    if (c < ' ' || c >= del) return Mox::format("the byte 0x%02X", unsigned(c));
    return Mox::concat("'", *at_, "'");
  }

  [[noreturn, gnu::cold, gnu::noinline]] void failFound(std::string_view expected) const {
    fail(Mox::concat(expected, ", not ", found()));
  }

 protected:
  const char* at_;
  const char* const end_;

 private:
  /// Nineteen digits always fit in 64 bits.
  static constexpr ptrdiff_t surelyFit = 19;

  [[gnu::noinline]] JsonValue::Number readReal(const char* start) const {
    JsonValue::Number value{.kind = Kind::real};
    const auto [end, error] = std::from_chars(start, at_, value.real);
    if (error == std::errc()) return value;
    // Too small is zero, or nearly, as `strtod` has it; too large is refused.
    value.real = std::strtod(std::string(start, at_).c_str(), nullptr);
    if (!std::isfinite(value.real)) {
      fail(Mox::concat("the number ", std::string_view(start, at_), " is too large"));
    }
    return value;
  }

  bool skipDigits() {
    const char* const start = at_;
    while (at_ != end_ && isDigit(*at_)) ++at_;
    return at_ != start;
  }

  void readEscape(std::string* out) {
    ++at_;
    if (at_ == end_) fail("the text ends inside a string");
    const char c = *at_++;
    char plain;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        plain = c;
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        return readCodePoint(out);
      default:
        at_ -= 2;
        fail("invalid escape " + found());
    }
    if (out) out->push_back(plain);
  }

  /// After "\u": four hexadecimal digits, and a second "\u" and four for a surrogate pair.
  void readCodePoint(std::string* out) {
    U32 point = readHexQuad();
    if (point >= lowSurrogate && point < surrogateEnd) fail("a lone low surrogate in a string");
    if (point >= highSurrogate && point < lowSurrogate) {
      if (!std::string_view(at_, end_).starts_with(codePointEscape)) {
        fail("a lone high surrogate in a string");
      }
      at_ += codePointEscape.size();
      const U32 low = readHexQuad();
      if (low < lowSurrogate || low >= surrogateEnd) fail("a lone high surrogate in a string");
      point =
          supplementaryStart + ((point - highSurrogate) << surrogateBits) + (low - lowSurrogate);
    }
    if (out) appendUtf8(*out, point);
  }

  U32 readHexQuad() {
    U32 point = 0;
    if (end_ - at_ < escapeDigits) fail("the text ends inside a string");
    const auto [end, error] = std::from_chars(at_, at_ + escapeDigits, point, hexBase);
    if (error != std::errc() || end != at_ + escapeDigits) {
      fail("\\u must have four hexadecimal digits");
    }
    at_ += escapeDigits;
    return point;
  }

  static void appendUtf8(std::string& text, U32 point) {
    if (point < asciiEnd) return text.push_back(static_cast<char>(point));
    const size_t length = point < twoBytesEnd ? 2 : point < threeBytesEnd ? 3 : 4;
    char bytes[4];
    for (size_t at = length; at-- > 1; point >>= continuationBits) {
      bytes[at] = static_cast<char>(continuationFirst | (point & continuationMask));
    }
    bytes[0] = static_cast<char>(leadMarks[length] | point);
    text.append(bytes, length);
  }

  /// A character of two to four bytes, well formed: no overlong form, surrogate or point beyond
  /// U+10FFFF.
  void readMultibyte(std::string* out) {
    const auto lead = static_cast<unsigned char>(*at_);
    const Utf8Lead* const form = std::ranges::find_if(utf8Leads, [lead](const Utf8Lead& form) {
      return lead >= form.first && lead <= form.last;
    });
    const auto byteIn = [&](size_t at, unsigned char first, unsigned char last) {
      const auto c = static_cast<unsigned char>(at_[at]);
      return c >= first && c <= last;
    };
    bool good = form != std::end(utf8Leads) && static_cast<size_t>(end_ - at_) >= form->length &&
                byteIn(1, form->nextFirst, form->nextLast);
    for (size_t at = 2; good && at < form->length; ++at) {
      good = byteIn(at, continuationFirst, continuationLast);
    }
    if (!good) fail("a string that is not well-formed UTF-8");
    if (out) out->append(at_, form->length);
    at_ += form->length;
  }
};

/// The text that starts at `quote`, unescaped. It was checked as the document was read.
std::string unescape(const char* quote, const char* end) {
  struct Unescaper : Cursor {
    using Cursor::Cursor;
    std::string read() {
      const char* const plain = at_;
      skipPlainText();
      std::string text(plain, at_);
      readRestOfText(&text);
      return text;
    }
  };
  return Unescaper(quote + 1, end).read();
}

}  // namespace

std::string tooLargeRequest(size_t bytes) {
  return Mox::concat("the request has ", bytes, " bytes, more than the ", maxRequestBytes,
                     " that a request may have");
}

double JsonValue::Number::asReal() const {
  switch (kind) {
    case Kind::whole:
      return static_cast<double>(whole);
    case Kind::negative:
      return static_cast<double>(negative);
    default:
      return real;
  }
}

JsonValue::Kind JsonValue::kind() const {
  switch (first()) {
    case '{':
      return Kind::object;
    case '[':
      return Kind::list;
    case '"':
      return Kind::text;
    case 't':
    case 'f':
      return Kind::flag;
    case 'n':
      return Kind::null;
    default:
      return number().kind;
  }
}

JsonValue::Number JsonValue::otherNumber() const {
  const std::string_view text = document_->text_;
  return Cursor(text.data() + (*at_ & offsetMask), text.data() + text.size()).readNumber();
}

std::string_view JsonValue::copiedOrEscaped() const {
  const U32 info = at_[1];
  if (info & copiedBit) return document_->texts_[info & ~copiedBit];
  return text();
}

const std::string& JsonValue::text() const {
  U32& info = at_[1];
  if (!(info & copiedBit)) {
    const std::string_view whole = document_->text_;
    const char* const quote = whole.data() + (*at_ & offsetMask);
    document_->texts_.push_back(info & escapedBit ? unescape(quote, whole.data() + whole.size())
                                                  : std::string(quote + 1, info));
    info = copiedBit | static_cast<U32>(document_->texts_.size() - 1);
  }
  return document_->texts_[info & ~copiedBit];
}

size_t JsonValue::size() const {
  size_t size = 0;
  const Members all = members();
  for (Iterator member = all.begin(); member != all.end(); ++member) ++size;
  return size;
}

void JsonDocument::Free::operator()(U32* words) const { std::free(words); }

const std::string& JsonDocument::unescaped(std::string_view raw) const {
  const auto quote = static_cast<U32>(raw.data() - 1 - text_.data());
  const auto [place, added] = unescapedNames_.try_emplace(quote, static_cast<U32>(texts_.size()));
  if (added) texts_.push_back(unescape(raw.data() - 1, text_.data() + text_.size()));
  return texts_[place->second];
}

std::string_view JsonDocument::escapedName(const char* closingQuote) const {
  const char* start = closingQuote;
  for (;;) {
    while (*--start != '"') {
    }
    size_t backslashes = 0;
    while (start[-1 - static_cast<ptrdiff_t>(backslashes)] == '\\') ++backslashes;
    if (backslashes % 2 == 0) break;
  }
  ++start;
  return {start, static_cast<size_t>(closingQuote - start)};
}

/// Reads a text into a `JsonDocument`: RFC 8259, with well-formed UTF-8 in its strings, and a
/// byte order mark allowed at the start. It does not recurse, so that no depth of nesting can
/// exhaust the machine's stack: the span of a list or an object that is open holds, until it
/// closes, the place of the one that holds it.
class JsonReader : Cursor {
 public:
  JsonReader(JsonDocument& document, std::string_view text, JsonDocument::Origin origin)
      : Cursor(text.data(), text.data() + text.size()),
        document_(document),
        words_(document.words_),
        text_(text.data()),
        origin_(origin) {}

  void read() {
    const size_t size = static_cast<size_t>(end_ - at_);
    if (origin_ == JsonDocument::Origin::request && size > maxRequestBytes) {
      throw RequestError(tooLargeRequest(size));
    }
    if (size > longestText) {
      throw RequestError(Mox::concat("the text has ", size, " bytes, more than the ", longestText,
                                     " that can be read"));
    }
    if (std::string_view(at_, end_).starts_with(byteOrderMark)) at_ += byteOrderMark.size();
    // Each word stands for a byte of its own: a value's first byte, the closing bracket of a list
    // or an object, the closing quote of a text, the colon of a member, and the quotes of an
    // object's first name. So as many words as bytes are enough, with the room that an object
    // takes before it has fields and that the reader asks for ahead of a value. They are taken up
    // front, and only those that are written become the process's memory.
    capacity_ = size + 2 * objectHead;
    words_.reset(static_cast<U32*>(std::malloc(capacity_ * sizeof(U32))));
    if (!words_) throw std::bad_alloc();
    skipSpace();
    readValue();
    while (open_ != noContainer) readMember();
    skipSpace();
    const bool endsStored = origin_ == JsonDocument::Origin::stored && sees('\0');
    if (at_ != end_ && !endsStored) fail("more text after the request: " + found());
    if (refused_) throw RequestError(refusal_);
    if (U32* const fitting = static_cast<U32*>(std::realloc(words(), used_ * sizeof(U32)))) {
      (void)words_.release();
      words_.reset(fitting);
    }
  }

 private:
  void skipSpace() {
    while (at_ != end_ && isSpace(*at_)) ++at_;
  }

  /// Reads what follows in the innermost list or object: a member, or its end.
  [[gnu::always_inline]] void readMember() {
    const size_t membersStart = open_ + (inObject_ ? objectHead : listHead);
    skipSpace();
    if (sees(inObject_ ? '}' : ']')) {
      ++at_;
      return close();
    }
    if (used_ > membersStart) {
      if (!sees(',')) failFound(inObject_ ? "expected ',' or '}'" : "expected ',' or ']'");
      ++at_;
      skipSpace();
    }
    if (!inObject_) return readValue();
    const U32 nameWord = readName(membersStart);
    const size_t name = used_++;
    readValue();
    // A list or an object is done when it closes, which adds its span.
    words()[name] = open_ == name + 1 ? nameWord : nameWord | static_cast<U32>(used_ - name);
  }

  /// Reads a value, or the start of a list or an object, whose members come next.
  [[gnu::always_inline]] void readValue() {
    if (at_ == end_) fail("expected a value, not the end of the text");
    if (capacity_ - used_ < objectHead) [[unlikely]]
      overflow();
    U32* const value = words() + used_;
    value[0] = static_cast<U32>(at_ - text_);
    switch (*at_) {
      case '{':
      case '[':
        value[0] |= containerShape;
        return open(*at_++ == '{');
      case '"':
        value[0] |= textShape;
        value[1] = readText();
        used_ += 2;
        return;
      case 't':
        readWord("true");
        break;
      case 'f':
        readWord("false");
        break;
      case 'n':
        readWord("null");
        break;
      default:
        checkNumber();
    }
    ++used_;
  }

  /// The innermost object's names and fields are the reader's own until a list or an object in it
  /// opens, and while it is open they wait in the object's words and in `outerFields_`.
  [[gnu::always_inline]] void open(bool isObject) {
    words()[used_ + 1] = open_;
    if (inObject_) {
      std::memcpy(words() + open_ + 2, &names_, sizeof names_);
      outerFields_.push_back(fields_);
    }
    open_ = static_cast<U32>(used_);
    inObject_ = isObject;
    names_ = 0;
    fields_ = 0;
    used_ += isObject ? objectHead : listHead;
  }

  [[gnu::always_inline]] void close() {
    U32* const container = words() + open_;
    const U32 parent = container[1];
    if (inObject_) {
      // An empty object keeps no names.
      if (used_ == open_ + objectHead) {
        used_ -= objectHead - listHead;
      } else {
        std::memcpy(container + 2, &names_, sizeof names_);
      }
    }
    container[1] = static_cast<U32>(used_ - open_);
    open_ = parent;
    inObject_ = parent != noContainer && text_[words()[parent] & offsetMask] == '{';
    if (inObject_) {
      container[-1] |= static_cast<U32>(std::min<size_t>(1 + container[1], memberSpanMask));
      std::memcpy(&names_, words() + parent + 2, sizeof names_);
      fields_ = outerFields_.back();
      outerFields_.pop_back();
    }
  }

  /// At an opening quote: reads the text past its closing quote, and returns its length in the
  /// text, with `escapedBit` when it has escapes.
  [[gnu::always_inline]] U32 readText() {
    const char* const start = ++at_;
    skipPlainText();
    if (sees('"')) return static_cast<U32>(at_++ - start);
    const bool escaped = readRestOfText(nullptr);
    return static_cast<U32>(at_ - 1 - start) | (escaped ? escapedBit : 0);
  }

  /// A member's name and its colon. Once the text is found to be JSON, the first name that its
  /// object has twice, or that is one too many, is refused.
  [[gnu::always_inline]] U32 readName(size_t membersStart) {
    if (!sees('"')) failFound("expected a field's name between quotes");
    const U32 offset = static_cast<U32>(at_ - text_);
    const U32 info = readText();
    skipSpace();
    if (!sees(':')) failFound("expected ':' after a field's name");
    ++at_;
    skipSpace();
    U32 bitAt = 0;
    if (!refused_) [[likely]] {
      // Most names differ in their bit; only one whose bit is taken is looked for among the
      // others, and one with escapes is unescaped first.
      bitAt = JsonValue::nameBitIndex({text_ + offset + 1, info & lengthMask});
      if (++fields_ > maxFields || info & escapedBit || names_ >> bitAt & 1) [[unlikely]] {
        bitAt = checkName(membersStart, offset, info, bitAt);
      } else {
        names_ |= U64{1} << bitAt;
      }
    }
    if (capacity_ - used_ <= objectHead) [[unlikely]]
      overflow();
    return bitAt << memberSpanBits | (info & escapedBit ? nameEscapedBit : 0);
  }

  /// Refuses a name that is one too many, or that is repeated; gives one with escapes its bit.
  /// Returns the name's bit index.
  [[gnu::noinline]] U32 checkName(size_t membersStart, U32 offset, U32 info, U32 bitAt) {
    if (fields_ > maxFields) {
      const std::string object = path();
      refuse(Mox::concat(object.empty() ? "request" : object, ": has too many fields"));
      return bitAt;
    }
    std::string unescapedName;
    std::string_view name(text_ + offset + 1, info & lengthMask);
    if (info & escapedBit) {
      name = unescapedName = unescape(text_ + offset, end_);
      bitAt = JsonValue::nameBitIndex(name);
      if (!(names_ >> bitAt & 1)) {
        names_ |= U64{1} << bitAt;
        return bitAt;
      }
    }
    if (isRepeated(membersStart, name)) {
      const std::string above = path();
      refuse(Mox::concat(above, above.empty() ? "" : ".", name, ": is repeated"));
    }
    return bitAt;
  }

  /// Whether an earlier member of the innermost object has the name.
  bool isRepeated(size_t membersStart, std::string_view name) const {
    for (const U32* member = words() + membersStart; member != words() + used_;) {
      const std::string_view raw = document_.rawName(member);
      if (*member & nameEscapedBit ? unescape(raw.data() - 1, end_) == name : raw == name) {
        return true;
      }
      member += 1 + document_.spanOf(member + 1);
    }
    return false;
  }

  void readWord(std::string_view word) {
    if (!std::string_view(at_, end_).starts_with(word)) failFound("expected a value");
    at_ += word.size();
  }

  /// Keeps the first refusal, which is thrown once the whole text has been read as JSON.
  void refuse(std::string refusal) {
    refusal_ = std::move(refusal);
    refused_ = true;
  }

  /// Of the innermost list or object, as `Field::path` has it: "rules[3]", and empty for the
  /// request itself.
  std::string path() const {
    std::vector<std::string> steps;
    for (U32 child = open_; words()[child + 1] != noContainer;) {
      const U32 parent = words()[child + 1];
      const U32* const inParent = words() + parent;
      if (text_[*inParent & offsetMask] == '{') {
        const U32* const name = words() + child - 1;
        const std::string_view raw = document_.rawName(name);
        steps.push_back(*name & nameEscapedBit ? unescape(raw.data() - 1, end_) : std::string(raw));
      } else {
        size_t index = 0;
        for (const U32* member = inParent + listHead; member != words() + child; ++index) {
          member += document_.spanOf(member);
        }
        steps.push_back(Mox::concat("[", index, "]"));
      }
      child = parent;
    }
    std::string text;
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
      if (!step->starts_with('[') && !text.empty()) text += '.';
      text += *step;
    }
    return text;
  }

  U32* words() const { return words_.get(); }

  /// Never: every word stands for a byte of its own.
  [[noreturn, gnu::cold, gnu::noinline]] static void overflow() {
    throw std::logic_error("JsonReader: more words than the text has bytes");
  }

  const JsonDocument& document_;
  std::unique_ptr<U32[], JsonDocument::Free>& words_;
  size_t used_ = 0;
  size_t capacity_ = 0;
  const char* const text_;
  const JsonDocument::Origin origin_;
  /// The innermost list or object that is open, and whether it is an object.
  U32 open_ = noContainer;
  bool inObject_ = false;
  /// Of the innermost object: the `JsonValue::names` of its fields so far, and how many they are.
  U64 names_ = 0;
  U32 fields_ = 0;
  /// Of each object that holds the innermost list or object, how many fields it has.
  std::vector<U8> outerFields_;
  bool refused_ = false;
  std::string refusal_;
};

JsonDocument::JsonDocument(std::string_view text, Origin origin) : text_(text) {
  JsonReader(*this, text, origin).read();
}

}  // namespace Host
