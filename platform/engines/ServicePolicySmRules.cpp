// From the configuration to each unit's classes and rules, and what is done rule by rule.

#include <algorithm>

#include "engines/ServicePolicySm.h"

namespace PolicyMap {
namespace {

Acl::Action actionOf(const ClassMapMatch& match, Acl::UniqueId id) {
  switch (match.option) {
    case matchIpAccessGroup:
      return match.rules->ipRuleById().find(id)->action;
    case matchIpv6AccessGroup:
      return match.rules->ip6RuleById().find(id)->action;
    default:
      return match.rules->macRuleById().find(id)->action;
  }
}

bool hasRules(const ClassMapMatch& match) {
  if (match.option == matchMplsAccessGroup) return true;
  for (const auto& [seqNum, id] : match.rules->ruleBySequence()) {
    if (actionOf(match, id) != Acl::remark) return true;
  }
  return false;
}

Mox::Ptr<RulePriorityData> orderRules(const PolicyMapSmCommonData& data,
                                      ClassMapMatchOption option) {
  auto order = Mox::make<RulePriorityData>();
  for (const ClassDataPtr& one : data.classes()) {
    for (const ClassMapMatch& match : one->matches) {
      if (match.option != option) continue;
      for (const auto& [seqNum, id] : match.rules->ruleBySequence()) {
        if (actionOf(match, id) == Acl::remark) continue;
        order->append({data.key(), one->name, match.aclName, option, seqNum}, id);
      }
    }
  }
  return order;
}

}  // namespace

Mox::Ptr<ClassMapSmCommonData> ServicePolicySm::createClassData(const PolicyClass& config) const {
  return Mox::make<ClassMapSmCommonData>(config);
}

bool ServicePolicySm::allowedOption(ClassMapMatchOption option) const {
  const bool allowed[] = {allowIpAcl_, allowIpv6Acl_, allowMacAcl_, allowMplsAcl_};
  return allowed[Mox::number(option)];
}

void ServicePolicySm::refresh(Policy& policy) {
  const Mox::Name& name = policy.data->key().name;
  touch(policy);
  Uses uses;
  std::vector<ClassDataPtr> classes = resolveClasses(name, uses);
  usesAre(name, std::move(uses));

  std::vector<std::pair<Unit*, std::vector<RuleSource>>> edited;
  for (Unit& unit : policy.units) {
    std::vector<RuleSource> sources = sourcesOf(classes, unit.option);
    if (sources == unit.sources) continue;
    if (const Mox::String8 problem = findProblem(classes, unit.option); !problem.empty()) {
      policy.problem = Mox::concat("Policy ", name, " cannot be programmed: ", problem);
      return;
    }
    edited.emplace_back(&unit, std::move(sources));
  }
  // The interfaces that came while it could not be programmed get it now.
  if (!std::exchange(policy.problem, {}).empty()) {
    for (const Binding& binding : policy.wanted) {
      for (Unit& unit : policy.units) {
        if (!unit.bound().contains(binding)) want(unit, binding);
      }
    }
  }

  std::set<Mox::Name> newActions;
  for (const ClassDataPtr& one : classes) {
    const ClassDataPtr before = policy.data->classData(one->name);
    if (before && !before->actsLike(*one)) newActions.insert(one->name);
  }
  for (const auto& [unit, sources] : edited) pollCounters(*unit);
  policy.data->classesIs(std::move(classes));
  classesChanged(name, policy.data.ptr());
  for (auto& [unit, sources] : edited) replaceRules(*unit, std::move(sources));
  for (Unit& unit : policy.units) updateActions(unit, newActions);
}

/// Its configuration, and so its classes' order and matches, are as the last refresh found them.
void ServicePolicySm::refreshActions(Policy& policy, const std::set<Mox::Name>& classNames) {
  touch(policy);
  std::set<Mox::Name> newActions;
  for (const Mox::Name& className : classNames) {
    const ClassDataPtr before = policy.data->classData(className);
    if (!before) continue;
    const auto after = createClassData({className, before->actions});
    after->matches = before->matches;
    if (!before->actsLike(*after)) newActions.insert(className);
    policy.data->classIs(after);
  }
  for (Unit& unit : policy.units) updateActions(unit, newActions);
}

std::vector<ClassDataPtr> ServicePolicySm::resolveClasses(const Mox::Name& policyName,
                                                          Uses& uses) const {
  std::vector<ClassDataPtr> classes;
  for (const PolicyClass& config : inputs_.policyConfig->pmap(policyName)) {
    uses.classes.insert(config.className);
    const auto classData = createClassData(config);
    for (ClassMapMatch match : inputs_.classTypeConfig->cmap(config.className)) {
      if (!match.aclName.empty()) {
        uses.acls.emplace(aclTypeOf(match.option), match.aclName);
        const auto acl = inputs_.aclConfig->acl(aclTypeOf(match.option), match.aclName);
        match.rules = acl ? acl->currCfg() : nullptr;
      }
      if (match.rules || match.option == matchMplsAccessGroup) classData->matches.push_back(match);
    }
    classes.push_back(classData);
  }
  return classes;
}

std::vector<ServicePolicySm::RuleSource> ServicePolicySm::sourcesOf(
    const std::vector<ClassDataPtr>& classes, ClassMapMatchOption option) {
  std::vector<RuleSource> sources;
  for (const ClassDataPtr& one : classes) {
    for (const ClassMapMatch& match : one->matches) {
      if (match.option != option || !hasRules(match)) continue;
      // The first MPLS class takes every MPLS packet.
      if (option == matchMplsAccessGroup) return {{one->name, {}, {}}};
      sources.push_back({one->name, match.aclName, match.rules->id()});
    }
  }
  return sources;
}

Mox::String8 ServicePolicySm::findProblem(const std::vector<ClassDataPtr>& classes,
                                          ClassMapMatchOption option) const {
  for (const ClassDataPtr& one : classes) {
    for (const ClassMapMatch& match : one->matches) {
      if (match.option != option) continue;
      if (!allowedOption(option)) return Mox::concat("class ", one->name, " has ", option);
      if (!match.rules) continue;
      for (const auto& [seqNum, id] : match.rules->ruleBySequence()) {
        const char* what = unsupportedRule(match, id);
        if (!what) continue;
        const bool raw = match.aclName.empty();
        return Mox::concat("rule ", seqNum, raw ? " of class " : " of ACL ",
                           raw ? one->name : match.aclName, " ", what);
      }
    }
  }
  return {};
}

const char* ServicePolicySm::unsupportedRule(const ClassMapMatch& match, Acl::UniqueId id) const {
  const Acl::AclSubConfig& acl = *match.rules;
  const Acl::Action action = actionOf(match, id);
  if (action == Acl::remark) return nullptr;
  if (action == Acl::deny && !helper_.denyRulesAllowed()) return "denies";
  if (match.option == matchIpAccessGroup) return unsupportedFilter(acl.ipRuleById(id).filter);
  if (match.option == matchIpv6AccessGroup) return unsupportedFilter(acl.ip6RuleById(id).filter);
  const Acl::MacFilter filter = acl.macRuleById(id).filter;
  const bool matchesVlan = filter.vlanMask || filter.innerVlanMask;
  return matchesVlan && !helper_.vlanSupported() ? "matches a VLAN" : nullptr;
}

const char* ServicePolicySm::unsupportedFilter(const Acl::IpFilterBase& filter) const {
  if (filter.ecnMask && !helper_.ecnSupported()) return "matches ECN";
  if (filter.established && !helper_.establishedSupported()) return "matches TCP flags";
  if (filter.ttlOper != Acl::CompareOper::any && !helper_.ttlSupported()) return "matches the TTL";
  if ((filter.vlanMask || filter.innerVlanMask) && !helper_.vlanSupported()) {
    return "matches a VLAN";
  }
  return unsupportedCondition(filter);
}

void ServicePolicySm::replaceRules(Unit& unit, std::vector<RuleSource> sources) {
  PolicyMapSmCommonData& data = *unit.policy->data;
  const bool hadRules = !unit.sources.empty();

  std::set<std::pair<Mox::Name, Mox::Name>> keptRules;
  const std::set<RuleSource> before(unit.sources.begin(), unit.sources.end());
  for (const RuleSource& source : sources) {
    if (before.contains(source)) keptRules.emplace(source.className, source.aclName);
  }
  const auto status = inputs_.status->statusIs(data.key().name);
  for (const auto& [key, count] : status->ruleCount()) {
    if (key.option == unit.option && !keptRules.contains({key.className, key.aclName})) {
      status->ruleCountDel(key);
    }
  }

  unit.sources = std::move(sources);
  unit.stale = true;
  if (unit.option != matchMplsAccessGroup) {
    data.rulePriorityIs(aclTypeOf(unit.option),
                        unit.sources.empty() ? nullptr : orderRules(data, unit.option));
  }
  for (const Binding& binding : unit.policy->wanted) {
    if (unit.sources.empty()) unwant(unit, binding);
    if (!hadRules) want(unit, binding);
  }
}

void ServicePolicySm::updateActions(Unit& unit, const std::set<Mox::Name>& classNames) {
  if (!unit.current() || classNames.empty()) return;
  bool affected = false;
  if (unit.option == matchMplsAccessGroup) {
    affected = classNames.contains(unit.sources.front().className);
  } else {
    const auto priorities = unit.policy->data->rulePriority(aclTypeOf(unit.option));
    affected = std::ranges::any_of(classNames, [&](const Mox::Name& className) {
      return !priorities->ruleKeysOf(className).empty();
    });
  }
  if (!affected) return;
  // A copy that failed holds no entries to rewrite: the unit is built again, as for new rules, so
  // that the copies that hold it go beside their entries and the failed one is bound anew.
  if (!helper_.updateActionSupported() || aCopyHasFailed(unit)) {
    pollCounters(unit);
    unit.stale = true;
    return;
  }
  visitRulesOf(unit, classNames,
               [&](const AclRuleKey& key, const auto& data, const auto& classData) {
                 return helper_.updateAction(key, data, classData);
               });
}

/// Stops at the first text, with which the unit fails unless it has done so before.
bool ServicePolicySm::visitRules(Unit& unit, const RuleVisitor& visit) {
  const PolicyDataPtr data = unit.policy->data;
  const auto visitOne = [&](const AclRuleKey& key) {
    const Mox::String8 error = visit(key, data, data->classData(key.className));
    fail(unit, error);
    return error.empty();
  };
  if (unit.option == matchMplsAccessGroup) {
    return visitOne({data->key(), unit.sources.front().className, {}, unit.option});
  }
  return std::ranges::all_of(data->rulePriority(aclTypeOf(unit.option))->ruleKeys(), visitOne);
}

/// In the order of their priorities, as `visitRules` visits them.
bool ServicePolicySm::visitRulesOf(Unit& unit, const std::set<Mox::Name>& classNames,
                                   const RuleVisitor& visit) {
  if (unit.option == matchMplsAccessGroup) {
    return !classNames.contains(unit.sources.front().className) || visitRules(unit, visit);
  }
  const PolicyDataPtr data = unit.policy->data;
  const auto priorities = data->rulePriority(aclTypeOf(unit.option));
  std::vector<std::span<const AclRuleKey>> classes;
  for (const Mox::Name& className : classNames) {
    if (const auto keys = priorities->ruleKeysOf(className); !keys.empty()) classes.push_back(keys);
  }
  std::ranges::sort(classes, {}, [&](const std::span<const AclRuleKey>& keys) {
    return priorities->priority(keys.front());
  });
  for (const std::span<const AclRuleKey>& keys : classes) {
    for (const AclRuleKey& key : keys) {
      const Mox::String8 error = visit(key, data, data->classData(key.className));
      fail(unit, error);
      if (!error.empty()) return false;
    }
  }
  return true;
}

void ServicePolicySm::forEachRuleOf(const Mox::Name& policyName,
                                    const std::set<Mox::Name>& classNames,
                                    const RuleVisitor& visit) {
  const auto found = policies_.find(policyName);
  if (found == policies_.end()) return;
  for (Unit& unit : found->second.units) {
    if (unit.current()) visitRulesOf(unit, classNames, visit);
  }
}

void ServicePolicySm::pollCounters(Unit& unit) {
  if (!unit.current()) return;
  const auto status = inputs_.status->statusIs(unit.policy->data->key().name);
  visitRules(unit, [&](const AclRuleKey& key, const auto& data, const auto& classData) {
    if (const U64 increase = helper_.getCountForRule(key, data, classData)) {
      status->ruleCountIs(key, status->ruleCount(key) + increase);
    }
    return Mox::String8();
  });
}

}  // namespace PolicyMap
