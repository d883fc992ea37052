#pragma once

// Numbers that check their range. `invalid` is one past `max`, and passes the check.

#include "config/AclType.h"
#include "mox/Value.h"

namespace Hardware::Vorn::AradAcl {

/// The generic engine's ACL types, and those that only the back end knows.
struct AclTypes : Mox::Ranged<AclTypes, U32, 0, 12> {
  using Ranged::Ranged;
  static constexpr U32 ipType = 0, ipv6Type = 1, macType = 2, ttType = 10, mplsType = 11,
                       invalid = 12;
  static constexpr auto rangeError =
      "AclTypes::value < AclTypes::ipType or > AclTypes::invalid not allowed";

  AclTypes() = default;
  explicit AclTypes(Acl::AclType type) : Ranged(Mox::number(type)) {}

  std::string stringValue() const;
  /// Only for `ipType`, `ipv6Type` and `macType`.
  Acl::AclType aclType() const;
};

struct RuleIndex : Mox::Ranged<RuleIndex, U32, 0, 32768> {
  using Ranged::Ranged;
  static constexpr U32 min = 0, max = 32767, invalid = 32768;
  static constexpr auto rangeError =
      "RuleIndex::value < RuleIndex::min or > RuleIndex::invalid not allowed";
};

struct PolicerIndex : Mox::Ranged<PolicerIndex, U16, 0, 32768> {
  using Ranged::Ranged;
  static constexpr U16 min = 0, max = 32767, invalid = 32768;
  static constexpr auto rangeError =
      "PolicerIndex::value < PolicerIndex::min or > PolicerIndex::invalid not allowed";
};

struct CounterIndex : Mox::Ranged<CounterIndex, U16, 0, 26624> {
  using Ranged::Ranged;
  static constexpr U16 min = 0, max = 26623, invalid = 26624;
  static constexpr auto rangeError =
      "CounterIndex::value < CounterIndex::min or > CounterIndex::invalid not allowed";
};

/// An ACL number or a policy id.
struct KeyGenId : Mox::Ranged<KeyGenId, U16, 0, 1023> {
  using Ranged::Ranged;
  static constexpr U16 null = 0, min = 1, max = 1023;
  static constexpr auto rangeError =
      "KeyGenId::value < KeyGenId::null or > KeyGenId::max not allowed";
};

/// A rule's condition on an 8-bit qualifier; `invalid` stands for none.
struct Qualifier8BitField : Mox::Ranged<Qualifier8BitField, U16, 0, 256> {
  using Ranged::Ranged;
  static constexpr U16 min = 0, max = 255, invalid = 256;
  static constexpr auto rangeError =
      "Qualifier8BitField::value < Qualifier8BitField::min or > Qualifier8BitField::invalid not "
      "allowed";
};

/// A rule's condition on a 1-bit qualifier; `invalid` stands for none.
struct Qualifier1BitField : Mox::Ranged<Qualifier1BitField, U8, 0, 2> {
  using Ranged::Ranged;
  static constexpr U8 min = 0, max = 1, invalid = 2;
  static constexpr auto rangeError =
      "Qualifier1BitField::value < Qualifier1BitField::min or > Qualifier1BitField::invalid not "
      "allowed";
};

struct KeyLen : Mox::Ranged<KeyLen, U8, 1, 20> {
  using Ranged::Ranged;
  static constexpr auto rangeError = "KeyLen::value < 1 or > 20 not allowed";
};

struct ActionBank : Mox::Ranged<ActionBank, U8, 1, 4> {
  using Ranged::Ranged;
  static constexpr auto rangeError = "ActionBank::value < 1 or > 4 not allowed";
};

struct VsiProfile : Mox::Ranged<VsiProfile, U8, 0, 15> {
  using Ranged::Ranged;
  static constexpr U8 null = 0, max = 15, block = 15;
  static constexpr auto rangeError =
      "VsiProfile::value < VsiProfile::null or > VsiProfile::max not allowed";
};

struct PolicyIdStatus : Mox::Ranged<PolicyIdStatus, U8, 0, 255> {
  using Ranged::Ranged;
  static constexpr U8 policyIdInit = 0, policyIdAllocated = 1;
  static constexpr auto rangeError = "PolicyIdStatus::value < 0 or > 255 not allowed";
};

}  // namespace Hardware::Vorn::AradAcl
