#include "host/Fields.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstring>

#include "host/JsonDocument.h"
#include "mox/Format.h"
#include "net/Addresses.h"
#include "net/IntfId.h"

namespace Host {
namespace {

using Kind = JsonValue::Kind;

/// A chip's record of an ACL holds 63 bytes of its name, and a QoS map's class ACLs add 11 to the
/// map's. So the records keep every name that is taken whole, and a restart finds what it names.
constexpr size_t maxNameLength = 52;

constexpr unsigned char del = 0x7f;
constexpr unsigned char c1Lead = 0xc2;

/// A high bit in each of 8 bytes that may be a control character, or the first byte of one in
/// UTF-8.
constexpr U64 controlBits(U64 bytes) {
  constexpr U64 ones = 0x0101010101010101;
  constexpr U64 highs = 0x8080808080808080;
  // Some byte is below n, for n up to 0x80, if and only if this has a high bit; one equal to n is
  // below 1 once it is xored with n.
  const auto below = [](U64 word, U64 n) { return (word - n * ones) & ~word; };
  return (below(bytes, ' ') | below(bytes ^ (del * ones), 1) | below(bytes ^ (c1Lead * ones), 1)) &
         highs;
}

/// Whether a text may hold a control character. Every string of a request passes here, so it
/// looks at 8 bytes at a time, the last 8 of a longer text overlapping, and at a short one padded
/// with spaces.
bool mayHoldControl(std::string_view text) {
  const char* const data = text.data();
  const size_t size = text.size();
  U64 bytes = 0;
  if (size >= sizeof bytes) {
    U64 found = 0;
    for (size_t at = 0; at + sizeof bytes < size; at += sizeof bytes) {
      std::memcpy(&bytes, data + at, sizeof bytes);
      found |= controlBits(bytes);
    }
    std::memcpy(&bytes, data + size - sizeof bytes, sizeof bytes);
    return (found | controlBits(bytes)) != 0;
  }
  constexpr U64 spaces = 0x2020202020202020;
  bytes = spaces;
  if (U32 first, last; size >= sizeof first) {
    std::memcpy(&first, data, sizeof first);
    std::memcpy(&last, data + size - sizeof last, sizeof last);
    bytes = U64{last} << 32 | first;
  } else {
    for (size_t at = 0; at < size; ++at) bytes = bytes << 8 | static_cast<unsigned char>(data[at]);
  }
  return controlBits(bytes) != 0;
}

/// What to say of the first control character of a text, C0, DEL or C1 as UTF-8 writes it; empty
/// when it has none. It names the character rather than quoting the text, which it would cut.
[[gnu::noinline]] std::string controlComplaint(std::string_view text) {
  constexpr unsigned char c1First = 0x80;
  constexpr unsigned char c1Last = 0x9f;
  const auto complaint = [](U32 code, size_t at) {
    return Mox::format("must have no control characters: it has U+%04X at byte %u", code, at);
  };
  for (size_t at = 0; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < ' ' || c == del) return complaint(c, at);
    if (c == c1Lead && at + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[at + 1]);
      if (next >= c1First && next <= c1Last) return complaint(next, at);
    }
  }
  return {};
}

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

Field::Field(const JsonDocument& request, bool stored) : value_(request.root()), stored_(stored) {}

Json Field::json() const {
  if (!value_.exists()) return nullptr;
  switch (value_.kind()) {
    case Kind::null:
      return nullptr;
    case Kind::flag:
      return value_.flag();
    case Kind::whole:
      return value_.number().whole;
    case Kind::negative:
      return value_.number().negative;
    case Kind::real:
      return value_.number().real;
    case Kind::text:
      return std::string(value_.view());
    case Kind::list: {
      Json list = Json::array();
      forEach([&list](const Field& element) { list.push_back(element.json()); });
      return list;
    }
    case Kind::object: {
      Json object = Json::object();
      const JsonValue::Members members = value_.members();
      for (auto member = members.begin(); member != members.end(); member.nextMember()) {
        const std::string_view name = member.name();
        object[std::string(name)] = Field(*member, this, name).json();
      }
      return object;
    }
  }
  return nullptr;
}

