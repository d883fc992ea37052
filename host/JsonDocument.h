#pragma once

// The JSON of a request as read, for `Field`. It is read in one pass, in time linear in the text,
// into a list of 32-bit words that point into the text: each value in the order of the text, each
// list's and object's members after it. A number is read again from the text when it is asked for,
// and a text with escapes is unescaped then, so that whatever the text holds, the words take at
// most four bytes for each of its bytes.

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "mox/Types.h"

namespace Host {

/// The most fields that an object of a request may have.
inline constexpr size_t maxFields = 64;

/// The largest request that the host reads, in bytes: 16 MiB, some ten times an `acl` of all the
/// rules that a chip's banks can hold.
inline constexpr size_t maxRequestBytes = size_t{16} << 20;

/// Why a request of `bytes` is refused.
std::string tooLargeRequest(size_t bytes);

class JsonDocument;

/// How a `JsonDocument` lays out its words. Every value has first the offset of its first byte in
/// the text, which fits in 30 bits since no longer text is read, and its shape in the two bits
/// above. A text has a second word: its length in the text, with `escapedBit` when it has escapes,
/// or once it has been copied into a string, `copiedBit` and the place of the copy. A list has a
/// second word too, the words that it takes, itself and all that it holds, and then its members; an
/// object the same, and between the two, when it has fields, their `JsonValue::names` in two words.
/// Each member of an object has a word before those of its value: the words that the member takes,
/// this one and its value's (all ones for more than it notes), the name's
/// `JsonValue::nameBitIndex`, and `nameEscapedBit` when the name has escapes. The name ends at the
/// quote before the colon before the value, and starts behind the quote before that which no
/// backslash escapes.
namespace JsonWords {
inline constexpr U32 offsetMask = (U32{1} << 30) - 1;
inline constexpr U32 textShape = U32{1} << 30, containerShape = U32{2} << 30;
inline constexpr U32 copiedBit = U32{1} << 31;
inline constexpr U32 escapedBit = U32{1} << 30;
inline constexpr U32 lengthMask = offsetMask;
inline constexpr U32 memberSpanBits = 25;
inline constexpr U32 memberSpanMask = (U32{1} << memberSpanBits) - 1;
inline constexpr U32 nameBitMask = 63;
inline constexpr U32 nameEscapedBit = U32{1} << 31;
inline constexpr U32 listHead = 2, objectHead = 4;
}  // namespace JsonWords

/// One value of a `JsonDocument`, as a place among its words. It is as cheap to copy as a pointer,
/// and valid as long as the document. One made by default is no value, as a missing field is.
class JsonValue {
 public:
  enum class Kind : U8 { null, flag, whole, negative, real, text, list, object };

  /// A number, as the text writes it.
  struct Number {
    Kind kind;
    union {
      U64 whole;
      /// Below zero, or -0.
      S64 negative;
      double real;
    };
    double asReal() const;
  };

  /// Steps from one member of a list or an object to the next. A member of an object has a word
  /// for its name before those of its value.
  class Iterator {
   public:
    JsonValue operator*() const { return {document_, inObject_ ? at_ + 1 : at_}; }
    Iterator& operator++();
    bool operator==(const Iterator& other) const { return at_ == other.at_; }
    /// Of a member of an object, unescaped.
    std::string_view name() const;
    /// Of a member of an object, the `JsonValue::nameBitIndex` of its name.
    U8 nameBitIndex() const { return *at_ >> JsonWords::memberSpanBits & JsonWords::nameBitMask; }
    /// Of a member of an object: whether its name is `name`.
    bool isNamed(std::string_view name) const;
    /// Of a member of an object: steps to the next.
    void nextMember();

   private:
    friend class JsonValue;
    Iterator(const JsonDocument* document, U32* at, bool inObject)
        : document_(document), at_(at), inObject_(inObject) {}

    const JsonDocument* document_;
    U32* at_;
    bool inObject_;
  };
  struct Members {
    Iterator first, last;
    Iterator begin() const { return first; }
    Iterator end() const { return last; }
  };

  JsonValue() = default;

