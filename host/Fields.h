#pragma once

// Reads requests. Whatever is wrong with one throws a `RequestError` that names the field.

#include <nlohmann/json_fwd.hpp>

#include <concepts>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/JsonDocument.h"
#include "mox/Enum.h"
#include "mox/Errors.h"

namespace Wevin {
class IntfId;
class IpGenAddr;
}  // namespace Wevin

namespace Host {

using Json = nlohmann::ordered_json;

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
  explicit operator bool() const { return value_.exists() && !value_.is(Kind::null); }
  bool isNull() const { return is(Kind::null); }
  bool isList() const { return is(Kind::list); }
  bool isObject() const { return is(Kind::object); }
  bool isText() const { return is(Kind::text); }

  // Each of these fails when the field is missing or holds something else.
  bool flag() const;
  /// A text without control characters, which could make it read as another.
  const std::string& text() const;
  /// The same, valid as long as the request, without a string of its own.
  std::string_view textView() const;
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
      return T::fromString(textView());
    } catch (const Mox::RangeException& error) {
      failToRead(error.what());
    }
  }

  /// What one of the given words stands for: `choice<Dir>({{"in", in}, {"out", out}})`.
  template <class T>
  T choice(std::initializer_list<std::pair<std::string_view, T>> choices) const {
    const std::string_view given = textView();
    for (const auto& [word, value] : choices) {
      if (given == word) return value;
    }
    std::string words;
    for (const auto& [word, value] : choices) words.append(words.empty() ? "" : ", ").append(word);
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
  // `read` takes a `const Field&`, or a `Fields&` for the objects.
  template <class Read>
  void forEach(const Read& read) const;
  template <class Read>
  void object(const Read& read) const;
  template <class Read>
  void forEachObject(const Read& read) const;

  [[noreturn]] void fail(std::string_view complaint) const;

  /// The value as JSON of its own, which outlives the request; null when it is missing.
  Json json() const;

 private:
  /// Fails with what `fromString` said, and that the text is empty where it names none.
  [[noreturn]] void failToRead(std::string_view complaint) const;

  friend class Fields;
  using Kind = JsonValue::Kind;

  Field(JsonValue value, const Field* parent, std::string_view name, size_t index = 0)
      : value_(value), parent_(parent), name_(name), index_(index) {}

  bool is(Kind kind) const { return value_.exists() && value_.is(kind); }
  const JsonValue& value() const;
  /// Of a list.
  const JsonValue& listValue() const {
    if (!isList()) failNotList();
    return value_;
  }
  [[noreturn]] void failNotList() const;
  bool stored() const { return parent_ ? parent_->stored() : stored_; }
  U64 numberBetween(U64 min, U64 max) const;
  /// "rules[3].dstPort"
  std::string path() const;

  /// Made by default where it is missing.
  JsonValue value_;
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

  Field operator[](std::string_view name) {
    // Most of the names that a reader asks for are missing, and the object's bits tell so.
    const U8 bitAt = JsonValue::nameBitIndex(name);
    if (!(names_ >> bitAt & 1)) return {{}, &object_, name};
    return find(name, bitAt);
  }

  /// Fails when the object has a field that nobody asked for.
  void finish() const {
    if (asked_ != (size_ == maxFields ? ~U64{0} : (U64{1} << size_) - 1)) refuseUnasked();
  }

 private:
  static JsonValue::Members membersOf(const Field& object, U64& names);
  Field find(std::string_view name, U8 bitAt);
  void refuseUnasked() const;

  Field object_;
  U64 names_ = 0;
  JsonValue::Members members_;
  size_t size_ = 0;
  U64 asked_ = 0;
};

template <class Read>
void Field::forEach(const Read& read) const {
  size_t index = 0;
  for (const JsonValue element : listValue().members()) read(Field(element, this, {}, index++));
}

template <class Read>
void Field::object(const Read& read) const {
  Fields fields(*this);
  read(fields);
  fields.finish();
}

template <class Read>
void Field::forEachObject(const Read& read) const {
  forEach([&read](const Field& element) { element.object(read); });
}

}  // namespace Host
