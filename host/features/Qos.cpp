// QoS policy-maps: their classes, their bindings and their status.

#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <vector>

#include "host/AclRules.h"
#include "host/QosPolicies.h"
#include "host/Switch.h"
#include "host/Topology.h"
#include "mox/Registry.h"

namespace Host {
namespace {

constexpr U32 maxDscp = 63;
constexpr U32 maxTrafficClass = 7;
// Twelve one bits. They serve as the largest VLAN number, the largest mask, and the mask of a
// match that gives none.
constexpr U16 vlanBits = 0xFFF;

Mox::Ptr<Qos::CliAclConfig> qosConfig(const Switch& sw) {
  return sw.entity<Qos::CliAclConfig>("qos/acl/config");
}

/// The class match of an ACL of `type`.
Qos::ClassMapMatchOption matchOptionOf(Acl::AclType type) {
  // Whatever is not Acl::ip counts as IPv6, so a caller must keep MAC ACLs out. readMatch offers
  // just the two IP types, and findAclFailure returns early for a MAC ACL.
  return type == Acl::ip ? Qos::matchIpAccessGroup : Qos::matchIpv6AccessGroup;
}

// Serves the named classes and the default class alike. A dscp or trafficClass that is not given
// adds no entry to the action map, which differs from setting the value 0.
Qos::ClassAction readAction(Fields& fields) {
  Qos::ClassAction action{.policer = readPolicer(fields["police"])};
  if (const Field dscp = fields["dscp"]) {
    action.action[Qos::actionSetDscp] = dscp.number<U32>(0, maxDscp);
  }
  if (const Field tc = fields["trafficClass"]) {
    action.action[Qos::actionSetTc] = tc.number<U32>(0, maxTrafficClass);
  }
  return action;
}

// A class matches either a VLAN or an ACL. When vlan is given, type and acl are not even read.
Qos::ClassMatch readMatch(Request& request, Fields& fields) {
  if (const Field vlan = fields["vlan"]) {
    Qos::ClassMatch match{
        .option = Qos::matchVlan, .vlan = vlan.number<U16>(0, vlanBits), .vlanMask = vlanBits};
    // The mask starts as all twelve bits and is replaced only if the request gives one.
    fields["vlanMask"].readInto(match.vlanMask, vlanBits);
    return match;
  }
  const Acl::AclType type = fields["type"].choice<Acl::AclType>({{"ipv4", Acl::ip},  //
                                                                 {"ipv6", Acl::ipv6}});
  const Field acl = fields["acl"];
  // Names the ACL's setting, by the same key that the ACL feature uses for its type and name, as
  // something this request relies on.
  request.uses(acl, {"acl", aclSettingKey(type, acl.text())});
  return {.option = matchOptionOf(type), .aclName = acl.text()};
}

// The request has two forms. Without classes it removes the map, which must exist; with classes it
// builds a whole new map, so whatever the request omits is not carried over from the old one by
// this code.
Change readPolicy(Request& request) {
  const Mox::Name name = request["name"].name();
  const Field classes = request["classes"];
  if (classes.isNull()) {
    if (!qosConfig(request.sw)->policyMap({Qos::mapQos_, name})) {
      request["name"].fail("unknown qosPolicy " + name);
    }
    return policyChange(request.sw, Qos::mapQos_, name, nullptr);
  }

  const auto config = newPolicyMap(request, Qos::mapQos_, name);
  // The set starts with the default class's name, so a listed class that takes this name is
  // refused just like a duplicate.
  std::set<Mox::Name> names{Qos::PolicyMapConfig::classDefaultName};
  classes.forEachObject([&](Fields& fields) {
    const Mox::Name className = fields["name"].name();
    if (!names.insert(className).second) fields["name"].fail("is taken");
    // Priorities follow the order of the request: classPrios() is the number of classes so far, so
    // the first class gets 1 and the second gets 2.
    config->classPrioIs(config->classPrios() + 1,
                        {className, readMatch(request, fields), readAction(fields)});
  });
  if (const Field classDefault = request["default"]) {
    classDefault.object([&](Fields& fields) { config->classActionDefaultIs(readAction(fields)); });
  }
  return policyChange(request.sw, Qos::mapQos_, name, config);
}

Change readBind(Request& request) {
  const Wevin::IntfId intf = readOwningIntf(request, request["intf"]);
  // The first test holds for a port-channel and its sub-interfaces, the second for the
  // port-channel itself, so the two together single out the sub-interfaces.
  if (Wevin::PortChannelIntfId::isPortChannelIntfId(intf) && !Wevin::isPortChannel(intf)) {
    request["intf"].fail("a port-channel's sub-interface takes no policy-map");
  }
  return bindChange(request, Qos::mapQos_, "qosPolicy", intf);
}

/// The error of the map if it fails now in a part of `part` on some FAP.
template <class Part>
std::string errorOf(const Qos::AclSliceHwStatus& published, const Qos::ServicePolicyKey& key,
                    const Qos::PolicyMapStatus& status, Part part) {
  // An empty string means "no error to report". The map's state comes first, and only a failed QoS
  // map has its parts looked at, so the error text is not returned for a failure outside `part`.
  if (status.state != Qos::hwPrgmFailed || key.type != Qos::mapQos_) return {};
  if (!failuresOf(published, key).failOn(nullptr, part)) return {};
  return Mox::concat("policy-map ", key.pmapName, ": ", status.error);
}

/// The agent's error for the first map that fails now in a part of `part` on some FAP.
template <class Part = decltype(everyPart)>
std::string firstError(const Switch& sw, Part part = everyPart) {
  const auto published = qosSliceStatus(sw);
  for (const auto& [key, status] : published->policyMapStatus()) {
    if (std::string error = errorOf(*published, key, status, part); !error.empty()) return error;
  }
  return {};
}

/// The QoS maps whose classes match each ACL, kept as the configuration changes, so that the
/// answer of an ACL edit looks at the maps that use the ACL, not at every map's status.
class AclUsers {
 public:
  using AclKey = std::pair<Qos::ClassMapMatchOption, Mox::Name>;

