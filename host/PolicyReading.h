#pragma once

// Where a policy fails, as its status tells it, for a request that is answered by what it changed:
// a binding by the FAPs of its interface, an edit by the parts that it rebuilt. A policy's error
// stays until it is built again, and so can be another FAP's or an earlier attempt's; these
// readings are of the present.

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace Host {

/// The failures that a policy's status shows, in the form that every feature publishes it. `Part`
/// names one family of the policy.
template <class Part>
struct PolicyFailures {
  /// The policy's state as a whole. Alone, it holds on every FAP and for every part.
  bool failed = false;
  /// When the parts fare differently but alike on every FAP, whether each fails.
  std::map<Part, bool> parts;
  /// When the FAPs fare differently, whether each FAP whose parts agree fails ...
  std::map<std::string, bool> faps;
  /// ... and whether each part fails on each FAP whose parts do not agree.
  std::map<std::pair<std::string, Part>, bool> fapParts;
  /// By port and part, the refusal of each port whose binding found no place for the part on its
  /// FAP, where the FAP's copy serves the other ports. Its FAP reads failed for the part.
  std::map<std::pair<std::string, Part>, std::string> refusedPorts;
  /// While a port is refused: for each part that fails on each FAP, whether that is for the refused
  /// ports alone.
  std::map<std::pair<std::string, Part>, bool> refusedAlone;

  /// Whether a part for which `concerns` holds fails on one of `onFaps`, or on any FAP when that is
  /// null. A FAP that holds no copy while the others differ fails nothing; one whose parts agree
  /// fails for every part. A part that fails on a FAP for its refused ports alone counts only where
  /// `countsRefusals` holds for it: it serves the FAP's other ports.
  template <class Concerns, class CountsRefusals>
  bool failOn(const std::set<std::string>* onFaps, Concerns concerns,
              CountsRefusals countsRefusals) const {
    const auto mine = [&](const std::string& fap) { return !onFaps || onFaps->contains(fap); };
    // The most detailed reading that the status has decides.
    if (!refusedAlone.empty()) return failsBesideRefusals(mine, concerns, countsRefusals);
    if (!faps.empty() || !fapParts.empty()) return failsOnAFap(mine, concerns);
    if (onFaps && onFaps->empty()) return false;
    return failsEverywhere(concerns);
  }
  /// The same, with a refused port's failure counting for none of the parts.
  template <class Concerns>
  bool failOn(const std::set<std::string>* onFaps, Concerns concerns) const {
    return failOn(onFaps, concerns, [](const Part&) { return false; });
  }

  /// Whether `error` is the refusal of a port.
  bool refuses(const std::string& error) const {
    return std::ranges::any_of(refusedPorts,
                               [&](const auto& port) { return port.second == error; });
  }

  /// The refusal of the first of `ports` that is refused a part, or empty.
  template <class Ports>
  std::string refusalOf(const Ports& ports) const {
    for (const auto& [key, error] : refusedPorts) {
      if (std::ranges::find(ports, key.first) != std::ranges::end(ports)) return error;
    }
    return {};
  }

 private:
  /// By `refusedAlone`, which names every part that fails on a FAP while a port is refused.
  template <class Mine, class Concerns, class CountsRefusals>
  bool failsBesideRefusals(Mine mine, Concerns concerns, CountsRefusals countsRefusals) const {
    for (const auto& [key, alone] : refusedAlone) {
      if (mine(key.first) && concerns(key.second) && (!alone || countsRefusals(key.second))) {
        return true;
      }
    }
    return false;
  }
  /// By `faps` and `fapParts`, when the FAPs fare differently.
  template <class Mine, class Concerns>
  bool failsOnAFap(Mine mine, Concerns concerns) const {
    for (const auto& [fap, fails] : faps) {
      if (fails && mine(fap)) return true;
    }
    for (const auto& [key, fails] : fapParts) {
      if (fails && mine(key.first) && concerns(key.second)) return true;
    }
    return false;
  }
  /// By `parts`, or by the whole state, when every FAP fares alike.
  template <class Concerns>
  bool failsEverywhere(Concerns concerns) const {
    if (parts.empty()) return failed;
    for (const auto& [part, fails] : parts) {
      if (fails && concerns(part)) return true;
    }
    return false;
  }
};

/// For a request that concerns every part.
inline constexpr auto everyPart = [](const auto&) { return true; };

}  // namespace Host
