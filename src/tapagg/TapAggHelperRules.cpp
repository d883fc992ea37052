// A policy's rules in each of its copies: compiling them, changing their actions, counting them.

#include "agent/LogMessages.h"
#include "common/AradAclCommonData.h"
#include "compile/PayloadWay.h"
#include "compile/RuleCounters.h"
#include "compile/TcamHwAction.h"
#include "engines/KytCommonSmData.h"
#include "mox/Registry.h"
#include "tapagg/AradTapAggAclData.h"
#include "tapagg/TapAggHelper.h"
#include "tapagg/TapAggHwAction.h"
#include "trace/Trace.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAclTapAgg");

namespace Hardware::Vorn::AradAcl {
namespace {

using Kyt::AclCreateError;
using PolicyMap::AclRuleKey;
using enum Kyt::AclCreateError;

// Returns a reference into a table that the policy data holds, so it is good only while the policy
// data keeps that table. A policy without priorities for the copy's type fails the assertion;
// addAllRules, which may meet that case, looks the table up itself.
const PolicyMap::RulePriorityData& prioritiesOf(const PolicyMap::PolicyDataPtr& policyData,
                                                const AradTapAggAclData& data) {
  const auto rulePriority = policyData->rulePriority(data.type());
  ASSERT(rulePriority);
  return *rulePriority;
}

// Zero from priority() means that the key is not in the table, so a rule's sequence number is
// never 0. getCountForRule calls priority() directly, as a missing rule there merely counts
// nothing.
U32 seqNumOf(const PolicyMap::RulePriorityData& priorities, const AclRuleKey& key) {
  const U32 seqNum = priorities.priority(key);
  ASSERT_AS("rulePriority->priorityIteratorConst().isMemberOf( key )", seqNum);
  return seqNum;
}

/// A class's rule. Only the member of its type is filled.
class ConfiguredRule {
 public:
  ConfiguredRule(const PolicyMap::ClassMapSmCommonData& classData, const AclRuleKey& key,
                 Acl::UniqueId id)
      : type_(PolicyMap::aclTypeOf(key.option)), id_(id) {
    if (type_ == Acl::ip) ip_ = classData.getIpRule(key.aclName, id, key.seqNum);
    if (type_ == Acl::ipv6) ip6_ = classData.getIp6Rule(key.aclName, id, key.seqNum);
    if (type_ == Acl::mac) mac_ = classData.getMacRule(key.aclName, id, key.seqNum);
  }

  // Every type other than ip and ipv6 is read as mac here, in line with compileInto.
  bool permits() const {
    return (type_ == Acl::ip     ? ip_.action
            : type_ == Acl::ipv6 ? ip6_.action
                                 : mac_.action) == Acl::permit;
  }

  // IP and IPv6 share one call that takes both configurations, and the type tells which of them is
  // filled.
  AclCreateError compileInto(AradAclData& data) const {
    return type_ == Acl::mac ? data.createMacAclRule(id_, mac_)
                             : data.createIpAclRule(ip_, ip6_, type_, id_);
  }

  /// Adds the rule, of a type that matches the payload, under an id of its own.
  void keepIn(Acl::AclSubConfig& rules, U32 seqNum) const {
    // The kept copy is therefore tied to the compiled rule by sequence number, not by id. An IPv6
    // rule would get a sequence entry with no rule behind it, so callers leave that type out.
    const Acl::UniqueId id = Acl::UniqueId::fresh();
    rules.ruleBySequenceIs(seqNum, id);
    if (type_ == Acl::ip) rules.ipRuleByIdIs(id, ip_);
    if (type_ == Acl::mac) rules.macRuleByIdIs(id, mac_);
  }

