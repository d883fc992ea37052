#pragma once

// Every `fromString` throws a range error for a malformed text.

#include <array>
#include <compare>
#include <ostream>
#include <string>
#include <string_view>

#include "mox/Types.h"

namespace Wevin {

using UdpPort = U16;

class EthAddr {
 public:
  constexpr EthAddr() = default;
  /// From 48 bits, the first octet highest.
  constexpr explicit EthAddr(U64 value) : value_(value & 0xffffffffffff) {}

  constexpr U64 value() const { return value_; }
  /// Octet 0 is the first on the wire.
  constexpr U8 byte(size_t index) const { return static_cast<U8>(value_ >> (40 - 8 * index)); }
  constexpr U16 word(size_t index) const { return static_cast<U16>(value_ >> (32 - 16 * index)); }

  auto operator<=>(const EthAddr&) const = default;
  U64 hash() const { return value_; }
  /// "00:1c:73:00:00:01"
  std::string stringValue() const;
  static EthAddr fromString(std::string_view text);

 private:
  U64 value_ = 0;
};

class IpAddr {
 public:
  constexpr IpAddr() = default;
  /// From a number whose highest byte is the first octet.
  constexpr explicit IpAddr(U32 value) : value_(value) {}

  constexpr U32 value() const { return value_; }
  constexpr U8 byte(size_t index) const { return static_cast<U8>(value_ >> (24 - 8 * index)); }

  auto operator<=>(const IpAddr&) const = default;
  U32 hash() const { return value_; }
  std::string stringValue() const;
  static IpAddr fromString(std::string_view text);

 private:
  U32 value_ = 0;
};

/// An address with any mask. The mask's highest bit belongs to the first bit of the address.
struct IpAddrWithFullMask {
  IpAddr address;
  U32 mask = 0;

  auto operator<=>(const IpAddrWithFullMask&) const = default;
  /// "10.0.0.0/24", or "10.0.0.1/255.0.0.255" when the mask is no prefix.
  std::string stringValue() const;
  /// Either form, or an address alone, which is matched whole.
  static IpAddrWithFullMask fromString(std::string_view text);
};

struct Ip6Addr {
  std::array<U8, 16> bytes{};

  constexpr U8 byte(size_t index) const { return bytes[index]; }
  /// 32 bits as a number; word 0 is the first on the wire.
  U32 word(size_t index) const;
  /// The mask of a prefix of `length` bits.
  static Ip6Addr prefixMask(U8 length);

  auto operator<=>(const Ip6Addr&) const = default;
  U32 hash() const;
  std::string stringValue() const;
  static Ip6Addr fromString(std::string_view text);
};

struct Ip6AddrWithMask {
  Ip6Addr address;
  U8 len = 0;

  Ip6Addr mask() const { return Ip6Addr::prefixMask(len); }

  auto operator<=>(const Ip6AddrWithMask&) const = default;
  std::string stringValue() const;
  /// A prefix, or an address alone, which is matched whole.
  static Ip6AddrWithMask fromString(std::string_view text);
};

enum class AddressFamily : U8 { none, ipv4, ipv6 };

/// An address of either family. An IPv4 address takes the first four bytes.
class IpGenAddr {
 public:
  IpGenAddr() = default;
  explicit IpGenAddr(IpAddr address);
  explicit IpGenAddr(const Ip6Addr& address) : af_(AddressFamily::ipv6), storage_(address) {}

  AddressFamily af() const { return af_; }
  IpAddr v4Addr() const { return IpAddr(storage_.word(0)); }
  const Ip6Addr& v6Addr() const { return storage_; }

  auto operator<=>(const IpGenAddr&) const = default;
  U32 hash() const { return storage_.hash(); }
  /// Empty without a family.
  std::string stringValue() const;
  static IpGenAddr fromString(std::string_view text);

 private:
  AddressFamily af_ = AddressFamily::none;
  Ip6Addr storage_;
};

std::ostream& operator<<(std::ostream& out, EthAddr address);
std::ostream& operator<<(std::ostream& out, IpAddr address);
std::ostream& operator<<(std::ostream& out, const IpAddrWithFullMask& address);
std::ostream& operator<<(std::ostream& out, const Ip6Addr& address);
std::ostream& operator<<(std::ostream& out, const Ip6AddrWithMask& address);
std::ostream& operator<<(std::ostream& out, const IpGenAddr& address);

}  // namespace Wevin