const JsonValue& Field::value() const {
  if (!value_.exists()) fail("is missing");
  return value_;
}

bool Field::flag() const {
  if (!value().is(Kind::flag)) fail("must be true or false");
  return value_.flag();
}

std::string_view Field::textView() const {
  if (!value().is(Kind::text)) fail("must be a string");
  const std::string_view text = value_.view();
  // Names with DEL or C1 characters were taken once, and are still read from the journal.
  if (mayHoldControl(text)) {
    if (const std::string complaint = controlComplaint(text); !complaint.empty() && !stored()) {
      fail(complaint);
    }
  }
  return text;
}

const std::string& Field::text() const {
  textView();
  return value_.text();
}

const std::string& Field::name() const {
  const std::string& name = text();
  if (name.empty()) fail("must be a name: it is empty");
  if (stored()) return name;
  if (name.size() > maxNameLength) {
    fail(Mox::concat("must have at most ", maxNameLength, " characters: it has ", name.size()));
  }
  if (name.front() == ' ' || name.back() == ' ') fail("must not begin or end with a space");
  return name;
}

double Field::real(double min, double max) const {
  const double real = value().isNumber() ? value_.number().asReal() : std::nan("");
  if (!(real >= min && real <= max)) {
    fail(Mox::format("must be a number from %.10g to %.10g", min, max));
  }
  return real;
}

U64 Field::numberBetween(U64 min, U64 max) const {
  std::optional<U64> number;
  if (value().isNumber()) {
    const JsonValue::Number given = value_.number();
    if (given.kind == Kind::whole) number = given.whole;
    // -0
    if (given.kind == Kind::negative && given.negative == 0) number = 0;
  }
  if (isText()) number = hexadecimal(textView());
  if (!number || *number < min || *number > max) {
    fail(Mox::concat("must be a whole number from ", min, " to ", max));
  }
  return *number;
}

void Field::failNotList() const {
  value();
  fail("must be a list");
}

// A complaint ends with the text that it refuses, or the refused part: "invalid prefix length: 33".
void Field::failToRead(std::string_view complaint) const {
  if (!complaint.ends_with(": ")) fail(complaint);
  fail(Mox::concat(complaint, "it is empty"));
}

template <>
Wevin::IpGenAddr Field::as<Wevin::IpGenAddr>() const {
  try {
    const std::string& given = text();
    if (given.empty()) Wevin::IpAddr::fromString(given);
    return Wevin::IpGenAddr::fromString(given);
  } catch (const Mox::RangeException& error) {
    failToRead(error.what());
  }
}

template <>
Wevin::IntfId Field::as<Wevin::IntfId>() const {
  try {
    const std::string& given = text();
    if (given.empty()) failToRead("invalid interface name: ");
    return Wevin::IntfId::fromString(given);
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

Fields::Fields(const Field& object) : object_(object), members_(membersOf(object, names_)) {
  // The reader refuses an object of more fields.
  for (auto member = members_.begin(); member != members_.end(); ++member) ++size_;
}

JsonValue::Members Fields::membersOf(const Field& object, U64& names) {
  if (!object.value().is(Kind::object)) object.fail("must be an object");
  return object.value_.objectMembers(names);
}

Field Fields::find(std::string_view name, U8 bitAt) {
  U64 bit = 1;
  const auto end = members_.end();
  for (auto member = members_.begin(); member != end; member.nextMember(), bit <<= 1) {
    // Most names of an object differ in their bit.
    if (member.nameBitIndex() == bitAt && member.isNamed(name)) {
      asked_ |= bit;
      return {*member, &object_, name};
    }
  }
  return {{}, &object_, name};
}

void Fields::refuseUnasked() const {
  U64 bit = 1;
  for (auto member = members_.begin(); member != members_.end(); ++member, bit <<= 1) {
    if (!(asked_ & bit)) Field(*member, &object_, member.name()).fail("unknown field");
  }
}

}  // namespace Host
