#include "host/JsonDocument.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "host/Fields.h"
#include "mox/Format.h"

namespace Host {
namespace {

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

}  // namespace

double JsonValue::asReal() const {
  switch (kind) {
    case Kind::whole:
      return static_cast<double>(whole);
    case Kind::negative:
      return static_cast<double>(negative);
    default:
      return real;
  }
}

/// Reads a text into a `JsonDocument`: RFC 8259, with well-formed UTF-8 in its strings, and a
/// byte order mark allowed at the start. It keeps a stack of the lists and objects that it is in
/// rather than recursing, so that no depth of nesting can exhaust the machine's stack.
class JsonReader {
 public:
  JsonReader(JsonDocument& document, std::string_view text)
      : values_(document.values_),
        texts_(document.texts_),
        at_(text.data()),
        end_(text.data() + text.size()) {}

  void read() {
    if (std::string_view(at_, end_).starts_with(byteOrderMark)) at_ += byteOrderMark.size();
    // Enough for a request of rules, where a value takes some 17 bytes of text. A larger one
    // grows the list as it goes, and no more is reserved than a request of 2 MB would need.
    constexpr size_t bytesPerValue = 8, reservedAtMost = 1 << 18;
    grow(std::min(static_cast<size_t>(end_ - at_) / bytesPerValue + 1, reservedAtMost));
    skipSpace();
    readValue({});
    while (!open_.empty()) readMember();
    skipSpace();
    if (at_ != end_) fail("more text after the request: " + found());
  }

 private:
  /// A list or an object that the reader is in: its place among the values.
  struct Open {
    U32 index;
    bool isObject;
    /// Of an object, as `JsonValue::names` will have it.
    U64 names = 0;
  };

  using Kind = JsonValue::Kind;

  void skipSpace() {
    const auto isSpace = [](char c) {
      return static_cast<unsigned char>(c) <= ' ' &&
             (c == ' ' || c == '\n' || c == '\r' || c == '\t');
    };
    while (at_ != end_ && isSpace(*at_)) ++at_;
  }

  bool sees(char c) const { return at_ != end_ && *at_ == c; }

  /// Reads what follows in the innermost list or object: a member, or its end.
  [[gnu::always_inline]] void readMember() {
    Open& open = open_.back();
    JsonValue& container = values_[open.index];
    const char close = open.isObject ? '}' : ']';
    skipSpace();
    if (sees(close)) {
      ++at_;
      container.span = static_cast<U32>(used_ - open.index);
      if (open.isObject) container.names = open.names;
      return open_.pop_back();
    }
    if (container.size > 0) {
      if (!sees(',')) failFound(open.isObject ? "expected ',' or '}'" : "expected ',' or ']'");
      ++at_;
      skipSpace();
    }
    ++container.size;
    std::string_view name;
    U8 bitAt = 0;
    if (open.isObject) {
      if (container.size > maxFields) {
        const std::string object = path();
        throw RequestError(
            Mox::concat(object.empty() ? "request" : object, ": has too many fields"));
      }
      if (!sees('"')) failFound("expected a field's name between quotes");
      name = readName();
      // Most names differ in their bit; only one whose bit is taken is looked for among the
      // others.
      bitAt = JsonValue::nameBitIndex(name);
      const U64 bit = U64(1) << bitAt;
      if (open.names & bit) refuseRepeated(open, name);
      open.names |= bit;
      skipSpace();
      if (!sees(':')) failFound("expected ':' after a field's name");
      ++at_;
      skipSpace();
    }
    readValue(name, bitAt);
  }

  /// Reads a value, or the start of a list or an object, whose members come next.
  [[gnu::always_inline]] void readValue(std::string_view name, U8 nameBitAt = 0) {
    JsonValue& value = newValue();
    value.nameBitAt = nameBitAt;
    value.nameStart = name.data();
    value.nameLength = static_cast<U32>(name.size());
    if (at_ == end_) fail("expected a value, not the end of the text");
    switch (*at_) {
      case '{':
      case '[':
        value.kind = *at_ == '{' ? Kind::object : Kind::list;
        open_.push_back({static_cast<U32>(used_ - 1), value.kind == Kind::object});
        ++at_;
        return;
      case '"': {
        value.kind = Kind::text;
        const std::string_view text = readText(&value.copy);
        value.textStart = text.data();
        value.size = static_cast<U32>(text.size());
        return;
      }
      case 't':
        value.flag = true;
        return readWord("true", value, Kind::flag);
      case 'f':
        return readWord("false", value, Kind::flag);
      case 'n':
        return readWord("null", value, Kind::null);
      default:
        return readNumber(value);
    }
  }

  /// With the growth of the list out of the way of the common case.
  JsonValue& newValue() {
    if (used_ == capacity_) [[unlikely]]
      grow(2 * capacity_);
    JsonValue& value = values_[used_++];
    value = {};
    value.span = 1;
    return value;
  }

  [[gnu::noinline]] void grow(size_t capacity) {
    auto values = std::unique_ptr<JsonValue[]>(new JsonValue[capacity]);
    std::copy_n(values_.get(), used_, values.get());
    values_ = std::move(values);
    capacity_ = capacity;
  }

