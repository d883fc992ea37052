#include "host/Fields.h"

#include <charconv>

#include "host/JsonDocument.h"
#include "mox/Format.h"
#include "net/Addresses.h"
#include "net/IntfId.h"

namespace Host {
namespace {

using Kind = JsonValue::Kind;

constexpr std::string_view hexPrefix = "0x";
constexpr int hexBase = 16;

std::optional<U64> hexadecimal(std::string_view text) {
  if (!text.starts_with(hexPrefix)) return std::nullopt;
  U64 number = 0;
  const auto [end, error] =
      std::from_chars(text.begin() + hexPrefix.size(), text.end(), number, hexBase);
  return error == std::errc() && end == text.end() ? std::optional(number) : std::nullopt;
}

}  // namespace

Field::Field(const JsonDocument& request) : document_(&request), value_(&request.root()) {}

Field::operator bool() const { return value_ && value_->kind != Kind::null; }
bool Field::isNull() const { return value_ && value_->kind == Kind::null; }
bool Field::isList() const { return value_ && value_->kind == Kind::list; }
bool Field::isObject() const { return value_ && value_->kind == Kind::object; }
bool Field::isText() const { return value_ && value_->kind == Kind::text; }

const JsonValue& Field::value() const {
  if (!value_) fail("is missing");
  return *value_;
}

bool Field::flag() const {
  if (value().kind != Kind::flag) fail("must be true or false");
  return value_->flag;
}

const std::string& Field::text() const {
  if (value().kind != Kind::text) fail("must be a string");
  return document_->text(*value_);
}

const std::string& Field::name() const {
  const auto isControl = [](unsigned char c) { return c < ' '; };
  if (text().empty() || std::ranges::any_of(text(), isControl)) {
    fail("must be a name, without control characters");
  }
  return text();
}

double Field::real(double min, double max) const {
  if (!value().isNumber() || value_->asReal() < min || value_->asReal() > max) {
    fail(Mox::format("must be a number from %.10g to %.10g", min, max));
  }
  return value_->asReal();
}

U64 Field::numberBetween(U64 min, U64 max) const {
  std::optional<U64> number;
  if (value().kind == Kind::whole) number = value_->whole;
  // -0
  if (value_->kind == Kind::negative && value_->negative == 0) number = 0;
  if (isText()) number = hexadecimal(text());
  if (!number || *number < min || *number > max) {
    fail(Mox::concat("must be a whole number from ", min, " to ", max));
  }
  return *number;
}

void Field::forEach(const std::function<void(const Field&)>& read) const {
  if (value().kind != Kind::list) fail("must be a list");
  size_t index = 0;
  for (const JsonValue& element : value_->members()) read(Field(&element, this, {}, index++));
}

void Field::object(const std::function<void(Fields&)>& read) const {
  Fields fields(*this);
  read(fields);
  fields.finish();
}

void Field::forEachObject(const std::function<void(Fields&)>& read) const {
  forEach([&read](const Field& element) { element.object(read); });
}

// A complaint ends with the text that it refuses, or the refused part: "invalid prefix length: 33".
void Field::failToRead(std::string_view complaint) const {
  if (!complaint.ends_with(": ")) fail(complaint);
  fail(Mox::concat(complaint, "it is empty"));
}

template <>
Wevin::IpGenAddr Field::as<Wevin::IpGenAddr>() const {
  try {
    if (text().empty()) Wevin::IpAddr::fromString(text());
    return Wevin::IpGenAddr::fromString(text());
  } catch (const Mox::RangeException& error) {
    failToRead(error.what());
  }
}

template <>
Wevin::IntfId Field::as<Wevin::IntfId>() const {
  try {
    if (text().empty()) failToRead("invalid interface name: ");
    return Wevin::IntfId::fromString(text());
  } catch (const Mox::RangeException& error) {
    failToRead(error.what());
  }
}

void Field::fail(std::string_view complaint) const {
  throw RequestError(Mox::concat(parent_ ? path() : "request", ": ", complaint));
}

std::string Field::path() const {
  if (!parent_) return {};
  const std::string above = parent_->path();
  if (parent_->isList()) return Mox::concat(above, "[", index_, "]");
  return Mox::concat(above, above.empty() ? "" : ".", name_);
}

Fields::Fields(const Field& object) : object_(object) {
  if (object.value().kind != Kind::object) object.fail("must be an object");
  if (object.value_->size > maxFields) object.fail("has too many fields");
}

Field Fields::operator[](std::string_view name) {
  if (!(object_.value_->names & JsonValue::nameBit(name))) return {nullptr, &object_, name};
  U64 bit = 1;
  for (const JsonValue& value : object_.value_->members()) {
    // Names of one length mostly differ in their first letter ("src", "dst").
    const std::string_view own = value.name();
    if (own.size() == name.size() && (own.empty() || own[0] == name[0]) && own == name) {
      asked_ |= bit;
      return {&value, &object_, value.name()};
    }
    bit <<= 1;
  }
  return {nullptr, &object_, name};
}

void Fields::finish() const {
  U64 bit = 1;
  for (const JsonValue& value : object_.value_->members()) {
    if (!(asked_ & bit)) Field(&value, &object_, value.name()).fail("unknown field");
    bit <<= 1;
  }
}

}  // namespace Host
