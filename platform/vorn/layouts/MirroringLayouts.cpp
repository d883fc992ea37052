/*
 * Describes how packet fields are packed into the keys of the TCAM databases that mirror packets.
 * `addMirroringLayouts` adds IPv4, IPv6 and MAC for every profile, and MPLS over GRE only if the
 * profile asks for it. A key is a list of runs, here of at most 80 bits each, and all the
 * databases share one list of action fields.
 */
#include "vorn/layouts/Layout.h"

namespace Hardware::Vorn::AradTcam {
namespace {

using enum TcamQualifier;

// First bit and width: the mirror action has bits 0 to 5, the policer bits 6 to 12.
const std::vector<ActionField> actions = {{TcamAction::mirror, 0, 6}, {TcamAction::policer, 6, 7}};

void addIpv4Layout(LayoutSet& layouts) {
  // The second run holds 70 bits, so its 10 spare bits cannot take a VLAN tag of 12. The tags sit
  // beside the UDFs instead.
  layouts.add({dbIpMirroring,
               {{{ipv4Sip, 32}, {ipv4Dip, 32}, {l4SrcPort, 16}},
                {{l4DstPort, 16},
                 {ipv4Protocol, 8},
                 {ipv4Tos, 8},
                 {ipv4Ttl, 8},
                 {ipv4TcpFlags, 6},
                 {ipv4Fragment, 1},
                 {l4Ops, 18},
                 {ipMirrorSelector, 5}},
                {{udfIpMirror1, 16},
                 {udfIpMirror2, 16},
                 {udfIpMirror3, 16},
                 {udfIpMirror4, 16},
                 {vlan, 12}},
                {{udfIpMirror5, 32}, {udfIpMirror6, 32}, {innerVlan, 12}}},
               actions});
}

/// The addresses leave 16 bits of each run, so the 18 range bits come in two pieces. They take the
/// room that the ACLs have for the traffic class and the TCP flags.
void addIpv6Layout(LayoutSet& layouts) {
  layouts.add({dbIp6Mirroring,
               {{{ipv6Sip0, 32}, {ipv6Sip1, 32}, {ipv6NextHeader, 8}, {ipv6L4Ops, 8}},
                {{ipv6Sip2, 32}, {ipv6Sip3, 32}, {l4Ops, 10, 8}, {ip6MirrorSelector, 5}},
                {{ipv6Dip0, 32}, {ipv6Dip1, 32}, {l4SrcPort, 16}},
                {{ipv6Dip2, 32}, {ipv6Dip3, 32}, {l4DstPort, 16}}},
               actions});
}

/// With the UDFs, a single bank would have no room for the VLANs.
void addMacLayout(LayoutSet& layouts) {
  // The third number is the first bit taken, so the high parts are bits 32 to 47 of the addresses.
  // The fields need 80 + 61 + 32 = 173 bits, and two runs hold 160.
  layouts.add({dbMacMirroring,
               {{{macSaLow, 32}, {macDaLow, 32}, {etherType, 16}},
                {{macSaHigh, 16, 32},
                 {macDaHigh, 16, 32},
                 {vlan, 12},
                 {innerVlan, 12},
                 {macMirrorSelector, 5}},
                {{udfMacMirror1, 16}, {udfMacMirror2, 16}},
                {}},
               actions});
}

void addMplsOverGreLayouts(LayoutSet& layouts) {
  const KeyRun addresses = {{ipv4Sip, 32}, {ipv4Dip, 32}, {ipv4Protocol, 8}};
  const KeyRun header = {{ipv4Tos, 8}, {ipv4Ttl, 8}, {ipv4Fragment, 1}, {l4Ops, 18}, {vlan, 12}};
  layouts.add(
      {dbMplsOverGreIpMirroring,
       {addresses + KeyRun{{mplsOverGreIpMirrorSelector, 5}}, header + KeyRun{{innerIpv4Dip, 32}}},
       actions});
  // The inner IPv6 address needs 128 bits and `header` leaves 33, so this key has two runs more
  // than the IPv4 one.
  layouts.add({dbMplsOverGreIp6Mirroring,
               {addresses + KeyRun{{mplsOverGreIp6MirrorSelector, 5}},
                header,
                {{innerIpv6Dip0, 32}, {innerIpv6Dip1, 32}},
                {{innerIpv6Dip2, 32}, {innerIpv6Dip3, 32}}},
               actions});
}

}  // namespace

void addMirroringLayouts(LayoutSet& layouts) {
  addIpv4Layout(layouts);
  addIpv6Layout(layouts);
  addMacLayout(layouts);
  if (layouts.profile().mplsOverGre) addMplsOverGreLayouts(layouts);
}

}  // namespace Hardware::Vorn::AradTcam
