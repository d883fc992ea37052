#pragma once

// Rules that make way for an edit whose new payload words find too few free copy engines beside
// those of the old rules. Each old rule that reads a word which the new rules do not becomes one
// that reads fewer words: it matches every packet that the old rule matched, and more, so that a
// packet's first match among them is the old rule that it met first, with the same action, or one
// that acts as the caller says for the moment. Once the ring has erased the old entries, the
// engines of the words let go are free for the new rules.

#include <functional>
#include <set>
#include <tuple>

#include "config/AclConfig.h"

namespace Hardware::Vorn::AradAcl {

/// A payload word as a copy engine serves it.
using PayloadWord = std::tuple<Acl::PayloadHeader, U16, U32>;

/// The words that the rules of the type read.
std::set<PayloadWord> wordsRead(Acl::AclType type, Acl::AclSubConfig& rules);

/// Turns the rules into rules that make way for those that read `kept`, each with the action that
/// `during` gives for its old one; the ids of those changed, none where no rule reads another word.
/// With `halves`, each rule that makes way keeps a 16-bit half of one of its other words, the same
/// where it can, so that it matches less of what the rules after it do: a copy engine of that size
/// is left over where the 32-bit ones serve the new rules' first words, as on a fresh start, and
/// the half goes with the rules that make way. Without, it keeps none.
std::set<Acl::UniqueId> relaxRules(Acl::AclType type, Acl::AclSubConfig& rules,
                                   const std::set<PayloadWord>& kept, bool halves,
                                   const std::function<Acl::Action(Acl::Action)>& during);

}  // namespace Hardware::Vorn::AradAcl
