// Port-channels, routed interfaces, sub-interfaces and VLANs. A VLAN brings its SVI with it.

#include "config/Bridging.h"
#include "config/Interface.h"
#include "config/Lag.h"
#include "host/Switch.h"
#include "host/Topology.h"
#include "mox/Registry.h"
#include "sim/System.h"
#include "vorn/LagStatus.h"
#include "vorn/VlanToVniMapConfig.h"

namespace Host {
namespace {

using Hardware::Vorn::LagMemberId;
using Wevin::IntfId;
using Members = std::set<IntfId>;

// 4095 is reserved by IEEE 802.1Q, so the last usable VLAN is 4094.
constexpr U16 highestVlan = 4094;
constexpr U32 maxPortChannel = 1024;
// A VNI is 24 bits wide, which makes 16777215 the highest.
constexpr U32 maxVni = (1 << 24) - 1;

Mox::Ptr<Bridging::Config> bridging(const Switch& sw) {
  return sw.entity<Bridging::Config>("bridging/config");
}

// Shared by the whole process as a singleton: routeIntf fills and empties `byIntf`, and
// internalVlanOf reads it. A VLAN of 0 there means that the interface has none.
struct InternalVlans : Mox::PtrInterface {
  Mox::HashMap<IntfId, U16> byIntf;

  /// The highest VLAN that no VLAN configuration holds, or 0. The first call learns which are
  /// free, and watches them from then on.
  U16 highestFree(const Switch& sw) {
    const auto config = bridging(sw);
    // The free set belongs to one configuration object. Should the entity be another object than
    // the watched one, the set is built afresh and the watch moves along with it.
    if (config.ptr() != watched.ptr()) {
      free.clear();
      for (U16 vlan = lowestVlan; vlan <= highestVlan; ++vlan) {
        if (!config->vlanConfig().contains(vlan)) free.insert(vlan);
      }
      watched = config;
      // From here on `follow` keeps the set in step, so later calls need no scan of all 4093
      // VLANs.
      freeWatch = config->vlanConfigWatch([this](Bridging::VlanId vlan) { follow(vlan); });
    }
    // The set is ordered, so its last element is the highest: with 4094 configured and 4093 not,
    // the answer is 4093.
    return free.empty() ? 0 : *free.rbegin();
  }

 private:
  /// Internal VLANs are taken from the top down to this one.
  static constexpr U16 lowestVlan = 2;

  // Looks at what the configuration holds now and not at what kind of change was reported.
  // Repeated notices for one VLAN thus do no harm, as inserting or erasing twice leaves the set
  // the same.
  void follow(Bridging::VlanId vlan) {
    // VLAN 1 stays out of the set even when its configuration is deleted, so it is not handed out
    // as an internal VLAN.
    if (vlan.value() < lowestVlan) return;
    if (watched->vlanConfig().contains(vlan)) {
      free.erase(vlan.value());
    } else {
      free.insert(vlan.value());
    }
  }

