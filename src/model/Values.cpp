/*
 * Converts ACL types to text and to the generic engine's enum, hashes the tap aggregation key, and
 * writes and reads the default L4 range.
 */
#include "model/Keys.h"
#include "model/L4Types.h"
#include "model/Numbers.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAclTypes");

std::string AclTypes::stringValue() const {
  switch (value()) {
    case ipType:
      return "ipType";
    case ipv6Type:
      return "ipv6Type";
    case macType:
      return "macType";
    case ttType:
      return "ttType";
    case mplsType:
      return "mplsType";
    default:
      return "unknownAclType";
  }
}

Acl::AclType AclTypes::aclType() const {
  // The types up to macType, 0 to 2, share their numbers with Acl::AclType, so the cast suffices;
  // ttType, mplsType and invalid have no counterpart.
  if (value() > macType) {
    TRACE(0, " AclType for value ", value(), " not found ");
    ASSERT(false);
  }
  return static_cast<Acl::AclType>(value());
}

U32 TapAggAclDataKey::hash() const {
  const auto byte = [](U64 value, int index) { return static_cast<U8>(value >> (8 * index)); };
  const U64 policy = Mox::hashOf(aclPolicyKey);
  // Shifts pick the bytes, so the hash does not depend on the host's byte order.
  const U8 bytes[] = {byte(fapId, 0),  byte(fapId, 1),  ingrTrunc,      byte(policy, 0),
                      byte(policy, 1), byte(policy, 2), byte(policy, 3)};
  return Mox::murmurHash3(bytes);
}

std::string L4DefaultRange::toText() const { return Mox::valueToStrep(range); }

L4DefaultRange L4DefaultRange::fromText(Mox::TextReader& in) {
  return {Mox::readAttribute<L4Range>(in, "range")};
}

}  // namespace Hardware::Vorn::AradAcl
