// The control-plane policy, and the storm control of unknown unicast traffic.

#include <nlohmann/json.hpp>

#include <set>

#include "config/QosBuiltIn.h"
#include "host/QosPolicies.h"
#include "host/Switch.h"
#include "host/Topology.h"
#include "sim/System.h"
#include "sim/lookup/Meters.h"
#include "vorn/CliConfig.h"

namespace Host {
namespace {

using BuiltIn = Qos::ClassMapMatchBuiltIn;
using Hardware::Vorn::UnknownUnicastPolicer;

struct DefaultClass {
  BuiltIn builtIn;
  // The rate only. The burst is derived from it in addDefaultClasses.
  U32 kbps;
};

/// In the order of their priorities. Class-default, which comes last, is not policed.
constexpr DefaultClass defaultClasses[] = {
    {BuiltIn::igmp, 10'000},
    {BuiltIn::pim, 10'000},
    {BuiltIn::ospf, 100'000},
    {BuiltIn::isis, 100'000},
    {BuiltIn::linkLocalMulticast, 10'000},
    {BuiltIn::bgp, 100'000},
    {BuiltIn::mlagControl, 100'000},
    {BuiltIn::lacp, 1'000},
    {BuiltIn::mvrp, 1'000},
    {BuiltIn::arp, 10'000},
    {BuiltIn::selfIcmp, 1'000},
    {BuiltIn::bfd, 100'000},
    {BuiltIn::ptp, 10'000},
    {BuiltIn::selfIp, 100'000},
    {BuiltIn::ttlException, 1'000},
    {BuiltIn::ipOptions, 1'000},
    {BuiltIn::stp, 10'000},
    {BuiltIn::lldp, 1'000},
    {BuiltIn::layer2Control, 10'000},
    {BuiltIn::vxlanVtepLearn, 10'000},
    {BuiltIn::vxlanEncapsulation, 10'000},
    {BuiltIn::mplsLabelMiss, 1'000},
    {BuiltIn::arpNeeded, 1'000},
    {BuiltIn::l3LpmOverflow, 10'000},
    {BuiltIn::ipBroadcast, 10'000},
    {BuiltIn::layer2Broadcast, 100'000},
    {BuiltIn::ipmcMiss, 10'000},
};

/// A class is named for what it matches.
void addClass(Qos::PolicyMapConfig& config, BuiltIn builtIn,
              const std::optional<Qos::PolicerConfig>& policer) {
  // Priorities count up from 1 in the order of the calls, because each is one more than the number
  // of classes so far. The caller's order thus decides which class comes first. Without a policer
  // the class is there but not policed.
  config.classPrioIs(config.classPrios() + 1,
                     {.cmapName = Mox::concat(builtIn),
                      .match = {.option = Qos::matchBuiltIn, .builtIn = builtIn},
                      .action = {.policer = policer}});
}

void addDefaultClasses(Qos::PolicyMapConfig& config) {
  // One kbit/s over 200 ms is 200 bits, or 25 bytes. A class of 10,000 kbit/s thus gets a burst of
  // 250,000 bytes, and the largest, of 100,000 kbit/s, gets 2,500,000, well within 32 bits.
  constexpr U32 bytesPerKbpsIn200Ms = 25;
  for (const auto& [builtIn, kbps] : defaultClasses) {
    addClass(config, builtIn, Qos::PolicerConfig{.cir = kbps, .bc = kbps * bytesPerKbpsIn200Ms});
  }
}

// Accepts just the classes of the default table, by the same text that addClass uses for their
// names. A class added to the table can therefore be named in requests too.
BuiltIn readBuiltIn(const Field& field) {
  for (const DefaultClass& known : defaultClasses) {
    if (Mox::concat(known.builtIn) == field.text()) return known.builtIn;
  }
  field.fail("unknown built-in class " + field.text());
}

void readClasses(const Field& classes, Qos::PolicyMapConfig& config) {
  // A text stands for the whole default table and cannot be mixed with a list of one's own.
  if (classes.isText()) {
    if (classes.text() != "default") classes.fail("must be a list or \"default\"");
    return addDefaultClasses(config);
  }
  std::set<BuiltIn> taken;
  classes.forEachObject([&](Fields& fields) {
    const BuiltIn builtIn = readBuiltIn(fields["builtIn"]);
    // Two entries for one built-in would also share a class name, since the name is made from it,
    // and counters are looked up by that name.
    if (!taken.insert(builtIn).second) fields["builtIn"].fail("is taken");
    addClass(config, builtIn, readPolicer(fields["police"]));
  });
}

/// The name of a policy that is there.
Mox::Name readKnownName(Request& request) {
  const Mox::Name name = request["name"].name();
  // Guards the two uses that need an existing policy: its removal and the reading of its counters.
  if (!request.sw.entity<Qos::CliAclConfig>("qos/acl/config")->policyMap({Qos::mapPdp, name})) {
    request["name"].fail("unknown pdpPolicy " + name);
  }
  return name;
}

Change readPolicy(Request& request) {
  if (!request.sw.spec().pdp) request["op"].fail("needs a switch with \"pdp\":true");
  if (request["classes"].isNull()) {
    // Passing no configuration is what makes this a removal.
    return policyChange(request.sw, Qos::mapPdp, readKnownName(request), nullptr);
  }
  const Mox::Name name = request["name"].name();
  const auto config = newPolicyMap(request, Qos::mapPdp, name);
  readClasses(request["classes"], *config);
  // Class-default is not in the list of classes. It has an action of its own, which is set only
  // when the request has a `default`.
  if (const Field classDefault = request["default"]) {
    classDefault.object([&](Fields& fields) {
      config->classActionDefaultIs({.policer = readPolicer(fields["police"])});
    });
  }
  return policyChange(request.sw, Qos::mapPdp, name, config);
}

Change readBind(Request& request) {
  const Field field = request["intf"];
  const Wevin::IntfId intf = readOwningIntf(request, field);
  // Sub-interfaces and VLAN interfaces are refused even though readOwningIntf was asked for no
  // particular kind.
  if (Wevin::SubIntfId::isSubIntfId(intf) || Wevin::VlanIntfId::isVlanIntfId(intf)) {
    field.fail("must be a port or a port-channel");
  }
  return bindChange(request, Qos::mapPdp, "pdpPolicy", intf);
}

Action readCounters(Request& request) {
  // The policy is looked up while the request is read, so an unknown name fails at once. The state
  // of the agent is tested only when the action runs.
  return [&sw = request.sw, name = readKnownName(request)](Json& answer) {
    if (!sw.agentWorking()) throw RequestError("the agent is not working");
    sw.entity<Qos::CounterConfig>("qos/counterConfig")->counterPollRequestInc();
    // The counters are polled on request. Reading them before the system has settled could give
    // the counts of an earlier poll.
    sw.settle();
    const auto config =
        sw.entity<Qos::CliAclConfig>("qos/acl/config")->policyMap({Qos::mapPdp, name});
    const auto report = [&](const Mox::Name& className) {
      answer["packets"][className] =
          qosSliceStatus(sw)->classCount({{Qos::mapPdp, Qos::Direction::input, name}, className});
    };
    for (const auto& [priority, policyClass] : config->classPrio()) report(policyClass.cmapName);
    // Class-default has no priority and so is not met in the loop. It is reported separately, or
    // its packets would be missing.
    report(Qos::PolicyMapConfig::classDefaultName);
  };
}

// Storm control

void publish(const Switch& sw, const UnknownUnicastPolicer& policer) {
  sw.entity<Hardware::Vorn::CliConfig>("hardware/vorn/system/config/cli")
      ->unknownUnicastPolicerIs(policer);
  // The generation is raised after the policer is written, so whoever acts on the new number finds
  // the new values.
  sw.entity<Hardware::Vorn::CliReqConfig>("hardware/vorn/system/config/clireq")
      ->unknownUnicastPolicerGenIdInc();
}

Change readStormControl(Request& request) {
  Switch& sw = request.sw;
  // Storm control is one setting for the whole switch, so the change needs no key. Removing it
  // publishes a policer with nothing filled in.
  Change change{.remove = [&sw] { publish(sw, {}); }};
  const Field police = request["police"];
  if (police.isNull()) return change;
  const auto config = readPolicer(police);
  // readPolicer can come back empty, which must be caught before the rates are read.
  if (!config) police.fail("is missing");
  // What is published has room for one rate and one burst. A peak rate is refused, as it would
  // otherwise be dropped without a word.
  if (config->pir) police.fail("storm control has no peak rate");
  change.apply = [&sw, config] {
    publish(sw, {.configured = true, .rate = config->cir, .burst = config->bc});
  };
  return change;
}

void reportStormControl(Switch& sw, Json& answer) {
  constexpr U32 stormPolicer = 1;
  const auto& chips = sw.sim().spec().chips;
  for (U16 fap = 0; fap < chips.size(); ++fap) {
    // Numbers follow the slots of the specification, so an absent chip is skipped and the others
    // keep theirs.
    if (!chips[fap].present) continue;
    const Sim::Meter meter = Sim::readMeter(sw.sim().chip(fap), stormPolicer);
    // A meter with profile 0 is taken as not set and gives no row. If that holds for all chips,
    // the answer gets no `stormControl` key from here.
    if (meter.profile == 0) continue;
    answer["stormControl"].push_back({{"fap", sw.sim().status()->fapName(fap)},
                                      {"cirKbps", meter.cir},
                                      {"cbsBytes", meter.cbs}});
  }
}

const SettingOp policyOp("pdpPolicy", Stage::policies, readPolicy);
const SettingOp bindOp("pdpBind", Stage::bindings, readBind);
const ActionOp countersOp("pdpCounters", readCounters);
const SettingOp stormControlOp("stormControl", Stage::system, readStormControl);
const StatusHook stormControlStatus("stormControl", reportStormControl);

}  // namespace
}  // namespace Host
