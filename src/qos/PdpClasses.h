#pragma once

// The built-in classes of the control-plane policy, as they are written down. A rule states only
// what it matches: every field that is left out matches anything.

#include <variant>
#include <vector>

#include "compile/RuleParts.h"
#include "config/QosBuiltIn.h"

namespace Hardware::Vorn::AradAcl {
class AradAclCommonData;
}

namespace Hardware::Vorn::AradAcl::PdpClasses {

template <class T>
struct Masked {
  T value = 0;
  T mask = 0;
};

/// Where forwarding sends the packet: one of a reserved FEC, an encoded destination and a multicast
/// group, which each FAP encodes for itself.
struct Destination {
  U32 (*fec)(const Mox::Ptr<const AradAclCommonData>&) = nullptr;
  U32 encoded = 0;
  U32 group = 0;
  U32 mask = AdditionalRuleInfo::wholeDestIdMask;
};

/// Of the family of the rule's database.
struct Ip {
  U8 proto = Acl::IpProto::any;
  U8 ttl = 0;
  Masked<U32> ipv4Dst{};
  U16 ipv6McastPrefix = 0;
  Masked<U16> srcPort{};
  Masked<U16> dstPort{};
  bool options = false;
  U8 parsedNextProtocol = 0;
  FwdType fwdType = fwdTypeNone;
  Destination to{};
};

struct Mac {
  Masked<U64> dst{};
  U32 etherType = Acl::anyEtherType;
  ParsedEtherType parsedEtherType = parsedEtherTypeNone;
  Destination to{};
};

/// The frames whose source is the virtual router's MAC address.
struct FromVirtualRouter {};

struct Mpls {
  Masked<U8> ttl{};
  Qualifier1BitField labelFound = Qualifier1BitField::invalid;
};

/// Every rule with an identifier matches only IPv4 UDP packets to the VXLAN port.
struct Tunnel {
  PdpRuleIdentifier identifier = PdpRuleIdentifier::identifierNone;
  Qualifier1BitField vtepFound = Qualifier1BitField::invalid;
  bool vtepInvalidOnArpIsL3 = false;
  Qualifier1BitField vniFound = Qualifier1BitField::invalid;
  ParsedEtherType innerEtherType = parsedEtherTypeNone;
  Qualifier8BitField innerTtl = Qualifier8BitField::invalid;
  Qualifier1BitField innerOptions = Qualifier1BitField::invalid;
  AradTcam::FwdHdrOffsetIndex fwdHeader = AradTcam::FwdHdrOffsetIndex::unset;
  /// Bits that are set in the offset of header 3.
  U8 header3OffsetBits = 0;
};

struct Rule {
  AradTcam::Database db;
  const char* name;
  std::variant<Ip, Mac, FromVirtualRouter, Mpls, Tunnel> match;
  /// Traced as the rule is made. One that ends in "Fec Index " is followed by the FEC.
  const char* trace = nullptr;
};

struct Class {
  Qos::ClassMapMatchBuiltIn builtIn;
  std::vector<Rule> rules;
};

std::vector<Class> all();

}  // namespace Hardware::Vorn::AradAcl::PdpClasses
