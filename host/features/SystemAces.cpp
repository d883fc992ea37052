// The system ACEs: their switches, micro-BFD, the controller's ports, and what the earlier stages
// of a chip have found out about a packet.

#include <nlohmann/json.hpp>

#include <sstream>

#include "config/Bfd.h"
#include "config/Controller.h"
#include "config/Pbr.h"
#include "config/Routing.h"
#include "host/Switch.h"
#include "host/Topology.h"
#include "sim/ChipStatus.h"
#include "sim/System.h"
#include "vorn/CliConfig.h"

namespace Host {
namespace {

using Sim::TcamQualifier;

/// The families that are switched inside the agent: the request's field and the agent's flag.
constexpr std::pair<const char*, const char*> agentFlags[] = {
    {"linkLocalMulticast", "llMcastCaptureAceEnabled"},
    {"ipv6Multicast", "ip6McastAceEnabled"},
    {"ospf", "ospfCaptureAceEnabled"},
    {"bgp", "bgpCoPPAceEnabled"},
    {"mlag", "mlagCoPPAceEnabled"},
    {"greIsis", "ipGreIsisCoPPAceEnabled"},
    {"bfd", "bfdCoPPAceEnabled"},
    {"ipOptions", "ipOptionsAceEnabled"},
    {"cpuVsi", "cpuVsiAcesEnabled"},
};

// Tells a field that is absent, which takes the default, from one that is given as false.
bool flagOr(const Field& field, bool byDefault) { return field ? field.flag() : byDefault; }

// Each request states the whole set. A field that is left out goes back to its default and does
// not keep the value of an earlier request.
Change readSystemAces(Request& request) {
  std::vector<std::pair<const char*, bool>> flags;
  for (const auto& [field, flag] : agentFlags)
    flags.emplace_back(flag, flagOr(request[field], true));
  const bool ttl1 = flagOr(request["ttl1"], true);
  // Follows ttl1 unless it is given itself: a request with just ttl1 false turns both off, and one
  // that adds petraATtl1 true keeps this one on.
  const bool petraATtl1 = flagOr(request["petraATtl1"], ttl1);
  const bool igmp = flagOr(request["igmp"], false);
  const bool bgpPbrRedirect = flagOr(request["bgpPbrRedirect"], false);

  return {.apply = [=, &sw = request.sw] {
    for (const auto& [flag, enabled] : flags) {
      // Agent attributes take their value as text, unlike the typed settings below.
      sw.agentAttributeIs("systemAceConfig", flag, Mox::valueToStrep(enabled));
    }
    const auto cli = sw.entity<Hardware::Vorn::CliConfig>("hardware/vorn/system/config/cli");
    cli->aradTrapTtl1Is(ttl1);
    cli->petraATrapTtl1Is(petraATtl1);
    sw.sim().status()->igmpTrappingEnabledIs(igmp);
    sw.entity<Pbr::Config>("pbr/config")->bgpPbrRedirectIs(bgpPbrRedirect);
  }};
}

// Without localAddress the change still writes, storing a default-constructed address over the
// earlier one.
Change readBfd(Request& request) {
  Wevin::IpGenAddr address;
  if (const Field field = request["localAddress"]) {
    address = Wevin::IpGenAddr(field.as<Wevin::IpAddr>());
  }
  return {.apply = [&sw = request.sw, address] {
    sw.entity<Bfd::ConfigGlobal>("bfd/config/global")->localAddrV4Is(address);
  }};
}

Change readBfdPerLink(Request& request) {
  using enum Bfd::PerLinkMode;
  const Wevin::IntfId intf = readOwningIntf(request, request["intf"], IntfKinds::portChannel);
  const auto mode = request["mode"].choice<Bfd::PerLinkMode>(
      {{"none", none}, {"legacy", legacy}, {"microBfd", microBfd}});
  const auto status = request.sw.entity<Bfd::StatusIntf>("bfd/status/intf");
  Change change{.key = intf.stringValue(), .remove = [=] { status->perLinkDel(intf); }};
  // Mode "none" is the absence of an entry, so it leaves apply unset and the change can only
  // delete.
  if (mode != none) change.apply = [=] { status->perLinkIs(intf, mode); };
  return change;
}

// Zero stands for "no port". A port that is given is read with a minimum of 1, so the two cannot
// be confused.
U16 readTcpPort(const Field& field) { return field ? field.number<U16>(1) : 0; }

/// The heartbeat port comes first: the agent keeps one for both sides, and takes it from the side
/// that it hears from last, also from one that stops.
void publishService(Controller::ServiceStatus& service, U16 port, U16 heartbeatPort) {
  service.heartbeatPortIs(heartbeatPort);
  // A service being stopped is disabled before its port is cleared, and one being started gets its
  // port before it is enabled. With port 0 the order is disabled, then port 0; with port 5000 it
  // is port 5000, then enabled. So a watcher does not see it enabled by this code with port 0.
  if (port == 0) service.enabledIs(false);
  service.portIs(port);
  service.enabledIs(port != 0);
}

Change readController(Request& request) {
  const U16 port = readTcpPort(request["port"]);
  const U16 clientPort = readTcpPort(request["clientPort"]);
  const U16 heartbeatPort = readTcpPort(request["heartbeatPort"]);
  // A heartbeat port belongs to a service, so at least one of the two must have a port.
  if (heartbeatPort && !port && !clientPort) {
    request["heartbeatPort"].fail("needs port or clientPort");
  }
  const auto controller = request.sw.entity<Controllerdb::Status>("controller/status");
  const auto client = request.sw.entity<ControllerClient::Status>("mgmt/controller/status");
  return {.apply = [=] {
    publishService(*controller, port, heartbeatPort);
    // The same heartbeat port goes to both sides, even to one without a port, so it does not
    // matter which side the agent hears from last.
    publishService(*client, clientPort, heartbeatPort);
  }};
}

Change readRouting(Request& request) {
  return {.apply = [&sw = request.sw, routing = request["ipv4"].flag()] {
    sw.entity<Routing::RoutingInfo>("routing/routingInfo/status")->routingIs(routing);
  }};
}

/// The largest value of an earlier stage whose every bit some key of the switch holds. A field that
/// no key holds may take any value.
U64 largestSeen(Switch& sw, TcamQualifier qualifier) {
  // Takes the widest form of the field over the layouts of all chips. A highest bit of 15 makes 16
  // bits.
  U32 bits = 0;
  for (U32 fap = 0; fap < sw.spec().chips.size(); ++fap) {
    for (const auto& [db, dbInfo] : sw.sim().layouts(fap)->dbInfo()) {
      if (!dbInfo->qualifier().contains(qualifier)) continue;
      bits = std::max<U32>(bits, dbInfo->qualifier(qualifier).msb + 1u);
    }
  }
  // For 16 bits the result is 0xFFFF. Zero bits means that no key holds the field, and 64 or more
  // must not reach the shift, which C++ leaves undefined for a 64-bit number; both give all ones.
  return bits == 0 || bits >= 64 ? ~U64{0} : (U64{1} << bits) - 1;
}

// Works on the context alone and leaves the packet as it is.
void readEarlierStages(Switch& sw, Fields& packet, Sim::Packet&, Sim::Context& context) {
  if (const Field destination = packet["destination"]) {
    const Sim::ReservedDestinations reserved = Sim::reservedDestinations(sw.spec());
    context.destination =
        destination.choice<U32>({{"receive", reserved.receive},
                                 {"receiveL2", reserved.receiveL2},
                                 {"broadcast", reserved.broadcast + context.inVlan}});
  }
  if (const Field given = packet["given"]) {
    given.object([&sw, &context](Fields& values) {
      // The field names under "given" come from the enumeration itself, so a new qualifier is
      // accepted here without a change to this code.
      for (const auto& [name, number] : moxEnumInfo(TcamQualifier()).enumerators()) {
        const auto qualifier = static_cast<TcamQualifier>(number);
        if (const Field value = values[name]) {
          context.given[qualifier] = value.number<U64>(0, largestSeen(sw, qualifier));
        }
      }
    });
  }
}

void reportSystemAces(Switch& sw, Json& status) {
  // With no working agent the key is left out, which a reader can tell from an empty list: that
  // one means the agent answered and nothing is active.
  if (!sw.agentWorking()) return;
  Json& active = status["systemAces"] = Json::array();
  std::istringstream flags(sw.invoke("systemAceStatus", "activeFlags"));
  // The agent answers with names separated by white space; each becomes one element.
  for (std::string flag; flags >> flag;) active.push_back(flag);
}

const SettingOp systemAcesOp("systemAces", Stage::system, readSystemAces);
const SettingOp bfdOp("bfd", Stage::system, readBfd);
const SettingOp bfdPerLinkOp("bfdPerLink", Stage::resources, readBfdPerLink);
const SettingOp controllerOp("controller", Stage::system, readController);
const SettingOp routingOp("routing", Stage::system, readRouting);
const PacketHook earlierStages("earlierStages", readEarlierStages);
const StatusHook systemAceStatus("systemAces", reportSystemAces);

}  // namespace
}  // namespace Host
