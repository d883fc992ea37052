#include "host/PolicyMaps.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engines/PolicyMapData.h"
#include "host/AclRules.h"
#include "host/PolicyReading.h"
#include "host/Switch.h"
#include "host/Topology.h"
#include "mox/Registry.h"

namespace Host {
namespace {

using namespace PolicyMap;

using Options = std::set<ClassMapMatchOption>;

PolicyFailures<ClassMapMatchOption> failuresOf(const PolicyMapStatus& status) {
  const auto failed = [](PolicyState state) { return state == PolicyState::failed; };
  PolicyFailures<ClassMapMatchOption> failures{.failed = failed(status.state())};
  for (const auto& [option, state] : status.part()) failures.parts[option] = failed(state);
  for (const auto& [fap, state] : status.fap()) failures.faps[fap] = failed(state);
  for (const auto& [key, state] : status.fapPart()) {
    failures.fapParts[{key.fap, key.option}] = failed(state);
  }
  for (const auto& [key, error] : status.refusedPort()) {
    failures.refusedPorts[{key.port.stringValue(), key.option}] = error;
  }
  for (const auto& [key, alone] : status.refusedPortsAlone()) {
    failures.refusedAlone[{key.fap, key.option}] = alone;
  }
  return failures;
}

/// The policy's error after an edit that builds the parts of `options` again, if one of them fails
/// on a FAP, or if the failure is neither a FAP's nor a port's: the back end refused the new rules,
/// and every FAP acts on those it holds. A port that was refused a part before is refused it after,
/// so its refusal fails only an edit that gives the policy that part, one of `added`.
std::string failureOfEdit(const PolicyFeature& feature, const Mox::Name& policyName,
                          const Options& options, const Options& added = {}) {
  const auto status = feature.status->status(policyName);
  if (!status || status->error().empty()) return {};
  const auto failures = failuresOf(*status);
  const auto concerns = [&](ClassMapMatchOption option) { return options.contains(option); };
  const auto isAdded = [&](ClassMapMatchOption option) { return added.contains(option); };
  const bool refusedRules =
      !failures.failOn(nullptr, everyPart) && !failures.refuses(status->error());
  if (failures.failOn(nullptr, concerns) || refusedRules) return status->error();
  if (!failures.failOn(nullptr, concerns, isAdded)) return {};
  for (const auto& [key, error] : failures.refusedPorts) {
    if (isAdded(key.second)) return error;
  }
  return status->error();
}

Options optionsOf(const ClassMapConfig& matches) {
  Options options;
  for (const ClassMapMatch& match : matches) options.insert(match.option);
  return options;
}

/// The parts of a policy whose classes are `classes`.
Options partsOf(const PolicyFeature& feature, const PolicyMapConfig& classes) {
  Options parts;
  for (const PolicyClass& one : classes)
    parts.merge(optionsOf(feature.classes->cmap(one.className)));
  return parts;
}

/// The parts that `after` has and `before` has not.
Options addedParts(const Options& before, const Options& after) {
  Options added;
  std::ranges::set_difference(after, before, std::inserter(added, added.end()));
  return added;
}

/// The parts that a class whose matches become `after` builds again: those whose match changes.
Options changedOptions(const ClassMapConfig& before, const ClassMapConfig& after) {
  Options changed;
  for (const ClassMapMatch& match : after) {
    if (std::ranges::find(before, match) == before.end()) changed.insert(match.option);
  }
  return changed;
}

/// The parts that a policy whose classes become `after` builds again: those of every class from
/// the first one that changes, or moves, on, since the later classes' rules move with it.
Options changedOptions(const PolicyFeature& feature, const PolicyMapConfig& before,
                       const PolicyMapConfig& after) {
  const auto [inBefore, inAfter] = std::ranges::mismatch(before, after);
  Options changed;
  const auto add = [&](const PolicyClass& one) {
    changed.merge(optionsOf(feature.classes->cmap(one.className)));
  };
  std::for_each(inBefore, before.end(), add);
  std::for_each(inAfter, after.end(), add);
  return changed;
}

/// An ACL by its family and name.
using AclKey = std::pair<Acl::AclType, Mox::Name>;

/// Which classes of one feature match each ACL, which policies have each class, and the parts of
/// each policy, kept as the configuration changes, so that a request is judged by what uses what it
/// changes rather than by a walk over all that the switch holds.
class PolicyUsers {
 public:
  /// Learns the feature's classes and policies, unless they are those that it watches already.
  void follow(const PolicyFeature& feature) {
    if (feature.classes == classes_ && feature.policies == policies_) return;
    *this = PolicyUsers();
    classes_ = feature.classes;
    policies_ = feature.policies;
    for (const auto& entry : classes_->cmap()) classChanged(entry.key);
    for (const auto& entry : policies_->pmap()) policyChanged(entry.key);
    classWatch_ = classes_->cmapWatch([this](const Mox::Name& name) { classChanged(name); });
    policyWatch_ = policies_->pmapWatch([this](const Mox::Name& name) { policyChanged(name); });
  }

