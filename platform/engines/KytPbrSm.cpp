/*
 * Turns each class's action into a next hop index, a drop or plain routing, and redoes this as
 * next hops resolve. Two pairs of maps, each kept in both directions, tell which policy-maps and
 * classes a change concerns: one for what actions name, one for the groups that rules match on.
 * Requests for resolution go out through the config objects, and the answers come back through the
 * index watches, which have the classes concerned made anew. A group's change also goes to the
 * back end for the rules that match on it.
 */
#include "engines/KytPbrSm.h"

namespace Kyt {

using namespace PolicyMap;

namespace {

/// The group that a rule matches on; empty for none.
Mox::Name matchedGroup(const AclRuleKey& key, const ClassMapSmCommonData& classData) {
  switch (key.option) {
    case matchIpAccessGroup:
      return classData.getIpRule(key.aclName, {}, key.seqNum).filter.nexthopGroup;
    case matchIpv6AccessGroup:
      return classData.getIp6Rule(key.aclName, {}, key.seqNum).filter.nexthopGroup;
    default:
      return {};
  }
}

/// The groups that any rule of the classes matches on, with the classes whose rules do.
std::map<Mox::Name, std::set<Mox::Name>> groupsMatchedIn(const PolicyMapSmCommonData& data) {
  // Classes are noted along with the groups because a later change of a group visits these classes
  // alone. MAC and MPLS matches add nothing.
  std::map<Mox::Name, std::set<Mox::Name>> groups;
  for (const ClassDataPtr& one : data.classes()) {
    const auto add = [&](const Mox::Name& group) {
      if (!group.empty()) groups[group].insert(one->name);
    };
    for (const ClassMapMatch& match : one->matches) {
      if (!match.rules) continue;
      for (const auto& [seqNum, id] : match.rules->ruleBySequence()) {
        if (match.option == matchIpAccessGroup) {
          add(match.rules->ipRuleById().find(id)->filter.nexthopGroup);
        } else if (match.option == matchIpv6AccessGroup) {
          add(match.rules->ip6RuleById().find(id)->filter.nexthopGroup);
        }
      }
    }
  }
  return groups;
}

/// The next hops and groups that the routing agent is to resolve for the policy-map, with the
/// classes that name each.
std::map<std::pair<ActionType, Mox::Name>, std::set<Mox::Name>> namedIn(
    const PolicyMapConfig& classes) {
  // The action kind is part of the key, so a next hop and a group of the same name stay two
  // separate requests.
  std::map<std::pair<ActionType, Mox::Name>, std::set<Mox::Name>> named;
  for (const PolicyClass& one : classes) {
    for (const auto& [kind, value] : one.actions) {
      if (kind == ActionType::setNexthop || kind == ActionType::setNexthopGroup) {
        named[{kind, value.name}].insert(one.className);
      }
    }
  }
  return named;
}

}  // namespace

KytPbrSm::KytPbrSm(Inputs inputs, Nexthops nexthops)
    : ServicePolicySm(std::move(inputs)), nexthops_(std::move(nexthops)) {
  allowMplsAclIs(true);
}

void KytPbrSm::start() {
  ServicePolicySm::start();
  react(inputs().policyConfig->pmapWatch([this](const Mox::Name& name) { handlePolicy(name); }));
  react(nexthops_.nexthopStatus->nexthopIndexWatch([this](const Mox::Name& name) {
    reevaluateNamers({ActionType::setNexthop, name});
  }));
  react(nexthops_.nexthopGroupStatus->nexthopGroupIndexWatch(
      [this](const Mox::Name& group) { handleNexthopGroup(group); }));
  // This comes after the watches are set, so that an answer to a request finds its reaction in
  // place.
  requestNexthops();
}

void KytPbrSm::pbrConfigIs(const Mox::Ptr<const Pbr::Config>& pbrConfig) {
  // The watch covers later changes of the option; the reevaluate() below covers the new config's
  // present value, which may already differ from the old one's.
  pbrConfig_.notifierIs(pbrConfig, [this](const Pbr::Config& config) {
    pbrConfig_.add(config.dropUnresolvedNexthopWatch([this] { reevaluate(); }));
  });
  reevaluate();
}

Mox::Ptr<ClassMapSmCommonData> KytPbrSm::createClassData(const PolicyClass& config) const {
  // The result of resolve() is fixed in the class data, so a next hop's change takes effect only
  // when new data are made.
  return Mox::make<PbrClassMapSmCommonData>(config, resolve(config.actions));
}

const char* KytPbrSm::unsupportedCondition(const Acl::IpFilterBase& filter) const {
  return filter.payload.text.empty() ? nullptr : "matches the payload";
}

// Brings both group maps in line with the policy-map's present rules; null data count as no
// groups. If it matched on g1 and g2 and now matches on g2 and g3, g1 loses the policy-map, g3
// gains it, and g2 has its classes replaced.
void KytPbrSm::classesChanged(const Mox::Name& policyName, const PolicyMapSmCommonData* data) {
  std::map<Mox::Name, ClassNames> after =
      data ? groupsMatchedIn(*data) : std::map<Mox::Name, ClassNames>();
  std::map<Mox::Name, ClassNames>& before = groupsMatchedBy_[policyName];
  for (const auto& [group, classes] : before) {
    if (after.contains(group)) continue;
    // The lookup needs no check for the end: a group in groupsMatchedBy_ has this policy-map in
    // groupMatchers_ too, as both are changed only here.
    const auto matchers = groupMatchers_.find(group);
    matchers->second.erase(policyName);
    if (matchers->second.empty()) groupMatchers_.erase(matchers);
  }
  for (const auto& [group, classes] : after) groupMatchers_[group].insert(policyName);
  if (after.empty()) {
    // The lookup above made an entry if there was none, so an empty result must erase it. The
    // reference `before` is dead from here on.
    groupsMatchedBy_.erase(policyName);
  } else {
    before = std::move(after);
  }
}

// None means that packets are routed as usual, while a default ResolvedNexthop means that they are
// dropped. Only the first action is looked at.
std::optional<ResolvedNexthop> KytPbrSm::resolve(const Actions& actions) const {
  if (actions.empty()) return std::nullopt;
  const auto& [kind, value] = *actions.begin();
  if (kind == ActionType::drop) return ResolvedNexthop();

  const Pbr::NexthopIndex index = kind == ActionType::setNexthopGroup
                                      ? nexthops_.nexthopGroupStatus->nexthopGroupIndex(value.name)
                                      : nexthops_.nexthopStatus->nexthopIndex(value.name);
  if (index.valid()) return ResolvedNexthop{kind, static_cast<U32>(index.value)};
  // An unresolved next hop drops the packets only if a config is present and asks for it;
  // otherwise they are routed as usual.
  const auto& config = pbrConfig_.notifier();
  if (config && config->dropUnresolvedNexthop()) return ResolvedNexthop();
  return std::nullopt;
}

/// Asks the routing agent to resolve what the actions name, and nothing else that an earlier run
/// asked for.
void KytPbrSm::requestNexthops() {
  namedBy_.clear();
  namers_.clear();
  for (const auto& [name, classes] : inputs().policyConfig->pmap()) {
    for (const auto& [named, namingClasses] : namedBy_[name] = namedIn(classes)) {
      namers_[named].insert(name);
    }
  }

  NexthopConfig& nexthops = *nexthops_.nexthopConfig;
  // The config objects may still hold requests from an earlier run. Those still named are left in
  // place rather than withdrawn and made again.
  for (const auto& old : nexthops.nexthop()) {
    if (!namers_.contains({ActionType::setNexthop, old.key})) nexthops.nexthopDel(old.key);
  }
  NexthopGroupConfig& groups = *nexthops_.nexthopGroupConfig;
  for (const auto& old : groups.nexthopGroup()) {
    if (!namers_.contains({ActionType::setNexthopGroup, old.key})) groups.nexthopGroupDel(old.key);
  }
  for (const auto& [named, users] : namers_) request(named, true);
}

/// Asks for what the policy-map names now and no other policy-map named, and gives up what no
/// other names any more.
void KytPbrSm::handlePolicy(const Mox::Name& policyName) {
  std::map<Named, ClassNames> after = namedIn(inputs().policyConfig->pmap(policyName));
  std::map<Named, ClassNames>& before = namedBy_[policyName];
  // If two policy-maps name the same next hop, the first to let go only leaves the set of users,
  // and the request is withdrawn when the second does.
  for (const auto& [named, classes] : before) {
    if (after.contains(named)) continue;
    const auto users = namers_.find(named);
    users->second.erase(policyName);
    if (!users->second.empty()) continue;
    namers_.erase(users);
    request(named, false);
  }
  for (const auto& [named, classes] : after) {
    std::set<Mox::Name>& users = namers_[named];
    // Both conditions matter: a policy-map that named it before inserts nothing, and a second user
    // finds the size at 2, so neither repeats the request.
    if (users.insert(policyName).second && users.size() == 1) request(named, true);
  }
  if (after.empty()) {
    namedBy_.erase(policyName);
  } else {
    before = std::move(after);
  }
}

void KytPbrSm::request(const Named& named, bool wanted) {
  const auto& [kind, name] = named;
  if (kind == ActionType::setNexthop) {
    if (wanted) {
      nexthops_.nexthopConfig->nexthopIs(name, true);
    } else {
      nexthops_.nexthopConfig->nexthopDel(name);
    }
  } else if (wanted) {
    nexthops_.nexthopGroupConfig->nexthopGroupIs(name, true);
  } else {
    nexthops_.nexthopGroupConfig->nexthopGroupDel(name);
  }
}

/// The classes that name it alone are made anew, in each policy-map that names it.
void KytPbrSm::reevaluateNamers(const Named& named) {
  const auto users = namers_.find(named);
  // An index can change for a name that no policy-map uses any more; there is nothing to redo
  // then.
  if (users == namers_.end()) return;
  for (const Mox::Name& policyName : users->second) {
    reevaluateActions(policyName, namedBy_.at(policyName).at(named));
  }
}

void KytPbrSm::handleNexthopGroup(const Mox::Name& group) {
  const auto matchers = groupMatchers_.find(group);
  // Copies, as the back end's answers may have the policy-maps refreshed.
  std::map<Mox::Name, ClassNames> classesOfPolicies;
  if (matchers != groupMatchers_.end()) {
    for (const Mox::Name& policyName : matchers->second) {
      // Both at() calls rely on classesChanged() keeping the two maps in step, and would throw if
      // one had an entry that the other lacks.
      classesOfPolicies[policyName] = groupsMatchedBy_.at(policyName).at(group);
    }
  }
  for (const auto& [policyName, classes] : classesOfPolicies) {
    forEachRuleOf(
        policyName, classes,
        [&](const AclRuleKey& key, const PolicyDataPtr& data, const ClassDataPtr& classData) {
          // A class is chosen when at least one of its rules matches on the group; its other rules
          // are passed over here without asking the back end.
          if (matchedGroup(key, *classData) != group) return Mox::String8();
          return inputs().aclHelper->updateNexthopGroupMatch(key, data, classData);
        });
  }
  // The same group may also be the target of an action, which is tracked apart from the matches
  // and needs its classes made anew.
  reevaluateNamers({ActionType::setNexthopGroup, group});
}

}  // namespace Kyt
