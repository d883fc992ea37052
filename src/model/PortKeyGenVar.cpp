/*
 * Packs the ACL numbers of the features into one 64-bit word and takes them out again. Reader and
 * writer both find a feature's offset and mask through one table, which is indexed by the number
 * of the enum value.
 */
#include "model/PortKeyGenVar.h"

namespace Hardware::Vorn::AradAcl {
namespace {

using Type = PortKeyGenVarType;
using Var = PortKeyGenVar;

struct Field {
  Type type;
  U8 offset;
  U64 mask;
};

// The order must be that of PortKeyGenVarType, because fieldOf indexes by its number and asserts
// that the entry found has the type asked for.
constexpr Field fields[] = {
    {Type::ip, Var::ipv4Offset, Var::ipv4Mask},
    {Type::ipv6, Var::ipv6Offset, Var::ipv6Mask},
    {Type::mac, Var::macOffset, Var::macMask},
    {Type::ipPbr, Var::ipv4PbrOffset, Var::ipv4PbrMask},
    {Type::ip6Pbr, Var::ipv6PbrOffset, Var::ipv6PbrMask},
    {Type::mplsPbr, Var::mplsPbrOffset, Var::mplsPbrMask},
    {Type::qos, Var::qosOffset, Var::qosMask},
    {Type::qosPolicer, Var::qosPolicerOffset, Var::qosPolicerMask},
    {Type::ipMirroring, Var::ipv4MirroringOffset, Var::ipv4MirroringMask},
    {Type::ip6Mirroring, Var::ipv6MirroringOffset, Var::ipv6MirroringMask},
    {Type::macMirroring, Var::macMirroringOffset, Var::macMirroringMask},
    {Type::mplsGreIp4Mirroring, Var::mplsGreIp4MirroringOffset, Var::mplsGreIp4MirroringMask},
    {Type::mplsGreIp6Mirroring, Var::mplsGreIp6MirroringOffset, Var::mplsGreIp6MirroringMask},
    {Type::ipTapAgg, Var::ipv4TapAggOffset, Var::ipv4TapAggMask},
    {Type::ip6TapAgg, Var::ipv6TapAggOffset, Var::ipv6TapAggMask},
    {Type::macTapAgg, Var::macTapAggOffset, Var::macTapAggMask},
    {Type::srcPortFilter, Var::srcPortOffset, Var::srcPortMask},
    {Type::egPmfData, Var::egPmfDataOffset, Var::egPmfDataMask},
};

const Field& fieldOf(Type type) {
  const size_t index = Mox::number(type);
  ASSERT(index < std::size(fields) && fields[index].type == type);
  return fields[index];
}

}  // namespace

U8 PortKeyGenVar::portAclNum(PortKeyGenVarType type) const {
  const Field& field = fieldOf(type);
  return static_cast<U8>((value >> field.offset) & field.mask);
}

void PortKeyGenVar::portAclNumIs(PortKeyGenVarType type, U8 aclNum) {
  const Field& field = fieldOf(type);
  // Clears the field, then sets it: ipPbr with 5 empties bits 18 to 22 and puts in 5 << 18, which
  // ip6Mirroring then reads as 5 too. With a mask of 31, 33 is stored as 1. The masks are U64, so
  // even a shift by 59 stays within the word.
  value = (value & ~(field.mask << field.offset)) | (aclNum & field.mask) << field.offset;
}

}  // namespace Hardware::Vorn::AradAcl
