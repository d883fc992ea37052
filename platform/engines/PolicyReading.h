#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "mox/Mox.h"

namespace PolicyMap {

/// How a policy fares, in the form that its status gives, where its parts (one for each family of
/// packets) or its copies on the FAPs fare differently. Each reading that is there holds on its
/// own: `parts` is given only while every FAP reads alike, so that it holds on each of them; once
/// the FAPs differ, `faps` and `fapParts` say it all, FAP by FAP.
template <class Part, class State>
struct PolicyReading {
  /// The state of each part, when every FAP reads alike and the parts do not.
  std::map<Part, State> parts;
  /// When the FAPs read differently, the state on each FAP whose parts agree, by its name.
  std::map<Mox::Name, State> faps;
  /// ... and the state of each part on each FAP whose parts do not.
  std::map<std::pair<Mox::Name, Part>, State> fapParts;
};

/// `byFap` holds the state of each part on each FAP that has a copy of it, and `elsewhere` the
/// state of each part that no FAP holds: one that failed, waits or is idle before it reaches the
/// chips does so on all of them. When every FAP reads one state that differs from the policy's
/// `overall` state (every FAP acts, say, on a policy that reads failed for an edit that kept its
/// earlier rules), `faps` gives it all the same.
template <class Part, class State>
PolicyReading<Part, State> readingOf(std::map<Mox::Name, std::map<Part, State>> byFap,
                                     const std::map<Part, State>& elsewhere,
                                     std::optional<State> overall = std::nullopt) {
  using States = std::map<Part, State>;
  const auto common = [](const States& states) -> std::optional<State> {
    if (states.empty()) return std::nullopt;
    const State first = states.begin()->second;
    const bool alike =
        std::ranges::all_of(states, [&](const auto& one) { return one.second == first; });
    return alike ? std::optional(first) : std::nullopt;
  };
  for (auto& [fap, parts] : byFap) {
    for (const auto& [part, state] : elsewhere) parts.try_emplace(part, state);
  }
  std::erase_if(byFap, [](const auto& fap) { return fap.second.empty(); });

  // Two FAPs read alike when they hold the same states, or one state each, the same.
  const auto sameAs = [&](const States& one, const States& other) {
    const auto state = common(one);
    return one == other || (state && state == common(other));
  };
  PolicyReading<Part, State> reading;
  const bool fapsAlike = std::ranges::all_of(
      byFap, [&](const auto& fap) { return sameAs(fap.second, byFap.begin()->second); });
  if (fapsAlike) {
    States parts = elsewhere;
    for (const auto& [fap, states] : byFap) {
      for (const auto& [part, state] : states) parts.insert_or_assign(part, state);
    }
    const auto state = common(parts);
    if (!state) {
      reading.parts = std::move(parts);
    } else if (overall && *state != *overall) {
      for (const auto& [fap, states] : byFap) reading.faps.emplace(fap, *state);
    }
    return reading;
  }
  for (const auto& [fap, states] : byFap) {
    if (const auto state = common(states)) {
      reading.faps.emplace(fap, *state);
      continue;
    }
    for (const auto& [part, state] : states) reading.fapParts.emplace(std::pair(fap, part), state);
  }
  return reading;
}

/// Makes the published values for which `mine` holds those of `wanted`: it calls `del` with each
/// key that is to go, and `is` with each key and state that is new or has changed.
template <class Published, class Wanted, class Mine, class Del, class Is>
void publishValues(const Published& published, const Wanted& wanted, Mine mine, Del del, Is is) {
  std::vector<typename Wanted::key_type> gone;
  for (const auto& [key, state] : published) {
    if (mine(key) && !wanted.contains(key)) gone.push_back(key);
  }
  for (const auto& key : gone) del(key);
  for (const auto& [key, state] : wanted) is(key, state);
}

}  // namespace PolicyMap
