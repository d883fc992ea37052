#pragma once

#include "model/Enums.h"
#include "mox/Value.h"

namespace Hardware::Vorn::AradAcl {

/// The key-generation variable that the chip keeps per port and direction: the ACL numbers that the
/// features gave the port, with the port's MTU beside them. Features that never meet on one port
/// share bits. The chip and the shadow depend on this layout.
struct PortKeyGenVar {
  static constexpr U64 null = 0;
  static constexpr U32 maxMtu = 16383;

  static constexpr U8 ipv4Offset = 0;
  static constexpr U8 ipv6Offset = 32;
  static constexpr U8 macOffset = 6;
  static constexpr U8 ipv4PbrOffset = 18;
  static constexpr U8 ipv6PbrOffset = 12;
  static constexpr U8 mplsPbrOffset = 48;
  static constexpr U8 qosOffset = 24;
  static constexpr U8 qosPolicerOffset = 40;
  static constexpr U8 ipv4MirroringOffset = 48;
  static constexpr U8 ipv6MirroringOffset = 18;
  static constexpr U8 macMirroringOffset = 54;
  static constexpr U8 mplsGreIp4MirroringOffset = 48;
  static constexpr U8 mplsGreIp6MirroringOffset = 18;
  static constexpr U8 ipv4TapAggOffset = 48;
  static constexpr U8 ipv6TapAggOffset = 59;
  static constexpr U8 macTapAggOffset = 54;
  static constexpr U8 srcPortOffset = 12;
  static constexpr U8 egPmfDataOffset = 6;

  static constexpr U64 ipv4Mask = 31;
  static constexpr U64 ipv6Mask = 31;
  static constexpr U64 macMask = 63;
  static constexpr U64 ipv4PbrMask = 31;
  static constexpr U64 ipv6PbrMask = 31;
  static constexpr U64 mplsPbrMask = 31;
  static constexpr U64 qosMask = 31;
  static constexpr U64 qosPolicerMask = 31;
  static constexpr U64 ipv4MirroringMask = 31;
  static constexpr U64 ipv6MirroringMask = 31;
  static constexpr U64 macMirroringMask = 31;
  static constexpr U64 mplsGreIp4MirroringMask = 31;
  static constexpr U64 mplsGreIp6MirroringMask = 31;
  static constexpr U64 ipv4TapAggMask = 31;
  static constexpr U64 ipv6TapAggMask = 31;
  static constexpr U64 macTapAggMask = 31;
  static constexpr U64 srcPortMask = 31;
  static constexpr U64 egPmfDataMask = 31;

  U64 value = null;
  U32 mtu = maxMtu;
  MOX_FIELDS(PortKeyGenVar, value, mtu);

  U8 portAclNum(PortKeyGenVarType type) const;
  /// A number too wide for its field is cut.
  void portAclNumIs(PortKeyGenVarType type, U8 aclNum);
};

/// Whether a port's number for one of the users is its number for the other too.
inline bool shareKeyGenField(PortKeyGenVarType a, PortKeyGenVarType b) {
  PortKeyGenVar probe;
  probe.portAclNumIs(a, 1);
  return probe.portAclNum(b) != 0;
}

}  // namespace Hardware::Vorn::AradAcl