  void readWord(std::string_view word, JsonValue& value, Kind kind) {
    if (!std::string_view(at_, end_).starts_with(word)) failFound("expected a value");
    at_ += word.size();
    value.kind = kind;
  }

  [[gnu::always_inline]] void readNumber(JsonValue& value) {
    const char* const start = at_;
    const bool minus = sees('-');
    at_ += minus;
    const char* const digits = at_;
    // Nineteen digits always fit in 64 bits.
    constexpr ptrdiff_t surelyFit = 19;
    U64 number = 0;
    if (sees('0')) {
      ++at_;
    } else {
      for (unsigned digit; at_ != end_ && (digit = static_cast<unsigned char>(*at_ - '0')) < 10;
           ++at_) {
        number = number * 10 + digit;
      }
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
        return;
      }
    }
    readReal(value, start);
  }

  [[gnu::noinline]] void readReal(JsonValue& value, const char* start) {
    value.kind = Kind::real;
    const auto [end, error] = std::from_chars(start, at_, value.real);
    if (error == std::errc()) return;
    // Too small is zero, or nearly, as `strtod` has it; too large is refused.
    value.real = std::strtod(std::string(start, at_).c_str(), nullptr);
    if (!std::isfinite(value.real)) {
      fail(Mox::concat("the number ", std::string_view(start, at_), " is too large"));
    }
  }

  bool skipDigits() {
    const char* const start = at_;
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    return at_ != start;
  }

  std::string_view readName() { return readText(nullptr); }

  /// A text without escapes is taken as it stands. One with them is kept in the document's
  /// copies, and `copy` given its place there.
  [[gnu::always_inline]] std::string_view readText(U32* copy) {
    const char* const start = ++at_;
    skipPlainText();
    if (sees('"')) return {start, static_cast<size_t>(at_++ - start)};
    return readEscapedText(start, copy);
  }

  [[gnu::noinline]] std::string_view readEscapedText(const char* start, U32* copy) {
    std::string& text = texts_.emplace_back(start, at_);
    if (copy) *copy = static_cast<U32>(texts_.size());
    while (!sees('"')) {
      if (at_ == end_) fail("the text ends inside a string");
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '\\') {
        readEscape(text);
      } else if (c < ' ') {
        fail(Mox::format("control character U+%04X in a string; it must be escaped", unsigned(c)));
      } else {
        readMultibyte(text);
      }
      const char* const plain = at_;
      skipPlainText();
      text.append(plain, at_);
    }
    ++at_;
    return text;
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

  void readEscape(std::string& text) {
    ++at_;
    if (at_ == end_) fail("the text ends inside a string");
    const char c = *at_++;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        return text.push_back(c);
      case 'b':
        return text.push_back('\b');
      case 'f':
        return text.push_back('\f');
      case 'n':
        return text.push_back('\n');
      case 'r':
        return text.push_back('\r');
      case 't':
        return text.push_back('\t');
      case 'u':
        return readCodePoint(text);
      default:
        at_ -= 2;
        fail("invalid escape " + found());
    }
  }

  /// After "\u": four hexadecimal digits, and a second "\u" and four for a surrogate pair.
  void readCodePoint(std::string& text) {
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
    appendUtf8(text, point);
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
  void readMultibyte(std::string& text) {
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
    text.append(at_, form->length);
    at_ += form->length;
  }

  void refuseRepeated(const Open& open, std::string_view name) const {
    const JsonValue& object = values_[open.index];
    U32 earlier = object.size - 1;
    for (auto member = object.members().begin(); earlier > 0; ++member, --earlier) {
      if (member->name() == name) {
        const std::string above = path();
        throw RequestError(Mox::concat(above, above.empty() ? "" : ".", name, ": is repeated"));
      }
    }
  }

  /// Of the innermost list or object, as `Field::path` has it: "rules[3]", and empty for the
  /// request itself.
  std::string path() const {
    std::string text;
    for (size_t at = 1; at < open_.size(); ++at) {
      if (open_[at - 1].isObject) {
        text.append(text.empty() ? "" : ".").append(values_[open_[at].index].name());
      } else {
        text += Mox::concat("[", values_[open_[at - 1].index].size - 1, "]");
      }
    }
    return text;
  }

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

  [[noreturn, gnu::cold, gnu::noinline]] static void fail(std::string_view cause) {
    throw RequestError(Mox::concat("malformed JSON: ", cause));
  }

  std::unique_ptr<JsonValue[]>& values_;
  size_t used_ = 0;
  size_t capacity_ = 0;
  std::deque<std::string>& texts_;
  const char* at_;
  const char* const end_;
  std::vector<Open> open_;
};

JsonDocument::JsonDocument(std::string_view text) { JsonReader(*this, text).read(); }

const std::string& JsonDocument::text(const JsonValue& value) const {
  if (!value.copy) {
    texts_.emplace_back(value.text());
    value.copy = static_cast<U32>(texts_.size());
  }
  return texts_[value.copy - 1];
}

}  // namespace Host
