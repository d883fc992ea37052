// Access-control lists: their rules, their bindings, their options and their counters.

#include <nlohmann/json.hpp>

#include <map>
#include <set>

#include "config/AclStatus.h"
#include "host/AclRules.h"
#include "host/Switch.h"
#include "host/Topology.h"
#include "mox/Registry.h"

namespace Host {
namespace {

using Acl::BindingStatus;
using Acl::IntfAclKey;

Mox::Ptr<Acl::Config> aclConfig(const Switch& sw) { return sw.entity<Acl::Config>("acl/config"); }

Mox::Ptr<Acl::StatusDp> aclStatus(const Switch& sw) {
  return sw.entity<Acl::StatusDp>(Cell::path("acl/status/dp/VornAclAgent"));
}

/// The agent's error, if the binding has failed at this interface.
std::string errorAt(const IntfAclKey& place, const BindingStatus& status) {
  if (status.state != Acl::BindingState::failed) return {};
  return Mox::concat("ACL ", status.aclName, " on ", place.intfId, ": ", status.error);
}

/// The places of each ACL in the published binding status, kept as the agent publishes it, so that
/// an ACL's edit is judged by the ACL's own places rather than by a walk over every binding.
class AclPlaces : public Mox::PtrInterface {
 public:
  using AclKey = std::pair<Acl::AclType, Mox::Name>;

  /// In the order of the status.
  const std::set<IntfAclKey>& of(const Mox::Ptr<Acl::StatusDp>& status, const AclKey& acl) {
    follow(status);
    const auto found = places_.find(acl);
    return found == places_.end() ? none_ : found->second;
  }

 private:
  // A different status object empties the index and fills it again row by row; for the same one,
  // the watch has filed each change already.
  void follow(const Mox::Ptr<Acl::StatusDp>& status) {
    if (status == status_) return;
    aclAt_.clear();
    places_.clear();
    status_ = status;
    for (const auto& [place, row] : status_->bindingStatus()) placeChanged(place);
    watch_ = status_->bindingStatusWatch([this](const IntfAclKey& place) { placeChanged(place); });
  }

  void placeChanged(const IntfAclKey& place) {
    // The place first leaves the ACL it was last filed under, whatever its row says now. When a
    // place moves from ACL a to b, `aclAt_` still yields a, the place is erased there, a's set
    // goes if that empties it, and the lines below file the place under b. A notice for an
    // unchanged row takes it out and puts it back.
    if (const auto old = aclAt_.extract(place)) {
      const auto users = places_.find(old.mapped());
      users->second.erase(place);
      if (users->second.empty()) places_.erase(users);
    }
    if (!status_->bindingStatus().contains(place)) return;
    const AclKey acl{place.type, status_->bindingStatus(place).aclName};
    aclAt_.emplace(place, acl);
    places_[acl].insert(place);
  }

