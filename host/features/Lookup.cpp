// `lookup`: what the chips would do with packets.

#include "host/Lookup.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

#include "config/Bridging.h"
#include "host/Switch.h"
#include "host/Topology.h"
#include "sim/System.h"
#include "vorn/LagStatus.h"

namespace Host {
namespace {

using Sim::FwdType;
using Wevin::IntfId;

constexpr U16 defaultVlan = 1;
// A VLAN tag has 12 bits for the ID. Packets may carry any value of them, 4095 included, although
// no VLAN can be configured with that one.
constexpr U16 maxVlanTag = 4095;
// An MPLS label is 20 bits wide, so the highest is 1048575.
constexpr U32 maxMplsLabel = (1 << 20) - 1;
// A first octet of 02 marks a locally administered unicast address, so neither default is a
// multicast address.
constexpr Wevin::EthAddr defaultSrcMac(0x020000000001);
constexpr Wevin::EthAddr defaultDstMac(0x020000000002);

/// Where packets enter or leave.
struct Side {
  /// A port stands for its port-channel.
  IntfId intf;
  Hardware::Vorn::PortMap port;
  U16 sourcePort = 0;
  U16 vlan = 0;
  bool routed = false;
};

// Returns the first VLAN, in the order of the configuration, that has `link` as a member. A link
// in no VLAN is taken to be in VLAN 1.
U16 lowestVlanOf(const Switch& sw, IntfId link) {
  for (const auto& [id, vlan] : sw.entity<Bridging::Config>("bridging/config")->vlanConfig()) {
    if (vlan->intf().contains(link)) return id;
  }
  return defaultVlan;
}

// Picks the one physical port that stands for `intf`, which may have several. A port named in the
// request must be among them.
IntfId choosePort(const Switch& sw, IntfId intf, const Field& intfField, const Field& portField) {
  const std::vector<IntfId> ports = portsOf(sw, intf);
  if (portField) {
    const IntfId port = readIntf(sw, portField, IntfKinds::port);
    if (std::ranges::find(ports, port) == ports.end()) {
      portField.fail("must be a port of " + intfField.text());
    }
    return port;
  }
  if (ports.empty()) intfField.fail("has no port");
  // Prefers a port whose chip is present. The index is compared with the number of chips first, as
  // the next test would otherwise read past the end.
  const auto inService = std::ranges::find_if(ports, [&sw](IntfId port) {
    const auto& chips = sw.sim().spec().chips;
    const size_t fap = sw.sim().port(port).fapId;
    return fap < chips.size() && chips[fap].present;
  });
  // When no port is on a present chip the first one is used all the same, so the side still has a
  // port.
  return inService == ports.end() ? ports.front() : *inService;
}

/// How the egress pipeline knows the frames that came in by the port.
U16 sourcePortOf(const Switch& sw, IntfId port) {
  constexpr U16 lagBit = 0x8000;
  const auto& status = sw.sim().status();
  // A port outside any port-channel, or in one without a valid hardware ID, falls through to its
  // own system port. For a member of Port-Channel5, whose LAG number is 4, the result is 0x8004.
  if (const auto lag = status->lagStatus(portChannelOf(sw, port))) {
    if (const auto id = lag->lagDestId(); id.valid && id.isHwLag) return lagBit | id.lagNumber;
  }
  return status->systemPhyPortId(port);
}

Side readSide(const Switch& sw, const Field& intfField, const Field& portField) {
  Side side;
  // A side that was not named keeps its defaults: no interface, VLAN 0 and not routed. readContext
  // relies on these to tell that it is unknown.
  if (!intfField) return side;
  const IntfId intf = readIntf(sw, intfField);
  const IntfId channel = portChannelOf(sw, intf);
  side.intf = channel ? channel : intf;
  // Gets the interface as the request named it, not its channel, so that naming a member port
  // looks for the port under that member.
  const IntfId port = choosePort(sw, intf, intfField, portField);
  side.port = sw.sim().port(port);
  side.sourcePort = sourcePortOf(sw, port);
  // A VLAN interface gives its VLAN by its own number. Any other has one here only if it is
  // routed, so a result of 0 means bridged, and the VLAN is then looked up by membership.
  side.vlan = Wevin::VlanIntfId::isVlanIntfId(intf) ? Wevin::VlanIntfId::vlanId(intf)
                                                    : internalVlanOf(side.intf);
  side.routed = side.vlan != 0;
  if (!side.routed) side.vlan = lowestVlanOf(sw, side.intf);
  return side;
}

std::vector<U8> readBytes(const Field& field) {
  const std::string& text = field.text();
  std::vector<U8> bytes(text.size() / 2);
  bool good = text.size() % 2 == 0;
  for (size_t i = 0; good && i < bytes.size(); ++i) {
    const char* digits = &text[2 * i];
    // The pointer has to move by two, or a digit was bad: in 4g the parse stops after the 4. A
    // prefix such as 0x fails in the same way, since from_chars takes none. The text 0aff gives
    // the bytes 0x0a and 0xff.
    good = std::from_chars(digits, digits + 2, bytes[i], 16).ptr == digits + 2;
  }
  if (!good) field.fail("must be pairs of hexadecimal digits");
  return bytes;
}

Sim::Packet readPacket(Fields& fields) {
  Sim::Packet packet{.srcMac = defaultSrcMac, .dstMac = defaultDstMac};
  fields["srcMac"].readInto(packet.srcMac);
  fields["dstMac"].readInto(packet.dstMac);
  fields["innerVlan"].readInto(packet.innerVlan, maxVlanTag);
  // An IP header exists only if an address is given. Fields such as `ttl` do not bring one about
  // by themselves.
  if (fields["src"] || fields["dst"]) packet.ip = readIpHeader(fields);
  if (const Field label = fields["mplsLabel"]) {
    packet.mpls = {.label = label.number<U32>(0, maxMplsLabel)};
    fields["mplsTtl"].readInto(packet.mpls->ttl);
  }
  if (const Field etherType = fields["etherType"]) {
    packet.etherType = etherType.number<U16>();
    // The EtherType follows from the headers, so a given one is checked against them. This must
    // come after the IP and MPLS headers are read, as wireEtherType is asked about the finished
    // packet.
    if (packet.etherType != packet.wireEtherType()) etherType.fail("contradicts the other headers");
  }
  if (const Field payload = fields["payload"]) packet.payload = readBytes(payload);
  return packet;
}

// MPLS is tested first because a labelled packet can carry an IP header too. A packet with neither
// is bridged even where routing was asked for.
FwdType routedFwdType(const Sim::Packet& packet, bool multicast) {
  if (packet.mpls) return FwdType::mpls;
  if (!packet.ip) return FwdType::bridged;
  if (packet.isIpv6()) return multicast ? FwdType::ipv6Multicast : FwdType::ipv6Unicast;
  return multicast ? FwdType::ipv4Multicast : FwdType::ipv4Unicast;
}

Sim::Context readContext(Fields& fields, const Sim::Packet& packet, const Side& in,
                         const Side& out) {
  Sim::Context context{.in = in.port, .out = out.port, .inIntf = in.intf, .inVlan = in.vlan};
  // The source port is given only when both sides are named; with one side alone the context
  // leaves it open.
  if (in.intf && out.intf) context.given[Sim::TcamQualifier::srcSystemPort] = in.sourcePort;
  // One routed side is enough to route the packet, unless the request says otherwise in `routed`.
  bool routed = in.routed || out.routed;
  bool multicast = false;
  fields["routed"].readInto(routed);
  fields["multicast"].readInto(multicast);
  if (routed) context.fwdType = routedFwdType(packet, multicast);

  fields["vlan"].readInto(context.inVlan, maxVlanTag);
  // A bridged packet leaves in the VLAN it came in by; a routed one takes that of the other side.
  // With VLAN 10 in and 20 out, bridging gives 10 and routing 20. `vlan` is read before this, so
  // that it carries over to a bridged packet's exit.
  context.outVlan = routed || !context.inVlan ? out.vlan : context.inVlan;
  fields["outVlan"].readInto(context.outVlan, maxVlanTag);
  return context;
}

}  // namespace

Json describeResult(Switch& sw, const Sim::Result& result) {
  Json json = {{"verdict", result.dropped ? "deny" : "permit"}, {"hits", Json::array()}};
  for (const Sim::Hit& hit : result.hits) {
    json["hits"].push_back({{"fap", sw.sim().status()->fapName(hit.fapId)},
                            {"db", Mox::number(hit.db)},
                            {"bank", hit.bank},
                            {"entry", hit.offset}});
  }
  if (result.logged) json["logged"] = true;
  if (result.trap) json["trap"] = result.trap->code;
  if (result.snoop) json["snoop"] = result.snoop->code;
  // Outcomes are written after the fixed keys and would replace one of the same name. The hooks
  // come last and find the whole answer in `json`.
  for (const auto& [name, value] : result.outcomes) json[name] = value;
  OutcomeHook::runAll(sw, result, json);
  return json;
}

namespace {

Action readLookup(Request& request) {
  // The capture reads all packets at once, so a bad one fails the request before any lookup is
  // made. The chips are asked only when the action runs.
  return [&sw = request.sw, lookups = readLookups(request)](Json& answer) {
    Json& results = answer["results"] = Json::array();
    for (const auto& [packet, context] : lookups) {
      results.push_back(describeResult(sw, sw.sim().lookup(packet, context)));
    }
  };
}

const ActionOp lookupOp("lookup", readLookup);

}  // namespace

Sim::IpHeader readIpHeader(Fields& packet) {
  constexpr U8 maxDscp = 63;
  constexpr U8 maxEcn = 3;
  constexpr U8 maxTcpFlags = 0x3f;

  Sim::IpHeader ip;
  packet["src"].readInto(ip.src);
  packet["dst"].readInto(ip.dst);
  // The address that is left out is the unspecified one of the other's family.
  const bool ipv6 = std::max(ip.src.af(), ip.dst.af()) == Wevin::AddressFamily::ipv6;
  const auto unspecified =
      ipv6 ? Wevin::IpGenAddr(Wevin::Ip6Addr()) : Wevin::IpGenAddr(Wevin::IpAddr());
  // If only `dst` is given and is IPv6, `src` becomes the unspecified IPv6 address. After this
  // step the families can differ only where both were given, and the checks below then blame the
  // IPv4 one.
  if (!packet["src"]) ip.src = unspecified;
  if (!packet["dst"]) ip.dst = unspecified;
  if (ip.src.af() != unspecified.af())
    packet["src"].fail("must be an address of the family of dst");
  if (ip.dst.af() != unspecified.af())
    packet["dst"].fail("must be an address of the family of src");

  U8 dscp = 0;
  U8 ecn = 0;
  packet["dscp"].readInto(dscp, maxDscp);
  packet["ecn"].readInto(ecn, maxEcn);
  // DSCP fills the upper six bits of the byte and ECN the lower two: DSCP 46 with ECN 1 gives 185.
  // The limits of 63 and 3 keep the sum within 255.
  ip.tos = static_cast<U8>(dscp << 2 | ecn);
  packet["proto"].readInto(ip.protocol);
  packet["ttl"].readInto(ip.ttl);
  packet["ipLen"].readInto(ip.length);
  packet["fragment"].readInto(ip.fragment);
  packet["ipOptions"].readInto(ip.options);
  packet["srcPort"].readInto(ip.srcPort);
  packet["dstPort"].readInto(ip.dstPort);
  packet["tcpFlags"].readInto(ip.tcpFlags, maxTcpFlags);
  packet["icmpType"].readInto(ip.icmpType);
  packet["icmpCode"].readInto(ip.icmpCode);
  return ip;
}

std::vector<Lookup> readLookups(Request& request) { return readLookups(request.sw, request); }

std::vector<Lookup> readLookups(Switch& sw, Fields& request) {
  if (!request["in"] && !request["out"]) request["in"].fail("is missing");
  // The sides are read once and shared by all packets of the request.
  const Side in = readSide(sw, request["in"], request["inPort"]);
  const Side out = readSide(sw, request["out"], request["outPort"]);
  std::vector<Lookup> lookups;
  request["packets"].forEachObject([&](Fields& fields) {
    Lookup& lookup = lookups.emplace_back(Lookup{.packet = readPacket(fields)});
    // The context depends on the packet's headers, so the packet is read first. The hooks follow
    // both and can still change either.
    lookup.context = readContext(fields, lookup.packet, in, out);
    PacketHook::runAll(sw, fields, lookup.packet, lookup.context);
  });
  return lookups;
}

}  // namespace Host
