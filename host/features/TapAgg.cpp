// Tap aggregation: tool groups, tap ports, and the policy-maps that steer from one to the other.

#include "config/TapAgg.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <limits>
#include <memory>

#include "config/KytHwStatus.h"
#include "engines/KytCommonSmData.h"
#include "host/AclRules.h"
#include "host/PolicyMaps.h"
#include "host/Switch.h"
#include "host/Topology.h"
#include "mox/Registry.h"
#include "sim/System.h"
#include "vorn/Rilk.h"

namespace Host {
namespace {

namespace Rilk = Hardware::Vorn::Rilk;
using PolicyMap::ActionType;
using Wevin::IntfId;

// The largest number of 17 bits, used for the plain and the MPLS multicast ids alike.
constexpr U32 maxMulticastId = 0x1FFFF;
/// The snoop codes begin at 136, and have 8 bits.
constexpr U8 maxSnoopProfile = 119;

Mox::Ptr<Rilk::MirroringStatus> tapAggStatus(const Switch& sw) {
  return sw.entity<Rilk::MirroringStatus>("hardware/vorn/rilk");
}

/// The tool group need not exist.
PolicyMap::Actions readActions(Request&, Fields& fields) {
  // An action that is not given is absent from the map, so an empty class is valid here. Group
  // names are taken as they are, without a look at the existing groups.
  PolicyMap::Actions actions;
  if (const Field group = fields["toolGroup"]) {
    actions[ActionType::setAggregationGroup].name = group.name();
  }
  if (const Field tag = fields["idTag"]) {
    actions[ActionType::setIdentityTag].number = readVlanId(tag);
  }
  return actions;
}

// Bundles what the shared policy-map code needs to work on tap aggregation: its name, its policies
// and classes, the retry requests, the published status, and readActions as the callback for its
// own actions. It is put together anew on each call.
PolicyFeature tapAgg(const Switch& sw) {
  const auto config = sw.entity<TapAgg::PmapConfig>("tapagg/pmapconfig");
  return {"tapAgg",
          config->pmapType(),
          config->cmapType(),
          sw.entity<PolicyMap::PolicyMapStatusRequestDir>("tapagg/pmapStatusRequestDir"),
          sw.entity<PolicyMap::PolicyMapTypeStatus>(Cell::path("tapagg/pmapstatus/vorn")),
          readActions};
}

// Tool groups

Rilk::PortBinding readPortBinding(Fields& fields) {
  // The one field without a fallback. The MPLS id starts as a copy of it, so multicastId 5 alone
  // gives 5 for both.
  const U32 multicastId = fields["multicastId"].number<U32>(0, maxMulticastId);
  Rilk::PortBinding binding{.destination = {multicastId}, .mplsMcastId = multicastId};
  fields["mplsMulticastId"].readInto(binding.mplsMcastId, maxMulticastId);
  fields["snoopProfile"].readInto(binding.snoopProfile, maxSnoopProfile);
  // Must come after snoopProfile is read and before mplsSnoopProfile is: the MPLS profile inherits
  // the plain one and is then replaced only if given. snoopProfile 3 alone gives 3 for both.
  binding.mplsSnoopProfile = binding.snoopProfile;
  fields["mplsSnoopProfile"].readInto(binding.mplsSnoopProfile, maxSnoopProfile);
  return binding;
}

/// The tool groups by name, and the group ids that no group holds. The first call learns them, and
/// watches the status from then on.
class ToolGroups : public Mox::PtrInterface {
 public:
  /// Of the groups of that name, the one with the lowest id; or null.
  Mox::Ptr<Rilk::Destination> find(const Mox::Ptr<Rilk::MirroringStatus>& status,
                                   const Mox::Name& name) {
    learn(status);
    const auto found = idsByName_.find(name);
    // begin() is valid because follow erases a name along with its last id, and it is the lowest
    // id because the set is ordered.
    return found == idsByName_.end() ? nullptr : status->destination(*found->second.begin());
  }

  // To be asked before a new group is added, since add asserts that an id is free.
  bool full(const Mox::Ptr<Rilk::MirroringStatus>& status) {
    learn(status);
    return free_.empty();
  }

