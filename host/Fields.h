#pragma once

// Reads requests. Whatever is wrong with one throws a `RequestError` that names the field.

#include <nlohmann/json_fwd.hpp>

#include <concepts>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "mox/Enum.h"
#include "mox/Errors.h"

namespace Wevin {
class IntfId;
class IpGenAddr;
}  // namespace Wevin

namespace Host {

using Json = nlohmann::ordered_json;

class JsonDocument;
struct JsonValue;

/// Why a request is refused.
class RequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Fields;

/// One value of a request, or the place of a missing one. It must not outlive what it came from.
class Field {
 public:
  /// The whole of a request. A stored one is read by the rules under which it was taken, so that
  /// texts and names that later limits refuse still read.
  explicit Field(const JsonDocument& request, bool stored = false);
  explicit Field(const JsonDocument&& request, bool stored = false) = delete;

  /// Whether it is there and not null.
  explicit operator bool() const;
  bool isNull() const;
  bool isList() const;
  bool isObject() const;
  bool isText() const;

  // Each of these fails when the field is missing or holds something else.
  bool flag() const;
  /// A text without control characters, which could make it read as another.
  const std::string& text() const;
  /// A text of 1 to 52 bytes that neither begins nor ends with a space.
  const std::string& name() const;
  double real(double min, double max) const;

  /// A whole number, or one in hexadecimal between quotes: "0x86dd".
  template <std::unsigned_integral T>
  T number(std::type_identity_t<T> min = 0,
           std::type_identity_t<T> max = std::numeric_limits<T>::max()) const {
    return static_cast<T>(numberBetween(min, max));
  }

  /// A text that `T::fromString` takes: an address, a prefix, an interface. An empty one is
  /// refused, also where it would read as the address or interface of no kind.
  template <class T>
  T as() const {
    try {
      return T::fromString(text());
    } catch (const Mox::RangeException& error) {
      failToRead(error.what());
    }
  }

  /// What one of the given words stands for: `choice<Dir>({{"in", in}, {"out", out}})`.
  template <class T>
  T choice(std::initializer_list<std::pair<std::string_view, T>> choices) const {
    const std::string& given = text();
    std::string words;
    for (const auto& [word, value] : choices) {
      if (given == word) return value;
      words.append(words.empty() ? "" : ", ").append(word);
    }
    fail("must be one of " + words);
  }

  /// Leaves `target` alone when the field is missing or null.
  template <class T>
  void readInto(T& target) const {
    if (!*this) return;
    if constexpr (std::is_same_v<T, bool>) {
      target = flag();
    } else if constexpr (std::is_integral_v<T>) {
      target = number<T>();
    } else {
      target = as<T>();
    }
  }
  template <std::unsigned_integral T>
  void readInto(T& target, std::type_identity_t<T> max) const {
    if (*this) target = number<T>(0, max);
  }

  // For a list, an object and a list of objects. A field that `read` did not ask for is an error.
  void forEach(const std::function<void(const Field&)>& read) const;
  void object(const std::function<void(Fields&)>& read) const;
  void forEachObject(const std::function<void(Fields&)>& read) const;

  [[noreturn]] void fail(std::string_view complaint) const;

 private:
  /// Fails with what `fromString` said, and that the text is empty where it names none.
  [[noreturn]] void failToRead(std::string_view complaint) const;

  friend class Fields;

  Field(const JsonValue* value, const Field* parent, std::string_view name, size_t index = 0)
      : document_(parent->document_), value_(value), parent_(parent), name_(name), index_(index) {}

  const JsonValue& value() const;
  bool stored() const { return parent_ ? parent_->stored() : stored_; }
  U64 numberBetween(U64 min, U64 max) const;
  /// "rules[3].dstPort"
  std::string path() const;

  const JsonDocument* document_;
  const JsonValue* value_;
  const Field* parent_ = nullptr;
  std::string_view name_;
  size_t index_ = 0;
  bool stored_ = false;
};

// The address of no family and the interface of no kind read from an empty text, which no request
// means: the one is refused as an IPv4 address, the other as an interface.
template <>
Wevin::IpGenAddr Field::as<Wevin::IpGenAddr>() const;
template <>
Wevin::IntfId Field::as<Wevin::IntfId>() const;

/// An object of a request. It remembers which fields were asked for.
class Fields {
 public:
  explicit Fields(const Field& object);
  Fields(const Fields&) = delete;
  Fields& operator=(const Fields&) = delete;

  Field operator[](std::string_view name);

  /// Fails when the object has a field that nobody asked for.
  void finish() const;

 private:
  Field object_;
  U64 asked_ = 0;
};

}  // namespace Host
