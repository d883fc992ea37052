/*
 * Packs an interface name into one 64-bit number and spells it out again. Parsing builds a
 * candidate id from the kind whose full name starts the text, and accepts it only if its spelling
 * equals the input. The parser and the spelling functions must therefore change together, and the
 * table of names must stay in step with the kinds.
 */
#include "net/IntfId.h"

#include <charconv>
#include <iterator>

#include "mox/Errors.h"
#include "mox/Format.h"

namespace Wevin {
namespace {

struct KindName {
  std::string_view full;
  std::string_view abbreviated;
};

// In the order of IntfId::Kind.
constexpr KindName kindNames[] = {
    {"", ""},         {"Ethernet", "Et"}, {"Port-Channel", "Po"}, {"Vlan", "Vl"},
    {"Cpu", "Cpu"},   {"Recycle", "Re"},  {"L3Flood", "Fl"},      {"Vxlan", "Vx"},
    {"Tunnel", "Tu"}, {"Loopback", "Lo"}, {"Management", "Ma"},
};

constexpr U32 maxVlanId = 4094;

/// Takes `prefix` and the number behind it off `text`; 0 when the prefix is not there.
U32 takeNumber(std::string_view& text, std::string_view prefix) {
  // Stays 0 when no digits follow or the number overflows; on overflow the digits are taken off
  // all the same.
  U32 number = 0;
  if (!text.starts_with(prefix)) return number;
  text.remove_prefix(prefix.size());
  text.remove_prefix(std::from_chars(text.data(), text.data() + text.size(), number).ptr -
                     text.data());
  return number;
}

bool wellFormed(IntfId intf) {
  switch (intf.kind()) {
    case IntfId::Kind::ethernet:
    case IntfId::Kind::portChannel:
      return true;
    case IntfId::Kind::vlan:
      // A VLAN interface has neither a unit nor sub-interfaces, so Vlan4095, Vlan10/1 and Vlan10.5
      // are all refused.
      return intf.number() >= 1 && intf.number() <= maxVlanId && !intf.hasUnit() && !intf.subId();
    default:
      return intf.subId() == 0;
  }
}

}  // namespace

IntfId::IntfId(std::string_view name) {
  if (name.empty()) return;
  for (size_t kind = 1; kind < std::size(kindNames); ++kind) {
    if (!name.starts_with(kindNames[kind].full)) continue;
    std::string_view rest = name;
    // Ethernet01 gives 1 here, is spelled Ethernet1 and so is refused below; a bare Ethernet would
    // come back as Ethernet0.
    const U32 number = takeNumber(rest, kindNames[kind].full);
    *this = rest.starts_with('/')
                ? IntfId(Kind(kind), number, static_cast<U16>(takeNumber(rest, "/")))
                : IntfId(Kind(kind), number);
    *this = withSubId(static_cast<U16>(takeNumber(rest, ".")));
    // Whatever was cut off or left over makes the name come back differently.
    if (wellFormed(*this) && stringValue() == name) return;
  }
  Mox::throwRangeException(Mox::concat("invalid interface name: ", name));
}

IntfId::IntfId(Kind kind, U32 number)
    : value_(U64{Mox::number(kind)} << kindShift | U64{number & maxNumber} << numberShift) {}

IntfId::IntfId(Kind kind, U32 number, U16 unit) : IntfId(kind, number) {
  // Stored one higher, so that 0 can mean no unit: Ethernet3/1 becomes 0x0100000300020000.
  value_ |= U64{static_cast<U16>(unit + 1)} << unitShift;
}

IntfId IntfId::fromStoredForm(U64 value) {
  IntfId intf;
  intf.value_ = value;
  // The spelling functions index the table by kind without a check of their own.
  ASSERT(Mox::number(intf.kind()) < std::size(kindNames));
  return intf;
}

std::string IntfId::numberText() const {
  // A number after Cpu is dropped here, which is why the parser refuses Cpu5.
  if (kind() == Kind::none || kind() == Kind::cpu) return {};
  std::string text = std::to_string(number());
  if (hasUnit()) text += '/' + std::to_string(unit());
  if (subId()) text += '.' + std::to_string(subId());
  return text;
}

std::string IntfId::stringValue() const {
  return std::string(kindNames[Mox::number(kind())].full) + numberText();
}

std::string IntfId::shortName() const {
  return std::string(kindNames[Mox::number(kind())].abbreviated) + numberText();
}

std::ostream& operator<<(std::ostream& out, IntfId intf) { return out << intf.stringValue(); }

}  // namespace Wevin
