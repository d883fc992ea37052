#pragma once

// A policy-map as the engine hands it to a back end. Only the engine changes these.

#include <map>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/PolicyMap.h"

namespace PolicyMap {

/// Every option but the two IP ones counts as MAC.
constexpr Acl::AclType aclTypeOf(ClassMapMatchOption option) {
  return option == matchIpAccessGroup     ? Acl::ip
         : option == matchIpv6AccessGroup ? Acl::ipv6
                                          : Acl::mac;
}

/// One class of one policy-map. A feature derives from it to add what the actions amount to.
class ClassMapSmCommonData : public Mox::PtrInterface {
 public:
  explicit ClassMapSmCommonData(const PolicyClass& config)
      : name(config.className), actions(config.actions) {}

  const Mox::Name name;
  const Actions actions;
  /// As configured, but `rules` is also set for an ACL, and an ACL that is missing is left out.
  std::vector<ClassMapMatch> matches;

  bool hasOption(ClassMapMatchOption option) const;

  // A rule by its ACL, its id and its sequence number. The id counts only if the ACL knows it.
  Acl::IpRuleConfig getIpRule(const Mox::Name& aclName, Acl::UniqueId id, U32 seqNum) const;
  Acl::Ip6RuleConfig getIp6Rule(const Mox::Name& aclName, Acl::UniqueId id, U32 seqNum) const;
  Acl::MacRuleConfig getMacRule(const Mox::Name& aclName, Acl::UniqueId id, U32 seqNum) const;

  /// Whether the hardware would do the same for both. `other` is of this object's class.
  virtual bool actsLike(const ClassMapSmCommonData& other) const {
    return actions == other.actions;
  }

 private:
  const Acl::AclSubConfig& rulesOf(ClassMapMatchOption option, const Mox::Name& aclName) const;
};

/// The rules of one ACL type of a policy-map, in class order and then in rule order.
class RulePriorityData : public Mox::PtrInterface {
 public:
  void append(const AclRuleKey& key, Acl::UniqueId id);

  /// In ascending priority.
  const std::vector<AclRuleKey>& ruleKeys() const { return ruleKeys_; }
  /// From 1 and without gaps; 0 for a key that is not here.
  U32 priority(const AclRuleKey& key) const { return priority_.get(key); }
  /// The configured rule's id; the default id for a key that is not here.
  Acl::UniqueId uniqueId(const AclRuleKey& key) const;
  /// The keys of one class's rules, which lie next to each other in `ruleKeys`; none for a class
  /// that has no rule here. So a change of one class visits its own rules alone.
  std::span<const AclRuleKey> ruleKeysOf(const Mox::Name& className) const;

 private:
  std::vector<AclRuleKey> ruleKeys_;
  std::vector<Acl::UniqueId> ids_;
  Mox::HashMap<AclRuleKey, U32> priority_;
  /// By class, the place of its first rule in `ruleKeys_` and that after its last; a plain table,
  /// for every rebuild of a policy makes it anew.
  std::unordered_map<Mox::Name, std::pair<U32, U32>> classRules_;
  /// That of the class of the last rule.
  std::pair<U32, U32>* lastClassRules_ = nullptr;
};

/// Where the hardware applies a policy: `intf` is a port or an SVI, and `logicalIntf` the interface
/// through which the policy reaches it. See `ServicePolicySm::logicalIntfOf` for a plain port.
struct Binding {
  Wevin::IntfId intf;
  Wevin::IntfId logicalIntf;
  MOX_FIELDS(Binding, intf, logicalIntf);
};

class PolicyMapSmCommonData : public Mox::PtrInterface {
 public:
  explicit PolicyMapSmCommonData(PolicyMapSmKey key) : key_(std::move(key)) {}

  MOX_CONST(PolicyMapSmKey, key);
  /// In the policy-map's order.
  const std::vector<Mox::Ptr<const ClassMapSmCommonData>>& classes() const { return classes_; }
  /// Null when there is no such class.
  Mox::Ptr<const ClassMapSmCommonData> classData(const Mox::Name& name) const {
    const U32* place = placeOfClass_.find(name);
    return place ? classes_[*place] : nullptr;
  }
  void classesIs(std::vector<Mox::Ptr<const ClassMapSmCommonData>> classes);
  /// Puts the class data in the place of the class of its name, which is there, when no more than
  /// its actions have changed: the classes' order and matches stay, and so do the rules.
  void classIs(Mox::Ptr<const ClassMapSmCommonData> one);

  /// Null for a type without rules. MPLS has no priorities.
  MOX_REFERENCES(Acl::AclType, const RulePriorityData, rulePriority);

  /// What `createPolicy` is to bind, and afterwards what is bound.
  const std::set<Binding>& bindings(ClassMapMatchOption option) const {
    return bindings_[Mox::number(option)];
  }
  std::set<Binding>& bindings(ClassMapMatchOption option) { return bindings_[Mox::number(option)]; }

 private:
  std::vector<Mox::Ptr<const ClassMapSmCommonData>> classes_;
  /// Each class's place in `classes_`.
  Mox::HashMap<Mox::Name, U32> placeOfClass_;
  std::set<Binding> bindings_[Mox::number(matchMplsAccessGroup) + 1];
};

using PolicyDataPtr = Mox::Ptr<const PolicyMapSmCommonData>;
using ClassDataPtr = Mox::Ptr<const ClassMapSmCommonData>;

}  // namespace PolicyMap
