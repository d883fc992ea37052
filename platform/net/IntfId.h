#pragma once

#include <compare>
#include <ostream>
#include <string>
#include <string_view>

#include "mox/Types.h"

namespace Wevin {

/// An interface. The id is made from the name alone, so it is the same in every process.
///
/// A name is a kind, a number, an optional "/unit" and, for a sub-interface, ".number":
/// "Ethernet1", "Ethernet3/1.20", "Port-Channel7", "Vlan10", "Cpu", "L3Flood2/0".
class IntfId {
 public:
  enum class Kind : U8 {
    none,
    ethernet,
    portChannel,
    vlan,
    cpu,
    recycle,
    l3Flood,
    vxlan,
    tunnel,
    loopback,
    management,
  };

  /// The empty id.
  IntfId() = default;
  /// Throws a range error when `name` is neither empty nor an interface's name.
  explicit IntfId(std::string_view name);
  IntfId(Kind kind, U32 number);
  IntfId(Kind kind, U32 number, U16 unit);

  Kind kind() const { return static_cast<Kind>(value_ >> kindShift); }
  U32 number() const { return (value_ >> numberShift) & maxNumber; }
  /// The number behind the slash; 0 without one.
  U16 unit() const { return storedUnit() ? storedUnit() - 1 : 0; }
  bool hasUnit() const { return storedUnit() != 0; }
  /// The sub-interface's number; 0 for any other interface.
  U16 subId() const { return static_cast<U16>(value_); }
  IntfId withSubId(U16 subId) const { return fromStoredForm((value_ & ~U64{0xffff}) | subId); }

  explicit operator bool() const { return value_ != 0; }
  auto operator<=>(const IntfId&) const = default;

  static IntfId fromStoredForm(U64 value);
  U64 hash() const { return value_; }

  std::string stringValue() const;
  /// The name with its kind abbreviated: "Et1", "Po7".
  std::string shortName() const;
  static IntfId fromString(std::string_view name) { return IntfId(name); }

 private:
  static constexpr int kindShift = 56;
  static constexpr int numberShift = 32;
  static constexpr int unitShift = 16;
  static constexpr U32 maxNumber = 0xffffff;

  U16 storedUnit() const { return static_cast<U16>(value_ >> unitShift); }
  std::string numberText() const;

  U64 value_ = 0;
};

std::ostream& operator<<(std::ostream& out, IntfId intf);

struct SubIntfId {
  static bool isSubIntfId(IntfId intf) { return intf.subId() != 0; }
  static IntfId parentIntfId(IntfId intf) { return intf.withSubId(0); }
};

struct EthIntfId {
  static IntfId make(U32 port) { return {IntfId::Kind::ethernet, port}; }
  /// True for a port only, not for its sub-interfaces.
  static bool isEthIntfId(IntfId intf) {
    return intf.kind() == IntfId::Kind::ethernet && !SubIntfId::isSubIntfId(intf);
  }
};

struct PortChannelIntfId {
  static IntfId make(U32 channel) { return {IntfId::Kind::portChannel, channel}; }
  /// True for a port-channel's sub-interfaces too.
  static bool isPortChannelIntfId(IntfId intf) { return intf.kind() == IntfId::Kind::portChannel; }
};

/// True for a port-channel itself, not for its sub-interfaces.
inline bool isPortChannel(IntfId intf) {
  return PortChannelIntfId::isPortChannelIntfId(intf) && !SubIntfId::isSubIntfId(intf);
}

struct VlanIntfId {
  static IntfId make(U16 vlanId) { return {IntfId::Kind::vlan, vlanId}; }
  static bool isVlanIntfId(IntfId intf) { return intf.kind() == IntfId::Kind::vlan; }
  static U16 vlanId(IntfId intf) { return static_cast<U16>(intf.number()); }
};

struct CpuIntfId {
  static IntfId make() { return {IntfId::Kind::cpu, 0}; }
};

struct RecycleIntfId {
  static IntfId make(U16 fapId, U16 port) { return {IntfId::Kind::recycle, fapId, port}; }
  static bool isRecycleIntfId(IntfId intf) { return intf.kind() == IntfId::Kind::recycle; }
};

/// The port through which one core of a FAP floods routed traffic.
struct L3FloodIntfId {
  static IntfId make(U16 fapId, U16 coreId) { return {IntfId::Kind::l3Flood, fapId, coreId}; }
  static bool isL3FloodIntfId(IntfId intf) { return intf.kind() == IntfId::Kind::l3Flood; }
  static U16 coreId(IntfId intf) { return intf.unit(); }
};

}  // namespace Wevin
