/*
 * Answers lookups on the classes and rules of a policy-map. A class finds the rules of an ACL by
 * match option and name, then one rule by id or sequence number. `RulePriorityData` numbers the
 * rules in the order in which they are appended and keeps each class's rules as one range of that
 * list. The policy-map data keeps its classes in order, with an index from name to place that must
 * be rebuilt whenever the list changes.
 */
#include "engines/PolicyMapData.h"

#include <algorithm>

namespace PolicyMap {
namespace {

// The id wins, so a rule is found even under another sequence number; the number serves only when
// the id is gone, as when a rule was replaced at the same place.
template <class RulesById>
auto findRule(const Acl::AclSubConfig& acl, const RulesById& rules, Acl::UniqueId id, U32 seqNum) {
  return rules.get(rules.contains(id) ? id : acl.ruleBySequence(seqNum));
}

}  // namespace

bool ClassMapSmCommonData::hasOption(ClassMapMatchOption option) const {
  return std::ranges::count(matches, option, &ClassMapMatch::option) > 0;
}

// The class must have this match, or the assertion fails. The option counts too, since ACLs of
// different types may share a name.
const Acl::AclSubConfig& ClassMapSmCommonData::rulesOf(ClassMapMatchOption option,
                                                       const Mox::Name& aclName) const {
  const auto match = std::ranges::find_if(matches, [&](const ClassMapMatch& one) {
    return one.option == option && one.aclName == aclName;
  });
  ASSERT(match != matches.end());
  return *match->rules;
}

Acl::IpRuleConfig ClassMapSmCommonData::getIpRule(const Mox::Name& aclName, Acl::UniqueId id,
                                                  U32 seqNum) const {
  const Acl::AclSubConfig& acl = rulesOf(matchIpAccessGroup, aclName);
  return findRule(acl, acl.ipRuleById(), id, seqNum);
}

Acl::Ip6RuleConfig ClassMapSmCommonData::getIp6Rule(const Mox::Name& aclName, Acl::UniqueId id,
                                                    U32 seqNum) const {
  const Acl::AclSubConfig& acl = rulesOf(matchIpv6AccessGroup, aclName);
  return findRule(acl, acl.ip6RuleById(), id, seqNum);
}

Acl::MacRuleConfig ClassMapSmCommonData::getMacRule(const Mox::Name& aclName, Acl::UniqueId id,
                                                    U32 seqNum) const {
  const Acl::AclSubConfig& acl = rulesOf(matchMacAccessGroup, aclName);
  return findRule(acl, acl.macRuleById(), id, seqNum);
}

// Appending rules of classes A, A, B gives priorities 1, 2, 3 and the half-open ranges A [0, 2)
// and B [2, 3).
void RulePriorityData::append(const AclRuleKey& key, Acl::UniqueId id) {
  const auto place = static_cast<U32>(ruleKeys_.size());
  if (place == 0 || ruleKeys_.back().className != key.className) {
    const auto [rules, added] = classRules_.try_emplace(key.className, place, place);
    // The rules of a class come one after another.
    ASSERT(added);
    lastClassRules_ = &rules->second;
  }
  lastClassRules_->second = place + 1;
  ruleKeys_.push_back(key);
  ids_.push_back(id);
  priority_.set(key, place + 1);
}

// The span views `ruleKeys_` itself, so it must not be kept across an `append`.
std::span<const AclRuleKey> RulePriorityData::ruleKeysOf(const Mox::Name& className) const {
  const auto rules = classRules_.find(className);
  if (rules == classRules_.end()) return {};
  const auto [begin, end] = rules->second;
  return std::span(ruleKeys_).subspan(begin, end - begin);
}

Acl::UniqueId RulePriorityData::uniqueId(const AclRuleKey& key) const {
  // Priorities start at 1, which leaves 0 to mean an unknown key.
  const U32 place = priority(key);
  return place ? ids_[place - 1] : Acl::UniqueId();
}

void PolicyMapSmCommonData::classesIs(std::vector<ClassDataPtr> classes) {
  classes_ = std::move(classes);
  placeOfClass_.clear();
  for (U32 place = 0; place < classes_.size(); ++place)
    placeOfClass_.set(classes_[place]->name, place);
}

// The new data takes the place of the class of that name, so order and index stay valid; a new
// name has to come through `classesIs`.
void PolicyMapSmCommonData::classIs(ClassDataPtr one) {
  const U32* place = placeOfClass_.find(one->name);
  ASSERT(place != nullptr);
  classes_[*place] = std::move(one);
}

}  // namespace PolicyMap