  /// By name, the classes that match the ACL, each with the parts in which it does.
  const std::map<Mox::Name, Options>& classesMatching(const AclKey& acl) const {
    const auto found = byAcl_.find(acl);
    return found == byAcl_.end() ? noClasses_ : found->second;
  }

  PolicyUsersIndex index() const {
    PolicyUsersIndex index{.classesByAcl = byAcl_, .policiesByClass = byClass_};
    for (const auto& [policy, counts] : partCounts_) index.partsOfPolicy[policy] = partsOf(policy);
    return index;
  }

  /// The policies that have the class, by name.
  const std::set<Mox::Name>& policiesWith(const Mox::Name& className) const {
    const auto found = byClass_.find(className);
    return found == byClass_.end() ? noPolicies_ : found->second;
  }

  /// The parts of the policy, or those that it would have if the class `edited`, one of its own,
  /// had the matches `matches`.
  Options partsOf(const Mox::Name& policy, const Mox::Name& edited = {},
                  const ClassMapConfig* matches = nullptr) const {
    std::map<ClassMapMatchOption, U32> counts;
    if (const auto found = partCounts_.find(policy); found != partCounts_.end()) {
      counts = found->second;
    }
    if (matches) {
      for (ClassMapMatchOption option : optionsOfClass(edited)) --counts[option];
      for (ClassMapMatchOption option : optionsOf(*matches)) ++counts[option];
    }
    Options parts;
    for (const auto& [option, count] : counts) {
      if (count) parts.insert(option);
    }
    return parts;
  }

 private:
  struct ClassEntry {
    Options options;
    std::vector<AclKey> acls;
  };

  const Options& optionsOfClass(const Mox::Name& name) const {
    const auto found = classEntries_.find(name);
    return found == classEntries_.end() ? noOptions_ : found->second.options;
  }

  void classChanged(const Mox::Name& name) {
    ClassEntry before;
    if (auto old = classEntries_.extract(name)) before = std::move(old.mapped());
    for (const AclKey& acl : before.acls) {
      const auto users = byAcl_.find(acl);
      users->second.erase(name);
      if (users->second.empty()) byAcl_.erase(users);
    }
    ClassEntry after;
    if (classes_->cmap().contains(name)) {
      for (const ClassMapMatch& match : classes_->cmap(name)) {
        after.options.insert(match.option);
        if (match.aclName.empty()) continue;
        const AclKey acl{aclTypeOf(match.option), match.aclName};
        Options& options = byAcl_[acl][name];
        if (options.empty()) after.acls.push_back(acl);
        options.insert(match.option);
      }
    }
    for (const Mox::Name& policy : policiesWith(name)) {
      auto& counts = partCounts_[policy];
      for (ClassMapMatchOption option : before.options) --counts[option];
      for (ClassMapMatchOption option : after.options) ++counts[option];
    }
    if (!classes_->cmap().contains(name)) return;
    classEntries_.emplace(name, std::move(after));
  }

  void policyChanged(const Mox::Name& name) {
    for (const Mox::Name& className : classesOfPolicy_[name]) {
      const auto users = byClass_.find(className);
      users->second.erase(name);
      if (users->second.empty()) byClass_.erase(users);
    }
    classesOfPolicy_.erase(name);
    partCounts_.erase(name);
    if (!policies_->pmap().contains(name)) return;
    std::vector<Mox::Name>& classNames = classesOfPolicy_[name];
    auto& counts = partCounts_[name];
    for (const PolicyClass& one : policies_->pmap(name)) {
      classNames.push_back(one.className);
      byClass_[one.className].insert(name);
      for (ClassMapMatchOption option : optionsOfClass(one.className)) ++counts[option];
    }
  }