 private:
  Acl::AclType type_;
  Acl::UniqueId id_;
  Acl::IpRuleConfig ip_;
  Acl::Ip6RuleConfig ip6_;
  Acl::MacRuleConfig mac_;
};

// Ids and sequence numbers stay the same in the copy. makeWay hands such copies to relaxRules, so
// the noted old rules remain as they were for the next attempt.
Mox::Ptr<Acl::AclSubConfig> copyOfRules(Acl::AclType type, const Acl::AclSubConfig& from) {
  auto rules = Mox::make<Acl::AclSubConfig>(from.id());
  for (const auto& [seqNum, id] : from.ruleBySequence()) {
    rules->ruleBySequenceIs(seqNum, id);
    if (type == Acl::ip) rules->ipRuleByIdIs(id, from.ipRuleById(id));
    if (type == Acl::mac) rules->macRuleByIdIs(id, from.macRuleById(id));
  }
  return rules;
}

bool denyActionSupported(const AradTapAggAclData& data) {
  return Mox::singletonIs<Kyt::KytEpochStatus>()->tapAggDenyActionSupported(data.linecardName());
}

}  // namespace

// Compiles one rule into every copy of the policy for the rule's match option. An empty string
// means success. The first failing copy ends the loop, and the copies before it keep the rule.
Mox::String8 TapAggHelper::addRule(const AclRuleKey& key, const PolicyDataPtr& policyData,
                                   const ClassDataPtr& classData) {
  TRACE(7, ": ", key);
  const Kyt::AclPolicyKey policyKey{policyData->key(), key.option};
  if (!aclPolicyDir_->aclPolicy(policyKey)) {
    return Mox::concat("Error adding rule for ACL ", key.aclName, " on policy ",
                       key.policyKey.name);
  }
  // Made anew at the commit.
  if (payloadFallback_.contains(policyKey)) return {};
  for (const DataSetPtr& dataSet : setsOf(policyKey)) {
    for (const auto& [db, data] : dataSet->data()) {
      ASSERT(data->fapInfos() == 1 && "one fapInfo per data");
      // Such a rule is accepted without compiling anything.
      if (key.option == PolicyMap::matchMplsAccessGroup) continue;
      const AclCreateError error = addRuleForIntf(key, policyData, classData, *data);
      // On a trial, the lack of a payload engine is no error yet: the policy is marked and success
      // is returned. Its later rules then return at the check above, before touching any copy.
      if (error == aclCreateErrorNoUdf && data->udfTrial()) {
        TRACE(7, ": ", policyKey, " is made anew at its commit, for its payload");
        payloadFallback_.insert(policyKey);
        return {};
      }
      // Outside a trial the shortage is final, and it is the one compile error that gets a text of
      // its own.
      if (error == aclCreateErrorNoUdf) {
        return "Insufficient resources to program payload match in access-list " + key.aclName;
      }
      if (error != aclCreateErrorNone) return programmingFailed;
    }
  }
  return {};
}

// Fills an empty copy with all of the policy's rules of its type, in the order of ruleKeys, which
// thereby sets their order in the copy. It stops at the first error and leaves what was compiled
// so far. A policy without rules of this type succeeds with nothing done.
AclCreateError TapAggHelper::addAllRules(const PolicyDataPtr& policyData, AradTapAggAclData& data) {
  TRACE(7, ": ", policyData->key().strDesc(), ", ", data.type());
  ASSERT_AS("!data->nofRules()", !data.nofRules());
  // addRuleForIntf adds to an existing set of kept rules, so one left from before would mix old
  // rules with the new.
  data.compiledFromIs(nullptr);
  const auto rulePriority = policyData->rulePriority(data.type());
  if (!rulePriority) return aclCreateErrorNone;
  for (const AclRuleKey& key : rulePriority->ruleKeys()) {
    const AclCreateError error =
        addRuleForIntf(key, policyData, policyData->classData(key.className), data);
    if (error != aclCreateErrorNone) return error;
  }
  return aclCreateErrorNone;
}

// Compiles one rule into one copy and records by sequence number all that later steps look up:
// where it starts, its id, whether it permits, its tool group and its tag.
AclCreateError TapAggHelper::addRuleForIntf(const AclRuleKey& key, const PolicyDataPtr& policyData,
                                            const ClassDataPtr& classData,
                                            AradTapAggAclData& data) {
  ASSERT(classData);
  const PolicyMap::RulePriorityData& priorities = prioritiesOf(policyData, data);
  const U32 seqNum = seqNumOf(priorities, key);
  // A key without an ACL name gets a different id in each copy. Lookups by rule therefore go
  // through the copy's seqNumToAclId.
  const Acl::UniqueId id = key.aclName.empty() ? Acl::UniqueId::fresh() : priorities.uniqueId(key);
  const ConfiguredRule rule(*classData, key, id);
  // A deny rule that the linecard can't take is logged and skipped as a success. It leaves no
  // start and no id in the copy, so takeClassActions and getCountForRule pass over it there.
  if (!rule.permits() && !denyActionSupported(data)) {
    Mox::log(TAPAGG_POLICY_DENY_RULE_UNSUPPORTED, policyData->key().name, data.linecardName());
    return aclCreateErrorNone;
  }

  TRACE(7, " seqNum ", seqNum, " starts at rule ", data.nofRules());
  FAST_TRACE(7, " seqNum ", seqNum, " starts at rule ", data.nofRules());
  // Must be read before compiling, which adds to nofRules. If the copy holds 5 rules and this one
  // compiles into 3, it starts at 5 and the next one at 8.
  data.ruleNumStartIs(seqNum, data.nofRules());
  data.seqNumToAclIdIs(seqNum, id);
  const AclCreateError error = rule.compileInto(data);
  if (error != aclCreateErrorNone) return error;
  // For IPv6 compiledFrom stays null, which noteOldRules passes on as rules that are not known.
  if (data.type() != Acl::ipv6) {
    if (!data.compiledFrom()) {
      data.compiledFromIs(Mox::make<Acl::AclSubConfig>(Acl::UniqueId::fresh()));
    }
    rule.keepIn(*data.compiledFrom(), seqNum);
  }

  // Goes before the actions, since rebuildAction reads the permit flag back from the copy.
  data.permitIs(seqNum, rule.permits());
  takeClassActions(data, seqNum, classData);
  return aclCreateErrorNone;
}

// Notes what a copy holds, so that makeWay can compile it again later. A copy without rules gets
// no note, while one whose rules were not kept gets a note with null rules; makeWay skips the
// first and gives up on the second.
void TapAggHelper::noteOldRules(AradTapAggAclData& data) {
  if (!data.nofRules()) return;
  OldRules& old = oldRules_[copyOf(data)];
  old = {data.compiledFrom(), {}, {}};
  // The note now holds this object. Were it left here, the next rules compiled would be added to
  // the old ones.
  data.compiledFromIs(nullptr);
  if (!old.rules) return;
  for (const auto& [seqNum, name] : data.toolGroupName()) old.toolGroups.emplace(seqNum, name);
  for (const auto& [seqNum, tag] : data.idTag()) old.idTags.emplace(seqNum, tag);
}

// Takes a copy back to having no rules, as addAllRules demands and as makeWay needs before each
// attempt.
void TapAggHelper::forgetNewRules(AradTapAggAclData& data) {
  // What they took goes at once: no entry reads it.
  data.nofRulesIs(0);
  data.ruleInfoDelAll();
  data.freeAllUdf();
  data.udfKeyDelAll();
  // Finds the index entries through the copy's group names, so it has to run before those are
  // deleted.
  forgetToolGroups(data);
  data.toolGroupNameDelAll();
  data.idTagDelAll();
  data.permitDelAll();
  data.ruleNumStartDelAll();
  data.seqNumToAclIdDelAll();
  data.compiledFromIs(nullptr);
}

// Replaces the new rules in each copy with the old ones, relaxed to read only payload words that
// the new rules share, or halves where engines allow. All the tests come before the first change,
// so a false result leaves the copies and their notes untouched.
bool TapAggHelper::makeWay(const PolicyDataPtr& policyData, MatchOption matchOption) {
  const Kyt::AclPolicyKey policyKey{policyData->key(), matchOption};
  const Acl::AclType type = PolicyMap::aclTypeOf(matchOption);
  const auto priorities = policyData->rulePriority(type);
  if (type == Acl::ipv6 || !priorities) return false;
  // The new rules: the words that they read, and whether one drops.
  const auto next = Mox::make<Acl::AclSubConfig>(Acl::UniqueId::fresh());
  bool nextDrops = false;
  for (const AclRuleKey& key : priorities->ruleKeys()) {
    const ConfiguredRule rule(*policyData->classData(key.className), key,
                              priorities->uniqueId(key));
    nextDrops = nextDrops || !rule.permits();
    rule.keepIn(*next, seqNumOf(*priorities, key));
  }
  const std::set<PayloadWord> kept = wordsRead(type, *next);

  // Every copy's old rules are known, and some read a word that the new ones do not.
  std::vector<Mox::Ptr<AradTapAggAclData>> copies;
  bool relaxes = false;
  for (const DataSetPtr& dataSet : setsOf(policyKey)) {
    for (const auto& [db, data] : dataSet->data()) {
      const auto old = oldRules_.find(copyOf(*data));
      // No note means that the copy had no old rules when noted. If it has rules now, its old ones
      // are unknown and the whole policy gives up.
      if (old == oldRules_.end()) {
        if (data->nofRules()) return false;
        continue;
      }
      if (!old->second.rules) return false;
      const auto trial = copyOfRules(type, *old->second.rules);
      // Only whether anything would be relaxed matters here, so the actions pass unchanged. Once
      // one copy has said yes, the rest are just collected.
      relaxes = relaxes ||
                !relaxRules(type, *trial, kept, false, [](Acl::Action a) { return a; }).empty();
      copies.push_back(data);
    }
  }
  if (!relaxes) return false;
  TRACE(7, ": ", policyKey, " makes way for its new rules, whose payload engines are in use");

  for (const auto& data : copies) {
    const Copy copy = copyOf(*data);
    // Takes the note out of the map, so it serves one time; the lambda below reads this local for
    // both attempts.
    const OldRules old = oldRules_.extract(copy).mapped();
    // A packet that the old rules dropped may be dropped meanwhile where both versions drop
    // something, as the ports would drop everything without room for both; it is never steered.
    const bool bothDrop = dropsBeforeEdit_.contains(copy) && nextDrops;
    const auto during = [bothDrop](Acl::Action action) {
      return action == Acl::deny && bothDrop ? Acl::deny : Acl::permit;
    };
    // Gives back the engines that the new rules took, before the old rules ask for theirs.
    forgetNewRules(*data);
    // One attempt, from a fresh copy of the old rules. A failed attempt clears what it compiled,
    // so the second starts empty as well.
    const auto compiled = [&](bool halves) {
      const auto rules = copyOfRules(type, *old.rules);
      const std::set<Acl::UniqueId> relaxed = relaxRules(type, *rules, kept, halves, during);
      data->udfTrialIs(true);
      const bool done = compileWayRules(*data, old, *rules, relaxed);
      data->udfTrialIs(false);
      if (!done) forgetNewRules(*data);
      return done;
    };
    // Without a free engine for a half, the rules that make way read only words that the new
    // rules read too, which the old rules hold. A copy whose rules fail even so has none: its old
    // entries make way first at the commit, as without room for both.
    if (!compiled(true) && !compiled(false)) {
      TRACE(7, ": ", data->name(), " finds no engine for the rules that make way");
    }
    // Handed over whether or not an attempt succeeded.
    if (auto aside = udfsAside_.extract(copy); !aside.empty()) {
      data->retiredUdfsIs(std::move(aside.mapped()));
    }
  }
  makingWay_.insert(policyKey);
  return true;
}

// Does for kept rules what addRuleForIntf does for configured ones, but leaves compiledFrom alone.
// On false the copy is partly filled, and the caller clears it.
bool TapAggHelper::compileWayRules(AradTapAggAclData& data, const OldRules& old,
                                   const Acl::AclSubConfig& rules,
                                   const std::set<Acl::UniqueId>& relaxed) {
  for (const auto& [seqNum, id] : rules.ruleBySequence()) {
    data.ruleNumStartIs(seqNum, data.nofRules());
    data.seqNumToAclIdIs(seqNum, id);
    Acl::Action action;
    AclCreateError error;
    if (data.type() == Acl::mac) {
      const Acl::MacRuleConfig rule = rules.macRuleById(id);
      action = rule.action;
      error = data.createMacAclRule(id, rule);
    } else {
      const Acl::IpRuleConfig rule = rules.ipRuleById(id);
      action = rule.action;
      error = data.createIpAclRule(rule, {}, Acl::ip, id);
    }
    if (error != aclCreateErrorNone) return false;
    // The action comes from the relaxed copy, so a deny that was turned into a permit for the
    // meantime is recorded as a permit.
    data.permitIs(seqNum, action == Acl::permit);
    // A relaxed rule gets neither the old group nor the old tag, because it can match packets that
    // the configured rule did not.
    if (!relaxed.contains(id)) {
      if (const auto group = old.toolGroups.find(seqNum); group != old.toolGroups.end()) {
        toolGroupOfRuleIs(data, seqNum, group->second);
      }
      if (const auto tag = old.idTags.find(seqNum); tag != old.idTags.end()) {
        data.idTagIs(seqNum, tag->second);
      }
    }
    // Comes last, as it reads the permit flag, group and tag recorded above.
    rebuildAction(data, seqNum);
  }
  return true;
}

// Changes only what is done with matched packets; the rule's match is not compiled again. The rule
// must still be in the policy's priorities.
Mox::String8 TapAggHelper::updateAction(const AclRuleKey& key, const PolicyDataPtr& policyData,
                                        const ClassDataPtr& classData) {
  TRACE(7, ": ", key);
  FAST_TRACE(7, ": ", key);
  const Kyt::AclPolicyKey policyKey{policyData->key(), key.option};
  if (!aclPolicyDir_->aclPolicy(policyKey)) {
    return "Error updating actions on policy " + key.policyKey.name;
  }
  for (const DataSetPtr& dataSet : setsOf(policyKey)) {
    for (const auto& [db, data] : dataSet->data()) {
      takeClassActions(*data, seqNumOf(prioritiesOf(policyData, *data), key), classData);
    }
  }
  return {};
}

void TapAggHelper::takeClassActions(AradTapAggAclData& data, U32 seqNum,
                                    const ClassDataPtr& classData) {
  // A rule with no start was not compiled into this copy, so there is no action to change.
  if (!data.ruleNumStart().contains(seqNum)) return;
  const Mox::String8 groupName = getToolGroupName(*classData);
  TRACE(9, " tool group ", groupName);
  toolGroupOfRuleIs(data, seqNum, groupName);
  // Zero stands for no tag. The delete matters on an update: a class that had tag 20 and now has
  // none would otherwise keep pushing 20.
  if (const U32 idTag = getIdTag(*classData)) {
    data.idTagIs(seqNum, idTag);
  } else {
    data.idTagDel(seqNum);
  }
  rebuildAction(data, seqNum);
}

/// From what the data has recorded for the rule, and its tool group's present destination.
void TapAggHelper::rebuildAction(AradTapAggAclData& data, U32 seqNum) {
  // A copy records only the group's name. Where no destination is known for it, the result is the
  // null multicast id and snoop profile 0.
  const auto dst = destination(data.toolGroupName(seqNum));
  const Mox::String8 linecard = data.linecardName();
  data.updateActionForAcl(
      seqNum, createTapAggHwAction(getMcastId(dst, data), data.idTag(seqNum), data.permit(seqNum),
                                   data.type(), getSnoopProfile(dst, data), linecard,
                                   aacd_->hwVornStatus()->slotFapType(linecard)));
}

// Follows a group as it appears, changes, is renamed or goes. If group 7 turns from "a" to "b",
// rules naming "a" lose their destination and rules naming "b" gain it.
void TapAggHelper::handleDestination(Rilk::GroupId groupId,
                                     const Mox::Ptr<const Rilk::Destination>& dst) {
  TRACE(7, ": group ", groupId);
  const bool isTool = dst && dst->type() == Rilk::RilkGroupType::tool;
  const Mox::String8 oldName = toolGroupNameDel(groupId);
  if (!oldName.empty() && (!isTool || dst->name() != oldName)) {
    // The destination goes first, since the rebuild looks it up by name and would find the old one
    // again.
    destinationDel(oldName);
    rebuildActionsOf(oldName);
  }
  if (!isTool) return;
  destinationIs(dst->name(), dst);
  toolGroupNameIs(groupId, dst->name());
  rebuildActionsOf(dst->name());
}

void TapAggHelper::rebuildActionsOf(const Mox::String8& groupName) {
  const auto found = rulesOfGroup_.find(groupName);
  if (found == rulesOfGroup_.end()) return;
  // A copy's rebuilt action changes no tool group, so the set stays as it is meanwhile.
  for (const auto& [key, db, seqNum] : found->second) {
    const auto dataSet = aradTapAggData(key);
    const auto data = dataSet ? dataSet->data(db) : nullptr;
    // Holds only if a copy's rules leave rulesOfGroup_ before the copy itself goes, by
    // toolGroupOfRuleIs or forgetToolGroups.
    ASSERT(data && data->toolGroupName(seqNum) == groupName);
    rebuildAction(*data, seqNum);
  }
}

// Changes a rule's group in the copy and in rulesOfGroup_ together. Writing the name elsewhere
// would break the unchecked lookups here and in forgetToolGroups.
void TapAggHelper::toolGroupOfRuleIs(AradTapAggAclData& data, U32 seqNum,
                                     const Mox::String8& groupName) {
  const GroupRule rule{data.tapAggAclDataKey(), data.dbType(), seqNum};
  // Points into the copy's own names, so it is used up before the name is replaced or deleted
  // below.
  if (const Mox::String8* before = data.toolGroupName().find(seqNum)) {
    const auto users = rulesOfGroup_.find(*before);
    users->second.erase(rule);
    if (users->second.empty()) rulesOfGroup_.erase(users);
  }
  if (groupName.empty()) {
    data.toolGroupNameDel(seqNum);
    return;
  }
  data.toolGroupNameIs(seqNum, groupName);
  rulesOfGroup_[groupName].insert(rule);
}

// Clears only the index; the names stay in the copy for the caller to delete.
void TapAggHelper::forgetToolGroups(const AradTapAggAclData& data) {
  for (const auto& [seqNum, name] : data.toolGroupName()) {
    const auto users = rulesOfGroup_.find(name);
    users->second.erase({data.tapAggAclDataKey(), data.dbType(), seqNum});
    if (users->second.empty()) rulesOfGroup_.erase(users);
  }
}

// Adds up the rule's count over the policy's sets, taking one database from each. Sets that give
// 10 and 5 make 15.
U64 TapAggHelper::getCountForRule(const AclRuleKey& key, const PolicyDataPtr& policyData,
                                  const ClassDataPtr&) {
  TRACE(7, ": ", key);
  FAST_TRACE(7, ": ", key);
  const Kyt::AclPolicyKey policyKey{policyData->key(), key.option};
  if (!aclPolicyDir_->aclPolicy(policyKey)) return 0;

  U64 total = 0;
  for (const DataSetPtr& dataSet : setsOf(policyKey)) {
    for (const auto& [db, data] : dataSet->data()) {
      const U32 seqNum = prioritiesOf(policyData, *data).priority(key);
      const Acl::UniqueId* id = data->seqNumToAclId().find(seqNum);
      const auto counters = id ? data->ruleCounterInfo(*id) : nullptr;
      if (!counters) continue;
      total += counters->aggregateCountDelta(data->key());
      // Later databases of this set are not added, even if they have counters for the rule.
      break;
    }
  }
  return total;
}

}  // namespace Hardware::Vorn::AradAcl
