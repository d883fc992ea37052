#include "host/PolicyMaps.h"

#include <nlohmann/json.hpp>

#include <set>

#include "engines/PolicyMapData.h"
#include "host/AclRules.h"
#include "host/Switch.h"

namespace Host {
namespace {

using namespace PolicyMap;

std::string failureOf(const PolicyFeature& feature, const Mox::Name& policyName) {
  const auto status = feature.status->status(policyName);
  return status ? status->error() : "";
}

std::string failureOfClassUsers(const PolicyFeature& feature, const Mox::Name& className) {
  for (const auto& [name, classes] : feature.policies->pmap()) {
    if (!std::ranges::count(classes, className, &PolicyClass::className)) continue;
    if (std::string error = failureOf(feature, name); !error.empty()) return error;
  }
  return {};
}

ClassMapMatch readMatch(Request& request, Fields& fields) {
  ClassMapMatch match{fields["type"].choice<ClassMapMatchOption>({{"ipv4", matchIpAccessGroup},
                                                                  {"ipv6", matchIpv6AccessGroup},
                                                                  {"mac", matchMacAccessGroup},
                                                                  {"mpls", matchMplsAccessGroup}})};
  if (match.option == matchMplsAccessGroup) return match;
  const Acl::AclType type = aclTypeOf(match.option);
  if (const Field acl = fields["acl"]) {
    match.aclName = acl.name();
    request.uses(acl, {"acl", aclSettingKey(type, match.aclName)});
  } else {
    match.rules = readRules(request, fields["rules"], type);
  }
  return match;
}

/// The counts of one class's rules, in the order of its matches.
Json countsOf(const Switch& sw, const PolicyFeature& feature, const Mox::Name& policyName,
              const Mox::Name& className) {
  const auto status = feature.status->status(policyName);
  Json counts = Json::array();
  for (const auto& [option, aclName, rawRules] : feature.classes->cmap(className)) {
    const auto add = [&, &option = option, &aclName = aclName](U32 seqNum) {
      counts.push_back(status->ruleCount({{policyName}, className, aclName, option, seqNum}));
    };
    if (option == matchMplsAccessGroup) {
      add(0);
      continue;
    }
    const auto acl = sw.entity<Acl::Config>("acl/config")->acl(aclTypeOf(option), aclName);
    const Acl::AclSubConfig& rules = acl ? *acl->currCfg() : *rawRules;
    for (const auto& rule : rules.ruleBySequence()) add(rule.key);
  }
  return counts;
}

void demandAgent(const Switch& sw) {
  if (!sw.agentWorking()) throw RequestError("the agent is not working");
}

}  // namespace

Change readClassMap(Request& request, const PolicyFeature& feature) {
  const Mox::Name name = request["name"].name();
  Change change{.key = name, .remove = [=] { feature.classes->cmapDel(name); }};
  const Field list = request["match"];
  if (list.isNull()) {
    if (!feature.classes->cmap().contains(name)) request["name"].fail("unknown class " + name);
    return change;
  }

  ClassMapConfig matches;
  std::set<std::pair<ClassMapMatchOption, Mox::Name>> seen;
  list.forEachObject([&](Fields& fields) {
    const ClassMapMatch& match = matches.emplace_back(readMatch(request, fields));
    if (!seen.emplace(match.option, match.aclName).second) fields["type"].fail("is repeated");
  });
  change.apply = [=] { feature.classes->cmapIs(name, matches); };
  change.failure = [=] { return failureOfClassUsers(feature, name); };
  return change;
}

Change readPolicyMap(Request& request, const PolicyFeature& feature) {
  const Mox::Name name = request["name"].name();
  Change change{.key = name, .remove = [=] { feature.policies->pmapDel(name); }};
  const Field list = request["classes"];
  if (list.isNull()) {
    if (!feature.policies->pmap().contains(name)) request["name"].fail("unknown policy " + name);
    return change;
  }

  PolicyMapConfig classes;
  std::set<Mox::Name> seen;
  list.forEachObject([&](Fields& fields) {
    const Field className = fields["class"];
    request.uses(className, {feature.name + "Class", className.name()});
    if (!seen.insert(className.name()).second) className.fail("is repeated");
    classes.push_back({className.name(), feature.readActions(request, fields)});
  });
  change.apply = [=] { feature.policies->pmapIs(name, classes); };
  change.failure = [=] { return failureOf(feature, name); };
  return change;
}

Change readPolicyBinding(Request& request, const PolicyFeature& feature, Wevin::IntfId intf) {
  Change change{.key = intf.stringValue(),
                .remove = [=] { feature.policies->intfPolicyDel(intf); }};
  const Field policy = request["policy"];
  if (policy.isNull()) return change;
  const Mox::Name name = policy.name();
  request.belongsTo(policy, {feature.name + "Policy", name});
  change.apply = [=] { feature.policies->intfPolicyIs(intf, name); };
  change.failure = [=] { return failureOf(feature, name); };
  return change;
}

Action readPolicyCounters(Request& request, const PolicyFeature& feature) {
  const Mox::Name name = request["policy"].name();
  if (!feature.policies->pmap().contains(name)) request["policy"].fail("unknown policy " + name);
  return [&sw = request.sw, feature, name](Json& answer) {
    demandAgent(sw);
    feature.requests->counterPollRequestInc();
    sw.settle();
    if (!feature.status->status(name)) throw RequestError("the agent does not serve policies");
    Json& packets = answer["packets"] = Json::object();
    for (const PolicyClass& one : feature.policies->pmap(name)) {
      packets[one.className] = countsOf(sw, feature, name, one.className);
    }
  };
}

Action readPolicyRetry(Request& request, const PolicyFeature& feature) {
  return [&sw = request.sw, feature](Json&) {
    demandAgent(sw);
    feature.requests->retryRequestInc();
    sw.settle();
    for (const auto& [name, status] : feature.status->status()) {
      if (!status->error().empty()) throw RequestError(status->error());
    }
  };
}

void reportPolicies(const PolicyFeature& feature, Json& status) {
  for (const auto& [name, policy] : feature.status->status()) {
    Json row = {{"policy", name}, {"state", stringValue(policy->state())}};
    if (!policy->error().empty()) row["error"] = policy->error();
    const auto partName = [](PolicyMap::ClassMapMatchOption option) {
      return option == PolicyMap::matchMplsAccessGroup ? "mpls" : nameOf(aclTypeOf(option));
    };
    for (const auto& [option, state] : policy->part()) {
      row["parts"][partName(option)] = stringValue(state);
    }
    // A FAP reads one state when its parts agree, and the state of each part when they do not.
    std::map<std::string, Json> faps;
    for (const auto& [fap, state] : policy->fap()) faps[fap] = stringValue(state);
    for (const auto& [key, state] : policy->fapPart()) {
      faps[key.fap][partName(key.option)] = stringValue(state);
    }
    for (auto& [fap, state] : faps) row["faps"][fap] = std::move(state);
    status[feature.name].push_back(std::move(row));
  }
}

std::string failureOfAclUsers(const PolicyFeature& feature, Acl::AclType type,
                              const Mox::Name& aclName) {
  const auto usesAcl = [&](const ClassMapMatch& match) {
    return match.aclName == aclName && aclTypeOf(match.option) == type;
  };
  for (const auto& [name, matches] : feature.classes->cmap()) {
    if (std::ranges::none_of(matches, usesAcl)) continue;
    if (std::string error = failureOfClassUsers(feature, name); !error.empty()) return error;
  }
  return {};
}

}  // namespace Host
