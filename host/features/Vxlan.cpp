// Tunnel termination, the virtual router's MAC address and loop protection.

#include "config/Vxlan.h"

#include <nlohmann/json.hpp>

#include "config/LoopProtect.h"
#include "config/Routing.h"
#include "host/Switch.h"
#include "vorn/CliConfig.h"
#include "vorn/RemoteMacLearning.h"

namespace Host {
namespace {

using Hardware::VornMact::DataPlaneRemoteMacLearningConfig;
using Hardware::VornMact::DataPlaneRemoteMacLearningStatus;

// The port IANA assigned to VXLAN, taken when a request names none.
constexpr Wevin::UdpPort standardUdpPort = 4789;

// Fields are read now, and their values are copied into the change that applies them later. An
// absent field means its default, not the present setting: a request with just `mplsOverGre` true
// also turns remote MAC learning on and sets the orientation to hub.
Change readVxlan(Request& request) {
  bool remoteMacLearning = true;
  bool mplsOverGre = false;
  bool spoke = false;
  request["remoteMacLearning"].readInto(remoteMacLearning);
  request["mplsOverGre"].readInto(mplsOverGre);
  if (const Field orientation = request["orientation"]) {
    spoke = orientation.choice<bool>({{"hub", false}, {"spoke", true}});
  }

  return {.apply = [=, &sw = request.sw] {
    sw.entity<DataPlaneRemoteMacLearningConfig>("hardware/vorn/tunnel/vxlan/rmacLearningConfig")
        ->enabledIs(remoteMacLearning);
    sw.entity<Hardware::Vorn::CliConfig>("hardware/vorn/system/config/cli")
        ->mplsOverGreEnabledIs(mplsOverGre);
    sw.agentAttributeIs(
        "vxlanSystemAceConfig", "orientation",
        Mox::valueToStrep(Mox::Name(spoke ? "orientationSpoke" : "orientationHub")));
  }};
}

/// The chips have one port for all tunnels, so the switch has one tunnel interface.
Change readVxlanTunnel(Request& request) {
  const Field field = request["udpPort"];
  const Vxlan::VtiStatus status{field ? field.number<Wevin::UdpPort>(1) : standardUdpPort};
  return {.apply = [&sw = request.sw, status] {
    sw.entity<Vxlan::VtiStatusDir>("interface/status/eth/vxlan")
        ->vtiStatusIs(Wevin::IntfId::fromString("Vxlan1"), status);
  }};
}

/// All zeros for an absent field.
Wevin::EthAddr readSourceMac(const Field& field) {
  if (!field) return {};
  const auto address = field.as<Wevin::EthAddr>();
  // Zeros stand for an absent field, so zeros given explicitly are refused: callers could not tell
  // the two apart.
  if (address == Wevin::EthAddr()) field.fail("must not be all zeros");
  return address;
}

Change readVirtualRouter(Request& request) {
  // The address is read as the capture is set up, not when the change runs, so a bad one is
  // refused before anything is written. Without `mac`, zeros are written.
  return {.apply = [&sw = request.sw, address = readSourceMac(request["mac"])] {
    sw.entity<Routing::Fhrp::VirtualRouterMacStatus>("routing/fhrp/vrMacStatus")
        ->pembVirtualMacIs(address);
  }};
}

// An absent `srcMac` turns loop protection off. While it is on with address A, a request for A
// passes and one for B is refused, unless replayed; once a request without `srcMac` has been
// applied, B is accepted.
Change readLoopProtect(Request& request) {
  const Wevin::EthAddr source = readSourceMac(request["srcMac"]);
  const bool enabled = source != Wevin::EthAddr();
  const auto status = request.sw.entity<LoopProtect::Status::Status>("loopprotect/status");
  // The agent would go on trapping the old address.
  if (enabled && status->enabled() && source != status->srcAddr() && !request.replayed()) {
    request["srcMac"].fail("cannot change while loop protection is on");
  }
  return {.apply = [=] {
    // The address goes in first, so that it is in place when protection is enabled. Turning
    // protection off leaves the last address in the status.
    if (enabled) status->srcAddrIs(source);
    status->enabledIs(enabled);
  }};
}

void reportVxlan(Switch& sw, Json& status) {
  // Without a working agent, neither key is added to the status.
  if (!sw.agentWorking()) return;
  Json active = Json::array();
  for (const char* flag : {"vtepLookupMissAceActive", "vniLookupMissAceActive",
                           "vtepLookupHitAceActive", "perVsiLearnDisableAceActive"}) {
    // The answer comes back as text, so it is compared with the text form of true.
    if (sw.invoke("vxlanSystemAceStatus", flag) == Mox::valueToStrep(true)) active.push_back(flag);
  }
  const auto learning = sw.entity<DataPlaneRemoteMacLearningStatus>(
      "hardware/vorn/tunnel/vxlan/rmacLearningVornAclStatus");
  status["vxlanAces"] = std::move(active);
  status["remoteMacLearning"] = learning->enabled();
}

const SettingOp vxlanOp("vxlan", Stage::system, readVxlan);
const SettingOp vxlanTunnelOp("vxlanTunnel", Stage::system, readVxlanTunnel);
const SettingOp virtualRouterOp("virtualRouter", Stage::system, readVirtualRouter);
const SettingOp loopProtectOp("loopProtect", Stage::system, readLoopProtect);
const StatusHook vxlanStatus("vxlan", reportVxlan);

}  // namespace
}  // namespace Host
