/*
 * Translates field processor numbers into words for the user. Both functions search a small
 * constant table from the top and differ in what they do when nothing matches: one returns an
 * empty name, the other falls back to the enumerator's own name.
 */
#include "vorn/Tcam.h"

namespace Hardware::Vorn::AradTcam {

std::string_view displayName(Database db) {
  // The returned views point at string literals, so they stay valid after the call. Each database
  // is listed once, so the order of rows has no effect.
  static constexpr std::pair<Database, std::string_view> names[] = {
      {dbMacPacl, "Mac PACLs"},
      {dbIpPacl, "IP PACLs"},
      {dbIp6Pacl, "IPv6 PACLs"},
      {dbIpRacl, "IP RACLs"},
      {dbIp6Racl, "IPv6 RACLs"},
      {dbIpPbr, "IP Pbr"},
      {dbIp6Pbr, "IPv6 Pbr"},
      {dbIpQos, "IP Qos"},
      {dbIp6Qos, "IPv6 Qos"},
      {dbIp6QosIsem, "IPv6 Qos Isem"},
      {dbMacQos, "MAC Qos"},
      {dbIpTapAgg, "IP TapAgg"},
      {dbIpMplsTapAgg, "IP Mpls TapAgg"},
      {dbIp6TapAgg, "IPv6 TapAgg"},
      {dbIp6MplsTapAgg, "IPv6 Mpls TapAgg"},
      {dbMacTapAgg, "Mac TapAgg"},
      {dbMplsPbr, "Mpls Pbr"},
      {dbIpEgressAcl, "IP Egress PACLs/RACLs"},
      {dbIpMirroring, "IP Mirroring"},
      {dbIp6Mirroring, "IPv6 Mirroring"},
      {dbMacMirroring, "MAC Mirroring"},
      {dbIp6EgressSharedAcl, "IPv6 Egress Shared PACLs/RACLs"},
      {dbIpSubIntfAcl, "IP Sub-interface ACLs"},
      {dbIp6SubIntfAcl, "IPv6 Sub-interface ACLs"},
      {dbMplsOverGreIpMirroring, "MPLSoGRE IPv4 Mirroring"},
      {dbMplsOverGreIp6Mirroring, "MPLSoGRE IPv6 Mirroring"},
      {dbPdpIp, "Pdp IP"},
      {dbPdpIp6, "Pdp IPv6"},
      {dbPdpNonIp, "Pdp NonIp"},
      {dbPdpMpls, "Pdp Mpls"},
      {dbPdpTunnel, "Pdp Tunnel"},
  };
  for (const auto& [named, name] : names) {
    if (named == db) return name;
  }
  // Databases such as dbIpSystem and dbRedirect end here, so a caller must be ready for an empty
  // name.
  return {};
}

std::string qualifierToken(TcamQualifier qualifier) {
  using enum TcamQualifier;
  // Several qualifiers may share a token: the four words of an inner IPv6 address all give
  // "inner-dst-ipv6", and both TCP flag qualifiers give "tcp-control". A token therefore does not
  // lead back to a single qualifier.
  static constexpr std::pair<TcamQualifier, const char*> tokens[] = {
      {macDaLow, "dst-mac"},
      {macDaHigh, "dst-mac-high"},
      {macSaLow, "src-mac"},
      {macSaHigh, "src-mac-high"},
      {etherType, "ether-type"},
      {vlan, "vlan"},
      {innerVlan, "inner-vlan"},
      {ipv4Sip, "src-ip"},
      {ipv4Dip, "dst-ip"},
      {ipv4Protocol, "ip-protocol"},
      {ipv4Tos, "dscp"},
      {ipv4Ttl, "ttl"},
      {ipv4Fragment, "ip-frag"},
      {ipv4TcpFlags, "tcp-control"},
      {ipLength, "ip-length"},
      {ipv6HopLimit, "hop-limit"},
      {ipv6NextHeader, "ipv6-next-header"},
      {ipv6TrafficClass, "ipv6-traffic-class"},
      {ipv6TcpFlags, "tcp-control"},
      {l4SrcPort, "l4-src-port"},
      {l4DstPort, "l4-dst-port"},
      {l4Ops, "l4-ops"},
      {ipv6L4Ops, "l4-ops"},
      {destination, "nexthop-group"},
      {innerIpv4Dip, "inner-dst-ip"},
      {innerIpv6Dip0, "inner-dst-ipv6"},
      {innerIpv6Dip1, "inner-dst-ipv6"},
      {innerIpv6Dip2, "inner-dst-ipv6"},
      {innerIpv6Dip3, "inner-dst-ipv6"},
  };
  for (const auto& [named, token] : tokens) {
    if (named == qualifier) return token;
  }
  // For example, ipv6Sip0 has no row and comes out under its own name. This result is built at run
  // time, which a returned view could not keep alive.
  return stringValue(qualifier);
}

}  // namespace Hardware::Vorn::AradTcam