  /// Whether it is a value at all.
  bool exists() const { return at_ != nullptr; }
  /// Of a number, read from the text to tell a whole number from a real one.
  Kind kind() const;
  /// Whether it is of the kind, which only for a kind of number reads it from the text.
  bool is(Kind kind) const;
  bool isNumber() const;
  /// Of `true` or `false`.
  bool flag() const;
  /// Of a number.
  Number number() const;
  /// Of a text: unescaped, without a string of its own unless it had escapes.
  std::string_view view() const;
  /// Of a text: as a string of its own, made when it is first asked for.
  const std::string& text() const;
  /// Of a list or an object, in order.
  Members members() const;
  /// Of a list or an object, counted.
  size_t size() const;
  /// Of an object, the `nameBit` of each of its fields: one that it lacks is found at once.
  U64 names() const;
  /// Of an object, its members, and its `names`.
  Members objectMembers(U64& names) const;

  /// Of a name, one of 64 bits. Most names of an object differ in it. A name that the code gives
  /// has its bit worked out as it compiles.
  static constexpr U64 nameBit(std::string_view name) { return U64(1) << nameBitIndex(name); }
  /// The place of that bit, from 0 to 63.
  static constexpr U8 nameBitIndex(std::string_view name) {
    if (name.empty()) return 0;
    const auto byte = [&](size_t at) { return U64(static_cast<unsigned char>(name[at])); };
    const U64 key =
        byte(0) | byte(name.size() / 2) << 8 | byte(name.size() - 1) << 16 | U64(name.size()) << 24;
    // Fibonacci hashing: the top six bits of the product.
    constexpr U64 golden = 0x9E3779B97F4A7C15;
    constexpr int shift = 58;
    return static_cast<U8>(key * golden >> shift);
  }

 private:
  friend class JsonDocument;
  JsonValue(const JsonDocument* document, U32* at) : document_(document), at_(at) {}

  /// The byte of the text at which it starts.
  char first() const;
  std::string_view copiedOrEscaped() const;
  /// A number that is not a whole one of up to 19 digits.
  Number otherNumber() const;

  const JsonDocument* document_ = nullptr;
  U32* at_ = nullptr;
};

/// A request's JSON. Its values lie in the text that it was read from, which must outlive it.
class JsonDocument {
 public:
  enum class Origin {
    /// Well-formed JSON alone, of at most `maxRequestBytes`.
    request,
    /// A request that the journal holds, read as it was taken: of any size, and one that an
    /// earlier version took with a NUL byte after it ends there, as that version's reader had it.
    stored,
  };

  /// Throws `RequestError` for malformed JSON, and, once the text is found to be JSON, by its path,
  /// for the first field that an object has twice or the first object of more than `maxFields`
  /// fields.
  explicit JsonDocument(std::string_view text, Origin origin = Origin::request);
  explicit JsonDocument(std::string&& text, Origin origin = Origin::request) = delete;
  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;

  JsonValue root() const { return {this, words_.get()}; }

 private:
  friend class JsonReader;
  friend class JsonValue;

  struct Free {
    void operator()(U32* words) const;
  };

  /// The words that a value takes, itself and all that it holds.
  U32 spanOf(const U32* value) const;
  /// Of a member of an object, its name as the text writes it, escapes and all.
  std::string_view rawName(const U32* name) const;
  /// Of a member of an object, the closing quote of its name.
  const char* closingQuote(const U32* name) const;

  /// Of a name with escapes, as the text writes it, its unescaped copy.
  const std::string& unescaped(std::string_view raw) const;
  /// Of a name with escapes: it starts behind the first quote before `closingQuote` that no
  /// backslash escapes.
  std::string_view escapedName(const char* closingQuote) const;