  Mox::Ptr<const ClassMapTypeConfig> classes_;
  Mox::Ptr<const PolicyMapTypeConfig> policies_;
  Mox::Reactor classWatch_;
  Mox::Reactor policyWatch_;
  std::map<Mox::Name, ClassEntry> classEntries_;
  std::map<AclKey, std::map<Mox::Name, Options>> byAcl_;
  std::map<Mox::Name, std::vector<Mox::Name>> classesOfPolicy_;
  std::map<Mox::Name, std::set<Mox::Name>> byClass_;
  /// For each policy, how many of its classes have each part.
  std::map<Mox::Name, std::map<ClassMapMatchOption, U32>> partCounts_;
  // What is answered for what nothing uses.
  std::map<Mox::Name, Options> noClasses_;
  std::set<Mox::Name> noPolicies_;
  Options noOptions_;
};

/// The index of each feature's users, by the feature's name.
struct PolicyUsersByFeature : Mox::PtrInterface {
  std::map<std::string, PolicyUsers> byFeature;
};

const PolicyUsers& usersOf(const PolicyFeature& feature) {
  PolicyUsers& users = Mox::singletonIs<PolicyUsersByFeature>()->byFeature[feature.name];
  users.follow(feature);
  return users;
}

}  // namespace

PolicyUsersIndex policyUsersIndex(const PolicyFeature& feature) { return usersOf(feature).index(); }

namespace {

/// The parts that each policy gains, by its name.
using AddedParts = std::map<Mox::Name, Options>;

/// The first error of a policy with the class whose part of `options` fails somewhere.
std::string failureOfClassUsers(const PolicyFeature& feature, const Mox::Name& className,
                                const Options& options, const AddedParts& added = {}) {
  for (const Mox::Name& name : usersOf(feature).policiesWith(className)) {
    const auto gained = added.find(name);
    if (std::string error = failureOfEdit(feature, name, options,
                                          gained == added.end() ? Options() : gained->second);
        !error.empty()) {
      return error;
    }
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
  const Options changed = changedOptions(feature.classes->cmap(name), matches);
  const PolicyUsers& users = usersOf(feature);
  AddedParts added;
  for (const Mox::Name& policyName : users.policiesWith(name)) {
    added[policyName] =
        addedParts(users.partsOf(policyName), users.partsOf(policyName, name, &matches));
  }
  change.failure = [=] { return failureOfClassUsers(feature, name, changed, added); };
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
  const PolicyMapConfig& before = feature.policies->pmap(name);
  const Options changed = changedOptions(feature, before, classes);
  const Options added = addedParts(partsOf(feature, before), partsOf(feature, classes));
  change.failure = [=] { return failureOfEdit(feature, name, changed, added); };
  return change;
}

Change readPolicyBinding(Request& request, const PolicyFeature& feature, Wevin::IntfId intf) {
  Change change{.key = intf.stringValue(),
                .remove = [=] { feature.policies->intfPolicyDel(intf); }};
  const Field policy = request["policy"];
  if (policy.isNull()) return change;
  const Mox::Name name = policy.name();
  request.belongsTo(policy, {feature.name + "Policy", name});
  change.apply = [=, &sw = request.sw, replayed = request.replayed()] {
    // What failed on the interface's FAPs stays failed until the policy is built again, also once
    // its cause has gone: a new binding has it built again, so that it is answered for itself.
    const bool failedThere = !replayed && !failureOn(sw, feature, name, intf).empty();
    feature.policies->intfPolicyIs(intf, name);
    if (failedThere) feature.requests->retryRequestInc();
  };
  change.failure = [=, &sw = request.sw] { return failureOn(sw, feature, name, intf); };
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
  for (const auto& [name, options] : usersOf(feature).classesMatching({type, aclName})) {
    if (std::string error = failureOfClassUsers(feature, name, options); !error.empty()) {
      return error;
    }
  }
  return {};
}

std::string failureOn(const Switch& sw, const PolicyFeature& feature, const Mox::Name& policyName,
                      Wevin::IntfId intf) {
  const auto status = feature.status->status(policyName);
  if (!status) return {};
  const auto failures = failuresOf(*status);
  std::vector<std::string> ports;
  for (Wevin::IntfId port : portsOf(sw, intf)) ports.push_back(port.stringValue());
  if (std::string refusal = failures.refusalOf(ports); !refusal.empty()) return refusal;
  const std::set<std::string> faps = fapsOf(sw, intf);
  return failures.failOn(&faps, everyPart) ? status->error() : "";
}

}  // namespace Host
