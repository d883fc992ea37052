#include "host/Fields.h"

#include <nlohmann/json.hpp>

#include <charconv>

#include "mox/Format.h"

namespace Host {
namespace {

constexpr size_t maxFields = 64;

std::optional<U64> hexadecimal(std::string_view text) {
  if (!text.starts_with("0x")) return std::nullopt;
  U64 number = 0;
  const auto [end, error] = std::from_chars(text.begin() + 2, text.end(), number, 16);
  return error == std::errc() && end == text.end() ? std::optional(number) : std::nullopt;
}

}  // namespace

Field::operator bool() const { return value_ && !value_->is_null(); }
bool Field::isNull() const { return value_ && value_->is_null(); }
bool Field::isList() const { return value_ && value_->is_array(); }
bool Field::isObject() const { return value_ && value_->is_object(); }
bool Field::isText() const { return value_ && value_->is_string(); }

const Json& Field::value() const {
  if (!value_) fail("is missing");
  return *value_;
}

bool Field::flag() const {
  if (!value().is_boolean()) fail("must be true or false");
  return value_->get<bool>();
}

const std::string& Field::text() const {
  if (!value().is_string()) fail("must be a string");
  return value_->get_ref<const std::string&>();
}

const std::string& Field::name() const {
  const auto isControl = [](unsigned char c) { return c < ' '; };
  if (text().empty() || std::ranges::any_of(text(), isControl)) {
    fail("must be a name, without control characters");
  }
  return text();
}

double Field::real(double min, double max) const {
  if (!value().is_number() || value_->get<double>() < min || value_->get<double>() > max) {
    fail(Mox::format("must be a number from %.10g to %.10g", min, max));
  }
  return value_->get<double>();
}

U64 Field::numberBetween(U64 min, U64 max) const {
  std::optional<U64> number;
  if (value().is_number_unsigned() || (value_->is_number_integer() && value_->get<S64>() >= 0)) {
    number = value_->get<U64>();
  }
  if (isText()) number = hexadecimal(text());
  if (!number || *number < min || *number > max) {
    fail(Mox::concat("must be a whole number from ", min, " to ", max));
  }
  return *number;
}

void Field::forEach(const std::function<void(const Field&)>& read) const {
  if (!value().is_array()) fail("must be a list");
  size_t index = 0;
  for (const Json& element : *value_) read(Field(&element, this, {}, index++));
}

void Field::object(const std::function<void(Fields&)>& read) const {
  Fields fields(*this);
  read(fields);
  fields.finish();
}

void Field::forEachObject(const std::function<void(Fields&)>& read) const {
  forEach([&read](const Field& element) { element.object(read); });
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
  if (!object.value().is_object()) object.fail("must be an object");
  if (object.value_->size() > maxFields) object.fail("has too many fields");
}

Field Fields::operator[](std::string_view name) {
  U64 bit = 1;
  for (const auto& [key, value] : object_.value_->get_ref<const Json::object_t&>()) {
    if (key == name) {
      asked_ |= bit;
      return {&value, &object_, key};
    }
    bit <<= 1;
  }
  return {nullptr, &object_, name};
}

void Fields::finish() const {
  U64 bit = 1;
  for (const auto& [key, value] : object_.value_->get_ref<const Json::object_t&>()) {
    if (!(asked_ & bit)) Field(&value, &object_, key).fail("unknown field");
    bit <<= 1;
  }
}

}  // namespace Host
