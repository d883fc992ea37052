// The hardware: the chips, their TCAM profile, their interrupts, and the supervisor's role.

#include <nlohmann/json.hpp>

#include "config/HwEpoch.h"
#include "host/Switch.h"
#include "host/Topology.h"
#include "sim/System.h"
#include "vorn/Interrupts.h"

namespace Host {
namespace {

using Hardware::Vorn::FapId;
using Hardware::Vorn::AradTcam::TcamProfile;
using Redundancy::RedundancyMode;
using Sim::ChipFamily;

// Turns the spec's own complaint into a refusal of the request that points at the field `blamed`.
void check(const Sim::SystemSpec& spec, const Field& blamed) {
  try {
    spec.check();
  } catch (const Mox::RangeException& error) {
    blamed.fail(error.what());
  }
}

Change readSwitch(Request& request) {
  Switch& sw = request.sw;
  Sim::SystemSpec spec;
  request["chips"].forEachObject([&spec](Fields& fields) {
    // A chip's place in the list is its index from here on: `readChip` addresses it and
    // `reportChips` names it by that number.
    Sim::ChipSpec& chip = spec.chips.emplace_back();
    chip.family = fields["family"].choice<ChipFamily>({{"arad", ChipFamily::arad},
                                                       {"jericho", ChipFamily::jericho},
                                                       {"qumranAx", ChipFamily::qumranAx}});
    chip.ports = fields["ports"].number<U32>(1, Sim::ChipSpec::maxPorts);
  });
  request["pdp"].readInto(spec.pdp);
  check(spec, request["chips"]);

  // A script that is played again on its state directory finds its own switch.
  if (sw.poweredOn()) {
    // `present` and the profile are left out, as `chip` and `tcamProfile` requests can change them
    // once the switch exists.
    const auto alike = [](const Sim::ChipSpec& a, const Sim::ChipSpec& b) {
      return a.family == b.family && a.ports == b.ports;
    };
    if (!std::ranges::equal(spec.chips, sw.spec().chips, alike) || spec.pdp != sw.spec().pdp) {
      request["chips"].fail("the switch exists already, with other hardware");
    }
    return {.apply = [] {}};
  }
  // Nothing is done of a switch whose files find no room.
  if (!request.replayed()) sw.makeRoomForPowerOn(spec);
  return {.apply = [&sw, spec, replayed = request.replayed()] {
    // The spec and the PDP flag are in place before `powerOn` runs. For a replayed request,
    // nothing is powered on here.
    sw.spec() = spec;
    sw.entity<HwEpoch::Status>("hwEpoch/status")->pdpEnabledIs(spec.pdp);
    if (!replayed) sw.powerOn();
  }};
}

Change readChip(Request& request) {
  Switch& sw = request.sw;
  // Measured against the spec in force, so the switch's own setting has to be applied first; with
  // three chips the index runs from 0 to 2.
  const U16 index = request["index"].number<U16>(0, sw.spec().chips.size() - 1);
  const bool present = request["present"].flag();
  return {.key = std::to_string(index), .apply = [&sw, index, present] {
            // `exchange` stores the new state and hands back the old one, so a repeated request
            // ends here. Before power-on, the change stays in the spec alone.
            if (std::exchange(sw.spec().chips[index].present, present) == present) return;
            if (!sw.poweredOn()) return;
            present ? sw.sim().insertChip(index) : sw.sim().removeChip(index);
          }};
}

Change readTcamProfile(Request& request) {
  Switch& sw = request.sw;
  // A copy of the whole spec, because `check` takes the profile together with the chips. The
  // profile itself starts from its defaults, so options left out of the request are not inherited
  // from the one in force.
  Sim::SystemSpec spec = sw.spec();
  spec.profile = {};
  if (const Field name = request["name"]) {
    spec.profile.name =
        name.choice<const char*>({{TcamProfile::standard, TcamProfile::standard},
                                  {TcamProfile::qos, TcamProfile::qos},
                                  {TcamProfile::tcCounters, TcamProfile::tcCounters}});
  }
  request["vxlanRouting"].readInto(spec.profile.vxlanRouting);
  request["mplsOverGre"].readInto(spec.profile.mplsOverGre);
  check(spec, request["name"]);
  // Only the profile is carried over, so the copied chips cannot overwrite a change of presence
  // made between reading and applying.
  return {.apply = [&sw, profile = spec.profile] {
    if (std::exchange(sw.spec().profile, profile) == profile) return;
    if (sw.poweredOn()) sw.sim().profileIs(profile);
  }};
}

Change readRedundancy(Request& request) {
  const auto mode =
      request["mode"].choice<RedundancyMode>({{"active", RedundancyMode::active},
                                              {"standby", RedundancyMode::standby},
                                              {"switchover", RedundancyMode::switchover}});
  return {.apply = [&sw = request.sw, mode] {
    const auto status = sw.entity<Redundancy::RedundancyStatus>(Cell::path("redundancy/status"));
    status->protocolIs(Redundancy::RedundancyProtocol::sso);
    status->modeIs(mode);
  }};
}

Action readInterrupt(Request& request) {
  Switch& sw = request.sw;
  // The FAP is resolved while the request is read, so the action only has to raise a finished
  // value.
  const Vorn::Interrupts::VornInterruptData interrupt{
      sw.sim().status()->fapName(readFap(sw, request["fap"])), request["id"].number<U32>()};
  return [&sw, interrupt](Json&) {
    sw.entity<Vorn::Interrupts::VornInterruptStatus>("hardware/vorn/interrupt/fap")
        ->raise(interrupt);
  };
}

void reportChips(Switch& sw, Json& status) {
  const auto grants =
      sw.entity<Hardware::Vorn::AradTcam::GrantStatus>("hardware/vorn/tcam/grantStatus");
  status["tcamProfile"] = sw.spec().profile.name;
  U16 index = 0;
  // Ports are numbered on from chip to chip: with 40 and 48 ports, the first chip shows
  // Ethernet1-40, then `lastPort` is 40 and the second shows Ethernet41-88. An absent chip counts
  // too, so that the others keep their numbers.
  U32 lastPort = 0;
  for (const Sim::ChipSpec& chip : sw.spec().chips) {
    const FapId fapId = index++;
    U32 banks = 0;
    for (const auto& [key, grant] : grants->grant()) {
      // Each set bit of an allocation counts as one bank, so 0b1011 adds 3. The grants of one chip
      // are summed over all keys that name it.
      if (key.fapId == fapId) banks += std::popcount(grant.allocation);
    }
    // The first `push_back` turns a missing entry into an array.
    status["chips"].push_back(
        {{"fap", sw.sim().status()->fapName(fapId)},
         {"family", stringValue(chip.family)},
         {"ports", Mox::concat("Ethernet", lastPort + 1, "-", lastPort + chip.ports)},
         {"present", chip.present},
         {"banks", banks}});
    lastPort += chip.ports;
  }
}

const SettingOp switchOp("switch", Stage::chassis, readSwitch);
const SettingOp chipOp("chip", Stage::hardware, readChip);
const SettingOp tcamProfileOp("tcamProfile", Stage::hardware, readTcamProfile);
const SettingOp redundancyOp("redundancy", Stage::system, readRedundancy);
const ActionOp interruptOp("interrupt", readInterrupt);
const StatusHook chipStatus("chassis", reportChips);

}  // namespace
}  // namespace Host
