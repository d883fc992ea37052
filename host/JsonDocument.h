#pragma once

// The JSON of a request as read, for `Field`. It is read in one pass, in time linear in the text:
// every value lies in one list in the order of the text, each list's and object's members after
// it, and nothing is built that a request does not keep.

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mox/Types.h"

namespace Host {

/// The most fields that an object of a request may have.
inline constexpr size_t maxFields = 64;

/// One value of a `JsonDocument`. It is trivial, so that room for many costs nothing until it is
/// used.
struct JsonValue {
  enum class Kind : U8 { null, flag, whole, negative, real, text, list, object };

  /// Steps from one member of a list or an object to the next.
  struct Iterator {
    const JsonValue* at;
    const JsonValue& operator*() const { return *at; }
    const JsonValue* operator->() const { return at; }
    Iterator& operator++() {
      at += at->span;
      return *this;
    }
    bool operator==(const Iterator&) const = default;
  };
  struct Members {
    Iterator first, last;
    Iterator begin() const { return first; }
    Iterator end() const { return last; }
  };

  bool isNumber() const {
    return kind == Kind::whole || kind == Kind::negative || kind == Kind::real;
  }
  double asReal() const;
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
  std::string_view text() const { return {textStart, size}; }
  /// Its name in the object that holds it.
  std::string_view name() const { return {nameStart, nameLength}; }
  /// Of a list or an object, in order.
  Members members() const { return {{this + 1}, {this + span}}; }

  Kind kind;
  bool flag;
  /// Of a member of an object, the `nameBitIndex` of its name.
  U8 nameBitAt;
  /// Of a list or an object, its members; of a text, its length.
  U32 size;
  /// The values that this one takes in the document, itself and all that it holds.
  U32 span;
  /// Of a text, its place in the document's copies, from 1, once it has one.
  mutable U32 copy;
  U32 nameLength;
  const char* nameStart;
  union {
    U64 whole;
    /// Below zero, or -0.
    S64 negative;
    double real;
    /// Unescaped.
    const char* textStart;
    /// Of an object, the `nameBit` of each of its fields: one that it lacks is found at once.
    U64 names;
  };
};

/// A request's JSON. Its names may lie in the text that it was read from, which must outlive it.
class JsonDocument {
 public:
  /// Throws `RequestError` for malformed JSON, and, by its path, for a field that an object has
  /// twice or for an object of more than `maxFields` fields, as soon as it comes to it.
  explicit JsonDocument(std::string_view text);
  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;

  const JsonValue& root() const { return values_[0]; }
  /// A value's text as a string of its own, made when it is first asked for.
  const std::string& text(const JsonValue& value) const;
  /// A value's text, unescaped, without a string of its own unless it had escapes.
  std::string_view view(const JsonValue& value) const {
    return value.copy ? std::string_view(texts_[value.copy - 1]) : value.text();
  }

 private:
  friend class JsonReader;

  std::unique_ptr<JsonValue[]> values_;
  /// The texts that had escapes, as read, and those that have been asked for.
  mutable std::deque<std::string> texts_;
};

}  // namespace Host