  /// Learns the maps of `config`, unless it is the configuration that it follows already.
  void follow(const Mox::Ptr<const Qos::CliAclConfig>& config) {
    // Compared by identity, not content. Edits within the same configuration arrive through the
    // watch; only a different configuration object makes the index start again from empty.
    if (config == config_) return;
    *this = AclUsers();
    config_ = config;
    // config_ must be set before this loop, because mapChanged looks each map up in it.
    for (const auto& entry : config_->policyMap()) mapChanged(entry.key);
    // The watch captures this, so the object must stay where it is once it follows a
    // configuration. The singleton behind aclUsers gives it a fixed place.
    watch_ = config_->policyMapWatch([this](const Qos::PolicyMapId& id) { mapChanged(id); });
  }

  /// By name, in the order of the maps' status.
  const std::set<Mox::Name>& mapsUsing(const AclKey& acl) const {
    // The reference leads into the index, and a later change of a map may erase the set behind it.
    // Use it at once and do not keep it.
    const auto found = byAcl_.find(acl);
    return found == byAcl_.end() ? noMaps_ : found->second;
  }
  const std::map<AclKey, std::set<Mox::Name>>& byAcl() const { return byAcl_; }

 private:
  // Adding, editing and deleting a map take the same path: forget what the map used, then learn it
  // afresh. If map m used ACLs A and B and now uses B, it leaves both sets, A's set goes if it is
  // empty, and m returns to B's.
  void mapChanged(const Qos::PolicyMapId& id) {
    if (id.type != Qos::mapQos_) return;
    for (const AclKey& acl : aclsOf_[id.name]) {
      // No check for end() is needed, since each ACL listed in aclsOf_ has a set in byAcl_ that
      // contains this map.
      const auto users = byAcl_.find(acl);
      users->second.erase(id.name);
      if (users->second.empty()) byAcl_.erase(users);
    }
    aclsOf_.erase(id.name);
    const auto config = config_->policyMap(id);
    // A deleted map ends here, with its old entries already gone from both indexes.
    if (!config) return;
    std::vector<AclKey>& acls = aclsOf_[id.name];
    for (const auto& [priority, policyClass] : config->classPrio()) {
      const Qos::ClassMatch& match = policyClass.match;
      // Classes that match a VLAN carry no ACL name.
      if (match.aclName.empty()) continue;
      const AclKey acl{match.option, match.aclName};
      // An ACL that two classes of the map share is listed once. Listed twice, the next mapChanged
      // could erase its set on the first turn and then use an iterator to nothing on the second.
      if (byAcl_[acl].insert(id.name).second) acls.push_back(acl);
    }
  }

