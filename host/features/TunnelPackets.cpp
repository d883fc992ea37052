// The field `vxlan` of a looked-up packet: what it carries, and what tunnel termination finds.

#include "host/Lookup.h"

namespace Host {
namespace {

using Hardware::Vorn::AradTcam::TcamQualifier;

void readVxlan(Switch&, Fields& fields, Sim::Packet& packet, Sim::Context& context) {
  const Field vxlan = fields["vxlan"];
  if (!vxlan) return;
  if (!packet.isIpv4() || !packet.ip->isUdp()) vxlan.fail("needs an IPv4 UDP packet");
  packet.tunnel = Sim::Tunnel::vxlan;
  vxlan.object([&](Fields& inner) {
    // Either address alone makes the inner packet an IP one, whose header `readIpHeader` takes
    // from the same object; with neither, just the EtherType is read.
    if (inner["src"] || inner["dst"]) {
      packet.inner = readIpHeader(inner);
    } else {
      inner["etherType"].readInto(packet.innerEtherType);
    }
    // Both lookups count as found unless the request says otherwise. Each result goes to the
    // context under its own qualifier, so one can miss while the other hits.
    bool vtepKnown = true;
    bool vniKnown = true;
    inner["vtepKnown"].readInto(vtepKnown);
    inner["vniKnown"].readInto(vniKnown);
    context.given.emplace(TcamQualifier::ttLookup0Found, vtepKnown);
    context.given.emplace(TcamQualifier::ttLookup1Found, vniKnown);
  });
}

const PacketHook vxlanPacket("vxlan", readVxlan);

}  // namespace
}  // namespace Host