  std::set<U16> free;
  Mox::Ptr<const Bridging::Config> watched;
  // Its callback uses `this` and the fields above. Being declared last, it is destroyed first,
  // before the set that the callback changes.
  Mox::Reactor freeWatch;
};

// The set refuses a port that is listed twice. It also sorts the ports, so the order in which
// publishMembers numbers new ones does not depend on the order in the request.
Members readMembers(Request& request, const Field& list, U32 kinds) {
  Members members;
  list.forEach([&](const Field& member) {
    if (!members.insert(readUsedIntf(request, member, kinds)).second) member.fail("is repeated");
  });
  return members;
}

// Port-channels

void publishMembers(const Switch& sw, IntfId channel, const Members& members) {
  const auto config = sw.entity<Lag::Input::Config>("lag/input/config/cli");
  const auto lag = sw.sim().status()->lagStatusIs(channel);
  // LAG numbers count from 0: Port-Channel1 gets 0 and Port-Channel1024 gets 1023. The subtraction
  // relies on readPortChannel having refused numbers below 1.
  lag->lagDestIdIs(
      {.valid = true, .isHwLag = true, .lagNumber = static_cast<U16>(channel.number() - 1)});

  // Ports that stay keep their member IDs. Those IDs are collected first, so that no new port is
  // given one of them.
  std::set<U16> takenIds;
  for (const auto& [port, memberId] : lag->memberId()) {
    if (members.contains(port)) {
      takenIds.insert(memberId);
    } else {
      config->portToLagDel(port);
      lag->memberIdDel(port);
    }
  }
  // New ports take the lowest IDs that are not held. If two staying ports hold 0 and 2, two new
  // ones get 1 and 3.
  U16 memberId = 0;
  for (IntfId port : members) {
    if (lag->memberId().contains(port)) continue;
    while (takenIds.contains(memberId)) ++memberId;
    config->portToLagIs(port, channel);
    lag->memberIdIs(port, memberId++);
  }
}

Change readPortChannel(Request& request) {
  Switch& sw = request.sw;
  const Field intf = request["intf"];
  const auto channel = intf.as<IntfId>();
  if (!Wevin::isPortChannel(channel) || channel.hasUnit() || channel.number() < 1 ||
      channel.number() > maxPortChannel) {
    intf.fail(Mox::concat("must be one of Port-Channel1 to Port-Channel", maxPortChannel));
  }
  // Publishing an empty set first takes each port out of the channel, in the configuration and in
  // the status. Only then can the status be deleted without leaving ports that point to it.
  Change change{.key = channel.stringValue(), .remove = [&sw, channel] {
                  publishMembers(sw, channel, {});
                  sw.sim().status()->lagStatusDel(channel);
                }};
  const Field list = request["members"];
  // A null list asks for removal, so the change goes back without an `apply`. The interface is
  // still read, for the check alone.
  if (list.isNull()) {
    readIntf(sw, intf);
    return change;
  }

  const Members members = readMembers(request, list, IntfKinds::port);
  // A new member gets the lowest free ID, which is at most the number of members less one. This
  // limit therefore keeps the IDs below the value that stands for none.
  if (members.size() > LagMemberId::null) list.fail("has too many ports");
  for (IntfId port : members) {
    // A port that is already in this very channel passes, so a channel can be set again with a
    // changed list.
    const IntfId other = portChannelOf(sw, port);
    if (other && other != channel) list.fail(Mox::concat(port, " is in ", other));
  }
  change.apply = [&sw, channel, members] { publishMembers(sw, channel, members); };
  return change;
}

// Routed interfaces

/// Gives `intf` an internal VLAN: the highest that is free, and the same one ever after.
Change routeIntf(Request& request, IntfId intf, bool routed) {
  Switch& sw = request.sw;
  const auto internal = Mox::singletonIs<InternalVlans>();
  const bool isSubIntf = Wevin::SubIntfId::isSubIntfId(intf);
  const auto subIntfs = sw.entity<Interface::SubIntfConfigDir>("interface/config/subintf");
  // The VLAN is looked up before `take` drops the entry, because the entry is the only record here
  // of which VLAN has to be freed.
  Change change{.key = intf.stringValue(), .remove = [=, &sw] {
                  subIntfs->intfConfigDel(intf);
                  bridging(sw)->vlanConfigDel(internal->byIntf.get(intf));
                  internal->byIntf.take(intf);
                }};
  if (!routed) return change;

  // An interface that has a VLAN keeps it, even if a higher one has become free since. Only an
  // interface without one draws from the free set, and the request fails when that is empty.
  const auto vlan = static_cast<U16>(request.remembered([&]() -> U32 {
    if (const U16 present = internal->byIntf.get(intf)) return present;
    if (const U16 free = internal->highestFree(sw)) return free;
    request["intf"].fail("no VLAN is free to carry it");
  }));
  change.apply = [=, &sw] {
    internal->byIntf.set(intf, vlan);
    // Configuring the VLAN is also what takes it out of the free set, by way of the watch in
    // InternalVlans. Without it, the next interface would be offered the same number.
    bridging(sw)->vlanConfigIs(vlan, intf);
    if (isSubIntf) subIntfs->intfConfigIs(intf, true);
  };
  return change;
}

Change readRoutedPort(Request& request) {
  const IntfId intf = readOwningIntf(request, request["intf"], IntfKinds::link);
  return routeIntf(request, intf, request["routed"].flag());
}

Change readSubIntf(Request& request) {
  const Field field = request["intf"];
  const auto intf = field.as<IntfId>();
  if (!Wevin::SubIntfId::isSubIntfId(intf)) field.fail("must be a sub-interface");
  // Leaving out `present` means that the sub-interface is wanted.
  bool present = true;
  request["present"].readInto(present);
  // A wanted sub-interface is tied to its parent, which must be a link. For a removal only the
  // sub-interface itself is looked up.
  if (present) {
    belongToIntf(request, field, Wevin::SubIntfId::parentIntfId(intf), IntfKinds::link);
  } else {
    readIntf(request.sw, field);
  }
  return routeIntf(request, intf, present);
}

// VLANs

Change readVlan(Request& request) {
  Switch& sw = request.sw;
  const Bridging::VlanId id = readVlanId(request["id"]);
  const auto vnis =
      sw.entity<Hardware::Vorn::VlanToVniMapConfig>("hardware/vorn/tunnel/vxlan/vni/config");
  const auto existing = bridging(sw)->vlanConfig(id);
  // Internal VLANs belong to routeIntf. Were they accepted here, this operation could change or
  // delete the VLAN that carries a routed interface.
  if (existing && existing->routedIntf()) {
    request["id"].fail(Mox::concat("is the internal VLAN of ", existing->routedIntf()));
  }
  Change change{.key = std::to_string(id), .remove = [=, &sw] {
                  vnis->configDel(id);
                  bridging(sw)->vlanConfigDel(id);
                }};
  const Field list = request["members"];
  if (list.isNull()) {
    if (!existing) request["id"].fail("unknown VLAN");
    return change;
  }

  const Members members = readMembers(request, list, IntfKinds::link);
  Kyt::VXLAN::VniEntry mapping;
  // Without a `vni` the mapping stays empty, and `apply` then deletes any that an earlier request
  // made. Each request states the VLAN in full.
  if (const Field vni = request["vni"]) mapping.vni = vni.number<U32>(1, maxVni);
  change.apply = [=, &sw] {
    const auto vlan = bridging(sw)->vlanConfigIs(id);
    // Listed members are added and the others taken out, so the list replaces the membership and
    // does not extend it.
    for (IntfId member : members) vlan->intfIs(member, true);
    for (const auto& member : vlan->intf()) {
      if (!members.contains(member.key)) vlan->intfDel(member.key);
    }
    if (mapping) {
      vnis->configIs(id, mapping);
    } else {
      vnis->configDel(id);
    }
  };
  return change;
}

const SettingOp portChannelOp("portChannel", Stage::portChannels, readPortChannel);
const SettingOp routedPortOp("routedPort", Stage::interfaces, readRoutedPort);
const SettingOp subIntfOp("subIntf", Stage::interfaces, readSubIntf);
const SettingOp vlanOp("vlan", Stage::vlans, readVlan);

}  // namespace

// Returns 0 for an interface that is not routed; readSide in the lookup code tells routed
// interfaces from bridged ones by that.
U16 internalVlanOf(IntfId intf) { return Mox::singletonIs<InternalVlans>()->byIntf.get(intf); }

}  // namespace Host
