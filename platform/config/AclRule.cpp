/*
 * Checks the port and payload conditions of ACL rules and converts them between their stored, text
 * and expanded forms. Port lists are checked and sorted on construction, and the expansion into
 * ranges relies on both. Payload words are kept as text, which is written after the checks and
 * parsed again when the values are needed.
 */
#include "config/AclRule.h"

#include <algorithm>
#include <vector>

namespace Acl {
namespace {

constexpr U16 maxPort = 0xFFFF;

// Refuses what no port could match: `gt 65535`, `lt 0` or a range that runs backwards.
bool isSatisfiable(CompareOper oper, std::span<const U16> ports) {
  switch (oper) {
    case CompareOper::any:
      return ports.empty();
    case CompareOper::eq:
    case CompareOper::neq:
      return !ports.empty() && ports.size() <= PortSpec::maxPorts;
    case CompareOper::gt:
      return ports.size() == 1 && ports[0] < maxPort;
    case CompareOper::lt:
      return ports.size() == 1 && ports[0] > 0;
    case CompareOper::range:
      return ports.size() == 2 && ports[0] <= ports[1];
  }
  return false;
}

}  // namespace

PortSpec::PortSpec(CompareOper oper, std::span<const U16> ports) : oper_(oper) {
  if (!isSatisfiable(oper, ports)) {
    Mox::throwRangeException(Mox::concat("ports do not suit the operator ", oper));
  }
  auto end = std::copy(ports.begin(), ports.end(), ports_.begin());
  // A range keeps its two ports as given, since `range 7 7` must not shrink to one port. Other
  // lists are sorted and lose duplicates: `eq 80 80` keeps one 80, and the freed slot is set to 0.
  if (oper != CompareOper::range) {
    // Equal ports are alike, so the sort need not be stable, which would take memory for it.
    std::sort(ports_.begin(), end);
    end = std::unique(ports_.begin(), end);
    std::fill(end, ports_.end(), 0);
  }
  count_ = static_cast<U16>(end - ports_.begin());
}

std::string PortSpec::stringValue() const {
  std::string text = Acl::stringValue(oper_);
  for (U16 port : ports()) {
    text += ' ';
    text += std::to_string(port);
  }
  return text;
}

PortSpec PortSpec::fromString(std::string_view text) {
  Mox::TextReader in(text);
  const auto oper = Mox::enumInstance<CompareOper>(in.word());
  std::vector<U16> ports;
  while (!in.atEnd()) ports.push_back(Mox::readValue<U16>(in));
  return {oper, ports};
}

U32 portSpecToRanges(PortRange* ranges, U32 capacity, const PortSpec& spec) {
  U32 count = 0;
  // Takes `int`, so that a bound may be -1 or 65536 without wrapping; such empty ranges are
  // dropped. So is whatever exceeds `capacity`: `neq` with n ports can need n + 1 ranges.
  const auto add = [&](int low, int high) {
    if (low > high || count == capacity) return;
    ranges[count++] = {static_cast<U16>(low), static_cast<U16>(high)};
  };
  const std::span<const U16> ports = spec.ports();
  switch (spec.oper()) {
    case CompareOper::any:
      add(0, maxPort);
      break;
    case CompareOper::eq:
      for (U16 port : ports) add(port, port);
      break;
    case CompareOper::gt:
      add(ports[0] + 1, maxPort);
      break;
    case CompareOper::lt:
      add(0, ports[0] - 1);
      break;
    case CompareOper::range:
      add(ports[0], ports[1]);
      break;
    // Walks the gaps between the sorted ports: `neq 0 80` drops 0 to -1, then gives 1-79 and
    // 81-65535.
    case CompareOper::neq: {
      int low = 0;
      for (U16 port : ports) {
        add(low, port - 1);
        low = port + 1;
      }
      add(low, maxPort);
      break;
    }
  }
  return count;
}

PayloadSpec PayloadSpec::of(std::span<const PayloadValue> values, PayloadHeader header) {
  if (values.size() > maxValues) Mox::throwRangeException("too many payload words");
  PayloadSpec spec{header};
  U64 usedOffsets = 0;
  for (const PayloadValue& value : values) {
    // One bit per offset seen finds repeats in any order.
    if (value.offset > PayloadValue::maxOffset || (usedOffsets >> value.offset & 1)) {
      Mox::throwRangeException("payload offset is too large or repeated");
    }
    if (value.mask == 0) Mox::throwRangeException("payload mask is 0");
    usedOffsets |= U64{1} << value.offset;
    // Pattern bits outside the mask are cleared, so that they cannot make equal conditions differ
    // in text: 0x1234 under 0xff00 is written as 0x1200.
    spec.text += Mox::concat(spec.text.empty() ? "" : " ", value.offset, ":0x",
                             Mox::Hex{value.pattern & value.mask}, "/0x", Mox::Hex{value.mask});
  }
  return spec;
}

U8 payloadSpecToValue(PayloadValue* values, U32 capacity, const PayloadSpec& spec) {
  Mox::TextReader in(spec.text);
  U8 count = 0;
  // Words beyond `capacity` stay unread.
  while (count < capacity && !in.atEnd()) {
    PayloadValue& value = values[count++];
    value.offset = static_cast<U16>(in.number(PayloadValue::maxOffset));
    in.demand(":");
    value.pattern = Mox::readValue<U32>(in);
    in.demand("/");
    value.mask = Mox::readValue<U32>(in);
  }
  return count;
}

}  // namespace Acl