  Mox::Ptr<const Qos::CliAclConfig> config_;
  Mox::Reactor watch_;
  // Holds no empty sets: mapChanged erases a set along with its last map.
  std::map<AclKey, std::set<Mox::Name>> byAcl_;
  // The reverse of byAcl_. It tells what a map used before a change, which the configuration no
  // longer does by the time the watch fires.
  std::map<Mox::Name, std::vector<AclKey>> aclsOf_;
  // Stays empty, and lets mapsUsing return a reference when no map uses the ACL.
  std::set<Mox::Name> noMaps_;
};

struct AclUsersOfSwitch : Mox::PtrInterface {
  AclUsers users;
};

// Calling follow on each use costs one pointer comparison while the configuration stays the same,
// and picks up a new one otherwise.
const AclUsers& aclUsers(const Switch& sw) {
  AclUsers& users = Mox::singletonIs<AclUsersOfSwitch>()->users;
  users.follow(qosConfig(sw));
  return users;
}

}  // namespace

// Returns a copy, so the caller's map does not change with the configuration. It stands outside
// the unnamed namespace so that other files can link to it.
std::map<std::pair<Qos::ClassMapMatchOption, Mox::Name>, std::set<Mox::Name>> qosMapsByAcl(
    const Switch& sw) {
  return aclUsers(sw).byAcl();
}

namespace {

Change readOptions(Request& request) {
  Switch& sw = request.sw;
  bool sharing = false;
  request["routedPortSharing"].readInto(sharing);
  const auto apply = [&sw](bool on) { qosConfig(sw)->routedPortSubIntfAclSharingIs(on); };
  Change change{.apply = [=] { apply(sharing); }, .remove = [=] { apply(false); }};
  // A map that has failed already is not this request's fault.
  if (firstError(sw).empty()) change.failure = [&sw] { return firstError(sw); };
  return change;
}

void findAclFailure(Switch& sw, Acl::AclType type, const Mox::Name& aclName, std::string& error) {
  // The first error found is kept, so a finding from before this call is not overwritten.
  if (!error.empty() || type == Acl::mac) return;
  const auto option = matchOptionOf(type);
  const std::string part = nameOf(type);
  // Parts are named after ACL types. This keeps an IPv4 ACL's edit from being blamed for a failure
  // in the IPv6 part of the same map.
  const auto inPart = [&](const std::string& failed) { return failed == part; };
  const auto published = qosSliceStatus(sw);
  for (const Mox::Name& name : aclUsers(sw).mapsUsing({option, aclName})) {
    const Qos::ServicePolicyKey key{Qos::mapQos_, Qos::Direction::input, name};
    // A map can be configured without having a published status yet; it has no error to give.
    if (!published->policyMapStatus().contains(key)) continue;
    error = errorOf(*published, key, published->policyMapStatus(key), inPart);
    if (!error.empty()) return;
  }
}

/// The status answer's row of one map: its state, and that of its parts and of its FAPs.
Json policyRow(const Qos::AclSliceHwStatus& published, const Qos::ServicePolicyKey& key,
               const Qos::PolicyMapStatus& status) {
  // Indexed by the number of the state, so the names must stand in the order of the enumeration's
  // values.
  constexpr const char* stateNames[] = {"pending", "failed", "installed"};
  Json row = {{"name", key.pmapName},
              {"type", key.type == Qos::mapPdp ? "pdp" : "qos"},
              {"state", stateNames[Mox::number(status.state)]}};
  if (!status.error.empty()) row["error"] = status.error;
  for (const auto& [part, state] : published.policyMapPart()) {
    if (part.policy == key) row["parts"][part.part] = stateNames[Mox::number(state)];
  }
  // A FAP reads one state when its parts agree, and the state of each part when they do not.
  std::map<std::string, Json> faps;
  for (const auto& [fap, state] : published.policyMapFap()) {
    if (fap.policy == key) faps[fap.fap] = stateNames[Mox::number(state)];
  }
  // This indexes into the FAP's JSON value by part name, which nlohmann::json refuses for a value
  // that is already a string. It therefore relies on a FAP not being in both collections.
  for (const auto& [fap, state] : published.policyMapFapPart()) {
    if (fap.policy == key) faps[fap.fap][fap.part] = stateNames[Mox::number(state)];
  }
  // Collected apart from the row, so "faps" appears only when the map has at least one.
  for (auto& [fap, state] : faps) row["faps"][fap] = std::move(state);
  return row;
}

void reportPolicies(Switch& sw, Json& answer) {
  const auto published = qosSliceStatus(sw);
  Json policies = Json::array();
  for (const auto& [key, status] : published->policyMapStatus()) {
    policies.push_back(policyRow(*published, key, status));
  }
  if (policies.empty()) return;
  const Mox::Seconds requested = sw.entity<Qos::Status>("qos/status")->configVersionUpdateTime();
  // The agent has caught up once its time is no older than that of the request: published at 99
  // for a request of 100 is false, published at 100 is true.
  answer["qos"] = {{"acknowledged", published->configVersionUpdateTime() >= requested},
                   {"policies", std::move(policies)}};
}

const SettingOp policyOp("qosPolicy", Stage::policies, readPolicy);
const SettingOp bindOp("qosBind", Stage::bindings, readBind);
const SettingOp optionsOp("qosOptions", Stage::system, readOptions);
const AclFailureHook aclFailure("qos", findAclFailure);
const StatusHook policyStatus("qos", reportPolicies);

}  // namespace
}  // namespace Host
