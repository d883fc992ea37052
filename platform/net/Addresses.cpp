/*
 * Converts MAC, IPv4 and IPv6 addresses, with or without a mask, between binary values and text.
 * The fromString functions return an address or throw a range exception, through malformed, that
 * quotes the rejected text. The masked types split at the first slash and leave the address part
 * to the plain type's parser, while IpGenAddr picks a family and delegates to it. The stream
 * operators print what stringValue returns.
 */
#include "net/Addresses.h"

#include <arpa/inet.h>

#include <algorithm>
#include <bit>
#include <charconv>

#include "mox/Errors.h"
#include "mox/Format.h"
#include "mox/Hash.h"

namespace Wevin {
namespace {

constexpr U32 ipv4Bits = 32;
constexpr U32 ipv6Bits = 128;

[[noreturn]] void malformed(std::string_view what, std::string_view text) {
  Mox::throwRangeException(Mox::concat("invalid ", what, ": ", text));
}

bool parseNumber(std::string_view text, int base, U32& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, base);
  // The number must fill the whole text, so "24x" fails, as do an empty text and a value that
  // overflows U32.
  return error == std::errc() && end == text.data() + text.size();
}

U32 prefixLength(std::string_view text, U32 max) {
  U32 length = 0;
  if (!parseNumber(text, 10, length) || length > max) malformed("prefix length", text);
  return length;
}

// Length 0 needs its own case, because shifting a U32 by 32 bits is undefined. Length 24 shifts by
// 8 and gives 0xffffff00; the length must not exceed 32.
U32 ipv4PrefixMask(U32 length) { return length == 0 ? 0 : ~U32{0} << (ipv4Bits - length); }

bool parseIp(int family, std::string_view text, void* address) {
  // inet_pton stops at the first NUL, so without this test it would ignore whatever follows one
  // inside the text.
  return text.find('\0') == text.npos && inet_pton(family, std::string(text).c_str(), address) == 1;
}

/// Takes what `inet_pton` takes for IPv4, without a copy of the text: four decimal numbers up to
/// 255 with dots between, none with a leading zero.
bool parseIpv4(std::string_view text, U32& address) {
  constexpr U32 octets = 4, highest = 255;
  U32 value = 0, octet = 0, done = 0;
  bool inOctet = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      // A second digit after a zero means a leading zero: "0" passes, "01" does not.
      if (inOctet && octet == 0) return false;
      octet = octet * 10 + static_cast<U32>(c - '0');
      // Checking after each digit keeps the octet small, so a long run of digits cannot overflow
      // it.
      if (octet > highest) return false;
      inOctet = true;
    } else if (c == '.' && inOctet && done + 1 < octets) {
      value = value << 8 | octet;
      ++done;
      octet = 0;
      inOctet = false;
    } else {
      return false;
    }
  }
  // Refuses an end just after a dot, as in "1.2.3.", and too few octets, as in "1.2.3".
  if (!inOctet || done + 1 != octets) return false;
  address = value << 8 | octet;
  return true;
}

}  // namespace

std::string EthAddr::stringValue() const {
  return Mox::format("%02x:%02x:%02x:%02x:%02x:%02x", byte(0), byte(1), byte(2), byte(3), byte(4),
                     byte(5));
}

EthAddr EthAddr::fromString(std::string_view text) {
  if (text.size() != sizeof "00:00:00:00:00:00" - 1) malformed("MAC address", text);
  U64 value = 0;
  // Each step covers two digits and a separator. The fixed length leaves exactly six octets, and
  // each after the first checks the colon before it.
  for (size_t at = 0; at < text.size(); at += 3) {
    U32 octet = 0;
    if (!parseNumber(text.substr(at, 2), 16, octet) || (at > 0 && text[at - 1] != ':')) {
      malformed("MAC address", text);
    }
    value = value << 8 | octet;
  }
  return EthAddr(value);
}

std::string IpAddr::stringValue() const {
  return Mox::format("%d.%d.%d.%d", byte(0), byte(1), byte(2), byte(3));
}

IpAddr IpAddr::fromString(std::string_view text) {
  U32 address = 0;
  if (!parseIpv4(text, address)) malformed("IPv4 address", text);
  return IpAddr(address);
}