  std::string_view text_;
  /// Of each value, first the offset in the text at which it starts; then, of a text, its length
  /// in the text or the place of its copy; of a list or an object, the words that it takes; of an
  /// object with fields, the `names` in two words.
  std::unique_ptr<U32[], Free> words_;
  /// The texts that have been asked for as strings, and the unescaped ones.
  mutable std::deque<std::string> texts_;
  /// Of a name with escapes, by the offset of its opening quote, its place in `texts_`.
  mutable std::unordered_map<U32, U32> unescapedNames_;
};

// What every field that a request reads goes through, where the compiler can see it.

inline char JsonValue::first() const { return document_->text_[*at_ & JsonWords::offsetMask]; }

inline bool JsonValue::is(Kind wanted) const {
  const char c = first();
  switch (wanted) {
    case Kind::object:
      return c == '{';
    case Kind::list:
      return c == '[';
    case Kind::text:
      return c == '"';
    case Kind::flag:
      return c == 't' || c == 'f';
    case Kind::null:
      return c == 'n';
    default:
      return isNumber() && number().kind == wanted;
  }
}

inline bool JsonValue::isNumber() const {
  const char c = first();
  return c == '-' || (c >= '0' && c <= '9');
}

inline bool JsonValue::flag() const { return first() == 't'; }

inline std::string_view JsonValue::view() const {
  const U32 info = at_[1];
  if (info & (JsonWords::copiedBit | JsonWords::escapedBit)) return copiedOrEscaped();
  return {document_->text_.data() + (*at_ & JsonWords::offsetMask) + 1, info};
}

inline JsonValue::Members JsonValue::members() const {
  using namespace JsonWords;
  const bool isObject = first() == '{';
  const U32 span = at_[1];
  U32* const start = at_ + (isObject && span > listHead ? objectHead : listHead);
  return {{document_, start, isObject}, {document_, at_ + span, isObject}};
}

inline JsonValue::Members JsonValue::objectMembers(U64& names) const {
  using namespace JsonWords;
  const U32 span = at_[1];
  names = span == listHead ? 0 : at_[2] | U64{at_[3]} << 32;
  return {{document_, at_ + (span == listHead ? listHead : objectHead), true},
          {document_, at_ + span, true}};
}

// Most numbers of a request are whole, and short.
inline JsonValue::Number JsonValue::number() const {
  constexpr ptrdiff_t surelyFit = 19;
  const std::string_view text = document_->text_;
  const char* const digits = text.data() + (*at_ & JsonWords::offsetMask);
  const char* const end = text.data() + text.size();
  const char* at = digits;
  U64 whole = 0;
  for (unsigned digit; at != end && (digit = static_cast<unsigned char>(*at - '0')) < 10; ++at) {
    whole = whole * 10 + digit;
  }
  const bool plain = at == end || (*at != '.' && *at != 'e' && *at != 'E');
  if (at == digits || at - digits > surelyFit || !plain) return otherNumber();
  Number number{.kind = Kind::whole};
  number.whole = whole;
  return number;
}

inline U64 JsonValue::names() const {
  if (first() != '{' || at_[1] == JsonWords::listHead) return 0;
  return at_[2] | U64{at_[3]} << 32;
}

inline U32 JsonDocument::spanOf(const U32* value) const {
  if (*value & JsonWords::containerShape) return value[1];
  return *value & JsonWords::textShape ? 2 : 1;
}

inline const char* JsonDocument::closingQuote(const U32* name) const {
  const auto isSpace = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  const char* end = text_.data() + (name[1] & JsonWords::offsetMask) - 1;
  // As most write it: `"name":value` or `"name": value`.
  const char* const colon = *end == ' ' ? end - 1 : end;
  if (*colon == ':' && colon[-1] == '"') [[likely]]
    return colon - 1;
  while (isSpace(*end)) --end;
  for (--end; isSpace(*end); --end) {
  }
  return end;
}

inline std::string_view JsonDocument::rawName(const U32* name) const {
  const char* const end = closingQuote(name);
  if (*name & JsonWords::nameEscapedBit) return escapedName(end);
  // Without escapes, it holds no quote.
  const char* start = end;
  while (start[-1] != '"') --start;
  return {start, static_cast<size_t>(end - start)};
}

inline JsonValue::Iterator& JsonValue::Iterator::operator++() {
  if (!inObject_) {
    at_ += document_->spanOf(at_);
  } else if (const U32 span = *at_ & JsonWords::memberSpanMask; span != JsonWords::memberSpanMask)
      [[likely]] {
    at_ += span;
  } else {
    at_ += 1 + document_->spanOf(at_ + 1);
  }
  return *this;
}

inline void JsonValue::Iterator::nextMember() {
  const U32 span = *at_ & JsonWords::memberSpanMask;
  at_ += span != JsonWords::memberSpanMask ? span : 1 + document_->spanOf(at_ + 1);
}

// A name without escapes holds no quote: it is the asked one when the asked one ends at its closing
// quote and has a quote before it. The object's brace comes before the name, so the text has room.
inline bool JsonValue::Iterator::isNamed(std::string_view name) const {
  if (*at_ & JsonWords::nameEscapedBit) [[unlikely]]
    return this->name() == name;
  const char* const end = document_->closingQuote(at_);
  if (static_cast<size_t>(end - document_->text_.data()) <= name.size()) return false;
  const char* const start = end - name.size();
  return start[-1] == '"' && std::memcmp(start, name.data(), name.size()) == 0;
}

inline std::string_view JsonValue::Iterator::name() const {
  const std::string_view raw = document_->rawName(at_);
  if (*at_ & JsonWords::nameEscapedBit) return document_->unescaped(raw);
  return raw;
}

}  // namespace Host