  Mox::Ptr<Rilk::Destination> add(const Mox::Ptr<Rilk::MirroringStatus>& status,
                                  const Mox::Name& name) {
    learn(status);
    ASSERT_AS("a tool group id is free", !free_.empty());
    // The cast loses nothing: free_ holds only numbers below groupIds, which all fit the id type.
    const auto groupId = static_cast<Rilk::GroupId>(*free_.begin());
    const auto destination = Mox::make<Rilk::Destination>(groupId, name, Rilk::RilkGroupType::tool);
    // The indexes are not touched here. Publishing the group fires the watch, and follow then
    // takes the id out of free_ and records the name.
    status->destinationIs(groupId, destination);
    return destination;
  }

 private:
  // Counted in U32 because the number of ids is one more than the largest id, which the id type
  // cannot hold. An 8-bit type would give 255 + 1 = 256.
  static constexpr U32 groupIds = U32{std::numeric_limits<Rilk::GroupId>::max()} + 1;

  void learn(const Mox::Ptr<Rilk::MirroringStatus>& status) {
    // While the status is the same object, the watch keeps the indexes current and there is
    // nothing to do. Another object makes them start again from empty.
    if (status.ptr() == watched_.ptr()) return;
    idsByName_.clear();
    names_.clear();
    free_.clear();
    // The counter is a U32 too, as one of the id type would wrap to 0 and never end the loop. The
    // ids come in ascending order, so the hint at the end makes each insertion cheap.
    for (U32 groupId = 0; groupId < groupIds; ++groupId) free_.insert(free_.end(), groupId);
    // Must be set before the loop below, because follow looks the group up in it.
    watched_ = status;
    // Every id began as free; this takes out those of the groups that exist already.
    for (const auto& [groupId, destination] : status->destination()) follow(groupId);
    watch_ = status->destinationWatch([this](Rilk::GroupId groupId) { follow(groupId); });
  }

  // Handles a group that is added, renamed or deleted in the same way: undo what was learnt, then
  // learn its present state. If group 3 changes from a to b, it leaves a's set, which goes if it
  // is empty, and joins b's.
  void follow(Rilk::GroupId groupId) {
    // The old name has to come from names_, as the status shows only the new state by now.
    if (const auto old = names_.find(groupId); old != names_.end()) {
      const auto ids = idsByName_.find(old->second);
      ids->second.erase(groupId);
      // find relies on there being no empty sets.
      if (ids->second.empty()) idsByName_.erase(ids);
      names_.erase(old);
    }
    const auto destination = watched_->destination(groupId);
    if (!destination) {
      // A deleted group gives its id back, and add may hand it out again as soon as it is the
      // lowest.
      free_.insert(groupId);
      return;
    }
    free_.erase(groupId);
    names_.emplace(groupId, destination->name());
    idsByName_[destination->name()].insert(groupId);
  }

