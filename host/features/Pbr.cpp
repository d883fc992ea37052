// Policy-based routing, and the next hops as the routing agent would resolve them.

#include "config/Pbr.h"

#include <nlohmann/json.hpp>

#include "config/Nexthop.h"
#include "engines/KytCommonSmData.h"
#include "host/AclRules.h"
#include "host/PolicyMaps.h"
#include "host/Switch.h"
#include "host/Topology.h"
#include "mox/Registry.h"
#include "sim/System.h"
#include "vorn/DestinationId.h"

namespace Host {
namespace {

using Hardware::Vorn::DestinationId;
using PolicyMap::ActionType;

// The largest number of 17 bits, 131071. The readers below accept from 1 up, so 0 is refused.
constexpr U32 maxFec = 0x1FFFF;

Mox::Ptr<Pbr::Config> pbrConfig(const Switch& sw) { return sw.entity<Pbr::Config>("pbr/config"); }

Mox::Ptr<Kyt::NexthopGroupStatus> groupStatus(const Switch& sw) {
  return sw.entity<Kyt::NexthopGroupStatus>("hardware/kyt/nexthopGroup/status/vorn");
}

// The text is parsed and written out again, so that a policy's action and the next-hop status name
// an address in the same form. Were the raw text used, two spellings of one address would not
// match.
Mox::Name readAddress(const Field& field) { return field.as<Wevin::IpGenAddr>().stringValue(); }

PolicyMap::Actions readActions(Request&, Fields& fields) {
  PolicyMap::Actions actions;
  const auto add = [&](const Field& field, ActionType type, Mox::Name name) {
    // One map holds all actions of a class, so a second is noticed by the map no longer being
    // empty, whichever kinds they are.
    if (!actions.empty()) field.fail("a class takes one action only");
    actions[type].name = std::move(name);
  };
  // A `drop` of false counts as left out and can stand beside a next hop. With none of the three
  // fields the actions stay empty.
  if (const Field drop = fields["drop"]; drop && drop.flag()) add(drop, ActionType::drop, {});
  if (const Field hop = fields["nexthop"]) add(hop, ActionType::setNexthop, readAddress(hop));
  if (const Field group = fields["nexthopGroup"]) {
    add(group, ActionType::setNexthopGroup, group.name());
  }
  return actions;
}

// Gathers what the shared policy-map code needs to know of this feature. It is built anew for each
// use, so the entities are looked up each time and none is held between requests.
PolicyFeature pbr(const Switch& sw) {
  return {.name = "pbr",
          .policies = pbrConfig(sw)->pmapType(),
          .classes = pbrConfig(sw)->cmapType(),
          .requests = sw.entity<PolicyMap::PolicyMapStatusRequestDir>("pbr/statusRequest"),
          .status = sw.entity<Pbr::Status>(Cell::path("pbr/status/vorn")),
          .readActions = readActions};
}

// Turns a reader that takes a feature into one that takes a request alone, as the operations below
// expect. The reader is a template argument, so each gives a plain function of its own.
template <auto read>
auto forPbr(Request& request) {
  return read(request, pbr(request.sw));
}

Change readBind(Request& request) {
  const Field field = request["intf"];
  const Wevin::IntfId intf = readOwningIntf(request, field);
  const bool isLink = Wevin::EthIntfId::isEthIntfId(intf) || Wevin::isPortChannel(intf);
  // Only binding a policy to an Ethernet port or a port-channel asks for routing. Unbinding goes
  // through without it, as do bindings to other interfaces.
  if (isLink && request["policy"]) {
    const SettingId routed{"routedPort", intf.stringValue()};
    // A replayed request skips the test for the routedPort setting, but the dependency is recorded
    // below in either case.
    if (!request.replayed() && !request.sw.configuration().contains(routed)) {
      field.fail(Mox::concat(intf, " is not routed; make it so first with {\"op\":\"routedPort\",",
                             "\"intf\":\"", intf, "\",\"routed\":true}"));
    }
    // Makes the binding hang on the routedPort setting, since it makes sense only while the port
    // is routed.
    request.belongsTo(field, routed);
  }
  return readPolicyBinding(request, pbr(request.sw), intf);
}

Change readOptions(Request& request) {
  bool dropUnresolved = false;
  request["dropUnresolved"].readInto(dropUnresolved);
  std::vector<Mox::Name> linecards;
  if (const Field faps = request["dropUnsupportedOn"]) {
    faps.forEach([&](const Field& fap) {
      // Called for its check alone. What is stored is the linecard's name, derived from the same
      // text.
      readFap(request.sw, fap);
      linecards.push_back(Hardware::Vorn::fapNameToLinecardName(fap.text()));
    });
  }
  return {.apply = [=, config = pbrConfig(request.sw)] {
    const auto epoch = Mox::singletonIs<Kyt::KytEpochStatus>();
    // The old linecards are cleared before the new ones are set, so the request states the whole
    // list. Leaving out `dropUnsupportedOn` empties it, just as leaving out `dropUnresolved` sets
    // that to false.
    epoch->pbrDenyActionUnsupportedDelAll();
    for (const Mox::Name& linecard : linecards) epoch->pbrDenyActionUnsupportedIs(linecard, true);
    config->dropUnresolvedNexthopIs(dropUnresolved);
  }};
}

Change readNexthop(Request& request) {
  const Mox::Name address = readAddress(request["address"]);
  const auto status = request.sw.entity<Kyt::NexthopStatus>("hardware/kyt/nexthop/status/vorn");
  Change change{.key = address, .remove = [=] { status->nexthopIndexDel(address); }};
  // A null `fec` asks for removal: the change has no `apply`, only the `remove` above.
  if (request["fec"].isNull()) return change;
  // The number is read in the capture, so one out of range fails with the request and not when the
  // change is applied.
  change.apply = [=, fec = request["fec"].number<U32>(1, maxFec)] {
    status->nexthopIndexIs(address, {fec});
  };
  return change;
}

Change readNexthopGroup(Request& request) {
  const Mox::Name name = request["name"].name();
  const auto status = groupStatus(request.sw);
  Change change{.key = name, .remove = [=] { status->nexthopGroupIndexDel(name); }};
  if (request["fec"].isNull()) return change;
  // Groups are resolved as single next hops are, but in a status of their own and by name, not by
  // address.
  change.apply = [=, fec = request["fec"].number<U32>(1, maxFec)] {
    status->nexthopGroupIndexIs(name, {fec});
  };
  return change;
}

void readPacketFec(Switch&, Fields& packet, Sim::Packet&, Sim::Context& context) {
  if (const Field fec = packet["fec"]) {
    // The limit keeps the number within the low 17 bits, where it is joined to the prefix. Without
    // `fec` the destination is left as it was.
    context.destination = DestinationId::fecPrefix | fec.number<U32>(1, maxFec);
  }
}

void blameAcl(Switch& sw, Acl::AclType type, const Mox::Name& name, std::string& error) {
  // An error that is already there wins, so the search through the policies is made only when none
  // has been found.
  if (error.empty()) error = failureOfAclUsers(pbr(sw), type, name);
}

const SettingOp optionsOp("pbrOptions", Stage::system, readOptions);
const SettingOp nexthopOp("nexthop", Stage::resources, readNexthop);
const SettingOp nexthopGroupOp("nexthopGroup", Stage::resources, readNexthopGroup);
const SettingOp classOp("pbrClass", Stage::classMaps, forPbr<readClassMap>);
const SettingOp policyOp("pbrPolicy", Stage::policies, forPbr<readPolicyMap>);
const SettingOp bindOp("pbrBind", Stage::bindings, readBind);
const ActionOp countersOp("pbrCounters", forPbr<readPolicyCounters>);
const ActionOp retryOp("pbrRetry", forPbr<readPolicyRetry>);
// A status hook is passed no feature, so the lambda builds one at each report.
const StatusHook policyStatus("pbr", [](Switch& sw, Json& json) { reportPolicies(pbr(sw), json); });
const PacketHook packetFec("pbr", readPacketFec);
const AclFailureHook aclUsers("pbr", blameAcl);

}  // namespace
}  // namespace Host