  Mox::Ptr<const Acl::StatusDp> status_;
  Mox::Reactor watch_;
  // The ACL under which each place is filed now. A notice names just the place, and its row may
  // already be gone or carry another ACL, so the former one has to be remembered here.
  std::map<IntfAclKey, AclKey> aclAt_;
  std::map<AclKey, std::set<IntfAclKey>> places_;
  // `of` returns a reference, so the answer for an ACL without places needs an object that lasts.
  std::set<IntfAclKey> none_;
};

Change readAcl(Request& request) {
  Switch& sw = request.sw;
  const Acl::AclType type = readAclType(request["type"]);
  const Mox::Name name = request["name"].name();
  const auto acls = aclConfig(sw)->config(type);
  Change change{.key = aclSettingKey(type, name), .remove = [=] { acls->aclDel(name); }};

  const Field rules = request["rules"];
  if (rules.isNull()) {
    // Without rules the change has a key and a `remove` but no `apply`, and the ACL must exist.
    if (!acls->acl(name)) request["name"].fail("unknown acl " + change.key);
    return change;
  }
  // The rules are read into a complete version now, while the request can still be refused;
  // `apply` merely publishes it.
  const auto version = readRules(request, rules, type);
  if (const Field counters = request["counters"]) version->countersEnabledIs(counters.flag());
  change.apply = [=] { publishAcl(*acls, name, version); };
  // Looks at the binding status of the moment it is called. The first failed place, in the order
  // of the status, gives the error; the hooks are asked only if no place has one.
  change.failure = [=, &sw]() -> std::string {
    const auto status = aclStatus(sw);
    for (const IntfAclKey& place : Mox::singletonIs<AclPlaces>()->of(status, {type, name})) {
      const BindingStatus& row = status->bindingStatus(place);
      if (row.aclName != name) continue;
      if (std::string error = errorAt(place, row); !error.empty()) return error;
    }
    std::string error;
    AclFailureHook::runAll(sw, type, name, error);
    return error;
  };
  return change;
}

Change readBind(Request& request) {
  Switch& sw = request.sw;
  const IntfAclKey place{readOwningIntf(request, request["intf"]), readAclType(request["type"]),
                         readDirection(request["dir"])};
  const auto bindings = sw.entity<Acl::IntfConfig>("acl/intf/config/all");
  Change change{.key = Mox::concat(place.intfId, " ", nameOf(place.type), " ", place.direction),
                .remove = [=] { bindings->intfAclDel(place); }};

  const Field acl = request["acl"];
  if (acl.isNull()) return change;
  // The key is made by the same `aclSettingKey` as in `readAcl`, so that the two name the ACL
  // alike.
  request.belongsTo(acl, {"acl", aclSettingKey(place.type, acl.text())});
  change.apply = [=, name = acl.text()] { bindings->intfAclIs(place, name); };
  change.failure = [=, &sw] {
    std::string error = errorAt(place, aclStatus(sw)->bindingStatus(place));
    // A port-channel's binding can fail at a member while its own row shows no error, so the
    // members are looked at too. They are determined when this runs, and the lowest failing port
    // gives the error.
    if (!Wevin::isPortChannel(place.intfId)) return error;
    for (Wevin::IntfId member : portsOf(sw, place.intfId)) {
      const IntfAclKey memberPlace{member, place.type, place.direction};
      if (error.empty()) error = errorAt(memberPlace, aclStatus(sw)->bindingStatus(memberPlace));
    }
    return error;
  };
  return change;
}

Change readAclOptions(Request& request) {
  // The three start as false and `apply` writes all of them, so nothing carries over from the
  // configuration in force.
  bool ipv4Sharing = false;
  bool ipv6Sharing = false;
  bool excludePeerLink = false;
  request["egressIpv4Sharing"].readInto(ipv4Sharing);
  request["egressIpv6Sharing"].readInto(ipv6Sharing);
  request["excludeMlagPeerLink"].readInto(excludePeerLink);
  return {.apply = [=, config = aclConfig(request.sw)] {
    config->excludeMlagPeerLinkIs(excludePeerLink);
    config->egressIp6RaclSharingIs(ipv6Sharing);
    config->egressIpRaclSharingIs(ipv4Sharing);
  }};
}

Action readCounters(Request& request) {
  Switch& sw = request.sw;
  const Acl::AclType type = readAclType(request["type"]);
  const Field name = request["name"];
  const auto acl = aclConfig(sw)->acl(type, name.text());
  if (!acl) name.fail("unknown acl " + aclSettingKey(type, name.text()));
  if (!acl->countersEnabled()) name.fail("the ACL does not count");
  return [&sw, acl](Json& answer) {
    if (!sw.agentWorking()) throw RequestError("the agent is not working");
    // The order matters: the poll is requested, `settle` lets the agent carry it out, and only
    // then are the counts read. Without the settling, the answer could hold counts from before the
    // request.
    sw.entity<Acl::HwConfig>("acl/hwconfig")->counterPollRequestInc();
    sw.settle();
    const auto status = aclStatus(sw);
    Json& packets = answer["packets"] = Json::array();
    // The counts carry no rule numbers and are matched by position: with sequences 10, 20 and 30,
    // the second entry belongs to rule 20. The rules are those of the version current when the
    // action runs, not when the request was read.
    for (const auto& [sequence, id] : acl->currCfg()->ruleBySequence()) {
      packets.push_back(status->ruleCount(id));
    }
  };
}

Json bindingRow(const IntfAclKey& place, const BindingStatus& status) {
  Json row = {{"intf", place.intfId.stringValue()},
              {"type", nameOf(place.type)},
              {"dir", stringValue(place.direction)},
              {"acl", status.aclName},
              {"state", stringValue(status.state)}};
  // `via` appears only where the owner is another interface than the place's own.
  if (status.owner != place.intfId) row["via"] = status.owner.stringValue();
  if (status.state == Acl::BindingState::failed) {
    row["code"] = status.errorCode;
    row["error"] = status.error;
  }
  return row;
}

// A member's own binding follows the row of the port-channel's ACL at the same place.
void reportBindings(Switch& sw, Json& answer) {
  const auto status = aclStatus(sw);
  // A set, because a place may be in both maps: it is visited once and then yields up to two rows,
  // the one from `bindingStatus` first.
  std::set<IntfAclKey> places;
  for (const auto& [place, row] : status->bindingStatus()) places.insert(place);
  for (const auto& [place, row] : status->sleepingBindingStatus()) places.insert(place);
  Json& bindings = answer["bindings"] = Json::array();
  for (const IntfAclKey& place : places) {
    if (status->bindingStatus().contains(place))
      bindings.push_back(bindingRow(place, status->bindingStatus(place)));
    if (status->sleepingBindingStatus().contains(place))
      bindings.push_back(bindingRow(place, status->sleepingBindingStatus(place)));
  }
}

const SettingOp aclOp("acl", Stage::acls, readAcl);
const SettingOp bindOp("bind", Stage::bindings, readBind);
const SettingOp aclOptionsOp("aclOptions", Stage::system, readAclOptions);
const ActionOp countersOp("counters", readCounters);
const StatusHook bindingStatus("acl", reportBindings);

}  // namespace
}  // namespace Host