  // A set for each name, because the status may hold several groups of the same name under
  // different ids.
  std::map<Mox::Name, std::set<Rilk::GroupId>> idsByName_;
  /// The name of each group, as it was learnt.
  std::map<Rilk::GroupId, Mox::Name> names_;
  std::set<U32> free_;
  Mox::Ptr<Rilk::MirroringStatus> watched_;
  Mox::Reactor watch_;
};

Mox::Ptr<Rilk::Destination> findGroup(const Mox::Ptr<Rilk::MirroringStatus>& status,
                                      const Mox::Name& name) {
  return Mox::singletonIs<ToolGroups>()->find(status, name);
}

/// With the lowest id that is free.
Mox::Ptr<Rilk::Destination> addGroup(const Mox::Ptr<Rilk::MirroringStatus>& status,
                                     const Mox::Name& name) {
  return Mox::singletonIs<ToolGroups>()->add(status, name);
}

// A request without multicastId removes the group, which must exist. With it, the group is created
// or its port bindings are written again.
Change readToolGroup(Request& request) {
  const auto status = tapAggStatus(request.sw);
  const Mox::Name name = request["name"].name();
  Change change{.key = name, .remove = [=] {
                  // Looked up by name when the removal runs, so a group that is already gone is
                  // passed over and one made since is found.
                  if (const auto group = findGroup(status, name)) {
                    status->destinationDel(group->groupId());
                  }
                }};
  if (request["multicastId"].isNull()) {
    if (!findGroup(status, name)) request["name"].fail("unknown tool group " + name);
    return change;
  }

  // Every group id is taken: the request is refused, and changes nothing.
  if (!findGroup(status, name) && Mox::singletonIs<ToolGroups>()->full(status)) {
    request["name"].fail("no tool group id is free");
  }

  const auto& systemPorts = request.sw.sim().status()->systemPhyPortId();
  std::map<Hardware::Vorn::SystemPhyPortId, Rilk::PortBinding> bindings;
  const Rilk::PortBinding common = readPortBinding(request);
  for (const auto& [intf, systemPort] : systemPorts) {
    // Each ethernet port starts with the common binding; the entries of "ports" then replace it
    // for the ports they name.
    if (intf.kind() == IntfId::Kind::ethernet) bindings[systemPort] = common;
  }
  if (const Field ports = request["ports"]) {
    std::set<IntfId> given;
    ports.forEachObject([&](Fields& fields) {
      const IntfId port = readIntf(request.sw, fields["intf"], IntfKinds::port);
      // A port given twice is refused, since otherwise the later entry would silently win.
      if (!given.insert(port).second) fields["intf"].fail("is repeated");
      bindings[systemPorts.get(port)] = readPortBinding(fields);
    });
  }
  change.apply = [=] {
    // The group is looked up again here, as it may have come or gone since the request was read.
    auto group = findGroup(status, name);
    if (!group) group = addGroup(status, name);
    for (const auto& [systemPort, binding] : bindings) group->portBindingIs(systemPort, binding);
    // Raised once, after all bindings are in place, so that the new version number stands for the
    // complete set.
    group->versionNumInc();
  };
  return change;
}

// Tap ports and linecards

/// The policy that steers what comes in by the port.
Mox::Name policyOfPort(const Switch& sw, IntfId port) {
  // A member of a port-channel is steered by the port-channel's policy. Its own is used only when
  // it is in none.
  const IntfId lag = portChannelOf(sw, port);
  return tapAgg(sw).policies->intfPolicy(lag ? lag : port);
}

bool policyOfPortFailed(const Switch& sw, IntfId port) {
  const auto status = tapAgg(sw).status->status(policyOfPort(sw, port));
  // There may be no status for the policy, which counts as not failed.
  return status && !status->error().empty();
}

Change readTapPort(Request& request) {
  Switch& sw = request.sw;
  const IntfId port = readIntf(sw, request["intf"], IntfKinds::port);
  const bool truncate = request["truncate"].flag();
  // Used for applying and for removing, so both can ask for a retry. Removing keeps the port's
  // entry and sets truncation back to false.
  const auto truncateIs = [&sw, port](bool on) {
    // A failure stays until the policy is built again, also when its cause is put back.
    if (policyOfPortFailed(sw, port)) tapAgg(sw).requests->retryRequestInc();
    const auto status = tapAggStatus(sw);
    // The entry is created on first use, so the call after it has something to write to.
    if (!status->tapPort(port)) status->tapPortIs(port, Mox::make<Rilk::TapPortConfig>(port));
    status->tapPort(port)->truncateIs(on);
  };
  return {
      .key = port.stringValue(),
      .apply = [=] { truncateIs(truncate); },
      .remove = [=] { truncateIs(false); },
      .failure = [&sw, port] { return failureOn(sw, tapAgg(sw), policyOfPort(sw, port), port); }};
}

Change readDenyAction(Request& request) {
  const Hardware::Vorn::FapId fapId = readFap(request.sw, request["fap"]);
  const Mox::Name linecard =
      Hardware::Vorn::fapNameToLinecardName(request.sw.sim().status()->fapName(fapId));
  const auto supportedIs = [linecard](bool supported) {
    // The sense is turned round: the request says "supported" and the status stores "unsupported".
    // Removing the setting goes back to supported.
    Mox::singletonIs<Kyt::KytEpochStatus>()->tapAggDenyActionUnsupportedIs(linecard, !supported);
  };
  return {.key = linecard,
          .apply = [=, supported = request["supported"].flag()] { supportedIs(supported); },
          .remove = [=] { supportedIs(true); }};
}

Change readMode(Request& request) {
  using TapAgg::Mode;
  const Mode mode = request["mode"].choice<Mode>(
      {{"off", Mode::disabled}, {"exclusive", Mode::exclusive}, {"mixed", Mode::mixed}});
  // Stays empty unless the mode is mixed, and modeIs then clears the linecards that an earlier
  // mixed mode had chosen.
  std::set<U32> linecards;
  if (mode == Mode::mixed) {
    // Each chip is the linecard of its number.
    request["faps"].forEach([&](const Field& fap) { linecards.insert(readFap(request.sw, fap)); });
  }
  const auto modeIs = [&sw = request.sw](Mode wanted, const std::set<U32>& chosen) {
    const auto config = sw.entity<TapAgg::CliConfig>("tapagg/cliconfig");
    for (U32 linecard : config->linecardsInMixedMode().keys()) {
      if (!chosen.contains(linecard)) config->linecardsInMixedModeDel(linecard);
    }
    for (U32 linecard : chosen) config->linecardsInMixedModeIs(linecard, true);
    // Written after the linecards, so that mixed mode starts with its choice already in place.
    config->modeIs(wanted);
    sw.entity<Kyt::HwStatus>("hardware/kyt/status")
        ->operationalModeIs(wanted == Mode::disabled ? Kyt::HwOperationalMode::normal
                                                     : Kyt::HwOperationalMode::tapAgg);
  };
  return {.apply = [=] { modeIs(mode, linecards); }, .remove = [=] { modeIs(Mode::disabled, {}); }};
}

// Policy-maps

template <auto read>
auto forTapAgg(Request& request) {
  // Adapts the shared policy-map readers, which take a feature as well, to the one-argument form
  // used below. The return type follows the reader, so it serves settings and actions alike.
  return read(request, tapAgg(request.sw));
}

Change readBind(Request& request) {
  const IntfId intf = readOwningIntf(request, request["intf"], IntfKinds::link);
  return readPolicyBinding(request, tapAgg(request.sw), intf);
}

Action readShow(Request& request) {
  const Mox::Name name = request["policy"].name();
  // An unknown name is refused while the request is read, before any action exists.
  if (!tapAgg(request.sw).policies->pmap().contains(name)) {
    request["policy"].fail("unknown policy " + name);
  }
  bool detail = false;
  request["detail"].readInto(detail);
  return [&sw = request.sw, name, detail](Json& answer) {
    // Checked when the action runs, not when it is read, as the agent may have stopped in between.
    if (!sw.agentWorking()) throw RequestError("the agent is not working");
    // The pointer closes the file on every way out, also when an exception is thrown, and a file
    // from tmpfile is deleted when it is closed.
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::tmpfile(), std::fclose);
    if (!file) throw RequestError("there is no temporary file for the answer");
    Mox::invokeOperation(
        *sw.agent(), "showTapAggPolicy",
        {std::to_string(fileno(file.get())), Mox::valueToStrep(name), Mox::valueToStrep(detail)});
    // The writing has moved the file's position to the end, so reading must go back to the start.
    std::rewind(file.get());
    std::string text;
    // c is an int so that EOF stays distinct from the byte 0xFF; it becomes a char only after the
    // test.
    for (int c; (c = std::fgetc(file.get())) != EOF;) text += static_cast<char>(c);
    answer["text"] = text;
  };
}

void findAclFailure(Switch& sw, Acl::AclType type, const Mox::Name& aclName, std::string& error) {
  // Keeps an error that was found before this call, and looks for one of its own only if there is
  // none.
  if (error.empty()) error = failureOfAclUsers(tapAgg(sw), type, aclName);
}

const SettingOp modeOp("tapAggMode", Stage::system, readMode);
const SettingOp denyActionOp("tapAggDenyAction", Stage::system, readDenyAction);
const SettingOp toolGroupOp("toolGroup", Stage::resources, readToolGroup);
const SettingOp tapPortOp("tapPort", Stage::resources, readTapPort);
const SettingOp classOp("tapAggClass", Stage::classMaps, forTapAgg<readClassMap>);
const SettingOp policyOp("tapAggPolicy", Stage::policies, forTapAgg<readPolicyMap>);
const SettingOp bindOp("tapAggBind", Stage::bindings, readBind);
const ActionOp countersOp("tapAggCounters", forTapAgg<readPolicyCounters>);
const ActionOp retryOp("tapAggRetry", forTapAgg<readPolicyRetry>);
const ActionOp showOp("tapAggShow", readShow);
const AclFailureHook aclFailure("tapAgg", findAclFailure);
const StatusHook policyStatus("tapAgg",
                              [](Switch& sw, Json& status) { reportPolicies(tapAgg(sw), status); });

}  // namespace
}  // namespace Host