std::string IpAddrWithFullMask::stringValue() const {
  const U32 length = std::countl_one(mask);
  return mask == ipv4PrefixMask(length) ? Mox::concat(address, "/", length)
                                        : Mox::concat(address, "/", IpAddr(mask));
}

IpAddrWithFullMask IpAddrWithFullMask::fromString(std::string_view text) {
  const size_t slash = text.find('/');
  const IpAddr address = IpAddr::fromString(text.substr(0, slash));
  // Without a slash the mask covers the single address, as /32 would.
  if (slash == text.npos) return {address, ipv4PrefixMask(ipv4Bits)};
  const std::string_view mask = text.substr(slash + 1);
  // A dotted mask is taken as it stands, ones with gaps included, so what stringValue prints can
  // be read back.
  if (mask.find('.') != mask.npos) return {address, IpAddr::fromString(mask).value()};
  return {address, ipv4PrefixMask(prefixLength(mask, ipv4Bits))};
}

U32 Ip6Addr::word(size_t index) const {
  U32 value = 0;
  // The first byte becomes the highest, so word(0) of 2001:db8:: is 0x20010db8. The index runs
  // from 0 to 3.
  for (size_t i = 0; i < 4; ++i) value = value << 8 | bytes[4 * index + i];
  return value;
}

Ip6Addr Ip6Addr::prefixMask(U8 length) {
  Ip6Addr mask;
  for (int i = 0; i < std::ssize(mask.bytes); ++i) {
    // The clamp gives the number of mask bits in this byte. For length 20 the bytes get 8, 8, 4
    // and then 0 bits: ff, ff, f0, 00. The index is signed so that the difference can go below
    // zero.
    mask.bytes[i] = static_cast<U8>(0xff00 >> std::clamp(length - 8 * i, 0, 8));
  }
  return mask;
}

U32 Ip6Addr::hash() const { return Mox::murmurHash3(bytes); }

std::string Ip6Addr::stringValue() const {
  char text[INET6_ADDRSTRLEN];
  return inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
}

Ip6Addr Ip6Addr::fromString(std::string_view text) {
  Ip6Addr address;
  if (!parseIp(AF_INET6, text, address.bytes.data())) malformed("IPv6 address", text);
  return address;
}

std::string Ip6AddrWithMask::stringValue() const { return Mox::concat(address, "/", len); }

Ip6AddrWithMask Ip6AddrWithMask::fromString(std::string_view text) {
  const size_t slash = text.find('/');
  const Ip6Addr address = Ip6Addr::fromString(text.substr(0, slash));
  const U32 length = slash == text.npos ? ipv6Bits : prefixLength(text.substr(slash + 1), ipv6Bits);
  // The length is at most 128 here, so it fits a U8.
  return {address, static_cast<U8>(length)};
}

IpGenAddr::IpGenAddr(IpAddr address) : af_(AddressFamily::ipv4) {
  for (size_t i = 0; i < 4; ++i) storage_.bytes[i] = address.byte(i);
}

std::string IpGenAddr::stringValue() const {
  if (af_ == AddressFamily::none) return {};
  return af_ == AddressFamily::ipv4 ? v4Addr().stringValue() : v6Addr().stringValue();
}

IpGenAddr IpGenAddr::fromString(std::string_view text) {
  if (text.empty()) return {};
  if (text.find(':') == text.npos) return IpGenAddr(IpAddr::fromString(text));
  return IpGenAddr(Ip6Addr::fromString(text));
}

std::ostream& operator<<(std::ostream& out, EthAddr address) {
  return out << address.stringValue();
}

std::ostream& operator<<(std::ostream& out, IpAddr address) { return out << address.stringValue(); }

std::ostream& operator<<(std::ostream& out, const IpAddrWithFullMask& address) {
  return out << address.stringValue();
}

std::ostream& operator<<(std::ostream& out, const Ip6Addr& address) {
  return out << address.stringValue();
}

std::ostream& operator<<(std::ostream& out, const Ip6AddrWithMask& address) {
  return out << address.stringValue();
}

std::ostream& operator<<(std::ostream& out, const IpGenAddr& address) {
  return out << address.stringValue();
}

}  // namespace Wevin
