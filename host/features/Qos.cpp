// QoS policy-maps: their classes, their bindings and their status.

#include <nlohmann/json.hpp>

#include <set>

#include "host/AclRules.h"
#include "host/QosPolicies.h"
#include "host/Switch.h"
#include "host/Topology.h"

namespace Host {
namespace {

constexpr U32 maxDscp = 63;
constexpr U32 maxTrafficClass = 7;
constexpr U16 vlanBits = 0xFFF;

Mox::Ptr<Qos::CliAclConfig> qosConfig(const Switch& sw) {
  return sw.entity<Qos::CliAclConfig>("qos/acl/config");
}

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

Qos::ClassMatch readMatch(Request& request, Fields& fields) {
  if (const Field vlan = fields["vlan"]) {
    Qos::ClassMatch match{
        .option = Qos::matchVlan, .vlan = vlan.number<U16>(0, vlanBits), .vlanMask = vlanBits};
    fields["vlanMask"].readInto(match.vlanMask, vlanBits);
    return match;
  }
  const Acl::AclType type = fields["type"].choice<Acl::AclType>({{"ipv4", Acl::ip},  //
                                                                 {"ipv6", Acl::ipv6}});
  const Field acl = fields["acl"];
  request.uses(acl, {"acl", aclSettingKey(type, acl.text())});
  return {.option = type == Acl::ip ? Qos::matchIpAccessGroup : Qos::matchIpv6AccessGroup,
          .aclName = acl.text()};
}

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
  std::set<Mox::Name> names{Qos::PolicyMapConfig::classDefaultName};
  classes.forEachObject([&](Fields& fields) {
    const Mox::Name className = fields["name"].name();
    if (!names.insert(className).second) fields["name"].fail("is taken");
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
  if (Wevin::PortChannelIntfId::isPortChannelIntfId(intf) && !Wevin::isPortChannel(intf)) {
    request["intf"].fail("a port-channel's sub-interface takes no policy-map");
  }
  return bindChange(request, Qos::mapQos_, "qosPolicy", intf);
}

/// The agent's error for the first map that `concerns` picks and that fails now in a part of
/// `part` on some FAP.
template <class Concerns, class Part = decltype(everyPart)>
std::string firstError(const Switch& sw, Concerns concerns, Part part = everyPart) {
  const auto published = qosSliceStatus(sw);
  for (const auto& [key, status] : published->policyMapStatus()) {
    if (status.state != Qos::hwPrgmFailed || key.type != Qos::mapQos_) continue;
    if (!concerns(*qosConfig(sw)->policyMap({key.type, key.pmapName}))) continue;
    if (failuresOf(*published, key).failOn(nullptr, part)) {
      return Mox::concat("policy-map ", key.pmapName, ": ", status.error);
    }
  }
  return {};
}

Change readOptions(Request& request) {
  Switch& sw = request.sw;
  bool sharing = false;
  request["routedPortSharing"].readInto(sharing);
  const auto apply = [&sw](bool on) { qosConfig(sw)->routedPortSubIntfAclSharingIs(on); };
  const auto anyMap = [](const Qos::PolicyMapConfig&) { return true; };
  Change change{.apply = [=] { apply(sharing); }, .remove = [=] { apply(false); }};
  // A map that has failed already is not this request's fault.
  if (firstError(sw, anyMap).empty()) change.failure = [=, &sw] { return firstError(sw, anyMap); };
  return change;
}

void findAclFailure(Switch& sw, Acl::AclType type, const Mox::Name& aclName, std::string& error) {
  if (!error.empty() || type == Acl::mac) return;
  const Qos::ClassMatch match{type == Acl::ip ? Qos::matchIpAccessGroup : Qos::matchIpv6AccessGroup,
                              aclName};
  const auto usesAcl = [&](const Qos::PolicyMapConfig& config) {
    for (const auto& [priority, policyClass] : config.classPrio()) {
      if (policyClass.match == match) return true;
    }
    return false;
  };
  const std::string part = nameOf(type);
  error = firstError(sw, usesAcl, [&](const std::string& failed) { return failed == part; });
}

void reportPolicies(Switch& sw, Json& answer) {
  constexpr const char* stateNames[] = {"pending", "failed", "installed"};
  const auto published = qosSliceStatus(sw);
  Json policies = Json::array();
  for (const auto& [key, status] : published->policyMapStatus()) {
    Json row = {{"name", key.pmapName},
                {"type", key.type == Qos::mapPdp ? "pdp" : "qos"},
                {"state", stateNames[Mox::number(status.state)]}};
    if (!status.error.empty()) row["error"] = status.error;
    for (const auto& [part, state] : published->policyMapPart()) {
      if (part.policy == key) row["parts"][part.part] = stateNames[Mox::number(state)];
    }
    // A FAP reads one state when its parts agree, and the state of each part when they do not.
    std::map<std::string, Json> faps;
    for (const auto& [fap, state] : published->policyMapFap()) {
      if (fap.policy == key) faps[fap.fap] = stateNames[Mox::number(state)];
    }
    for (const auto& [fap, state] : published->policyMapFapPart()) {
      if (fap.policy == key) faps[fap.fap][fap.part] = stateNames[Mox::number(state)];
    }
    for (auto& [fap, state] : faps) row["faps"][fap] = std::move(state);
    policies.push_back(std::move(row));
  }
  if (policies.empty()) return;
  const Mox::Seconds requested = sw.entity<Qos::Status>("qos/status")->configVersionUpdateTime();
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
