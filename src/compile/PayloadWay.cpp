/*
 * Collects the payload words that an ACL's rules read, and widens rules by taking words out of
 * their conditions. `relaxRules` takes a set like the one `wordsRead` gives, and leaves alone each
 * rule that reads nothing outside it. Both visit the rules by sequence and reach them through
 * `withPayloadRule`, so for IPv6 they find and change nothing.
 */
#include "compile/PayloadWay.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

namespace Hardware::Vorn::AradAcl {
namespace {

/// The payload condition and the action of a rule of a type that matches the payload; null for
/// IPv6, whose rules leave it out.
struct PayloadRule {
  Acl::PayloadSpec* payload = nullptr;
  Acl::Action* action = nullptr;
};

/// Calls `use` with the rule's payload condition and action, and keeps what it changed.
template <class Use>
void withPayloadRule(Acl::AclType type, Acl::AclSubConfig& rules, Acl::UniqueId id, Use use) {
  switch (type) {
    case Acl::ip: {
      Acl::IpRuleConfig rule = rules.ipRuleById(id);
      use(PayloadRule{&rule.filter.payload, &rule.action});
      // `use` worked on a local copy, so its changes reach the ACL only with this write, which
      // runs even when nothing changed.
      rules.ipRuleByIdIs(id, rule);
      return;
    }
    case Acl::mac: {
      Acl::MacRuleConfig rule = rules.macRuleById(id);
      use(PayloadRule{&rule.filter.payload, &rule.action});
      rules.macRuleByIdIs(id, rule);
      return;
    }
    case Acl::ipv6:
      return;
  }
}

std::vector<Acl::PayloadValue> wordsOf(const Acl::PayloadSpec& spec) {
  Acl::PayloadValue values[Acl::PayloadSpec::maxValues];
  const U8 count = Acl::payloadSpecToValue(values, std::size(values), spec);
  return {values, values + count};
}

PayloadWord wordOf(const Acl::PayloadSpec& spec, const Acl::PayloadValue& value) {
  return {spec.header, value.offset, value.mask};
}

}  // namespace

std::set<PayloadWord> wordsRead(Acl::AclType type, Acl::AclSubConfig& rules) {
  std::set<PayloadWord> words;
  for (const auto& [sequence, id] : rules.ruleBySequence()) {
    withPayloadRule(type, rules, id, [&](PayloadRule rule) {
      for (const auto& value : wordsOf(*rule.payload)) words.insert(wordOf(*rule.payload, value));
    });
  }
  return words;
}

std::set<Acl::UniqueId> relaxRules(Acl::AclType type, Acl::AclSubConfig& rules,
                                   const std::set<PayloadWord>& kept, bool halves,
                                   const std::function<Acl::Action(Acl::Action)>& during) {
  std::set<PayloadWord> extra;
  std::set<Acl::UniqueId> relaxed;
  for (const auto& [sequence, id] : rules.ruleBySequence()) {
    withPayloadRule(type, rules, id, [&](PayloadRule rule) {
      const Acl::PayloadHeader header = rule.payload->header;
      std::vector<Acl::PayloadValue> left;
      std::optional<Acl::PayloadValue> other;
      for (const Acl::PayloadValue& value : wordsOf(*rule.payload)) {
        // Header, offset and mask must all agree: the same offset under another mask is another
        // word.
        if (kept.contains(wordOf(*rule.payload, value))) {
          left.push_back(value);
          continue;
        }
        // The low half wins if the mask has any bit there: mask 0xffffffff with pattern 0x12345678
        // becomes 0xffff with 0x5678, while mask 0xff000000 keeps its high half.
        const U32 mask = value.mask & 0xffff ? 0xffff : 0xffff0000;
        const Acl::PayloadValue half{value.offset, value.pattern & mask, value.mask & mask};
        // The first half found stands unless a later one is already kept by an earlier rule and it
        // is not, so that rules share halves. Without `halves`, `extra` stays empty and `other`
        // only tells that a word must go.
        if (!other || (extra.contains(wordOf(*rule.payload, half)) &&
                       !extra.contains(wordOf(*rule.payload, *other)))) {
          other = half;
        }
      }
      if (!other) return;
      relaxed.insert(id);
      if (halves) {
        extra.insert(wordOf(*rule.payload, *other));
        left.push_back(*other);
      }
      // The half was appended last, whatever its offset, so the order by offset has to be
      // restored.
      std::ranges::sort(left, {}, &Acl::PayloadValue::offset);
      *rule.payload = Acl::PayloadSpec::of(left, header);
      *rule.action = during(*rule.action);
    });
  }
  return relaxed;
}

}  // namespace Hardware::Vorn::AradAcl
