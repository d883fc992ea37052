/*
 * Resolves interface names to the settings that create them, to their ports and to the FAPs behind
 * those. The readers check a field against the kinds that the caller accepts, and some also tie
 * the request to the interface's setting. `kindOf` is the base of it all: existence, owning
 * setting and the walk down to ports each branch on it.
 */
#include "host/Topology.h"

#include "config/Bridging.h"
#include "config/Lag.h"
#include "host/Switch.h"
#include "sim/System.h"
#include "vorn/LagStatus.h"

namespace Host {
namespace {

using Wevin::IntfId;

// Gives one bit of `IntfKinds`, or 0 for an interface of no known kind, such as a VLAN interface
// with a unit. `exists` treats 0 as unknown.
U32 kindOf(IntfId intf) {
  if (Wevin::SubIntfId::isSubIntfId(intf)) return IntfKinds::subIntf;
  if (Wevin::EthIntfId::isEthIntfId(intf)) return IntfKinds::port;
  if (Wevin::isPortChannel(intf)) return IntfKinds::portChannel;
  return Wevin::VlanIntfId::isVlanIntfId(intf) && !intf.hasUnit() ? IntfKinds::svi : 0;
}

/// The setting that creates the interface. Ports come with the switch.
SettingId settingOf(IntfId intf) {
  switch (kindOf(intf)) {
    case IntfKinds::portChannel:
      return {"portChannel", intf.stringValue()};
    case IntfKinds::subIntf:
      return {"subIntf", intf.stringValue()};
    case IntfKinds::svi:
      // An SVI comes with its VLAN: the one numbered 10 belongs to the setting `vlan` with key
      // `10`.
      return {"vlan", std::to_string(intf.number())};
    default:
      return {"switch", ""};
  }
}

bool exists(const Switch& sw, IntfId intf) {
  if (kindOf(intf) != IntfKinds::port) {
    return kindOf(intf) && sw.configuration().contains(settingOf(intf));
  }
  U32 ports = 0;
  // Ports are numbered from 1 across all chips: two chips of 40 ports make 80 valid and 81
  // unknown.
  for (const Sim::ChipSpec& chip : sw.sim().spec().chips) ports += chip.ports;
  return !intf.hasUnit() && intf.number() >= 1 && intf.number() <= ports;
}

void check(const Switch& sw, const Field& field, IntfId intf, U32 kinds) {
  if (!exists(sw, intf)) field.fail(Mox::concat("unknown interface ", intf));
  // `kinds` is a mask, so a caller can accept several kinds at once.
  if (!(kindOf(intf) & kinds)) field.fail(Mox::concat(intf, " is the wrong kind of interface"));
}

}  // namespace

IntfId readIntf(const Switch& sw, const Field& field, U32 kinds) {
  const auto intf = field.as<IntfId>();
  check(sw, field, intf, kinds);
  return intf;
}

void belongToIntf(Request& request, const Field& field, IntfId intf, U32 kinds) {
  // A stored setting whose interface has gone must fail as an orphan, in `belongsTo`.
  if (!request.replayed()) check(request.sw, field, intf, kinds);
  request.belongsTo(field, settingOf(intf));
}

IntfId readOwningIntf(Request& request, const Field& field, U32 kinds) {
  const auto intf = field.as<IntfId>();
  belongToIntf(request, field, intf, kinds);
  return intf;
}

IntfId readUsedIntf(Request& request, const Field& field, U32 kinds) {
  const IntfId intf = readIntf(request.sw, field, kinds);
  // Unlike `readOwningIntf`, this records a use rather than ownership, and checks the interface
  // even in a replay.
  request.uses(field, settingOf(intf));
  return intf;
}

Hardware::Vorn::FapId readFap(const Switch& sw, const Field& field) {
  const auto* fapId = sw.sim().status()->fapId().find(field.text());
  if (!fapId) field.fail("unknown FAP " + field.text());
  return *fapId;
}

Bridging::VlanId readVlanId(const Field& field) {
  // 802.1Q reserves 0 and 4095.
  constexpr U16 maxVlanId = 4094;
  return field.number<U16>(1, maxVlanId);
}

IntfId portChannelOf(const Switch& sw, IntfId port) {
  // Goes by the configured membership, whereas `portsOf` goes by the LAG status of the simulated
  // system.
  return sw.entity<Lag::Input::Config>("lag/input/config/cli")->portToLag(port);
}

std::vector<IntfId> portsOf(const Switch& sw, IntfId intf) {
  switch (kindOf(intf)) {
    case IntfKinds::subIntf:
      // The parent can itself be a port-channel, so it is resolved in turn.
      return portsOf(sw, Wevin::SubIntfId::parentIntfId(intf));
    case IntfKinds::portChannel:
      return sw.sim().status()->lagStatus(intf)->memberId().keys();
    case IntfKinds::svi: {
      const auto bridging = sw.entity<Bridging::Config>("bridging/config");
      const auto vlan = bridging->vlanConfig(Wevin::VlanIntfId::vlanId(intf));
      // Members can share a port, as two sub-interfaces of one parent do; the set keeps it once.
      std::set<IntfId> ports;
      for (const auto& member : vlan->intf()) {
        for (IntfId port : portsOf(sw, member.key)) ports.insert(port);
      }
      return {ports.begin(), ports.end()};
    }
    default:
      return {intf};
  }
}

std::set<std::string> fapsOf(const Switch& sw, IntfId intf) {
  std::set<std::string> faps;
  for (IntfId port : portsOf(sw, intf)) {
    // Ports on the same FAP collapse into one name. An interface without ports gives an empty set,
    // for which `policyError` reports nothing.
    faps.insert(sw.sim().status()->fapName(sw.sim().port(port).fapId));
  }
  return faps;
}

}  // namespace Host
