/*
 * Merges the filters of several mirroring sessions into one ACL, and derives its key and version.
 * The components are first put in priority order, and that order shapes both the key's name and
 * the sequence of the merged rules. Each merged rule gets a fresh id, and a separate map leads
 * from its sequence number back to its session. The version is computed from the components and
 * not from those ids, so merging the same components again gives the same version.
 */
#include "mirroring/AggregateAcl.h"

#include "mox/PtrText.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAclMirroring");

namespace Hardware::Vorn::AradAcl {
namespace {

constexpr auto componentFields = "aclName, aclPriority, aclSubConfig, globalId";

void copyRule(Acl::AclType type, const Acl::AclSubConfig& from, Acl::UniqueId fromId,
              Acl::AclSubConfig& to, Acl::UniqueId toId) {
  switch (type) {
    case Acl::ip:
      return to.ipRuleByIdIs(toId, from.ipRuleById(fromId));
    case Acl::ipv6:
      return to.ip6RuleByIdIs(toId, from.ip6RuleById(fromId));
    case Acl::mac:
      return to.macRuleByIdIs(toId, from.macRuleById(fromId));
  }
  ASSERT_AS("unexpected ACL key type", false);
}

/// The aggregate's merged configuration, made on first use, without any rule.
Acl::AclSubConfig& emptyRuleSet(AggregateAcl& aggregate) {
  if (!aggregate.aclConfig()) {
    const auto config = aggregate.aclConfigIs(aggregate.key().name, aggregate.key().type);
    const auto rules = Mox::make<Acl::AclSubConfig>(Acl::UniqueId::fresh());
    config->subConfigIs(rules->id(), rules);
    config->currCfgIs(rules);
  }
  Acl::AclSubConfig& rules = *aggregate.aclConfig()->currCfg();
  // A rebuild reuses the configuration object, so all the rule maps and the session map are
  // emptied together. Otherwise a shorter merge would keep old rules at the higher sequence
  // numbers.
  rules.ipRuleByIdDelAll();
  rules.ip6RuleByIdDelAll();
  rules.macRuleByIdDelAll();
  rules.ruleBySequenceDelAll();
  aggregate.globalIdBySequenceDelAll();
  return rules;
}

}  // namespace

std::string AggregateAclComponent::toText() const {
  using Mox::valueToStrep;
  return Mox::detail::compositeToText(
      typeid(AggregateAclComponent), componentFields,
      {valueToStrep(aclName), valueToStrep(aclPriority), valueToStrep(Mox::concat(aclSubConfig)),
       valueToStrep(globalId)});
}

AggregateAclComponent AggregateAclComponent::fromText(Mox::TextReader& in) {
  using Mox::detail::fieldReader;
  AggregateAclComponent value;
  // The address has to be read to get past its field, and is then dropped, which leaves
  // `aclSubConfig` null.
  std::string address;
  Mox::detail::readComposite(in, typeid(AggregateAclComponent), componentFields,
                             {fieldReader(value.aclName), fieldReader(value.aclPriority),
                              fieldReader(address), fieldReader(value.globalId)});
  return value;
}

std::ostream& operator<<(std::ostream& out, const AggregateAclComponent& component) {
  return out << component.toText();
}

AggAclComponentMap AggregateAcl::componentMap() const {
  AggAclComponentMap components;
  for (const auto& [name, one] : component()) components.emplace(name, one);
  return components;
}

AggAclComponentPrioSet componentMapToPrioSet(const AggAclComponentMap& components) {
  AggAclComponentPrioSet prioSet;
  // The set compares priorities alone, so with "a" and "b" both at 10, "a" goes in first and "b"
  // is refused.
  for (const auto& [name, component] : components) prioSet.insert(component);
  return prioSet;
}

Kyt::AclKey createAggAclKey(const AggAclComponentPrioSet& prioSet, Acl::AclType aclType,
                            Acl::AclDirection direction) {
  Mox::Name name = "(";
  for (const AggregateAclComponent& component : prioSet) {
    // A size of 1 means that only the bracket is there, so the first component gets no comma. An
    // empty set gives "()".
    if (name.size() > 1) name += ',';
    name += Mox::concat(component.aclName, ":", component.aclPriority, "->", component.globalId);
  }
  name += ')';
  TRACE(8, " aggName: ", name);
  return {.name = name, .type = aclType, .direction = direction};
}

void buildAggAclConfig(const AggAclComponentPrioSet& prioSet, AggregateAcl& aggregate) {
  TRACE(8, " aclKey=", aggregate.key());
  Acl::AclSubConfig& merged = emptyRuleSet(aggregate);
  U32 sequence = 1;
  U16 versionSum = 1;
  for (const AggregateAclComponent& component : prioSet) {
    TRACE(8, " Adding component ACL ", component.aclName, " at priority ", component.aclPriority);
    // Each component must have its rules here, so one read back from text cannot be merged as it
    // is.
    versionSum += component.aclSubConfig->version();
    // The components' own sequence numbers are dropped. If the first has rules 10 and 20 and the
    // second has rule 5, they become 1, 2 and 3.
    for (const auto& [ownSequence, ownId] : component.aclSubConfig->ruleBySequence()) {
      const Acl::UniqueId id = Acl::UniqueId::fresh();
      copyRule(aggregate.key().type, *component.aclSubConfig, ownId, merged, id);
      aggregate.globalIdBySequenceIs(static_cast<U16>(sequence), component.globalId);
      // The increment waits until here so that the rule and its session are stored under the same
      // number.
      merged.ruleBySequenceIs(sequence++, id);
    }
  }
  TRACE(8, " aclKey=", aggregate.key(), " rules=", merged.ruleBySequences(),
        " version=", versionSum);
}

Acl::UniqueId rulesVersion(const AggregateAcl& aggregate) {
  return rulesVersion(aggregate.componentMap());
}

Acl::UniqueId rulesVersion(const AggAclComponentMap& components) {
  // FNV-1a over the versions of the components, which are unique among all versions of any ACL
  // and outlive the agent. The top bit keeps it apart from the versions that are handed out.
  constexpr U64 offsetBasis = 0xcbf29ce484222325, prime = 0x100000001b3, handedOut = 1ull << 63;
  U64 hash = offsetBasis;
  const auto mix = [&hash](U64 value) {
    // Every value is mixed as eight bytes, lowest first, whatever its own width, so neighbouring
    // fields cannot run into each other.
    for (int byte = 0; byte < 8; ++byte, value >>= 8) hash = (hash ^ (value & 0xff)) * prime;
  };
  // The map is sorted by name, which makes the result independent of the order in which components
  // were added. A component without rules counts as version 0.
  for (const auto& [name, component] : components) {
    mix(component.aclSubConfig ? component.aclSubConfig->id().val : 0);
    mix(component.aclPriority);
    mix(component.globalId);
  }
  return {.val = hash | handedOut};
}

}  // namespace Hardware::Vorn::AradAcl
